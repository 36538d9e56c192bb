#include "kel7zWavPackBlockRuns.h"

#include <algorithm>
#include <cstring>

#include "../../boundary/kel7zUtils.h"
#include "../../wavpack/kelWavPackContextCloser.h"
#include "kel7zWavPackGrowingRead.h"
#include "kel7zWavPackSamples.h"
#include "kel7zWavPackStreamReader.h"

namespace
{

UInt32 Le32(const Byte *p) { return UInt32(p[0]) | UInt32(p[1]) << 8 | UInt32(p[2]) << 16 | UInt32(p[3]) << 24; }

// Reads the head of the sub-block at `at` of a block of size bytes (at least
// 2 bytes left): its id byte and its payload length with the padding, and
// moves at to the payload. False when the head or the payload runs past the
// block.
bool ReadSubBlockHead(const Byte *block, size_t size, size_t &at, Byte &kind, size_t &bytes)
{
  kind = block[at];
  bytes = size_t(block[at + 1]) << 1;
  at += 2;
  if (kind & ID_LARGE)
  {
    if (size - at < 2)
      return false;
    bytes += size_t(block[at]) << 9 | size_t(block[at + 1]) << 17;
    at += 2;
  }
  return size - at >= bytes;
}

// A block's bytes as an input of its own.
class TMemoryBlock
{
public:
  TMemoryBlock(const Byte *data, size_t size)
      : FData(data), FSize(size), Reader([this](Byte *out, UInt32 n) {
          const size_t take = std::min(size_t(n), FSize - FAt);
          std::memcpy(out, FData + FAt, take);
          FAt += take;
          return UInt32(take);
        })
  {
  }

private:
  const Byte *FData;
  size_t FSize;
  size_t FAt = 0;

public:
  TkelWavPackStreamReader Reader;
};

} // namespace

bool kelReadBlockHead(const Byte *h, TkelBlockHead &head)
{
  if (std::memcmp(h, "wvpk", 4) != 0)
    return false;
  const UInt32 ckSize = Le32(h + 4);
  const UInt32 version = UInt32(h[8]) | UInt32(h[9]) << 8;
  head.Samples = Le32(h + 20);
  head.Flags = Le32(h + 24);
  if ((ckSize & 1) || ckSize < 24 || ckSize >= (UInt32(1) << 24) || version < MIN_STREAM_VERS ||
      version > MAX_STREAM_VERS || head.Samples >= 0x30000)
    return false;
  head.Bytes = ckSize + 8;
  return true;
}

bool kelFindSubBlock(const Byte *block, size_t size, Byte id, const Byte *&data, size_t &length)
{
  size_t at = kelBlockHeaderSize;
  while (size - at >= 2)
  {
    Byte kind;
    size_t bytes;
    if (!ReadSubBlockHead(block, size, at, kind, bytes))
      return false;
    if ((kind & ~(ID_LARGE | ID_ODD_SIZE)) == id)
    {
      if ((kind & ID_ODD_SIZE) && bytes == 0)
        return false;
      data = block + at;
      length = bytes - ((kind & ID_ODD_SIZE) ? 1 : 0);
      return true;
    }
    at += bytes;
  }
  return false;
}

UInt32 kelBlockFrames(const Byte *block, size_t size)
{
  TkelBlockHead head;
  if (size < kelBlockHeaderSize || !kelReadBlockHead(block, head) || head.Bytes != size ||
      !(head.Flags & INITIAL_BLOCK))
    return 0;
  // The sub-blocks must fill the block exactly, else the library drops it.
  size_t at = kelBlockHeaderSize;
  while (size - at >= 2)
  {
    Byte kind;
    size_t bytes;
    if (!ReadSubBlockHead(block, size, at, kind, bytes))
      return 0;
    at += bytes;
  }
  return at == size ? head.Samples : 0;
}

bool kelProbeRunBlock(const Byte *block, size_t size, TkelRunStream *stream)
{
  TkelBlockHead head;
  if (size < kelBlockHeaderSize || !kelReadBlockHead(block, head) || head.Bytes != size)
    return false;
  // The library keeps the float and extended-integer settings of the block
  // before when a block lacks its own: a run cannot start there.
  const Byte *data;
  size_t length;
  if ((head.Flags & FLOAT_DATA) && !kelFindSubBlock(block, size, ID_FLOAT_INFO, data, length))
    return false;
  if ((head.Flags & INT32_DATA) && !kelFindSubBlock(block, size, ID_INT32_INFO, data, length))
    return false;
  try
  {
    TMemoryBlock input(block, size);
    input.Reader.Start(size);
    char error[81] = {};
    TkelWavPackContextCloser closer(WavpackOpenFileInputEx64(&TkelWavPackStreamReader::Reader64, &input.Reader,
                                                             nullptr, error,
                                                             OPEN_STREAMING | OPEN_DSD_NATIVE | OPEN_NO_CHECKSUM, 0));
    if (!closer.Context || input.Reader.Error.Held() || WavpackGetNumErrors(closer.Context) > 0)
      return false;
    if (stream)
    {
      stream->Format = kelStreamFormat(closer.Context, WavpackGetQualifyMode(closer.Context));
      stream->HasChannelInfo = kelFindSubBlock(block, size, ID_CHANNEL_INFO, data, length);
      stream->ChannelInfo.clear();
      if (stream->HasChannelInfo)
        stream->ChannelInfo.assign(data, data + length);
    }
    closer.Close();
    return true;
  }
  catch (...)
  {
    // A format the output loops refuse, a library that fails: no run starts here.
    return false;
  }
}

