/*
 * Runs one coding call over the host's streams. CodeStreams wraps each stream in a buffered one,
 * clears the counters and calls the virtual Execute, which pulls data through the ReadIn methods
 * and pushes it through WriteOut. Those methods add to the shared totals from which ReportProgress
 * tells the host how far coding has come. After Execute the outputs are flushed, and a decoder's
 * leftover sizes decide between S_OK and S_FALSE. Buffer sizes must be set before the call and
 * stay in force for later ones.
 */
#include "kel7zCodec.h"

#include <algorithm>
#include <new>

#include "../platform/kelMemory.h"
#include "../platform/kelTick.h"
#include "kel7zBufferedStreams.h"

namespace
{
constexpr UInt32 DefaultBufferSize = 0x80000;
constexpr UInt64 ProgressMinBytes = 0x10000;
constexpr UInt32 ProgressMinInterval = 500;

// Grows and never shrinks, so buffers and settings for higher stream indexes survive a run with
// fewer streams. New elements start as zero, null or false.
template <class V>
void ExtendTo(V &v, size_t n)
{
  if (v.size() < n)
    v.resize(n);
}

// Coders have a handful of streams; a stream index far beyond that would make
// the per-stream arrays grow to gigabytes.
constexpr UInt32 MaxStreamIndex = 1023;
} // namespace

// ---------------------------------------------------------------- Tkel7zBaseCodec
void *Tkel7zBaseCodec::GetInterface(REFIID iid)
{
  KEL_ANSWER(ICompressSetFinishMode)
  KEL_ANSWER(ICompressSetCoderMt)
  return Tkel7zObject::GetInterface(iid);
}

HRESULT Tkel7zBaseCodec::SetFinishMode(UInt32 finishMode)
{
  FinishMode = finishMode != 0;
  return S_OK;
}

HRESULT Tkel7zBaseCodec::SetNumberOfThreads(UInt32 numThreads)
{
  KEL_GUARD_BEGIN
  NumThreads = numThreads;
  const UInt32 maxThreads = GetMaxThreadCount();
  // A maximum of 0 means no limit. With a maximum of 4, a request for 16 becomes 4 and a request
  // for 2 stays 2.
  if (maxThreads != 0 && maxThreads < numThreads)
    NumThreads = maxThreads;
  NumThreadsDefined = true;
  return S_OK;
  KEL_GUARD_END
}

void Tkel7zBaseCodec::Execute() { RaiseHResult(E_NOTIMPL); }

// ---------------------------------------------------------------- Tkel7zCodec
Tkel7zCodec::~Tkel7zCodec()
{
  // The streams go before the blocks are freed: they work on these blocks, and an output stream
  // may still write from its block while it is released.
  InStreams.clear();
  OutStreams.clear();
  for (Byte *b : InBuffers)
    kelFreeBlock(b);
  for (Byte *b : OutBuffers)
    kelFreeBlock(b);
}

void *Tkel7zCodec::GetInterface(REFIID iid)
{
  KEL_ANSWER(ICompressSetOutStreamFinal)
  KEL_ANSWER(ICompressSetBufSize)
  return Tkel7zBaseCodec::GetInterface(iid);
}

HRESULT Tkel7zCodec::SetOutStreamFinal(UInt32 outStreamIndex, Int32 flag)
{
  KEL_GUARD_BEGIN
  CheckArgument(outStreamIndex <= MaxStreamIndex);
  // Setting index 3 on an empty array makes four entries, the first three false. The addition is
  // done in size_t, as the element count is.
  ExtendTo(OutFinalStreams, size_t(outStreamIndex) + 1);
  OutFinalStreams[outStreamIndex] = flag != 0;
  return S_OK;
  KEL_GUARD_END
}

HRESULT Tkel7zCodec::SetInBufSize(UInt32 streamIndex, UInt32 size)
{
  KEL_GUARD_BEGIN
  CheckArgument(streamIndex <= MaxStreamIndex);
  ExtendTo(RecommendedInBufferSizes, size_t(streamIndex) + 1);
  // A size of 0 is accepted here and replaced by DefaultBufferSize when the next run starts.
  RecommendedInBufferSizes[streamIndex] = size;
  return S_OK;
  KEL_GUARD_END
}

