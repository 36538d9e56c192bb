// Runs of WavPack blocks decoded on their own: a stream the encoder wrote with
// one thread, cut into runs and each run decoded by the real library with the
// format of the stream's first block, gives the bytes and the result of the
// whole stream, for every sample format the parsers pack; damaged blocks cut
// no run that would decode differently.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codecs/common/kel7zWavPackBlockRuns.h"
#include "codecs/common/kel7zWavPackSamples.h"
#include "codecs/common/kel7zWavPackStreamReader.h"
#include "codecs/wavpack2/kel7zWavPackRecords.h"
#include "kelTestPlugin.h"
#include "wavpack/kelWavPack.h"
#include "wavpack2_support.h"
#include "wavpack_test_tools.h"

namespace
{

class TMemorySink final : public TkelUnpackSink
{
public:
  void WriteSamples(const Int32 *samples, int qmode, int width, size_t count) override
  {
    const size_t at = Out.size();
    Out.resize(at + count * size_t(width));
    kelSamplesToBytes(Out.data() + at, samples, qmode, width, count);
  }
  void WriteBytes(const Byte *data, size_t size) override { Out.insert(Out.end(), data, data + size); }
  std::vector<Byte> Out;
};

// Reads from a byte range, as stream 0 is read.
struct TRange
{
  const std::vector<Byte> *Bytes;
  size_t At, End;
  UInt32 Read(Byte *data, UInt32 size)
  {
    const size_t n = std::min(size_t(size), End - At);
    std::memcpy(data, Bytes->data() + At, n);
    At += n;
    return UInt32(n);
  }
};

struct TOutcome
{
  HRESULT Code = S_OK;
  std::vector<Byte> Out;
  size_t Pieces = 0;
};

HRESULT CodeOf(const std::function<void()> &f)
{
  try
  {
    f();
    return S_OK;
  }
  catch (...)
  {
    return HResultFromCurrentException();
  }
}

// The record at [at, at + length) of stream 0 decoded whole, as one thread does.
TOutcome Whole(const std::vector<Byte> &s0, size_t at, size_t length, bool bigEndian)
{
  TOutcome o;
  TRange range{&s0, at, at + length};
  TkelWavPackStreamReader reader([&](Byte *d, UInt32 n) { return range.Read(d, n); });
  TMemorySink sink;
  TkelUnpackBuffers buffers;
  o.Code = CodeOf([&] { kelDecodeWavPackRecord(reader, length, bigEndian, sink, buffers); });
  o.Out = sink.Out;
  o.Pieces = 1;
  return o;
}

// The same record cut into runs of about runBytes, each decoded on its own
// (a streamed piece from its bytes and then from the range), the results put
// together as the unpacker does.
TOutcome InRuns(const std::vector<Byte> &s0, size_t at, size_t length, bool bigEndian, size_t runBytes)
{
  TOutcome o;
  TRange range{&s0, at, at + length};
  TkelBlockRunCutter cutter(length, runBytes, size_t(1) << 20);
  TkelUnpackBuffers buffers;
  bool damaged = false;
  while (!cutter.Done() && o.Code == S_OK)
  {
    TkelBlockRun piece;
    cutter.Next([&](Byte *d, UInt32 n) { return range.Read(d, n); }, piece);
    o.Pieces++;
    size_t used = 0;
    TkelWavPackStreamReader reader([&](Byte *d, UInt32 n) {
      const size_t fromBytes = std::min(size_t(n), piece.Bytes.size() - used);
      std::memcpy(d, piece.Bytes.data() + used, fromBytes);
      used += fromBytes;
      UInt32 got = UInt32(fromBytes);
      if (piece.Streamed && got < n)
        got += range.Read(d + got, n - got);
      return got;
    });
    TMemorySink sink;
    const std::shared_ptr<const TkelStreamFormat> format = piece.First ? nullptr : cutter.Format();
    o.Code = CodeOf([&] {
      if (kelUnpackWavPackPiece(reader, piece.Length, bigEndian, format.get(), damaged, sink, buffers))
        damaged = true;
      if (piece.Last && damaged)
        RaiseHResult(S_FALSE);
      reader.DropRest(buffers.Work, buffers.WorkCapacity);
    });
    o.Out.insert(o.Out.end(), sink.Out.begin(), sink.Out.end());
  }
  return o;
}

struct TRecordAt
{
  size_t At, Length;
  bool BigEndian;
};

std::vector<TRecordAt> WavPackRecords(const TkelW2Packed &packed)
{
  std::vector<TkelW2Record> records;
  EXPECT_TRUE(kelW2Records(packed.Streams[2], records));
  std::vector<TRecordAt> found;
  size_t at = 0;
  for (const TkelW2Record &r : records)
  {
    if (r.Kind == kelRecordWavPackLE || r.Kind == kelRecordWavPackBE || r.Kind == kelRecordVerbatim0)
    {
      if (r.Kind != kelRecordVerbatim0)
        found.push_back({at, size_t(r.Length), r.Kind == kelRecordWavPackBE});
      at += size_t(r.Length);
    }
  }
  return found;
}

// The offsets of the blocks of the record at [at, at + length).
std::vector<size_t> BlockStarts(const std::vector<Byte> &s0, size_t at, size_t length)
{
  std::vector<size_t> starts;
  size_t p = at;
  TkelBlockHead head;
  while (p + kelBlockHeaderSize <= at + length && kelReadBlockHead(&s0[p], head))
  {
    starts.push_back(p);
    p += head.Bytes;
  }
  EXPECT_EQ(p, at + length);
  return starts;
}

class WavPack2BlockRuns : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    WavPackBindingStartup();
    WavPackLibraryPath = QUENVAR_WAVPACK_LIBRARY;
  }

  // One file packed with one thread in short blocks (frames of a block).
  static TkelW2Packed PackOne(const std::vector<Byte> &file, UInt32 blockFrames)
  {
    TkelW2Block block;
    block.Add(file);
    TkelW2EncodeOptions options;
    options.Props = {{13, kelW2UI4(1)}, {15, kelW2UI4(1)}};
    if (blockFrames)
      options.Props.push_back({2, kelW2UI4(blockFrames)});
    return kelW2Encode(block, options);
  }
};

