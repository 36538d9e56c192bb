#include "kel7zWavPackDecoder.h"

#include <algorithm>
#include <cstring>

#include "../boundary/kel7zGlobalExternalCodecs.h"
#include "../platform/kelMemory.h"
#include "../wavpack/kelWavPack.h"
#include "kel7zWavPackClasses.h"
#include "kel7zWavPackHostDelta.h"
#include "kel7zWavPackRecords.h"
#include "kel7zWavPackSamples.h"

namespace {

constexpr size_t kWorkSize = 0x80000;

} // namespace

// Input of the host's filter decoder: the filtered record's bytes of input 1.
class Tkel7zFilterDecoderInStream : public TkelInterfacedObject, public ISequentialInStream
{
public:
  KEL_INTERFACED_METHODS
  explicit Tkel7zFilterDecoderInStream(Tkel7zWavPackDecoder *decoder) : FDecoder(decoder) {}

  HRESULT STDMETHODCALLTYPE Read(void *data, UInt32 size, UInt32 *processedSize) override
  {
    KEL_GUARD_BEGIN
    if (processedSize)
      *processedSize = 0;
    if (FDecoder->FFilterLeft < size)
      size = UInt32(FDecoder->FFilterLeft);
    UInt32 n = 0;
    if (size > 0)
      n = FDecoder->ReadIn(1, data, size);
    if (processedSize)
      *processedSize = n;
    FDecoder->FFilterLeft -= n;
    return S_OK;
    KEL_GUARD_END
  }

protected:
  void *GetInterface(REFIID iid) override
  {
    KEL_ANSWER(ISequentialInStream)
    return TkelInterfacedObject::GetInterface(iid);
  }

private:
  Tkel7zWavPackDecoder *FDecoder;
};

// Output of the host's filter decoder: the unpacked data.
class Tkel7zFilterDecoderOutStream : public TkelInterfacedObject, public ISequentialOutStream
{
public:
  KEL_INTERFACED_METHODS
  explicit Tkel7zFilterDecoderOutStream(Tkel7zWavPackDecoder *decoder) : FDecoder(decoder) {}

  HRESULT STDMETHODCALLTYPE Write(const void *data, UInt32 size, UInt32 *processedSize) override
  {
    try
    {
      FDecoder->WriteOut(0, data, size);
      if (processedSize)
        *processedSize = size;
      return S_OK;
    }
    catch (const EOleSysError &e)
    {
      if (e.ResultCode != S_OK)
        return e.ResultCode;
      // The declared output is complete: the rest is dropped. Report it as
      // taken, so that the host's filter does not see a stalled stream, and
      // end the run once the filter returns.
      EarlyStop = true;
      if (processedSize)
        *processedSize = size;
      return S_OK;
    }
    catch (...)
    {
      return HResultFromCurrentException();
    }
  }

  bool EarlyStop = false;

protected:
  void *GetInterface(REFIID iid) override
  {
    KEL_ANSWER(ISequentialOutStream)
    return TkelInterfacedObject::GetInterface(iid);
  }

private:
  Tkel7zWavPackDecoder *FDecoder;
};

WavpackStreamReader64 Tkel7zWavPackDecoder::StreamReader = {
    Tkel7zWavPackDecoder::ReaderReadBytes, Tkel7zWavPackDecoder::ReaderWriteBytes,
    Tkel7zWavPackDecoder::ReaderGetPos,    Tkel7zWavPackDecoder::ReaderSetPosAbs,
    Tkel7zWavPackDecoder::ReaderSetPosRel, Tkel7zWavPackDecoder::ReaderPushBackByte,
    Tkel7zWavPackDecoder::ReaderGetLength, Tkel7zWavPackDecoder::ReaderCanSeek,
    Tkel7zWavPackDecoder::ReaderTruncateHere, nullptr};

GUID Tkel7zWavPackDecoder::ClassID()
{
  // {6F0E469E-4162-40CB-B326-489348981317}, shared with the encoder.
  return GUID{0x6F0E469E, 0x4162, 0x40CB, {0xB3, 0x26, 0x48, 0x93, 0x48, 0x98, 0x13, 0x17}};
}

Tkel7zWavPackDecoder::Tkel7zWavPackDecoder() = default;

