// Audio made by real tools at test time for the hostile-input tests, and the
// plug-in's coders created through its exports as a host creates them.
#pragma once

#include <string>
#include <vector>

#include "boundary/kel7zUtils.h"
#include "boundary/kelComPtr.h"

// Runs a shell command line; throws with the command when it fails.
void kelRunTool(const std::string &commandLine);

// A file made by sox in the test's scratch folder: `sox -R -n ARGS... NAME`
// after the arguments that describe the format. Returns the file's bytes.
//   kelSoxFile("a.wav", "-r 44100 -c 2 -b 16 -e signed-integer", "synth 0.5 pluck 220 pluck 330")
std::vector<Byte> kelSoxFile(const std::string &name, const std::string &format, const std::string &effects);
std::string kelScratchPath(const std::string &name);

// A solid block: the files back to back, and their sizes.
struct TkelSolidBlock
{
  std::vector<Byte> Data;
  std::vector<UInt64> Sizes;
  void Add(const std::vector<Byte> &file);
};

// Coders of the built plug-in (kelPlugin()), created through its exports.
TkelComPtr<ICompressCoder2> kelNewPluginEncoder2(UInt64 methodID);
TkelComPtr<ICompressCoder2> kelNewPluginDecoder2(UInt64 methodID);
TkelComPtr<ICompressCoder> kelNewPluginDecoder(UInt64 methodID);

// Sets 32-bit coder properties (ICompressSetCoderProperties); returns its result.
HRESULT kelSetCoderProperties(IUnknown *coder, const std::vector<std::pair<PROPID, UInt32>> &props);

// Queries an interface of an object; null when refused.
template <class I>
TkelComPtr<I> kelQuery(IUnknown *obj)
{
  TkelComPtr<I> p;
  if (obj->QueryInterface(IIDOf<I>(), reinterpret_cast<void **>(p.Out())) != S_OK)
    p.Reset();
  return p;
}
