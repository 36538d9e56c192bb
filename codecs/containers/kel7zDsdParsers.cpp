#include "kel7zDsdParsers.h"

#include "../common/kel7zWavPackSamples.h"
#include "kelSwap.h"

namespace
{
// Bytes of eight 1-bit samples per channel in one DSF block.
constexpr UInt64 kDsfBlockFrames = 4096;

struct TkelDffState
{
  bool SoundProperties = false;
  bool HaveRate = false;
  bool HaveChannels = false;
  bool HaveCompression = false;
  UInt32 SampleRate = 0;
  UInt32 Channels = 0;
  UInt32 ChannelMask = 0;
};

UInt32 SpeakerBit(const Byte *id)
{
  if (kelIsTag(id, "SLFT") || kelIsTag(id, "MLFT"))
    return 0x1;
  if (kelIsTag(id, "SRGT") || kelIsTag(id, "MRGT"))
    return 0x2;
  if (kelIsTag(id, "C   "))
    return 0x4;
  if (kelIsTag(id, "LFE "))
    return 0x8;
  if (kelIsTag(id, "LS  "))
    return 0x10;
  if (kelIsTag(id, "RS  "))
    return 0x20;
  return 0;
}

// The sub-chunks of a "SND " property chunk, n bytes. Every byte read or passed
// is also taken from the outer budget (which holds at least n).
bool WalkSoundProperties(IkelWavPackEncoder *encoder, UInt64 n, UInt64 &outer, TkelDffState &state)
{
  UInt64 budget = n;
  auto take = [&](UInt64 count) {
    budget -= count;
    outer -= count;
  };
  while (budget > 0)
  {
    if (budget < 12)
      return false;
    Byte header[12];
    if (!kelReadFull(encoder, header, 12))
      return false;
    take(12);
    const UInt64 size = kelGetBE64(header + 4);
    if (size > budget)
      return false;

    if (kelIsTag(header, "FS  "))
    {
      Byte rate[4];
      if (state.HaveRate || size != 4 || !kelReadFull(encoder, rate, 4))
        return false;
      state.SampleRate = kelGetBE32(rate);
      state.HaveRate = true;
    }
    else if (kelIsTag(header, "CHNL"))
    {
      Byte field[4];
      if (state.HaveChannels || size < 6 || !kelReadFull(encoder, field, 2))
        return false;
      state.HaveChannels = true;
      state.Channels = kelGetBE16(field);
      if (state.Channels == 0 || state.Channels > UInt32(kelMaxChannels))
        return false;
      UInt64 left = size - 2;
      state.ChannelMask = 0;
      for (UInt32 i = 0; i < state.Channels; ++i)
      {
        if (left < 4 || !kelReadFull(encoder, field, 4))
          return false;
        left -= 4;
        state.ChannelMask |= SpeakerBit(field);
      }
      // Bytes after the identifiers belong to this sub-chunk: skip them, so
      // that the next sub-chunk header is read where it starts.
      if (left > 0)
        encoder->CopyHeader(left);
    }
    else if (kelIsTag(header, "CMPR"))
    {
      Byte type[4];
      if (state.HaveCompression || size < 4 || !kelReadFull(encoder, type, 4))
        return false;
      // Only uncompressed DSD; DST-compressed sound is not accepted.
      if (!kelIsTag(type, "DSD "))
        return false;
      std::vector<Byte> name;
      if (!kelReadBody(encoder, size - 4, name, 0))
        return false;
      state.HaveCompression = true;
    }
    else
      encoder->CopyHeader(size);
    take(size);

    if (size & 1)
    {
      // A pad byte the property chunk does not hold is not taken: taking it
      // would wrap the budget and walk the chunks after the property chunk as
      // if they were properties.
      if (budget == 0)
        return true;
      encoder->CopyHeader(1);
      take(1);
    }
  }
  return true;
}

void WalkDff(const Tkel7zDffParser &parser, IkelWavPackEncoder *encoder, WavpackConfig &config)
{
  Byte header[16];
  if (!kelReadFull(encoder, header, 16) || !parser.Detect(header, 16))
    return;
  UInt64 budget = kelGetBE64(header + 4);
  TkelDffState state;
  while (budget > 0)
  {
    if (budget < 12)
      return;
    Byte chunk[12];
    if (!kelReadFull(encoder, chunk, 12))
      return;
    budget -= 12;
    UInt64 size = kelGetBE64(chunk + 4);

    if (kelIsTag(chunk, "PROP"))
    {
      Byte type[4];
      if (size > budget || size < 4 || !kelReadFull(encoder, type, 4))
        return;
      budget -= 4;
      if (kelIsTag(type, "SND "))
      {
        if (state.SoundProperties || !WalkSoundProperties(encoder, size - 4, budget, state))
          return;
        state.SoundProperties = true;
      }
      else
      {
        encoder->CopyHeader(size - 4);
        budget -= size - 4;
      }
    }
    else if (kelIsTag(chunk, "DSD "))
    {
      // The library takes a rate of 1 to 2^31 - 1 bytes per second.
      if (!state.HaveRate || !state.HaveChannels || state.SampleRate < 8)
        return;
      if (size > budget)
        size = budget;
      config.bits_per_sample = 8;
      config.bytes_per_sample = 1;
      config.sample_rate = int(state.SampleRate / 8);
      config.num_channels = int(state.Channels);
      config.channel_mask = int(state.ChannelMask);
      config.qmode |= QMODE_DSD_MSB_FIRST;
      // A sound chunk without a whole frame still makes a DSDIFF file: accepted
      // with no samples, its bytes kept verbatim.
      encoder->PackSamples(config, TkelByteString(), size / state.Channels, TkelByteString(), 0);
      return;
    }
    else
    {
      if (size > budget)
        return;
      encoder->CopyHeader(size);
      budget -= size;
    }

    if (!kelCopyPadByte(encoder, size, budget))
      return;
  }
}

void WalkDsf(const Tkel7zDsfParser &parser, IkelWavPackEncoder *encoder, WavpackConfig &config)
{
  Byte header[28];
  if (!kelReadFull(encoder, header, 28) || !parser.Detect(header, 28))
    return;
  UInt64 budget = kelGetLE64(header + 12) - 28; // Detect guarantees more than 28
  if (budget <= 52)
    return;
  Byte format[52];
  if (!kelReadFull(encoder, format, 52))
    return;
  budget -= 52;
  const UInt32 channelType = kelGetLE32(format + 20);
  const UInt32 channels = kelGetLE32(format + 24);
  const UInt32 bitRate = kelGetLE32(format + 28);
  const UInt32 bits = kelGetLE32(format + 32);
  const UInt64 sampleCount = kelGetLE64(format + 36);
  if (!kelIsTag(format, "fmt ") || kelGetLE64(format + 4) != 52 || kelGetLE32(format + 12) != 1 ||
      kelGetLE32(format + 16) != 0 || kelGetLE32(format + 44) != 4096 || kelGetLE32(format + 48) != 0)
    return;
  if ((bits != 1 && bits != 8) || channelType < 1 || channelType > 7 || channels < 1 ||
      channels > UInt32(kelMaxChannels) || bitRate < 8)
    return;
  // Exactly 12 left is the data chunk header of a file without samples.
  if (budget < 12)
    return;
  Byte data[12];
  if (!kelReadFull(encoder, data, 12) || !kelIsTag(data, "data"))
    return;

  // Bits per channel to bytes, rounded up without overflowing near 2^64. A
  // count of 0 (no samples) still makes a DSF file; it is accepted with none.
  UInt64 frames = sampleCount / 8 + (sampleCount % 8 != 0);
  // The samples fill whole blocks (the last one padded). Counting whole blocks
  // ends the packing exactly after the last of them, so what follows the sound
  // data (the metadata chunk) stays verbatim.
  frames = (frames + kDsfBlockFrames - 1) / kDsfBlockFrames * kDsfBlockFrames;

  static const UInt32 kMasks[8] = {0, 0x4, 0x3, 0x7, 0x33, 0xF, 0x37, 0x3F};
  config.bits_per_sample = 8;
  config.bytes_per_sample = 1;
  config.sample_rate = int(bitRate / 8);
  config.num_channels = int(channels);
  config.channel_mask = int(kMasks[channelType]);
  config.qmode |= bits == 1 ? (QMODE_DSD_LSB_FIRST | QMODE_DSD_IN_BLOCKS) : (QMODE_DSD_MSB_FIRST | QMODE_DSD_IN_BLOCKS);
  encoder->PackSamples(config, TkelByteString(), frames, TkelByteString(), 0);
}
} // namespace

