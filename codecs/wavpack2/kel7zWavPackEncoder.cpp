#include "kel7zWavPackEncoder.h"

#include <cstring>
#include <new>

#include "../../platform/kelMemory.h"
#include "../../wavpack/kelWavPack.h"
#include "../../wavpack/kelWavPackContextCloser.h"
#include "../kel7zWavPackClasses.h"
#include "kel7zWavPackHostDelta.h"
#include "kel7zWavPackPackingContext.h"
#include "kel7zWavPackParallel.h"
#include "kel7zWavPackPump.h"
#include "kel7zWavPackStreams.h"
#include "../common/kel7zWavPackWorkSize.h"

GUID Tkel7zWavPackEncoder::ClassID()
{
  // {6F0E469E-4162-40CB-B326-489348981317}
  return GUID{0x6F0E469E, 0x4162, 0x40CB, {0xB3, 0x26, 0x48, 0x93, 0x48, 0x98, 0x13, 0x17}};
}

Tkel7zWavPackEncoder::Tkel7zWavPackEncoder() = default;

Tkel7zWavPackEncoder::~Tkel7zWavPackEncoder()
{
  delete[] FHeader;
  kelFreeBlock(FWork);
}

void *Tkel7zWavPackEncoder::GetInterface(REFIID iid)
{
  KEL_ANSWER(ICompressRulesInfo)
  KEL_ANSWER(ICompressParse)
  KEL_ANSWER(ICompressCanCompress)
  KEL_ANSWER(IkelWavPackEncoder)
  return Tkel7zEncoder2::GetInterface(iid);
}

// ---------------------------------------------------------------- properties
HRESULT Tkel7zWavPackEncoder::SetCoderProperties(const PROPID *propIDs, const PROPVARIANT *props, UInt32 numProps)
{
  KEL_GUARD_BEGIN
  const TkelWavPackSettings settings = kelReadWavPackSettings(propIDs, props, numProps);
  FSettings = settings;
  // The thread count keeps its value when not given: the host may set it
  // through SetNumberOfThreads instead.
  if (settings.ThreadsGiven)
  {
    NumThreads = settings.Threads;
    NumThreadsDefined = true;
  }
  return S_OK;
  KEL_GUARD_END
}

void Tkel7zWavPackEncoder::WriteProperties(ISequentialOutStream *outStream)
{
  CheckPointer(outStream);
  // The level; after a run over input that the host's Delta filter coded, also
  // that filter's distance - 1, for the decoder to code its output again.
  const Byte props[2] = {Byte(FSettings.Level), Byte(FHostDelta - 1)};
  UInt32 processed = 0;
  const HRESULT r = outStream->Write(props, FHostDelta ? 2 : 1, &processed);
  if (r != S_OK)
    RaiseHResult(r);
}

// ---------------------------------------------------------------- records
void Tkel7zWavPackEncoder::ResetRecords()
{
  FKind = 0;
  FPendingLength = 0;
  FFilterLeft = 0;
  FFilterProps.clear();
}

void Tkel7zWavPackEncoder::Append(Byte kind, const void *data, UInt32 size)
{
  if (size == 0)
    return;
  if (kind != FKind)
    EmitPending();
  Out(kind <= kelRecordWavPackBE ? kelStreamWavPack : kelStreamVerbatim, data, size);
  FKind = kind;
  FPendingLength += size;
}

void Tkel7zWavPackEncoder::EmitPending()
{
  if (FPendingLength == 0)
    return;
  std::vector<Byte> entry;
  if (FKind == kelRecordFiltered)
    kelAppendFilterRecord(entry, FPendingLength, kelFilterMethodID, FFilterProps.data(), FFilterProps.size());
  else
    kelAppendRecord(entry, FKind, FPendingLength);
  Out(kelStreamRecords, entry.data(), UInt32(entry.size()));
  FPendingLength = 0;
}

void Tkel7zWavPackEncoder::Out(UInt32 stream, const void *data, UInt32 size)
{
  if (FPacker)
    FPacker->Write(stream, static_cast<const Byte *>(data), size);
  else
    WriteOut(stream, data, size);
}

// ---------------------------------------------------------------- library callbacks
int Tkel7zWavPackEncoder::BlockOutputLE(void *id, void *data, int32_t bcount)
{
  return static_cast<Tkel7zWavPackEncoder *>(id)->BlockOutput(kelRecordWavPackLE, data, bcount);
}

int Tkel7zWavPackEncoder::BlockOutputBE(void *id, void *data, int32_t bcount)
{
  return static_cast<Tkel7zWavPackEncoder *>(id)->BlockOutput(kelRecordWavPackBE, data, bcount);
}

