// The number encoding of the record list (that of 7z archive headers): the
// shortest form at every length boundary, and the decoding of each form.
#include <gtest/gtest.h>

#include "codecs/kel7zWavPackRecords.h"

namespace
{

TEST(WavPack2Numbers, ShortestFormAtEveryBoundary)
{
  struct TCase
  {
    UInt64 Value;
    std::vector<Byte> Bytes;
  } cases[] = {
      {0, {0x00}},
      {5, {0x05}},
      {127, {0x7F}},
      {128, {0x80, 0x80}},
      {0x3FFF, {0xBF, 0xFF}},
      {0x4000, {0xC0, 0x00, 0x40}},
      {0x1FFFFF, {0xDF, 0xFF, 0xFF}},
      {0x200000, {0xE0, 0x00, 0x00, 0x20}},
      {(UInt64(1) << 49) - 1, {0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {UInt64(1) << 49, {0xFE, 0, 0, 0, 0, 0, 0, 0x02}},
      {(UInt64(1) << 56) - 1, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {UInt64(1) << 56, {0xFF, 0, 0, 0, 0, 0, 0, 0, 0x01}},
      {~UInt64(0), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const TCase &c : cases)
  {
    SCOPED_TRACE(c.Value);
    std::vector<Byte> out;
    kelAppendNumber(out, c.Value);
    EXPECT_EQ(out, c.Bytes);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(kelNumberTailSize(out[0]), out.size() - 1);
    EXPECT_EQ(kelDecodeNumber(out[0], out.data() + 1), c.Value);
  }
}

TEST(WavPack2Numbers, LongerFormsThanNeededDecodeAlike)
{
  const std::vector<std::vector<Byte>> forms = {
      {0x05}, {0x80, 0x05}, {0xC0, 0x05, 0x00}, {0xE0, 0x05, 0, 0}, {0xFE, 5, 0, 0, 0, 0, 0, 0},
      {0xFF, 5, 0, 0, 0, 0, 0, 0, 0}};
  for (const std::vector<Byte> &f : forms)
  {
    ASSERT_EQ(kelNumberTailSize(f[0]), f.size() - 1);
    EXPECT_EQ(kelDecodeNumber(f[0], f.data() + 1), 5u);
  }
}

TEST(WavPack2Numbers, FilterRecordEntry)
{
  std::vector<Byte> out;
  const Byte props[] = {3};
  kelAppendFilterRecord(out, 300, 3, props, 1);
  EXPECT_EQ(out, (std::vector<Byte>{4, 0x81, 0x2C, 3, 1, 3}));
}

} // namespace
