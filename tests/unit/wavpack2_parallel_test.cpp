// The WavPack2 encoder with more than one thread: the samples of a file become
// consecutive WavPack streams packed on worker threads, the files of a block
// side by side. Solid blocks made by sox restore byte for byte with 1, 2 and 8
// threads, every thread count above one makes the same archive, a long file is
// really cut into several streams, short files make the one-thread streams,
// and a failing file, a failing host write, a failing read or a cancelling
// progress callback ends the run with its own result code while workers are busy.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "codecs/wavpack2/kel7zWavPackRecords.h"
#include "kelTestPlugin.h"
#include "wavpack2_support.h"

namespace
{

// At 8 kHz a segment is one block of 131072 frames: 44 seconds are 352000
// frames, cut into three streams for the work of 8 seconds at 44.1 kHz.
const char kLongRate[] = "-r 8000";
const char kLong[] = "synth 44 pluck 220 pluck 330 pluck 441 tremolo 3 40 fade 0 44 3";
const char kShort[] = "synth 0.7 pluck 300 pluck 450 fade 0 0.7 0.1";

// A WAV file whose data chunk ends 3 frames and 1 byte before the last whole
// frame's end (sizes adjusted), so that a byte after the frames stays verbatim.
std::vector<Byte> OddWave(const std::string &name, const std::string &format, const std::string &effects)
{
  std::vector<Byte> odd = kelW2Sox(name, format, effects);
  const UInt32 dataSize = UInt32(odd.size() - 44) - 3;
  odd.resize(44 + dataSize);
  std::memcpy(&odd[40], &dataSize, 4);
  const UInt32 riffSize = UInt32(odd.size() - 8);
  std::memcpy(&odd[4], &riffSize, 4);
  return odd;
}

// Files that take every path of the segment cutting: several segments, one
// short segment, big-endian samples (kind-1 records), reordered and 8-bit
// samples, and data whose size is no whole number of frames.
TkelW2Block MixedBlock()
{
  TkelW2Block block;
  block.Add(kelW2Sox("par_long.wav", std::string(kLongRate) + " -c 2 -b 16 -e signed-integer", kLong));
  block.Add(kelW2Sox("par_short.wav", "-r 8000 -c 1 -b 8 -e unsigned-integer", kShort));
  block.Add(kelW2Sox("par_be.aiff", "-r 8000 -c 2 -b 24 -e signed-integer", "synth 39 pluck 200 pluck 310"));
  block.Add(kelW2Sox("par_6ch.wav", "-r 48000 -c 6 -b 24 -e signed-integer", "synth 3 pluck 200 pluck 250 pluck 300"));
  block.Add(kelW2Sox("par_float.wav", "-r 44100 -c 2 -b 32 -e floating-point", kShort));
  block.Add(OddWave("par_odd.wav", "-r 44100 -c 2 -b 16 -e signed-integer", "synth 4 pluck 260"));
  return block;
}

TkelW2EncodeOptions WithThreads(UInt32 threads, UInt32 level = 5)
{
  TkelW2EncodeOptions options;
  options.Props = {{13, kelW2UI4(threads)}, {15, kelW2UI4(level)}};
  return options;
}

// The archive restores with the decoder as created and with 8 decoder threads:
// these tests give the encoder its thread count themselves, so the decoder's
// workers are covered here rather than by a second run of the whole test.
void ExpectRestores(const TkelW2Block &block, const TkelW2Packed &packed)
{
  ASSERT_EQ(packed.Code, S_OK);
  for (UInt32 threads : {0u, 8u})
  {
    SCOPED_TRACE(threads ? "8 decoder threads" : "the decoder as created");
    TkelComPtr<ICompressCoder2> decoder = kelW2NewDecoder();
    ASSERT_TRUE(decoder);
    if (threads)
    {
      TkelComPtr<ICompressSetCoderMt> mt;
      ASSERT_EQ(decoder->QueryInterface(IIDOf<ICompressSetCoderMt>(), mt.OutVoid()), S_OK);
      ASSERT_EQ(mt->SetNumberOfThreads(threads), S_OK);
    }
    TkelW2Decoded decoded = kelW2Decode(packed.Streams[0], packed.Streams[1], packed.Streams[2], block.Data.size(),
                                        TkelW2DecodeOptions(), decoder.Get());
    ASSERT_EQ(decoded.Code, S_OK);
    ASSERT_EQ(decoded.Out.size(), block.Data.size());
    EXPECT_TRUE(decoded.Out == block.Data);
  }
}

size_t CountKind(const TkelW2Packed &packed, Byte kind)
{
  std::vector<TkelW2Record> records;
  EXPECT_TRUE(kelW2Records(packed.Streams[2], records));
  size_t n = 0;
  for (const TkelW2Record &r : records)
    n += r.Kind == kind;
  return n;
}

TEST(WavPack2Parallel, RoundTripsAndTheSameArchiveForEveryThreadCountAboveOne)
{
  const TkelW2Block block = MixedBlock();
  const UInt32 levels[] = {0, 5, 9};
  for (UInt32 level : levels)
  {
    SCOPED_TRACE(level);
    const TkelW2Packed one = kelW2Encode(block, WithThreads(1, level));
    const TkelW2Packed two = kelW2Encode(block, WithThreads(2, level));
    const TkelW2Packed eight = kelW2Encode(block, WithThreads(8, level));
    ExpectRestores(block, one);
    ExpectRestores(block, two);
    ExpectRestores(block, eight);
    for (int i = 0; i < 3; i++)
      EXPECT_TRUE(two.Streams[i] == eight.Streams[i]) << "packed stream " << i;
    // One thread makes one stream per file; more threads cut the files of two
    // segments or more (the 44-second one is 352000 frames, the AIFF one 312000)
    // into several, and keep the shorter ones whole.
    EXPECT_EQ(CountKind(eight, kelRecordWavPackLE), CountKind(one, kelRecordWavPackLE) + 2);
    EXPECT_GT(CountKind(eight, kelRecordWavPackBE), CountKind(one, kelRecordWavPackBE));
    EXPECT_TRUE(one.Streams[1] == eight.Streams[1]) << "the verbatim bytes do not depend on the threads";
    // Dropped warm-up blocks would show here as far larger streams. (On these
    // short synthetic tones the library's own choice of block lengths at the
    // end of a stream moves the size by several percent either way.)
    const double ratio = double(eight.Streams[0].size()) / double(one.Streams[0].size());
    EXPECT_LT(ratio, 1.2);
  }
}

// Short files of many layouts, each twice, so that several are in flight at once.
TkelW2Block ShortFiles()
{
  struct TClip
  {
    const char *Name, *Format, *Effects;
  };
  const TClip clips[] = {
      {"sf_mono.wav", "-r 44100 -c 1 -b 16 -e signed-integer", "synth 1.3 pluck 300 fade 0 1.3 0.2"},
      {"sf_24.wav", "-r 48000 -c 2 -b 24 -e signed-integer", "synth 2.1 pluck 200 pluck 301"},
      {"sf_8bit.wav", "-r 8000 -c 1 -b 8 -e unsigned-integer", kShort},
      {"sf_float.wav", "-r 44100 -c 2 -b 32 -e floating-point", kShort},
      {"sf_6ch.wav", "-r 48000 -c 6 -b 16 -e signed-integer", "synth 1 pluck 200 pluck 250 pluck 300"},
      {"sf_be.aiff", "-r 44100 -c 2 -b 16 -e signed-integer", "synth 1.7 pluck 180 pluck 270"},
      {"sf_w64.w64", "-r 96000 -c 2 -b 24 -e signed-integer", "synth 0.8 pluck 400 brownnoise"},
  };
  TkelW2Block block;
  for (int round = 0; round < 2; round++)
  {
    for (const TClip &c : clips)
      block.Add(kelW2Sox(c.Name, c.Format, c.Effects));
    block.Add(OddWave("sf_odd.wav", "-r 22050 -c 2 -b 16 -e signed-integer", "synth 0.5 pluck 260"));
  }
  return block;
}

TEST(WavPack2Parallel, ShortFilesMakeTheOneThreadStreams)
{
  // Each file shorter than two segments stays one stream, packed as one
  // thread packs it, and the records keep the files' order: every thread
  // count writes the same three packed streams.
  const TkelW2Block block = ShortFiles();
  for (UInt32 level : {1u, 5u})
  {
    SCOPED_TRACE(level);
    const TkelW2Packed one = kelW2Encode(block, WithThreads(1, level));
    ExpectRestores(block, one);
    for (UInt32 threads : {2u, 8u})
    {
      SCOPED_TRACE(threads);
      const TkelW2Packed many = kelW2Encode(block, WithThreads(threads, level));
      ASSERT_EQ(many.Code, S_OK);
      for (int i = 0; i < 3; i++)
        EXPECT_TRUE(many.Streams[i] == one.Streams[i]) << "packed stream " << i;
    }
  }
}

TEST(WavPack2Parallel, AFailingFileAmongShortOnesEndsTheRunAsWithOneThread)
{
  // A WAV file cut inside its header after six short files: the run fails with
  // the parser's code, and the streams of the files before it are all written,
  // the same bytes as with one thread.
  const TkelW2Block clips = ShortFiles();
  TkelW2Block block;
  size_t at = 0;
  for (int i = 0; i < 6; i++)
  {
    block.Add(std::vector<Byte>(clips.Data.begin() + std::ptrdiff_t(at),
                                clips.Data.begin() + std::ptrdiff_t(at + clips.Sizes[size_t(i)])));
    at += clips.Sizes[size_t(i)];
  }
  std::vector<Byte> broken = kelW2Sox("par_broken.wav", "-r 44100 -c 2 -b 16 -e signed-integer", kShort);
  broken.resize(30);
  block.Add(broken);
  block.Add(kelW2Sox("par_after.wav", "-r 44100 -c 2 -b 16 -e signed-integer", kShort));
  const TkelW2Packed one = kelW2Encode(block, WithThreads(1, 5));
  EXPECT_EQ(one.Code, HRESULT(0x8007000D));
  EXPECT_EQ(CountKind(one, kelRecordWavPackLE) + CountKind(one, kelRecordWavPackBE), 6u);
  for (UInt32 threads : {2u, 8u})
  {
    SCOPED_TRACE(threads);
    const TkelW2Packed many = kelW2Encode(block, WithThreads(threads, 5));
    EXPECT_EQ(many.Code, HRESULT(0x8007000D));
    for (int i = 0; i < 3; i++)
      EXPECT_TRUE(many.Streams[i] == one.Streams[i]) << "packed stream " << i;
  }
}

TEST(WavPack2Parallel, RawModeFrameCountAndTrailingBytes)
{
  // Raw 16-bit stereo with a byte count that ends inside the third segment:
  // the frames up to it are packed, the rest of the file is kept verbatim.
  std::vector<Byte> raw =
      kelW2Sox("par_raw.raw", std::string(kLongRate) + " -c 2 -b 16 -e signed-integer -t raw", kLong);
  TkelW2Block block;
  block.Add(raw);
  const UInt32 byteCount = 4 * 300001;
  for (UInt32 threads : {1u, 2u, 8u})
  {
    SCOPED_TRACE(threads);
    TkelW2EncodeOptions options = WithThreads(threads);
    options.Props.push_back({12, kelW2UI4(1)});
    options.Props.push_back({4, kelW2UI4(byteCount)});
    options.Props.push_back({7, kelW2UI4(8000)});
    const TkelW2Packed packed = kelW2Encode(block, options);
    ExpectRestores(block, packed);
    std::vector<TkelW2Record> records;
    ASSERT_TRUE(kelW2Records(packed.Streams[2], records));
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().Kind, kelRecordVerbatim1);
    EXPECT_EQ(records.back().Length, raw.size() - byteCount);
    EXPECT_EQ(CountKind(packed, kelRecordWavPackLE), threads > 1 ? 3u : 1u);
  }
}

