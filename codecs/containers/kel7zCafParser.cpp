/*
 * Finds linear PCM in Core Audio files and hands it to the encoder with format and channel layout.
 * Walk reads chunk after chunk: ApplyDescription fills the config from "desc", ApplyLayout adds
 * the speakers from an optional "chan", and "data" goes to PackSamples with what TkelCafState has
 * gathered. The description must therefore come before the other two. A false result from a helper
 * ends the walk, and ParseFile leaves the rest to CopyRest; a layout that is merely unknown
 * returns true, so the samples are still packed.
 */
#include "kel7zCafParser.h"

#include <cstring>

#include "kelSwap.h"

namespace
{
// ApplyLayout looks rows up by their full tag, number and channel count together: {109, 5} is 109
// * 65536 + 5. In its reorder "12453" the file's third channel takes position 4, the fourth 5 and
// the fifth 3. Identities belong to channels beyond the mask: row 128 has six mask bits and two
// identities for its 8 channels.
const TkelCafLayoutRec kLayouts[] = {
    {100, 1, 0x4, nullptr, nullptr},
    {101, 2, 0x3, nullptr, nullptr},
    {102, 2, 0x3, nullptr, nullptr},
    {103, 2, 0x0, nullptr, "\x26\x27"},         // 38, 39
    {104, 2, 0x0, nullptr, "\xCC\xCD"},         // 204, 205
    {105, 2, 0x0, nullptr, "\xCE\xCF"},         // 206, 207
    {106, 2, 0x3, nullptr, nullptr},
    {107, 4, 0x0, nullptr, "\xC8\xC9\xCA\xCB"}, // 200 to 203
    {108, 4, 0x33, nullptr, nullptr},
    {109, 5, 0x37, "12453", nullptr},
    {110, 6, 0x137, "124536", nullptr},
    {111, 8, 0x737, "12453678", nullptr},
    {112, 8, 0x2D033, nullptr, nullptr},
    {113, 3, 0x7, nullptr, nullptr},
    {114, 3, 0x7, "312", nullptr},
    {115, 4, 0x107, nullptr, nullptr},
    {116, 4, 0x107, "3124", nullptr},
    {117, 5, 0x37, nullptr, nullptr},
    {118, 5, 0x37, "12453", nullptr},
    {119, 5, 0x37, "13245", nullptr},
    {120, 5, 0x37, "31245", nullptr},
    {121, 6, 0x3F, nullptr, nullptr},
    {122, 6, 0x3F, "125634", nullptr},
    {123, 6, 0x3F, "132564", nullptr},
    {124, 6, 0x3F, "312564", nullptr},
    {125, 7, 0x13F, nullptr, nullptr},
    {126, 8, 0xFF, nullptr, nullptr},
    {127, 8, 0xFF, "37812564", nullptr},
    {128, 8, 0x3F, nullptr, "\x21\x22"}, // 33, 34
    {129, 8, 0xFF, "12563478", nullptr},
    {130, 8, 0x3F, nullptr, "\x26\x27"}, // 38, 39
    {131, 3, 0x103, nullptr, nullptr},
    {132, 4, 0x33, nullptr, nullptr},
    {133, 3, 0xB, nullptr, nullptr},
    {134, 4, 0x10B, nullptr, nullptr},
    {135, 5, 0x3B, nullptr, nullptr},
    {136, 4, 0xF, nullptr, nullptr},
    {137, 5, 0x10F, nullptr, nullptr},
    {138, 5, 0x3B, "12453", nullptr},
    {139, 6, 0x137, "124536", nullptr},
    {140, 7, 0x37, "1245367", "\x21\x22"},
    {141, 6, 0x137, "312456", nullptr},
    {142, 7, 0x13F, "3125674", nullptr},
    {143, 7, 0x37, "3124567", "\x21\x22"},
    {144, 8, 0x137, "31245786", "\x21\x22"},
    {145, 16, 0x773F, "\x01\x02\x03\x0B\x08\x09\x05\x06\x0A\x0C\x0D\x0E\x0F\x07\x04\x10",
     "\x23\x24\x2C\x25"}, // 35, 36, 44, 37
    // Position 11 sits in the fourteenth entry: the reorder must be a permutation,
    // or two channels would land on one position and the file not come back.
    {146, 21, 0x77FF, "\x01\x02\x03\x0D\x09\x0A\x05\x06\x0C\x0E\x0F\x10\x11\x0B\x04\x12\x07\x08\x13\x14\x15",
     "\x23\x24\x2C\x25"},
};

struct TkelCafState
{
  bool HaveDescription = false;
  bool HaveLayout = false;
  // Walk divides by this; ApplyDescription lets only nonzero values through.
  UInt32 BytesPerPacket = 0;
  TkelByteString Identities;
  TkelByteString Reorder;
  // Stays 0 when no layout was recognised or the channels need no reorder tag.
  UInt32 LayoutTag = 0;
};

bool ApplyDescription(const Byte *body, TkelCafState &state, WavpackConfig &config)
{
  const UInt64 rateBits = kelGetBE64(body);
  double rate;
  // The bytes are swapped as an integer first, then copied bit for bit into the double; a cast
  // would convert the number instead.
  std::memcpy(&rate, &rateBits, 8);
  const UInt32 flags = kelGetBE32(body + 12);
  const UInt32 bytesPerPacket = kelGetBE32(body + 16);
  const UInt32 framesPerPacket = kelGetBE32(body + 20);
  const UInt32 channels = kelGetBE32(body + 24);
  const UInt32 bits = kelGetBE32(body + 28);
  const bool isFloat = (flags & 1) != 0;
  const bool littleEndian = (flags & 2) != 0;

  // The negated range test also refuses a rate that is not a number. Flag bits other than float
  // and little-endian are refused.
  if (!(rate >= 1.0 && rate <= 16777215.0) || !kelIsTag(body + 8, "lpcm") || (flags & ~UInt32(3)) != 0)
    return false;
  // One frame per packet is what lets Walk use the packet count as the frame count.
  if (framesPerPacket != 1 || channels < 1 || channels > 256 || bits < 1 || bits > 32 || (isFloat && bits != 32))
    return false;
  if (bytesPerPacket % channels != 0)
    return false;
  const UInt32 bytesPerSample = bytesPerPacket / channels;
  // A sample may sit in a wider container: 24 bits in 4 bytes pass. A packet size of 0 fails here,
  // since at least one byte is needed.
  if (bytesPerSample < (bits + 7) / 8 || bytesPerSample > 4)
    return false;

  state.BytesPerPacket = bytesPerPacket;
  config.bytes_per_sample = int(bytesPerSample);
  config.float_norm_exp = isFloat ? 127 : 0;
  config.bits_per_sample = int(bits);
  config.num_channels = int(channels);
  config.sample_rate = int(kelRoundHalfEven(rate));
  // Single bytes have no order, so they get the signed flag below instead.
  if (!littleEndian && bytesPerSample > 1)
    config.qmode |= QMODE_BIG_ENDIAN;
  if (bytesPerSample == 1)
    config.qmode |= QMODE_SIGNED_BYTES;
  return true;
}

// Layout given by channel descriptions: the labels 1 to 18 are speakers of the
// mask order, in label order; every other channel follows them, in file order,
// with its WavPack identity.
bool ApplyDescriptions(const Byte *body, UInt64 size, TkelCafState &state, WavpackConfig &config)
{
  const UInt64 count = kelGetBE32(body + 8);
  // The count is held in 64 bits, so 20 * count cannot wrap. Six channels need exactly 12 + 120 =
  // 132 bytes.
  if (size != 12 + 20 * count || count != UInt64(config.num_channels))
    return false;
  const size_t n = size_t(count);
  const Byte *descriptions = body + 12;
  // 0xFF marks a channel without a position yet. Positions count from 0 here, while those in
  // kLayouts count from 1.
  TkelByteString reorder(n, '\xFF'), identities;
  UInt32 next = 0, mask = 0;
  // Going by label, not by channel, gives positions in mask order: labels 3, 1, 2 yield the
  // reorder 2, 0, 1 and the mask 0x7. The break gives a repeated label's position to its first
  // channel only; the others are placed by the next loop.
  for (UInt32 label = 1; label <= 18; ++label)
    for (size_t i = 0; i < n; ++i)
      if (kelGetBE32(descriptions + 20 * i) == label)
      {
        reorder[i] = char(next++);
        mask |= 1u << (label - 1);
        break;
      }
  for (size_t i = 0; i < n; ++i)
  {
    if (Byte(reorder[i]) != 0xFF)
      continue;
    const UInt32 label = kelGetBE32(descriptions + 20 * i);
    // 0xFF stays for labels without a translation, including repeats of 1 to 18. Labels 301 to 305
    // become 221 to 225 so that they fit a byte.
    Byte identity = 0xFF;
    if ((label >= 33 && label <= 44) || (label >= 200 && label <= 207))
      identity = Byte(label);
    else if (label >= 301 && label <= 305)
      identity = Byte(label - 80);
    identities.push_back(char(identity));
    reorder[i] = char(next++);
  }
  bool identity = true;
  for (size_t i = 0; i < n; ++i)
    if (Byte(reorder[i]) != i)
      identity = false;
  // The layout tag that carries a reorder holds the channel count in its low
  // 8 bits; the library refuses 256, and the whole run would fail. Such a file
  // keeps its channel order and goes without the layout.
  if (!identity && n > 255)
    return true;
  config.channel_mask |= int(mask);
  if (!identity)
  {
    config.qmode |= QMODE_REORDERED_CHANS;
    state.LayoutTag = UInt32(n);
    state.Reorder = reorder;
  }
  else
    state.Reorder.clear();
  state.Identities = identities;
  return true;
}

bool ApplyLayout(const Byte *body, UInt64 size, TkelCafState &state, WavpackConfig &config)
{
  const UInt32 tag = kelGetBE32(body);
  // This tag says that the next field is itself the speaker mask; tag 0 says that channel
  // descriptions follow.
  if (tag == 0x10000)
  {
    config.channel_mask = int(kelGetBE32(body + 4));
    return true;
  }
  if (tag == 0)
    return ApplyDescriptions(body, size, state, config);
  for (const TkelCafLayoutRec &row : kLayouts)
  {
    if (row.LayoutTag() != tag)
      continue;
    // A layout naming more channels than the file has cannot be given to the
    // library (it refuses it, and the whole run would fail): treat it as unknown.
    if (row.Channels > UInt32(config.num_channels))
      return true;
    config.channel_mask = int(row.ChannelMask);
    state.LayoutTag = tag;
    if (row.Reorder)
    {
      state.Reorder = row.Reorder;
      config.qmode |= QMODE_REORDERED_CHANS;
    }
    if (row.Identities)
      state.Identities = row.Identities;
    return true;
  }
  // An unknown tag is no error: the samples are packed without a layout.
  return true;
}

void Walk(const Tkel7zCafParser &parser, IkelWavPackEncoder *encoder, WavpackConfig &config)
{
  Byte header[8];
  if (!kelReadFull(encoder, header, 8) || !parser.Detect(header, 8))
    return;
  TkelCafState state;
  std::vector<Byte> body;
  // The header gives no total size, so the loop has no byte budget and ends on a failed read or a
  // refused chunk.
  for (;;)
  {
    Byte chunk[12];
    if (!kelReadFull(encoder, chunk, 12))
      return;
    const UInt64 size = kelGetBE64(chunk + 4);

    if (kelIsTag(chunk, "desc"))
    {
      if (state.HaveDescription)
        return;
      state.HaveDescription = true;
      Byte description[32];
      if (size != 32 || !kelReadFull(encoder, description, 32))
        return;
      if (!ApplyDescription(description, state, config))
        return;
    }
    else if (kelIsTag(chunk, "chan"))
    {
      if (!state.HaveDescription || state.HaveLayout)
        return;
      // Set before the size check, so a second "chan" ends the walk even if the first was only
      // passed over. Below 12 bytes the three fixed fields would be incomplete.
      state.HaveLayout = true;
      if (size < 12 || size > 65535)
      {
        encoder->CopyHeader(size);
        continue;
      }
      if (!kelReadBody(encoder, size, body, size_t(size)))
        return;
      if (!ApplyLayout(body.data(), size, state, config))
        return;
    }
    else if (kelIsTag(chunk, "data"))
    {
      if (!state.HaveDescription || size < 4)
        return;
      Byte editCount[4];
      if (!kelReadFull(encoder, editCount, 4))
        return;
      // A size of all ones means that the data runs to the end of the file. Otherwise the 4 bytes
      // of the edit count come off first: size 4100 with 4-byte packets gives 1024 frames.
      const bool toEnd = size == ~UInt64(0);
      const UInt64 frames = toEnd ? kelAllFrames : (size - 4) / state.BytesPerPacket;
      // Default speakers when no layout gave a mask: 5 - 1 = 4 is front centre for mono, 5 - 2 = 3
      // is left and right for stereo.
      if (config.channel_mask == 0 && config.num_channels <= 2 && !(config.qmode & QMODE_CHANS_UNASSIGNED))
        config.channel_mask = 5 - config.num_channels;
      // A data chunk without a whole packet (an empty one above all) still makes
      // the file a CAF file: accepted with no samples, its bytes kept verbatim.
      encoder->PackSamples(config, state.Identities, frames, state.Reorder, state.LayoutTag);
      // Later chunks can be walked only if the packets filled the chunk exactly; after leftover
      // bytes the next read would not start at a chunk header.
      if (toEnd || (size - 4) % state.BytesPerPacket != 0)
        return;
    }
    else
      encoder->CopyHeader(size); // CAF chunks carry no pad bytes
  }
}
} // namespace

size_t kelCafLayoutCount()
{
  return sizeof(kLayouts) / sizeof(kLayouts[0]);
}

// The index must be below kelCafLayoutCount(); it is not checked here. The reference stays valid
// for the whole run, as the table is static.
const TkelCafLayoutRec &kelCafLayoutAt(size_t index)
{
  return kLayouts[index];
}

Tkel7zWaveParserClass Tkel7zCafParser::Class()
{
  static const Tkel7zCafParser instance;
  return &instance;
}

UInt32 Tkel7zCafParser::MinHeaderSize() const
{
  // 8 bytes of file header, 12 + 32 of the description chunk and 12 of one more chunk header.
  return 64;
}

bool Tkel7zCafParser::Detect(const Byte *buffer, UInt32 size) const
{
  // Only version 1 is accepted; the two flag bytes after it are not looked at.
  return size >= 8 && kelIsTag(buffer, "caff") && kelGetBE16(buffer + 4) == 1;
}

void Tkel7zCafParser::ParseFile(IkelWavPackEncoder *encoder, WavpackConfig &config) const
{
  Walk(*this, encoder, config);
  encoder->CopyRest();
}
