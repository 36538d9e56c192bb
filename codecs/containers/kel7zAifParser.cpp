/*
 * Finds the sound data of AIFF and AIFF-C files and hands it to the encoder with its format. Walk
 * goes through the chunks inside the FORM, ApplyComm turns the COMM chunk into the WavpackConfig,
 * and PackSamples gets the SSND chunk, which must come after COMM. When a check fails, Walk just
 * returns, and ParseFile leaves the remaining bytes to CopyRest. The parsers hold no state, so one
 * shared instance of each is enough.
 */
#include "kel7zAifParser.h"

#include <cmath>

#include "kel7zRiffParser.h"
#include "kelSwap.h"

namespace
{
struct TkelCompressionRec
{
  char Type[5];
  int QMode;
  // 0 marks integer samples; ApplyComm takes any other value as float and then insists on 32 bits.
  int FloatNormExp;
};

const TkelCompressionRec kCompressions[] = {
    {"NONE", QMODE_BIG_ENDIAN, 0},
    {"sowt", 0, 0},
    {"fl32", QMODE_BIG_ENDIAN, 127},
    {"FL32", QMODE_BIG_ENDIAN, 127},
};

// Writes to config only after all checks have passed, so a refused COMM chunk leaves it as it was.
// The body must hold 18 bytes, or 22 for AIFF-C, whose compression type sits at offset 18.
bool ApplyComm(bool aifc, const Byte *body, WavpackConfig &config)
{
  int qmode = QMODE_BIG_ENDIAN, floatNormExp = 0;
  if (aifc)
  {
    const TkelCompressionRec *found = nullptr;
    for (const TkelCompressionRec &rec : kCompressions)
      if (kelIsTag(body + 18, rec.Type))
        found = &rec;
    if (!found)
      return false;
    qmode = found->QMode;
    floatNormExp = found->FloatNormExp;
  }
  const UInt32 channels = kelGetBE16(body);
  const UInt32 bits = kelGetBE16(body + 6);
  const long double rate = kelExtendedToLongDouble(body + 8);
  if (bits < 1 || bits > 32 || (floatNormExp != 0 && bits != 32))
    return false;
  if (channels < 1 || channels > 256)
    return false;
  if (!(rate >= 1.0 && rate <= 16777215.0)) // also false for a rate that is not a number
    return false;
  // 8-bit AIFF samples are two's complement ("sowt" and "NONE" alike); read as
  // unsigned they would still come back, but compress as noise.
  if (bits <= 8)
    qmode |= QMODE_SIGNED_BYTES;
  config.qmode |= qmode;
  config.bits_per_sample = int(bits);
  // Whole bytes per sample: 20 bits give (20 + 7) / 8 = 3.
  config.bytes_per_sample = int((bits + 7) / 8);
  config.num_channels = int(channels);
  // Nearest integer, ties to even.
  long double whole = std::floor(rate);
  const long double fraction = rate - whole;
  // 44100.5 stays at 44100, which is even; 44101.5 becomes 44102.
  if (fraction > 0.5L || (fraction == 0.5L && std::fmod(whole, 2.0L) != 0))
    whole += 1;
  config.sample_rate = int(whole);
  config.float_norm_exp = floatNormExp;
  return true;
}

void Walk(const Tkel7zWaveParser &parser, bool aifc, IkelWavPackEncoder *encoder, WavpackConfig &config)
{
  Byte header[12];
  if (!kelReadFull(encoder, header, 12) || !parser.Detect(header, 12))
    return;
  UInt32 budget = kelGetBE32(header + 4);
  if (budget == 0)
    return;

  std::vector<Byte> comm;
  bool haveComm = false;
  UInt32 commFrames = 0;
  while (budget >= 8)
  {
    Byte chunk[8];
    if (!kelReadFull(encoder, chunk, 8))
      return;
    budget -= 8;
    UInt32 size = kelGetBE32(chunk + 4);

    if (kelIsTag(chunk, "COMM"))
    {
      if (haveComm || size > budget)
        return;
      // Plain AIFF has exactly the 18 fixed bytes; AIFF-C adds the compression type and a name.
      if (aifc ? size < 24 : size != 18)
        return;
      if (!kelReadBody(encoder, size, comm, 22))
        return;
      budget -= size;
      if (!ApplyComm(aifc, comm.data(), config))
        return;
      commFrames = kelGetBE32(comm.data() + 2);
      haveComm = true;
    }
    else if (kelIsTag(chunk, "SSND"))
    {
      if (!haveComm)
        return;
      // Unlike other chunks, a sample chunk that claims more than the form holds is cut to fit,
      // not refused.
      if (size > budget)
        size = budget;
      Byte field[4];
      if (size < 4 || !kelReadFull(encoder, field, 4))
        return;
      size -= 4;
      const UInt32 offset = kelGetBE32(field);
      if (size < 4 || !kelReadFull(encoder, field, 4))
        return;
      size -= 4;
      if (size < offset)
        return;
      // The offset counts bytes between the two fields and the first sample; they are passed on as
      // header so that packing starts on a frame.
      if (offset > 0)
      {
        encoder->CopyHeader(offset);
        size -= offset;
      }
      // ApplyComm has made both factors at least 1. For 16-bit stereo, 4096 bytes left give 4096 /
      // 4 = 1024 frames; the count in COMM can only lower this.
      UInt32 frames = size / UInt32(config.bytes_per_sample * config.num_channels);
      if (frames > commFrames)
        frames = commFrames;
      // No whole frame (an empty sample chunk): still an audio file, accepted with
      // no samples; the bytes pass through CopyRest.
      encoder->PackSamples(config, TkelByteString(), frames, TkelByteString(), 0);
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

bool DetectForm(const Byte *buffer, UInt32 size, const char (&formType)[5], UInt32 minFormSize)
{
  return size >= 12 && kelIsTag(buffer, "FORM") && kelGetBE32(buffer + 4) > minFormSize &&
         kelIsTag(buffer + 8, formType);
}
} // namespace

long double kelExtendedToLongDouble(const Byte *p)
{
  const UInt32 signExponent = kelGetBE16(p);
  const UInt64 significand = kelGetBE64(p + 2);
  // long double keeps all 64 significand bits here, so a rate just above a tie
  // is not rounded onto it before the rounding to an integer.
  const long double value = std::ldexp((long double)significand, int(signExponent & 0x7FFF) - 16383 - 63);
  return (signExponent & 0x8000) ? -value : value;
}

Tkel7zWaveParserClass Tkel7zAifParser::Class()
{
  static const Tkel7zAifParser instance;
  return &instance;
}

UInt32 Tkel7zAifParser::MinHeaderSize() const
{
  // 12 bytes of form header, 26 of a COMM chunk and 8 of one more chunk header; the 34 in Detect
  // is the same sum without the first 12.
  return 46;
}

bool Tkel7zAifParser::Detect(const Byte *buffer, UInt32 size) const
{
  return DetectForm(buffer, size, "AIFF", 34);
}

void Tkel7zAifParser::ParseFile(IkelWavPackEncoder *encoder, WavpackConfig &config) const
{
  Walk(*this, false, encoder, config);
  // Needed whether Walk packed samples or gave up early: it takes the bytes from where Walk
  // stopped.
  encoder->CopyRest();
}

Tkel7zWaveParserClass Tkel7zAifCParser::Class()
{
  static const Tkel7zAifCParser instance;
  return &instance;
}

UInt32 Tkel7zAifCParser::MinHeaderSize() const
{
  // Six more than for AIFF, as the smallest COMM chunk accepted here has 24 bytes instead of 18.
  return 52;
}

bool Tkel7zAifCParser::Detect(const Byte *buffer, UInt32 size) const
{
  return DetectForm(buffer, size, "AIFC", 40);
}

void Tkel7zAifCParser::ParseFile(IkelWavPackEncoder *encoder, WavpackConfig &config) const
{
  Walk(*this, true, encoder, config);
  encoder->CopyRest();
}