TkelBlockRunCutter::TkelBlockRunCutter(UInt64 length, size_t runBytes, size_t maxRunBytes)
    : FLength(length), FRunBytes(runBytes), FMaxRunBytes(std::max(runBytes, maxRunBytes))
{
  FDone = length == 0;
}

size_t TkelBlockRunCutter::NextRoom() const
{
  return size_t(std::min<UInt64>(FLength - FPieceStart, FMaxRunBytes));
}

bool TkelBlockRunCutter::ReadBytes(const TSource &source, std::vector<Byte> &bytes, size_t count)
{
  const size_t got = kelReadGrowing(bytes, count, [&](Byte *data, size_t size) {
    const UInt32 n = source(data, UInt32(size));
    FPosition += n;
    return size_t(n);
  });
  return got == count;
}

bool TkelBlockRunCutter::CanCutAt(const Byte *block, const TkelBlockHead &head, size_t before) const
{
  if (before < FRunBytes || !FPrevFinal || !(head.Flags & INITIAL_BLOCK) || head.Samples == 0)
    return false;
  TkelRunStream here;
  return kelProbeRunBlock(block, head.Bytes, &here) && here.Format.Channels == FStream.Format.Channels &&
         here.HasChannelInfo == FStream.HasChannelInfo && here.ChannelInfo == FStream.ChannelInfo;
}

void TkelBlockRunCutter::Next(const TSource &source, TkelBlockRun &piece)
{
  piece = TkelBlockRun();
  piece.First = FPieceStart == 0;
  piece.GroupOffset = UInt32(FPieceFrames % kelDsdBlockSize);
  piece.Bytes.swap(FCarry);
  const UInt64 rest = FLength - FPieceStart;
  const size_t room = NextRoom();
  // Until the piece ends the record: the record's end, or an end of the stream.
  piece.Length = rest;
  piece.Last = true;
  FDone = true;
  while (FCutting && FPosition < FLength)
  {
    const size_t at = piece.Bytes.size();
    if (FLength - FPosition < kelBlockHeaderSize || at + kelBlockHeaderSize > room)
    {
      FCutting = false;
      break;
    }
    if (!ReadBytes(source, piece.Bytes, kelBlockHeaderSize))
      return;
    TkelBlockHead head;
    if (!kelReadBlockHead(&piece.Bytes[at], head) || head.Bytes - kelBlockHeaderSize > FLength - FPosition ||
        at + head.Bytes > room)
    {
      FCutting = false;
      break;
    }
    if (!ReadBytes(source, piece.Bytes, head.Bytes - kelBlockHeaderSize))
      return;
    const Byte *block = &piece.Bytes[at];
    const bool first = FPosition == head.Bytes;
    if (first)
    {
      // The stream's first block gives the format of every run.
      if (!(head.Flags & INITIAL_BLOCK) || head.Samples == 0 || !kelProbeRunBlock(block, head.Bytes, &FStream))
      {
        FCutting = false;
        break;
      }
      FFormat = std::make_shared<const TkelStreamFormat>(FStream.Format);
    }
    const UInt32 frames = (FStream.Format.Qmode & QMODE_DSD_IN_BLOCKS) ? kelBlockFrames(block, head.Bytes) : 0;
    if (!first && CanCutAt(block, head, at))
    {
      FCarry.assign(block, block + head.Bytes);
      piece.Bytes.resize(at);
      piece.Length = at;
      piece.Last = false;
      FPieceStart += at;
      FPieceFrames = FFrames;
      FDone = false;
    }
    FFrames += frames;
    FPrevFinal = (head.Flags & FINAL_BLOCK) != 0;
    if (!FDone)
      return;
  }
  // No further cut: the rest of the record from the piece's start is one
  // piece, in memory when it fits.
  if (FPosition < FLength)
  {
    if (rest <= room)
      ReadBytes(source, piece.Bytes, size_t(FLength - FPosition));
    else
      piece.Streamed = true;
  }
}
