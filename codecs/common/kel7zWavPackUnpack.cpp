/*
 * Opens WavPack data, unpacks it in bounded batches and hands the result to a sink as PCM samples,
 * DSD bytes or DSD frames. kelUnpackWavPackPiece starts the reader, opens the context, settles the
 * format and runs kelUnpackSamples, which picks one of three loops. The loops share the caller's
 * buffers and raise the reader's held error after each unpacking call, before they act on its
 * count. For a codec, PCM is converted straight into the output stream's buffer.
 * kelDecodeWavPackRecord turns reported decoding errors into a failure and otherwise drains what
 * the library left unread.
 */
#include "kel7zWavPackUnpack.h"

#include <algorithm>
#include <cstring>

#include "../../platform/kelMemory.h"
#include "../../wavpack/kelWavPackContextCloser.h"
#include "kel7zWavPackSamples.h"
#include "kel7zWavPackStreamReader.h"
#include "kel7zWavPackWorkSize.h"

TkelUnpackBuffers::~TkelUnpackBuffers()
{
  kelFreeBlock(Work);
  kelFreeBlock(Samples);
  kelFreeBlock(Scratch);
}

HRESULT kelWriteSamplesTo(Ikel7zCodecBufferedOutStream *out, const Int32 *samples, int qmode, int width,
                          size_t count, size_t limit)
{
  // Other widths must leave here: 0 would divide by zero below, and for 5 or more
  // kelSamplesToBytes writes nothing, so left would never shrink.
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
    // Only whole samples go straight into the buffer. With width 3, room 10 and 30 bytes left, 3
    // samples (9 bytes) are committed; if the next buffer offers just 1 byte, whole is 0 and the
    // sample takes the path through one.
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
      // With width 3 and a limit of 4 bytes, the second sample gets here with left at 1, and just
      // its first byte is written.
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
  // The cut size serves both as the limit of the write and as the count given to OutputWritten,
  // which is reached only when the whole write returned S_OK.
  const size_t size = size_t(codec.OutputRoom(0, width >= 1 && width <= 4 ? count * size_t(width) : 0));
  const HRESULT r = kelWriteSamplesTo(codec.OutStreams[0].Get(), samples, qmode, width, count, size);
  if (r != S_OK)
    RaiseHResult(r);
  codec.OutputWritten(0, size);
}

int kelStreamChannels(WavpackContext *context)
{
  const int channels = WavpackGetNumChannels(context);
  // The count later divides kelWorkSize and sizes buffers, so 0 or an oversized value has to stop
  // here.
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
  // Starts as the identity because the library fills in only the first n entries. With 4 channels
  // and a layout of 3 ordered 2, 0, 1, the table becomes 2, 0, 1, 3.
  for (int i = 0; i < channels; i++)
    table[size_t(i)] = Byte(i);
  WavpackGetChannelLayout(context, table.data());
  // Entries index into a frame of channels samples, so a larger one would read outside it.
  for (Byte t : table)
    if (t >= channels)
      RaiseHResult(S_FALSE);
  return table;
}

// Only UnpackDsdFrames calls this, so a sink that is never used with a dsdGroupOffset of 0 or more
// need not override it.
void TkelUnpackSink::WriteDsdFrames(const Int32 *, size_t) { RaiseHResult(E_NOTIMPL); }

TkelStreamFormat kelStreamFormat(WavpackContext *context, int qmode)
{
  TkelStreamFormat format;
  format.Qmode = qmode;
  format.Channels = kelStreamChannels(context);
  // For DSD, Width stays 0 and Table empty; the DSD loops use neither.
  if (qmode & QMODE_DSD_AUDIO)
    return format;
  format.Width = WavpackGetBytesPerSample(context);
  if (format.Width < 1 || format.Width > 4)
    RaiseHResult(S_FALSE);
  // Files whose channels are not in the library's order (CAF layouts) were
  // reordered when packed.
  format.Table = kelUnpackReorderTable(context, qmode, format.Channels);
  return format;
}