TEST(WavPack2Parallel, ManyChannelsAreCutIntoShorterSegments)
{
  // Raw 16-bit audio of 256 channels, 20000 frames (10 MB): a full-length
  // segment would be 64 MiB of input and 128 MiB of library samples per worker,
  // so the segments hold 4096 frames (the samples of eight full-length
  // channels): 4 whole ones and a short last one. A tone per channel with a
  // little noise, so that the streams compress.
  const UInt32 channels = 256, frames = 20000;
  std::vector<Byte> raw(size_t(frames) * channels * 2);
  UInt32 noise = 1;
  for (UInt32 f = 0; f < frames; f++)
    for (UInt32 c = 0; c < channels; c++)
    {
      noise = noise * 1103515245u + 12345u;
      const int v = int(8000 * std::sin(f * (0.01 + 0.0007 * c))) + int((noise >> 16) & 63);
      raw[(size_t(f) * channels + c) * 2] = Byte(v & 0xFF);
      raw[(size_t(f) * channels + c) * 2 + 1] = Byte((v >> 8) & 0xFF);
    }
  TkelW2Block block;
  block.Add(raw);
  TkelW2Packed packed[3];
  const UInt32 threads[3] = {1, 2, 8};
  for (int i = 0; i < 3; i++)
  {
    SCOPED_TRACE(threads[i]);
    TkelW2EncodeOptions options = WithThreads(threads[i]);
    options.Props.push_back({12, kelW2UI4(1)});
    options.Props.push_back({10, kelW2UI4(channels)});
    packed[i] = kelW2Encode(block, options);
    ExpectRestores(block, packed[i]);
  }
  EXPECT_EQ(CountKind(packed[0], kelRecordWavPackLE), 1u);
  EXPECT_EQ(CountKind(packed[1], kelRecordWavPackLE), 5u);
  for (int i = 0; i < 3; i++)
    EXPECT_TRUE(packed[1].Streams[i] == packed[2].Streams[i]) << "packed stream " << i;
  const double ratio = double(packed[2].Streams[0].size()) / double(packed[0].Streams[0].size());
  EXPECT_LT(ratio, 1.05);
  std::printf("256 channels: one thread %zu, eight threads %zu bytes\n", packed[0].Streams[0].size(),
              packed[2].Streams[0].size());
}

