// Sample conversions between file byte layouts and WavPack samples, both ways,
// channel reordering and the DSD layouts.
#include <random>

#include <gtest/gtest.h>
#include <wavpack/wavpack.h>

#include "codecs/common/kel7zWavPackSamples.h"

namespace
{

// Bytes and Samples are compared in both directions, so a case must hold exactly Width bytes for
// each sample.
struct TPcmCase
{
  const char *Name;
  int QMode;
  int Width;
  std::vector<Byte> Bytes;
  std::vector<Int32> Samples;
};

// Unsigned layouts are shifted by half the range: byte 0x00 is 0 - 128 = -128, and the big-endian
// word 80 01 is 32769 - 32768 = 1. Signed ones are sign-extended from their width: 80 00 00 in
// 24-bit big-endian is -8388608.
const TPcmCase PcmCases[] = {
    {"8-bit unsigned", 0, 1, {0x00, 0x80, 0xFF}, {-128, 0, 127}},
    {"8-bit signed", QMODE_SIGNED_BYTES, 1, {0xFF, 0x80, 0x7F}, {-1, -128, 127}},
    {"8-bit unsigned words", QMODE_UNSIGNED_WORDS, 1, {0x00, 0xFF}, {-128, 127}},
    {"16-bit little-endian signed", 0, 2, {0xFE, 0xFF, 0x00, 0x80, 0x34, 0x12}, {-2, -32768, 0x1234}},
    {"16-bit little-endian unsigned", QMODE_UNSIGNED_WORDS, 2, {0x00, 0x80, 0x00, 0x00}, {0, -32768}},
    {"16-bit big-endian signed", QMODE_BIG_ENDIAN, 2, {0x12, 0x34, 0xFF, 0xFE}, {0x1234, -2}},
    {"16-bit big-endian unsigned", QMODE_BIG_ENDIAN | QMODE_UNSIGNED_WORDS, 2, {0x80, 0x01}, {1}},
    {"24-bit little-endian signed", 0, 3, {0xFE, 0xFF, 0xFF, 0x56, 0x34, 0x12}, {-2, 0x123456}},
    {"24-bit big-endian signed", QMODE_BIG_ENDIAN, 3, {0xFF, 0xFF, 0xFE, 0x80, 0x00, 0x00}, {-2, -8388608}},
    {"24-bit little-endian unsigned", QMODE_UNSIGNED_WORDS, 3, {0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF},
     {0, 8388607}},
    {"32-bit signed", 0, 4, {0x78, 0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF}, {0x12345678, -1}},
    {"32-bit unsigned", QMODE_UNSIGNED_WORDS, 4, {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF},
     {INT32_MIN, INT32_MAX}},
    {"32-bit big-endian unsigned", QMODE_BIG_ENDIAN | QMODE_UNSIGNED_WORDS, 4, {0x80, 0, 0, 1}, {1}},
};

TEST(WavPack2Samples, KnownValuesBothWays)
{
  for (const TPcmCase &c : PcmCases)
  {
    SCOPED_TRACE(c.Name);
    // One extra element, left out of the comparison, shows whether the converter writes past the
    // count.
    std::vector<Int32> samples(c.Samples.size() + 1, 0x11111111);
    Int32 *end = kelBytesToSamples(samples.data(), c.Bytes.data(), c.QMode, c.Width, c.Samples.size());
    EXPECT_EQ(end, samples.data() + c.Samples.size());
    EXPECT_EQ(std::vector<Int32>(samples.begin(), samples.end() - 1), c.Samples);
    EXPECT_EQ(samples.back(), 0x11111111); // nothing past the count
    std::vector<Byte> bytes(c.Bytes.size() + 1, 0xAA);
    EXPECT_EQ(kelSamplesToBytes(bytes.data(), c.Samples.data(), c.QMode, c.Width, c.Samples.size()),
              c.Bytes.size());
    EXPECT_EQ(std::vector<Byte>(bytes.begin(), bytes.end() - 1), c.Bytes);
    EXPECT_EQ(bytes.back(), 0xAA);
  }
}

TEST(WavPack2Samples, EveryLayoutRoundTripsRandomBytesInPlace)
{
  std::mt19937 random(7);
  const int qmodes[] = {0, QMODE_SIGNED_BYTES, QMODE_UNSIGNED_WORDS, QMODE_BIG_ENDIAN,
                        QMODE_BIG_ENDIAN | QMODE_SIGNED_BYTES, QMODE_BIG_ENDIAN | QMODE_UNSIGNED_WORDS};
  for (int qmode : qmodes)
    for (int width = 1; width <= 4; width++)
    {
      SCOPED_TRACE(testing::Message() << "qmode " << qmode << " width " << width);
      // An odd count: 250 groups of four and one sample left over, so a converter's code for the
      // remainder runs too.
      const size_t count = 1001;
      std::vector<Byte> bytes(count * width);
      for (Byte &b : bytes)
        b = Byte(random());
      std::vector<Int32> samples(count);
      kelBytesToSamples(samples.data(), bytes.data(), qmode, width, count);
      // Samples of width w always fit in w bytes as signed values.
      for (Int32 s : samples)
        if (width < 4)
          ASSERT_TRUE(s >= -(1 << (8 * width - 1)) && s < (1 << (8 * width - 1)));
      // Back, in place in the sample buffer, as the decoders do it.
      Byte *place = reinterpret_cast<Byte *>(samples.data());
      // The bytes go over the samples they are made from. That holds as long as a sample is read
      // before its place is reached: at width 3, sample 1 goes to bytes 3 to 5, and byte 3 still
      // belonged to sample 0.
      ASSERT_EQ(kelSamplesToBytes(place, samples.data(), qmode, width, count), count * width);
      EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), place));
    }
}

