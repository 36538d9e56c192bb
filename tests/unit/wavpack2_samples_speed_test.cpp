// The fast sample converters against a plain per-sample model of every layout,
// at every length around the vector and four-sample group boundaries and at
// every alignment; and the decoders' conversion straight into the buffer of a
// buffered output stream (samples straddling the buffer's end, cuts inside a
// sample, the decoder limit).
#include <random>

#include <gtest/gtest.h>
#include <wavpack/wavpack.h>

#include "codecs/common/kel7zWavPackUnpack.h"
#include "codecs/common/kel7zWavPackSamples.h"
#include "framework/kel7zBufferedStreams.h"
#include "tests/support/kelTestStreams.h"

namespace
{

// Signed bytes and unsigned words are not combined: the first flag concerns width 1, the second
// asks for unsigned at every width.
const int QModes[] = {0,
                      QMODE_SIGNED_BYTES,
                      QMODE_UNSIGNED_WORDS,
                      QMODE_BIG_ENDIAN,
                      QMODE_BIG_ENDIAN | QMODE_SIGNED_BYTES,
                      QMODE_BIG_ENDIAN | QMODE_UNSIGNED_WORDS};

// Single bytes are unsigned unless flagged signed, wider samples signed unless flagged unsigned.
// QMODE_UNSIGNED_WORDS takes effect at width 1 too, where it changes nothing against mode 0.
bool ModelUnsigned(int qmode, int width)
{
  return (qmode & QMODE_UNSIGNED_WORDS) || (width == 1 && !(qmode & QMODE_SIGNED_BYTES));
}

// One sample of the file, as 64-bit arithmetic on the byte values.
Int32 ModelSample(const Byte *b, int qmode, int width)
{
  // 64 bits hold even an unsigned 4-byte value and the offset taken from it without overflow.
  Int64 v = 0;
  for (int k = 0; k < width; k++)
    v = (qmode & QMODE_BIG_ENDIAN) ? v * 256 + b[k] : v + (Int64(b[k]) << (8 * k));
  // Half the range is both the unsigned offset and the first value that counts as negative. With
  // width 2, bytes FE FF in little-endian order give 65534: signed that is 65534 - 65536 = -2,
  // unsigned it is 65534 - 32768 = 32766.
  const Int64 half = Int64(1) << (8 * width - 1);
  if (ModelUnsigned(qmode, width))
    v -= half;
  else if (v >= half)
    v -= 2 * half;
  return Int32(v);
}

// The inverse of ModelSample, but for any 32-bit value: bits above the width are dropped, not
// clamped. For width 1 unsigned, -128 is 0xFFFFFF80; adding 0x80 carries out of the low byte,
// which becomes 0x00.
void ModelBytes(Byte *out, Int32 sample, int qmode, int width)
{
  UInt64 v = UInt64(UInt32(sample));
  if (ModelUnsigned(qmode, width))
    v += UInt64(1) << (8 * width - 1);
  for (int k = 0; k < width; k++)
  {
    const Byte b = Byte(v >> (8 * k));
    out[(qmode & QMODE_BIG_ENDIAN) ? width - 1 - k : k] = b;
  }
}

std::vector<Byte> ModelAllBytes(const std::vector<Int32> &samples, int qmode, int width)
{
  std::vector<Byte> out(samples.size() * width);
  for (size_t i = 0; i < samples.size(); i++)
    ModelBytes(out.data() + i * width, samples[i], qmode, width);
  return out;
}

TEST(WavPack2SamplesSpeed, EveryLayoutLengthAndAlignmentMatchesTheModel)
{
  // A fixed seed, so that a failing combination fails again on the next run.
  std::mt19937 random(11);
  for (int qmode : QModes)
    for (int width = 1; width <= 4; width++)
      for (size_t count : {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 1027})
        for (size_t offset = 0; offset < 4; offset++)
        {
          SCOPED_TRACE(testing::Message() << "qmode " << qmode << " width " << width << " count " << count
                                          << " offset " << offset);
          // Bytes to samples, from a source at every byte alignment.
          std::vector<Byte> source(offset + count * width + 8);
          for (Byte &b : source)
            b = Byte(random());
          // One guard element on each side of the output. The converter starts at element 1, so a
          // write before the first or after the last sample changes a guard.
          std::vector<Int32> samples(count + 2, 0x5A5A5A5A);
          // The result points just past the last sample written; for count 0 it is the start
          // itself.
          ASSERT_EQ(kelBytesToSamples(samples.data() + 1, source.data() + offset, qmode, width, count),
                    samples.data() + 1 + count);
          ASSERT_EQ(samples.front(), 0x5A5A5A5A);
          ASSERT_EQ(samples.back(), 0x5A5A5A5A);
          for (size_t i = 0; i < count; i++)
            ASSERT_EQ(samples[1 + i], ModelSample(source.data() + offset + i * width, qmode, width)) << i;

          // Samples to bytes: any 32-bit value keeps its low bits, into a
          // destination at every alignment; nothing around it is touched.
          std::vector<Int32> values(count);
          // The values use all 32 bits even for narrow widths, so a converter that saturates
          // instead of cutting off the high bits would differ from the model.
          for (Int32 &v : values)
            v = Int32(random());
          // At least 8 marked bytes follow the output, to show a group store that writes more than
          // its samples need.
          std::vector<Byte> dest(offset + count * width + 8, 0xC3);
          ASSERT_EQ(kelSamplesToBytes(dest.data() + offset, values.data(), qmode, width, count), count * width);
          const std::vector<Byte> expected = ModelAllBytes(values, qmode, width);
          for (size_t i = 0; i < offset; i++)
            ASSERT_EQ(dest[i], 0xC3);
          ASSERT_TRUE(std::equal(expected.begin(), expected.end(), dest.begin() + offset));
          for (size_t i = offset + count * width; i < dest.size(); i++)
            ASSERT_EQ(dest[i], 0xC3);

          // In place, as before: the bytes overwrite the samples they come from.
          std::vector<Int32> inPlace(values);
          Byte *place = reinterpret_cast<Byte *>(inPlace.data());
          // This can work because a sample never takes more than its own 4 bytes: sample i ends at
          // byte (i + 1) * width, at most 4 * (i + 1). A converter that works in groups must still
          // load a whole group before it stores over it.
          ASSERT_EQ(kelSamplesToBytes(place, inPlace.data(), qmode, width, count), count * width);
          ASSERT_TRUE(std::equal(expected.begin(), expected.end(), place));
        }
}

// One way to cut up the output. Limit is an argument of the conversion call, while RemainingBytes
// belongs to the stream and counts only if Remaining is set; the two end in different result
// codes.
struct TWriteCase
{
  const char *Name;
  UInt32 BufferSize;
  UInt32 HostChunk;
  size_t Limit;              // bytes to keep (SIZE_MAX: all)
  bool Remaining;            // a decoder limit on the stream (declared output in finish mode)
  UInt64 RemainingBytes;
};

// The 333 samples make 333 to 1332 bytes. A limit of 101 leaves one byte of a sample at widths 2
// and 4 and two at width 3; a decoder limit of 99 leaves one at width 2 and three at width 4, but
// falls between samples at width 3.
const TWriteCase WriteCases[] = {
    {"large buffer", 65536, 0xFFFFFFFF, SIZE_MAX, false, 0},
    {"buffer of 1 byte", 1, 0xFFFFFFFF, SIZE_MAX, false, 0},
    {"buffer of 5 bytes, host takes 2 per call", 5, 2, SIZE_MAX, false, 0},
    {"buffer of 7 bytes", 7, 0xFFFFFFFF, SIZE_MAX, false, 0},
    {"buffer of 64 bytes", 64, 0xFFFFFFFF, SIZE_MAX, false, 0},
    {"cut inside a sample", 10, 0xFFFFFFFF, 101, false, 0},
    {"cut at 0", 64, 0xFFFFFFFF, 0, false, 0},
    {"decoder limit inside a sample", 16, 0xFFFFFFFF, SIZE_MAX, true, 99},
    {"decoder limit at the end", 16, 0xFFFFFFFF, SIZE_MAX, true, 0},
    {"decoder limit beyond the data", 16, 0xFFFFFFFF, SIZE_MAX, true, 100000},
};

TEST(WavPack2SamplesSpeed, ConversionIntoTheOutputStreamBuffer)
{
  std::mt19937 random(5);
  for (const TWriteCase &c : WriteCases)
    for (int qmode : {0, QMODE_BIG_ENDIAN | QMODE_UNSIGNED_WORDS})
      for (int width = 1; width <= 4; width++)
      {
        SCOPED_TRACE(testing::Message() << c.Name << ", qmode " << qmode << ", width " << width);
        std::vector<Int32> samples(333);
        for (Int32 &v : samples)
          v = Int32(random());
        const std::vector<Byte> all = ModelAllBytes(samples, qmode, width);
        size_t kept = std::min(all.size(), c.Limit);
        bool cut = false;
        // Only a decoder limit below the data counts as a cut and is reported as S_FALSE. Stopping
        // at c.Limit is what the caller asked for and stays S_OK.
        if (c.Remaining && c.RemainingBytes < kept)
        {
          kept = size_t(c.RemainingBytes);
          cut = true;
        }

        TkelComPtr<TkelTestOutStream> host(new TkelTestOutStream);
        host->MaxChunk = c.HostChunk;
        std::vector<Byte> buffer(c.BufferSize);
        UInt64 remaining = c.RemainingBytes;
        // The inner scope releases the stream before host->Data is compared, as nothing here
        // flushes it by hand. The buffer and the remaining count are passed by pointer, so they
        // are declared outside and outlive it.
        HRESULT r;
        {
          TkelComPtr<Ikel7zCodecBufferedOutStream> out(new Tkel7zCodecBufferedOutStream(
              host.Get(), c.Remaining ? &remaining : nullptr, c.BufferSize, buffer.data(), 1));
          // Something already in the buffer, so that samples straddle its end.
          const Byte lead[3] = {0xE1, 0xE2, 0xE3};
          // With a 64-byte buffer the 3 bytes leave 61: at width 4 that is 15 samples and one byte
          // of the next. Under a decoder limit nothing is written first, since it would use up
          // part of the limit.
          ASSERT_EQ(WriteStreamExact(out.Get(), lead, c.Remaining ? 0 : 3, nullptr), S_OK);
          r = kelWriteSamplesTo(out.Get(), samples.data(), qmode, width, samples.size(), c.Limit);
        }
        EXPECT_EQ(r, cut ? S_FALSE : S_OK);
        std::vector<Byte> expected;
        if (!c.Remaining)
          expected = {0xE1, 0xE2, 0xE3};
        expected.insert(expected.end(), all.begin(), all.begin() + kept);
        EXPECT_EQ(host->Data, expected);
        if (c.Remaining)
        {
          // The stream counts down by the bytes it took, not by those offered: a limit of 99 ends
          // at 0, and 100000 with 1332 bytes of data at 98668.
          EXPECT_EQ(remaining, c.RemainingBytes - kept);
        }
      }
}

TEST(WavPack2SamplesSpeed, ConversionIntoTheOutputStreamPassesAHostFailureOn)
{
  TkelComPtr<TkelTestOutStream> host(new TkelTestOutStream);
  host->FailAtCall = 1;
  host->FailCode = HRESULT(0x80070005);
  // The 200 bytes of output overflow these 8 many times, so the host is called, and fails, during
  // the conversion and not only at release. Declared before the stream, the buffer is also
  // destroyed after it.
  std::vector<Byte> buffer(8);
  std::vector<Int32> samples(100, 7);
  TkelComPtr<Ikel7zCodecBufferedOutStream> out(
      new Tkel7zCodecBufferedOutStream(host.Get(), nullptr, UInt32(buffer.size()), buffer.data(), 1));
  // The host's own code has to come back unchanged, not turned into S_FALSE, which stands for a
  // reached limit.
  EXPECT_EQ(kelWriteSamplesTo(out.Get(), samples.data(), 0, 2, samples.size(), SIZE_MAX), HRESULT(0x80070005));
}

} // namespace