int Tkel7zWavPackEncoder::BlockOutput(Byte kind, const void *data, int32_t bcount)
{
  // No exception may cross the library: keep the failure and report it once
  // the library call has returned.
  try
  {
    if (bcount > 0)
      Append(kind, data, UInt32(bcount));
    return 1;
  }
  catch (...)
  {
    FPendingError.HoldCurrent();
    return 0;
  }
}

void Tkel7zWavPackEncoder::RaiseLibraryError(const char *functionName, WavpackContext *context)
{
  kelRaisePackingError(FPendingError, functionName, context);
}

// ---------------------------------------------------------------- Execute
void Tkel7zWavPackEncoder::EnsureHeaderBuffer()
{
  if (FHeader)
    return;
  UInt32 size = 0;
  for (size_t i = 0; i < WaveParserCount(); i++)
    if (WaveParserAt(i)->MinHeaderSize() > size)
      size = WaveParserAt(i)->MinHeaderSize();
  if (size == 0)
    RaiseHResult(E_FAIL);
  FHeader = new Byte[size];
  FHeaderSize = size;
}

bool Tkel7zWavPackEncoder::NextFile()
{
  // An empty file has no signature either; only the host's sizes tell it from
  // the end of the block, and the files after it must not be dropped.
  for (;;)
  {
    FHeaderLength = FInput->GetSignatureSize();
    if (FHeaderLength > 0)
      return true;
    TkelComPtr<ICompressGetSubStreamSize> sizes;
    if (InStreams.empty() || InStreams[0].QueryTo(sizes) != S_OK || !sizes)
      return false;
    UInt64 size = 0;
    if (sizes->GetSubStreamSize(FInput->GetSubStreamIndex(), &size) != S_OK || size != 0)
      return false;
    CheckHResult(FInput->NextSubStream());
  }
}

void Tkel7zWavPackEncoder::Execute()
{
  EnsureHeaderBuffer();
  FPendingError.Clear();
  ResetRecords();
  const WavpackConfig config = kelWavPackConfig(FSettings);

  struct TRunRelease
  {
    TkelComPtr<Tkel7zEncoderSubStreamWithSignature> &Input;
    std::unique_ptr<TkelWavPackParallelPacker> &Packer;
    ~TRunRelease()
    {
      Packer.reset();
      Input.Reset();
    }
  } release{FInput, FPacker};

  TkelComPtr<Tkel7zEncoderSubStream2> files(new Tkel7zEncoderSubStream2(this));
  TkelComPtr<Ikel7zEncoderSubStream> input(files.Get());
  FHostDelta = 0;
  TkelComPtr<ICompressGetSubStreamSize> sizes;
  if (!FSettings.Raw && (InStreams[0].QueryTo(sizes) != S_OK || !sizes))
  {
    // No file sizes: the host's Delta filter may be running in front.
    TkelComPtr<Tkel7zHostDeltaSubStream> delta(new Tkel7zHostDeltaSubStream(files.Get()));
    FHostDelta = delta->Distance();
    input = delta.Get();
  }
  FInput = new Tkel7zEncoderSubStreamWithSignature(input.Get(), FHeaderSize, FHeader);
  input.Reset();
  files.Reset();

  if (NumThreadsDefined && NumThreads > 1)
  {
    // More than one thread: the files' samples become WavPack streams packed on
    // worker threads (kel7zWavPackParallel); everything written meanwhile waits
    // for its place behind them. Host reads and writes stay on this thread.
    TkelWavPackParallelOutput output;
    output.WriteStream = [this](Byte kind, const Byte *data, size_t size) {
      WriteOut(kelStreamWavPack, data, UInt32(size));
      std::vector<Byte> entry;
      kelAppendRecord(entry, kind, size);
      WriteOut(kelStreamRecords, entry.data(), UInt32(entry.size()));
    };
    output.Write = [this](UInt32 stream, const Byte *data, UInt32 size) { WriteOut(stream, data, size); };
    output.Backlog = [this](Int64 in, Int64 out) {
      AddInputAhead(in);
      AddOutputHeld(out);
    };
    output.Waiting = [this] { ReportProgress(false); };
    FPacker = std::make_unique<TkelWavPackParallelPacker>(NumThreads, output);
  }
  try
  {
    if (FSettings.Raw)
      ExecuteRaw(config);
    else
      ExecuteContainers(config);
    EmitPending();
  }
  catch (...)
  {
    // What was packed before the failure is still written, as with one
    // thread; a stream before it that failed raises its own failure instead.
    // A cancelled run stops at once.
    if (FPacker && HResultFromCurrentException() != E_ABORT)
      FPacker->Finish();
    throw;
  }
  if (FPacker)
    FPacker->Finish();
}

