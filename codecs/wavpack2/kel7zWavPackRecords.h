// The record list of packed stream 2, for the encoder that writes it and the
// decoder that reads it: a record is its kind (one byte), its length (a
// number, never 0) and, for filtered sections, the filter method ID and the
// filter's coder properties (a count and as many bytes). Numbers are encoded
// as in 7z archive headers.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "../../platform/kelComTypes.h"

enum : Byte
{
  kelRecordWavPackLE = 0, // WavPack stream from stream 0, samples written back little-endian
  kelRecordWavPackBE = 1, // the same, big-endian
  kelRecordVerbatim1 = 2, // verbatim bytes from stream 1
  kelRecordVerbatim0 = 3, // verbatim bytes from stream 0
  kelRecordFiltered = 4,  // filtered bytes from stream 1
  kelRecordKindCount = 5
};

// The one host method a filtered record may name: the host's Delta filter.
// The encoder writes no other, and the decoder refuses any other as damaged
// data before it asks the host for a coder.
constexpr UInt64 kelFilterMethodID = 3;

// Most coder property bytes a filtered record carries (the host's Delta
// filter writes one).
constexpr UInt64 kelMaxFilterProps = 100;

// Longest encoded number: the 0xFF form with all 8 bytes.
constexpr UInt32 kelMaxNumberSize = 9;

// Writes the shortest form of value to out; returns its length (1..9).
UInt32 kelEncodeNumber(UInt64 value, Byte *out);
// Bytes that follow a number's first byte (its count of leading one-bits, 0..8).
UInt32 kelNumberTailSize(Byte first);
// The value of a number from its first byte and the kelNumberTailSize(first)
// bytes that follow it.
UInt64 kelDecodeNumber(Byte first, const Byte *tail);

// Appends a number / a whole record entry to a byte list (used by the encoder
// and by anything that builds record lists, e.g. tests).
void kelAppendNumber(std::vector<Byte> &out, UInt64 value);
void kelAppendRecord(std::vector<Byte> &out, Byte kind, UInt64 length);
void kelAppendFilterRecord(std::vector<Byte> &out, UInt64 length, UInt64 methodID, const Byte *props,
                           size_t propCount);

// A record's head.
struct TkelRecordHead
{
  Byte Kind = 0;
  UInt64 Length = 0;
};

// Reads a record list from source, which returns up to size bytes, fewer only
// at the list's end (an error of its own passes through). Damaged data raise
// S_FALSE: a list that ends inside a record, a length of 0, a filter method
// other than kelFilterMethodID, more than kelMaxFilterProps property bytes.
// The kind is the caller's to judge.
class TkelRecordListReader
{
public:
  using TSource = std::function<UInt32(void *data, UInt32 size)>;
  explicit TkelRecordListReader(TSource source) : FSource(std::move(source)) {}

  // The next record's head; false at the end of the list.
  bool NextHead(TkelRecordHead &head);
  // Of a filtered record, after its head: the filter's method ID, then its
  // coder properties (into props, which holds kelMaxFilterProps bytes;
  // returns their count).
  UInt64 ReadFilterMethod();
  UInt32 ReadFilterProps(Byte *props);

private:
  UInt64 ReadNumber();
  void ReadExactly(void *data, UInt32 size);

  TSource FSource;
};