Tkel7zWavPackDecoder::~Tkel7zWavPackDecoder()
{
  kelFreeBlock(FWork);
  kelFreeBlock(FSamples);
  kelFreeBlock(FScratch);
}

void Tkel7zWavPackDecoder::ApplyDecoderProperties(const Byte *data, UInt32 size)
{
  // The compression level the encoder wrote (0 to 9; archives of levels 10 to
  // 15, packed as level 1, exist and restore); a second byte when the host's
  // Delta filter coded the input: its distance - 1.
  if ((size != 1 && size != 2) || !data || data[0] > 15)
    RaiseHResult(E_NOTIMPL);
  FHostDelta = size == 2 ? UInt32(data[1]) + 1 : 0;
}

// ---------------------------------------------------------------- stream reader
int32_t Tkel7zWavPackDecoder::ReaderReadBytes(void *id, void *data, int32_t bcount)
{
  return static_cast<Tkel7zWavPackDecoder *>(id)->ReadBytes(static_cast<Byte *>(data), bcount);
}
int32_t Tkel7zWavPackDecoder::ReaderWriteBytes(void *, void *, int32_t) { return 0; }
int64_t Tkel7zWavPackDecoder::ReaderGetPos(void *id)
{
  return int64_t(static_cast<Tkel7zWavPackDecoder *>(id)->FRecordPosition);
}
int Tkel7zWavPackDecoder::ReaderSetPosAbs(void *, int64_t) { return 0; }
int Tkel7zWavPackDecoder::ReaderSetPosRel(void *, int64_t, int) { return 0; }
int Tkel7zWavPackDecoder::ReaderPushBackByte(void *id, int c)
{
  Tkel7zWavPackDecoder *self = static_cast<Tkel7zWavPackDecoder *>(id);
  try
  {
    if (self->FPushedCount == self->FPushedBack.size())
      self->FPushedBack.resize(self->FPushedBack.size() + 4);
    self->FPushedBack[self->FPushedCount++] = UInt32(c);
    self->FRecordPosition--;
    return 1;
  }
  catch (...)
  {
    return EOF;
  }
}
int64_t Tkel7zWavPackDecoder::ReaderGetLength(void *id)
{
  return int64_t(static_cast<Tkel7zWavPackDecoder *>(id)->FRecordLength);
}
int Tkel7zWavPackDecoder::ReaderCanSeek(void *) { return 0; }
int Tkel7zWavPackDecoder::ReaderTruncateHere(void *) { return 0; }

int32_t Tkel7zWavPackDecoder::ReadBytes(Byte *data, int32_t count)
{
  if (count <= 0 || FPendingError)
    return 0;
  int32_t done = 0;
  // No exception may cross the library: a read error ends the stream here and
  // is raised once the library call has returned.
  try
  {
    while (done < count)
    {
      if (FPushedCount > 0)
      {
        data[done++] = Byte(FPushedBack[--FPushedCount]);
        FRecordPosition++;
        continue;
      }
      UInt64 want = UInt64(count - done);
      const UInt64 left = FRecordLength > FRecordPosition ? FRecordLength - FRecordPosition : 0;
      if (want > left)
        want = left;
      if (want == 0)
        break;
      const UInt32 n = ReadInExact(0, data + done, UInt32(want));
      FRecordPosition += n;
      done += int32_t(n);
      if (n == 0)
        break;
    }
  }
  catch (...)
  {
    FPendingError = std::current_exception();
    return 0;
  }
  return done;
}

void kelRaisePendingError(std::exception_ptr &pending)
{
  if (pending)
  {
    std::exception_ptr e = pending;
    pending = nullptr;
    std::rethrow_exception(e);
  }
}

void Tkel7zWavPackDecoder::RaisePendingError() { kelRaisePendingError(FPendingError); }

