// Loads a codec library (the built plug-in, or the host's own 7z.so) the way a
// host does and exposes its exports.
#pragma once

#include <string>

#include "boundary/kel7zUtils.h"

struct TkelCodecLibrary
{
  typedef HRESULT (STDAPICALLTYPE *TCreateObject)(const GUID *clsid, const GUID *iid, void **out);
  typedef HRESULT (STDAPICALLTYPE *TGetNumberOfMethods)(UInt32 *count);
  typedef HRESULT (STDAPICALLTYPE *TGetMethodProperty)(UInt32 index, PROPID propID, PROPVARIANT *value);
  typedef HRESULT (STDAPICALLTYPE *TCreateCoder)(UInt32 index, const GUID *iid, void **out);
  typedef HRESULT (STDAPICALLTYPE *TSetCodecs)(ICompressCodecsInfo *codecs);
  typedef HRESULT (STDAPICALLTYPE *TGetModuleProp)(PROPID propID, PROPVARIANT *value);

  void *Handle = nullptr;
  TCreateObject CreateObject = nullptr;
  TGetNumberOfMethods GetNumberOfMethods = nullptr;
  TGetMethodProperty GetMethodProperty = nullptr;
  TCreateCoder CreateDecoder = nullptr;
  TCreateCoder CreateEncoder = nullptr;
  TSetCodecs SetCodecs = nullptr;
  TGetModuleProp GetModuleProp = nullptr;

  // Loads the library (RTLD_LOCAL); false with the loader's message on failure.
  bool Load(const std::string &path, std::string *error = nullptr);
  void Unload();
  ~TkelCodecLibrary() { Unload(); }
};

// The plug-in of this build, loaded once per test process.
TkelCodecLibrary &kelPlugin();
// The host's own codecs (/usr/lib/p7zip/7z.so), loaded once per test process.
TkelCodecLibrary &kelHostCodecs();

// The host's codec list over a loaded 7z.so, as handed to SetCodecs.
ICompressCodecsInfo *kelHostCodecsInfo();

// Method index of a method ID in a codec library, or -1.
int kelFindMethod(TkelCodecLibrary &lib, UInt64 methodID);

// Gives a WavPack2 encoder or decoder the thread count of QUENVAR_TEST_THREADS,
// as a host passes -mmt, when that variable is set: CTest runs the codec tests
// again with it, so that every round trip, fault and thread test also covers
// the worker threads of both sides.
void kelApplyTestThreads(IUnknown *coder);

// Scratch folder for a test (created, unique per process).
std::string kelTempDir();