namespace
{

void UnpackPcm(TkelUnpackSink &sink, WavpackContext *context, const TkelStreamFormat &format,
               TkelUnpackBuffers &buffers, TkelHeldError &readerError)
{
  const int qmode = format.Qmode;
  const int channels = format.Channels;
  const int width = format.Width;
  const std::vector<Byte> &table = format.Table;
  if (!table.empty())
    kelEnsureBlock(buffers.Scratch, buffers.ScratchCapacity, size_t(channels) * 4);
  kelEnsureBlock(buffers.Work, buffers.WorkCapacity, kelWorkSize);
  // A frame takes channels * 4 bytes, up to 16384 for 4096 channels. kelWorkSize must not be
  // smaller than that, or framesPerCall would be 0 and the loop would end without output.
  const uint32_t framesPerCall = uint32_t(kelWorkSize / (size_t(channels) * 4));
  Int32 *samples = reinterpret_cast<Int32 *>(buffers.Work);
  for (;;)
  {
    const uint32_t got =
        std::min(WavpackUnpackSamples(context, reinterpret_cast<int32_t *>(samples), framesPerCall), framesPerCall);
    // Comes before the test of got: the library sees a failed read as the end of the data, which
    // would otherwise pass for a normal finish.
    readerError.Raise();
    if (got == 0)
      return;
    if (!table.empty())
      kelReorderFramesForUnpacking(samples, got, channels, table.data(), reinterpret_cast<Int32 *>(buffers.Scratch));
    sink.WriteSamples(samples, qmode, width, size_t(got) * size_t(channels));
  }
}

void UnpackDsd(TkelUnpackSink &sink, WavpackContext *context, const TkelStreamFormat &format,
               TkelUnpackBuffers &buffers, bool padShortGroup, TkelHeldError &readerError)
{
  const int qmode = format.Qmode;
  const int channels = format.Channels;
  const size_t frameSamples = size_t(channels) * 4;
  // At least one frame per call, even if a frame is larger than kelWorkSize; Samples is sized from
  // perCall, so that frame still fits.
  const uint32_t perCall = uint32_t(std::max<size_t>(1, std::min(kelDsdBlockSize, kelWorkSize / frameSamples)));
  const bool blocks = qmode & QMODE_DSD_IN_BLOCKS;
  const size_t group = size_t(channels) * kelDsdBlockSize;
  kelEnsureBlock(buffers.Samples, buffers.SamplesCapacity, perCall * frameSamples);
  kelEnsureBlock(buffers.Work, buffers.WorkCapacity, blocks ? group : size_t(perCall) * channels);
  Byte *work = buffers.Work;
  int32_t *unpacked = reinterpret_cast<int32_t *>(buffers.Samples);
  if (!blocks)
  {
    for (;;)
    {
      const uint32_t got = std::min(WavpackUnpackSamples(context, unpacked, perCall), perCall);
      readerError.Raise();
      if (got == 0)
        return;
      kelDsdSamplesToBytes(work, unpacked, qmode, channels, got);
      sink.WriteBytes(work, size_t(got) * channels);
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
      readerError.Raise();
      if (got == 0)
        break;
      // With 2 channels and filled at 1000, the new frames go to byte 1000 onwards for channel 0
      // and to byte 5096 onwards for channel 1.
      kelDsdSamplesToBytes(work + filled, unpacked, qmode, channels, got);
      filled += got;
    }
    // The stream ended exactly on a group boundary, so there is no short group to pad or refuse.
    if (filled == 0)
      return;
    if (filled < kelDsdBlockSize)
    {
      if (!padShortGroup)
        RaiseHResult(S_FALSE);
      // Work still holds the previous group's bytes after the filled part. With filled at 1000,
      // the last 3096 bytes of each channel's block are cleared.
      for (int c = 0; c < channels; c++)
        std::memset(work + size_t(c) * kelDsdBlockSize + filled, 0, kelDsdBlockSize - filled);
    }
    sink.WriteBytes(work, group);
    if (filled < kelDsdBlockSize)
      return;
  }
}

// A piece of a stream in block layout: its frames as they come, in calls of
// at most what is left of the current group.
void UnpackDsdFrames(TkelUnpackSink &sink, WavpackContext *context, const TkelStreamFormat &format,
                     TkelUnpackBuffers &buffers, size_t filled, TkelHeldError &readerError)
{
  const size_t frameSamples = size_t(format.Channels) * 4;
  const uint32_t perCall = uint32_t(std::max<size_t>(1, std::min(kelDsdBlockSize, kelWorkSize / frameSamples)));
  kelEnsureBlock(buffers.Samples, buffers.SamplesCapacity, perCall * frameSamples);
  int32_t *unpacked = reinterpret_cast<int32_t *>(buffers.Samples);
  // The offset may span several groups: 5000 becomes 904, so the first call asks for at most 3192
  // frames and ends on the group boundary.
  filled %= kelDsdBlockSize;
  for (;;)
  {
    const uint32_t want = uint32_t(std::min<size_t>(perCall, kelDsdBlockSize - filled));
    const uint32_t got = std::min(WavpackUnpackSamples(context, unpacked, want), want);
    readerError.Raise();
    if (got == 0)
      return;
    sink.WriteDsdFrames(reinterpret_cast<const Int32 *>(unpacked), got);
    filled = (filled + got) % kelDsdBlockSize;
  }
}

} // namespace

