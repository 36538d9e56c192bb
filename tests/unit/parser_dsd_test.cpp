// DSDIFF and DSF: the property walk, compression types, channel identifiers,
// DSF block layouts and bit orders, and files written by wvunpack from WavPack
// DSD made from a sigma-delta stream.
#include <gtest/gtest.h>

#include "codecs/containers/kel7zDsdParsers.h"
#include "kelTestPlugin.h"
#include "kelTestStreams.h"
#include "parser_Recorder.h"

namespace
{
// Builds DSDIFF and DSF files byte by byte, runs them through kelParseAsEncoder and compares the
// recorded operations with a trace written by hand. In a trace, r stands for bytes read, c for
// bytes copied verbatim, p for bytes packed as samples and z for what the final CopyRest took,
// each followed by its byte count. DSDIFF fixtures are lists of TkelSub that Put serializes; Dff
// and Dsf patch the total size last, once it is known. The same fixtures then go through
// kelParserRoundTrip, and a final group runs both checks on files from the WavPack tools.
struct TkelSub
{
  const char *Id;
  std::vector<Byte> Body;
  // May differ from the body: SubChunkLargerThanProperty declares 64 for a CHNL body of 10 bytes.
  // All ones marks the default, so a fixture cannot write that value itself.
  UInt64 SizeField = ~UInt64(0); // default: the body's length
  bool Pad = true;
};

// Appends one chunk with a 64-bit big-endian size, which leaves out the pad byte after an odd
// body. Returns the fixture so that calls can be chained.
TkelFixture &Put(TkelFixture &f, const TkelSub &c)
{
  f.Tag(c.Id).BE64(c.SizeField != ~UInt64(0) ? c.SizeField : c.Body.size()).Raw(c.Body.data(), c.Body.size());
  // The parity comes from the real body length and not from SizeField, so a differing size field
  // does not move the bytes that follow.
  if ((c.Body.size() & 1) && c.Pad)
    f.U8(0);
  return f;
}

// The rate counts one-bit samples per second and channel. The tests expect 2822400 / 8 = 352800 in
// the WavPack configuration, which counts bytes.
TkelSub Fs(UInt32 rate = 2822400)
{
  return {"FS  ", TkelFixture().BE32(rate).Bytes};
}

// The surplus lies inside the sub-chunk, after the identifiers. With kStereo and a surplus of 3
// the body is 2 + 8 + 3 = 13 bytes, so Put adds a pad byte and the trace shows c3 c1.
TkelSub Chnl(const std::vector<const char *> &ids, size_t surplus = 0)
{
  TkelFixture f;
  f.BE16(UInt32(ids.size()));
  for (const char *id : ids)
    f.Tag(id);
  f.Fill(surplus, 0x77);
  return {"CHNL", f.Bytes};
}

// The name follows a one-byte length, so it must stay below 256 characters. The default body is 4
// + 1 + 14 = 19 bytes, read as r4 r15, with the pad byte after it as c1.
TkelSub Cmpr(const char *type = "DSD ", const char *name = "not compressed")
{
  TkelFixture f;
  f.Tag(type).U8(UInt32(strlen(name))).Raw(name, strlen(name));
  return {"CMPR", f.Bytes};
}

// Nests the sub-chunks in one body, so the property size counts their pad bytes. With a type other
// than "SND " the parser copies the content without walking it.
TkelSub Prop(const std::vector<TkelSub> &subs, const char *type = "SND ")
{
  TkelFixture f;
  f.Tag(type);
  for (const TkelSub &s : subs)
    Put(f, s);
  return {"PROP", f.Bytes};
}

TkelSub Sound(size_t bytes)
{
  TkelFixture f;
  for (size_t i = 0; i < bytes; ++i)
    f.U8(UInt32(0x69 ^ i));
  return {"DSD ", f.Bytes};
}

const std::vector<const char *> kStereo = {"SLFT", "SRGT"};

// formSize 0: the real size.
std::vector<Byte> Dff(const std::vector<TkelSub> &chunks, UInt64 formSize = 0)
{
  TkelFixture f;
  f.Tag("FRM8").BE64(0).Tag("DSD ");
  Put(f, {"FVER", {1, 5, 0, 0}});
  for (const TkelSub &c : chunks)
    Put(f, c);
  // The form size leaves out the 12 bytes of the identifier and the size field itself. An explicit
  // formSize lets the FORM end before the last chunk, as in PadBeyondForm.
  f.PatchBE64(4, formSize ? formSize : f.Size() - 12);
  return f.Bytes;
}

std::vector<Byte> WithTail(std::vector<Byte> v, size_t extra)
{
  v.insert(v.end(), extra, 0x5A);
  return v;
}

// The pad byte of DIAR is left out of the property size. The body is 4 + 16 + 22 + 15 = 57 bytes,
// so the zero byte after it pads the PROP chunk. No FVER chunk is written, so the trace goes from
// r16 straight to the PROP header.
std::vector<Byte> PadOutsideProperty()
{
  TkelFixture body;
  body.Tag("SND ");
  Put(body, Fs());
  Put(body, Chnl(kStereo));
  Put(body, {"DIAR", {1, 2, 3}, ~UInt64(0), false});
  TkelFixture f;
  f.Tag("FRM8").BE64(0).Tag("DSD ");
  f.Tag("PROP").BE64(body.Size()).Raw(body.Bytes.data(), body.Size()).U8(0);
  Put(f, Sound(40));
  f.PatchBE64(4, f.Size() - 12);
  return f.Bytes;
}

struct TkelDffCase
{
  const char *Name;
  std::vector<Byte> File;
  const char *Trace;
  // One entry for each pack call, counted in bytes per channel. An empty list states that the
  // parser refuses the file before it packs samples.
  std::vector<UInt64> Frames;
  int Mask = 0x3;
  int Channels = 2;
};

class DffWalk : public testing::TestWithParam<TkelDffCase>
{
};

TEST_P(DffWalk, TakesEveryByteOnceAndPacksTheFrames)
{
  const TkelDffCase &c = GetParam();
  TkelParseResult r = kelParseAsEncoder(c.File);
  // Holds for the refused fixtures too: they pass detection, and the parser turns them down during
  // the walk.
  ASSERT_EQ(r.Parser, Tkel7zDffParser::Class());
  EXPECT_TRUE(r.Recorder->CoversFile());
  // Coverage alone would also hold for a file that CopyRest took whole; the trace pins the size
  // and order of each operation.
  EXPECT_EQ(r.Recorder->Trace(), c.Trace);
  std::vector<UInt64> frames;
  for (const TkelPackCallRec &p : r.Recorder->Packs)
  {
    frames.push_back(p.Frames);
    EXPECT_EQ(p.Config.qmode, QMODE_DSD_MSB_FIRST);
    EXPECT_EQ(p.Config.channel_mask, c.Mask);
    EXPECT_EQ(p.Config.num_channels, c.Channels);
    EXPECT_EQ(p.Config.sample_rate, 352800);
    // One 8-bit sample holds eight one-bit samples of one channel, so a stereo frame takes 2 bytes
    // and p4000 is 2000 frames.
    EXPECT_EQ(p.Config.bits_per_sample, 8);
    EXPECT_EQ(p.Config.bytes_per_sample, 1);
  }
  EXPECT_EQ(frames, c.Frames);
}

TEST_P(DffWalk, RestoresThroughTheCodec)
{
  const TkelDffCase &c = GetParam();
  EXPECT_TRUE(kelParserRoundTrip(c.File, c.Frames));
}

// The number after z shows where a refusal happens. SecondFs stops after the header of the second
// FS and leaves its 4-byte body, 22 bytes of CHNL and the 52-byte sound chunk, z78. NoRate is
// refused once the header of the sound chunk has been read, z40. TooManyChannels stops right after
// the count: 4097 * 4 + 52 = 16440. In EmptySound one byte is less than a stereo frame, so the
// pack call gets 0 frames and z2 is that byte and its pad.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, DffWalk,
    testing::Values(
        TkelDffCase{"Stereo", Dff({Prop({Fs(), Chnl(kStereo), Cmpr()}), Sound(4000)}),
                    "r16 r12 c4 r12 r4 r12 r4 r12 r2 r4 r4 r12 r4 r15 c1 r12 p4000 z0", {2000}},
        TkelDffCase{"FivePointOne",
                    Dff({Prop({Fs(), Chnl({"MLFT", "MRGT", "C   ", "LFE ", "LS  ", "RS  "}), Cmpr()}), Sound(600)}),
                    "r16 r12 c4 r12 r4 r12 r4 r12 r2 r4 r4 r4 r4 r4 r4 r12 r4 r15 c1 r12 p600 z0", {100}, 0x3F, 6},
        TkelDffCase{"OtherIdentifiersAddNothing", Dff({Prop({Fs(), Chnl({"SLFT", "XXXX", "C   "})}), Sound(30)}),
                    "r16 r12 c4 r12 r4 r12 r4 r12 r2 r4 r4 r4 r12 p30 z0", {10}, 0x5, 3},
        TkelDffCase{"WithoutCmpr", Dff({Prop({Fs(), Chnl(kStereo)}), Sound(40)}),
                    "r16 r12 c4 r12 r4 r12 r4 r12 r2 r4 r4 r12 p40 z0", {20}},
        // A partial last frame and everything after the sound chunk go through CopyRest.
        TkelDffCase{"PartialFrameAndTrailer", WithTail(Dff({Prop({Fs(), Chnl(kStereo)}), Sound(41)}), 20),
                    "r16 r12 c4 r12 r4 r12 r4 r12 r2 r4 r4 r12 p40 z22", {20}},
        TkelDffCase{"EmptySound", Dff({Prop({Fs(), Chnl(kStereo)}), Sound(1)}),
                    "r16 r12 c4 r12 r4 r12 r4 r12 r2 r4 r4 r12 p0 z2", {0}},
        TkelDffCase{"OtherPropertyTypePassesVerbatim",
                    Dff({Prop({{"ABCD", {1, 2, 3, 4}}}, "XYZ "), Prop({Fs(), Chnl(kStereo)}), Sound(40)}),
                    "r16 r12 c4 r12 r4 c16 r12 r4 r12 r4 r12 r2 r4 r4 r12 p40 z0", {20}},
        TkelDffCase{"OtherSubChunkOddSize", Dff({Prop({Fs(), {"DIAR", {1, 2, 3}}, Chnl(kStereo)}), Sound(40)}),
                    "r16 r12 c4 r12 r4 r12 r4 r12 c3 c1 r12 r2 r4 r4 r12 p40 z0", {20}},
        TkelDffCase{"OddChunkBeforeSound", Dff({Prop({Fs(), Chnl(kStereo)}), {"COMT", {1, 2, 3}}, Sound(40)}),
                    "r16 r12 c4 r12 r4 r12 r4 r12 r2 r4 r4 r12 c3 c1 r12 p40 z0", {20}},
        // Bytes of a CHNL sub-chunk after its identifiers are skipped.
        TkelDffCase{"ChnlWithSurplus", Dff({Prop({Chnl(kStereo, 2), Fs()}), Sound(40)}),
                    "r16 r12 c4 r12 r4 r12 r2 r4 r4 c2 r12 r4 r12 p40 z0", {20}},
        TkelDffCase{"ChnlWithOddSurplus", Dff({Prop({Chnl(kStereo, 3), Fs()}), Sound(40)}),
                    "r16 r12 c4 r12 r4 r12 r2 r4 r4 c3 c1 r12 r4 r12 p40 z0", {20}},
        TkelDffCase{"DstCompression", Dff({Prop({Fs(), Chnl(kStereo), Cmpr("DST ", "DST Encoded")}), Sound(40)}),
                    "r16 r12 c4 r12 r4 r12 r4 r12 r2 r4 r4 r12 r4 z64", {}},
        TkelDffCase{"NoRate", Dff({Prop({Chnl(kStereo)}), Sound(40)}), "r16 r12 c4 r12 r4 r12 r2 r4 r4 r12 z40", {}},
        TkelDffCase{"NoChannels", Dff({Prop({Fs()}), Sound(40)}), "r16 r12 c4 r12 r4 r12 r4 r12 z40", {}},
        TkelDffCase{"ZeroChannels", Dff({Prop({Fs(), Chnl({}, 4)}), Sound(40)}),
                    "r16 r12 c4 r12 r4 r12 r4 r12 r2 z56", {}},
        // More channels than the WavPack library takes: refused here, not
        // left for the library to fail the run.
        TkelDffCase{"TooManyChannels", Dff({Prop({Fs(), Chnl(std::vector<const char *>(4097, "C001"))}), Sound(40)}),
                    "r16 r12 c4 r12 r4 r12 r4 r12 r2 z16440", {}},
        TkelDffCase{"SecondFs", Dff({Prop({Fs(), Fs(), Chnl(kStereo)}), Sound(40)}),
                    "r16 r12 c4 r12 r4 r12 r4 r12 z78", {}},
        TkelDffCase{"SecondSoundProperties", Dff({Prop({Fs(), Chnl(kStereo)}), Prop({Fs()}), Sound(40)}),
                    "r16 r12 c4 r12 r4 r12 r4 r12 r2 r4 r4 r12 r4 z68", {}},
        TkelDffCase{"SubChunkLargerThanProperty",
                    Dff({Prop({Fs(), {"CHNL", TkelFixture().BE16(2).Tag("SLFT").Tag("SRGT").Bytes, 64}}), Sound(40)}),
                    "r16 r12 c4 r12 r4 r12 r4 r12 z62", {}},
        // The FORM ends at an odd chunk: its pad byte is left to CopyRest rather
        // than wrapping the budget and walking on past the FORM.
        TkelDffCase{"PadBeyondForm", Dff({Prop({Fs(), Chnl(kStereo)}), {"COMT", {1, 2, 3}}, Sound(40)}, 16 + 54 + 15),
                    "r16 r12 c4 r12 r4 r12 r4 r12 r2 r4 r4 r12 c3 z53", {}},
        // The property chunk's size leaves out the pad byte of its last sub-chunk:
        // the property walk ends there instead of walking on into the sound
        // chunk; the pad then goes as the odd property chunk's own.
        TkelDffCase{"PadOutsidePropertyChunk", PadOutsideProperty(),
                    "r16 r12 r4 r12 r4 r12 r2 r4 r4 r12 c3 c1 r12 p40 z0", {20}}),
    [](const testing::TestParamInfo<TkelDffCase> &info) { return std::string(info.param.Name); });