HRESULT Tkel7zCodec::SetOutBufSize(UInt32 streamIndex, UInt32 size)
{
  KEL_GUARD_BEGIN
  CheckArgument(streamIndex <= MaxStreamIndex);
  ExtendTo(RecommendedOutBufferSizes, size_t(streamIndex) + 1);
  RecommendedOutBufferSizes[streamIndex] = size;
  return S_OK;
  KEL_GUARD_END
}

// Gives the bytes read from one input in the latest run; the counts stay until CodeStreams starts
// over. A null value pointer succeeds before the index is even looked at.
HRESULT Tkel7zCodec::GetInStreamProcessedSize2Impl(UInt32 streamIndex, UInt64 *value)
{
  if (!value)
    return S_OK;
  if (streamIndex >= InProcessedSizes.size())
    return E_INVALIDARG;
  *value = InProcessedSizes[streamIndex];
  return S_OK;
}

namespace
{
// Drops the run's stream references whatever way Code leaves; releasing an
// output stream writes out what it still holds.
struct TkelRunStreams
{
  Tkel7zCodec &Codec;
  // A reference of its own, because Progress is a protected member that this struct could not
  // reach through Codec.
  TkelComPtr<ICompressProgressInfo> &Progress;
  ~TkelRunStreams()
  {
    Codec.InStreams.clear();
    Codec.OutStreams.clear();
    Progress.Reset();
  }
};
} // namespace

