// Byte-order helpers: reversal of 16-, 32- and 64-bit values, and loads of
// little- and big-endian fields from unaligned bytes.
#pragma once

#include <cstring>

#include "../../platform/kelComTypes.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the field loads below assume a little-endian host");

inline UInt16 kelSwap16(UInt16 v)
{
  return UInt16((v >> 8) | (v << 8));
}

inline UInt32 kelSwap32(UInt32 v)
{
  return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

inline UInt64 kelSwap64(UInt64 v)
{
  return (UInt64(kelSwap32(UInt32(v))) << 32) | kelSwap32(UInt32(v >> 32));
}

inline UInt16 kelGetLE16(const Byte *p)
{
  UInt16 v;
  std::memcpy(&v, p, 2);
  return v;
}

inline UInt32 kelGetLE32(const Byte *p)
{
  UInt32 v;
  std::memcpy(&v, p, 4);
  return v;
}

inline UInt64 kelGetLE64(const Byte *p)
{
  UInt64 v;
  std::memcpy(&v, p, 8);
  return v;
}

inline UInt16 kelGetBE16(const Byte *p)
{
  return kelSwap16(kelGetLE16(p));
}

inline UInt32 kelGetBE32(const Byte *p)
{
  return kelSwap32(kelGetLE32(p));
}

inline UInt64 kelGetBE64(const Byte *p)
{
  return kelSwap64(kelGetLE64(p));
}

// Four-character chunk identifiers compared as bytes.
inline bool kelIsTag(const Byte *p, const char (&tag)[5])
{
  return std::memcmp(p, tag, 4) == 0;
}
