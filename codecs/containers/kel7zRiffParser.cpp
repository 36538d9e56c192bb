/*
 * Walks the chunks of a RIFF or RF64 WAVE file and tells the encoder which bytes are headers and
 * which are sample frames. Walk keeps a budget of the bytes the container still claims, and each
 * chunk is checked against it or cut to it. ApplyWaveFormat turns the format chunk into the config
 * that the data chunk is then packed with, so the format has to come first. Wherever Walk stops,
 * ParseFile hands the rest to CopyRest. The reading helpers and the rounding at the end serve
 * other parsers as well.
 */
#include "kel7zRiffParser.h"

#include <cmath>

#include "kelSwap.h"

namespace
{
// Budget arithmetic that never wraps: a chunk claiming more than what is left
// leaves nothing rather than an unbounded remainder.
UInt64 Less(UInt64 budget, UInt64 count)
{
  return count < budget ? budget - count : 0;
}

void Walk(const Tkel7zRiffParser &parser, IkelWavPackEncoder *encoder, WavpackConfig &config)
{
  Byte header[12];
  if (!kelReadFull(encoder, header, 12) || !parser.Detect(header, 12))
    return;
  const bool rf64 = kelIsTag(header, "RF64");
  const UInt32 riffSize = kelGetLE32(header + 4);
  // All ones means the size is not known here. The loop then runs until a read comes up short or a
  // chunk is refused, for plain RIFF too.
  const bool openSize = riffSize == 0xFFFFFFFF;
  // The size field leaves out the first 8 bytes but counts the "WAVE" tag, hence the 4. The
  // smallest accepted size, 36, leaves 32: a format chunk of 24 and an empty data chunk of 8.
  UInt64 budget = openSize ? ~UInt64(0) : UInt64(riffSize) - 4;

  std::vector<Byte> ds64, format;
  bool firstChunk = true, haveDs64 = false, haveFormat = false;
  UInt64 ds64DataSize = 0;
  while (openSize || budget > 0)
  {
    if (!openSize && budget < 8)
      return;
    Byte chunk[8];
    if (!kelReadFull(encoder, chunk, 8))
      return;
    budget = Less(budget, 8);
    UInt64 size = kelGetLE32(chunk + 4);
    const bool first = firstChunk;
    firstChunk = false;

    // ds64 counts only as the very first chunk of an RF64 file; anywhere else it is copied like an
    // unknown chunk.
    if (rf64 && first && kelIsTag(chunk, "ds64") && size >= 24)
    {
      if (!kelReadBody(encoder, size, ds64, 24))
        return;
      haveDs64 = true;
      ds64DataSize = kelGetLE64(ds64.data() + 8);
      // The 64-bit size at offset 0 also counts "WAVE" (4) and the chunk header just read (8).
      // With 1000 there and a ds64 body of 28, the budget becomes 988 and then 960.
      if (openSize)
        budget = Less(kelGetLE64(ds64.data()), 12);
      budget = Less(budget, size);
    }
    else if (kelIsTag(chunk, "fmt "))
    {
      if (haveFormat || size > budget || size < 16)
        return;
      if (!kelReadBody(encoder, size, format, 40))
        return;
      // Plain subtraction cannot wrap here, as size was checked against budget above.
      budget -= size;
      if (!Tkel7zRiffParser::ApplyWaveFormat(UInt32(size), format.data(), config))
        return;
      haveFormat = true;
    }
    else if (kelIsTag(chunk, "data"))
    {
      if (!haveFormat)
        return;
      // Only the all-ones placeholder is replaced by the 64-bit size; a real 32-bit size stands.
      if (rf64 && haveDs64 && size == 0xFFFFFFFF)
        size = ds64DataSize;
      if (size > budget)
        size = budget;
      const UInt64 blockAlign = UInt64(config.bytes_per_sample) * UInt64(config.num_channels);
      // blockAlign is at least 1 once a format was accepted. With 4-byte frames, a size of 1003
      // gives 250 frames and a tail of 3 bytes, copied as header bytes.
      const UInt64 frames = size / blockAlign;
      if (frames > 0)
      {
        encoder->PackSamples(config, TkelByteString(), frames, TkelByteString(), 0);
        budget -= frames * blockAlign;
        const UInt64 tail = size - frames * blockAlign;
        if (tail > budget)
          return;
        encoder->CopyHeader(tail);
        budget -= tail;
      }
      else
      {
        // A data chunk without a whole frame (an empty one above all) still makes
        // the file a WAV file: accept it with no samples and keep the bytes.
        encoder->PackSamples(config, TkelByteString(), 0, TkelByteString(), 0);
        encoder->CopyHeader(size);
        budget -= size;
      }
    }
    else
    {
      if (size > budget)
        return;
      encoder->CopyHeader(size);
      budget -= size;
    }

    // Padding follows the data chunk as well, since the walk goes on to the chunks after it.
    if (!kelCopyPadByte(encoder, size, budget))
      return;
  }
}
} // namespace

bool kelReadFull(IkelWavPackEncoder *encoder, void *buffer, UInt32 size)
{
  return encoder->ReadHeader(buffer, size) == size;
}

