/*
 * Recognises a Wave64 file by its GUIDs and walks its chunks, giving the encoder header bytes and
 * audio frames in file order. ParseFile runs Walk and then passes on whatever Walk left, so Walk
 * can stop at a chunk it does not accept and no byte is lost. The format chunk must come before
 * the data chunk, because the frame size is taken from the config that ApplyWaveFormat fills.
 */
#include "kel7zRiff64Parser.h"

#include <cstring>

#include "kelSwap.h"

namespace
{
const Byte kRiffId[16] = {0x72, 0x69, 0x66, 0x66, 0x2E, 0x91, 0xCF, 0x11,
                          0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
const Byte kWaveId[16] = {0x77, 0x61, 0x76, 0x65, 0xF3, 0xAC, 0xD3, 0x11,
                          0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
const Byte kFmtId[16] = {0x66, 0x6D, 0x74, 0x20, 0xF3, 0xAC, 0xD3, 0x11,
                         0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
const Byte kDataId[16] = {0x64, 0x61, 0x74, 0x61, 0xF3, 0xAC, 0xD3, 0x11,
                          0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};

bool SameId(const Byte *p, const Byte (&id)[16])
{
  return std::memcmp(p, id, 16) == 0;
}

void Walk(const Tkel7zRiff64Parser &parser, IkelWavPackEncoder *encoder, WavpackConfig &config)
{
  Byte header[40];
  if (!kelReadFull(encoder, header, 40) || !parser.Detect(header, 40))
    return;
  // The stored size counts from the start of the file, so the 40 bytes just read come off: 104
  // leaves 64.
  UInt64 budget = kelGetLE64(header + 16) - 40; // Detect guarantees more than 80

  std::vector<Byte> format;
  bool haveFormat = false;
  while (budget > 0)
  {
    if (budget < 24)
      return;
    Byte chunk[24];
    if (!kelReadFull(encoder, chunk, 24))
      return;
    budget -= 24;
    const UInt64 chunkSize = kelGetLE64(chunk + 16);
    // The size includes these 24 header bytes; a smaller one would wrap body to a huge number.
    if (chunkSize < 24)
      return;
    UInt64 body = chunkSize - 24;

    if (SameId(chunk, kFmtId))
    {
      if (haveFormat || body > budget || body < 16)
        return;
      // ApplyWaveFormat looks at no byte past the first 40, so a longer body is read but not kept.
      if (!kelReadBody(encoder, body, format, 40))
        return;
      budget -= body;
      // A body beyond 32 bits cannot be a format chunk of any known layout.
      if (body > 0xFFFFFFFF || !Tkel7zRiffParser::ApplyWaveFormat(UInt32(body), format.data(), config))
        return;
      haveFormat = true;
    }
    else if (SameId(chunk, kDataId))
    {
      if (haveFormat)
      {
        // A data chunk that claims more than the container holds is cut to fit, while other chunks
        // in that state end the walk.
        if (body > budget)
          body = budget;
        // ApplyWaveFormat lets through neither zero channels nor zero bytes per sample, so the
        // divisor is at least 1. For 16-bit stereo, a body of 1003 bytes gives 250 frames and
        // leaves 3 bytes to CopyRest.
        const UInt64 frames = body / (UInt64(config.bytes_per_sample) * UInt64(config.num_channels));
        // No whole frame (an empty sample chunk): still an audio file, accepted with
        // no samples; the bytes pass through CopyRest.
        encoder->PackSamples(config, TkelByteString(), frames, TkelByteString(), 0);
      }
      return;
    }
    else
    {
      if (body > budget)
        return;
      encoder->CopyHeader(body);
      budget -= body;
    }

    if (body % 8 != 0)
    {
      // The 24-byte chunk header is itself a multiple of 8, so body alone decides the padding: 18
      // bytes need 6 more.
      const UInt64 pad = 8 - body % 8;
      if (pad > budget)
        return;
      encoder->CopyHeader(pad);
      budget -= pad;
    }
  }
}
} // namespace

Tkel7zWaveParserClass Tkel7zRiff64Parser::Class()
{
  static const Tkel7zRiff64Parser instance;
  return &instance;
}

UInt32 Tkel7zRiff64Parser::MinHeaderSize() const
{
  // File header 40, format chunk 24 + 16, data chunk header 24. The encoder pre-reads
  // kelMaxParserHeaderSize bytes, so that constant must not fall below this.
  return 104;
}

bool Tkel7zRiff64Parser::Detect(const Byte *buffer, UInt32 size) const
{
  return size >= 40 && SameId(buffer, kRiffId) && kelGetLE64(buffer + 16) > 80 && SameId(buffer + 24, kWaveId);
}

void Tkel7zRiff64Parser::ParseFile(IkelWavPackEncoder *encoder, WavpackConfig &config) const
{
  Walk(*this, encoder, config);
  encoder->CopyRest();
}
