// The record list of packed stream 2 and its number encoding (that of 7z
// archive headers): a record is kind, length and, for filtered sections, the
// filter method ID and the filter's coder properties.
#pragma once

#include <vector>

#include "../platform/kelComTypes.h"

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
