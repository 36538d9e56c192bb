// RIFF/WAVE and RF64 parser, its format-chunk check (shared with Wave64), and
// the small reading helpers every container walk uses.
#pragma once

#include "kel7zWaveParser.h"

class Tkel7zRiffParser : public Tkel7zWaveParser
{
public:
  static Tkel7zWaveParserClass Class();

  UInt32 MinHeaderSize() const override;
  bool Detect(const Byte *buffer, UInt32 size) const override;
  void ParseFile(IkelWavPackEncoder *encoder, WavpackConfig &config) const override;

  // Checks a format chunk body of size bytes and fills the sample format of
  // config from it; false when the format is not accepted.
  static bool ApplyWaveFormat(UInt32 size, const Byte *body, WavpackConfig &config);
};

// True when all size bytes came.
bool kelReadFull(IkelWavPackEncoder *encoder, void *buffer, UInt32 size);

// Reads a chunk body of size bytes as header bytes, keeping at most keep of them
// in body. The rest is read in small pieces, so a declared size never drives an
// allocation beyond keep. True when the whole body came.
bool kelReadBody(IkelWavPackEncoder *encoder, UInt64 size, std::vector<Byte> &body, size_t keep);

// Takes the pad byte that follows a chunk body of odd size as header bytes. A
// pad byte the container's size does not hold is left to the rest of the file
// instead of wrapping the budget: false then, and the walk ends.
template <class TSize>
bool kelCopyPadByte(IkelWavPackEncoder *encoder, UInt64 size, TSize &budget)
{
  if ((size & 1) == 0)
    return true;
  if (budget == 0)
    return false;
  encoder->CopyHeader(1);
  budget -= 1;
  return true;
}

// Nearest integer, ties to even.
double kelRoundHalfEven(double value);
