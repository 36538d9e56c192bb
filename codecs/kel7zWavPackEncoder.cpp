#include "kel7zWavPackEncoder.h"

#include <cstring>
#include <new>

#include "../platform/kelMemory.h"
#include "../wavpack/kelWavPack.h"
#include "../wavpack/kelWavPackContextCloser.h"
#include "kel7zWavPackClasses.h"
#include "kel7zWavPackHostDelta.h"
#include "kel7zWavPackOtherFiles.h"
#include "kel7zWavPackParallel.h"
#include "kel7zWavPackSamples.h"
#include "kel7zWavPackStreams.h"
#include "kel7zWavPackWorkSize.h"

namespace {

constexpr UInt32 kDefaultBlockSamples = 131072;
// Longest block of a 32-bit channel pair: 512 KiB of samples.
constexpr int kMaxWideBlockSamples = 65536;
constexpr UInt32 kDefaultLevel = 5;
// Always combined with the level's flags.
constexpr UInt32 kBaseFlags = CONFIG_OPTIMIZE_MONO | CONFIG_PAIR_UNDEF_CHANS | CONFIG_MERGE_BLOCKS;

struct TRawFormat
{
  int QMode;
  int FloatNormExp;
};
// Property 12 = 1..6.
const TRawFormat RawFormats[Tkel7zWavPackEncoder::kRawFormatCount] = {
    {QMODE_SIGNED_BYTES, 0},
    {QMODE_UNSIGNED_WORDS, 0},
    {0, 127},
    {QMODE_BIG_ENDIAN | QMODE_SIGNED_BYTES, 0},
    {QMODE_BIG_ENDIAN | QMODE_UNSIGNED_WORDS, 0},
    {QMODE_BIG_ENDIAN, 127},
};

} // namespace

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
  kelFreeBlock(FSamples);
  kelFreeBlock(FScratch);
}

void *Tkel7zWavPackEncoder::GetInterface(REFIID iid)
{
  KEL_ANSWER(ICompressRulesInfo)
  KEL_ANSWER(ICompressParse)
  KEL_ANSWER(ICompressCanCompress)
  KEL_ANSWER(IkelWavPackEncoder)
  return Tkel7zEncoder2::GetInterface(iid);
}

void Tkel7zWavPackEncoder::LevelSettings(UInt32 level, int &flags, int &xmode)
{
  UInt32 f = 0;
  xmode = 0;
  if (level == 0)
    f = CONFIG_FAST_FLAG;
  else if (level == 2)
    f = CONFIG_HIGH_FLAG;
  else if (level == 3)
    f = CONFIG_VERY_HIGH_FLAG;
  else if (level >= 4 && level <= 9)
  {
    f = CONFIG_VERY_HIGH_FLAG | CONFIG_EXTRA_MODE;
    xmode = int(level - 3);
  }
  flags = int(f | kBaseFlags);
}

// ---------------------------------------------------------------- properties
UInt32 Tkel7zWavPackEncoder::EffectiveLevel() const
{
  if (!LevelNamed)
    return kDefaultLevel;
  return Level > kMaxLevel ? kMaxLevel : Level;
}

void Tkel7zWavPackEncoder::AfterSetCoderProperties(UInt32 count, const PROPID *propIDs, const PROPVARIANT *props)
{
  FOtherFiles = kelOtherFilesProperty(count, propIDs, props);
  if (LitContextBitsNamed || MatchFinderNamed || NumPassesNamed || EndMarkerNamed)
    RaiseHResult(E_INVALIDARG);
  if (AlgorithmNamed && Algorithm > kRawFormatCount)
    RaiseHResult(E_INVALIDARG);
  if (!LevelNamed)
    SetLevel(kDefaultLevel);
  if (RawMode() && FOtherFiles == TkelOtherFiles::Copy)
    RaiseHResult(E_INVALIDARG); // raw mode packs every file
  if (!RawMode())
  {
    if (DictionarySizeNamed || OrderNamed || BlockSizeNamed || PosStateBitsNamed || LitPosBitsNamed ||
        NumFastBytesNamed || MatchFinderCyclesNamed)
      RaiseHResult(E_INVALIDARG);
    return;
  }
  if (!NumFastBytesNamed)
    SetNumFastBytes(16);
  if (!PosStateBitsNamed)
    SetPosStateBits((NumFastBytes + 7) / 8);
  if (!MatchFinderCyclesNamed)
    SetMatchFinderCycles(2);
  if (!LitPosBitsNamed)
    SetLitPosBits(44100);
  const bool ok = NumFastBytes >= 1 && NumFastBytes <= 32 && PosStateBits == (NumFastBytes + 7) / 8 &&
                  MatchFinderCycles >= 1 && MatchFinderCycles <= 256 && LitPosBits >= 1 && Level <= kMaxLevel &&
                  (!UsedMemorySizeNamed || (UsedMemorySize >= 16 && UsedMemorySize <= kDefaultBlockSamples));
  if (!ok)
    RaiseHResult(E_INVALIDARG);
}