void kelUnpackSamples(TkelUnpackSink &sink, WavpackContext *context, const TkelStreamFormat &format,
                      TkelUnpackBuffers &buffers, bool padShortDsdGroup, TkelHeldError &readerError,
                      int dsdGroupOffset)
{
  // The library fills frames of its own channel count.
  if (WavpackGetNumChannels(context) != format.Channels)
    RaiseHResult(S_FALSE);
  // Tested before the plain DSD case, which would match these streams too. The default offset of
  // -1 sends them to UnpackDsd, which builds whole groups itself.
  if ((format.Qmode & QMODE_DSD_IN_BLOCKS) && (format.Qmode & QMODE_DSD_AUDIO) && dsdGroupOffset >= 0)
    UnpackDsdFrames(sink, context, format, buffers, size_t(dsdGroupOffset), readerError);
  else if (format.Qmode & QMODE_DSD_AUDIO)
    UnpackDsd(sink, context, format, buffers, padShortDsdGroup, readerError);
  else
    UnpackPcm(sink, context, format, buffers, readerError);
}

void kelUnpackSamples(TkelUnpackSink &sink, WavpackContext *context, int qmode, TkelUnpackBuffers &buffers,
                      bool padShortDsdGroup, TkelHeldError &readerError)
{
  kelUnpackSamples(sink, context, kelStreamFormat(context, qmode), buffers, padShortDsdGroup, readerError);
}

void kelUnpackSamples(Tkel7zCodec &codec, WavpackContext *context, int qmode, TkelUnpackBuffers &buffers,
                      bool padShortDsdGroup, TkelHeldError &readerError)
{
  TkelCodecUnpackSink sink(codec);
  kelUnpackSamples(sink, context, qmode, buffers, padShortDsdGroup, readerError);
}

bool kelUnpackWavPackPiece(TkelWavPackStreamReader &reader, UInt64 length, bool bigEndian,
                           const TkelStreamFormat *format, bool priorDamage, TkelUnpackSink &sink,
                           TkelUnpackBuffers &buffers, int dsdGroupOffset)
{
  // Must precede the open call, which already reads through the callbacks.
  reader.Start(length);
  char error[81] = {};
  TkelWavPackContextCloser closer(WavpackOpenFileInputEx64(&TkelWavPackStreamReader::Reader64, &reader, nullptr,
                                                           error, OPEN_STREAMING | OPEN_DSD_NATIVE | OPEN_NO_CHECKSUM,
                                                           0));
  WavpackContext *context = closer.Context;
  // Raised before the null test, so that a failing source reports its own error and not damaged
  // data.
  reader.Error.Raise();
  // The library refuses a stream whose first block it cannot read: damaged data.
  if (!context)
    RaiseHResult(S_FALSE);
  // Both own and ordered are declared at function level because format may point to them until
  // unpacking ends.
  TkelStreamFormat own;
  if (!format)
  {
    int qmode = WavpackGetQualifyMode(context);
    own = kelStreamFormat(context, qmode);
    format = &own;
  }
  TkelStreamFormat ordered;
  if (bigEndian && !(format->Qmode & QMODE_BIG_ENDIAN))
  {
    // The caller's format is const and may serve other pieces, so the flag is set in a copy.
    ordered = *format;
    ordered.Qmode |= QMODE_BIG_ENDIAN;
    format = &ordered;
  }
  // The encoder packs only whole DSD groups in block layout; a short one
  // cannot be put back into blocks.
  sink.Context = context;
  kelWriteUnpacked(
      context, [&] { kelUnpackSamples(sink, context, *format, buffers, false, reader.Error, dsdGroupOffset); },
      priorDamage);
  // Asked before Close, while the context can still be queried.
  const bool damaged = WavpackGetNumErrors(context) > 0;
  closer.Close();
  return damaged;
}

void kelDecodeWavPackRecord(TkelWavPackStreamReader &reader, UInt64 length, bool bigEndian, TkelUnpackSink &sink,
                            TkelUnpackBuffers &buffers)
{
  // Decoding errors surface only after the samples have gone to the sink, so a failing record may
  // already have produced output.
  if (kelUnpackWavPackPiece(reader, length, bigEndian, nullptr, false, sink, buffers))
    RaiseHResult(S_FALSE);
  // Relies on Work being allocated. With the default dsdGroupOffset the loop that ran was
  // UnpackPcm or UnpackDsd, and both allocate it before their first library call; UnpackDsdFrames
  // does not. A capacity of 0 would make DropRest ask for 0 bytes and take the answer for the end
  // of the source.
  reader.DropRest(buffers.Work, buffers.WorkCapacity);
}
