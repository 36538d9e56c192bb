/*
 * Converts between packed audio bytes and the 32-bit samples WavPack works with, in both
 * directions, for integer samples of 1 to 4 bytes and for DSD, and reorders the channels of whole
 * frames in place. The public functions turn the run-time qmode and width into template arguments
 * once per call, so that the choice is made outside the loops: ToSamplesW leads to ToSamples,
 * ToBytesW through ToBytesAny to one of two writers. The only data shared between calls is a
 * constant bit-reversal table. The word-wise paths assume a little-endian host, since they swap
 * bytes only for big-endian data.
 */
#include "kel7zWavPackSamples.h"

// The conversion loops run over every sample of the audio; at -O2 GCC only
// vectorises loops whose trip count needs no scalar remainder, which none of
// these has. The dynamic cost model lets it vectorise them (clang does so by
// default).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("tree-vectorize", "vect-cost-model=dynamic")
#endif

#include <cstdint>
#include <cstring>

#include <wavpack/wavpack.h>

namespace {

// Mirrors the bits of every byte value at compile time: bit i moves to bit 7 - i, so 0x06 becomes
// 0x60. Applying the table twice gives the byte back, which is why packing and unpacking can share
// it.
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
// arguments, so the loops carry no per-sample branch. Source and destination
// never overlap here (__restrict), which lets the compiler vectorise them.

inline UInt32 Load32(const Byte *p)
{
  // Copied rather than read through a cast pointer, because 3-byte samples put words at addresses
  // that are not multiples of 4.
  UInt32 v;
  std::memcpy(&v, p, 4);
  return v;
}

inline void Store32(Byte *p, UInt32 v)
{
  std::memcpy(p, &v, 4);
}

inline UInt16 Swap16(UInt16 v)
{
  return UInt16((v >> 8) | (v << 8));
}

inline UInt32 Swap32(UInt32 v)
{
  return __builtin_bswap32(v);
}

// The value of one sample of W bytes at p, as an unsigned number.
template <int W, bool BigEndian>
inline UInt32 LoadSample(const Byte *p)
{
  // With W = 3 the bytes 01 02 03 give 0x010203 in big-endian order and 0x030201 in little-endian
  // order; the bits above 8W stay zero.
  UInt32 v = 0;
  for (int k = 0; k < W; k++)
    v |= UInt32(p[k]) << (8 * (BigEndian ? W - 1 - k : k));
  return v;
}

template <int W, bool BigEndian>
inline void StoreSample(Byte *p, UInt32 v)
{
  for (int k = 0; k < W; k++)
    p[k] = Byte(v >> (8 * (BigEndian ? W - 1 - k : k)));
}

// Bits of v above the lowest 8W may hold anything: the left shift drops them, and the borrow of
// the bias subtraction only moves upwards. For W = 3 unsigned, 0x800000 becomes 0 and 0 becomes
// -8388608.
template <int W, bool BigEndian, bool Unsigned>
inline Int32 ToSample(UInt32 v)
{
  constexpr UInt32 bias = UInt32(1) << (8 * W - 1);
  constexpr int shift = 32 - 8 * W;
  if (Unsigned)
    v -= bias;
  // Sign-extend from 8W bits (arithmetic right shift of the left-aligned value).
  return Int32(v << shift) >> shift;
}

template <int W, bool BigEndian, bool Unsigned>
Int32 *ToSamples(Int32 *__restrict dest, const Byte *__restrict src, size_t count)
{
  constexpr UInt32 bias = UInt32(1) << (8 * W - 1);
  size_t i = 0;
  if (W == 1)
  {
    for (; i < count; i++)
      dest[i] = Unsigned ? Int32(src[i]) - 128 : Int32(int8_t(src[i]));
  }
  else if (W == 2)
  {
    for (; i < count; i++)
    {
      UInt16 v;
      std::memcpy(&v, src + 2 * i, 2);
      if (BigEndian)
        v = Swap16(v);
      dest[i] = Unsigned ? Int32(v) - 32768 : Int32(Int16(v));
    }
  }
  else if (W == 4)
  {
    for (; i < count; i++)
    {
      UInt32 v = Load32(src + 4 * i);
      if (BigEndian)
        v = Swap32(v);
      dest[i] = Int32(Unsigned ? v - bias : v);
    }
  }
  else
  {
    // Four samples are three 32-bit words.
    for (; i + 4 <= count; i += 4)
    {
      // The three loads cover exactly the 12 bytes of these four samples, so the last round does
      // not read past the end of src.
      const Byte *p = src + 3 * i;
      UInt32 a = Load32(p), b = Load32(p + 4), c = Load32(p + 8);
      UInt32 s0, s1, s2, s3;
      if (BigEndian)
      {
        a = Swap32(a);
        b = Swap32(b);
        c = Swap32(c);
        // Bytes 01 to 08 give a = 0x01020304 and b = 0x05060708, hence s0 = 0x010203 and s1 =
        // 0x03040506. The extra top byte of s1 belongs to the sample before it and is dropped by
        // ToSample.
        s0 = a >> 8;
        s1 = (a << 16) | (b >> 16);
        s2 = (b << 8) | (c >> 24);
        s3 = c;
      }
      else
      {
        // Here the first sample sits in the low bytes: bytes 01 to 08 give a = 0x04030201, whose
        // low 24 bits are sample 0, and s1 = 0x07060504, whose low 24 bits are sample 1.
        s0 = a;
        s1 = (a >> 24) | (b << 8);
        s2 = (b >> 16) | (c << 16);
        s3 = c >> 8;
      }
      dest[i] = ToSample<3, BigEndian, Unsigned>(s0);
      dest[i + 1] = ToSample<3, BigEndian, Unsigned>(s1);
      dest[i + 2] = ToSample<3, BigEndian, Unsigned>(s2);
      dest[i + 3] = ToSample<3, BigEndian, Unsigned>(s3);
    }
  }
  // Only 3-byte samples get here with work left, at most three of them; the other widths have
  // already reached count.
  for (; i < count; i++)
    dest[i] = ToSample<W, BigEndian, Unsigned>(LoadSample<W, BigEndian>(src + W * i));
  return dest + count;
}

// Keeps the low 8W bits and does not clip, so the samples must already fit the width: 40000 at W =
// 2 signed is stored as 0x9C40, which reads back as -25536.
template <int W, bool BigEndian, bool Unsigned>
void ToBytes(Byte *__restrict dest, const Int32 *__restrict src, size_t count)
{
  constexpr UInt32 bias = UInt32(1) << (8 * W - 1);
  size_t i = 0;
  if (W == 1)
  {
    for (; i < count; i++)
      dest[i] = Byte(UInt32(src[i]) + (Unsigned ? bias : 0));
  }
  else if (W == 2)
  {
    for (; i < count; i++)
    {
      UInt16 v = UInt16(UInt32(src[i]) + (Unsigned ? bias : 0));
      if (BigEndian)
        v = Swap16(v);
      std::memcpy(dest + 2 * i, &v, 2);
    }
  }
  else if (W == 4)
  {
    for (; i < count; i++)
    {
      UInt32 v = UInt32(src[i]) + (Unsigned ? bias : 0);
      if (BigEndian)
        v = Swap32(v);
      Store32(dest + 4 * i, v);
    }
  }
  else
  {
    // Four samples make three 32-bit words.
    for (; i + 4 <= count; i += 4)
    {
      const UInt32 add = Unsigned ? bias : 0;
      // The mask is needed because a negative sample has its top byte set: without it, the sign
      // bits of s3 would spill into the byte of c that belongs to s2.
      const UInt32 s0 = (UInt32(src[i]) + add) & 0xFFFFFF, s1 = (UInt32(src[i + 1]) + add) & 0xFFFFFF,
                   s2 = (UInt32(src[i + 2]) + add) & 0xFFFFFF, s3 = (UInt32(src[i + 3]) + add) & 0xFFFFFF;
      UInt32 a, b, c;
      if (BigEndian)
      {
        // Samples 0x010203 and 0x040506 make 0x01020304 here, which after the swap lies in memory
        // as 01 02 03 04.
        a = Swap32((s0 << 8) | (s1 >> 16));
        b = Swap32((s1 << 16) | (s2 >> 8));
        c = Swap32((s2 << 24) | s3);
      }
      else
      {
        a = s0 | (s1 << 24);
        b = (s1 >> 8) | (s2 << 16);
        c = (s2 >> 16) | (s3 << 8);
      }
      Byte *p = dest + 3 * i;
      Store32(p, a);
      Store32(p + 4, b);
      Store32(p + 8, c);
    }
  }
  for (; i < count; i++)
    StoreSample<W, BigEndian>(dest + W * i, UInt32(src[i]) + (Unsigned ? bias : 0));
}

// The same conversion where the bytes may overwrite the samples they come from
// (dest == (Byte *)src): each sample is read before its bytes are written, and
// the write position never passes the read position (W <= 4).
template <int W, bool BigEndian, bool Unsigned>
void ToBytesInPlace(Byte *dest, const Int32 *src, size_t count)
{
  constexpr UInt32 bias = UInt32(1) << (8 * W - 1);
  // The order must stay ascending. With W = 3, sample 1 is read from bytes 4 to 7 and written to
  // bytes 3 to 5, short of sample 2 at byte 8; going downwards, sample 2 would land on bytes 6 to
  // 8 and destroy part of sample 1 before it is read.
  for (size_t i = 0; i < count; i++)
  {
    UInt32 v;
    std::memcpy(&v, reinterpret_cast<const Byte *>(src) + 4 * i, 4);
    StoreSample<W, BigEndian>(dest + W * i, v + (Unsigned ? bias : 0));
  }
}

template <int W, bool BigEndian, bool Unsigned>
size_t ToBytesAny(Byte *dest, const Int32 *src, size_t count)
{
  // Compared as integers, since the order of pointers into unrelated buffers is not defined by the
  // language. An overlapping dest must not start after src, or the in-place loop would overwrite
  // samples it has yet to read.
  const uintptr_t d = reinterpret_cast<uintptr_t>(dest), s = reinterpret_cast<uintptr_t>(src);
  // Separate buffers take the fast loop; any overlap the in-place one.
  if (d + W * count <= s || s + 4 * count <= d)
    ToBytes<W, BigEndian, Unsigned>(dest, src, count);
  else
    ToBytesInPlace<W, BigEndian, Unsigned>(dest, src, count);
  return count * W;
}

template <bool BigEndian, bool Unsigned>
Int32 *ToSamplesW(Int32 *dest, const Byte *src, int width, size_t count)
{
  switch (width)
  {
  case 1: return ToSamples<1, BigEndian, Unsigned>(dest, src, count);
  case 2: return ToSamples<2, BigEndian, Unsigned>(dest, src, count);
  case 3: return ToSamples<3, BigEndian, Unsigned>(dest, src, count);
  case 4: return ToSamples<4, BigEndian, Unsigned>(dest, src, count);
  // An unsupported width converts nothing, and the unmoved pointer tells the caller so; ToBytesW
  // returns 0 for the same case.
  default: return dest;
  }
}

template <bool BigEndian, bool Unsigned>
size_t ToBytesW(Byte *dest, const Int32 *src, int width, size_t count)
{
  switch (width)
  {
  case 1: return ToBytesAny<1, BigEndian, Unsigned>(dest, src, count);
  case 2: return ToBytesAny<2, BigEndian, Unsigned>(dest, src, count);
  case 3: return ToBytesAny<3, BigEndian, Unsigned>(dest, src, count);
  case 4: return ToBytesAny<4, BigEndian, Unsigned>(dest, src, count);
  default: return 0;
  }
}

} // namespace