// A DSD file written by wvunpack from a 1-bit stream: 1.5 seconds of stereo
// DSD64 are 529200 frames, several segments.
std::string DsdFile(const std::string &kind) { return kelW2Dsd("par_dsd", kind, "1.5"); }

TEST(WavPack2Parallel, DsdInBothLayouts)
{
  for (const char *kind : {"dsf", "dff"})
  {
    SCOPED_TRACE(kind);
    const std::string path = DsdFile(kind);
    ASSERT_FALSE(path.empty());
    TkelW2Block block;
    block.Add(kelReadFile(path));
    for (UInt32 level : {0u, 5u})
    {
      SCOPED_TRACE(level);
      const TkelW2Packed one = kelW2Encode(block, WithThreads(1, level));
      const TkelW2Packed two = kelW2Encode(block, WithThreads(2, level));
      const TkelW2Packed eight = kelW2Encode(block, WithThreads(8, level));
      ExpectRestores(block, one);
      ExpectRestores(block, two);
      ExpectRestores(block, eight);
      for (int i = 0; i < 3; i++)
        EXPECT_TRUE(two.Streams[i] == eight.Streams[i]) << "packed stream " << i;
      EXPECT_GE(CountKind(eight, kelRecordWavPackLE), 2u);
      const double ratio = double(eight.Streams[0].size()) / double(one.Streams[0].size());
      EXPECT_LT(ratio, 1.01);
      std::printf("%s level %u: one thread %zu, eight threads %zu bytes\n", kind, level, one.Streams[0].size(),
                  eight.Streams[0].size());
    }
  }
}

