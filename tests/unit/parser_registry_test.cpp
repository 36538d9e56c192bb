// The parser registry and its trial order, and the walks of every parser over
// damaged copies of real files: each must still take every byte exactly once.
#include <gtest/gtest.h>

#include "codecs/containers/kel7zAifParser.h"
#include "codecs/containers/kel7zCafParser.h"
#include "codecs/containers/kel7zDsdParsers.h"
#include "codecs/containers/kel7zRiff64Parser.h"
#include "codecs/containers/kel7zRiffParser.h"
#include "codecs/kel7zWavPackClasses.h"
#include "kelTestPlugin.h"
#include "kelTestStreams.h"
#include "parser_Recorder.h"

namespace
{
TEST(ParserRegistry, SevenClassesInTrialOrder)
{
  ClearWaveParsers();
  EXPECT_EQ(WaveParserCount(), 0u);
  RegisterWavPackParsers();
  const Tkel7zWaveParserClass expected[] = {Tkel7zRiffParser::Class(), Tkel7zRiff64Parser::Class(),
                                            Tkel7zDffParser::Class(),  Tkel7zDsfParser::Class(),
                                            Tkel7zCafParser::Class(),  Tkel7zAifParser::Class(),
                                            Tkel7zAifCParser::Class()};
  const UInt32 minSizes[] = {44, 104, 16, 92, 64, 46, 52};
  ASSERT_EQ(WaveParserCount(), 7u);
  UInt32 largest = 0;
  for (size_t i = 0; i < 7; ++i)
  {
    EXPECT_EQ(WaveParserAt(i), expected[i]) << i;
    EXPECT_EQ(WaveParserAt(i)->MinHeaderSize(), minSizes[i]) << i;
    largest = std::max(largest, WaveParserAt(i)->MinHeaderSize());
  }
  EXPECT_EQ(largest, kelMaxParserHeaderSize);
  EXPECT_EQ(WaveParserAt(7), nullptr);

  // A class registered twice is tried twice; growth keeps the earlier entries.
  for (int i = 0; i < 10; ++i)
    RegisterWaveParser(Tkel7zRiffParser::Class());
  EXPECT_EQ(WaveParserCount(), 17u);
  EXPECT_EQ(WaveParserAt(4), Tkel7zCafParser::Class());
  EXPECT_EQ(WaveParserAt(16), Tkel7zRiffParser::Class());
  ClearWaveParsers();
  EXPECT_EQ(WaveParserCount(), 0u);
  RegisterWavPackParsers();
}

// Each class detects only its own container's leading header.
TEST(ParserRegistry, DetectionIsExclusive)
{
  const std::vector<Byte> files[] = {
      kelParserToolFile("t.wav", "sox -n -r 8000 -b 16 -c 1 \"$OUT\" synth 0.05 sine 440"),
      kelParserToolFile("t.w64", "sox -n -r 8000 -b 16 -c 1 \"$OUT\" synth 0.05 sine 440"),
      {},
      {},
      kelParserToolFile("t.caf", "sox -n -r 8000 -b 16 -c 1 s.wav synth 0.05 sine 440; sndfile-convert s.wav \"$OUT\""),
      kelParserToolFile("t.aiff", "sox -n -r 8000 -b 16 -c 1 \"$OUT\" synth 0.05 sine 440"),
      kelParserToolFile("t.aifc", "sox -n -r 8000 -b 16 -c 1 \"$OUT\" synth 0.05 sine 440"),
  };
  for (size_t f = 0; f < 7; ++f)
  {
    if (files[f].empty())
      continue;
    ASSERT_GE(files[f].size(), kelMaxParserHeaderSize);
    for (size_t p = 0; p < WaveParserCount(); ++p)
      EXPECT_EQ(WaveParserAt(p)->Detect(files[f].data(), kelMaxParserHeaderSize), p == f) << f << " " << p;
  }
}

// Damaged headers: every byte of the first part of a file set to a few
// values in turn, and the file cut at many lengths. Whatever the parser makes
// of it, it must take every byte once, in order, and end with CopyRest.
TEST(ParserRobustness, DamagedFilesAreStillCoveredExactly)
{
  const std::string raw = kelTempDir() + "/robust.raw";
  kelWriteFile(raw, kelParserSigmaDelta(2, 5000));
  const std::string wv = "wavpack -q -y --raw-pcm=2822400,1,2 '" + raw + "' -o d.wv; ";
  const std::string pcm = "sox -n -r 8000 -b 16 -c 2 s.wav synth 0.02 sine 440; wavpack -q -y s.wav -o s.wv; ";
  const std::vector<Byte> seeds[] = {
      kelParserToolFile("t.wav", "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=duration=0.02 -ac 2 -c:a "
                                 "pcm_s16le -rf64 always \"$OUT\""),
      kelParserToolFile("t.w64", pcm + "wvunpack -q -y --w64 s.wv -o \"$OUT\""),
      kelParserToolFile("t.dff", wv + "wvunpack -q -y --dff d.wv -o \"$OUT\""),
      kelParserToolFile("t.dsf", wv + "wvunpack -q -y --dsf d.wv -o \"$OUT\""),
      kelParserToolFile("t.caf", "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=duration=0.02 -af "
                                 "'pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0' -c:a pcm_s16be \"$OUT\""),
      kelParserToolFile("t.aiff", "sox -n -r 8000 -b 24 -c 2 \"$OUT\" synth 0.02 sine 440"),
      kelParserToolFile("t.aifc", "sox -n -r 8000 -b 32 -e floating-point -c 1 \"$OUT\" synth 0.02 sine 440"),
  };
  const Byte values[] = {0x00, 0xFF, 0x7F, 0x80, 0x01};
  for (const std::vector<Byte> &seed : seeds)
  {
    ASSERT_FALSE(seed.empty());
    ASSERT_TRUE(kelParseAsEncoder(seed).Accepted());
    const size_t span = std::min<size_t>(seed.size(), 240);
    for (size_t pos = 0; pos < span; ++pos)
      for (Byte v : values)
      {
        std::vector<Byte> damaged = seed;
        damaged[pos] = v;
        TkelParseResult r = kelParseAsEncoder(damaged);
        if (r.Parser)
          ASSERT_TRUE(r.Recorder->CoversFile()) << "byte " << pos << " = " << int(v);
      }
    for (size_t cut = 0; cut < seed.size(); cut += 1 + cut / 8)
    {
      std::vector<Byte> damaged(seed.begin(), seed.begin() + cut);
      TkelParseResult r = kelParseAsEncoder(damaged);
      if (r.Parser)
        ASSERT_TRUE(r.Recorder->CoversFile()) << "cut at " << cut;
    }
  }
}
} // namespace
