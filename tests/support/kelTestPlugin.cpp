#include "kelTestPlugin.h"

#include <stdlib.h>
#ifdef _WIN32
#include <direct.h>
#else
#include <unistd.h>
#endif

#include <random>
#include <stdexcept>

#include "platform/kelDynLib.h"

bool TkelCodecLibrary::Load(const std::string &path, std::string *error)
{
  Unload();
  Handle = kelLoadLibrary(path);
  if (!Handle)
  {
    if (error)
      *error = "cannot load " + path;
    return false;
  }
  CreateObject = (TCreateObject)kelGetProcAddress(Handle, "CreateObject");
  GetNumberOfMethods = (TGetNumberOfMethods)kelGetProcAddress(Handle, "GetNumberOfMethods");
  GetMethodProperty = (TGetMethodProperty)kelGetProcAddress(Handle, "GetMethodProperty");
  CreateDecoder = (TCreateCoder)kelGetProcAddress(Handle, "CreateDecoder");
  CreateEncoder = (TCreateCoder)kelGetProcAddress(Handle, "CreateEncoder");
  SetCodecs = (TSetCodecs)kelGetProcAddress(Handle, "SetCodecs");
  GetModuleProp = (TGetModuleProp)kelGetProcAddress(Handle, "GetModuleProp");
  return true;
}

void TkelCodecLibrary::Unload()
{
  // The assignment destroys a temporary, whose destructor comes back here.
  if (!Handle)
    return;
  kelFreeLibrary(Handle);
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
    // On Windows the host's codecs are 7-Zip for Windows' 7z.dll, which exports
    // the same functions; the test run names it.
#ifdef _WIN32
    const char *path = getenv("QUENVAR_WIN_7Z_DLL");
    if (!path || !*path)
      throw std::runtime_error("QUENVAR_WIN_7Z_DLL does not name the host's 7z.dll");
#else
    const char *path = "/usr/lib/p7zip/7z.so";
#endif
    if (!lib.Load(path, &err))
      throw std::runtime_error("cannot load the host's codecs: " + err);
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

void kelApplyTestThreads(IUnknown *coder)
{
  const char *text = getenv("QUENVAR_TEST_THREADS");
  if (!coder || !text || !*text)
    return;
  const unsigned long threads = strtoul(text, nullptr, 10);
  TkelComPtr<ICompressSetCoderMt> mt;
  if (threads == 0 || coder->QueryInterface(IIDOf<ICompressSetCoderMt>(), mt.OutVoid()) != S_OK || !mt)
    throw std::runtime_error("cannot give the coder QUENVAR_TEST_THREADS threads");
  if (mt->SetNumberOfThreads(UInt32(threads)) != S_OK)
    throw std::runtime_error("SetNumberOfThreads failed");
}

std::string kelTempDir()
{
  static std::string dir = [] {
#ifdef _WIN32
    // A Linux path, which wine resolves on its drive for / (the tests run with
    // their working folder there), so that the tools the tests run in the Linux
    // shell (kelShell) see the same files.
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt)
    {
      std::string d = "/tmp/quenvar-test-" + std::to_string(rd());
      if (_mkdir(d.c_str()) == 0)
        return d;
    }
    throw std::runtime_error("cannot make a scratch folder");
#else
    char tmpl[] = "/tmp/quenvar-test-XXXXXX";
    const char *d = mkdtemp(tmpl);
    if (!d)
      throw std::runtime_error("mkdtemp failed");
    return std::string(d);
#endif
  }();
  return dir;
}
