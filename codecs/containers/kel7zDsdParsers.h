// The two DSD containers: DSDIFF (interleaved channel bytes, most significant
// bit first) and DSF (blocks of 4096 bytes per channel).
#pragma once

#include "kel7zRiffParser.h"

class Tkel7zDffParser : public Tkel7zRiffParser
{
public:
  static Tkel7zWaveParserClass Class();

  UInt32 MinHeaderSize() const override;
  bool Detect(const Byte *buffer, UInt32 size) const override;
  void ParseFile(IkelWavPackEncoder *encoder, WavpackConfig &config) const override;
};

class Tkel7zDsfParser : public Tkel7zRiffParser
{
public:
  static Tkel7zWaveParserClass Class();

  UInt32 MinHeaderSize() const override;
  bool Detect(const Byte *buffer, UInt32 size) const override;
  void ParseFile(IkelWavPackEncoder *encoder, WavpackConfig &config) const override;
};
