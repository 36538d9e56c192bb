// CAF: the description, layouts from the table, by bitmap and by channel
// descriptions, data chunks of unknown size and partial packets, and files
// written by ffmpeg, libsndfile and wvunpack.
#include <gtest/gtest.h>

#include <bitset>
#include <cstring>

#include "codecs/containers/kel7zCafParser.h"
#include "parser_Recorder.h"

namespace
{
// Field values for a desc body, by default 16-bit big-endian stereo. A packet is one frame here,
// so BytesPerPacket has to equal channels times bytes per sample; change one and the other must
// follow, which Channels does.
struct TkelDesc
{
  double Rate = 44100;
  const char *Format = "lpcm";
  // Bit 0 marks float samples and bit 1 little-endian ones. Any higher bit, such as the 4 in
  // FlagBit2, makes the file unpackable.
  UInt32 Flags = 0;
  UInt32 BytesPerPacket = 4;
  UInt32 FramesPerPacket = 1;
  UInt32 Channels = 2;
  UInt32 Bits = 16;
};

std::vector<Byte> Desc(const TkelDesc &d)
{
  UInt64 rateBits;
  // Copies the bits of the double into an integer, so that BE64 writes the IEEE form with its
  // highest byte first, whatever the byte order of the host.
  std::memcpy(&rateBits, &d.Rate, 8);
  return TkelFixture()
      .BE64(rateBits)
      .Tag(d.Format)
      .BE32(d.Flags)
      .BE32(d.BytesPerPacket)
      .BE32(d.FramesPerPacket)
      .BE32(d.Channels)
      .BE32(d.Bits)
      .Bytes;
}

// Keeps packet size and sample width in step with the channel count: Channels(3) gives 6 bytes per
// packet and 16 bits, Channels(2, 3) gives 6 bytes and 24 bits.
TkelDesc Channels(UInt32 channels, UInt32 bytesPerSample = 2)
{
  TkelDesc d;
  d.Channels = channels;
  d.BytesPerPacket = channels * bytesPerSample;
  d.Bits = 8 * bytesPerSample;
  return d;
}

// Tag 0 means the layout is given by the labels, 0x10000 that it is given by the bitmap; other
// tags are looked up by number. The body is 12 bytes plus 20 per label, so three labels make the
// r72 = 12 + 60 seen in the traces.
std::vector<Byte> Chan(UInt32 tag, UInt32 bitmap, const std::vector<UInt32> &labels = {})
{
  TkelFixture f;
  f.BE32(tag).BE32(bitmap).BE32(UInt32(labels.size()));
  for (UInt32 label : labels)
    f.BE32(label).BE32(0).Fill(12);
  return f.Bytes;
}

std::vector<Byte> Data(size_t sampleBytes)
{
  TkelFixture f;
  // The edit count that precedes the samples. It belongs to the chunk's size, so Data(4000) has a
  // body of 4004 bytes and is traced as r4 p4000.
  f.BE32(0);
  for (size_t i = 0; i < sampleBytes; ++i)
    f.U8(UInt32(i * 3));
  return f.Bytes;
}

struct TkelCafChunk
{
  const char *Type;
  std::vector<Byte> Body;
  // All bits set is the CAF notation for a data chunk of unknown size, which then runs to the end
  // of the file.
  UInt64 SizeField = 0; // 0: the body's length
};

std::vector<Byte> Caf(const std::vector<TkelCafChunk> &chunks)
{
  TkelFixture f;
  // File type, version 1 and flags 0, the 8 bytes that every trace begins with. Chunks follow
  // without pad bytes, unlike in AIFF, and their sizes have 64 bits, so a chunk header takes 12
  // bytes.
  f.Tag("caff").BE16(1).BE16(0);
  for (const TkelCafChunk &c : chunks)
    f.Tag(c.Type).BE64(c.SizeField ? c.SizeField : c.Body.size()).Raw(c.Body.data(), c.Body.size());
  // Detection needs 64 bytes; a short fixture gets a trailing free chunk.
  if (f.Size() < 64)
    f.Tag("free").BE64(64 - f.Size() - 12 + 12).Fill(64);
  return f.Bytes;
}

struct TkelCafCase
{
  const char *Name;
  std::vector<Byte> File;
  // Same notation as in the AIFF tests. After whole packets the walk goes on to look for chunks,
  // and r0 is the header read that finds the end of the file. A data chunk of unknown size, or one
  // with a partial last packet, ends the walk, so no r0 follows the samples.
  const char *Trace;
  // Counts whole packets: 4002 bytes at 4 per packet give 1000 frames and leave 2 bytes over. For
  // a chunk of unknown size the parser passes kelAllFrames, as the count is not known in advance.
  std::vector<UInt64> Frames;
  int QMode = 0;
  // Without a usable chan chunk mono gets 0x4 and stereo 0x3, while forty channels get 0.
  int Mask = 0;
  // Positions come from the layout table as written there, counted from 1, or from channel
  // descriptions counted from 0. Labels 3, 1, 2 give 2, 0, 1: the first channel in the file goes
  // to the third place. Strings containing a zero byte need their explicit length, or they would
  // be cut short.
  TkelByteString Reorder = {};
  // One byte for each channel that the mask does not cover but the layout names. Label 38 is kept
  // as 0x26, 302 becomes 0xDE, and an unknown label becomes 0xFF.
  TkelByteString Identities = {};
  // The tag number in the upper 16 bits and the channel count in the lower ones. A reorder built
  // from descriptions carries just the count, such as 3, and 0 means that no layout is passed on.
  UInt32 LayoutTag = 0;
  int FloatNormExp = 0;
};

class CafWalk : public testing::TestWithParam<TkelCafCase>
{
};

TEST_P(CafWalk, TakesEveryByteOnceAndDescribesTheLayout)
{
  const TkelCafCase &c = GetParam();
  TkelParseResult r = kelParseAsEncoder(c.File);
  // Holds for the refused fixtures too: detection looks at the file header, while the refusal
  // comes later in the walk, so their traces still begin with r8.
  ASSERT_EQ(r.Parser, Tkel7zCafParser::Class());
  EXPECT_TRUE(r.Recorder->CoversFile());
  EXPECT_EQ(r.Recorder->Trace(), c.Trace);
  std::vector<UInt64> frames;
  for (const TkelPackCallRec &p : r.Recorder->Packs)
  {
    frames.push_back(p.Frames);
    EXPECT_EQ(p.Config.qmode, c.QMode);
    EXPECT_EQ(p.Config.channel_mask, c.Mask);
    // Layout results are compared separately from the frame count, so a wrong channel order cannot
    // hide behind the right number of samples.
    EXPECT_EQ(p.Reorder, c.Reorder);
    EXPECT_EQ(p.Identities, c.Identities);
    EXPECT_EQ(p.LayoutTag, c.LayoutTag);
    EXPECT_EQ(p.Config.float_norm_exp, c.FloatNormExp);
  }
  EXPECT_EQ(frames, c.Frames);
}

constexpr int BE = QMODE_BIG_ENDIAN, RE = QMODE_REORDERED_CHANS;

// Works on a copy, so that a table entry names only the fields that make it special and the rest
// remains a valid description.
TkelDesc Changed(TkelDesc d, void (*change)(TkelDesc &))
{
  change(d);
  return d;
}

// Takes 12 + 20 = 32 bytes. When the walk goes on it appears as r12 c20; when it has stopped, it
// is counted in z together with the bytes left from the data chunk, as in z34 = 2 + 32.
const TkelCafChunk kFree{"free", std::vector<Byte>(20, 0)};

TEST_P(CafWalk, RestoresThroughTheCodec)
{
  const TkelCafCase &c = GetParam();
  // A restored file has to match even where parsing stopped early, so refused layouts and partial
  // packets are run here too, with the frame counts of the table.
  EXPECT_TRUE(kelParserRoundTrip(c.File, c.Frames));
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, CafWalk,
    testing::Values(
        TkelCafCase{"BigEndianStereo", Caf({{"desc", Desc(TkelDesc())}, {"data", Data(4000)}}),
                    "r8 r12 r32 r12 r4 p4000 r0 z0", {1000}, BE, 0x3},
        TkelCafCase{"Mono", Caf({{"desc", Desc(Channels(1))}, {"data", Data(200)}}), "r8 r12 r32 r12 r4 p200 r0 z0",
                    {100}, BE, 0x4},
        TkelCafCase{"Signed8", Caf({{"desc", Desc(Channels(2, 1))}, {"data", Data(200)}}),
                    "r8 r12 r32 r12 r4 p200 r0 z0", {100}, QMODE_SIGNED_BYTES, 0x3},
        TkelCafCase{"Signed8LittleEndianFlag",
                    Caf({{"desc", Desc(Changed(Channels(1, 1), [](TkelDesc &d) { d.Flags = 2; }))}, {"data", Data(50)}}),
                    "r8 r12 r32 r12 r4 p50 r0 z0", {50}, QMODE_SIGNED_BYTES, 0x4},
        TkelCafCase{"FloatLittleEndian",
                    Caf({{"desc", Desc(Changed(Channels(2, 4), [](TkelDesc &d) {
                           // Float and little-endian together: the expected qmode is 0 and
                           // float_norm_exp is 127.
                           d.Flags = 3;
                           // Float needs the full 32 bits; the Float24 fixture, with 3-byte
                           // samples, is not packed.
                           d.Bits = 32;
                         }))},
                         {"data", Data(800)}}),
                    "r8 r12 r32 r12 r4 p800 r0 z0", {100}, 0, 0x3, {}, {}, 0, 127},
        TkelCafCase{"FortyChannels", Caf({{"desc", Desc(Channels(40))}, {"data", Data(800)}}),
                    "r8 r12 r32 r12 r4 p800 r0 z0", {10}, BE, 0},
        TkelCafCase{"TableTagWithReorder",
                    Caf({{"desc", Desc(Channels(3))}, {"chan", Chan((114 << 16) | 3, 0)}, {"data", Data(600)}}),
                    "r8 r12 r32 r12 r12 r12 r4 p600 r0 z0", {100}, BE | RE, 0x7, "312", {}, (114 << 16) | 3},
        // The stereo default mask still applies at the data chunk.
        TkelCafCase{"TableTagWithIdentities",
                    Caf({{"desc", Desc(Channels(2))}, {"chan", Chan((103 << 16) | 2, 0)}, {"data", Data(400)}}),
                    "r8 r12 r32 r12 r12 r12 r4 p400 r0 z0", {100}, BE, 0x3, {}, "\x26\x27", (103 << 16) | 2},
        TkelCafCase{"TableTagPlain",
                    Caf({{"desc", Desc(Channels(6))}, {"chan", Chan((121 << 16) | 6, 0)}, {"data", Data(1200)}}),
                    "r8 r12 r32 r12 r12 r12 r4 p1200 r0 z0", {100}, BE, 0x3F, {}, {}, (121 << 16) | 6},
        TkelCafCase{"TableTag145",
                    Caf({{"desc", Desc(Channels(16))}, {"chan", Chan((145 << 16) | 16, 0)}, {"data", Data(320)}}),
                    "r8 r12 r32 r12 r12 r12 r4 p320 r0 z0", {10}, BE | RE, 0x773F,
                    "\x01\x02\x03\x0B\x08\x09\x05\x06\x0A\x0C\x0D\x0E\x0F\x07\x04\x10", "\x23\x24\x2C\x25",
                    (145 << 16) | 16},
        TkelCafCase{"TableTag146IsAPermutation",
                    Caf({{"desc", Desc(Channels(21))}, {"chan", Chan((146 << 16) | 21, 0)}, {"data", Data(420)}}),
                    "r8 r12 r32 r12 r12 r12 r4 p420 r0 z0", {10}, BE | RE, 0x77FF,
                    "\x01\x02\x03\x0D\x09\x0A\x05\x06\x0C\x0E\x0F\x10\x11\x0B\x04\x12\x07\x08\x13\x14\x15",
                    "\x23\x24\x2C\x25", (146 << 16) | 21},
        // A tag naming more channels than the file has is not handed on.
        TkelCafCase{"TableTagForMoreChannels",
                    Caf({{"desc", Desc(Channels(2))}, {"chan", Chan((114 << 16) | 3, 0)}, {"data", Data(400)}}),
                    "r8 r12 r32 r12 r12 r12 r4 p400 r0 z0", {100}, BE, 0x3},
        TkelCafCase{"UnknownTag",
                    Caf({{"desc", Desc(Channels(2))}, {"chan", Chan((190 << 16) | 2, 0)}, {"data", Data(400)}}),
                    "r8 r12 r32 r12 r12 r12 r4 p400 r0 z0", {100}, BE, 0x3},
        TkelCafCase{"Bitmap", Caf({{"desc", Desc(Channels(6))}, {"chan", Chan(0x10000, 0x3F)}, {"data", Data(1200)}}),
                    "r8 r12 r32 r12 r12 r12 r4 p1200 r0 z0", {100}, BE, 0x3F},
        TkelCafCase{"DescriptionsCentreLeftRight",
                    Caf({{"desc", Desc(Channels(3))}, {"chan", Chan(0, 0, {3, 1, 2})}, {"data", Data(600)}}),
                    "r8 r12 r32 r12 r72 r12 r4 p600 r0 z0", {100}, BE | RE, 0x7, TkelByteString("\x02\x00\x01", 3),
                    {}, 3},
        TkelCafCase{"DescriptionsWithIdentity",
                    Caf({{"desc", Desc(Channels(3))}, {"chan", Chan(0, 0, {1, 2, 38})}, {"data", Data(600)}}),
                    "r8 r12 r32 r12 r72 r12 r4 p600 r0 z0", {100}, BE, 0x3, {}, "\x26"},
        // Unknown labels and labels 301..305 take identities after the speakers.
        TkelCafCase{"DescriptionsMixed",
                    Caf({{"desc", Desc(Channels(5))}, {"chan", Chan(0, 0, {0, 302, 2, 1, 99})}, {"data", Data(100)}}),
                    "r8 r12 r32 r12 r112 r12 r4 p100 r0 z0", {10}, BE | RE, 0x3,
                    TkelByteString("\x02\x03\x01\x00\x04", 5), "\xFF\xDE\xFF", 5},
        TkelCafCase{"DescriptionsCountMismatch",
                    Caf({{"desc", Desc(Channels(3))}, {"chan", Chan(0, 0, {1, 2})}, {"data", Data(600)}}),
                    "r8 r12 r32 r12 r52 z616", {}},
        TkelCafCase{"ShortChanPassesVerbatim",
                    Caf({{"desc", Desc(Channels(2))}, {"chan", std::vector<Byte>(8, 0)}, {"data", Data(400)}}),
                    "r8 r12 r32 r12 c8 r12 r4 p400 r0 z0", {100}, BE, 0x3},
        TkelCafCase{"SecondChan",
                    Caf({{"desc", Desc(Channels(2))}, {"chan", Chan(0x10000, 0x3)}, {"chan", Chan(0x10000, 0x3)},
                         {"data", Data(400)}}),
                    "r8 r12 r32 r12 r12 r12 z428", {}},
        TkelCafCase{"ChanBeforeDesc", Caf({{"chan", Chan(0x10000, 3)}, {"desc", Desc(TkelDesc())}, {"data", Data(4)}}),
                    "r8 r12 z76", {}},
        TkelCafCase{"DataOfUnknownSize", Caf({{"desc", Desc(TkelDesc())}, {"data", Data(4002), ~UInt64(0)}}),
                    "r8 r12 r32 r12 r4 p4002 z0", {kelAllFrames}, BE, 0x3},
        TkelCafCase{"PartialLastPacketThenChunks",
                    Caf({{"desc", Desc(TkelDesc())}, {"data", Data(4002)}, kFree}), "r8 r12 r32 r12 r4 p4000 z34",
                    {1000}, BE, 0x3},
        TkelCafCase{"WholePacketsThenChunks", Caf({{"desc", Desc(TkelDesc())}, {"data", Data(4000)}, kFree}),
                    "r8 r12 r32 r12 r4 p4000 r12 c20 r0 z0", {1000}, BE, 0x3},
        TkelCafCase{"DataBeforeDesc", Caf({{"data", Data(40)}, {"desc", Desc(TkelDesc())}}), "r8 r12 z88", {}},
        // An empty data chunk (its edit count only) still makes a CAF file.
        TkelCafCase{"EmptyData", Caf({{"desc", Desc(TkelDesc())}, {"data", Data(0)}, kFree}),
                    "r8 r12 r32 r12 r4 p0 r12 c20 r0 z0", {0}, BE, 0x3},
        TkelCafCase{"DataSmallerThanAPacket", Caf({{"desc", Desc(TkelDesc())}, {"data", Data(3)}, kFree}),
                    "r8 r12 r32 r12 r4 p0 z35", {0}, BE, 0x3},
        TkelCafCase{"DataOfThreeBytes", Caf({{"desc", Desc(TkelDesc())}, {"data", {0, 0, 0}}, kFree}),
                    "r8 r12 r32 r12 z35", {}},
        TkelCafCase{"DescOf24Bytes", Caf({{"desc", std::vector<Byte>(24, 0)}, {"data", Data(40)}}), "r8 r12 z80", {}},
        TkelCafCase{"NotLpcm",
                    Caf({{"desc", Desc(Changed(TkelDesc(), [](TkelDesc &d) { d.Format = "alac"; }))}, {"data", Data(40)}}),
                    "r8 r12 r32 z56", {}},
        TkelCafCase{"TwoFramesPerPacket",
                    Caf({{"desc", Desc(Changed(TkelDesc(), [](TkelDesc &d) { d.FramesPerPacket = 2; }))},
                         {"data", Data(40)}}),
                    "r8 r12 r32 z56", {}},
        TkelCafCase{"FlagBit2",
                    Caf({{"desc", Desc(Changed(TkelDesc(), [](TkelDesc &d) { d.Flags = 4; }))}, {"data", Data(40)}}),
                    "r8 r12 r32 z56", {}},
        TkelCafCase{"Float24",
                    Caf({{"desc", Desc(Changed(Channels(2, 3), [](TkelDesc &d) { d.Flags = 1; }))}, {"data", Data(60)}}),
                    "r8 r12 r32 z76", {}},
        TkelCafCase{"Channels257", Caf({{"desc", Desc(Channels(257))}, {"data", Data(514)}}), "r8 r12 r32 z530", {}},
        TkelCafCase{"Bits33",
                    Caf({{"desc", Desc(Changed(Channels(1, 4), [](TkelDesc &d) { d.Bits = 33; }))}, {"data", Data(8)}}),
                    "r8 r12 r32 z24", {}},
        TkelCafCase{"RateZero",
                    Caf({{"desc", Desc(Changed(TkelDesc(), [](TkelDesc &d) { d.Rate = 0; }))}, {"data", Data(40)}}),
                    "r8 r12 r32 z56", {}}),
    [](const testing::TestParamInfo<TkelCafCase> &info) { return std::string(info.param.Name); });

// Every reorder string must be a permutation of the positions 1..channels, or
// the packing reorder would put two channels on one position and lose one.
TEST(CafLayoutTable, ReorderStringsArePermutations)
{
  // Rows for the tag numbers 100 to 146, 47 in all. Adding a row means changing this count.
  ASSERT_EQ(kelCafLayoutCount(), 47u);
  for (size_t i = 0; i < kelCafLayoutCount(); ++i)
  {
    const TkelCafLayoutRec &row = kelCafLayoutAt(i);
    // The numbers run without gaps, so the row for a tag can be found by subtracting 100.
    EXPECT_EQ(row.TagNumber, 100 + i);
    const size_t speakers = std::bitset<32>(row.ChannelMask).count();
    const size_t identities = row.Identities ? std::strlen(row.Identities) : 0;
    // A layout may name fewer channels than it has, hence less or equal. Tag 145 uses them all:
    // mask 0x773F has 12 bits set, and 4 identities make 16.
    EXPECT_LE(speakers + identities, row.Channels) << "tag " << row.TagNumber;
    // No reorder string means the channels are already in the order wanted for packing.
    if (!row.Reorder)
      continue;
    // Fatal because the loop below indexes the string up to Channels. Strlen is enough here, as
    // positions in the table start at 1 and no zero byte occurs inside a valid string.
    ASSERT_EQ(std::strlen(row.Reorder), row.Channels) << "tag " << row.TagNumber;
    // Two notations occur: ASCII digits such as "312" and raw bytes from \x01 up. The first byte
    // tells them apart, which works as long as a raw string does not begin with a position of 48
    // or more.
    const Byte base = Byte(row.Reorder[0]) >= '0' ? '1' : 1;
    std::vector<int> seen(row.Channels, 0);
    for (size_t j = 0; j < row.Channels; ++j)
    {
      const int position = Byte(row.Reorder[j]) - base;
      // Must hold before the count below, because position is used as an index. For "312" the
      // positions are 2, 0 and 1.
      ASSERT_TRUE(position >= 0 && position < int(row.Channels)) << "tag " << row.TagNumber;
      ++seen[position];
    }
    // With as many entries as channels, each position counted exactly once rules out both
    // duplicates and gaps.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), int(row.Channels)) << "tag " << row.TagNumber;
  }
}

// Channel descriptions that call for a reorder of 256 channels: the layout tag
// cannot carry that count, so the file keeps its order and packs without the
// layout; 255 channels still get it.
TEST(CafDescriptions, ReorderOf256ChannelsIsLeftOut)
{
  for (UInt32 n : {255u, 256u})
  {
    // 400 is a label the parser does not know, so these channels become 0xFF identities and have
    // no place in the speaker mask.
    std::vector<UInt32> labels(n, 400);
    // Label 2 is the right speaker and 1 the left, so putting right first is what forces the
    // reorder.
    labels[0] = 2;
    labels[1] = 1;
    TkelFixture chan;
    // 12 bytes of header and 20 per label, the whole body that Chan builds.
    chan.Raw(Chan(0, 0, labels).data(), 12 + 20 * n);
    // 2 bytes per sample, n channels and 4 frames, so both sizes are expected to pack 4 frames.
    const std::vector<Byte> file = Caf({{"desc", Desc(Channels(n))}, {"chan", chan.Bytes}, {"data", Data(2 * n * 4)}});
    TkelParseResult r = kelParseAsEncoder(file);
    // Fatal, since Packs[0] is read below.
    ASSERT_EQ(r.Recorder->Packs.size(), 1u) << n;
    const TkelPackCallRec &p = r.Recorder->Packs[0];
    EXPECT_EQ(p.Frames, 4u);
    if (n == 255)
    {
      EXPECT_EQ(p.LayoutTag, 255u);
      EXPECT_EQ(p.Reorder.size(), 255u);
      // The two speakers are in the mask, which leaves 253 of the 255 channels to be named by
      // identities.
      EXPECT_EQ(p.Identities, TkelByteString(253, '\xFF'));
      EXPECT_EQ(p.Config.channel_mask, 0x3);
      EXPECT_EQ(p.Config.qmode, BE | RE);
    }
    else
    {
      EXPECT_EQ(p.LayoutTag, 0u);
      EXPECT_TRUE(p.Reorder.empty());
      EXPECT_TRUE(p.Identities.empty());
      // The mask is dropped together with the reorder: without it, mask 0x3 would put left and
      // right on swapped channels.
      EXPECT_EQ(p.Config.channel_mask, 0);
      EXPECT_EQ(p.Config.qmode, BE);
    }
    // Both sizes have to restore, so leaving out the layout may lose the description of the
    // speakers but not a byte of the file.
    EXPECT_TRUE(kelParserRoundTrip(file, {r.Recorder->Packs[0].Frames})) << n;
  }
}

TEST(CafDetect, NeedsVersion1)
{
  std::vector<Byte> file = Caf({{"desc", Desc(TkelDesc())}, {"data", Data(40)}});
  EXPECT_TRUE(Tkel7zCafParser::Class()->Detect(file.data(), 8));
  // Low byte of the big-endian version at offset 4, so the file now claims version 2.
  file[5] = 2;
  EXPECT_FALSE(Tkel7zCafParser::Class()->Detect(file.data(), 8));
  // Version 1 is put back first, so the next check depends on the flags alone.
  file[5] = 1;
  file[7] = 0x55; // the flags are not examined
  EXPECT_TRUE(Tkel7zCafParser::Class()->Detect(file.data(), 8));
}

struct TkelCafToolCase
{
  const char *Name;
  const char *Commands;
  UInt64 Frames;
  int Bits, Bytes, Channels, QMode, Mask, FloatNormExp;
  // Zero where the expected file passes no layout tag on. The ffmpeg files carry one, (101 << 16)
  // | 2 for stereo and (121 << 16) | 6 for 5.1; the sndfile-convert and wvunpack files are
  // expected with 0.
  UInt32 LayoutTag;
  int Rate;
};

class CafToolFile : public testing::TestWithParam<TkelCafToolCase>
{
};

TEST_P(CafToolFile, IsPackedWhole)
{
  const TkelCafToolCase &c = GetParam();
  const std::vector<Byte> file = kelParserToolFile("t.caf", c.Commands);
  ASSERT_FALSE(file.empty()) << c.Commands;
  TkelParseResult r;
  const TkelPackCallRec *p = kelCheckToolFile(
      r, file, {Tkel7zCafParser::Class()},
      {Int64(c.Frames), c.Bits, c.Bytes, c.Channels, c.QMode, c.Mask, c.FloatNormExp, c.Rate});
  // Null means that the common checks failed, so the layout must not be read from it.
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->LayoutTag, c.LayoutTag);
  // None of these tool files needs its channels moved, not even those with six.
  EXPECT_TRUE(p->Reorder.empty());
}