HRESULT Tkel7zCodec::CodeStreams(ISequentialInStream *const *inStreams, const UInt64 *const *inSizes,
                                 UInt32 numInStreams, ISequentialOutStream *const *outStreams,
                                 const UInt64 *const *outSizes, UInt32 numOutStreams, ICompressProgressInfo *progress)
{
  KEL_GUARD_BEGIN
  if (numInStreams == 0 || numOutStreams == 0)
    return E_INVALIDARG;
  CheckPointer(inStreams);
  CheckPointer(outStreams);
  for (UInt32 i = 0; i < numInStreams; ++i)
    CheckPointer(inStreams[i]);
  for (UInt32 j = 0; j < numOutStreams; ++j)
    CheckPointer(outStreams[j]);

  // Declared after the argument checks, so a refused call leaves the counts of the previous run
  // readable. From here on its destructor releases the streams on each way out, exceptions
  // included.
  TkelRunStreams run{*this, Progress};
  InStreams.clear();
  OutStreams.clear();
  const bool decoder = Kind == 1;

  // Inputs.
  ExtendTo(InBuffers, numInStreams);
  ExtendTo(RecommendedInBufferSizes, numInStreams);
  ExtendTo(InBufferCapacities, numInStreams);
  InSizes.assign(numInStreams, 0);
  InSizeDeclared.assign(numInStreams, false);
  InProcessedSizes.assign(numInStreams, 0);
  InStreams.resize(numInStreams);
  for (UInt32 i = 0; i < numInStreams; ++i)
  {
    if (RecommendedInBufferSizes[i] == 0)
      RecommendedInBufferSizes[i] = DefaultBufferSize;
    const UInt32 size = RecommendedInBufferSizes[i];
    // Blocks and capacities belong to the codec and outlive the run, so a later call passes in the
    // block it already has.
    kelEnsureBlock(InBuffers[i], InBufferCapacities[i], size);
    const UInt64 *declared = inSizes ? inSizes[i] : nullptr;
    InSizeDeclared[i] = declared != nullptr;
    InSizes[i] = declared ? *declared : 0;
    // The stream keeps pointers into InProcessedSizes and InSizes, so neither array may be resized
    // while the run lasts. A null size pointer means that the length is unknown, which is
    // different from a declared length of 0.
    InStreams[i] = new Tkel7zCodecBufferedInStream(inStreams[i], &InProcessedSizes[i],
                                                   declared ? &InSizes[i] : nullptr, size, InBuffers[i]);
  }

  // Outputs.
  ExtendTo(OutBuffers, numOutStreams);
  ExtendTo(RecommendedOutBufferSizes, numOutStreams);
  ExtendTo(OutBufferCapacities, numOutStreams);
  OutSizes.assign(numOutStreams, 0);
  OutSizeDeclared.assign(numOutStreams, false);
  OutStreams.resize(numOutStreams);
  for (UInt32 j = 0; j < numOutStreams; ++j)
  {
    if (RecommendedOutBufferSizes[j] == 0)
      RecommendedOutBufferSizes[j] = DefaultBufferSize;
    const UInt32 size = RecommendedOutBufferSizes[j];
    kelEnsureBlock(OutBuffers[j], OutBufferCapacities[j], size);
    const UInt64 *declared = outSizes ? outSizes[j] : nullptr;
    OutSizeDeclared[j] = declared != nullptr;
    OutSizes[j] = declared ? *declared : 0;
    OutStreams[j] = new Tkel7zCodecBufferedOutStream(outStreams[j], declared ? &OutSizes[j] : nullptr, size,
                                                     OutBuffers[j], Kind);
  }

  OutputLimitReached = false;
  // A declared size of 0 is complete before the first write, so the flag has to be right before
  // Execute starts.
  if (decoder && !FinishMode && OutSizeDeclared[0])
    OutputLimitReached = OutSizes[0] == 0;

  Progress = progress;
  InProcessed = OutProcessed = InReported = OutReported = 0;
  // A run that ended in an exception can leave a balance here, which would distort the progress of
  // this one.
  InAhead = OutHeld = 0;
  InSizeRef = OutSizeRef = nullptr;
  LastProgressTick = GetTickCount();

  bool earlyStop = false;
  try
  {
    Execute();
  }
  catch (const EStopEarly &)
  {
    // Not a failure: WriteOut raises this once the declared output is complete. The buffered
    // output must still be flushed below.
    earlyStop = true;
  }

  // A host stream that stops taking bytes here loses what the buffer holds:
  // the same data error as when it stops in the middle of the run.
  for (auto &out : OutStreams)
  {
    const HRESULT r = out->Flush();
    if (r != S_OK)
      RaiseHResult(r);
  }
  // Returns ahead of the end checks, because a decoder stopped at the output limit may well leave
  // input unread.
  if (earlyStop)
    return S_OK;

  // Everything is coded and written now.
  InAhead = OutHeld = 0;
  // Forced, so that the host gets the final totals even if the last step was too small or too soon
  // for a normal report.
  ReportProgress(true);

  if (decoder)
  {
    // Finish mode governs only the input loop; the output check after it applies to every decoder
    // that gets this far.
    if (FinishMode)
      for (UInt32 i = 0; i < numInStreams; ++i)
      {
        if (InSizeDeclared[i] && InSizes[i] != 0)
          return S_FALSE;
        // One more byte available means the data did not end where the decoder
        // stopped. The probe is not counted as consumed.
        const UInt64 consumed = InProcessedSizes[i];
        Byte extra;
        UInt32 got = 0;
        CheckHResult(InStreams[i]->Read(&extra, 1, &got));
        InProcessedSizes[i] = consumed;
        if (got != 0)
          return S_FALSE;
      }
    // OutSizes holds what is still missing: 100 bytes declared and 60 written leave 40, and the
    // result is S_FALSE.
    for (UInt32 j = 0; j < numOutStreams; ++j)
      if (OutSizeDeclared[j] && OutSizes[j] != 0)
        return S_FALSE;
  }
  return S_OK;
  KEL_GUARD_END
}

void Tkel7zCodec::ReportProgress(bool force)
{
  // What is coded: never less than reported before, never more than was read.
  const Int64 ahead = InAhead.load(std::memory_order_relaxed);
  const Int64 held = OutHeld.load(std::memory_order_relaxed);
  // The subtraction is capped so that it can't wrap below zero: 1000 read with 300 ahead gives
  // 700, and with 1200 ahead gives 0. A negative balance counts as 0.
  UInt64 in = InProcessed - std::min<UInt64>(ahead > 0 ? UInt64(ahead) : 0, InProcessed);
  UInt64 out = OutProcessed + (held > 0 ? UInt64(held) : 0);
  in = std::max(in, InReported);
  out = std::max(out, OutReported);
  // Growth of more than 0x10000 bytes on either side is enough to go on to the time test.
  if (!force && in - InReported <= ProgressMinBytes && out - OutReported <= ProgressMinBytes)
    return;
  const UInt32 tick = GetTickCount();
  // Unsigned subtraction survives the wrap of the tick counter: from 0xFFFFFF00 to 0x100 it gives
  // 512 milliseconds, which is over the interval.
  if (!force && UInt32(tick - LastProgressTick) <= ProgressMinInterval)
    return;
  if (!Progress)
    return;
  // Output made and held counts as output before any is written.
  const UInt64 inSize = in, outSize = out;
  const HRESULT r = Progress->SetRatioInfo(InSizeRef ? &inSize : nullptr, OutSizeRef || out ? &outSize : nullptr);
  // Any answer but S_OK ends the run with that code, which lets the host cancel from its progress
  // callback.
  if (r != S_OK)
    RaiseHResult(r);
  LastProgressTick = tick;
  InReported = in;
  OutReported = out;
}

