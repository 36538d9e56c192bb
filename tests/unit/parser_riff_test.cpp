// RIFF/WAVE and RF64: the format check, the chunk walk on small fixtures, and
// files written by sox, ffmpeg and libsndfile.
#include <gtest/gtest.h>

#include "codecs/containers/kel7zRiffParser.h"
#include "parser_Recorder.h"

namespace
{
// Checks how the RIFF parser walks chunks and how it judges a format chunk, on hand-built files
// and on files from common audio tools. Riff joins chunk bodies and patches the size field last,
// and kelParseAsEncoder records what the parser does with the result. The expected walk is a
// string of operations with byte counts: r read, c copied verbatim, p packed as samples, z taken
// by the closing CopyRest. The format cases bypass the walk and call ApplyWaveFormat on a chunk
// body. One more test makes an operation fail and expects the exception to reach the caller.
std::vector<Byte> Fmt(UInt32 code, UInt32 channels, UInt32 rate, UInt32 blockAlign, UInt32 bits)
{
  // The byte rate may wrap in 32 bits: for the highest rate, 0x7FFFFFFF * 4 becomes 0xFFFFFFFC,
  // and RateHighest still expects the chunk to be accepted.
  return TkelFixture().LE16(code).LE16(channels).LE32(rate).LE32(rate * blockAlign).LE16(blockAlign).LE16(bits).Bytes;
}

// Builds the 40-byte extensible form. The extension length 22 covers the valid bits (2), the
// speaker mask (4) and the sub-format (16), whose first four bytes carry the format code. bits is
// the container width and validBits the used part of it.
std::vector<Byte> FmtExt(UInt32 channels, UInt32 blockAlign, UInt32 bits, UInt32 validBits, UInt32 mask,
                         UInt32 subFormat = 1)
{
  TkelFixture f;
  f.Raw(Fmt(0xFFFE, channels, 48000, blockAlign, bits).data(), 16).LE16(22).LE16(validBits).LE32(mask);
  f.LE32(subFormat).LE16(0x0000).LE16(0x0010).U8(0x80).U8(0).U8(0).U8(0xAA).U8(0).U8(0x38).U8(0x9B).U8(0x71);
  return f.Bytes;
}

struct TkelChunk
{
  const char *Id;
  std::vector<Byte> Body;
  // 0xFFFFFFFF would not do as the marker for the default, because the RF64 cases need it as an
  // ordinary field value.
  UInt32 SizeField = 0xFFFFFFFE; // default: the body's length
  bool Pad = true;               // pad byte after an odd body
};

TkelChunk Data(size_t bytes, UInt32 sizeField = 0xFFFFFFFE)
{
  std::vector<Byte> body(bytes);
  // i * 7 alone repeats every 256 bytes. Adding i >> 8 makes neighbouring stretches differ, so a
  // displaced one would change the file.
  for (size_t i = 0; i < bytes; ++i)
    body[i] = Byte(i * 7 + (i >> 8));
  return {"data", body, sizeField};
}

// A RIFF file; riffSize 0 means the real size.
std::vector<Byte> Riff(const std::vector<TkelChunk> &chunks, UInt32 riffSize = 0, const char *tag = "RIFF")
{
  TkelFixture f;
  f.Tag(tag).LE32(0).Tag("WAVE");
  for (const TkelChunk &c : chunks)
  {
    f.Tag(c.Id).LE32(c.SizeField == 0xFFFFFFFE ? UInt32(c.Body.size()) : c.SizeField);
    f.Raw(c.Body.data(), c.Body.size());
    // Padding follows the real length and not the size field. The chunk's size leaves the pad byte
    // out, while the RIFF size below includes it.
    if ((c.Body.size() & 1) && c.Pad)
      f.U8(0);
  }
  // The RIFF size leaves out the 8 bytes of the tag and the size field. Because 0 selects the real
  // size, a fixture cannot hold a zero here.
  f.PatchLE32(4, riffSize ? riffSize : UInt32(f.Size() - 8));
  return f.Bytes;
}

// The body is 28 bytes: three 64-bit values and a table length of zero. In an RF64 file the parser
// reads it as r24 r4; in a plain RIFF file it is copied as c28.
std::vector<Byte> Ds64(UInt64 riffSize, UInt64 dataSize, UInt64 samples)
{
  return TkelFixture().LE64(riffSize).LE64(dataSize).LE64(samples).LE32(0).Bytes;
}

const std::vector<Byte> kStereo16 = Fmt(1, 2, 44100, 4, 16);

struct TkelWalkCase
{
  const char *Name;
  std::vector<Byte> File;
  // A plain file gives r12 for the file header, r8 and r16 for the format chunk, r8 for the data
  // header, then p4000 c0 z0. The c after p is the partial last frame, which is recorded even when
  // it is empty.
  const char *Trace;
  std::vector<UInt64> Frames; // one entry per PackSamples call; empty: the parse fails
  int QMode = 0;
};

class RiffWalk : public testing::TestWithParam<TkelWalkCase>
{
};

// Channel count, mask and sample width are fixed here and are not fields of TkelWalkCase, so a new
// fixture that packs samples has to be 16-bit stereo.
TEST_P(RiffWalk, TakesEveryByteOnceAndPacksTheFrames)
{
  const TkelWalkCase &c = GetParam();
  TkelParseResult r = kelParseAsEncoder(c.File);
  ASSERT_EQ(r.Parser, Tkel7zRiffParser::Class());
  EXPECT_TRUE(r.Recorder->CoversFile());
  EXPECT_EQ(r.Recorder->Trace(), c.Trace);
  std::vector<UInt64> frames;
  for (const TkelPackCallRec &p : r.Recorder->Packs)
  {
    frames.push_back(p.Frames);
    EXPECT_EQ(p.Config.qmode, c.QMode);
    EXPECT_EQ(p.Config.channel_mask, 0x3);
    EXPECT_EQ(p.Config.num_channels, 2);
    EXPECT_EQ(p.Config.bytes_per_sample, 2);
    EXPECT_TRUE(p.Identities.empty() && p.Reorder.empty() && p.LayoutTag == 0);
  }
  EXPECT_EQ(frames, c.Frames);
}

// Shortens the file but leaves its size fields as they were, so the headers promise more than is
// there. keep must not exceed the size, since resize would then append zeros.
std::vector<Byte> Cut(std::vector<Byte> v, size_t keep)
{
  v.resize(keep);
  return v;
}

// The RIFF size does not cover the added bytes, so they have to show up in CopyRest: z100 in
// DataClampedToRiffSize.
std::vector<Byte> WithTail(std::vector<Byte> v, size_t extra)
{
  v.insert(v.end(), extra, 0x55);
  return v;
}

TEST_P(RiffWalk, RestoresThroughTheCodec)
{
  const TkelWalkCase &c = GetParam();
  EXPECT_TRUE(kelParserRoundTrip(c.File, c.Frames));
}

// The numbers follow from the chunk sizes. PartialLastFrame has 4003 bytes: 1000 frames of 4, then
// c3 for the rest and c1 for the pad. DataBeforeFormat stops after the first chunk header and
// leaves 40 + 24 = 64 bytes. PadByteBeyondBudget sets the RIFF size to 4 + 24 + 48 + 11 = 87,
// which ends just before the pad byte. TruncatedInFormat cuts at 12 + 28 + 8 + 6 = 54, so the
// format read yields 6 bytes. SecondFormatAfterSamples keeps its entry in Frames, because the
// samples are packed before the walk stops.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, RiffWalk,
    testing::Values(
        TkelWalkCase{"Plain", Riff({{"fmt ", kStereo16}, Data(4000)}), "r12 r8 r16 r8 p4000 c0 z0", {1000}},
        TkelWalkCase{"BigEndianPcm", Riff({{"fmt ", Fmt(0xFE02, 2, 44100, 4, 16)}, Data(400)}),
                     "r12 r8 r16 r8 p400 c0 z0", {100}, QMODE_BIG_ENDIAN},
        TkelWalkCase{"ListBeforeAndAfterData",
                     Riff({{"LIST", std::vector<Byte>(26, 'a')}, {"fmt ", kStereo16}, Data(400),
                           {"LIST", std::vector<Byte>(10, 'b')}}),
                     "r12 r8 c26 r8 r16 r8 p400 c0 r8 c10 z0", {100}},
        TkelWalkCase{"OddChunksWithPadBytes",
                     Riff({{"fmt ", kStereo16}, {"junk", std::vector<Byte>(5, 'j')}, Data(400),
                           {"note", std::vector<Byte>(3, 'n')}}),
                     "r12 r8 r16 r8 c5 c1 r8 p400 c0 r8 c3 c1 z0", {100}},
        // The partial frame passes verbatim right after the samples, then the pad byte.
        TkelWalkCase{"PartialLastFrame", Riff({{"fmt ", kStereo16}, Data(4003)}), "r12 r8 r16 r8 p4000 c3 c1 z0",
                     {1000}},
        // A data chunk without a whole frame still makes a WAV file: accepted, no samples.
        // The smallest WAV file: 44 bytes, RIFF size 36, no samples.
        TkelWalkCase{"EmptyWavFile", Riff({{"fmt ", kStereo16}, Data(0)}), "r12 r8 r16 r8 p0 c0 z0", {0}},
        TkelWalkCase{"EmptyDataChunk", Riff({{"fmt ", kStereo16}, Data(0), {"LIST", {1, 2}}}),
                     "r12 r8 r16 r8 p0 c0 r8 c2 z0", {0}},
        TkelWalkCase{"DataSmallerThanAFrameThenMoreData", Riff({{"fmt ", kStereo16}, Data(3), Data(8)}),
                     "r12 r8 r16 r8 p0 c3 c1 r8 p8 c0 z0", {0, 2}},
        TkelWalkCase{"TwoDataChunks", Riff({{"fmt ", kStereo16}, Data(40), Data(80)}),
                     "r12 r8 r16 r8 p40 c0 r8 p80 c0 z0", {10, 20}},
        TkelWalkCase{"DataBeforeFormat", Riff({Data(40), {"fmt ", kStereo16}}), "r12 r8 z64", {}},
        TkelWalkCase{"SecondFormatAfterSamples", Riff({{"fmt ", kStereo16}, Data(40), {"fmt ", kStereo16}}),
                     "r12 r8 r16 r8 p40 c0 r8 z16", {10}},
        TkelWalkCase{"FormatOf14Bytes", Riff({{"fmt ", std::vector<Byte>(kStereo16.begin(), kStereo16.begin() + 14)},
                                              Data(40)}),
                     "r12 r8 z62", {}},
        // A format chunk larger than the budget is not read; the file is not accepted.
        TkelWalkCase{"FormatLargerThanBudget", Riff({{"fmt ", kStereo16, 0x1000}, Data(40)}, 60),
                     "r12 r8 z64", {}},
        // Data size beyond the RIFF size: clamped to the budget; what lies beyond goes to CopyRest.
        TkelWalkCase{"DataClampedToRiffSize", WithTail(Riff({{"fmt ", kStereo16}, Data(40, 4000)}), 100),
                     "r12 r8 r16 r8 p40 c0 z100", {10}},
        // The budget ends exactly at an odd chunk: its pad byte is left to CopyRest.
        TkelWalkCase{"PadByteBeyondBudget", Riff({{"fmt ", kStereo16}, Data(40), {"odd ", {1, 2, 3}}}, 87),
                     "r12 r8 r16 r8 p40 c0 r8 c3 z1", {10}},
        // Sizes larger than the file: the pump stops at the end of the file, CopyRest finds nothing.
        TkelWalkCase{"DataLargerThanFile", Cut(Riff({{"fmt ", kStereo16}, Data(4000)}), 44 + 1001),
                     "r12 r8 r16 r8 p1001 c0 z0", {1000}},
        TkelWalkCase{"TruncatedInChunkHeader",
                     Cut(Riff({{"LIST", std::vector<Byte>(8, 'x')}, {"fmt ", kStereo16}, Data(40)}), 56),
                     "r12 r8 c8 r8 r16 r4 z0", {}},
        TkelWalkCase{"TruncatedInFormat",
                     Cut(Riff({{"LIST", std::vector<Byte>(20, 'x')}, {"fmt ", kStereo16}, Data(40)}), 54),
                     "r12 r8 c20 r8 r6 z0", {}},
        // RIFF size 0xFFFFFFFF in a plain RIFF file: walked until a chunk header cannot be read.
        TkelWalkCase{"OpenSizeRiff", Riff({{"fmt ", kStereo16}, Data(40), {"LIST", std::vector<Byte>(4, 'x')}},
                                          0xFFFFFFFF),
                     "r12 r8 r16 r8 p40 c0 r8 c4 r0 z0", {10}},
        TkelWalkCase{"Rf64WithDs64",
                     Riff({{"ds64", Ds64(4 + 36 + 24 + 408 + 12, 400, 100)}, {"fmt ", kStereo16},
                           Data(400, 0xFFFFFFFF), {"LIST", std::vector<Byte>(4, 'x')}},
                          0xFFFFFFFF, "RF64"),
                     "r12 r8 r24 r4 r8 r16 r8 p400 c0 r8 c4 r0 z0", {100}},
        // A ds64 chunk only counts as the first chunk of an RF64 file.
        TkelWalkCase{"Ds64InPlainRiffIsOrdinary",
                     Riff({{"ds64", Ds64(0, 8, 2)}, {"fmt ", kStereo16}, Data(8, 0xFFFFFFFF)}),
                     "r12 r8 c28 r8 r16 r8 p8 c0 z0", {2}},
        // ds64 sizes below what the header itself takes: the budget does not wrap
        // around into an unbounded walk; the format chunk then exceeds it.
        TkelWalkCase{"Ds64RiffSizeTooSmall",
                     Riff({{"ds64", Ds64(4, 400, 100)}, {"fmt ", kStereo16}, Data(400, 0xFFFFFFFF)}, 0xFFFFFFFF,
                          "RF64"),
                     "r12 r8 r24 r4 r8 z424", {}}),
    [](const testing::TestParamInfo<TkelWalkCase> &info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------- the format check
struct TkelFormatCase
{
  const char *Name;
  std::vector<Byte> Body;
  bool Accepted;
  // Refused cases leave these out. They become zero, and the test returns before it compares them.
  int Bits, Bytes, Channels, QMode, Mask, FloatNormExp, Rate;
};

class WaveFormat : public testing::TestWithParam<TkelFormatCase>
{
};

TEST_P(WaveFormat, AcceptsAndDescribes)
{
  const TkelFormatCase &c = GetParam();
  // The zeros matter: ExtMaskZero expects a mask of 0 because ApplyWaveFormat leaves the field
  // alone there, so an uninitialized value would decide the result.
  WavpackConfig config{};
  const bool accepted = Tkel7zRiffParser::ApplyWaveFormat(UInt32(c.Body.size()), c.Body.data(), config);
  ASSERT_EQ(accepted, c.Accepted);
  if (!accepted)
    return;
  EXPECT_EQ(config.bits_per_sample, c.Bits);
  EXPECT_EQ(config.bytes_per_sample, c.Bytes);
  EXPECT_EQ(config.num_channels, c.Channels);
  EXPECT_EQ(config.qmode, c.QMode);
  EXPECT_EQ(config.channel_mask, c.Mask);
  EXPECT_EQ(config.float_norm_exp, c.FloatNormExp);
  EXPECT_EQ(config.sample_rate, c.Rate);
}

// Pads with zeros up to size. Growing a 16-byte body to 18 adds an extension length of 0, so
// ExtensibleIn18Bytes has the extensible code without a mask or sub-format.
std::vector<Byte> Grow(std::vector<Byte> v, size_t size)
{
  v.resize(size, 0);
  return v;
}

// Bytes per sample are the block align divided by the channels: 18 / 6 = 3 in Six24. They must
// hold the bits, so ContainerTooSmall fails with 4 / 2 = 2 bytes for 24 bits, and
// FiveBytesPerSample fails with 10 / 2 = 5. In the extensible form the valid bits replace the
// container width, as in Ext51_24in32, unless they are 0. The plain form has no mask, so the
// channel count sets it: 0x4 for mono, 0x3F for six, and no more than 18 bits even for 20
// channels.
INSTANTIATE_TEST_SUITE_P(
    Formats, WaveFormat,
    testing::Values(
        TkelFormatCase{"Stereo16", kStereo16, true, 16, 2, 2, 0, 0x3, 0, 44100},
        TkelFormatCase{"Mono8", Fmt(1, 1, 44100, 1, 8), true, 8, 1, 1, 0, 0x4, 0, 44100},
        TkelFormatCase{"Six24", Fmt(1, 6, 44100, 18, 24), true, 24, 3, 6, 0, 0x3F, 0, 44100},
        TkelFormatCase{"Eighteen16", Fmt(1, 18, 44100, 36, 16), true, 16, 2, 18, 0, 0x3FFFF, 0, 44100},
        TkelFormatCase{"Twenty16", Fmt(1, 20, 44100, 40, 16), true, 16, 2, 20, 0, 0x3FFFF, 0, 44100},
        TkelFormatCase{"Float32", Fmt(3, 2, 44100, 8, 32), true, 32, 4, 2, 0, 0x3, 127, 44100},
        TkelFormatCase{"BigEndianPcm", Fmt(0xFE02, 2, 44100, 4, 16), true, 16, 2, 2, QMODE_BIG_ENDIAN, 0x3, 0, 44100},
        TkelFormatCase{"TwelveBitsInTwoBytes", Fmt(1, 1, 44100, 2, 12), true, 12, 2, 1, 0, 0x4, 0, 44100},
        TkelFormatCase{"Ext51_24in32", FmtExt(6, 24, 32, 24, 0x60F), true, 24, 4, 6, 0, 0x60F, 0, 48000},
        TkelFormatCase{"ExtFloat", FmtExt(2, 8, 32, 32, 0x3, 3), true, 32, 4, 2, 0, 0x3, 127, 48000},
        TkelFormatCase{"ExtValidBitsZero", FmtExt(2, 4, 16, 0, 0x3), true, 16, 2, 2, 0, 0x3, 0, 48000},
        // A zero mask in a 40-byte chunk leaves the mask unset.
        TkelFormatCase{"ExtMaskZero", FmtExt(4, 8, 16, 16, 0), true, 16, 2, 4, 0, 0, 0, 48000},
        TkelFormatCase{"ExtBigEndianSubFormat", FmtExt(1, 2, 16, 16, 0x4, 0xFE02), true, 16, 2, 1, QMODE_BIG_ENDIAN,
                       0x4, 0, 48000},
        TkelFormatCase{"ExtensibleIn18Bytes", Grow(Fmt(0xFFFE, 2, 44100, 4, 16), 18), false},
        TkelFormatCase{"ExtUnknownSubFormat", FmtExt(2, 4, 16, 16, 3, 2), false},
        TkelFormatCase{"Float24", Fmt(3, 2, 44100, 6, 24), false},
        TkelFormatCase{"ZeroChannels", Fmt(1, 0, 44100, 4, 16), false},
        TkelFormatCase{"Channels257", Fmt(1, 257, 44100, 514, 16), false},
        TkelFormatCase{"AlignNotMultipleOfChannels", Fmt(1, 4, 44100, 6, 8), false},
        TkelFormatCase{"FiveBytesPerSample", Fmt(1, 2, 44100, 10, 32), false},
        TkelFormatCase{"ContainerTooSmall", Fmt(1, 2, 44100, 4, 24), false},
        TkelFormatCase{"ZeroBits", Fmt(1, 2, 44100, 4, 0), false},
        TkelFormatCase{"Bits33", Fmt(1, 1, 44100, 4, 33), false},
        TkelFormatCase{"ZeroBlockAlign", Fmt(1, 2, 44100, 0, 16), false},
        TkelFormatCase{"Adpcm", Fmt(2, 2, 44100, 4, 16), false},
        // Rates the library takes: 1 to 2^31 - 1.
        TkelFormatCase{"RateOne", Fmt(1, 2, 1, 4, 16), true, 16, 2, 2, 0, 0x3, 0, 1},
        TkelFormatCase{"RateHighest", Fmt(1, 2, 0x7FFFFFFF, 4, 16), true, 16, 2, 2, 0, 0x3, 0, 0x7FFFFFFF},
        TkelFormatCase{"RateZero", Fmt(1, 2, 0, 4, 16), false},
        TkelFormatCase{"Rate2Pow31", Fmt(1, 2, 0x80000000u, 4, 16), false},
        TkelFormatCase{"RateAllOnes", Fmt(1, 2, 0xFFFFFFFFu, 4, 16), false}),
    [](const testing::TestParamInfo<TkelFormatCase> &info) { return std::string(info.param.Name); });

// The smallest size accepted is 36: 4 bytes for "WAVE", 24 for the format chunk and 8 for an empty
// data chunk's header. Detect gets 12 bytes here, so it goes by the size field and not by the
// file's length.
TEST(RiffDetect, NeedsRiffSizeOfAnEmptyWavAndTheWaveForm)
{
  struct
  {
    std::vector<Byte> File;
    bool Detected;
  } cases[] = {
      {Riff({{"fmt ", kStereo16}, Data(8)}), true},
      {Riff({{"fmt ", kStereo16}, Data(8)}, 35), false},
      {Riff({{"fmt ", kStereo16}, Data(8)}, 36), true},
      {Riff({{"fmt ", kStereo16}, Data(8)}, 0, "RIFX"), false},
  };
  for (auto &c : cases)
    EXPECT_EQ(Tkel7zRiffParser::Class()->Detect(c.File.data(), 12), c.Detected);
  // A file shorter than 44 bytes is not offered to the RIFF parser at all.
  TkelParseResult shortFile = kelParseAsEncoder(Cut(Riff({{"fmt ", kStereo16}, Data(8)}), 43));
  EXPECT_EQ(shortFile.Parser, nullptr);
}

TEST(RiffWalkErrors, EncoderFailuresPassOutUnchanged)
{
  // The third operation (the format body) raises, as a failing host read would.
  const std::vector<Byte> file = Riff({{"fmt ", kStereo16}, Data(40)});
  try
  {
    kelParseAsEncoder(file, 3);
    FAIL() << "no exception";
  }
  catch (const Exception &e)
  {
    // Treating a failed read as a refused format and going on with CopyRest would hide the error
    // from the caller.
    EXPECT_EQ(HResultFromException(e), E_FAIL);
  }
}

// ---------------------------------------------------------------- files made by tools
struct TkelToolCase
{
  const char *Name;
  const char *Commands; // write $OUT
  // Counts frames and not single samples: 0.1 s at 44100 Hz gives 4410 for mono and stereo alike.
  UInt64 Frames;
  int Bits, Bytes, Channels, QMode, Mask, FloatNormExp, Rate;
};

class RiffToolFile : public testing::TestWithParam<TkelToolCase>
{
};

TEST_P(RiffToolFile, IsPackedWhole)
{
  const TkelToolCase &c = GetParam();
  const std::vector<Byte> file = kelParserToolFile("t.wav", c.Commands);
  ASSERT_FALSE(file.empty()) << c.Commands;
  TkelParseResult r;
  const TkelPackCallRec *p = kelCheckToolFile(
      r, file, {Tkel7zRiffParser::Class()},
      {Int64(c.Frames), c.Bits, c.Bytes, c.Channels, c.QMode, c.Mask, c.FloatNormExp, c.Rate});
  // p is dereferenced below, so a null result has to end the test here.
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(p->Identities.empty());
  EXPECT_TRUE(p->Reorder.empty());
  EXPECT_EQ(p->LayoutTag, 0u);
}

// A string literal, so the compiler joins it to the options written after it. The rate is fixed at
// 44100, and Sox96k therefore spells out its whole command.
#define SOX "sox -n -r 44100 "
// Generates 0.1 s at 48000 Hz, hence 4800 frames. -nostdin keeps ffmpeg from reading the input of
// the test run, and -y lets it overwrite the output.
#define FF "ffmpeg -nostdin -loglevel error -y -f lavfi -i 'sine=frequency=440:duration=0.1:sample_rate=48000' "

// The RF64 files are expected at the same parser class as plain WAV. SndfileRf64 converts to a
// name ending in .rf64, because sndfile-convert picks the container by the extension, and then
// moves the result to $OUT.
INSTANTIATE_TEST_SUITE_P(
    Tools, RiffToolFile,
    testing::Values(
        TkelToolCase{"Sox8Mono", SOX "-b 8 -e unsigned -c 1 \"$OUT\" synth 0.1 sine 440", 4410, 8, 1, 1, 0, 0x4, 0,
                     44100},
        TkelToolCase{"Sox16Stereo", SOX "-b 16 -c 2 \"$OUT\" synth 0.1 sine 440", 4410, 16, 2, 2, 0, 0x3, 0, 44100},
        TkelToolCase{"Sox24Stereo", SOX "-b 24 -c 2 \"$OUT\" synth 0.1 sine 440", 4410, 24, 3, 2, 0, 0x3, 0, 44100},
        TkelToolCase{"Sox32Int", SOX "-b 32 -e signed -c 2 \"$OUT\" synth 0.1 sine 440", 4410, 32, 4, 2, 0, 0x3, 0,
                     44100},
        TkelToolCase{"Sox32Float", SOX "-b 32 -e floating-point -c 2 \"$OUT\" synth 0.1 sine 440", 4410, 32, 4, 2,
                     0, 0x3, 127, 44100},
        TkelToolCase{"Sox96k", "sox -n -r 96000 -b 16 -c 2 \"$OUT\" synth 0.1 sine 440", 9600, 16, 2, 2, 0, 0x3, 0,
                     96000},
        // ffmpeg writes WAVE_FORMAT_EXTENSIBLE with the 5.1 mask.
        TkelToolCase{"Ffmpeg51", FF "-af 'pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0' -c:a pcm_s24le \"$OUT\"",
                     4800, 24, 3, 6, 0, 0x3F, 0, 48000},
        TkelToolCase{"FfmpegRf64", FF "-ac 2 -c:a pcm_s16le -rf64 always \"$OUT\"", 4800, 16, 2, 2, 0, 0x3, 0,
                     48000},
        TkelToolCase{"FfmpegListInfo", FF "-ac 1 -c:a pcm_s16le -metadata title=Quenvar -metadata artist=Someone "
                                          "-write_bext 1 \"$OUT\"",
                     4800, 16, 2, 1, 0, 0x4, 0, 48000},
        TkelToolCase{"SndfileRf64", SOX "-b 16 -c 2 src.wav synth 0.1 sine 440; sndfile-convert src.wav t.rf64; "
                                        "mv t.rf64 \"$OUT\"",
                     4410, 16, 2, 2, 0, 0x3, 0, 44100}),
    [](const testing::TestParamInfo<TkelToolCase> &info) { return std::string(info.param.Name); });
} // namespace