// 0.1 seconds at 48000 Hz is 4800 frames. The macro ends in a blank, so the channel and codec
// options of each case can follow directly.
#define FFC "ffmpeg -nostdin -loglevel error -y -f lavfi -i 'sine=frequency=440:duration=0.1:sample_rate=48000' "
// Six channels through WAV and WavPack, so that wvunpack can write them as CAF; the mask expected
// afterwards is 0x3F.
#define SOX6 "sox -n -r 44100 -b 16 -c 6 s.wav synth 0.1 sine 440; wavpack -q -y s.wav -o s.wv; "
// The same route with two channels of 24 bits, which gives 3 bytes per sample in the table.
#define SOX2 "sox -n -r 44100 -b 24 -c 2 s.wav synth 0.1 sine 440; wavpack -q -y s.wav -o s.wv; "

INSTANTIATE_TEST_SUITE_P(
    Tools, CafToolFile,
    testing::Values(
        TkelCafToolCase{"Ffmpeg16BigEndian", FFC "-ac 2 -c:a pcm_s16be \"$OUT\"", 4800, 16, 2, 2, BE, 0x3, 0,
                        (101 << 16) | 2, 48000},
        TkelCafToolCase{"Ffmpeg24LittleEndian", FFC "-ac 2 -c:a pcm_s24le \"$OUT\"", 4800, 24, 3, 2, 0, 0x3, 0,
                        (101 << 16) | 2, 48000},
        TkelCafToolCase{"FfmpegFloat", FFC "-ac 2 -c:a pcm_f32le \"$OUT\"", 4800, 32, 4, 2, 0, 0x3, 127,
                        (101 << 16) | 2, 48000},
        TkelCafToolCase{"Ffmpeg51", FFC "-af 'pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0' -c:a pcm_s16le \"$OUT\"",
                        4800, 16, 2, 6, 0, 0x3F, 0, (121 << 16) | 6, 48000},
        TkelCafToolCase{"Sndfile", "sox -n -r 44100 -b 16 -c 2 s.wav synth 0.1 sine 440; sndfile-convert s.wav \"$OUT\"",
                        4410, 16, 2, 2, BE, 0x3, 0, 0, 44100},
        TkelCafToolCase{"WvunpackCafLe6", SOX6 "wvunpack -q -y --caf-le s.wv -o \"$OUT\"", 4410, 16, 2, 6, 0, 0x3F, 0,
                        0, 44100},
        TkelCafToolCase{"WvunpackCafBe", SOX2 "wvunpack -q -y --caf-be s.wv -o \"$OUT\"", 4410, 24, 3, 2, BE, 0x3, 0, 0,
                        44100}),
    [](const testing::TestParamInfo<TkelCafToolCase> &info) { return std::string(info.param.Name); });
} // namespace