// Makes a single Read, so it may return fewer bytes than asked for; use ReadInExact where a short
// count matters.
UInt32 Tkel7zCodec::ReadIn(UInt32 index, void *buffer, UInt32 size)
{
  CheckArgument(index < InStreams.size());
  UInt32 got = 0;
  const HRESULT r = InStreams[index]->Read(buffer, size, &got);
  if (r != S_OK)
    RaiseHResult(r);
  InProcessed += got;
  InSizeRef = &InProcessed;
  ReportProgress(false);
  return got;
}

UInt32 Tkel7zCodec::ReadInExact(UInt32 index, void *buffer, UInt32 size)
{
  UInt32 delivered = 0;
  return ReadInExact(index, buffer, size, delivered);
}

UInt32 Tkel7zCodec::ReadInExact(UInt32 index, void *buffer, UInt32 size, UInt32 &delivered)
{
  CheckArgument(index < InStreams.size());
  UInt32 got = 0;
  const HRESULT r = ReadStreamExact(InStreams[index].Get(), buffer, size, &got);
  // Stored before the check, since CheckHResult may raise and the caller needs the count in that
  // case too.
  delivered = got;
  CheckHResult(r);
  InProcessed += got;
  InSizeRef = &InProcessed;
  ReportProgress(false);
  return got;
}

UInt32 Tkel7zCodec::ReadInBlock(UInt32 index, const Byte **data, bool ahead)
{
  CheckArgument(index < InStreams.size());
  CheckPointer(data);
  UInt32 count = 0;
  const HRESULT r = InStreams[index]->ReadBlock(data, &count);
  if (r != S_OK)
    RaiseHResult(r);
  InProcessed += count;
  // Must come before ReportProgress, or bytes only just fetched would be reported as coded.
  if (ahead)
    AddInputAhead(Int64(count));
  InSizeRef = &InProcessed;
  ReportProgress(false);
  return count;
}

UInt64 Tkel7zCodec::OutputRoom(UInt32 index, UInt64 size) const
{
  CheckArgument(index < OutStreams.size());
  const bool limited = Kind == 1 && OutSizeDeclared[index] && !FinishMode;
  // With 10 bytes of declared output left, a size of 64 gives 10. An encoder, finish mode or an
  // undeclared size gives the full 64.
  return limited && OutSizes[index] < size ? OutSizes[index] : size;
}

void Tkel7zCodec::OutputWritten(UInt32 index, UInt64 size)
{
  OutProcessed += size;
  // The empty write adds nothing to the total, but it runs the progress report and the limit test.
  WriteOut(index, nullptr, 0);
}

void Tkel7zCodec::WriteOut(UInt32 index, const void *data, UInt32 size)
{
  // Bytes beyond the declared size are dropped without an error. With 10 left on stream 0, a write
  // of 64 passes on 10 and then raises the early stop.
  size = UInt32(OutputRoom(index, size));
  const bool limited = Kind == 1 && OutSizeDeclared[index] && !FinishMode;
  const HRESULT r = WriteStreamExact(OutStreams[index].Get(), data, size, nullptr);
  if (r != S_OK)
    RaiseHResult(r);
  OutProcessed += size;
  OutSizeRef = &OutProcessed;
  ReportProgress(false);
  if (limited)
  {
    OutputLimitReached = OutSizes[0] == 0;
    if (OutputLimitReached)
      RaiseStopEarly();
  }
}