// Widths outside 1 to 4 are refused through the result alone: the end pointer equals the start, or
// the size is 0, and the destination stays as it was. A caller that ignores the result would go on
// with stale data.
TEST(WavPack2Samples, UnsupportedWidthConvertsNothing)
{
  Byte bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  Int32 samples[2] = {9, 9};
  EXPECT_EQ(kelBytesToSamples(samples, bytes, 0, 5, 1), samples);
  EXPECT_EQ(samples[0], 9);
  EXPECT_EQ(kelSamplesToBytes(bytes, samples, 0, 0, 2), 0u);
  EXPECT_EQ(bytes[0], 1);
}

TEST(WavPack2Samples, ReorderPackingThenUnpackingRestores)
{
  struct TCase
  {
    std::vector<Byte> Table;
    int Width;
  } cases[] = {{{1, 0}, 2}, {{2, 0, 1}, 3}, {{0, 1, 2, 3}, 1}, {{3, 2, 0, 1}, 4}};
  // Swapping two channels is its own inverse, so {1, 0} cannot tell packing from unpacking. {2, 0,
  // 1} and {3, 2, 0, 1} can: applying the same direction twice would not restore the file.
  for (const TCase &c : cases)
  {
    const int channels = int(c.Table.size());
    const size_t frames = 5;
    std::vector<Byte> file(frames * channels * c.Width);
    for (size_t i = 0; i < file.size(); i++)
      file[i] = Byte(i * 7 + 1);
    std::vector<Byte> packed = file;
    // Reordering happens in place, with scratch space for one frame: bytes when packing, 32-bit
    // samples when unpacking.
    std::vector<Byte> scratch(channels * c.Width);
    // With the table {2, 0, 1}, a frame a b c becomes b c a: channel 0 goes to position 2, channel
    // 1 to 0 and channel 2 to 1.
    kelReorderFramesForPacking(packed.data(), frames, channels, c.Width, c.Table.data(), scratch.data());
    // File channel j sits at library position table[j].
    for (size_t f = 0; f < frames; f++)
      for (int j = 0; j < channels; j++)
        for (int k = 0; k < c.Width; k++)
          ASSERT_EQ(packed[(f * channels + c.Table[j]) * c.Width + k], file[(f * channels + j) * c.Width + k]);
    std::vector<Int32> samples(frames * channels);
    // The count is in samples, not frames. Any layout would do here, as long as the conversion
    // back uses the same one.
    kelBytesToSamples(samples.data(), packed.data(), QMODE_SIGNED_BYTES, c.Width, samples.size());
    std::vector<Int32> scratch32(channels);
    kelReorderFramesForUnpacking(samples.data(), frames, channels, c.Table.data(), scratch32.data());
    std::vector<Byte> back(file.size());
    kelSamplesToBytes(back.data(), samples.data(), QMODE_SIGNED_BYTES, c.Width, samples.size());
    EXPECT_EQ(back, file);
  }
  // A table has to name each position below the channel count once. dup uses 0 twice and leaves 2
  // empty; high names 3, which would lie outside a frame of three channels.
  const Byte perm[] = {2, 0, 1}, dup[] = {0, 0, 1}, high[] = {0, 3, 1};
  EXPECT_TRUE(kelIsChannelPermutation(perm, 3));
  EXPECT_FALSE(kelIsChannelPermutation(dup, 3));
  EXPECT_FALSE(kelIsChannelPermutation(high, 3));
}