// ---------------------------------------------------------------- Execute
void Tkel7zWavPackDecoder::Execute()
{
  kelEnsureBlock(FWork, FWorkCapacity, kWorkSize);
  // The host's Delta decoder runs after this one: code the output for it.
  if (FHostDelta)
    OutStreams[0] = new Tkel7zDeltaOutStream(OutStreams[0].Get(), FHostDelta);
  TkelRecordListReader records([this](void *data, UInt32 size) { return ReadInExact(2, data, size); });
  TkelRecordHead record;
  while (records.NextHead(record))
  {
    switch (record.Kind)
    {
    case kelRecordWavPackLE: DecodeWavPack(false, record.Length); break;
    case kelRecordWavPackBE: DecodeWavPack(true, record.Length); break;
    case kelRecordVerbatim1: CopyVerbatim(1, record.Length); break;
    case kelRecordVerbatim0: CopyVerbatim(0, record.Length); break;
    case kelRecordFiltered: DecodeFilter(records, record.Length); break;
    default:
#ifdef QUENVAR_PLANTED_FAULT
    {
      // A deliberate heap overflow of builds with QUENVAR_PLANTED_FAULT, which
      // only the sanitizer runs' self-check makes: they must report it.
      volatile Byte *planted = new Byte[16];
      planted[16 + record.Kind % 8] = record.Kind;
      delete[] planted;
    }
#endif
      RaiseHResult(E_NOTIMPL);
    }
  }
}

void Tkel7zWavPackDecoder::CopyVerbatim(UInt32 input, UInt64 length)
{
  while (length > 0)
  {
    const UInt32 chunk = UInt32(length < FWorkCapacity ? length : FWorkCapacity);
    const UInt32 n = ReadIn(input, FWork, chunk);
    if (n == 0)
      RaiseHResult(S_FALSE);
    WriteOut(0, FWork, n);
    length -= n;
  }
}

void Tkel7zWavPackDecoder::DecodeWavPack(bool bigEndian, UInt64 length)
{
  FRecordLength = length;
  FRecordPosition = 0;
  FPushedCount = 0;
  FPendingError = nullptr;
  char error[81] = {};
  TkelWavPackContextCloser closer{WavpackOpenFileInputEx64(&StreamReader, this, nullptr, error,
                                                 OPEN_STREAMING | OPEN_DSD_NATIVE | OPEN_NO_CHECKSUM, 0)};
  WavpackContext *context = closer.Context;
  RaisePendingError();
  // The library refuses a stream whose first block it cannot read: damaged data.
  if (!context)
    RaiseHResult(S_FALSE);
  int qmode = WavpackGetQualifyMode(context);
  if (bigEndian)
    qmode |= QMODE_BIG_ENDIAN;
  if (qmode & QMODE_DSD_AUDIO)
    DsdOutput(context, qmode);
  else
    PcmOutput(context, qmode);
  if (WavpackGetNumErrors(context) > 0)
    RaiseHResult(S_FALSE);
  WavpackCloseFile(context);
  closer.Context = nullptr;
  // Bytes of the record the library left unread belong to no other record.
  UInt64 unread = FRecordLength - FRecordPosition;
  unread = unread > FPushedCount ? unread - FPushedCount : 0;
  FPushedCount = 0;
  while (unread > 0)
  {
    const UInt32 chunk = UInt32(unread < FWorkCapacity ? unread : FWorkCapacity);
    const UInt32 n = ReadInExact(0, FWork, chunk);
    if (n == 0)
      RaiseHResult(S_FALSE);
    unread -= n;
  }
}

void Tkel7zWavPackDecoder::WriteDecoded(WavpackContext *context, const Byte *data, UInt32 size)
{
  try
  {
    WriteOut(0, data, size);
  }
  catch (const EOleSysError &e)
  {
    // The declared output is complete: the run ends here, but damage the
    // library found in what it just decoded must not pass as success.
    if (e.ResultCode == S_OK && WavpackGetNumErrors(context) > 0)
      RaiseHResult(S_FALSE);
    throw;
  }
}

void Tkel7zWavPackDecoder::WriteDecodedSamples(WavpackContext *context, const Int32 *samples, int qmode, int width,
                                               size_t count)
{
  try
  {
    kelWriteSamplesOut(*this, samples, qmode, width, count);
  }
  catch (const EOleSysError &e)
  {
    if (e.ResultCode == S_OK && WavpackGetNumErrors(context) > 0)
      RaiseHResult(S_FALSE);
    throw;
  }
}

