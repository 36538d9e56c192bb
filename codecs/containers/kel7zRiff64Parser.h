// Sony Wave64: RIFF with GUID chunk identifiers, 64-bit sizes that include the
// chunk header, and 8-byte chunk alignment.
#pragma once

#include "kel7zRiffParser.h"

class Tkel7zRiff64Parser : public Tkel7zRiffParser
{
public:
  static Tkel7zWaveParserClass Class();

  UInt32 MinHeaderSize() const override;
  bool Detect(const Byte *buffer, UInt32 size) const override;
  void ParseFile(IkelWavPackEncoder *encoder, WavpackConfig &config) const override;
};
