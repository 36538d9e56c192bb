#include "kel7zZipWavPackDecoder.h"

#include <algorithm>
#include <cstring>

#include "../platform/kelMemory.h"
#include "../wavpack/kelWavPack.h"
#include "kel7zWavPackClasses.h"
#include "kel7zWavPackDecoder.h"
#include "kel7zWavPackSamples.h"

namespace
{

constexpr UInt32 kWorkSize = 0x80000;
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

TkelZipWavPackDecoder::TkelZipWavPackDecoder() = default;

TkelZipWavPackDecoder::~TkelZipWavPackDecoder()
{
  kelFreeBlock(FWork);
  kelFreeBlock(FDsdSamples);
}

// ---------------------------------------------------------------- stream reader
WavpackStreamReader TkelZipWavPackDecoder::StreamReader = {
    &TkelZipWavPackDecoder::ReaderReadBytes,   &TkelZipWavPackDecoder::ReaderGetPos,
    &TkelZipWavPackDecoder::ReaderSetPosAbs,   &TkelZipWavPackDecoder::ReaderSetPosRel,
    &TkelZipWavPackDecoder::ReaderPushBackByte, &TkelZipWavPackDecoder::ReaderGetLength,
    &TkelZipWavPackDecoder::ReaderCanSeek,     &TkelZipWavPackDecoder::ReaderWriteBytes,
};

int32_t TkelZipWavPackDecoder::ReaderReadBytes(void *id, void *data, int32_t bcount)
{
  return static_cast<TkelZipWavPackDecoder *>(id)->ReadBytes(static_cast<Byte *>(data), bcount);
}

uint32_t TkelZipWavPackDecoder::ReaderGetPos(void *id)
{
  return (uint32_t)static_cast<TkelZipWavPackDecoder *>(id)->FReaderPosition;
}

int TkelZipWavPackDecoder::ReaderSetPosAbs(void *, uint32_t) { return 0; }

int TkelZipWavPackDecoder::ReaderSetPosRel(void *, int32_t, int) { return 0; }

int TkelZipWavPackDecoder::ReaderPushBackByte(void *id, int c)
{
  TkelZipWavPackDecoder *self = static_cast<TkelZipWavPackDecoder *>(id);
  try
  {
    if (self->FPushedCount == self->FPushedBack.size())
      self->FPushedBack.resize(self->FPushedBack.size() + 4);
  }
  catch (...)
  {
    return 0; // the byte is lost; the library then sees damaged data
  }
  self->FPushedBack[self->FPushedCount++] = (UInt32)c;
  --self->FReaderPosition;
  return 1;
}

uint32_t TkelZipWavPackDecoder::ReaderGetLength(void *id)
{
  return (uint32_t)static_cast<TkelZipWavPackDecoder *>(id)->FReaderLimit;
}

int TkelZipWavPackDecoder::ReaderCanSeek(void *) { return 0; }

int32_t TkelZipWavPackDecoder::ReaderWriteBytes(void *, void *, int32_t) { return 0; }

int32_t TkelZipWavPackDecoder::ReadBytes(Byte *data, int32_t count)
{
  if (count <= 0 || FPendingError)
    return 0;
  int32_t done = 0;
  try
  {
    while (done < count)
    {
      if (FPushedCount > 0)
      {
        data[done++] = (Byte)FPushedBack[--FPushedCount];
        ++FReaderPosition;
        continue;
      }
      UInt32 want = (UInt32)(count - done);
      if (!FReaderToEnd)
      {
        const UInt64 left = FReaderLimit > FReaderPosition ? FReaderLimit - FReaderPosition : 0;
        if (left < want)
          want = (UInt32)left;
      }
      if (want == 0)
        break;
      const UInt32 got = ReadInExact(0, data + done, want);
      FReaderPosition += got;
      done += (int32_t)got;
      if (got < want)
        break; // end of the input
    }
  }
  catch (...)
  {
    // The library must not see the exception; it sees the end of the data and
    // the failure is raised after the library call returns.
    FPendingError = std::current_exception();
    return 0;
  }
  return done;
}

void TkelZipWavPackDecoder::RaisePendingError() { kelRaisePendingError(FPendingError); }

// ---------------------------------------------------------------- decoding
void TkelZipWavPackDecoder::EnsureWork(UInt32 size)
{
  kelEnsureBlock(FWork, FWorkCapacity, size);
}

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

void TkelZipWavPackDecoder::WritePcm(WavpackContext *context, int qmode)
{
  const int channels = kelStreamChannels(context);
  const int width = WavpackGetBytesPerSample(context);
  const UInt32 framesPerCall = UInt32(FWorkCapacity / ((size_t)channels * 4));
  if (framesPerCall == 0)
    RaiseHResult(S_FALSE);
  // Files whose channels are not in the library's order (CAF layouts) were
  // reordered when packed.
  const std::vector<Byte> table = kelUnpackReorderTable(context, qmode, channels);
  std::vector<Int32> scratch(table.empty() ? 0 : (size_t)channels);
  Int32 *samples = reinterpret_cast<Int32 *>(FWork);
  for (;;)
  {
    const uint32_t got = std::min(WavpackUnpackSamples(context, samples, framesPerCall), framesPerCall);
    RaisePendingError();
    if (got == 0)
      return;
    if (!table.empty())
      kelReorderFramesForUnpacking(samples, got, channels, table.data(), scratch.data());
    kelWriteSamplesOut(*this, samples, qmode, width, (size_t)got * (size_t)channels);
  }
}

void TkelZipWavPackDecoder::WriteDsd(WavpackContext *context, int qmode)
{
  // The part of a short last group past its frames is the zero padding the
  // container gives it.
  kelUnpackDsd(context, qmode, kelStreamChannels(context), FWork, FWorkCapacity, FDsdSamples, FDsdCapacity, true,
               FPendingError, [&](const Byte *data, size_t size) { WriteOut(0, data, UInt32(size)); });
}

void TkelZipWavPackDecoder::Execute()
{
  EnsureWork(kWorkSize);
  // A host that declares no input size gets the whole input read to its end:
  // the library stops at the end of the data by itself.
  FReaderToEnd = !InSizeDeclared[0];
  FReaderLimit = FReaderToEnd ? 0 : InSizes[0];
  FReaderPosition = 0;
  FPushedCount = 0;
  FPendingError = nullptr;

  // A declared output of 0 bytes is complete before anything is read.
  if (OutputLimitReached)
    return;

  char error[81] = {};
  WavpackContext *context = WavpackOpenFileInputEx(&StreamReader, this, nullptr, error, kOpenFlags, 0);
  if (!context)
  {
    RaisePendingError();
    // The library fails the open for data that are no WavPack file (a damaged
    // or empty entry) as well as for want of memory; only the latter is an
    // out-of-memory error, the rest is a data error of the entry.
    if (std::strncmp(error, "can't allocate", 14) == 0)
      RaiseHResult(E_OUTOFMEMORY);
    RaiseHResult(S_FALSE);
  }
  TkelWavPackContextCloser closer{context};
  RaisePendingError();

  const int qmode = WavpackGetQualifyMode(context);

  // Header wrapper, samples, then the trailing wrapper, which the library
  // holds once the audio has been unpacked. The writes stop the run early when
  // a declared output is complete.
  try
  {
    WriteWrappers(context);
    if (qmode & QMODE_DSD_AUDIO)
      WriteDsd(context, qmode);
    else
      WritePcm(context, qmode);
    WriteWrappers(context);
  }
  catch (const EOleSysError &e)
  {
    // The declared output is complete, but samples of a damaged block are
    // part of it: that is a data error, not a finished run.
    if (e.ResultCode == S_OK && WavpackGetNumErrors(context) > 0)
      RaiseHResult(S_FALSE);
    throw;
  }

  if (WavpackGetNumErrors(context) > 0)
    RaiseHResult(S_FALSE);
}