Tkel7zWaveParserClass Tkel7zDffParser::Class()
{
  static const Tkel7zDffParser instance;
  return &instance;
}

UInt32 Tkel7zDffParser::MinHeaderSize() const
{
  return 16;
}

bool Tkel7zDffParser::Detect(const Byte *buffer, UInt32 size) const
{
  return size >= 16 && kelIsTag(buffer, "FRM8") && kelGetBE64(buffer + 4) != 0 && kelIsTag(buffer + 12, "DSD ");
}

void Tkel7zDffParser::ParseFile(IkelWavPackEncoder *encoder, WavpackConfig &config) const
{
  WalkDff(*this, encoder, config);
  encoder->CopyRest();
}

Tkel7zWaveParserClass Tkel7zDsfParser::Class()
{
  static const Tkel7zDsfParser instance;
  return &instance;
}

UInt32 Tkel7zDsfParser::MinHeaderSize() const
{
  return 92;
}

bool Tkel7zDsfParser::Detect(const Byte *buffer, UInt32 size) const
{
  return size >= 28 && kelIsTag(buffer, "DSD ") && kelGetLE64(buffer + 4) == 28 && kelGetLE64(buffer + 12) > 28;
}

void Tkel7zDsfParser::ParseFile(IkelWavPackEncoder *encoder, WavpackConfig &config) const
{
  WalkDsf(*this, encoder, config);
  encoder->CopyRest();
}