void Tkel7zWavPackEncoder::ExecuteRaw(WavpackConfig config)
{
  const TkelWavPackRawFormat &format = FSettings.RawFormat;
  kelApplyRawFormat(format, config);
  while (NextFile())
  {
    CopyHeader(format.HeaderBytes);
    PackSamples(config, TkelByteString(), format.FrameCount(), TkelByteString(), 0);
    CopyHeader(~UInt64(0));
    CheckHResult(FInput->NextSubStream());
  }
}

void Tkel7zWavPackEncoder::ExecuteContainers(const WavpackConfig &config)
{
  while (NextFile())
  {
    bool detected = false;
    for (size_t i = 0; i < WaveParserCount(); i++)
    {
      Tkel7zWaveParserClass parser = WaveParserAt(i);
      if (parser->MinHeaderSize() > FHeaderLength || !parser->Detect(FHeader, FHeaderLength))
        continue;
      WavpackConfig fileConfig = config;
      FAccepted = false;
      detected = true;
      const UInt32 file = FInput->GetSubStreamIndex();
      FFileHeadLength = FHeaderLength < sizeof(FFileHead) ? FHeaderLength : UInt32(sizeof(FFileHead));
      std::memcpy(FFileHead, FHeader, FFileHeadLength);
      parser->ParseFile(this, fileConfig);
      if (!FAccepted)
      {
        if (FSettings.OtherFiles != TkelOtherFiles::Copy)
          kelRefuseOtherFile(file, FFileHead, FFileHeadLength, true);
        // Every byte the parser read went out verbatim; the rest follows.
        if (FInput->GetSubStreamIndex() == file)
          CopyRest();
      }
      break;
    }
    if (!detected)
    {
      if (FSettings.OtherFiles != TkelOtherFiles::Copy)
        kelRefuseOtherFile(FInput->GetSubStreamIndex(), FHeader, FHeaderLength, false);
      CopyRest();
    }
  }
}

// ---------------------------------------------------------------- parser operations
UInt32 Tkel7zWavPackEncoder::ReadInput(void *buffer, UInt32 size)
{
  UInt32 n = 0;
  CheckHResult(ReadStreamExact(FInput.Get(), buffer, size, &n));
  return n;
}

UInt32 Tkel7zWavPackEncoder::ReadInputBlock(const Byte **data, UInt32 size)
{
  UInt32 n = 0;
  CheckHResult(FInput->ReadBlock(data, size, &n));
  return n;
}

UInt32 Tkel7zWavPackEncoder::ReadHeader(void *buffer, UInt32 size)
{
  if (FProbeMode)
    return ProbeRead(buffer, size);
  if (size == 0)
    return 0;
  const UInt32 n = ReadInput(buffer, size);
  Append(kelRecordVerbatim1, buffer, n);
  return n;
}

void Tkel7zWavPackEncoder::CopyHeader(UInt64 count)
{
  if (FProbeMode)
  {
    ProbeSkip(count);
    return;
  }
  if (count == 0)
    return;
  kelEnsureBlock(FWork, FWorkCapacity, kelWorkSize);
  while (count > 0)
  {
    const UInt32 chunk = UInt32(count < FWorkCapacity ? count : FWorkCapacity);
    const UInt32 n = ReadInput(FWork, chunk);
    if (n == 0)
      break;
    Append(kelRecordVerbatim1, FWork, n);
    count -= n;
  }
}

void Tkel7zWavPackEncoder::CopyRest()
{
  if (FProbeMode)
    return;
  // A parse that ends before any samples failed: without filter=copy the run
  // fails now, not after the rest of the file went out verbatim.
  if (!FAccepted && FSettings.OtherFiles != TkelOtherFiles::Copy)
    kelRefuseOtherFile(FInput->GetSubStreamIndex(), FFileHead, FFileHeadLength, true);
  kelEnsureBlock(FWork, FWorkCapacity, kelWorkSize);
  const UInt32 chunk = UInt32(FWorkCapacity < 0x80000000u ? FWorkCapacity : 0x80000000u);
  for (;;)
  {
    const UInt32 n = ReadInput(FWork, chunk);
    if (n == 0)
      break;
    Append(kelRecordVerbatim1, FWork, n);
  }
  CheckHResult(FInput->NextSubStream());
}

