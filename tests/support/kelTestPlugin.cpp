#include "kelTestPlugin.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>

bool TkelCodecLibrary::Load(const std::string &path, std::string *error)
{
  Unload();
  Handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!Handle)
  {
    if (error)
      *error = dlerror();
    return false;
  }
  CreateObject = (TCreateObject)dlsym(Handle, "CreateObject");
  GetNumberOfMethods = (TGetNumberOfMethods)dlsym(Handle, "GetNumberOfMethods");
  GetMethodProperty = (TGetMethodProperty)dlsym(Handle, "GetMethodProperty");
  CreateDecoder = (TCreateCoder)dlsym(Handle, "CreateDecoder");
  CreateEncoder = (TCreateCoder)dlsym(Handle, "CreateEncoder");
  SetCodecs = (TSetCodecs)dlsym(Handle, "SetCodecs");
  GetModuleProp = (TGetModuleProp)dlsym(Handle, "GetModuleProp");
  return true;
}

void TkelCodecLibrary::Unload()
{
  // The assignment destroys a temporary, whose destructor comes back here.
  if (!Handle)
    return;
  dlclose(Handle);
  *this = TkelCodecLibrary();
}

TkelCodecLibrary &kelPlugin()
{
  static TkelCodecLibrary lib;
  if (!lib.Handle)
  {
    std::string err;
    if (!lib.Load(QUENVAR_PLUGIN_PATH, &err))
      throw std::runtime_error("cannot load plug-in: " + err);
  }
  return lib;
}

TkelCodecLibrary &kelHostCodecs()
{
  static TkelCodecLibrary lib;
  if (!lib.Handle)
  {
    std::string err;
    if (!lib.Load("/usr/lib/p7zip/7z.so", &err))
      throw std::runtime_error("cannot load 7z.so: " + err);
  }
  return lib;
}

namespace
{
// The host's codec list: forwards to the exports of 7z.so, as the host's own
// list does for its built-in codecs.
class THostCodecsInfo : public TkelInterfacedObject, public ICompressCodecsInfo
{
public:
  KEL_INTERFACED_METHODS
  explicit THostCodecsInfo(TkelCodecLibrary &lib) : FLib(lib) {}

  HRESULT STDMETHODCALLTYPE GetNumMethods(UInt32 *numMethods) override { return FLib.GetNumberOfMethods(numMethods); }
  HRESULT STDMETHODCALLTYPE GetProperty(UInt32 index, PROPID propID, PROPVARIANT *value) override
  {
    return FLib.GetMethodProperty(index, propID, value);
  }
  HRESULT STDMETHODCALLTYPE CreateDecoder(UInt32 index, const GUID *iid, void **coder) override
  {
    return FLib.CreateDecoder(index, iid, coder);
  }
  HRESULT STDMETHODCALLTYPE CreateEncoder(UInt32 index, const GUID *iid, void **coder) override
  {
    return FLib.CreateEncoder(index, iid, coder);
  }

protected:
  void *GetInterface(REFIID iid) override
  {
    KEL_ANSWER(ICompressCodecsInfo)
    return TkelInterfacedObject::GetInterface(iid);
  }

private:
  TkelCodecLibrary &FLib;
};
} // namespace

ICompressCodecsInfo *kelHostCodecsInfo()
{
  static THostCodecsInfo *info = [] {
    auto *p = new THostCodecsInfo(kelHostCodecs());
    p->AddRef(); // kept for the whole test process
    return p;
  }();
  return info;
}

int kelFindMethod(TkelCodecLibrary &lib, UInt64 methodID)
{
  UInt32 n = 0;
  if (lib.GetNumberOfMethods(&n) != S_OK)
    return -1;
  for (UInt32 i = 0; i < n; ++i)
  {
    PROPVARIANT v = {};
    if (lib.GetMethodProperty(i, 0, &v) == S_OK && v.vt == VT_UI8 && v.uhVal == methodID)
      return int(i);
  }
  return -1;
}

void kelApplyTestThreads(IUnknown *encoder)
{
  const char *text = getenv("QUENVAR_TEST_THREADS");
  if (!encoder || !text || !*text)
    return;
  const unsigned long threads = strtoul(text, nullptr, 10);
  TkelComPtr<ICompressSetCoderMt> mt;
  if (threads == 0 || encoder->QueryInterface(IIDOf<ICompressSetCoderMt>(), mt.OutVoid()) != S_OK || !mt)
    throw std::runtime_error("cannot give the encoder QUENVAR_TEST_THREADS threads");
  if (mt->SetNumberOfThreads(UInt32(threads)) != S_OK)
    throw std::runtime_error("SetNumberOfThreads failed");
}

std::string kelTempDir()
{
  static std::string dir = [] {
    char tmpl[] = "/tmp/quenvar-test-XXXXXX";
    const char *d = mkdtemp(tmpl);
    if (!d)
      throw std::runtime_error("mkdtemp failed");
    return std::string(d);
  }();
  return dir;
}