struct TFormatCase
{
  const char *Name;
  const char *Format; // sox output options; "caf", "dsf" or "dff" for the made files
  const char *File;
};

TEST_F(WavPack2BlockRuns, RunsDecodeAsTheWholeStreamInEveryFormat)
{
  const TFormatCase cases[] = {
      {"8-bit unsigned mono", "-r 22050 -c 1 -b 8 -e unsigned-integer", "br_u8.wav"},
      {"16-bit stereo", "-r 44100 -c 2 -b 16 -e signed-integer", "br_s16.wav"},
      {"24-bit stereo", "-r 48000 -c 2 -b 24 -e signed-integer", "br_s24.wav"},
      {"32-bit stereo", "-r 44100 -c 2 -b 32 -e signed-integer", "br_s32.wav"},
      {"32-bit float", "-r 44100 -c 2 -b 32 -e floating-point", "br_f32.wav"},
      {"6 channels 24-bit", "-r 48000 -c 6 -b 24 -e signed-integer", "br_6ch.wav"},
      {"big-endian AIFF", "-r 22050 -c 2 -b 16 -e signed-integer", "br_be.aiff"},
      {"CAF of reordered channels", "caf", "br_reordered.caf"},
      {"DSF (block layout)", "dsf", "br_dsd"},
      {"DSDIFF (interleaved)", "dff", "br_dsd"},
  };
  for (const TFormatCase &c : cases)
  {
    SCOPED_TRACE(c.Name);
    std::vector<Byte> file;
    const std::string kind = c.Format;
    UInt32 blockFrames = 8192;
    if (kind == "caf")
    {
      kelWvReorderedCaf(kelW2Path(c.File), 100000);
      file = kelReadFile(kelW2Path(c.File));
    }
    else if (kind == "dsf" || kind == "dff")
    {
      const std::string path = kelW2Dsd(c.File, kind, "0.2");
      ASSERT_FALSE(path.empty());
      file = kelReadFile(path);
      // Blocks of whole groups of 4096 frames, so that every run decoded on
      // its own here writes whole groups (the decoder puts the groups that
      // span two runs together).
      blockFrames = 16384;
    }
    else
      file = kelW2Sox(c.File, c.Format, "synth 2 pluck 220 pluck 331 tremolo 3 40");
    const TkelW2Packed packed = PackOne(file, blockFrames);
    ASSERT_EQ(packed.Code, S_OK);
    const std::vector<TRecordAt> records = WavPackRecords(packed);
    ASSERT_EQ(records.size(), 1u);
    const TRecordAt &r = records[0];
    // The sample groups (a first block, then the others of its channels).
    size_t groups = 0;
    for (const size_t b : BlockStarts(packed.Streams[0], r.At, r.Length))
    {
      TkelBlockHead head;
      ASSERT_TRUE(kelReadBlockHead(&packed.Streams[0][b], head));
      groups += (head.Flags & INITIAL_BLOCK) != 0;
    }
    ASSERT_GE(groups, 2u);
    const TOutcome whole = Whole(packed.Streams[0], r.At, r.Length, r.BigEndian);
    ASSERT_EQ(whole.Code, S_OK);
    // A run at every block where one may start.
    const TOutcome runs = InRuns(packed.Streams[0], r.At, r.Length, r.BigEndian, 1);
    EXPECT_EQ(runs.Code, S_OK);
    EXPECT_EQ(runs.Pieces, groups) << "the first block of every group opens the stream alone";
    EXPECT_EQ(runs.Out.size(), whole.Out.size());
    EXPECT_TRUE(runs.Out == whole.Out);
  }
}

