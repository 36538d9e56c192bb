// AIFF and AIFF-C: COMM and SSND chunks, compression types, 80-bit sample
// rates, on small fixtures and on files written by sox, ffmpeg and wvunpack.
#include <gtest/gtest.h>

#include <cmath>

#include "codecs/containers/kel7zAifParser.h"
#include "parser_Recorder.h"

namespace
{
// The 80-bit extended form of a positive rate (or of 0).
TkelFixture &Extended(TkelFixture &f, double rate)
{
  // Zero has no leading 1 bit to normalise, so it is written as ten zero bytes; the formula below
  // would give it the exponent field 16382.
  if (rate == 0)
    return f.Fill(10);
  int exponent;
  const double m = std::frexp(rate, &exponent); // rate = m * 2^exponent, 0.5 <= m < 1
  // Since m is at least 0.5 and below 1, the product lies from 2^63 up to but not including 2^64.
  // It fits UInt64 and has its top bit set, which this format stores explicitly instead of
  // implying it.
  const UInt64 significand = UInt64(std::ldexp((long double)m, 64));
  // The format counts the significand as 1.x, hence the 1 taken off before the bias of 16383 is
  // added. For 44100, frexp gives the exponent 16, so the field is 16398 = 0x400E and the
  // significand starts with 0xAC44.
  return f.BE16(UInt32(exponent - 1 + 16383)).BE64(significand);
}

struct TkelComm
{
  // Two channels of 16 bits make 4 bytes per frame, so the default 1000 frames need 4000 bytes of
  // sound. Fixtures with less sound data expect fewer frames: 40 bytes pack as 10.
  UInt32 Channels = 2;
  UInt32 Frames = 1000;
  UInt32 Bits = 16;
  double Rate = 44100;
  const char *Compression = nullptr; // AIFF-C only
  UInt32 SizeOverride = 0;
};

// Builds the chunk body without its header: 2 + 4 + 2 + 10 = 18 bytes for AIFF. A compression type
// adds 4 bytes of tag and 2 for the empty name, giving 24, which the AIFF-C traces show as r22 r2.
std::vector<Byte> Comm(const TkelComm &c)
{
  TkelFixture f;
  f.BE16(c.Channels).BE32(c.Frames).BE16(c.Bits);
  Extended(f, c.Rate);
  if (c.Compression)
    f.Tag(c.Compression).U8(0).U8(0); // empty compression name and its pad
  return f.Bytes;
}

struct TkelIffChunk
{
  const char *Id;
  std::vector<Byte> Body;
  // A different value goes into the header while the body stays whole, which is how a 24-byte COMM
  // body gets to claim 22 bytes.
  UInt32 SizeField = 0xFFFFFFFF; // default: the body's length
};

// The body starts with the offset and a zero block size, 8 bytes in all, then offset bytes of 0xEE
// filler ahead of the samples. The samples follow a changing pattern, so that lost or shifted
// bytes show up in the round trip. The extra bytes continue the same pattern past the sound that
// COMM declares.
std::vector<Byte> Ssnd(size_t sampleBytes, UInt32 offset = 0, size_t extra = 0)
{
  TkelFixture f;
  f.BE32(offset).BE32(0).Fill(offset, 0xEE);
  for (size_t i = 0; i < sampleBytes + extra; ++i)
    f.U8(UInt32(i * 5));
  return f.Bytes;
}

std::vector<Byte> Form(const char *type, const std::vector<TkelIffChunk> &chunks, UInt32 formSize = 0)
{
  TkelFixture f;
  // The size is a placeholder, patched at offset 4 once all chunks are in place.
  f.Tag("FORM").BE32(0).Tag(type);
  for (const TkelIffChunk &c : chunks)
  {
    f.Tag(c.Id).BE32(c.SizeField != 0xFFFFFFFF ? c.SizeField : UInt32(c.Body.size()));
    f.Raw(c.Body.data(), c.Body.size());
    // IFF chunks start at even offsets, and the pad byte is not counted in the chunk's size field.
    // A NAME body of 5 bytes therefore appears in the trace as c5 c1.
    if (c.Body.size() & 1)
      f.U8(0);
  }
  // The form size leaves out the first 8 bytes of the file. ChunkBeyondForm passes 40, so the form
  // ends at byte 48 while the APPL body runs from 46 to 56; the walk stops there and the 10 bytes
  // are left as z10.
  f.PatchBE32(4, formSize ? formSize : UInt32(f.Size() - 8));
  return f.Bytes;
}

struct TkelAifCase
{
  const char *Name;
  std::vector<Byte> File;
  // One letter and byte count per step: r for bytes read as structure, c for bytes copied, p for
  // packed samples and z for what is left to CopyRest. The counts add up to the file size, for
  // Stereo16 12 + 8 + 18 + 8 + 4 + 4 + 4000 = 4054.
  const char *Trace;
  // One entry per pack call. An empty list means the sound was not packed, unlike {0}, which is a
  // pack call for no frames.
  std::vector<UInt64> Frames;
  // 0 stands for little-endian samples, as with "sowt"; QMODE_SIGNED_BYTES is added for 8-bit
  // samples in either order.
  int QMode = QMODE_BIG_ENDIAN;
  // The rate is rounded to an integer with ties going to the even one: 8000.5 gives 8000 and
  // 8001.5 gives 8002. A rate of 0.5 thus becomes 0 and the file is not packed; neither is 2^24,
  // one above the highest accepted rate, 16777215.
  int Rate = 44100;
  int FloatNormExp = 0;
};

class AifWalk : public testing::TestWithParam<TkelAifCase>
{
};

TEST_P(AifWalk, TakesEveryByteOnceAndPacksTheFrames)
{
  const TkelAifCase &c = GetParam();
  TkelParseResult r = kelParseAsEncoder(c.File);
  ASSERT_NE(r.Parser, nullptr);
  // Byte 11 is the last letter of the form type, which is what tells AIFC from AIFF.
  EXPECT_EQ(r.Parser, c.File[11] == 'C' ? Tkel7zAifCParser::Class() : Tkel7zAifParser::Class());
  EXPECT_TRUE(r.Recorder->CoversFile());
  EXPECT_EQ(r.Recorder->Trace(), c.Trace);
  std::vector<UInt64> frames;
  // With no pack calls the loop checks nothing; the comparison of frames after it is what notices
  // a missing or additional call.
  for (const TkelPackCallRec &p : r.Recorder->Packs)
  {
    frames.push_back(p.Frames);
    EXPECT_EQ(p.Config.qmode, c.QMode);
    EXPECT_EQ(p.Config.sample_rate, c.Rate);
    EXPECT_EQ(p.Config.float_norm_exp, c.FloatNormExp);
    EXPECT_EQ(p.Config.channel_mask, 0);
    EXPECT_TRUE(p.Identities.empty() && p.Reorder.empty() && p.LayoutTag == 0);
  }
  EXPECT_EQ(frames, c.Frames);
}

// Takes its argument by value, so the shared constants stay unchanged and a table entry can state
// just the field it varies. Lambdas without captures convert to the function pointer.
TkelComm With(TkelComm c, void (*change)(TkelComm &))
{
  change(c);
  return c;
}

const TkelComm kStereo;
const TkelComm kSowt = With(kStereo, [](TkelComm &c) { c.Compression = "sowt"; });

TEST_P(AifWalk, RestoresThroughTheCodec)
{
  const TkelAifCase &c = GetParam();
  // Also run for the fixtures that are not packed, where the frame list is empty and the whole
  // file has to survive as plain bytes.
  EXPECT_TRUE(kelParserRoundTrip(c.File, c.Frames));
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, AifWalk,
    testing::Values(
        TkelAifCase{"Stereo16", Form("AIFF", {{"COMM", Comm(kStereo)}, {"SSND", Ssnd(4000)}}),
                    "r12 r8 r18 r8 r4 r4 p4000 z0", {1000}},
        TkelAifCase{"Mono16", Form("AIFF", {{"COMM", Comm(With(kStereo, [](TkelComm &c) { c.Channels = 1; }))},
                                            {"SSND", Ssnd(2000)}}),
                    "r12 r8 r18 r8 r4 r4 p2000 z0", {1000}},
        // More sound data than the COMM chunk declares: the surplus goes to CopyRest.
        TkelAifCase{"FramesCappedAtComm", Form("AIFF", {{"COMM", Comm(kStereo)}, {"SSND", Ssnd(4000, 0, 400)}}),
                    "r12 r8 r18 r8 r4 r4 p4000 z400", {1000}},
        TkelAifCase{"SsndOffset8", Form("AIFF", {{"COMM", Comm(kStereo)}, {"SSND", Ssnd(4000, 8)}}),
                    "r12 r8 r18 r8 r4 r4 c8 p4000 z0", {1000}},
        TkelAifCase{"EmptySound", Form("AIFF", {{"COMM", Comm(With(kStereo, [](TkelComm &c) { c.Frames = 0; }))},
                                                {"SSND", Ssnd(0)}}),
                    "r12 r8 r18 r8 r4 r4 p0 z0", {0}},
        TkelAifCase{"SsndOffsetBeyondData",
                    Form("AIFF", {{"COMM", Comm(kStereo)}, {"SSND", TkelFixture().BE32(16).BE32(0).Fill(8).Bytes}}),
                    "r12 r8 r18 r8 r4 r4 z8", {}},
        TkelAifCase{"OddNameChunk",
                    Form("AIFF", {{"NAME", {'Q', 'u', 'e', 'n', 'v'}}, {"COMM", Comm(kStereo)}, {"SSND", Ssnd(40)},
                                  {"ANNO", {'x'}}}),
                    "r12 r8 c5 c1 r8 r18 r8 r4 r4 p40 z10", {10}},
        TkelAifCase{"SsndBeforeComm", Form("AIFF", {{"SSND", Ssnd(40)}, {"COMM", Comm(kStereo)}}), "r12 r8 z74", {}},
        TkelAifCase{"CommOf20Bytes", Form("AIFF", {{"COMM", TkelFixture().Raw(Comm(kStereo).data(), 18).BE16(0).Bytes},
                                                {"SSND", Ssnd(40)}}),
                    "r12 r8 z76", {}},
        TkelAifCase{"Rate8000_5", Form("AIFF", {{"COMM", Comm(With(kStereo, [](TkelComm &c) { c.Rate = 8000.5; }))},
                                                {"SSND", Ssnd(40)}}),
                    "r12 r8 r18 r8 r4 r4 p40 z0", {10}, QMODE_BIG_ENDIAN, 8000},
        TkelAifCase{"Rate8001_5", Form("AIFF", {{"COMM", Comm(With(kStereo, [](TkelComm &c) { c.Rate = 8001.5; }))},
                                                {"SSND", Ssnd(40)}}),
                    "r12 r8 r18 r8 r4 r4 p40 z0", {10}, QMODE_BIG_ENDIAN, 8002},
        TkelAifCase{"RateHalf", Form("AIFF", {{"COMM", Comm(With(kStereo, [](TkelComm &c) { c.Rate = 0.5; }))},
                                              {"SSND", Ssnd(40)}}),
                    "r12 r8 r18 z56", {}},
        TkelAifCase{"Rate2To24", Form("AIFF", {{"COMM", Comm(With(kStereo, [](TkelComm &c) { c.Rate = 16777216; }))},
                                               {"SSND", Ssnd(40)}}),
                    "r12 r8 r18 z56", {}},
        TkelAifCase{"RateTop", Form("AIFF", {{"COMM", Comm(With(kStereo, [](TkelComm &c) { c.Rate = 16777215; }))},
                                             {"SSND", Ssnd(40)}}),
                    "r12 r8 r18 r8 r4 r4 p40 z0", {10}, QMODE_BIG_ENDIAN, 16777215},
        // 8-bit AIFF samples are two's complement.
        TkelAifCase{"Signed8", Form("AIFF", {{"COMM", Comm(With(kStereo, [](TkelComm &c) { c.Bits = 8; }))},
                                             {"SSND", Ssnd(2000)}}),
                    "r12 r8 r18 r8 r4 r4 p2000 z0", {1000}, QMODE_BIG_ENDIAN | QMODE_SIGNED_BYTES},
        TkelAifCase{"Bits33", Form("AIFF", {{"COMM", Comm(With(kStereo, [](TkelComm &c) { c.Bits = 33; }))},
                                            {"SSND", Ssnd(40)}}),
                    "r12 r8 r18 z56", {}},
        TkelAifCase{"NoChannels", Form("AIFF", {{"COMM", Comm(With(kStereo, [](TkelComm &c) { c.Channels = 0; }))},
                                                {"SSND", Ssnd(40)}}),
                    "r12 r8 r18 z56", {}},
        TkelAifCase{"SecondComm", Form("AIFF", {{"COMM", Comm(kStereo)}, {"COMM", Comm(kStereo)}, {"SSND", Ssnd(40)}}),
                    "r12 r8 r18 r8 z74", {}},
        TkelAifCase{"ChunkBeyondForm", Form("AIFF", {{"COMM", Comm(kStereo)}, {"APPL", std::vector<Byte>(10)}}, 40),
                    "r12 r8 r18 r8 z10", {}},
        // AIFF-C
        TkelAifCase{"Sowt", Form("AIFC", {{"COMM", Comm(kSowt)}, {"SSND", Ssnd(400)}}), "r12 r8 r22 r2 r8 r4 r4 p400 z0",
                    {100}, 0},
        TkelAifCase{"None", Form("AIFC", {{"FVER", {0xA2, 0x80, 0x51, 0x40}},
                                          {"COMM", Comm(With(kStereo, [](TkelComm &c) { c.Compression = "NONE"; }))},
                                          {"SSND", Ssnd(400)}}),
                    "r12 r8 c4 r8 r22 r2 r8 r4 r4 p400 z0", {100}},
        TkelAifCase{"Fl32", Form("AIFC", {{"COMM", Comm(With(kStereo, [](TkelComm &c) {
                                             // The floating-point type needs 32-bit samples to be
                                             // packed. It keeps the big-endian flag and sets
                                             // float_norm_exp to 127; 800 bytes at 8 per frame
                                             // give 100 frames.
                                             c.Compression = "fl32";
                                             c.Bits = 32;
                                           }))},
                                          {"SSND", Ssnd(800)}}),
                    "r12 r8 r22 r2 r8 r4 r4 p800 z0", {100}, QMODE_BIG_ENDIAN, 44100, 127},
        TkelAifCase{"FL32", Form("AIFC", {{"COMM", Comm(With(kStereo, [](TkelComm &c) {
                                             // The upper-case spelling is accepted as well and has
                                             // to give the same result as "fl32".
                                             c.Compression = "FL32";
                                             c.Bits = 32;
                                           }))},
                                          {"SSND", Ssnd(800)}}),
                    "r12 r8 r22 r2 r8 r4 r4 p800 z0", {100}, QMODE_BIG_ENDIAN, 44100, 127},
        TkelAifCase{"Fl32With24Bits",
                    Form("AIFC", {{"COMM", Comm(With(kStereo, [](TkelComm &c) {
                                     c.Compression = "fl32";
                                     // Float samples of 24 bits are refused once COMM has been
                                     // read, so the rest stays unparsed: 8 bytes of chunk header,
                                     // 8 of SSND fields and 600 of samples make z616.
                                     c.Bits = 24;
                                   }))},
                                  {"SSND", Ssnd(600)}}),
                    "r12 r8 r22 r2 z616", {}},
        TkelAifCase{"Adpcm", Form("AIFC", {{"COMM", Comm(With(kStereo, [](TkelComm &c) { c.Compression = "ima4"; }))},
                                           {"SSND", Ssnd(40)}}),
                    "r12 r8 r22 r2 z56", {}},
        TkelAifCase{"AifcCommOf22Bytes", Form("AIFC", {{"COMM", Comm(kSowt), 22}, {"SSND", Ssnd(40)}}), "r12 r8 z80",
                    {}},
        TkelAifCase{"SowtSigned8", Form("AIFC", {{"COMM", Comm(With(kSowt, [](TkelComm &c) { c.Bits = 8; }))},
                                                 {"SSND", Ssnd(200)}}),
                    "r12 r8 r22 r2 r8 r4 r4 p200 z0", {100}, QMODE_SIGNED_BYTES}),
    [](const testing::TestParamInfo<TkelAifCase> &info) { return std::string(info.param.Name); });

TEST(AifDetect, FormSizeReadBigEndian)
{
  TkelFixture f;
  f.Tag("FORM").BE32(30).Tag("AIFF");
  // Read in the wrong byte order, 30 would become 0x1E000000 and clear any small lower limit. Its
  // refusal, with 35 accepted, shows both the limit and the byte order.
  EXPECT_FALSE(Tkel7zAifParser::Class()->Detect(f.Bytes.data(), 12));
  f.PatchBE32(4, 35);
  EXPECT_TRUE(Tkel7zAifParser::Class()->Detect(f.Bytes.data(), 12));
  f.PatchBE32(4, 4096);
  EXPECT_TRUE(Tkel7zAifParser::Class()->Detect(f.Bytes.data(), 12));
  // The size is large enough here, so the refusal comes from the form type alone.
  EXPECT_FALSE(Tkel7zAifCParser::Class()->Detect(f.Bytes.data(), 12));
  TkelFixture c;
  c.Tag("FORM").BE32(40).Tag("AIFC");
  // AIFF-C has a higher lower limit than AIFF: 40 is still too small and 41 is enough.
  EXPECT_FALSE(Tkel7zAifCParser::Class()->Detect(c.Bytes.data(), 12));
  c.PatchBE32(4, 41);
  EXPECT_TRUE(Tkel7zAifCParser::Class()->Detect(c.Bytes.data(), 12));
}

TEST(AifRate, ExtendedPrecisionConversion)
{
  struct
  {
    // Sign and exponent in two bytes, then the 64-bit significand, big-endian. For the first row
    // 0x400E - 16383 = 15, and 0xAC44 / 2^15 * 2^15 = 44100.
    Byte Bytes[10];
    long double Value;
  } cases[] = {
      {{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, 44100},
      {{0x40, 0x0F, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}, 96000},
      {{0x3F, 0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0}, 0.5},
      {{0xC0, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, -44100},
      // 8000.5 plus 2^-51: lost in a double, kept here, so it rounds up.
      {{0x40, 0x0B, 0xFA, 0x04, 0, 0, 0, 0, 0, 0x01}, 8000.5L + std::ldexp(1.0L, -51)},
  };
  // Exact comparison is intended. The last row needs all 64 bits of the significand, since its
  // lowest bit is worth 2^(12 - 63) = 2^-51.
  for (auto &c : cases)
    EXPECT_EQ(kelExtendedToLongDouble(c.Bytes), c.Value);
  TkelFixture f;
  // Keeps channels, frames and bits from the normal COMM body, 2 + 4 + 2 bytes, and puts the
  // hand-written rate where the usual one would be, for 18 bytes again.
  f.Raw(Comm(kStereo).data(), 8);
  f.Raw(cases[4].Bytes, 10);
  TkelParseResult r = kelParseAsEncoder(Form("AIFF", {{"COMM", f.Bytes}, {"SSND", Ssnd(40)}}));
  ASSERT_EQ(r.Recorder->Packs.size(), 1u);
  // An exact 8000.5 is a tie and rounds to 8000, as the Rate8000_5 fixture expects. The tiny
  // excess breaks the tie, so a detour through double would show up here as 8000.
  EXPECT_EQ(r.Recorder->Packs[0].Config.sample_rate, 8001);
}

struct TkelAifToolCase
{
  const char *Name;
  // The extension matters: sox and ffmpeg choose the container they write from the output name.
  const char *File;
  const char *Commands;
  UInt64 Frames;
  int Bits, Bytes, Channels, QMode, FloatNormExp, Rate;
};

class AifToolFile : public testing::TestWithParam<TkelAifToolCase>
{
};

TEST_P(AifToolFile, IsPackedWhole)
{
  const TkelAifToolCase &c = GetParam();
  const std::vector<Byte> file = kelParserToolFile(c.File, c.Commands);
  // An empty result fails the test rather than skipping it, and the commands are printed so they
  // can be run by hand.
  ASSERT_FALSE(file.empty()) << c.Commands;
  TkelParseResult r;
  // Both classes are allowed because this table mixes AIFF and AIFF-C output.
  EXPECT_NE(kelCheckToolFile(r, file, {Tkel7zAifParser::Class(), Tkel7zAifCParser::Class()},
                             {Int64(c.Frames), c.Bits, c.Bytes, c.Channels, c.QMode, -1, c.FloatNormExp, c.Rate}),
            nullptr);
}

// These macros are joined by literal concatenation, so their blanks and semicolons are part of the
// shell commands. With -n sox reads no input and takes its sound from the synth effect that SYN
// appends after the output name.
#define SOXN "sox -n -r 44100 "
// 0.1 seconds at 44100 Hz gives the 4410 frames expected in the table.
#define SYN " synth 0.1 sine 440"
// Prepares s.wv through an intermediate WAV file and ends in a semicolon, so the wvunpack command
// can follow directly.
#define WV_FROM_WAV SOXN "-b 16 -c 2 s.wav" SYN "; wavpack -q -y s.wav -o s.wv; "
constexpr int BE = QMODE_BIG_ENDIAN;

INSTANTIATE_TEST_SUITE_P(
    Tools, AifToolFile,
    testing::Values(
        TkelAifToolCase{"Sox8Mono", "t.aiff", SOXN "-b 8 -c 1 \"$OUT\"" SYN, 4410, 8, 1, 1, BE | QMODE_SIGNED_BYTES, 0,
                        44100},
        TkelAifToolCase{"Sox16Stereo", "t.aiff", SOXN "-b 16 -c 2 \"$OUT\"" SYN, 4410, 16, 2, 2, BE, 0, 44100},
        TkelAifToolCase{"Sox24Mono", "t.aiff", SOXN "-b 24 -c 1 \"$OUT\"" SYN, 4410, 24, 3, 1, BE, 0, 44100},
        TkelAifToolCase{"Sox32Stereo", "t.aiff", SOXN "-b 32 -c 2 \"$OUT\"" SYN, 4410, 32, 4, 2, BE, 0, 44100},
        TkelAifToolCase{"WvunpackAif", "t.aif", WV_FROM_WAV "wvunpack -q -y --aif s.wv -o \"$OUT\"", 4410, 16, 2, 2,
                        BE, 0, 44100},
        TkelAifToolCase{"WvunpackAifLe", "t.aif", WV_FROM_WAV "wvunpack -q -y --aif-le s.wv -o \"$OUT\"", 4410, 16, 2,
                        2, 0, 0, 44100},
        TkelAifToolCase{"FfmpegSowt", "t.aifc",
                        "ffmpeg -nostdin -loglevel error -y -f lavfi -i "
                        "'sine=frequency=440:duration=0.1:sample_rate=48000' -ac 2 -c:a pcm_s16le \"$OUT\"",
                        4800, 16, 2, 2, 0, 0, 48000},
        TkelAifToolCase{"SoxFl32", "t.aifc", SOXN "-e floating-point -b 32 -c 2 \"$OUT\"" SYN, 4410, 32, 4, 2, BE, 127,
                        44100},
        TkelAifToolCase{"SoxNone", "t.aifc", SOXN "-b 16 -c 2 \"$OUT\"" SYN, 4410, 16, 2, 2, BE, 0, 44100}),
    [](const testing::TestParamInfo<TkelAifToolCase> &info) { return std::string(info.param.Name); });
} // namespace
