// The WavPack2 decoder with more than one thread gives what one thread gives:
// over damaged packed streams, record lists that declare records far longer
// than their data and a declared output that ends early, the result code and
// every byte written are those of one thread (the output up to the damaged
// point, in order).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codecs/common/kel7zWavPackBlockRuns.h"
#include "codecs/common/kel7zWavPackWorkerPool.h"
#include "codecs/wavpack2/kel7zWavPackParallelUnpack.h"
#include "codecs/wavpack2/kel7zWavPackRecords.h"
#include "kelTestPlugin.h"
#include "wavpack2_support.h"
#include "wavpack_test_tools.h"

namespace
{

const UInt32 kThreadCounts[] = {2, 3, 8};

struct TStreams
{
  std::vector<Byte> S[3];
};

TkelW2Decoded DecodeWith(UInt32 threads, const TStreams &s, UInt64 declared, bool finish,
                         TkelW2DecodeOptions options = TkelW2DecodeOptions())
{
  TkelComPtr<ICompressCoder2> decoder = kelW2NewDecoder();
  TkelComPtr<ICompressSetCoderMt> mt;
  if (!decoder || decoder->QueryInterface(IIDOf<ICompressSetCoderMt>(), mt.OutVoid()) != S_OK ||
      mt->SetNumberOfThreads(threads) != S_OK)
  {
    ADD_FAILURE() << "no decoder of " << threads << " threads";
    return TkelW2Decoded();
  }
  options.DeclareOut = declared != 0;
  options.OutSize = declared;
  options.FinishMode = finish;
  return kelW2Decode(s.S[0], s.S[1], s.S[2], declared, options, decoder.Get());
}

// Every thread count ends as one thread does and writes the same bytes.
void ExpectAsOneThread(const TStreams &s, UInt64 declared, bool finish, const std::string &what,
                       const TkelW2DecodeOptions &options = TkelW2DecodeOptions())
{
  const TkelW2Decoded one = DecodeWith(1, s, declared, finish, options);
  for (UInt32 threads : kThreadCounts)
  {
    const TkelW2Decoded many = DecodeWith(threads, s, declared, finish, options);
    EXPECT_EQ(many.Code, one.Code) << what << ", " << threads << " threads";
    EXPECT_EQ(many.Out.size(), one.Out.size()) << what << ", " << threads << " threads";
    EXPECT_TRUE(many.Out == one.Out) << what << ", " << threads << " threads";
  }
}

// A long file packed with two threads (several WavPack streams), and short
// files of both byte orders after it.
struct TPacked
{
  TkelW2Block Block;
  TkelW2Packed Packed;
  std::vector<TkelW2Record> Records;
};

const TPacked &Packed()
{
  static const TPacked packed = [] {
    TPacked p;
    p.Block.Add(kelW2Sox("dt_long.wav", "-r 8000 -c 2 -b 16 -e signed-integer",
                         "synth 35 pluck 220 pluck 330 tremolo 3 40 fade 0 35 0.5"));
    p.Block.Add(kelW2Sox("dt_short.aiff", "-r 22050 -c 1 -b 24 -e signed-integer", "synth 0.5 pluck 300"));
    p.Block.Add(kelW2Sox("dt_short.wav", "-r 8000 -c 2 -b 8 -e unsigned-integer", "synth 0.4 pluck 200"));
    TkelW2EncodeOptions options;
    options.Props = {{13, kelW2UI4(2)}};
    p.Packed = kelW2Encode(p.Block, options);
    kelW2Records(p.Packed.Streams[2], p.Records);
    return p;
  }();
  return packed;
}

TStreams StreamsOf(const TkelW2Packed &packed)
{
  TStreams s;
  for (int i = 0; i < 3; i++)
    s.S[i] = packed.Streams[i];
  return s;
}

// Every thread count of kThreadCounts unpacks the whole archive to its files.
void ExpectRestoresWithEveryThreadCount(const TPacked &p)
{
  for (UInt32 threads : kThreadCounts)
  {
    const TkelW2Decoded d = DecodeWith(threads, StreamsOf(p.Packed), p.Block.Data.size(), true);
    EXPECT_EQ(d.Code, S_OK) << threads;
    EXPECT_TRUE(d.Out == p.Block.Data) << threads;
  }
}

TEST(DecoderThreads, ArchiveOfSeveralStreamsRestores)
{
  const TPacked &p = Packed();
  ASSERT_EQ(p.Packed.Code, S_OK);
  size_t streams = 0;
  for (const TkelW2Record &r : p.Records)
    streams += r.Kind <= 1;
  ASSERT_GE(streams, 5u); // 3 of the long file and one of each short one
  ExpectRestoresWithEveryThreadCount(p);
}

TEST(DecoderThreads, DamagedStreamsEndAsWithOneThread)
{
  const TPacked &p = Packed();
  ASSERT_EQ(p.Packed.Code, S_OK);
  const UInt64 size = p.Block.Data.size();
  // Damage inside every WavPack record: its first block header, its middle.
  UInt64 at = 0;
  size_t index = 0;
  for (const TkelW2Record &r : p.Records)
  {
    if (r.Kind > 1)
      continue;
    for (const UInt64 offset : {UInt64(2), r.Length / 2})
    {
      TStreams s = StreamsOf(p.Packed);
      for (UInt64 i = 0; i < 48 && offset + i < r.Length; i++)
        s.S[0][size_t(at + offset + i)] ^= 0x5A;
      const std::string what = "stream " + std::to_string(index) + " damaged at " + std::to_string(offset);
      ExpectAsOneThread(s, size, true, what);
      // Declared output that ends inside the damaged stream, outside finish mode.
      ExpectAsOneThread(s, size / 3, false, what + ", output declared short");
    }
    at += r.Length;
    index++;
  }
  // Stream 0 or the record list cut short.
  for (const size_t keep : {size_t(1), p.Packed.Streams[0].size() / 3, p.Packed.Streams[0].size() - 1})
  {
    TStreams s = StreamsOf(p.Packed);
    s.S[0].resize(keep);
    ExpectAsOneThread(s, size, true, "stream 0 cut to " + std::to_string(keep));
  }
  for (size_t keep = 1; keep < p.Packed.Streams[2].size(); keep += 3)
  {
    TStreams s = StreamsOf(p.Packed);
    s.S[2].resize(keep);
    ExpectAsOneThread(s, size, true, "record list cut to " + std::to_string(keep));
  }
  // A record kind no decoder knows after the first records.
  TStreams s = StreamsOf(p.Packed);
  std::vector<Byte> list;
  for (size_t i = 0; i < 4; i++)
    kelAppendRecord(list, p.Records[i].Kind, p.Records[i].Length);
  kelAppendRecord(list, 9, 1);
  s.S[2] = list;
  ExpectAsOneThread(s, 0, false, "unknown kind after four records");
}

// A stereo DSF file of the given seconds (DSD64), written by wvunpack.
std::vector<Byte> Dsf(const std::string &name, double seconds)
{
  const std::string raw = kelW2Path(name + ".raw"), wv = kelW2Path(name + ".wv"), dsf = kelW2Path(name + ".dsf");
  kelWriteFile(raw, kelWvSigmaDelta(2, size_t(seconds * 2822400) / 8 * 8));
  if (kelW2Run("wavpack -q -y --raw-pcm=2822400,1,2 '" + raw + "' -o '" + wv + "' && wvunpack -q -y --dsf '" + wv +
               "' -o '" + dsf + "'") != 0)
    return {};
  return kelReadFile(dsf);
}

// One-thread archives: one WavPack stream per file, which the decoder cuts
// into runs of blocks for its workers. Noise keeps the streams long: a DSF
// (block layout: groups of 4096 frames that span two runs), a stereo WAV, a
// 6-channel one (three blocks per sample group) and an AIFF (big-endian
// samples).
const TkelW2Block &OneThreadFiles()
{
  static const TkelW2Block block = [] {
    TkelW2Block b;
    b.Add(Dsf("dt1_dsd", 9));
    b.Add(kelW2Sox("dt1_stereo.wav", "-r 44100 -c 2 -b 16 -e signed-integer", "synth 22 whitenoise"));
    b.Add(kelW2Sox("dt1_6ch.wav", "-r 48000 -c 6 -b 24 -e signed-integer", "synth 4 whitenoise"));
    b.Add(kelW2Sox("dt1_be.aiff", "-r 44100 -c 2 -b 16 -e signed-integer", "synth 22 whitenoise"));
    return b;
  }();
  return block;
}

TPacked PackOneThread(const TkelW2Block &block)
{
  TPacked p;
  p.Block = block;
  TkelW2EncodeOptions options;
  options.Props = {{13, kelW2UI4(1)}, {15, kelW2UI4(1)}};
  p.Packed = kelW2Encode(p.Block, options);
  kelW2Records(p.Packed.Streams[2], p.Records);
  return p;
}

TEST(DecoderThreads, OneThreadArchiveRestoresInRuns)
{
  const TPacked p = PackOneThread(OneThreadFiles());
  ASSERT_EQ(p.Packed.Code, S_OK);
  size_t cut = 0;
  for (const TkelW2Record &r : p.Records)
    cut += r.Kind <= 1 && r.Length > 2 * kelRunBytes;
  ASSERT_EQ(cut, 4u) << "each file's stream is long enough for several runs";
  ExpectRestoresWithEveryThreadCount(p);
}

// Damage in a block of the first run of a stream (its bitstream) and of the
// last (its header), and a host read that fails in the first: the runs before
// it are written, and the output and the result are those of one thread, also
// with a declared output that ends after the damage. The DSF's groups span
// runs and the 6-channel WAV's sample groups are of three blocks; the runs of
// the stereo WAV and the AIFF take no other paths.
TEST(DecoderThreads, OneThreadArchiveDamagedEndsAsWithOneThread)
{
  const TkelW2Block &files = OneThreadFiles();
  for (const size_t index : {size_t(0), size_t(2)})
  {
    // The file alone.
    UInt64 fileStart = 0;
    for (size_t i = 0; i < index; i++)
      fileStart += files.Sizes[i];
    TkelW2Block one;
    one.Add(std::vector<Byte>(files.Data.begin() + std::ptrdiff_t(fileStart),
                              files.Data.begin() + std::ptrdiff_t(fileStart + files.Sizes[index])));
    const TPacked p = PackOneThread(one);
    ASSERT_EQ(p.Packed.Code, S_OK);
    const UInt64 size = p.Block.Data.size();
    UInt64 length = 0;
    for (const TkelW2Record &r : p.Records)
      length = r.Kind <= 1 ? r.Length : length;
    ASSERT_GT(length, 2 * kelRunBytes);
    const std::string stream = "file " + std::to_string(index);
    struct TDamage
    {
      UInt64 Where; // in tenths of the stream
      bool Header;
    };
    for (const TDamage damage : {TDamage{4, false}, TDamage{8, true}})
    {
      UInt64 block = 0;
      TkelBlockHead head;
      while (kelReadBlockHead(&p.Packed.Streams[0][size_t(block)], head) &&
             block + head.Bytes <= length * damage.Where / 10)
        block += head.Bytes;
      const UInt64 offset = damage.Header ? 1 : head.Bytes / 2;
      TStreams s = StreamsOf(p.Packed);
      for (UInt64 i = 0; i < 16; i++)
        s.S[0][size_t(block + offset + i)] ^= 0x5A;
      const std::string what = stream + " damaged at " + std::to_string(block + offset);
      ExpectAsOneThread(s, size, true, what);
      if (damage.Header)
        continue;
      // The declared output ends in the file's last run, after the damage.
      ExpectAsOneThread(s, size * 9 / 10, false, what + ", output declared to end after it");
      TkelW2DecodeOptions options;
      options.FailAtByte[0] = size_t(block + offset);
      options.FailCode = E_FAIL;
      ExpectAsOneThread(StreamsOf(p.Packed), size, true, stream + ", stream 0 fails in the first run", options);
    }
  }
}

// A stream that cannot be cut past damage and is longer than a piece may
// keep in memory (its record declares 64 MiB more than stream 0 holds): the
// rest is decoded on the calling thread from the bytes read and then from
// stream 0, after the runs before it and with their damage, as one thread
// decodes it.
TEST(DecoderThreads, OneThreadStreamLongerThanMemoryEndsAsWithOneThread)
{
  const TkelW2Block &files = OneThreadFiles();
  TkelW2Block one;
  one.Add(std::vector<Byte>(files.Data.begin() + std::ptrdiff_t(files.Sizes[0]),
                            files.Data.begin() + std::ptrdiff_t(files.Sizes[0] + files.Sizes[1])));
  const TPacked p = PackOneThread(one);
  ASSERT_EQ(p.Packed.Code, S_OK);
  ASSERT_GE(p.Records.size(), 2u);
  ASSERT_EQ(p.Records[1].Kind, kelRecordWavPackLE);
  const UInt64 length = p.Records[1].Length;
  TStreams s = StreamsOf(p.Packed);
  s.S[2].clear();
  kelAppendRecord(s.S[2], p.Records[0].Kind, p.Records[0].Length);
  kelAppendRecord(s.S[2], kelRecordWavPackLE, length + (UInt64(64) << 20));
  // A block's bitstream in the first run, a block's header after it.
  for (const UInt64 where : {UInt64(4), UInt64(8)})
  {
    UInt64 block = 0;
    TkelBlockHead head;
    while (kelReadBlockHead(&s.S[0][size_t(block)], head) && block + head.Bytes <= length * where / 10)
      block += head.Bytes;
    const UInt64 offset = where == 8 ? 1 : head.Bytes / 2;
    for (UInt64 i = 0; i < 16; i++)
      s.S[0][size_t(block + offset + i)] ^= 0x5A;
  }
  ExpectAsOneThread(s, 0, false, "a damaged stream declared 64 MiB longer");
}

// A host stream that fails part-way (the host's own decoder of a damaged
// stream, a read error): the output of everything before the failing point is
// written, as with one thread, and the host's code is the result.
TEST(DecoderThreads, HostReadFailuresEndAsWithOneThread)
{
  const TPacked &p = Packed();
  ASSERT_EQ(p.Packed.Code, S_OK);
  const UInt64 size = p.Block.Data.size();
  for (int input = 0; input < 3; input++)
  {
    const size_t length = p.Packed.Streams[input].size();
    for (const size_t at : {size_t(0), size_t(1), length / 3, length / 2, length - 1})
      for (const HRESULT code : {S_FALSE, E_FAIL})
      {
        TkelW2DecodeOptions options;
        options.FailAtByte[input] = at;
        options.FailCode = code;
        const std::string what = "input " + std::to_string(input) + " fails at byte " + std::to_string(at) +
                                 " of " + std::to_string(length) + " with " + std::to_string(code);
        const TkelW2Decoded one = DecodeWith(1, StreamsOf(p.Packed), size, true, options);
        EXPECT_NE(one.Code, S_OK) << what;
        ExpectAsOneThread(StreamsOf(p.Packed), size, true, what, options);
      }
  }
}

// Lengths only the record list declares: records far longer than stream 0,
// near and above what a worker takes ahead, and many of them.
TEST(DecoderThreads, DeclaredLengthsDriveNoAllocation)
{
  const TPacked &p = Packed();
  ASSERT_EQ(p.Packed.Code, S_OK);
  // The budget of two threads and the longest record read ahead, each on
  // both sides.
  const UInt64 budget2 = 2 * UInt64(kelBytesInFlightPerWorker);
  const UInt64 lengths[] = {budget2,           budget2 + 1,       kelMaxRecordAhead,
                            kelMaxRecordAhead + 1, UInt64(1) << 40, UInt64(1) << 62};
  for (const UInt64 length : lengths)
  {
    TStreams s = StreamsOf(p.Packed);
    s.S[2].clear();
    // The first real stream, then the long record, many times.
    kelAppendRecord(s.S[2], p.Records[0].Kind, p.Records[0].Length);
    kelAppendRecord(s.S[2], p.Records[1].Kind, p.Records[1].Length);
    for (int i = 0; i < 2000; i++)
      kelAppendRecord(s.S[2], kelRecordWavPackLE, length);
    ExpectAsOneThread(s, 0, false, "records of " + std::to_string(length) + " bytes");
  }
}

} // namespace
