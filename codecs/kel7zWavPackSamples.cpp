/*
 * Converts between the byte layouts of audio files and the 32-bit samples the WavPack library
 * works with, in both directions. The PCM entry points turn the qmode flags, then the width, into
 * template arguments, so that one specialised loop does the work. Frame reordering and the DSD
 * conversions stand apart from that dispatch. No state is kept, and buffer sizes are the caller's
 * duty: nothing here checks them.
 */
#include "kel7zWavPackSamples.h"

#include <cstring>

#include <wavpack/wavpack.h>

namespace {

// Built at compile time: entry v holds v with its bits mirrored, so 0x06 (bits 1 and 2) becomes
// 0x40 | 0x20 = 0x60.
struct TBitReverse
{
  Byte Table[256];
  constexpr TBitReverse() : Table()
  {
    for (int v = 0; v < 256; v++)
    {
      int r = 0;
      for (int i = 0; i < 8; i++)
        if (v & (1 << i))
          r |= 0x80 >> i;
      Table[v] = Byte(r);
    }
  }
};
constexpr TBitReverse BitReverse;

// One loop per layout: width, byte order and signedness are template
// arguments, so the loops carry no per-sample branch.
template <int W, bool BigEndian, bool Unsigned>
Int32 *ToSamples(Int32 *dest, const Byte *src, size_t count)
{
  constexpr UInt32 bias = UInt32(1) << (8 * W - 1);
  constexpr int shift = 32 - 8 * W;
  for (size_t i = 0; i < count; i++, src += W)
  {
    UInt32 v = 0;
    for (int k = 0; k < W; k++)
      v |= UInt32(src[k]) << (8 * (BigEndian ? W - 1 - k : k));
    // Centres unsigned samples on zero. The subtraction may wrap, which the sign extension below
    // relies on: at width 1, byte 0x00 gives 0xFFFFFF80 and then -128, byte 0xFF gives 127.
    if (Unsigned)
      v -= bias;
    // Sign-extend from 8W bits (arithmetic right shift of the left-aligned value).
    *dest++ = Int32(v << shift) >> shift;
  }
  return dest;
}

template <int W, bool BigEndian, bool Unsigned>
size_t ToBytes(Byte *dest, const Int32 *src, size_t count)
{
  constexpr UInt32 bias = UInt32(1) << (8 * W - 1);
  Byte *p = dest;
  for (size_t i = 0; i < count; i++, p += W)
  {
    // Read the sample before its bytes are written: in place, the write
    // position never passes the read position (W <= 4).
    UInt32 v = UInt32(src[i]);
    // Undoes the subtraction in ToSamples: -128 at width 1 becomes 0x00 again. Bits above the
    // sample's width are dropped by the byte writes.
    if (Unsigned)
      v += bias;
    for (int k = 0; k < W; k++)
      p[k] = Byte(v >> (8 * (BigEndian ? W - 1 - k : k)));
  }
  return count * W;
}

// Picks the loop for a width known only at run time. A width outside 1 to 4 writes nothing and
// returns dest unmoved; ToBytesW then returns 0.
template <bool BigEndian, bool Unsigned>
Int32 *ToSamplesW(Int32 *dest, const Byte *src, int width, size_t count)
{
  switch (width)
  {
  case 1: return ToSamples<1, BigEndian, Unsigned>(dest, src, count);
  case 2: return ToSamples<2, BigEndian, Unsigned>(dest, src, count);
  case 3: return ToSamples<3, BigEndian, Unsigned>(dest, src, count);
  case 4: return ToSamples<4, BigEndian, Unsigned>(dest, src, count);
  default: return dest;
  }
}

template <bool BigEndian, bool Unsigned>
size_t ToBytesW(Byte *dest, const Int32 *src, int width, size_t count)
{
  switch (width)
  {
  case 1: return ToBytes<1, BigEndian, Unsigned>(dest, src, count);
  case 2: return ToBytes<2, BigEndian, Unsigned>(dest, src, count);
  case 3: return ToBytes<3, BigEndian, Unsigned>(dest, src, count);
  case 4: return ToBytes<4, BigEndian, Unsigned>(dest, src, count);
  default: return 0;
  }
}

} // namespace

const Byte kelBitReverseTable[256] = {
#define R(i) BitReverse.Table[i]
#define R4(i) R(i), R(i + 1), R(i + 2), R(i + 3)
#define R16(i) R4(i), R4(i + 4), R4(i + 8), R4(i + 12)
#define R64(i) R16(i), R16(i + 16), R16(i + 32), R16(i + 48)
    R64(0), R64(64), R64(128), R64(192)
#undef R64
#undef R16
#undef R4
#undef R
};

// One-byte samples default to unsigned and wider ones to signed; QMODE_UNSIGNED_WORDS makes any
// width unsigned and wins over QMODE_SIGNED_BYTES.
bool kelSamplesUnsigned(int qmode, int width)
{
  return (qmode & QMODE_UNSIGNED_WORDS) || (width == 1 && !(qmode & QMODE_SIGNED_BYTES));
}