// Detect gets the 16 bytes of the FORM header. Bytes 4 to 11 hold the form size, and byte 15 is
// the last character of the form type.
TEST(DffDetect, NeedsFormSizeAndDsdForm)
{
  std::vector<Byte> file = Dff({Prop({Fs(), Chnl(kStereo)}), Sound(40)});
  EXPECT_TRUE(Tkel7zDffParser::Class()->Detect(file.data(), 16));
  std::vector<Byte> zero = file;
  for (int i = 4; i < 12; ++i)
    zero[i] = 0;
  EXPECT_FALSE(Tkel7zDffParser::Class()->Detect(zero.data(), 16));
  file[15] = 'X';
  EXPECT_FALSE(Tkel7zDffParser::Class()->Detect(file.data(), 16));
}

// ---------------------------------------------------------------- DSF
struct TkelDsfFmt
{
  UInt32 Version = 1, FormatId = 0, ChannelType = 2, Channels = 2, Rate = 2822400, Bits = 1;
  // Counts samples per channel. At 1 bit each, 8 * 5000 samples are 5000 bytes, which end inside
  // the second 4096-byte block.
  UInt64 SampleCount = 8 * 5000;
  UInt32 BlockSize = 4096, Reserved = 0;
};

// Blocks of 4096 bytes per channel for the samples, then a metadata tail.
std::vector<Byte> Dsf(const TkelDsfFmt &m, size_t blocks, size_t metadata = 0, UInt64 totalSize = 0)
{
  TkelFixture f;
  // 28 is the size of this chunk itself. The zero after it, at offset 12, is replaced by the total
  // size at the end.
  f.Tag("DSD ").LE64(28).LE64(0).LE64(0);
  f.Tag("fmt ").LE64(52).LE32(m.Version).LE32(m.FormatId).LE32(m.ChannelType).LE32(m.Channels).LE32(m.Rate);
  f.LE32(m.Bits).LE64(m.SampleCount).LE32(m.BlockSize).LE32(m.Reserved);
  const size_t data = blocks * 4096 * m.Channels;
  // DSF chunk sizes count their own 12-byte header, here as in the 52 of the fmt chunk; the DSDIFF
  // sizes above do not.
  f.Tag("data").LE64(12 + data);
  // i * 11 repeats every 256 bytes and would make the 4096-byte blocks alike. Adding the block
  // number tells them apart, so exchanged blocks would change the file.
  for (size_t i = 0; i < data; ++i)
    f.U8(UInt32(i * 11 + (i >> 12)));
  f.Tag("ID3 ").Fill(metadata, 0x33);
  // 0 asks for the real size. The cases with 80 and 91 stay below the 28 + 52 + 12 = 92 bytes of
  // headers and are refused.
  const UInt64 size = totalSize ? totalSize : f.Size();
  for (int i = 0; i < 8; ++i)
    f.Bytes[12 + i] = Byte(size >> (8 * i));
  return f.Bytes;
}

