// Faults the hostile-input runs found, each kept as a case of its own.
#include <gtest/gtest.h>

#include "kelHostileFixtures.h"
#include "kelTestPlugin.h"
#include "kelTestStreams.h"

namespace
{
constexpr UInt64 kWavPack2 = 0x04F71201;

// Packs one file with the plug-in's encoder (the given properties) and unpacks
// it as the host does; returns the restored bytes.
std::vector<Byte> RoundTrip(const std::vector<Byte> &file, const std::vector<std::pair<PROPID, UInt32>> &props,
                            UInt32 threads = 0)
{
  TkelComPtr<ICompressCoder2> enc = kelNewPluginEncoder2(kWavPack2);
  EXPECT_EQ(S_OK, kelSetCoderProperties(enc.Get(), props));
  if (threads)
    EXPECT_EQ(S_OK, kelQuery<ICompressSetCoderMt>(enc.Get())->SetNumberOfThreads(threads));
  TkelComPtr<TkelTestInStream> in = kelMakeTest<TkelTestInStream>(file);
  in->OfferSizes = true;
  in->SubSizes = {file.size()};
  TkelComPtr<TkelTestOutStream> packed[3];
  for (auto &p : packed)
    p = kelMakeTest<TkelTestOutStream>();
  ISequentialInStream *ins[1] = {in.Get()};
  ISequentialOutStream *outs[3] = {packed[0].Get(), packed[1].Get(), packed[2].Get()};
  EXPECT_EQ(S_OK, enc->Code(ins, nullptr, 1, outs, nullptr, 3, nullptr));

  TkelComPtr<ICompressCoder2> dec = kelNewPluginDecoder2(kWavPack2);
  kelQuery<ICompressSetFinishMode>(dec.Get())->SetFinishMode(1);
  TkelComPtr<TkelTestInStream> src[3];
  UInt64 sizes[3];
  const UInt64 *sizePtrs[3];
  ISequentialInStream *srcPtrs[3];
  for (int i = 0; i < 3; ++i)
  {
    src[i] = kelMakeTest<TkelTestInStream>(packed[i]->Data);
    sizes[i] = packed[i]->Data.size();
    sizePtrs[i] = &sizes[i];
    srcPtrs[i] = src[i].Get();
  }
  TkelComPtr<TkelTestOutStream> restored = kelMakeTest<TkelTestOutStream>();
  ISequentialOutStream *restoredPtrs[1] = {restored.Get()};
  const UInt64 total = file.size();
  const UInt64 *totalPtrs[1] = {&total};
  EXPECT_EQ(S_OK, dec->Code(srcPtrs, sizePtrs, 3, restoredPtrs, totalPtrs, 1, nullptr));
  return restored->Data;
}

// Samples of fewer bits than their bytes hold (20 bits in 3 bytes) whose
// padding bits are not zero: the WavPack library drops the bits below the
// stated width, so the encoder must not hand it the narrower width. Found by
// roundtrip_fuzz (raw mode, 20-bit samples).
TEST(HostileRegressions, PaddingBitsBelowTheSampleWidthComeBack)
{
  // 24-bit noise: its low 4 bits are anything but zero.
  const std::vector<Byte> noise =
      kelSoxFile("regress_noise24.raw", "-r 44100 -c 2 -b 24 -e signed-integer -t raw", "synth 0.2 whitenoise vol 0.7");
  struct TCase
  {
    const char *Name;
    std::vector<std::pair<PROPID, UInt32>> Props;
  } cases[] = {
      // raw mode: format 1 (signed little-endian), 20 bits, 3 bytes, 2 channels
      {"raw 20 in 24, little-endian", {{15, 1}, {12, 1}, {8, 20}, {5, 3}, {10, 2}}},
      // format 4 (signed big-endian), 12 bits in 2 bytes, 3 channels
      {"raw 12 in 16, big-endian", {{15, 1}, {12, 4}, {8, 12}, {5, 2}, {10, 3}}},
  };
  for (const TCase &c : cases)
  {
    SCOPED_TRACE(c.Name);
    EXPECT_TRUE(RoundTrip(noise, c.Props) == noise);
  }

  // A WAVE_FORMAT_EXTENSIBLE file declaring 20 valid bits in 24-bit containers.
  kelSoxFile("regress_s24.wav", "-r 44100 -c 2 -b 24 -e signed-integer", "synth 0.2 whitenoise vol 0.7");
  kelRunTool("python3 '" QUENVAR_SOURCE_DIR "/tests/host/fixtool.py' riff '" + kelScratchPath("regress_s24.wav") +
             "' '" + kelScratchPath("regress_v20.wav") + "' --valid-bits 20");
  const std::vector<Byte> wav = kelReadFile(kelScratchPath("regress_v20.wav"));
  EXPECT_TRUE(RoundTrip(wav, {{15, 1}}) == wav) << "20 valid bits of 24 in a RIFF/WAVE file";
  EXPECT_TRUE(RoundTrip(wav, {{15, 1}}, 3) == wav) << "the same with worker threads";
}
} // namespace

namespace
{
// A channel mask with more speakers than the file has channels: the library
// accepts it when packing but cannot open the stream it wrote, so the archive
// would not unpack. Found by roundtrip_fuzz (a WAVE_FORMAT_EXTENSIBLE header,
// 2 channels, mask 0x318).
TEST(HostileRegressions, ChannelMaskWithMoreSpeakersThanChannelsUnpacks)
{
  // sox writes 24-bit stereo as WAVE_FORMAT_EXTENSIBLE, channel mask at byte 40.
  std::vector<Byte> wav =
      kelSoxFile("regress_mask.wav", "-r 8000 -c 2 -b 24 -e signed-integer", "synth 0.1 pluck 220 pluck 330");
  ASSERT_GE(wav.size(), 44u);
  ASSERT_EQ(0xFFFE, wav[20] | (wav[21] << 8)) << "sox no longer writes an extensible header";
  for (UInt32 mask : {0x318u, 0x7u, 0x3FFFFu})
  {
    SCOPED_TRACE(mask);
    for (int i = 0; i < 4; ++i)
      wav[40 + i] = Byte(mask >> (8 * i));
    EXPECT_TRUE(RoundTrip(wav, {{15, 1}}) == wav);
    EXPECT_TRUE(RoundTrip(wav, {{15, 1}}, 3) == wav) << "with worker threads";
  }
  // Raw mode names the mask itself (property 3): 7 for 2 channels.
  const std::vector<Byte> raw(wav.begin() + 68, wav.end());
  EXPECT_TRUE(RoundTrip(raw, {{15, 1}, {12, 1}, {8, 24}, {10, 2}, {3, 7}}) == raw);
}
} // namespace