// Damage of one block in the middle of the stream: its bitstream (the library
// reports errors and goes on), its header (no block is found there), a size
// past the record, a sub-block that no longer fits its block (the library
// drops the block), the channel count or the flags of a group's first block,
// the block before it missing (its group then never ends): the runs end as
// the whole stream does, bytes and result.
TEST_F(WavPack2BlockRuns, DamagedBlocksEndAsTheWholeStream)
{
  const std::vector<Byte> file =
      kelW2Sox("br_damage.wav", "-r 44100 -c 6 -b 16 -e signed-integer", "synth 3 pluck 220 pluck 331");
  const TkelW2Packed packed = PackOne(file, 4096);
  ASSERT_EQ(packed.Code, S_OK);
  const std::vector<TRecordAt> records = WavPackRecords(packed);
  ASSERT_EQ(records.size(), 1u);
  const TRecordAt r = records[0];
  const std::vector<size_t> starts = BlockStarts(packed.Streams[0], r.At, r.Length);
  ASSERT_GE(starts.size(), 30u);
  struct TDamage
  {
    const char *Name;
    size_t Offset; // in the block
    Byte Xor;
    bool DropBefore = false; // the block before it is cut out instead
  };
  const TDamage damages[] = {
      {"bitstream", 0, 0},         // set below: the block's last bytes
      {"block id", 1, 0x20},       // "wVpk"
      {"size past the record", 6, 0x0F},
      {"odd size", 4, 0x01},
      {"first sub-block's length", 33, 0x40},
      {"channel info", 0, 0},      // set below
      {"flags: not a group's first block", 25, 0x08},
      {"flags: the group ends at its first block", 25, 0x10},
      {"the block before is missing", 0, 0xFF /* not used */, true},
  };
  // Blocks at the start of a group, a third and a half into the stream.
  for (const size_t pick : {starts.size() / 3, starts.size() / 2})
  {
    size_t b = pick;
    TkelBlockHead head;
    while (kelReadBlockHead(&packed.Streams[0][starts[b]], head) && !(head.Flags & INITIAL_BLOCK))
      b++;
    const size_t block = starts[b];
    for (TDamage d : damages)
    {
      SCOPED_TRACE(std::string(d.Name) + " of block " + std::to_string(b));
      std::vector<Byte> s0 = packed.Streams[0];
      if (d.Xor == 0 && std::string(d.Name) == "bitstream")
      {
        d.Offset = head.Bytes - 8;
        d.Xor = 0x5A;
      }
      if (d.Xor == 0)
      {
        const Byte *data;
        size_t length;
        ASSERT_TRUE(kelFindSubBlock(&s0[block], head.Bytes, ID_CHANNEL_INFO, data, length));
        d.Offset = size_t(data - &s0[block]);
        d.Xor = 0x01; // 6 channels become 7
      }
      size_t length = r.Length;
      if (d.DropBefore)
      {
        s0.erase(s0.begin() + starts[b - 1], s0.begin() + block);
        length -= block - starts[b - 1];
      }
      else
        s0[block + d.Offset] ^= d.Xor;
      const TOutcome whole = Whole(s0, r.At, length, false);
      EXPECT_NE(whole.Out.size(), 0u);
      for (const size_t runBytes : {size_t(1), length / 6})
      {
        const TOutcome runs = InRuns(s0, r.At, length, false, runBytes);
        EXPECT_GE(runs.Pieces, 2u);
        EXPECT_EQ(runs.Code, whole.Code) << runBytes;
        EXPECT_EQ(runs.Out.size(), whole.Out.size()) << runBytes;
        EXPECT_TRUE(runs.Out == whole.Out) << runBytes;
      }
    }
  }
}

} // namespace