HRESULT kelWriteSamplesTo(Ikel7zCodecBufferedOutStream *out, const Int32 *samples, int qmode, int width,
                          size_t count, size_t limit)
{
  if (width < 1 || width > 4)
    return S_OK;
  size_t left = count * size_t(width);
  if (left > limit)
    left = limit;
  while (left > 0)
  {
    Byte *buffer = nullptr;
    UInt32 room = 0;
    HRESULT r = out->GetWriteBuffer(&buffer, &room);
    if (r != S_OK)
      return r;
    if (room == 0 || !buffer)
      return E_FAIL;
    const size_t whole = (room < left ? size_t(room) : left) / size_t(width);
    if (whole > 0)
    {
      const size_t bytes = kelSamplesToBytes(buffer, samples, qmode, width, whole);
      samples += whole;
      left -= bytes;
      r = out->CommitWrite(UInt32(bytes));
    }
    else
    {
      // A sample that straddles the end of the buffer, or the last one cut
      // by the limit: made aside, and its bytes written the ordinary way.
      Byte one[4];
      kelSamplesToBytes(one, samples, qmode, width, 1);
      const UInt32 bytes = UInt32(left < size_t(width) ? left : size_t(width));
      samples++;
      left -= bytes;
      r = WriteStreamExact(out, one, bytes, nullptr);
    }
    if (r != S_OK)
      return r;
  }
  return S_OK;
}

void kelWriteSamplesOut(Tkel7zCodec &codec, const Int32 *samples, int qmode, int width, size_t count)
{
  const size_t size = size_t(codec.OutputRoom(0, width >= 1 && width <= 4 ? count * size_t(width) : 0));
  const HRESULT r = kelWriteSamplesTo(codec.OutStreams[0].Get(), samples, qmode, width, count, size);
  if (r != S_OK)
    RaiseHResult(r);
  codec.OutputWritten(0, size);
}

TkelWavPackContextCloser::~TkelWavPackContextCloser()
{
  if (!Context)
    return;
  try
  {
    WavpackCloseFile(Context);
  }
  catch (...)
  {
  }
}

int kelStreamChannels(WavpackContext *context)
{
  const int channels = WavpackGetNumChannels(context);
  if (channels < 1 || channels > kelMaxChannels)
    RaiseHResult(S_FALSE);
  return channels;
}

std::vector<Byte> kelUnpackReorderTable(WavpackContext *context, int qmode, int channels)
{
  std::vector<Byte> table;
  if (!(qmode & QMODE_REORDERED_CHANS))
    return table;
  // A table of bytes names 256 channels; no parser reorders more.
  if (channels > 256)
    RaiseHResult(S_FALSE);
  // A layout of more channels than the stream has gives no usable order.
  const int n = int(WavpackGetChannelLayout(context, nullptr) & 0xFF);
  if (n > channels)
    return table;
  table.resize(size_t(channels));
  for (int i = 0; i < channels; i++)
    table[size_t(i)] = Byte(i);
  WavpackGetChannelLayout(context, table.data());
  for (Byte t : table)
    if (t >= channels)
      RaiseHResult(S_FALSE);
  return table;
}

void Tkel7zWavPackDecoder::PcmOutput(WavpackContext *context, int qmode)
{
  const int channels = kelStreamChannels(context);
  const int width = WavpackGetBytesPerSample(context);
  if (width < 1 || width > 4)
    RaiseHResult(S_FALSE);
  const std::vector<Byte> table = kelUnpackReorderTable(context, qmode, channels);
  if (!table.empty())
    kelEnsureBlock(FScratch, FScratchCapacity, size_t(channels) * 4);
  const uint32_t framesPerCall = uint32_t(FWorkCapacity / (size_t(channels) * 4));
  Int32 *samples = reinterpret_cast<Int32 *>(FWork);
  for (;;)
  {
    const uint32_t got = WavpackUnpackSamples(context, reinterpret_cast<int32_t *>(samples), framesPerCall);
    RaisePendingError();
    if (got == 0)
      break;
    if (!table.empty())
      kelReorderFramesForUnpacking(samples, got, channels, table.data(), reinterpret_cast<Int32 *>(FScratch));
    WriteDecodedSamples(context, samples, qmode, width, size_t(got) * channels);
  }
}