TEST(WavPack2Samples, DsdLayouts)
{
  // The table turns the bit order of a byte around: 0x01 becomes 0x80. 0xA5 is 10100101, which
  // reads the same both ways.
  EXPECT_EQ(kelBitReverseTable[0x01], 0x80);
  EXPECT_EQ(kelBitReverseTable[0x0F], 0xF0);
  EXPECT_EQ(kelBitReverseTable[0xA5], 0xA5);
  const int channels = 2;
  // One block of kelDsdBlockSize bytes for each channel, the smallest amount that the block
  // layouts can lay out in full.
  std::vector<Byte> group(channels * kelDsdBlockSize);
  // i * 13 repeats every 256 bytes; i / 4096 shifts the pattern further on, so that mixed-up
  // blocks do not look alike.
  for (size_t i = 0; i < group.size(); i++)
    group[i] = Byte(i * 13 + i / 4096);
  // The formula gives 0 here, which is its own reverse. 0x01 shows whether the bits were turned
  // around.
  group[0] = 0x01;
  // Reversed is the expected result: of the four modes, only least significant bit first in blocks
  // has its bits turned around.
  struct TCase
  {
    int QMode;
    bool Reversed;
  } cases[] = {{QMODE_DSD_MSB_FIRST, false},
               {QMODE_DSD_LSB_FIRST, false},
               {QMODE_DSD_MSB_FIRST | QMODE_DSD_IN_BLOCKS, false},
               {QMODE_DSD_LSB_FIRST | QMODE_DSD_IN_BLOCKS, true}};
  for (const TCase &c : cases)
  {
    SCOPED_TRACE(c.QMode);
    // Each DSD byte, eight one-bit samples of a channel, takes one Int32 of its own.
    std::vector<Int32> samples(channels * kelDsdBlockSize);
    kelDsdBytesToSamples(samples.data(), group.data(), c.QMode, channels, kelDsdBlockSize);
    if (c.QMode & QMODE_DSD_IN_BLOCKS)
    {
      // Frame 1 of channel 1 is the second byte of block 1.
      const Byte b = group[kelDsdBlockSize + 1];
      // Samples are interleaved by frame, so frame 1 of channel 1 is at 1 * 2 + 1 = 3, though its
      // byte comes from the second block.
      EXPECT_EQ(samples[1 * channels + 1], c.Reversed ? kelBitReverseTable[b] : b);
      EXPECT_EQ(samples[0], c.Reversed ? 0x80 : 0x01);
    }
    else
    {
      // Without blocks the file is interleaved already, so index 3 is the same on both sides.
      EXPECT_EQ(samples[3], group[3]);
      EXPECT_EQ(samples[0], 0x01); // interleaved bytes are never reversed
    }
    // DSD bytes are bit patterns, not numbers: 0x80 has to stay 128 and must not be sign-extended.
    for (Int32 s : samples)
      ASSERT_TRUE(s >= 0 && s <= 255);
    std::vector<Byte> back(group.size());
    // The way back must undo both the block layout and the bit reversal, with the same mode and
    // frame count.
    kelDsdSamplesToBytes(back.data(), samples.data(), c.QMode, channels, kelDsdBlockSize);
    EXPECT_EQ(back, group);
  }
}

} // namespace
