// Reading a length a header or the record list declares into memory: the
// buffer grows as the bytes arrive, so a declared length that the input does
// not hold costs no memory for the bytes that never come.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "../../platform/kelComTypes.h"

// The first read of a growing read; each later one asks for as many bytes as
// have arrived so far.
constexpr size_t kelFirstGrowingRead = 65536;

// Appends up to count bytes to bytes. read(data, size) fills data and returns
// how many bytes it gave, fewer than size only at the end of its input.
// Returns the bytes appended; bytes ends after them, also when read throws.
template <class TRead> size_t kelReadGrowing(std::vector<Byte> &bytes, size_t count, TRead &&read)
{
  const size_t start = bytes.size();
  size_t got = 0;
  try
  {
    while (got < count)
    {
      const size_t step = std::min(count - got, std::max(kelFirstGrowingRead, got));
      bytes.reserve(start + got + step);
      bytes.resize(start + got + step);
      const size_t n = read(bytes.data() + start + got, step);
      got += n;
      if (n < step)
        break;
    }
  }
  catch (...)
  {
    bytes.resize(start + got);
    throw;
  }
  bytes.resize(start + got);
  return got;
}
