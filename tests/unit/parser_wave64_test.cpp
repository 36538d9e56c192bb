// Sony Wave64: GUID chunks with 64-bit sizes and 8-byte alignment, on small
// fixtures and on files written by sox, libsndfile and wvunpack.
#include <gtest/gtest.h>

#include "codecs/containers/kel7zRiff64Parser.h"
#include "parser_Recorder.h"

namespace
{
const Byte kRiff[16] = {0x72, 0x69, 0x66, 0x66, 0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0, 0};
const Byte kWave[16] = {0x77, 0x61, 0x76, 0x65, 0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
const Byte kFmt[16] = {0x66, 0x6D, 0x74, 0x20, 0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
const Byte kData[16] = {0x64, 0x61, 0x74, 0x61, 0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
const Byte kList[16] = {0x6C, 0x69, 0x73, 0x74, 0x2F, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0, 0};

// A chunk as W64 writes it. Body goes out whole whatever SizeField says, so a case can declare a
// size that disagrees with the bytes present.
struct TkelW64Chunk
{
  // Not owned: points to one of the 16-byte arrays above, which outlive every test.
  const Byte *Id;
  std::vector<Byte> Body;
  UInt64 SizeField = 0; // 0: 24 + the body's length
};

// Builds a PCM format body. size must be at least 16, since size - 16 is unsigned and would wrap;
// 18 appends two filler bytes after the fields.
std::vector<Byte> Fmt(UInt32 channels, UInt32 blockAlign, UInt32 bits, size_t size = 16)
{
  TkelFixture f;
  f.LE16(1).LE16(channels).LE32(44100).LE32(44100 * blockAlign).LE16(blockAlign).LE16(bits);
  f.Fill(size - 16);
  return f.Bytes;
}

// The pattern is the same on every run. As 13 is odd, it repeats only after 256 bytes, so a byte
// shifted by less than that shows up in a comparison.
std::vector<Byte> Samples(size_t n)
{
  std::vector<Byte> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = Byte(i * 13);
  return v;
}

// fileSize 0: the real size.
std::vector<Byte> W64(const std::vector<TkelW64Chunk> &chunks, UInt64 fileSize = 0)
{
  TkelFixture f;
  // The size at offset 16 is a placeholder until the chunks are in and the total length is known.
  f.Raw(kRiff, 16).LE64(0).Raw(kWave, 16);
  for (const TkelW64Chunk &c : chunks)
  {
    // The size counts the 24 header bytes but not the alignment after the body. As 0 selects the
    // computed size, a case cannot store a literal 0 here.
    f.Raw(c.Id, 16).LE64(c.SizeField ? c.SizeField : 24 + c.Body.size()).Raw(c.Body.data(), c.Body.size());
    // The outer % 8 turns a full 8 into 0: 18 bytes get 6, 5 get 3 and 16 get none.
    f.Fill((8 - c.Body.size() % 8) % 8);
  }
  const UInt64 size = fileSize ? fileSize : f.Size();
  for (int i = 0; i < 8; ++i)
    f.Bytes[16 + i] = Byte(size >> (8 * i));
  return f.Bytes;
}

struct TkelW64Case
{
  // Becomes part of the gtest name, so it must be unique within the suite and hold only letters,
  // digits and underscores.
  const char *Name;
  std::vector<Byte> File;
  // The recorder's calls in order: r for bytes read, c for copied, p for packed, z for the rest.
  // The numbers add up to the file's real length, as in 40 + 24 + 16 + 24 + 4000 + 0 for Plain.
  const char *Trace;
  // One entry per pack call: {} expects no call at all, {0} one call with no frames.
  std::vector<UInt64> Frames;
};

class Wave64Walk : public testing::TestWithParam<TkelW64Case>
{
};

TEST_P(Wave64Walk, TakesEveryByteOnceAndPacksTheFrames)
{
  const TkelW64Case &c = GetParam();
  TkelParseResult r = kelParseAsEncoder(c.File);
  // Fatal, because a trace from another parser would say nothing about this one.
  ASSERT_EQ(r.Parser, Tkel7zRiff64Parser::Class());
  EXPECT_TRUE(r.Recorder->CoversFile());
  EXPECT_EQ(r.Recorder->Trace(), c.Trace);
  std::vector<UInt64> frames;
  for (const TkelPackCallRec &p : r.Recorder->Packs)
  {
    frames.push_back(p.Frames);
    // Holds for every case that packs, as they all use 16-bit stereo; a case with another format
    // needs its own expectations.
    EXPECT_EQ(p.Config.channel_mask, 0x3);
    EXPECT_EQ(p.Config.bytes_per_sample, 2);
  }
  EXPECT_EQ(frames, c.Frames);
}

TEST_P(Wave64Walk, RestoresThroughTheCodec)
{
  const TkelW64Case &c = GetParam();
  EXPECT_TRUE(kelParserRoundTrip(c.File, c.Frames));
}

// Where the walk gives up, z counts everything after the last header read: in ChunkSizeBelow24
// that is 8 + 40 + 32 = 80. FileSizeLargerThanFile announces 1000 frames from the declared 4000
// bytes although only 400 can be packed, while DataClampedToFileSize, whose file size is true,
// announces 100.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, Wave64Walk,
    testing::Values(
        TkelW64Case{"Plain", W64({{kFmt, Fmt(2, 4, 16)}, {kData, Samples(4000)}}), "r40 r24 r16 r24 p4000 z0", {1000}},
        // A 42-byte fmt chunk (18-byte body) is followed by 6 alignment bytes.
        TkelW64Case{"FormatWithAlignment", W64({{kFmt, Fmt(2, 4, 16, 18)}, {kData, Samples(400)}}),
                    "r40 r24 r18 c6 r24 p400 z0", {100}},
        TkelW64Case{"OddChunkAligned", W64({{kList, Samples(5)}, {kFmt, Fmt(2, 4, 16)}, {kData, Samples(400)}}),
                    "r40 r24 c5 c3 r24 r16 r24 p400 z0", {100}},
        // The partial frame, the alignment and every later chunk go through CopyRest.
        TkelW64Case{"PartialFrameAndTrailer",
                    W64({{kFmt, Fmt(2, 4, 16)}, {kData, Samples(4003)}, {kList, Samples(16)}}),
                    "r40 r24 r16 r24 p4000 z48", {1000}},
        TkelW64Case{"EmptyData", W64({{kFmt, Fmt(2, 4, 16)}, {kData, {}}}), "r40 r24 r16 r24 p0 z0", {0}},
        TkelW64Case{"DataBeforeFormat", W64({{kData, Samples(40)}, {kFmt, Fmt(2, 4, 16)}}), "r40 r24 z80", {}},
        TkelW64Case{"ChunkSizeBelow24", W64({{kList, Samples(8), 16}, {kFmt, Fmt(2, 4, 16)}, {kData, Samples(8)}}),
                    "r40 r24 z80", {}},
        TkelW64Case{"FormatBodyTooSmall", W64({{kFmt, Fmt(2, 4, 16), 24 + 14}, {kData, Samples(8)}}),
                    "r40 r24 z48", {}},
        // A data body beyond the file size is clamped to the budget.
        TkelW64Case{"DataClampedToFileSize", W64({{kFmt, Fmt(2, 4, 16)}, {kData, Samples(400), 24 + 100000}}),
                    "r40 r24 r16 r24 p400 z0", {100}},
        // A declared size past the end of the file: the pump stops at the end.
        TkelW64Case{"FileSizeLargerThanFile",
                    W64({{kFmt, Fmt(2, 4, 16)}, {kData, Samples(400), 24 + 4000}}, 40 + 40 + 24 + 4000),
                    "r40 r24 r16 r24 p400 z0", {1000}},
        TkelW64Case{"SecondFormat", W64({{kFmt, Fmt(2, 4, 16)}, {kFmt, Fmt(2, 4, 16)}, {kData, Samples(8)}}),
                    "r40 r24 r16 r24 z48", {}}),
    [](const testing::TestParamInfo<TkelW64Case> &info) { return std::string(info.param.Name); });

TEST(Wave64Detect, NeedsFileSizeAbove80And104Bytes)
{
  std::vector<Byte> file = W64({{kFmt, Fmt(2, 4, 16)}, {kData, Samples(40)}});
  EXPECT_TRUE(Tkel7zRiff64Parser::Class()->Detect(file.data(), 40));
  // With only a format chunk the file is 40 + 40 = 80 bytes. The next line changes just the
  // declared size to 81, so the result depends on that field and not on the bytes present.
  EXPECT_FALSE(Tkel7zRiff64Parser::Class()->Detect(W64({{kFmt, Fmt(2, 4, 16)}}, 80).data(), 40));
  EXPECT_TRUE(Tkel7zRiff64Parser::Class()->Detect(W64({{kFmt, Fmt(2, 4, 16)}}, 81).data(), 40));
  // The header still declares 144 bytes, so the refusal comes from the real length: one byte short
  // of 104, the file header, a 40-byte format chunk and a data chunk header.
  file.resize(103);
  EXPECT_EQ(kelParseAsEncoder(file).Parser, nullptr);
}

// A plain test beside the parameterized ones: those register as Fixtures/Wave64Walk, so the shared
// name does not clash.
TEST(Wave64Walk, ExtensibleFormatAsInRiff)
{
  TkelFixture fmt;
  // 24 valid bits in 32-bit containers, which keeps bits_per_sample and bytes_per_sample apart
  // below. The 22 is the length of what follows it: valid bits, mask and the 16-byte subformat.
  fmt.LE16(0xFFFE).LE16(6).LE32(48000).LE32(48000 * 24).LE16(24).LE16(32).LE16(22).LE16(24).LE32(0x60F);
  fmt.LE32(1).LE16(0).LE16(0x10).U8(0x80).U8(0).U8(0).U8(0xAA).U8(0).U8(0x38).U8(0x9B).U8(0x71);
  TkelParseResult r = kelParseAsEncoder(W64({{kFmt, fmt.Bytes}, {kData, Samples(240)}}));
  EXPECT_TRUE(r.Recorder->CoversFile());
  ASSERT_EQ(r.Recorder->Packs.size(), 1u);
  const WavpackConfig &c = r.Recorder->Packs[0].Config;
  // 240 bytes in frames of 6 x 4 = 24 bytes.
  EXPECT_EQ(r.Recorder->Packs[0].Frames, 10u);
  EXPECT_EQ(c.bits_per_sample, 24);
  EXPECT_EQ(c.bytes_per_sample, 4);
  EXPECT_EQ(c.num_channels, 6);
  EXPECT_EQ(c.channel_mask, 0x60F);
}

struct TkelW64ToolCase
{
  const char *Name;
  // Shell commands that must write their result to $OUT, at 44100 Hz because the check below
  // expects that rate.
  const char *Commands;
  UInt64 Frames;
  int Bits, Bytes, Channels, Mask;
};

class Wave64ToolFile : public testing::TestWithParam<TkelW64ToolCase>
{
};

TEST_P(Wave64ToolFile, IsPackedWhole)
{
  const TkelW64ToolCase &c = GetParam();
  const std::vector<Byte> file = kelParserToolFile("t.w64", c.Commands);
  // An empty file means the commands produced nothing to parse; the message shows which ones.
  ASSERT_FALSE(file.empty()) << c.Commands;
  TkelParseResult r;
  EXPECT_NE(kelCheckToolFile(r, file, {Tkel7zRiff64Parser::Class()},
                             {Int64(c.Frames), c.Bits, c.Bytes, c.Channels, 0, c.Mask, -1, 44100}),
            nullptr);
}

// Each case synthesizes 0.1 s at 44100 Hz, hence 4410 frames. The mask has one bit per channel:
// 0x3 for two, 0x3F for six.
INSTANTIATE_TEST_SUITE_P(
    Tools, Wave64ToolFile,
    testing::Values(
        TkelW64ToolCase{"Sox16", "sox -n -r 44100 -b 16 -c 2 \"$OUT\" synth 0.1 sine 440", 4410, 16, 2, 2, 0x3},
        TkelW64ToolCase{"Sndfile24", "sox -n -r 44100 -b 24 -c 2 src.wav synth 0.1 sine 440; "
                                     "sndfile-convert src.wav \"$OUT\"",
                        4410, 24, 3, 2, 0x3},
        TkelW64ToolCase{"Wvunpack6ch", "sox -n -r 44100 -b 16 -c 6 src.wav synth 0.1 sine 440; "
                                       "wavpack -q -y src.wav -o src.wv; wvunpack -q -y --w64 src.wv -o \"$OUT\"",
                        4410, 16, 2, 6, 0x3F}),
    [](const testing::TestParamInfo<TkelW64ToolCase> &info) { return std::string(info.param.Name); });
} // namespace