void Tkel7zWavPackEncoder::WriteProperties(ISequentialOutStream *outStream)
{
  CheckPointer(outStream);
  // The level; after a run over input that the host's Delta filter coded, also
  // that filter's distance - 1, for the decoder to code its output again.
  const Byte props[2] = {Byte(EffectiveLevel()), Byte(FHostDelta - 1)};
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
  WriteOut(kind <= kelRecordWavPackBE ? kelStreamWavPack : kelStreamVerbatim, data, size);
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
  WriteOut(kelStreamRecords, entry.data(), UInt32(entry.size()));
  FPendingLength = 0;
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
  FPendingError.Raise();
  throw EWavPackException(functionName, context);
}

void Tkel7zWavPackEncoder::Flush(WavpackContext *context)
{
  if (!WavpackFlushSamples(context))
    RaiseLibraryError("WavpackFlushSamples", context);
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
  int flags = 0, xmode = 0;
  LevelSettings(EffectiveLevel(), flags, xmode);
  const int blockSamples = int(UsedMemorySizeNamed ? UsedMemorySize : kDefaultBlockSamples);

  struct TInputRelease
  {
    TkelComPtr<Tkel7zEncoderSubStreamWithSignature> &Input;
    ~TInputRelease() { Input.Reset(); }
  } release{FInput};

  TkelComPtr<Tkel7zEncoderSubStream2> files(new Tkel7zEncoderSubStream2(this));
  TkelComPtr<Ikel7zEncoderSubStream> input(files.Get());
  FHostDelta = 0;
  TkelComPtr<ICompressGetSubStreamSize> sizes;
  if (!RawMode() && (InStreams[0].QueryTo(sizes) != S_OK || !sizes))
  {
    // No file sizes: the host's Delta filter may be running in front.
    TkelComPtr<Tkel7zHostDeltaSubStream> delta(new Tkel7zHostDeltaSubStream(files.Get()));
    FHostDelta = delta->Distance();
    input = delta.Get();
  }
  FInput = new Tkel7zEncoderSubStreamWithSignature(input.Get(), FHeaderSize, FHeader);
  input.Reset();
  files.Reset();

  if (RawMode())
    ExecuteRaw(flags, xmode, blockSamples);
  else
    ExecuteContainers(flags, xmode, blockSamples);
  EmitPending();
}

void Tkel7zWavPackEncoder::ExecuteRaw(int flags, int xmode, int blockSamples)
{
  const TRawFormat &format = RawFormats[Algorithm - 1];
  while (NextFile())
  {
    if (DictionarySizeNamed && DictionarySize > 0)
      CopyHeader(DictionarySize);
    WavpackConfig config;
    std::memset(&config, 0, sizeof(config));
    config.flags = flags;
    config.xmode = xmode;
    config.block_samples = blockSamples;
    config.qmode = format.QMode;
    config.float_norm_exp = format.FloatNormExp;
    config.bits_per_sample = int(NumFastBytes);
    config.bytes_per_sample = int(PosStateBits);
    config.channel_mask = int(Order);
    config.num_channels = int(MatchFinderCycles);
    config.sample_rate = int(LitPosBits);
    UInt64 frames = kelAllFrames;
    if (BlockSizeNamed && BlockSize != 0)
      frames = BlockSize / (UInt64(PosStateBits) * MatchFinderCycles);
    PackSamples(config, TkelByteString(), frames, TkelByteString(), 0);
    CopyHeader(~UInt64(0));
    CheckHResult(FInput->NextSubStream());
  }
}

