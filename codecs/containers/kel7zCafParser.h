// Apple Core Audio Format with linear PCM samples, including the translation of
// its channel layout into a speaker mask, channel identities and a reorder string.
#pragma once

#include "kel7zRiffParser.h"

class Tkel7zCafParser : public Tkel7zRiffParser
{
public:
  static Tkel7zWaveParserClass Class();

  UInt32 MinHeaderSize() const override;
  bool Detect(const Byte *buffer, UInt32 size) const override;
  void ParseFile(IkelWavPackEncoder *encoder, WavpackConfig &config) const override;
};

// One row of the CAF channel layout table. Reorder names, for each channel of
// the file, its position (from 1) in the mask order, as ASCII digits or as byte
// values; Identities are the WavPack identities of the channels the mask does
// not cover. Both are null when the row has none (neither ever holds a 0 byte).
struct TkelCafLayoutRec
{
  UInt32 TagNumber;
  UInt32 Channels;
  UInt32 ChannelMask;
  const char *Reorder;
  const char *Identities;

  UInt32 LayoutTag() const { return (TagNumber << 16) | Channels; }
};

size_t kelCafLayoutCount();
const TkelCafLayoutRec &kelCafLayoutAt(size_t index);