// An input that stalls once, so that the progress callback is due while the
// workers are busy.
class TStallingInStream : public TkelTestInStream
{
public:
  using TkelTestInStream::TkelTestInStream;
  HRESULT STDMETHODCALLTYPE Read(void *data, UInt32 size, UInt32 *processedSize) override
  {
    if (ReadCalls == 3)
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
    return TkelTestInStream::Read(data, size, processedSize);
  }
};

struct TFaultCase
{
  const char *Name;
  int FailWriteStream; // -1: none
  int FailAtWrite;
  int FailAtRead;     // 0: none
  int FailAtProgress; // 0: none
  HRESULT Expected;
};

TEST(WavPack2Parallel, FaultsEndTheRunWithTheirOwnCode)
{
  TkelW2Block block;
  block.Add(kelW2Sox("par_fault.wav", std::string(kLongRate) + " -c 2 -b 16 -e signed-integer", kLong));
  block.Add(kelW2Sox("par_fault2.wav", std::string(kLongRate) + " -c 2 -b 16 -e signed-integer", kLong));
  const HRESULT writeCode = HRESULT(0x80070070); // disk full
  const HRESULT readCode = HRESULT(0x8007001E);  // read fault
  const TFaultCase cases[] = {
      {"first write of the WavPack blocks", 0, 1, 0, 0, writeCode},
      {"third write of the WavPack blocks", 0, 3, 0, 0, writeCode},
      {"twentieth write of the WavPack blocks", 0, 20, 0, 0, writeCode},
      {"first write of the record list", 2, 1, 0, 0, writeCode},
      {"a read while segments are packed", -1, 0, 6, 0, readCode},
      {"a read of the second file", -1, 0, 40, 0, readCode},
      {"progress cancels", -1, 0, 0, 1, E_ABORT},
  };
  for (const TFaultCase &c : cases)
  {
    SCOPED_TRACE(c.Name);
    TkelComPtr<ICompressCoder2> encoder = kelW2NewEncoder();
    ASSERT_TRUE(encoder);
    ASSERT_EQ(kelW2SetProps(encoder.Get(), {{13, kelW2UI4(8)}, {15, kelW2UI4(9)}}), S_OK);
    TkelComPtr<ICompressSetBufSize> buffers;
    ASSERT_EQ(encoder->QueryInterface(IIDOf<ICompressSetBufSize>(), buffers.OutVoid()), S_OK);
    for (UInt32 i = 0; i < 3; i++)
      buffers->SetOutBufSize(i, 4096);
    buffers->SetInBufSize(0, 65536);

    TkelComPtr<TStallingInStream> in = kelMakeTest<TStallingInStream>(block.Data);
    in->OfferSizes = true;
    in->SubSizes = block.Sizes;
    in->MaxChunk = 65536;
    in->FailAtCall = c.FailAtRead;
    in->FailCode = readCode;
    TkelComPtr<TkelTestOutStream> outs[3];
    ISequentialOutStream *outPtrs[3];
    for (int i = 0; i < 3; i++)
    {
      outs[i] = kelMakeTest<TkelTestOutStream>();
      if (i == c.FailWriteStream)
      {
        outs[i]->FailAtCall = c.FailAtWrite;
        outs[i]->FailCode = writeCode;
      }
      outPtrs[i] = outs[i].Get();
    }
    TkelComPtr<TkelTestProgress> progress = kelMakeTest<TkelTestProgress>();
    progress->FailAtCall = c.FailAtProgress;
    ISequentialInStream *inPtr = in.Get();
    const UInt64 inSize = block.Data.size();
    const UInt64 *inSizes[1] = {&inSize};
    const UInt64 *outSizes[3] = {nullptr, nullptr, nullptr};
    const HRESULT r = encoder->Code(&inPtr, inSizes, 1, outPtrs, outSizes, 3, progress.Get());
    EXPECT_EQ(r, c.Expected);
    // The same coder object packs the block completely afterwards.
    in->FailAtCall = 0;
    progress->FailAtCall = 0;
    TkelW2EncodeOptions options;
    const TkelW2Packed packed = kelW2Encode(block, options, encoder.Get());
    ExpectRestores(block, packed);
  }
}

} // namespace
