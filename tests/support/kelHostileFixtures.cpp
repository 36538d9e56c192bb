/*
 * Makes audio inputs by running a shell tool in the test's scratch folder, and creates the
 * plug-in's coders by method ID. The ID is first turned into the index that the exports expect,
 * then the export hands back an interface pointer which a smart pointer takes over. A failed
 * command or creation throws, so a test stops at its setup, while setting properties reports
 * through its HRESULT.
 */
#include "kelHostileFixtures.h"

#include <cstdlib>
#include <stdexcept>

#include "kelShell.h"
#include "kelTestPlugin.h"
#include "kelTestStreams.h"

void kelRunTool(const std::string &commandLine)
{
  const int rc = kelShell(commandLine);
  if (rc != 0)
    throw std::runtime_error("command failed (" + std::to_string(rc) + "): " + commandLine);
}

std::string kelScratchPath(const std::string &name)
{
  return kelTempDir() + "/" + name;
}

std::vector<Byte> kelSoxFile(const std::string &name, const std::string &format, const std::string &effects)
{
  const std::string path = kelScratchPath(name);
  // -n gives sox no input file, so the effects synthesise the audio, and -R keeps its random
  // numbers the same in each run. The format options stand before the path because sox applies
  // them to the file that follows.
  kelRunTool("sox -R -n " + format + " '" + path + "' " + effects);
  return kelReadFile(path);
}

void TkelSolidBlock::Add(const std::vector<Byte> &file)
{
  Data.insert(Data.end(), file.begin(), file.end());
  Sizes.push_back(file.size());
}

namespace
{
int MethodIndex(UInt64 methodID)
{
  const int index = kelFindMethod(kelPlugin(), methodID);
  if (index < 0)
    throw std::runtime_error("the plug-in offers no method " + std::to_string(methodID));
  return index;
}

template <class I>
TkelComPtr<I> Create(TkelCodecLibrary::TCreateCoder create, UInt64 methodID)
{
  I *p = nullptr;
  const HRESULT hr = create(UInt32(MethodIndex(methodID)), &IIDOf<I>(), reinterpret_cast<void **>(&p));
  if (hr != S_OK || !p)
    throw std::runtime_error("cannot create a coder of method " + std::to_string(methodID));
  TkelComPtr<I> result;
  // The pointer arrives with a reference already counted for the caller, which the result has to
  // own from here on.
  result.Attach(p);
  return result;
}
} // namespace

TkelComPtr<ICompressCoder2> kelNewPluginEncoder2(UInt64 methodID)
{
  TkelComPtr<ICompressCoder2> encoder = Create<ICompressCoder2>(kelPlugin().CreateEncoder, methodID);
  kelApplyTestThreads(encoder.Get());
  return encoder;
}

TkelComPtr<ICompressCoder2> kelNewPluginDecoder2(UInt64 methodID)
{
  TkelComPtr<ICompressCoder2> decoder = Create<ICompressCoder2>(kelPlugin().CreateDecoder, methodID);
  kelApplyTestThreads(decoder.Get());
  return decoder;
}

TkelComPtr<ICompressCoder> kelNewPluginDecoder(UInt64 methodID)
{
  return Create<ICompressCoder>(kelPlugin().CreateDecoder, methodID);
}

HRESULT kelSetCoderProperties(IUnknown *coder, const std::vector<std::pair<PROPID, UInt32>> &props)
{
  TkelComPtr<ICompressSetCoderProperties> set = kelQuery<ICompressSetCoderProperties>(coder);
  if (!set)
    return E_NOINTERFACE;
  std::vector<PROPID> ids;
  std::vector<PROPVARIANT> values;
  for (const auto &p : props)
  {
    ids.push_back(p.first);
    PROPVARIANT v = {};
    v.vt = VT_UI4;
    v.ulVal = p.second;
    values.push_back(v);
  }
  // The two arrays run in parallel: ids[i] names the property whose value is values[i].
  return set->SetCoderProperties(ids.data(), values.data(), UInt32(ids.size()));
}