// Returns a changed copy of the defaults, so a case fits in one expression. The parameter is a
// plain function pointer, so the lambdas passed here cannot capture.
TkelDsfFmt ChangedFmt(void (*change)(TkelDsfFmt &))
{
  TkelDsfFmt m;
  change(m);
  return m;
}

struct TkelDsfCase
{
  const char *Name;
  std::vector<Byte> File;
  const char *Trace;
  std::vector<UInt64> Frames;
  // One-bit files hold the earliest sample in the lowest bit; the case with 8 bits per sample
  // expects QMODE_DSD_MSB_FIRST instead.
  int QMode = QMODE_DSD_LSB_FIRST | QMODE_DSD_IN_BLOCKS;
  int Mask = 0x3;
  int Channels = 2;
};

class DsfWalk : public testing::TestWithParam<TkelDsfCase>
{
};

// The expected frames are bytes per channel rounded up to whole blocks: 8 * 4096 + 1 samples need
// 4097 bytes, which makes 8192 frames.
TEST_P(DsfWalk, TakesEveryByteOnceAndPacksWholeBlocks)
{
  const TkelDsfCase &c = GetParam();
  TkelParseResult r = kelParseAsEncoder(c.File);
  ASSERT_EQ(r.Parser, Tkel7zDsfParser::Class());
  EXPECT_TRUE(r.Recorder->CoversFile());
  EXPECT_EQ(r.Recorder->Trace(), c.Trace);
  std::vector<UInt64> frames;
  for (const TkelPackCallRec &p : r.Recorder->Packs)
  {
    frames.push_back(p.Frames);
    EXPECT_EQ(p.Config.qmode, c.QMode);
    EXPECT_EQ(p.Config.channel_mask, c.Mask);
    EXPECT_EQ(p.Config.num_channels, c.Channels);
    EXPECT_EQ(p.Config.sample_rate, 352800);
    EXPECT_EQ(p.Config.bits_per_sample, 8);
    EXPECT_EQ(p.Config.bytes_per_sample, 1);
  }
  EXPECT_EQ(frames, c.Frames);
}

