// The number encoding of the record list (that of 7z archive headers): the
// shortest form at every length boundary, and the decoding of each form.
#include <gtest/gtest.h>

#include <cstring>

#include "boundary/kel7zUtils.h"
#include "codecs/wavpack2/kel7zWavPackRecords.h"

namespace
{

// The leading one bits of the first byte count the bytes that follow; its remaining low bits are
// the top bits of the value, and the following bytes hold the rest, lowest first. So 0x3FFF is
// 0xBF, 0xFF (top bits 0x3F, then 0xFF), while 0x4000 no longer fits and takes two following
// bytes: 0xC0, 0x00, 0x40.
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
    // The checks below read out[0], so an empty result has to end the test here.
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(kelNumberTailSize(out[0]), out.size() - 1);
    EXPECT_EQ(kelDecodeNumber(out[0], out.data() + 1), c.Value);
  }
}

// A reader must not insist on the shortest form: 0xC0, 0x05, 0x00 has top bits 0 and two following
// bytes that make 5.
TEST(WavPack2Numbers, LongerFormsThanNeededDecodeAlike)
{
  const std::vector<std::vector<Byte>> forms = {
      {0x05}, {0x80, 0x05}, {0xC0, 0x05, 0x00}, {0xE0, 0x05, 0, 0}, {0xFE, 5, 0, 0, 0, 0, 0, 0},
      {0xFF, 5, 0, 0, 0, 0, 0, 0, 0}};
  for (const std::vector<Byte> &f : forms)
  {
    // kelDecodeNumber gets a pointer without a size, so the form must first prove to be as long as
    // its first byte says.
    ASSERT_EQ(kelNumberTailSize(f[0]), f.size() - 1);
    EXPECT_EQ(kelDecodeNumber(f[0], f.data() + 1), 5u);
  }
}

TEST(WavPack2Numbers, FilterRecordEntry)
{
  std::vector<Byte> out;
  const Byte props[] = {3};
  kelAppendFilterRecord(out, 300, 3, props, 1);
  // Kind 4, length 300 as 0x81, 0x2C (1 * 256 + 44), method 3, one property byte, and that
  // property, 3.
  EXPECT_EQ(out, (std::vector<Byte>{4, 0x81, 0x2C, 3, 1, 3}));
}

// A reader over a byte list, as the decoder reads packed stream 2.
TkelRecordListReader ReaderOf(const std::vector<Byte> &list, size_t &pos)
{
  // The lambda refers to list and pos, so both must outlive the reader. Near the end it hands over
  // fewer bytes than asked for, and 0 once the list is used up.
  return TkelRecordListReader([&list, &pos](void *data, UInt32 size) {
    const UInt32 n = UInt32(std::min<size_t>(size, list.size() - pos));
    std::memcpy(data, list.data() + pos, n);
    pos += n;
    return n;
  });
}

TEST(WavPack2Records, WhatTheWriterWritesReadsBack)
{
  // The lengths take one, two, six, one and three bytes, so a wrong tail size would throw the
  // following heads out of step.
  std::vector<Byte> list;
  kelAppendRecord(list, kelRecordWavPackLE, 1);
  kelAppendRecord(list, kelRecordWavPackBE, 300);
  kelAppendRecord(list, kelRecordVerbatim1, UInt64(1) << 40);
  kelAppendRecord(list, kelRecordVerbatim0, 127);
  const Byte delta[] = {1};
  kelAppendFilterRecord(list, 0x4000, kelFilterMethodID, delta, 1);
  size_t pos = 0;
  TkelRecordListReader reader = ReaderOf(list, pos);
  const TkelRecordHead expected[] = {{kelRecordWavPackLE, 1},
                                     {kelRecordWavPackBE, 300},
                                     {kelRecordVerbatim1, UInt64(1) << 40},
                                     {kelRecordVerbatim0, 127},
                                     {kelRecordFiltered, 0x4000}};
  for (const TkelRecordHead &e : expected)
  {
    TkelRecordHead head;
    ASSERT_TRUE(reader.NextHead(head));
    EXPECT_EQ(head.Kind, e.Kind);
    EXPECT_EQ(head.Length, e.Length);
  }
  // NextHead stops after the length of a filtered record. Its method and then its properties must
  // be read, in that order, before the next head is asked for.
  EXPECT_EQ(reader.ReadFilterMethod(), kelFilterMethodID);
  Byte props[kelMaxFilterProps] = {};
  ASSERT_EQ(reader.ReadFilterProps(props), 1u);
  EXPECT_EQ(props[0], 1);
  TkelRecordHead head;
  // A list that ends between two records is a normal end: false, and no exception.
  EXPECT_FALSE(reader.NextHead(head));
}

TEST(WavPack2Records, DamagedListsAreDataErrors)
{
  // One property more than the limit; kelAppendFilterRecord is relied on to write it all the same,
  // so that the reader has something to refuse.
  const std::vector<Byte> tooManyProps = [] {
    std::vector<Byte> props(kelMaxFilterProps + 1, 0), list;
    kelAppendFilterRecord(list, 4, kelFilterMethodID, props.data(), props.size());
    return list;
  }();
  struct TCase
  {
    const char *Name;
    std::vector<Byte> List;
  } cases[] = {
      {"ends after the kind", {kelRecordVerbatim1}},
      {"ends inside the length", {kelRecordVerbatim1, 0x80}},
      {"length 0", {kelRecordVerbatim1, 0}},
      {"ends before the filter method", {kelRecordFiltered, 4}},
      {"another filter method", {kelRecordFiltered, 4, 4, 1, 1}},
      {"ends inside the properties", {kelRecordFiltered, 4, 3, 2, 1}},
      {"more properties than the limit", tooManyProps},
  };
  for (const TCase &c : cases)
  {
    size_t pos = 0;
    TkelRecordListReader reader = ReaderOf(c.List, pos);
    HRESULT code = S_OK;
    try
    {
      TkelRecordHead head;
      while (reader.NextHead(head))
        if (head.Kind == kelRecordFiltered)
        {
          reader.ReadFilterMethod();
          // Room for the limit and no more: the reader has to reject a larger count before it
          // copies.
          Byte props[kelMaxFilterProps];
          reader.ReadFilterProps(props);
        }
    }
    catch (...)
    {
      code = HResultFromCurrentException();
    }
    EXPECT_EQ(code, S_FALSE) << c.Name;
  }
}

} // namespace
