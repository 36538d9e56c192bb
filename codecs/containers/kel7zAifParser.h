// AIFF and AIFF-C: twin walks over big-endian IFF chunks; they differ in the
// COMM chunk, the compression types and the byte order of the samples.
#pragma once

#include "kel7zWaveParser.h"

class Tkel7zAifParser : public Tkel7zWaveParser
{
public:
  static Tkel7zWaveParserClass Class();

  UInt32 MinHeaderSize() const override;
  bool Detect(const Byte *buffer, UInt32 size) const override;
  void ParseFile(IkelWavPackEncoder *encoder, WavpackConfig &config) const override;
};

class Tkel7zAifCParser : public Tkel7zWaveParser
{
public:
  static Tkel7zWaveParserClass Class();

  UInt32 MinHeaderSize() const override;
  bool Detect(const Byte *buffer, UInt32 size) const override;
  void ParseFile(IkelWavPackEncoder *encoder, WavpackConfig &config) const override;
};

// The 80-bit IEEE 754 extended value stored big-endian in ten bytes.
long double kelExtendedToLongDouble(const Byte *p);