void Tkel7zWavPackEncoder::ExecuteContainers(int flags, int xmode, int blockSamples)
{
  while (NextFile())
  {
    bool detected = false;
    for (size_t i = 0; i < WaveParserCount(); i++)
    {
      Tkel7zWaveParserClass parser = WaveParserAt(i);
      if (parser->MinHeaderSize() > FHeaderLength || !parser->Detect(FHeader, FHeaderLength))
        continue;
      WavpackConfig config;
      std::memset(&config, 0, sizeof(config));
      config.flags = flags;
      config.xmode = xmode;
      config.block_samples = blockSamples;
      FAccepted = false;
      detected = true;
      const UInt32 file = FInput->GetSubStreamIndex();
      parser->ParseFile(this, config);
      if (!FAccepted)
      {
        if (FOtherFiles != TkelOtherFiles::Copy)
          RaiseHResult(HResultFromWin32(ERROR_INVALID_DATA));
        // Every byte the parser read went out verbatim; the rest follows.
        if (FInput->GetSubStreamIndex() == file)
          CopyRest();
      }
      break;
    }
    if (!detected)
    {
      if (FOtherFiles != TkelOtherFiles::Copy)
        RaiseHResult(HResultFromWin32(ERROR_INVALID_DATA));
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
  TkelWavPackContextCloser closer(WavpackOpenFileOutput(bigEndian ? BlockOutputBE : BlockOutputLE, this, nullptr));
  WavpackContext *context = closer.Context;
  if (!context)
    RaiseHResult(E_OUTOFMEMORY);
  // Header and trailer bytes travel as verbatim records, never as wrapper.
  WavpackAddWrapper(context, nullptr, 0);

  // The WavPack stream always describes little-endian samples; the record kind
  // carries the byte order.
  WavpackConfig streamConfig = config;
  streamConfig.qmode &= ~QMODE_BIG_ENDIAN;
  // The library's DSD packer knows only a fast and a high mode and chooses by
  // CONFIG_HIGH_FLAG alone: without it the "very high" levels would pack DSD
  // in the fast mode, far larger than the lower "high" level does.
  if ((streamConfig.qmode & QMODE_DSD_AUDIO) && (streamConfig.flags & CONFIG_VERY_HIGH_FLAG))
    streamConfig.flags |= CONFIG_HIGH_FLAG;
  // The library drops the bits below bits_per_sample, so samples whose padding
  // bits are not zero would not come back. Told the full container width it
  // keeps every bit, and it still finds zero padding bits by itself.
  if (!(streamConfig.qmode & QMODE_DSD_AUDIO) && streamConfig.bits_per_sample < streamConfig.bytes_per_sample * 8)
    streamConfig.bits_per_sample = streamConfig.bytes_per_sample * 8;
  // The library reads back no block of 1 MiB or more after a stream's first,
  // yet writes one from a long block of noise-like 32-bit samples: a channel
  // pair of 131072 frames is 1 MiB before coding, and float noise grows by a
  // quarter. Blocks of 32-bit channel pairs hold at most 512 KiB of samples.
  if (!(streamConfig.qmode & QMODE_DSD_AUDIO) && streamConfig.bytes_per_sample == 4 &&
      streamConfig.num_channels >= 2 && streamConfig.block_samples > kMaxWideBlockSamples)
    streamConfig.block_samples = kMaxWideBlockSamples;
  // A channel mask naming more speakers than there are channels gives a stream
  // the library cannot read back. The channels take the mask's lowest bits in
  // order, so the bits past the last channel name nobody and are dropped.
  UInt32 mask = UInt32(streamConfig.channel_mask), kept = 0;
  for (int n = 0; mask && n < streamConfig.num_channels; ++n)
  {
    kept |= mask & (~mask + 1);
    mask &= mask - 1;
  }
  streamConfig.channel_mask = int32_t(kept);
  const unsigned char *ids =
      channelIdentities.empty() ? nullptr : reinterpret_cast<const unsigned char *>(channelIdentities.c_str());
  if (!WavpackSetConfiguration64(context, &streamConfig, -1, ids))
    RaiseLibraryError("WavpackSetConfiguration64", context);

  if (layoutTag != 0 || !channelReorder.empty())
  {
    // The library reads as many reorder entries as the layout tag has
    // channels: give it at least that many bytes, whatever the string holds.
    unsigned char reorder[256] = {};
    const unsigned char *reorderArg = nullptr;
    if (!channelReorder.empty())
    {
      std::memcpy(reorder, channelReorder.data(), channelReorder.size() < 256 ? channelReorder.size() : 256);
      reorderArg = reorder;
    }
    if (!WavpackSetChannelLayout(context, layoutTag, reorderArg))
      RaiseLibraryError("WavpackSetChannelLayout", context);
  }

  std::vector<Byte> table;
  if (config.qmode & QMODE_REORDERED_CHANS)
  {
    const int n = int(WavpackGetChannelLayout(context, nullptr) & 0xFF);
    if (config.num_channels >= n && config.num_channels > 0)
    {
      table.resize(size_t(config.num_channels));
      for (size_t i = 0; i < table.size(); i++)
        table[i] = Byte(i);
      WavpackGetChannelLayout(context, table.data());
      if (!kelIsChannelPermutation(table.data(), config.num_channels))
      {
        // A reorder that is no permutation cannot be undone: keep the file's
        // channel order and store no reorder string, so the samples restore.
        table.clear();
        if (!WavpackSetChannelLayout(context, layoutTag, nullptr))
          RaiseLibraryError("WavpackSetChannelLayout", context);
      }
    }
  }

  if (!WavpackPackInit(context))
    RaiseLibraryError("WavpackPackInit", context);
  if (NumThreadsDefined && NumThreads > 1)
  {
    // More than one thread: the samples become consecutive WavPack streams packed
    // on worker threads (kel7zWavPackParallel); this context only checked the
    // settings. Host reads and writes stay on this thread.
    TkelWavPackStreamSetup setup;
    setup.StreamConfig = streamConfig;
    setup.FileQMode = config.qmode;
    setup.Identities = channelIdentities;
    setup.LayoutTag = layoutTag;
    setup.Reorder = channelReorder;
    setup.Table = table;
    setup.Channels = WavpackGetNumChannels(context);
    setup.Width = WavpackGetBytesPerSample(context);
    const Byte kind = bigEndian ? kelRecordWavPackBE : kelRecordWavPackLE;
    TkelWavPackSegmentIO io;
    io.Read = [this](void *buffer, UInt32 size) { return ReadInput(buffer, size); };
    io.WriteStream = [this, kind](const Byte *data, size_t size) {
      Append(kind, data, UInt32(size));
      EmitPending();
    };
    io.WriteVerbatim = [this](const Byte *data, UInt32 size) { Append(kelRecordVerbatim1, data, size); };
    kelPackSamplesParallel(setup, frameCount, NumThreads, io);
    return;
  }
  if (config.qmode & QMODE_DSD_AUDIO)
    DsdPump(context, config, frameCount);
  else
    PcmPump(context, config, frameCount, table);
  Flush(context);
  closer.Close();
  if (FKind == kelRecordWavPackLE || FKind == kelRecordWavPackBE)
    EmitPending();
}

void Tkel7zWavPackEncoder::PcmPump(WavpackContext *context, const WavpackConfig &config, UInt64 frames,
                                   const std::vector<Byte> &table)
{
  const int channels = WavpackGetNumChannels(context);
  const int width = WavpackGetBytesPerSample(context);
  if (channels <= 0 || width <= 0)
    RaiseLibraryError("WavpackPackSamples", context);
  const size_t frameSize = size_t(width) * channels;
  UInt64 chunk = 65536;
  while (4 * chunk * channels > 0x200000 && chunk > 1)
    chunk /= 2;
  if (chunk > frames)
    chunk = frames;
  kelEnsureBlock(FSamples, FSamplesCapacity, size_t(chunk) * 4 * channels);
  const auto pack = [&](const Byte *bytes, UInt64 n) {
    kelBytesToSamples(reinterpret_cast<Int32 *>(FSamples), bytes, config.qmode, width, size_t(n) * channels);
    if (!WavpackPackSamples(context, reinterpret_cast<int32_t *>(FSamples), uint32_t(n)))
      RaiseLibraryError("WavpackPackSamples", context);
  };
  // Bytes after the last whole frame end the file; they stay verbatim.
  const auto tail = [&](const Byte *bytes, UInt32 size) {
    Flush(context);
    Append(kelRecordVerbatim1, bytes, size);
  };

  const bool reorder = !table.empty() && (config.qmode & QMODE_REORDERED_CHANS);
  if (!reorder)
  {
    // The samples are converted where the input buffer holds them; only a frame
    // split between two of its blocks is put together in the work buffer.
    kelEnsureBlock(FWork, FWorkCapacity, frameSize);
    while (frames > 0)
    {
      const Byte *block = nullptr;
      const UInt32 got = ReadInputBlock(&block, UInt32(std::min(chunk, frames) * frameSize));
      if (got == 0)
        break;
      const UInt64 n = got / frameSize;
      const UInt32 part = UInt32(got % frameSize);
      if (n > 0)
      {
        pack(block, n);
        frames -= n;
      }
      if (part > 0)
      {
        std::memcpy(FWork, block + (got - part), part);
        const UInt32 more = ReadInput(FWork + part, UInt32(frameSize - part));
        if (part + more < frameSize)
          return tail(FWork, part + more);
        pack(FWork, 1);
        frames -= 1;
      }
    }
    Flush(context);
    return;
  }

  // Reordering works in place, on a copy of the input.
  kelEnsureBlock(FWork, FWorkCapacity, size_t(chunk) * frameSize);
  kelEnsureBlock(FScratch, FScratchCapacity, frameSize);
  while (frames > 0)
  {
    const UInt32 got = ReadInput(FWork, UInt32(std::min(chunk, frames) * frameSize));
    const UInt64 n = got / frameSize;
    if (n > 0)
    {
      kelReorderFramesForPacking(FWork, size_t(n), channels, width, table.data(), FScratch);
      pack(FWork, n);
      frames -= n;
    }
    const UInt32 rest = UInt32(got % frameSize);
    if (rest != 0 || n == 0)
      return tail(FWork + (got - rest), rest);
  }
  Flush(context);
}

void Tkel7zWavPackEncoder::DsdPump(WavpackContext *context, const WavpackConfig &config, UInt64 frames)
{
  const int channels = WavpackGetNumChannels(context);
  if (channels <= 0)
    RaiseLibraryError("WavpackPackSamples", context);
  const bool blocks = config.qmode & QMODE_DSD_IN_BLOCKS;
  kelEnsureBlock(FWork, FWorkCapacity, size_t(channels) * kelDsdBlockSize);
  kelEnsureBlock(FSamples, FSamplesCapacity, size_t(channels) * kelDsdBlockSize * 4);
  for (;;)
  {
    const UInt64 chunk = frames < kelDsdBlockSize ? frames : kelDsdBlockSize;
    const UInt32 wanted = UInt32(blocks ? size_t(channels) * kelDsdBlockSize : size_t(chunk) * channels);
    const UInt32 got = ReadInput(FWork, wanted);
    const UInt64 n = blocks ? (got == wanted ? kelDsdBlockSize : 0) : got / UInt32(channels);
    if (n == 0)
    {
      Flush(context);
      Append(kelRecordVerbatim1, FWork, got);
      return;
    }
    kelDsdBytesToSamples(reinterpret_cast<Int32 *>(FSamples), FWork, config.qmode, channels, size_t(n));
    if (!WavpackPackSamples(context, reinterpret_cast<int32_t *>(FSamples), uint32_t(n)))
      RaiseLibraryError("WavpackPackSamples", context);
    const UInt32 rest = got % UInt32(channels);
    if (rest != 0)
    {
      Flush(context);
      Append(kelRecordVerbatim1, FWork + (got - rest), rest);
      return;
    }
    // A block group counts as a whole 4096 frames even past the count: stop
    // after the group that completes it.
    frames = n >= frames ? 0 : frames - n;
    if (frames == 0)
    {
      Flush(context);
      return;
    }
  }
}

const Tkel7zCodecClass *WavPackEncoderClass() { return &TkelCodecClassOf<Tkel7zWavPackEncoder>::Instance; }