// The macros spell out 256 constant initialisers, R64(64) for example giving entries 64 to 127, so
// the table is filled before any dynamic initialisation runs.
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

bool kelSamplesUnsigned(int qmode, int width)
{
  // Single bytes are unsigned unless the mode says otherwise, wider samples signed unless it says
  // otherwise. QMODE_UNSIGNED_WORDS wins at every width, even together with QMODE_SIGNED_BYTES.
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

// Returns the bytes written, count * width. dest may be the sample buffer itself, which ToBytesAny
// detects.
size_t kelSamplesToBytes(Byte *dest, const Int32 *src, int qmode, int width, size_t count)
{
  const bool be = qmode & QMODE_BIG_ENDIAN;
  const bool u = kelSamplesUnsigned(qmode, width);
  if (be)
    return u ? ToBytesW<true, true>(dest, src, width, count) : ToBytesW<true, false>(dest, src, width, count);
  return u ? ToBytesW<false, true>(dest, src, width, count) : ToBytesW<false, false>(dest, src, width, count);
}

// Channel j moves to slot table[j], the inverse of kelReorderFramesForUnpacking: with table 2, 0,
// 1 a frame A B C becomes B C A, and unpacking restores A B C. The table must be a permutation,
// otherwise slots that no channel reaches would carry stale bytes from scratch, which holds one
// frame.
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
  for (int i = 0; i < channels; i++)
  {
    // The range test comes first and keeps the index within seen. As many distinct values below
    // channels as there are channels must include each one, so no separate check for gaps is
    // needed.
    if (table[i] >= channels || seen[table[i]])
      return false;
    seen[table[i]] = true;
  }
  return true;
}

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
    // Each channel has a full block of its own, even when frames is smaller, and frames must not
    // exceed kelDsdBlockSize. With blocks of 4096 bytes and two channels, frame 5 of channel 1 is
    // read from byte 4101 and goes to dest[11].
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
  const Byte *rev = (qmode & QMODE_DSD_LSB_FIRST) ? kelBitReverseTable : nullptr;
  for (int c = 0; c < channels; c++)
  {
    // When frames is less than a block, the rest of each channel's block is left untouched, so any
    // padding is up to the caller.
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