TEST_P(DsfWalk, RestoresThroughTheCodec)
{
  const TkelDsfCase &c = GetParam();
  EXPECT_TRUE(kelParserRoundTrip(c.File, c.Frames));
}

// An unsupported fmt value is refused after r52, so with one block in stereo z8208 is the 12-byte
// data header, 8192 sample bytes and the 4-byte tag. TotalSize80 is refused before fmt is read,
// which adds 52 and gives z8260.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, DsfWalk,
    testing::Values(
        // 5000 bytes per channel fill two blocks; counting whole blocks stops the
        // packing before the metadata, which stays verbatim.
        TkelDsfCase{"StereoOneBit", Dsf(TkelDsfFmt(), 2, 100), "r28 r52 r12 p16384 z104", {8192}},
        TkelDsfCase{"ExactBlocks", Dsf(ChangedFmt([](TkelDsfFmt &m) { m.SampleCount = 8 * 8192; }), 2, 40),
                    "r28 r52 r12 p16384 z44", {8192}},
        TkelDsfCase{"SampleCountNotWholeBytes", Dsf(ChangedFmt([](TkelDsfFmt &m) { m.SampleCount = 8 * 4096 + 1; }), 2),
                    "r28 r52 r12 p16384 z4", {8192}},
        TkelDsfCase{"EightBitsPerSample", Dsf(ChangedFmt([](TkelDsfFmt &m) { m.Bits = 8; }), 2),
                    "r28 r52 r12 p16384 z4", {8192}, QMODE_DSD_MSB_FIRST | QMODE_DSD_IN_BLOCKS},
        TkelDsfCase{"FivePointOne", Dsf(ChangedFmt([](TkelDsfFmt &m) {
                                          // Type and count change together. Type 7 with 6 channels
                                          // expects the mask 0x3F, and 8192 frames of 6 bytes give
                                          // p49152.
                                          m.ChannelType = 7;
                                          m.Channels = 6;
                                        }),
                                        2),
                    "r28 r52 r12 p49152 z4", {8192}, QMODE_DSD_LSB_FIRST | QMODE_DSD_IN_BLOCKS, 0x3F, 6},
        TkelDsfCase{"MonoType1", Dsf(ChangedFmt([](TkelDsfFmt &m) {
                                       m.ChannelType = 1;
                                       m.Channels = 1;
                                     }),
                                     2),
                    "r28 r52 r12 p8192 z4", {8192}, QMODE_DSD_LSB_FIRST | QMODE_DSD_IN_BLOCKS, 0x4, 1},
        // Bits past 2^64 - 8 would wrap the rounding to 0 frames; the count
        // stays huge and the packing runs to the end of the file.
        TkelDsfCase{"SampleCountNear2To64", Dsf(ChangedFmt([](TkelDsfFmt &m) { m.SampleCount = ~UInt64(0); }), 1),
                    "r28 r52 r12 p8196 z0", {UInt64(1) << 61}},
        TkelDsfCase{"SampleCountZero", Dsf(ChangedFmt([](TkelDsfFmt &m) { m.SampleCount = 0; }), 1),
                    "r28 r52 r12 p0 z8196", {0}},
        TkelDsfCase{"BlockSize2048", Dsf(ChangedFmt([](TkelDsfFmt &m) { m.BlockSize = 2048; }), 1), "r28 r52 z8208", {}},
        TkelDsfCase{"FormatId1", Dsf(ChangedFmt([](TkelDsfFmt &m) { m.FormatId = 1; }), 1), "r28 r52 z8208", {}},
        TkelDsfCase{"ChannelType0", Dsf(ChangedFmt([](TkelDsfFmt &m) { m.ChannelType = 0; }), 1), "r28 r52 z8208", {}},
        TkelDsfCase{"ChannelType8", Dsf(ChangedFmt([](TkelDsfFmt &m) { m.ChannelType = 8; }), 1), "r28 r52 z8208", {}},
        TkelDsfCase{"NoChannels", Dsf(ChangedFmt([](TkelDsfFmt &m) { m.Channels = 0; }), 0), "r28 r52 z16", {}},
        TkelDsfCase{"TooManyChannels", Dsf(ChangedFmt([](TkelDsfFmt &m) { m.Channels = 4097; }), 0), "r28 r52 z16", {}},
        TkelDsfCase{"TwoBitsPerSample", Dsf(ChangedFmt([](TkelDsfFmt &m) { m.Bits = 2; }), 1), "r28 r52 z8208", {}},
        // A DSF file without samples: its data chunk header is all that follows the fmt chunk.
        TkelDsfCase{"EmptyFile", Dsf(ChangedFmt([](TkelDsfFmt &m) { m.SampleCount = 0; }), 0, 0, 92), "r28 r52 r12 p0 z4",
                    {0}},
        TkelDsfCase{"TotalSize80", Dsf(TkelDsfFmt(), 1, 0, 80), "r28 z8260", {}},
        TkelDsfCase{"TotalSize91", Dsf(TkelDsfFmt(), 1, 0, 91), "r28 r52 z8208", {}}),
    [](const testing::TestParamInfo<TkelDsfCase> &info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------- files made by wvunpack
struct TkelDsdToolCase
{
  const char *Name;
  const char *Option; // --dsf or --dff
  unsigned Channels;
  int Mask;
};

class DsdToolFile : public testing::TestWithParam<TkelDsdToolCase>
{
};

TEST_P(DsdToolFile, IsPackedWhole)
{
  const TkelDsdToolCase &c = GetParam();
  const unsigned bytesPerChannel = 10000; // not a whole number of 4096-byte blocks
  const std::string raw = kelTempDir() + "/dsd" + std::to_string(c.Channels) + ".raw";
  kelWriteFile(raw, kelParserSigmaDelta(c.Channels, bytesPerChannel));
  const std::string ext = std::string(c.Option) == "--dsf" ? "dsf" : "dff";
  // wavpack takes the raw stream as one-bit samples at 2822400 Hz, and wvunpack then writes the
  // container that the option names.
  const std::vector<Byte> file = kelParserToolFile(
      "t." + ext, "wavpack -q -y --raw-pcm=2822400,1," + std::to_string(c.Channels) + " '" + raw +
                      "' -o d.wv; wvunpack -q -y " + c.Option + " d.wv -o \"$OUT\"");
  ASSERT_FALSE(file.empty());
  TkelParseResult r = kelParseAsEncoder(file);
  ASSERT_EQ(r.Parser, ext == "dsf" ? Tkel7zDsfParser::Class() : Tkel7zDffParser::Class());
  EXPECT_TRUE(r.Recorder->CoversFile());
  // Ends the test on any other count, because the lines below index Packs[0].
  ASSERT_EQ(r.Recorder->Packs.size(), 1u) << r.Recorder->Trace();
  // The round trip is given the frame count just recorded; whether that count is right is checked
  // below against bytesPerChannel.
  EXPECT_TRUE(kelParserRoundTrip(file, {r.Recorder->Packs[0].Frames}));
  const TkelPackCallRec &p = r.Recorder->Packs[0];
  EXPECT_EQ(p.Config.num_channels, int(c.Channels));
  EXPECT_EQ(p.Config.channel_mask, c.Mask);
  EXPECT_EQ(p.Config.sample_rate, 352800);
  if (ext == "dsf")
  {
    EXPECT_EQ(p.Config.qmode, QMODE_DSD_LSB_FIRST | QMODE_DSD_IN_BLOCKS);
    EXPECT_EQ(p.Frames, 3 * 4096u); // 10000 bytes rounded up to whole blocks
    EXPECT_EQ(p.Bytes, 3 * 4096u * c.Channels);
  }
  else
  {
    // DSDIFF interleaves single bytes and has no blocks to fill, so the count stays at 10000.
    EXPECT_EQ(p.Config.qmode, QMODE_DSD_MSB_FIRST);
    EXPECT_EQ(p.Frames, bytesPerChannel);
    EXPECT_EQ(p.Bytes, bytesPerChannel * c.Channels);
  }
}

INSTANTIATE_TEST_SUITE_P(Tools, DsdToolFile,
                         testing::Values(TkelDsdToolCase{"DsfStereo", "--dsf", 2, 0x3},
                                         TkelDsdToolCase{"Dsf51", "--dsf", 6, 0x3F},
                                         TkelDsdToolCase{"DffStereo", "--dff", 2, 0x3},
                                         TkelDsdToolCase{"Dff51", "--dff", 6, 0x3F}),
                         [](const testing::TestParamInfo<TkelDsdToolCase> &info) { return std::string(info.param.Name); });
} // namespace