bool kelReadBody(IkelWavPackEncoder *encoder, UInt64 size, std::vector<Byte> &body, size_t keep)
{
  // body may end up shorter than keep, so callers must check the declared size before they read at
  // a fixed offset.
  const size_t kept = size < keep ? size_t(size) : keep;
  body.assign(kept, 0);
  if (kept > 0 && !kelReadFull(encoder, body.data(), UInt32(kept)))
    return false;
  Byte scratch[4096];
  // The surplus still goes through ReadHeader, which keeps it in the output, and unlike CopyHeader
  // it shows when the file ends too early.
  for (UInt64 rest = size - kept; rest > 0;)
  {
    const UInt32 piece = rest < sizeof(scratch) ? UInt32(rest) : UInt32(sizeof(scratch));
    if (!kelReadFull(encoder, scratch, piece))
      return false;
    rest -= piece;
  }
  return true;
}

// 2.5 gives 2 and 3.5 gives 4. Negative ties work too: -2.5 has the floor -3, which is odd, so the
// result is -2.
double kelRoundHalfEven(double value)
{
  const double below = std::floor(value);
  const double fraction = value - below;
  if (fraction > 0.5)
    return below + 1;
  if (fraction < 0.5)
    return below;
  return std::fmod(below, 2.0) == 0 ? below : below + 1;
}

Tkel7zWaveParserClass Tkel7zRiffParser::Class()
{
  static const Tkel7zRiffParser instance;
  return &instance;
}

UInt32 Tkel7zRiffParser::MinHeaderSize() const
{
  // File header 12, format chunk 8 + 16, data chunk header 8.
  return 44;
}

bool Tkel7zRiffParser::Detect(const Byte *buffer, UInt32 size) const
{
  // 36 is the size of a WAV file with an empty data chunk and nothing else: the
  // smallest that can be one.
  return size >= 12 && (kelIsTag(buffer, "RIFF") || kelIsTag(buffer, "RF64")) && kelGetLE32(buffer + 4) >= 36 &&
         kelIsTag(buffer + 8, "WAVE");
}

void Tkel7zRiffParser::ParseFile(IkelWavPackEncoder *encoder, WavpackConfig &config) const
{
  Walk(*this, encoder, config);
  encoder->CopyRest();
}

// config is written only after the last check has passed, so a refused format leaves it as it was.
// body must hold the first 40 bytes, or all of them when size is smaller.
bool Tkel7zRiffParser::ApplyWaveFormat(UInt32 size, const Byte *body, WavpackConfig &config)
{
  if (size < 16)
    return false;
  const UInt32 formatCode = kelGetLE16(body);
  const UInt32 channels = kelGetLE16(body + 2);
  const UInt32 sampleRate = kelGetLE32(body + 4);
  const UInt32 blockAlign = kelGetLE16(body + 12);
  const UInt32 bitsField = kelGetLE16(body + 14);
  // Only a body of exactly 40 bytes is read as extensible; with another size, code 0xFFFE fails
  // the format check below.
  const bool extensible = size == 40;

  UInt32 format = formatCode;
  if (formatCode == 0xFFFE && extensible)
    format = kelGetLE32(body + 24);
  int qmode = 0;
  // This code is handled as integer PCM whose samples are big-endian.
  if (format == 0xFE02)
  {
    qmode |= QMODE_BIG_ENDIAN;
    format = 1;
  }
  UInt32 bits = bitsField;
  // The valid bits replace the container width: 24 valid bits in 32 give bits 24, while blockAlign
  // still yields 4 bytes per sample.
  if (extensible && kelGetLE16(body + 18) != 0)
    bits = kelGetLE16(body + 18);

  if (bits < 1 || bits > 32)
    return false;
  if (format != 1 && format != 3)
    return false;
  if (format == 3 && bits != 32)
    return false;
  if (channels < 1 || channels > 256)
    return false;
  // The library takes a rate of 1 to 2^31 - 1 frames per second.
  if (sampleRate < 1 || sampleRate > 0x7FFFFFFFu)
    return false;
  if (blockAlign % channels != 0)
    return false;
  const UInt32 bytesPerSample = blockAlign / channels;
  // 20 bits need at least (20 + 7) / 8 = 3 bytes. A blockAlign of 0 also fails here, which keeps
  // the frame size used by the walks above zero.
  if (bytesPerSample < (bits + 7) / 8 || bytesPerSample > 4)
    return false;

  if (size < 40)
  {
    // Without a mask in the file, a mask already set is kept. Otherwise mono gives 4 (front
    // centre), stereo 3, six channels 0x3F, and more than 18 the 18 defined positions.
    if (config.channel_mask == 0 && !(config.qmode & QMODE_CHANS_UNASSIGNED))
      config.channel_mask = channels <= 2 ? int(5 - channels) : channels <= 18 ? int((1u << channels) - 1) : 0x3FFFF;
  }
  else if (kelGetLE32(body + 20) != 0)
    config.channel_mask = int(kelGetLE32(body + 20));

  // Added to the flags already set, so the caller's own qualify flags survive.
  config.qmode |= qmode;
  config.float_norm_exp = format == 3 ? 127 : 0;
  config.bits_per_sample = int(bits);
  config.bytes_per_sample = int(bytesPerSample);
  config.num_channels = int(channels);
  config.sample_rate = int(sampleRate);
  return true;
}