void Tkel7zWavPackEncoder::PackSamples(const WavpackConfig &config, const TkelByteString &channelIdentities,
                                       UInt64 frameCount, const TkelByteString &channelReorder, UInt32 layoutTag)
{
  FAccepted = true;
  // No frames (an empty data chunk): the file is audio all the same, but there is
  // nothing for the library to pack and no stream to store.
  if (FProbeMode || frameCount == 0)
    return;
  FPendingError.Clear();
  const bool bigEndian = config.qmode & QMODE_BIG_ENDIAN;
  WavpackConfig fileConfig = config;
  fileConfig.block_samples = kelWavPackBlockFrames(FSettings, config, frameCount);
  TkelWavPackStreamSetup setup = kelWavPackStreamSetup(fileConfig, channelIdentities, channelReorder, layoutTag);
  setup.FirstBlockFrames = kelWavPackFirstBlockFrames(FSettings, config);
  TkelWavPackPackingContext packing(setup, bigEndian ? BlockOutputBE : BlockOutputLE, this, FPendingError);
  WavpackContext *context = packing.Get();
  setup.StreamConfig = packing.Config();
  setup.Table = packing.Table();
  setup.Channels = WavpackGetNumChannels(context);
  setup.Width = WavpackGetBytesPerSample(context);
  if (FPacker)
  {
    // The samples become WavPack streams packed on worker threads; this
    // context only checked the settings.
    const Byte kind = bigEndian ? kelRecordWavPackBE : kelRecordWavPackLE;
    TkelWavPackFileIO io;
    io.Read = [this](void *buffer, UInt32 size) { return ReadInput(buffer, size); };
    // The file's streams are written as records of their own (by the packer's
    // output), after the record pending before them.
    io.Started = [this, kind] {
      EmitPending();
      FKind = kind;
    };
    io.WriteVerbatim = [this](const Byte *data, UInt32 size) { Append(kelRecordVerbatim1, data, size); };
    FPacker->PackFile(setup, kind, frameCount, io);
    return;
  }
  if (setup.Channels <= 0 || (!(config.qmode & QMODE_DSD_AUDIO) && setup.Width <= 0))
    RaiseLibraryError("WavpackPackSamples", context);
  TkelWavPackPump pump(context, setup, setup.FirstBlockFrames, FPumpBuffers, FPendingError);
  const UInt32 tail = pump.Reorders() || (config.qmode & QMODE_DSD_AUDIO) ? PumpThroughWork(pump, frameCount)
                                                                          : PumpFromInput(pump, frameCount);
  pump.Flush();
  // Bytes after the last whole frame (DSD: block group) end the file; they
  // stay verbatim.
  Append(kelRecordVerbatim1, FWork, tail);
  packing.Close();
  if (FKind == kelRecordWavPackLE || FKind == kelRecordWavPackBE)
    EmitPending();
}

UInt32 Tkel7zWavPackEncoder::PumpFromInput(TkelWavPackPump &pump, UInt64 frames)
{
  // The samples are converted where the input buffer holds them; only a frame
  // split between two of its blocks is put together in the work buffer.
  const size_t frameSize = pump.Unit().Bytes;
  kelEnsureBlock(FWork, FWorkCapacity, frameSize);
  while (frames > 0)
  {
    const Byte *block = nullptr;
    const UInt32 got = ReadInputBlock(&block, UInt32(std::min(pump.ChunkUnits(), frames) * frameSize));
    if (got == 0)
      break;
    const UInt64 n = got / frameSize;
    const UInt32 part = UInt32(got % frameSize);
    if (n > 0)
    {
      pump.Pack(block, size_t(n));
      frames -= n;
    }
    if (part > 0)
    {
      std::memcpy(FWork, block + (got - part), part);
      const UInt32 more = ReadInput(FWork + part, UInt32(frameSize - part));
      if (part + more < frameSize)
        return part + more;
      pump.Pack(static_cast<const Byte *>(FWork), 1);
      frames -= 1;
    }
  }
  return 0;
}

UInt32 Tkel7zWavPackEncoder::PumpThroughWork(TkelWavPackPump &pump, UInt64 frames)
{
  // Reordering works in place, on a copy of the input; DSD is read a chunk
  // of whole units at a time.
  const TkelWavPackUnit unit = pump.Unit();
  const auto unitsLeft = [&] { return frames / unit.Frames + (frames % unit.Frames ? 1 : 0); };
  kelEnsureBlock(FWork, FWorkCapacity, size_t(std::min(pump.ChunkUnits(), unitsLeft())) * unit.Bytes);
  while (frames > 0)
  {
    const UInt64 wanted = std::min(pump.ChunkUnits(), unitsLeft());
    const UInt32 got = ReadInput(FWork, UInt32(wanted * unit.Bytes));
    const size_t n = got / unit.Bytes;
    const UInt32 rest = UInt32(got % unit.Bytes);
    if (n > 0)
      pump.Pack(FWork, n);
    if (rest != 0 || n == 0)
    {
      std::memmove(FWork, FWork + (got - rest), rest);
      return rest;
    }
    // A block group counts as a whole 4096 frames even past the count: stop
    // after the group that completes it.
    frames = n * unit.Frames >= frames ? 0 : frames - n * unit.Frames;
  }
  return 0;
}

const Tkel7zCodecClass *WavPackEncoderClass() { return &TkelCodecClassOf<Tkel7zWavPackEncoder>::Instance; }