void Tkel7zWavPackDecoder::DsdOutput(WavpackContext *context, int qmode)
{
  // The encoder packs only whole groups in block layout; a short one cannot
  // be put back into blocks.
  kelUnpackDsd(context, qmode, kelStreamChannels(context), FWork, FWorkCapacity, FSamples, FSamplesCapacity, false,
               FPendingError, [&](const Byte *data, size_t size) { WriteDecoded(context, data, UInt32(size)); });
}

void kelUnpackDsd(WavpackContext *context, int qmode, int channels, Byte *&work, size_t &workCapacity,
                  Byte *&samples, size_t &samplesCapacity, bool padShortGroup, std::exception_ptr &pending,
                  const std::function<void(const Byte *, size_t)> &write)
{
  constexpr size_t kCallBytes = 0x80000;
  const size_t frameSamples = size_t(channels) * 4;
  const uint32_t perCall = uint32_t(std::max<size_t>(1, std::min(kelDsdBlockSize, kCallBytes / frameSamples)));
  const bool blocks = qmode & QMODE_DSD_IN_BLOCKS;
  const size_t group = size_t(channels) * kelDsdBlockSize;
  kelEnsureBlock(samples, samplesCapacity, perCall * frameSamples);
  kelEnsureBlock(work, workCapacity, blocks ? group : size_t(perCall) * channels);
  int32_t *unpacked = reinterpret_cast<int32_t *>(samples);
  if (!blocks)
  {
    for (;;)
    {
      const uint32_t got = std::min(WavpackUnpackSamples(context, unpacked, perCall), perCall);
      kelRaisePendingError(pending);
      if (got == 0)
        return;
      kelDsdSamplesToBytes(work, unpacked, qmode, channels, got);
      write(work, size_t(got) * channels);
    }
  }
  // Each call fills the next frames of every channel's block of the group.
  for (;;)
  {
    size_t filled = 0;
    while (filled < kelDsdBlockSize)
    {
      const uint32_t want = uint32_t(std::min<size_t>(perCall, kelDsdBlockSize - filled));
      const uint32_t got = std::min(WavpackUnpackSamples(context, unpacked, want), want);
      kelRaisePendingError(pending);
      if (got == 0)
        break;
      kelDsdSamplesToBytes(work + filled, unpacked, qmode, channels, got);
      filled += got;
    }
    if (filled == 0)
      return;
    if (filled < kelDsdBlockSize)
    {
      if (!padShortGroup)
        RaiseHResult(S_FALSE);
      for (int c = 0; c < channels; c++)
        std::memset(work + size_t(c) * kelDsdBlockSize + filled, 0, kelDsdBlockSize - filled);
    }
    write(work, group);
    if (filled < kelDsdBlockSize)
      return;
  }
}

void Tkel7zWavPackDecoder::DecodeFilter(TkelRecordListReader &records, UInt64 length)
{
  FFilterLeft = length;
  const UInt64 methodID = records.ReadFilterMethod();
  Tkel7zCompressCodecsInfo &codecs = GlobalCompressCodecsInfo();
  const Int32 index = codecs.FindMethod(methodID);
  if (index < 0)
    RaiseHResult(E_NOTIMPL);
  TkelComPtr<ICompressCoder> coder;
  codecs.CreateDecoder(UInt32(index), coder);
  if (!coder)
    RaiseHResult(E_NOTIMPL);
  Byte props[kelMaxFilterProps];
  const UInt32 propCount = records.ReadFilterProps(props);
  TkelComPtr<ICompressSetDecoderProperties2> setProps;
  if (coder.QueryTo(setProps) == S_OK && setProps)
  {
    const HRESULT r = setProps->SetDecoderProperties2(propCount ? props : nullptr, UInt32(propCount));
    if (r != S_OK)
      RaiseHResult(r);
  }
  TkelComPtr<Tkel7zFilterDecoderInStream> in(new Tkel7zFilterDecoderInStream(this));
  TkelComPtr<Tkel7zFilterDecoderOutStream> out(new Tkel7zFilterDecoderOutStream(this));
  const HRESULT r = coder->Code(in.Get(), out.Get(), nullptr, nullptr, nullptr);
  if (out->EarlyStop)
    RaiseHResult(S_OK);
  if (r != S_OK)
    RaiseHResult(r);
}

const Tkel7zCodecClass *WavPackDecoderClass() { return &TkelCodecClassOf<Tkel7zWavPackDecoder>::Instance; }
