// The WavPack block lengths the encoder chooses for a file's stream, read back
// from the stored WavPack blocks: by level, sample rate and file length, a
// short first block at the levels without extra processing, a length given by
// property taking precedence, and every case restoring byte for byte.
#include <cstring>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "kelTestPlugin.h"
#include "kelTestStreams.h"
#include "wavpack2_support.h"

namespace
{

// Header fields of a WavPack block ("wvpk", size, version, ...).
constexpr size_t kBlockHeaderSize = 32;
constexpr UInt32 kInitialBlockFlag = 0x800;

UInt32 Le32(const Byte *p) { return UInt32(p[0]) | UInt32(p[1]) << 8 | UInt32(p[2]) << 16 | UInt32(p[3]) << 24; }

// The sample counts of the blocks in a stream of WavPack blocks, one per
// block index (the first block of each channel set).
std::vector<UInt32> BlockLengths(const std::vector<Byte> &stream)
{
  std::vector<UInt32> lengths;
  size_t at = 0;
  while (at + kBlockHeaderSize <= stream.size())
  {
    const Byte *h = &stream[at];
    EXPECT_EQ(std::memcmp(h, "wvpk", 4), 0) << "no block header at " << at;
    if (std::memcmp(h, "wvpk", 4) != 0)
      break;
    const UInt32 samples = Le32(h + 20), flags = Le32(h + 24);
    if (samples != 0 && (flags & kInitialBlockFlag))
      lengths.push_back(samples);
    at += size_t(Le32(h + 4)) + 8;
  }
  EXPECT_EQ(at, stream.size());
  return lengths;
}

// Packs block with props, checks it restores byte for byte and gives the
// block lengths of its stream (empty when packing or restoring failed).
std::vector<UInt32> PackedBlockLengths(const TkelW2Block &block, const TkelW2EncodeOptions &options)
{
  const TkelW2Packed packed = kelW2Encode(block, options);
  EXPECT_EQ(packed.Code, S_OK);
  if (packed.Code != S_OK)
    return {};
  const TkelW2Decoded decoded =
      kelW2Decode(packed.Streams[0], packed.Streams[1], packed.Streams[2], block.Data.size());
  EXPECT_EQ(decoded.Code, S_OK);
  EXPECT_TRUE(decoded.Out == block.Data);
  if (decoded.Code != S_OK)
    return {};
  return BlockLengths(packed.Streams[0]);
}

std::string Show(const std::vector<UInt32> &v)
{
  std::string s;
  for (UInt32 x : v)
    s += std::to_string(x) + " ";
  return s;
}

// A file of exactly frames frames made by sox at the format's rate.
std::vector<Byte> SoxFrames(const std::string &name, UInt32 rate, const std::string &format, UInt32 frames)
{
  const std::string path = kelW2Path(name);
  const std::string cmd = "sox -R -r " + std::to_string(rate) + " -n " + format + " '" + path + "' synth " +
                          std::to_string(frames) + "s sine 220 sine 331 tremolo 3 2>/dev/null";
  if (kelW2Run(cmd) != 0)
    throw std::runtime_error("sox failed: " + cmd);
  return kelReadFile(path);
}

struct TBlockCase
{
  const char *Name;
  UInt32 Rate;
  const char *Format;   // sox output options besides the rate
  UInt32 Frames;        // of the file
  UInt32 Level;
  Int64 BlockProperty;  // kUsedMemorySize given: >= 0
  UInt32 First;         // expected length of the first block
  UInt32 Longest;       // expected length of the longest block; 0: shorter than 131072
};

const char kStereo16[] = "-c 2 -b 16 -e signed-integer";
const char kMono16[] = "-c 1 -b 16 -e signed-integer";
const char kStereo24[] = "-c 2 -b 24 -e signed-integer";
const char kStereo32[] = "-c 2 -b 32 -e signed-integer";
const char kTwelve16[] = "-c 12 -b 16 -e signed-integer";

// One long block: at levels 7 to 9 a file of two or more channels up to this
// long takes the library's length, a longer one long blocks.
constexpr UInt32 kOneBlock = 131072;

const TBlockCase BlockCases[] = {
    // Levels 0..3: the first block ends after 2048 frames, the others are 131072 long.
    {"level 1, shorter than the first block", 44100, kStereo16, 2047, 1, -1, 2047, 2047},
    {"level 1, exactly the first block", 44100, kStereo16, 2048, 1, -1, 2048, 2048},
    {"level 1, one frame past the first block", 44100, kStereo16, 2049, 1, -1, 2048, 2048},
    {"level 0, several long blocks", 44100, kStereo16, 300000, 0, -1, 2048, 131072},
    {"level 3, hi-res", 96000, kStereo24, 200000, 3, -1, 2048, 131072},
    {"level 1, 32-bit channel pair", 44100, kStereo32, 200000, 1, -1, 2048, 65536},
    // Levels 4..6: no short first block; hi-res rates take the library's length.
    {"level 4, CD", 44100, kStereo16, 200000, 4, -1, 131072, 131072},
    // More than eight channels: no more samples per block than eight channels
    // of 131072 frames, in whole 4096 frames (131072 x 8 / 12 = 87381).
    {"level 4, 12 channels", 44100, kTwelve16, 200000, 4, -1, 86016, 86016},
    {"level 5, hi-res", 96000, kStereo24, 200000, 5, -1, 0, 0},
    // Levels 7..9: files of two or more channels of up to one long block take
    // the library's length; mono files and longer ones long blocks.
    {"level 7, stereo, one long block", 8000, kStereo16, kOneBlock, 7, -1, 0, 0},
    {"level 9, stereo, longer than one long block", 8000, kStereo16, 200000, 9, -1, 131072, 131072},
    {"level 7, mono, shorter than one long block", 8000, kMono16, 100000, 7, -1, 100000, 100000},
    // A block length given by property: exactly that, from the first block on.
    {"level 1, mem=65536", 44100, kStereo16, 200000, 1, 65536, 65536, 65536},
    {"level 9, mem=65536, short file", 8000, kMono16, 100000, 9, 65536, 65536, 65536},
    {"level 1, mem=0: the library's own", 44100, kStereo16, 200000, 1, 0, 0, 0},
};

TEST(WavPack2Blocks, LengthsByLevelRateAndFileLengthRestore)
{
  for (const TBlockCase &c : BlockCases)
  {
    SCOPED_TRACE(c.Name);
    TkelW2Block block;
    block.Add(SoxFrames("blocks.wav", c.Rate, c.Format, c.Frames));
    TkelW2EncodeOptions options;
    // One thread: the file is one stream (worker threads cut long files into several).
    options.Props = {{15, kelW2UI4(c.Level)}, {13, kelW2UI4(1)}};
    if (c.BlockProperty >= 0)
      options.Props.push_back({2, kelW2UI4(UInt32(c.BlockProperty))});
    const std::vector<UInt32> lengths = PackedBlockLengths(block, options);
    ASSERT_FALSE(lengths.empty());
    UInt32 total = 0, longest = 0;
    for (UInt32 n : lengths)
    {
      total += n;
      longest = n > longest ? n : longest;
    }
    EXPECT_EQ(total, c.Frames) << Show(lengths);
    if (c.First)
      EXPECT_EQ(lengths[0], c.First) << Show(lengths);
    else // the library's own length: shorter than the plug-in's long blocks, and no short first block
      EXPECT_GT(lengths[0], 2048u) << Show(lengths);
    if (c.Longest)
      EXPECT_EQ(longest, c.Longest) << Show(lengths);
    else
      EXPECT_LT(longest, 131072u) << Show(lengths);
  }
}

// Raw mode knows no file length: its files count as long ones, and take the
// short first block at the low levels like container files.
TEST(WavPack2Blocks, RawModeTakesTheSameRule)
{
  std::vector<Byte> raw = SoxFrames("blocks.raw", 44100, "-c 2 -b 16 -e signed-integer -t raw", 200000);
  TkelW2Block block;
  block.Add(raw);
  for (UInt32 level : {1u, 7u})
  {
    SCOPED_TRACE(level);
    TkelW2EncodeOptions options;
    options.Props = {{12, kelW2UI4(1)}, {15, kelW2UI4(level)}, {13, kelW2UI4(1)}};
    const std::vector<UInt32> lengths = PackedBlockLengths(block, options);
    ASSERT_FALSE(lengths.empty());
    EXPECT_EQ(lengths[0], level == 1 ? 2048u : 131072u) << Show(lengths);
  }
}

} // namespace