Int32 *kelBytesToSamples(Int32 *dest, const Byte *src, int qmode, int width, size_t count)
{
  const bool be = qmode & QMODE_BIG_ENDIAN;
  const bool u = kelSamplesUnsigned(qmode, width);
  if (be)
    return u ? ToSamplesW<true, true>(dest, src, width, count) : ToSamplesW<true, false>(dest, src, width, count);
  return u ? ToSamplesW<false, true>(dest, src, width, count) : ToSamplesW<false, false>(dest, src, width, count);
}

size_t kelSamplesToBytes(Byte *dest, const Int32 *src, int qmode, int width, size_t count)
{
  const bool be = qmode & QMODE_BIG_ENDIAN;
  const bool u = kelSamplesUnsigned(qmode, width);
  if (be)
    return u ? ToBytesW<true, true>(dest, src, width, count) : ToBytesW<true, false>(dest, src, width, count);
  return u ? ToBytesW<false, true>(dest, src, width, count) : ToBytesW<false, false>(dest, src, width, count);
}

// Moves channel j to slot table[j], through scratch (one frame long) because an in-place move
// would overwrite channels not yet read. With table {2, 0, 1} a frame A B C becomes B C A. The
// table must be a permutation, or some slots receive stale scratch bytes.
void kelReorderFramesForPacking(Byte *frames, size_t frameCount, int channels, int width, const Byte *table,
                                Byte *scratch)
{
  const size_t frameSize = size_t(channels) * width;
  for (size_t f = 0; f < frameCount; f++, frames += frameSize)
  {
    for (int j = 0; j < channels; j++)
      std::memcpy(scratch + size_t(table[j]) * width, frames + size_t(j) * width, width);
    std::memcpy(frames, scratch, frameSize);
  }
}

// The inverse, with the same table: slot i takes channel table[i], so B C A under {2, 0, 1} is A B
// C again.
void kelReorderFramesForUnpacking(Int32 *frames, size_t frameCount, int channels, const Byte *table,
                                  Int32 *scratch)
{
  for (size_t f = 0; f < frameCount; f++, frames += channels)
  {
    for (int i = 0; i < channels; i++)
      scratch[i] = frames[table[i]];
    std::memcpy(frames, scratch, size_t(channels) * sizeof(Int32));
  }
}

bool kelIsChannelPermutation(const Byte *table, int channels)
{
  bool seen[256] = {};
  if (channels < 1 || channels > 256)
    return false;
  // Values below channels that never repeat must fill every slot, so no separate check for gaps is
  // needed.
  for (int i = 0; i < channels; i++)
  {
    if (table[i] >= channels || seen[table[i]])
      return false;
    seen[table[i]] = true;
  }
  return true;
}

// In the block layout channel c's bytes lie together from c * kelDsdBlockSize, so frames must not
// exceed that size. Otherwise the bytes are already interleaved and are just widened, without bit
// reversal.
void kelDsdBytesToSamples(Int32 *dest, const Byte *src, int qmode, int channels, size_t frames)
{
  if (!(qmode & QMODE_DSD_IN_BLOCKS))
  {
    const size_t n = frames * channels;
    for (size_t i = 0; i < n; i++)
      dest[i] = src[i];
    return;
  }
  const Byte *rev = (qmode & QMODE_DSD_LSB_FIRST) ? kelBitReverseTable : nullptr;
  for (int c = 0; c < channels; c++)
  {
    const Byte *block = src + size_t(c) * kelDsdBlockSize;
    Int32 *d = dest + c;
    if (rev)
      for (size_t i = 0; i < frames; i++, d += channels)
        *d = rev[block[i]];
    else
      for (size_t i = 0; i < frames; i++, d += channels)
        *d = block[i];
  }
}

void kelDsdSamplesToBytes(Byte *dest, const Int32 *src, int qmode, int channels, size_t frames)
{
  if (!(qmode & QMODE_DSD_IN_BLOCKS))
  {
    const size_t n = frames * channels;
    for (size_t i = 0; i < n; i++)
      dest[i] = Byte(src[i]);
    return;
  }
  // Mirroring twice restores a byte, so the same table serves both directions. Block bytes past
  // frames are left as they were.
  const Byte *rev = (qmode & QMODE_DSD_LSB_FIRST) ? kelBitReverseTable : nullptr;
  for (int c = 0; c < channels; c++)
  {
    Byte *block = dest + size_t(c) * kelDsdBlockSize;
    const Int32 *s = src + c;
    if (rev)
      for (size_t i = 0; i < frames; i++, s += channels)
        block[i] = rev[Byte(*s)];
    else
      for (size_t i = 0; i < frames; i++, s += channels)
        block[i] = Byte(*s);
  }
}
