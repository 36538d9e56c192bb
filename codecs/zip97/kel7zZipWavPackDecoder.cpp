#include "kel7zZipWavPackDecoder.h"

#include <algorithm>
#include <cstring>

#include "../../platform/kelMemory.h"
#include "../../wavpack/kelWavPack.h"
#include "../../wavpack/kelWavPackContextCloser.h"
#include "../kel7zWavPackClasses.h"
#include "../common/kel7zWavPackWorkSize.h"

namespace
{

// A ZIP entry is a whole WavPack file read front to back. The wrapper is the
// source file's header and trailer; the wavpack tool stores those of AIFF,
// Wave64, CAF, DSDIFF and DSF as "alternate" types, which the library hands
// out only with OPEN_ALT_TYPES, and a DSD file opens only with OPEN_DSD_NATIVE
// (as bitstream bytes that go back into the file as they are).
constexpr int kOpenFlags = OPEN_STREAMING | OPEN_WRAPPER | OPEN_DSD_NATIVE | OPEN_ALT_TYPES;

} // namespace

// ---------------------------------------------------------------- class level
GUID TkelZipWavPackDecoder::ClassID()
{
  // {D6C58045-4C11-4983-A48F-BA8EC7300E74}
  return GUID{0xD6C58045, 0x4C11, 0x4983, {0xA4, 0x8F, 0xBA, 0x8E, 0xC7, 0x30, 0x0E, 0x74}};
}

const Tkel7zCodecClass *ZipWavPackDecoderClass() { return &TkelCodecClassOf<TkelZipWavPackDecoder>::Instance; }

TkelZipWavPackDecoder::TkelZipWavPackDecoder()
    : FReader([this](Byte *data, UInt32 size) { return ReadInExact(0, data, size); })
{
}

TkelZipWavPackDecoder::~TkelZipWavPackDecoder() = default;

// ---------------------------------------------------------------- decoding
void TkelZipWavPackDecoder::WriteWrappers(WavpackContext *context)
{
  for (;;)
  {
    const uint32_t count = WavpackGetWrapperBytes(context);
    if (count == 0)
      return;
    const unsigned char *data = WavpackGetWrapperData(context);
    if (!data)
      return;
    try
    {
      WriteOut(0, data, count);
    }
    catch (...)
    {
      try
      {
        WavpackFreeWrapper(context);
      }
      catch (...)
      {
      }
      throw;
    }
    // Outside the handler: a library without this function must fail here
    // rather than hand out the same wrapper again and again.
    WavpackFreeWrapper(context);
  }
}

void TkelZipWavPackDecoder::Execute()
{
  kelEnsureBlock(FBuffers.Work, FBuffers.WorkCapacity, kelWorkSize);
  // A host that declares no input size gets the whole input read to its end:
  // the library stops at the end of the data by itself.
  const bool toEnd = !InSizeDeclared[0];
  FReader.Start(toEnd ? 0 : InSizes[0], toEnd);

  // A declared output of 0 bytes is complete before anything is read.
  if (OutputLimitReached)
    return;

  char error[81] = {};
  WavpackContext *context =
      WavpackOpenFileInputEx(&TkelWavPackStreamReader::Reader32, &FReader, nullptr, error, kOpenFlags, 0);
  if (!context)
  {
    FReader.Error.Raise();
    // The library fails the open for data that are no WavPack file (a damaged
    // or empty entry) as well as for want of memory; only the latter is an
    // out-of-memory error, the rest is a data error of the entry.
    if (std::strncmp(error, "can't allocate", 14) == 0)
      RaiseHResult(E_OUTOFMEMORY);
    RaiseHResult(S_FALSE);
  }
  TkelWavPackContextCloser closer(context);
  FReader.Error.Raise();

  const int qmode = WavpackGetQualifyMode(context);

  // Header wrapper, samples, then the trailing wrapper, which the library
  // holds once the audio has been unpacked. The writes stop the run early when
  // a declared output is complete. The part of a short last DSD group past its
  // frames is the zero padding the container gives it.
  kelWriteUnpacked(context, [&] {
    WriteWrappers(context);
    kelUnpackSamples(*this, context, qmode, FBuffers, true, FReader.Error);
    WriteWrappers(context);
  });

  if (WavpackGetNumErrors(context) > 0)
    RaiseHResult(S_FALSE);
}
