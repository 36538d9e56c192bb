// The WavPack2 encoder and decoder through the plug-in's exports, as a host
// drives them: solid blocks of WAV files made by sox round trip byte for byte,
// the record list has the documented shape, the property combinations are
// checked, and the decoder's record rules, declared sizes and damaged data
// give the documented result codes.
#include <cstring>

#include <gtest/gtest.h>

#include "codecs/wavpack2/kel7zWavPackRecords.h"
#include "kelTestPlugin.h"
#include "wavpack2_support.h"

namespace
{

const char kMusic[] = "synth 0.6 pluck 220 pluck 330 pluck 440 fade 0 0.6 0.1";

struct TWavCase
{
  const char *Name;
  const char *Format;
};

// WAV layouts sox writes: WAVE_FORMAT_PCM, IEEE float, and
// WAVE_FORMAT_EXTENSIBLE for more than 2 channels or more than 16 bits.
const TWavCase WavCases[] = {
    {"u8_mono.wav", "-r 8000 -c 1 -b 8 -e unsigned-integer"},
    {"s16_stereo.wav", "-r 44100 -c 2 -b 16 -e signed-integer"},
    {"s24_stereo.wav", "-r 48000 -c 2 -b 24 -e signed-integer"},
    {"s32_mono.wav", "-r 44100 -c 1 -b 32 -e signed-integer"},
    {"f32_stereo.wav", "-r 44100 -c 2 -b 32 -e floating-point"},
    {"s24_6ch.wav", "-r 48000 -c 6 -b 24 -e signed-integer"},
    {"s16_96k.wav", "-r 96000 -c 2 -b 16 -e signed-integer"},
};

std::vector<Byte> WavFile(const TWavCase &c) { return kelW2Sox(c.Name, c.Format, kMusic); }

// A WAV file with a LIST chunk after the data, and an odd-sized chunk before it.
std::vector<Byte> WavWithChunks()
{
  std::vector<Byte> wav = kelW2Sox("chunks.wav", "-r 22050 -c 2 -b 16 -e signed-integer", kMusic);
  // Insert an odd-sized "junk" chunk with its pad byte after the fmt chunk (at 36).
  const Byte junk[] = {'j', 'u', 'n', 'k', 3, 0, 0, 0, 'a', 'b', 'c', 0};
  wav.insert(wav.begin() + 36, junk, junk + sizeof(junk));
  const Byte list[] = {'L', 'I', 'S', 'T', 8, 0, 0, 0, 'I', 'N', 'F', 'O', 'x', 'y', 'z', 'w'};
  wav.insert(wav.end(), list, list + sizeof(list));
  UInt32 riff = UInt32(wav.size() - 8);
  std::memcpy(&wav[4], &riff, 4);
  return wav;
}

void ExpectRoundTrip(const TkelW2Block &block, const TkelW2EncodeOptions &options = TkelW2EncodeOptions())
{
  TkelW2Packed packed = kelW2Encode(block, options);
  ASSERT_EQ(packed.Code, S_OK);
  TkelW2Decoded decoded = kelW2Decode(packed.Streams[0], packed.Streams[1], packed.Streams[2], block.Data.size());
  ASSERT_EQ(decoded.Code, S_OK);
  ASSERT_EQ(decoded.Out.size(), block.Data.size());
  EXPECT_TRUE(decoded.Out == block.Data);
}

std::vector<TkelW2Record> Records(const TkelW2Packed &packed)
{
  std::vector<TkelW2Record> records;
  EXPECT_TRUE(kelW2Records(packed.Streams[2], records));
  return records;
}

TEST(WavPack2RoundTrip, EachWavLayoutAlone)
{
  for (const TWavCase &c : WavCases)
  {
    SCOPED_TRACE(c.Name);
    TkelW2Block block;
    block.Add(WavFile(c));
    ExpectRoundTrip(block);
  }
}

TEST(WavPack2RoundTrip, SolidBlockOfManyFilesAtEveryLevel)
{
  TkelW2Block block;
  for (const TWavCase &c : WavCases)
    block.Add(WavFile(c));
  block.Add(WavWithChunks());
  for (UInt32 level = 0; level <= 9; level++)
  {
    SCOPED_TRACE(level);
    TkelW2EncodeOptions options;
    options.Props = {{15, kelW2UI4(level)}};
    TkelW2Packed packed = kelW2Encode(block, options);
    ASSERT_EQ(packed.Code, S_OK);
    EXPECT_EQ(packed.PropsSize, 1u);
    EXPECT_EQ(packed.Props, level);
    // Samples really went through WavPack: far smaller than the block.
    EXPECT_LT(packed.Streams[0].size() + packed.Streams[1].size(), block.Data.size() * 3 / 4);
    TkelW2Decoded decoded =
        kelW2Decode(packed.Streams[0], packed.Streams[1], packed.Streams[2], block.Data.size());
    ASSERT_EQ(decoded.Code, S_OK);
    EXPECT_TRUE(decoded.Out == block.Data);
  }
}

// A level above 9 (the host's -mx=99, or x16 to x255 in a method string) packs
// as level 9 and is stored as 9, a level byte the decoder accepts.
TEST(WavPack2RoundTrip, LevelsAboveNinePackAndStoreAsNine)
{
  TkelW2Block block;
  block.Add(WavFile(WavCases[1]));
  TkelW2EncodeOptions nine;
  nine.Props = {{15, kelW2UI4(9)}};
  const TkelW2Packed reference = kelW2Encode(block, nine);
  ASSERT_EQ(reference.Code, S_OK);
  for (UInt32 level : {10u, 15u, 16u, 99u, 255u, 256u, 0xFFFFFFFFu})
  {
    SCOPED_TRACE(level);
    TkelW2EncodeOptions options;
    options.Props = {{15, kelW2UI4(level)}};
    const TkelW2Packed packed = kelW2Encode(block, options);
    ASSERT_EQ(packed.Code, S_OK);
    ASSERT_EQ(packed.PropsSize, 1u);
    EXPECT_EQ(packed.Props, 9u);
    for (int s = 0; s < 3; s++)
      EXPECT_TRUE(packed.Streams[s] == reference.Streams[s]) << "packed stream " << s;
    TkelComPtr<ICompressCoder2> decoder = kelW2NewDecoder();
    ASSERT_TRUE(decoder);
    TkelComPtr<ICompressSetDecoderProperties2> props;
    ASSERT_EQ(decoder->QueryInterface(IIDOf<ICompressSetDecoderProperties2>(), props.OutVoid()), S_OK);
    const Byte stored = Byte(packed.Props);
    EXPECT_EQ(props->SetDecoderProperties2(&stored, 1), S_OK);
  }
}

// The encoder converts samples where the input buffer holds them; host reads
// of odd sizes end the buffer's blocks inside frames (of 4 and 18 bytes here).
TEST(WavPack2RoundTrip, HostReadSizesChangeNoPackedByte)
{
  TkelW2Block block;
  block.Add(WavFile(WavCases[1]));
  block.Add(WavFile(WavCases[5]));
  block.Add(WavWithChunks());
  const TkelW2Packed whole = kelW2Encode(block);
  ASSERT_EQ(whole.Code, S_OK);
  ExpectRoundTrip(block);
  for (UInt32 chunk : {1000u, 4097u, 65537u})
  {
    SCOPED_TRACE(chunk);
    TkelW2EncodeOptions options;
    options.InChunk = chunk;
    const TkelW2Packed packed = kelW2Encode(block, options);
    ASSERT_EQ(packed.Code, S_OK);
    for (int s = 0; s < 3; s++)
      EXPECT_TRUE(packed.Streams[s] == whole.Streams[s]) << "packed stream " << s;
  }
  // Without file sizes the block is one file: the first WAV's walk covers its
  // RIFF size and the rest passes verbatim, still restorable.
  TkelW2EncodeOptions options;
  options.InChunk = 1000;
  options.OfferSizes = false;
  ExpectRoundTrip(block, options);
}

TEST(WavPack2Records, WavWithTrailingChunkThenNextFile)
{
  const std::vector<Byte> first = WavWithChunks();
  const std::vector<Byte> second = WavFile(WavCases[1]);
  TkelW2Block block;
  block.Add(first);
  block.Add(second);
  TkelW2Packed packed = kelW2Encode(block);
  ASSERT_EQ(packed.Code, S_OK);
  std::vector<TkelW2Record> records = Records(packed);
  // Header of file 1, its samples, its trailing chunk with the header of file 2,
  // the samples of file 2 (sox's WAV ends with them).
  ASSERT_EQ(records.size(), 4u);
  const Byte kinds[] = {2, 0, 2, 0};
  for (size_t i = 0; i < 4; i++)
    EXPECT_EQ(records[i].Kind, kinds[i]) << i;
  EXPECT_EQ(records[0].Length, 36u + 12u + 8u); // RIFF+fmt, junk chunk with pad, data header
  EXPECT_EQ(records[2].Length, 16u + 44u);      // LIST chunk, then the 44-byte header of file 2
  EXPECT_EQ(records[1].Length + records[3].Length, packed.Streams[0].size());
}

TEST(WavPack2Records, PartialLastFrameFollowsTheSamples)
{
  std::vector<Byte> wav = WavFile(WavCases[1]); // 4-byte frames
  // Make the data chunk 3 bytes longer than whole frames.
  wav.insert(wav.end(), {1, 2, 3});
  UInt32 riff = UInt32(wav.size() - 8), data = 0;
  std::memcpy(&data, &wav[40], 4);
  data += 3;
  std::memcpy(&wav[4], &riff, 4);
  std::memcpy(&wav[40], &data, 4);
  TkelW2Block block;
  block.Add(wav);
  TkelW2Packed packed = kelW2Encode(block);
  ASSERT_EQ(packed.Code, S_OK);
  std::vector<TkelW2Record> records = Records(packed);
  ASSERT_GE(records.size(), 3u);
  EXPECT_EQ(records[1].Kind, 0);
  EXPECT_EQ(records[2].Kind, 2);
  EXPECT_EQ(records[2].Length, 3u);
  ExpectRoundTrip(block);
}

// Kinds of the records of one file, in order.
std::vector<Byte> Kinds(const TkelW2Packed &packed)
{
  std::vector<Byte> kinds;
  for (const TkelW2Record &r : Records(packed))
    kinds.push_back(r.Kind);
  return kinds;
}

TEST(WavPack2Records, ByteOrderAndOneRecordPerPackedSection)
{
  // A WAV file with a second data chunk: each is its own WavPack stream.
  std::vector<Byte> twoData = WavFile(WavCases[1]);
  UInt32 dataSize = 0;
  std::memcpy(&dataSize, &twoData[40], 4);
  std::vector<Byte> second(twoData.begin() + 36, twoData.begin() + 44 + dataSize);
  twoData.insert(twoData.end(), second.begin(), second.end());
  UInt32 riff = UInt32(twoData.size() - 8);
  std::memcpy(&twoData[4], &riff, 4);
  struct TCase
  {
    const char *Name;
    std::vector<Byte> File;
    std::vector<Byte> Kinds;
  } cases[] = {
      {"AIFF: big-endian samples", kelW2Sox("be.aiff", "-r 44100 -c 2 -b 16 -e signed-integer", kMusic), {2, 1}},
      {"two data chunks", twoData, {2, 0, 2, 0}},
  };
  for (const TCase &c : cases)
  {
    SCOPED_TRACE(c.Name);
    TkelW2Block block;
    block.Add(c.File);
    TkelW2Packed packed = kelW2Encode(block);
    ASSERT_EQ(packed.Code, S_OK);
    std::vector<Byte> kinds = Kinds(packed);
    // AIFF files of sox may end with a verbatim trailer; compare the start.
    ASSERT_GE(kinds.size(), c.Kinds.size());
    EXPECT_EQ(std::vector<Byte>(kinds.begin(), kinds.begin() + c.Kinds.size()), c.Kinds);
    ExpectRoundTrip(block);
  }
}

TEST(WavPack2Encoder, FileNoParserAcceptsFailsTheRun)
{
  TkelW2Block block;
  block.Add(WavFile(WavCases[1]));
  const char text[] = "This is a text file, not audio at all; long enough for every parser's header size. "
                      "Some more words to be sure.";
  block.Add(std::vector<Byte>(text, text + sizeof(text)));
  TkelW2Packed packed = kelW2Encode(block);
  EXPECT_EQ(packed.Code, HRESULT(0x8007000D));
}

TEST(WavPack2Encoder, EmptyFileInsideTheBlockKeepsTheFilesAfterIt)
{
  TkelW2Block block;
  block.Add(WavFile(WavCases[1]));
  block.Add({});
  block.Add(WavFile(WavCases[0]));
  ExpectRoundTrip(block);
}

TEST(WavPack2Encoder, FailingHostWriteInsideBlockOutputKeepsItsCode)
{
  TkelW2Block block;
  block.Add(WavFile(WavCases[1]));
  TkelW2EncodeOptions options;
  options.OutBufSize = 1024; // so that block writes reach the host inside the callback
  options.FailWriteStream = 0;
  options.FailAtWrite = 1;
  options.FailCode = HRESULT(0x80070070); // disk full
  TkelW2Packed packed = kelW2Encode(block, options);
  EXPECT_EQ(packed.Code, HRESULT(0x80070070));
}

struct TPropCase
{
  const char *Name;
  std::vector<std::pair<PROPID, PROPVARIANT>> Props;
  HRESULT Expected;
};

TEST(WavPack2Encoder, PropertyCombinations)
{
  const TPropCase cases[] = {
      {"level only", {{15, kelW2UI4(9)}}, S_OK},
      {"level 12 container", {{15, kelW2UI4(12)}}, S_OK},
      {"threads and reduce size", {{13, kelW2UI4(4)}, {16, kelW2UI8(1000)}}, S_OK},
      {"block length container", {{2, kelW2UI4(4096)}}, S_OK},
      {"block length 0 container: the library's own", {{2, kelW2UI4(0)}}, S_OK},
      // Lengths the library refuses would only fail once packing started.
      {"block length 5 container", {{2, kelW2UI4(5)}}, E_INVALIDARG},
      {"block length 131073 container", {{2, kelW2UI4(131073)}}, E_INVALIDARG},
      {"lc", {{6, kelW2UI4(3)}}, E_INVALIDARG},
      {"passes", {{11, kelW2UI4(1)}}, E_INVALIDARG},
      {"end marker", {{14, kelW2UI4(1)}}, E_INVALIDARG},
      {"raw property in container mode", {{1, kelW2UI4(44)}}, E_INVALIDARG},
      {"channels in container mode", {{10, kelW2UI4(2)}}, E_INVALIDARG},
      {"algorithm 7", {{12, kelW2UI4(7)}}, E_INVALIDARG},
      {"raw defaults", {{12, kelW2UI4(1)}}, S_OK},
      {"raw 24 bits 4 bytes", {{12, kelW2UI4(1)}, {8, kelW2UI4(24)}, {5, kelW2UI4(4)}}, E_INVALIDARG},
      {"raw 24 bits 3 bytes", {{12, kelW2UI4(1)}, {8, kelW2UI4(24)}, {5, kelW2UI4(3)}}, S_OK},
      {"raw 33 bits", {{12, kelW2UI4(1)}, {8, kelW2UI4(33)}}, E_INVALIDARG},
      {"raw float little-endian 32 bits", {{12, kelW2UI4(3)}, {8, kelW2UI4(32)}}, S_OK},
      {"raw float big-endian 32 bits", {{12, kelW2UI4(6)}, {8, kelW2UI4(32)}}, S_OK},
      {"raw float 24 bits", {{12, kelW2UI4(3)}, {8, kelW2UI4(24)}}, E_INVALIDARG},
      {"raw float big-endian default 16 bits", {{12, kelW2UI4(6)}}, E_INVALIDARG},
      {"raw 0 channels", {{12, kelW2UI4(1)}, {10, kelW2UI4(0)}}, E_INVALIDARG},
      {"raw 257 channels", {{12, kelW2UI4(1)}, {10, kelW2UI4(257)}}, E_INVALIDARG},
      {"raw rate 0", {{12, kelW2UI4(1)}, {7, kelW2UI4(0)}}, E_INVALIDARG},
      {"raw level 10", {{12, kelW2UI4(2)}, {15, kelW2UI4(10)}}, E_INVALIDARG},
      {"raw block 15", {{12, kelW2UI4(1)}, {2, kelW2UI4(15)}}, E_INVALIDARG},
      {"raw block 131073", {{12, kelW2UI4(1)}, {2, kelW2UI4(131073)}}, E_INVALIDARG},
      {"raw block 16", {{12, kelW2UI4(1)}, {2, kelW2UI4(16)}}, S_OK},
  };
  for (const TPropCase &c : cases)
  {
    TkelComPtr<ICompressCoder2> encoder = kelW2NewEncoder();
    ASSERT_TRUE(encoder);
    EXPECT_EQ(kelW2SetProps(encoder.Get(), c.Props), c.Expected) << c.Name;
  }
}

TEST(WavPack2Encoder, LevelByteDefaultsToFive)
{
  TkelComPtr<ICompressCoder2> encoder = kelW2NewEncoder();
  ASSERT_EQ(kelW2SetProps(encoder.Get(), {{13, kelW2UI4(2)}}), S_OK);
  TkelComPtr<ICompressWriteCoderProperties> writer;
  ASSERT_EQ(encoder->QueryInterface(IIDOf<ICompressWriteCoderProperties>(), writer.OutVoid()), S_OK);
  auto out = kelMakeTest<TkelTestOutStream>();
  ASSERT_EQ(writer->WriteCoderProperties(out.Get()), S_OK);
  EXPECT_EQ(out->Data, std::vector<Byte>{5});
}

// A refused call changes nothing: the level of the call before stays in force,
// whatever the refused call read before the property that failed.
TEST(WavPack2Encoder, RefusedPropertiesKeepThePreviousSettings)
{
  struct TCase
  {
    const char *Name;
    std::vector<std::pair<PROPID, PROPVARIANT>> Refused;
  } cases[] = {
      {"level then lc", {{15, kelW2UI4(7)}, {6, kelW2UI4(3)}}},
      {"raw level 12", {{12, kelW2UI4(1)}, {15, kelW2UI4(12)}}},
      {"level of the wrong type", {{15, kelW2UI8(7)}}},
      {"level then algorithm 7", {{15, kelW2UI4(0)}, {12, kelW2UI4(7)}}},
  };
  for (const TCase &c : cases)
  {
    TkelComPtr<ICompressCoder2> encoder = kelW2NewEncoder();
    ASSERT_EQ(kelW2SetProps(encoder.Get(), {{15, kelW2UI4(2)}}), S_OK);
    EXPECT_EQ(kelW2SetProps(encoder.Get(), c.Refused), E_INVALIDARG) << c.Name;
    TkelComPtr<ICompressWriteCoderProperties> writer;
    ASSERT_EQ(encoder->QueryInterface(IIDOf<ICompressWriteCoderProperties>(), writer.OutVoid()), S_OK);
    auto out = kelMakeTest<TkelTestOutStream>();
    ASSERT_EQ(writer->WriteCoderProperties(out.Get()), S_OK);
    EXPECT_EQ(out->Data, std::vector<Byte>{2}) << c.Name;
  }
}

// Headerless PCM: 24-bit big-endian signed mono at 48 kHz behind a 44-byte header.
TEST(WavPack2Raw, HeaderKeptAndSamplesPacked)
{
  const std::vector<Byte> wav = kelW2Sox("raw_src.wav", "-r 48000 -c 1 -b 24 -e signed-integer", kMusic);
  std::vector<Byte> raw(wav.begin(), wav.begin() + 44);
  for (size_t i = 44; i + 2 < wav.size(); i += 3) // to big-endian
    raw.insert(raw.end(), {wav[i + 2], wav[i + 1], wav[i]});
  raw.push_back(0x55); // a partial frame at the end
  TkelW2Block block;
  block.Add(raw);
  block.Add(raw);
  TkelW2EncodeOptions options;
  options.Props = {{12, kelW2UI4(4)}, {8, kelW2UI4(24)}, {10, kelW2UI4(1)}, {7, kelW2UI4(48000)}, {1, kelW2UI4(44)}};
  TkelW2Packed packed = kelW2Encode(block, options);
  ASSERT_EQ(packed.Code, S_OK);
  std::vector<TkelW2Record> records = Records(packed);
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[0].Kind, 2);
  EXPECT_EQ(records[0].Length, 44u);
  EXPECT_EQ(records[1].Kind, 1); // big-endian samples
  EXPECT_EQ(records[2].Kind, 2);
  EXPECT_EQ(records[2].Length, 1u + 44u);
  EXPECT_EQ(records[4].Kind, 2);
  EXPECT_EQ(records[4].Length, 1u);
  EXPECT_LT(packed.Streams[0].size(), raw.size() * 2 * 3 / 4);
  ExpectRoundTrip(block, options);
}

TEST(WavPack2Raw, ByteCountLimitsTheSamples)
{
  std::vector<Byte> raw = kelW2Sox("raw16.raw", "-r 44100 -c 2 -b 16 -e signed-integer -t raw", kMusic);
  TkelW2Block block;
  block.Add(raw);
  TkelW2EncodeOptions options;
  options.Props = {{12, kelW2UI4(1)}, {4, kelW2UI4(1000)}};
  TkelW2Packed packed = kelW2Encode(block, options);
  ASSERT_EQ(packed.Code, S_OK);
  std::vector<TkelW2Record> records = Records(packed);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].Kind, 0);
  EXPECT_EQ(records[1].Kind, 2);
  EXPECT_EQ(records[1].Length, raw.size() - 1000); // 250 frames packed, the rest verbatim
  ExpectRoundTrip(block, options);
}

TEST(WavPack2Raw, EverySampleFormat)
{
  struct TFormat
  {
    UInt32 Algorithm, Bits;
    const char *Sox;
  } formats[] = {
      {1, 8, "-b 8 -e signed-integer"},   {2, 8, "-b 8 -e unsigned-integer"},
      {1, 16, "-b 16 -e signed-integer"}, {2, 16, "-b 16 -e unsigned-integer"},
      {3, 32, "-b 32 -e floating-point"}, {4, 24, "-b 24 -e signed-integer -B"},
      {5, 16, "-b 16 -e unsigned-integer -B"}, {6, 32, "-b 32 -e floating-point -B"},
  };
  for (const TFormat &f : formats)
  {
    SCOPED_TRACE(f.Sox);
    const std::string name = "raw_" + std::to_string(f.Algorithm) + "_" + std::to_string(f.Bits) + ".raw";
    TkelW2Block block;
    block.Add(kelW2Sox(name, std::string("-r 44100 -c 2 -t raw ") + f.Sox, kMusic));
    TkelW2EncodeOptions options;
    options.Props = {{12, kelW2UI4(f.Algorithm)}, {8, kelW2UI4(f.Bits)}};
    ExpectRoundTrip(block, options);
  }
}

// Noise-like 32-bit samples (integer or float), the least compressible input:
// the longest blocks of a channel pair must still come back, in container and
// in raw mode. The library reads back no block of 1 MiB or more after the
// first, so the file spans three blocks.
std::vector<Byte> NoiseSamples(size_t bytes)
{
  std::vector<Byte> out(bytes);
  UInt32 x = 2463534242u;
  for (Byte &b : out)
  {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = Byte(x >> 24);
  }
  return out;
}

std::vector<Byte> NoiseWav(UInt16 format, UInt16 channels, size_t frames)
{
  const UInt32 align = 4u * channels, dataSize = UInt32(frames * align);
  std::vector<Byte> wav(44);
  auto put = [&](size_t at, UInt32 v, int n) {
    for (int i = 0; i < n; i++)
      wav[at + i] = Byte(v >> (8 * i));
  };
  std::memcpy(&wav[0], "RIFF", 4);
  put(4, 36 + dataSize, 4);
  std::memcpy(&wav[8], "WAVEfmt ", 8);
  put(16, 16, 4);
  put(20, format, 2);
  put(22, channels, 2);
  put(24, 44100, 4);
  put(28, 44100 * align, 4);
  put(32, align, 2);
  put(34, 32, 2);
  std::memcpy(&wav[36], "data", 4);
  put(40, dataSize, 4);
  const std::vector<Byte> samples = NoiseSamples(dataSize);
  wav.insert(wav.end(), samples.begin(), samples.end());
  return wav;
}

TEST(WavPack2RoundTrip, NoiseOfWideSamplesAtTheLongestBlocks)
{
  struct TCase
  {
    const char *Name;
    UInt16 Format; // WAVE format tag: 1 integer, 3 float
    UInt16 Channels;
    UInt32 RawFormat; // 0: container mode; else the raw sample format
  } cases[] = {
      {"integer stereo", 1, 2, 0}, {"float stereo", 3, 2, 0}, {"float 3 channels", 3, 3, 0},
      {"raw integer stereo", 1, 2, 1}, {"raw float stereo", 3, 2, 3},
  };
  for (const TCase &c : cases)
  {
    SCOPED_TRACE(c.Name);
    std::vector<Byte> file = NoiseWav(c.Format, c.Channels, 270000);
    TkelW2EncodeOptions options;
    options.Props = {{15, kelW2UI4(0)}};
    if (c.RawFormat)
    {
      file.erase(file.begin(), file.begin() + 44);
      options.Props.push_back({12, kelW2UI4(c.RawFormat)});
      options.Props.push_back({8, kelW2UI4(32)});
      options.Props.push_back({10, kelW2UI4(c.Channels)});
      options.Props.push_back({2, kelW2UI4(131072)});
    }
    TkelW2Block block;
    block.Add(file);
    ExpectRoundTrip(block, options);
  }
}

// DSD in both layouts (DSF: blocks, LSB first; DSDIFF: interleaved, MSB first),
// written by wvunpack from a sigma-delta stream: restores, and the higher
// levels pack at least as well as level 2 (the library's DSD packer has only a
// fast and a high mode).
std::string DsdFile(const std::string &kind) { return kelW2Dsd("dsd2", kind, "1"); }

TEST(WavPack2RoundTrip, DsdFilesAtEveryKindOfLevel)
{
  for (const char *kind : {"dsf", "dff"})
  {
    SCOPED_TRACE(kind);
    const std::string path = DsdFile(kind);
    ASSERT_FALSE(path.empty());
    TkelW2Block block;
    block.Add(kelReadFile(path));
    size_t high = 0;
    for (UInt32 level : {2u, 0u, 3u, 5u, 9u})
    {
      SCOPED_TRACE(level);
      TkelW2EncodeOptions options;
      options.Props = {{15, kelW2UI4(level)}};
      TkelW2Packed packed = kelW2Encode(block, options);
      ASSERT_EQ(packed.Code, S_OK);
      const size_t size = packed.Streams[0].size() + packed.Streams[1].size();
      if (level == 2)
        high = size;
      else if (level >= 3)
        EXPECT_LE(size, high + high / 100);
      TkelW2Decoded decoded =
          kelW2Decode(packed.Streams[0], packed.Streams[1], packed.Streams[2], block.Data.size());
      ASSERT_EQ(decoded.Code, S_OK);
      EXPECT_TRUE(decoded.Out == block.Data);
    }
  }
}

// ---------------------------------------------------------------- decoder
TkelW2Packed PackedWav()
{
  static TkelW2Packed packed = [] {
    TkelW2Block block;
    block.Add(WavFile(WavCases[1]));
    return kelW2Encode(block);
  }();
  return packed;
}

TEST(WavPack2Decoder, RecordListRules)
{
  const std::vector<Byte> s0 = {'a', 'b', 'c', 'd', 'e', 'f'};
  const std::vector<Byte> s1 = {'1', '2', '3', '4', '5', '6', '7', '8'};
  struct TCase
  {
    const char *Name;
    std::vector<Byte> List;
    HRESULT Expected;
    std::string Out;
  } cases[] = {
      {"empty list", {}, S_OK, ""},
      {"kind 2", {2, 3}, S_OK, "123"},
      {"kind 3 from stream 0", {3, 4, 2, 2}, S_OK, "abcd12"},
      {"long number form", {2, 0x80, 0x05}, S_OK, "12345"},
      {"longest form", {2, 0xFF, 5, 0, 0, 0, 0, 0, 0, 0}, S_OK, "12345"},
      {"0xFE form", {2, 0xFE, 2, 0, 0, 0, 0, 0, 0}, S_OK, "12"},
      {"kind 5", {5, 1}, E_NOTIMPL, ""},
      {"kind 0x80", {0x80, 1}, E_NOTIMPL, ""},
      {"length 0", {2, 0}, S_FALSE, ""},
      {"truncated number", {2, 0x80}, S_FALSE, ""},
      {"kind without length", {2}, S_FALSE, ""},
      {"kind 2 beyond stream 1", {2, 9}, S_FALSE, "12345678"},
      {"filter record without method", {4, 3}, S_FALSE, ""},
      {"WavPack record that is no WavPack stream", {0, 6}, S_FALSE, ""},
      {"verbatim after a record the library cannot open", {3, 2, 0, 4}, S_FALSE, "ab"},
  };
  for (const TCase &c : cases)
  {
    TkelW2DecodeOptions options;
    options.DeclareOut = false;
    TkelW2Decoded d = kelW2Decode(s0, s1, c.List, 0, options);
    EXPECT_EQ(d.Code, c.Expected) << c.Name;
    EXPECT_EQ(std::string(d.Out.begin(), d.Out.end()), c.Out) << c.Name;
  }
}

TEST(WavPack2Decoder, BigEndianRecordOfTheSameStream)
{
  TkelW2Packed packed = PackedWav();
  std::vector<TkelW2Record> records = Records(packed);
  ASSERT_EQ(records.size(), 2u);
  ASSERT_EQ(records[1].Kind, 0);
  std::vector<Byte> list;
  kelAppendRecord(list, 1, records[1].Length);
  TkelW2DecodeOptions options;
  options.DeclareOut = false;
  TkelW2Decoded le = kelW2Decode(packed.Streams[0], {}, std::vector<Byte>(packed.Streams[2].begin() + 2,
                                                                          packed.Streams[2].end()), 0, options);
  TkelW2Decoded be = kelW2Decode(packed.Streams[0], {}, list, 0, options);
  ASSERT_EQ(le.Code, S_OK);
  ASSERT_EQ(be.Code, S_OK);
  ASSERT_EQ(le.Out.size(), be.Out.size());
  ASSERT_GT(le.Out.size(), 4u);
  for (size_t i = 0; i + 1 < le.Out.size(); i += 2)
    if (le.Out[i] != be.Out[i + 1] || le.Out[i + 1] != be.Out[i])
      FAIL() << "byte pair " << i << " not swapped";
}

TEST(WavPack2Decoder, DeclaredOutputEarlyStopAndFinishMode)
{
  TkelW2Block block;
  block.Add(WavFile(WavCases[1]));
  TkelW2Packed packed = PackedWav();
  TkelW2DecodeOptions options;
  options.OutSize = 1000;
  TkelW2Decoded d = kelW2Decode(packed.Streams[0], packed.Streams[1], packed.Streams[2], 0, options);
  EXPECT_EQ(d.Code, S_OK);
  ASSERT_EQ(d.Out.size(), 1000u);
  EXPECT_TRUE(std::equal(d.Out.begin(), d.Out.end(), block.Data.begin()));
  options.FinishMode = true;
  d = kelW2Decode(packed.Streams[0], packed.Streams[1], packed.Streams[2], 0, options);
  EXPECT_EQ(d.Code, S_FALSE);
  EXPECT_EQ(d.Out.size(), 1000u);
  // Declared larger than what the records give.
  options.FinishMode = false;
  options.OutSize = block.Data.size() + 1;
  d = kelW2Decode(packed.Streams[0], packed.Streams[1], packed.Streams[2], 0, options);
  EXPECT_EQ(d.Code, S_FALSE);
  EXPECT_TRUE(d.Out == block.Data);
}

TEST(WavPack2Decoder, DamagedBlockGivesDataErrorAfterWhatDecoded)
{
  TkelW2Block block;
  block.Add(kelW2Sox("long.wav", "-r 44100 -c 2 -b 16 -e signed-integer",
                     "synth 8 pluck 220 pluck 330 pluck 440 fade 0 8 0.5"));
  TkelW2EncodeOptions options;
  options.Props = {{2, kelW2UI4(4096)}}; // several blocks
  TkelW2Packed packed = kelW2Encode(block, options);
  ASSERT_EQ(packed.Code, S_OK);
  ASSERT_GT(packed.Streams[0].size(), 20000u);
  struct TDamage
  {
    const char *Name;
    size_t Offset;
  } damages[] = {{"in a middle block", packed.Streams[0].size() / 2},
                 {"in the last block", packed.Streams[0].size() - 200},
                 {"first block header", 1}};
  for (const TDamage &damage : damages)
  {
    std::vector<Byte> s0 = packed.Streams[0];
    for (size_t i = 0; i < 64; i++)
      s0[damage.Offset + i] ^= 0x5A;
    TkelW2Decoded d = kelW2Decode(s0, packed.Streams[1], packed.Streams[2], block.Data.size());
    EXPECT_EQ(d.Code, S_FALSE) << damage.Name;
    EXPECT_GE(d.Out.size(), 44u) << damage.Name;
    EXPECT_TRUE(std::equal(d.Out.begin(), d.Out.begin() + 44, block.Data.begin())) << damage.Name;
  }
}

TEST(WavPack2Decoder, DecoderProperties)
{
  TkelComPtr<ICompressCoder2> decoder = kelW2NewDecoder();
  TkelComPtr<ICompressSetDecoderProperties2> props;
  ASSERT_EQ(decoder->QueryInterface(IIDOf<ICompressSetDecoderProperties2>(), props.OutVoid()), S_OK);
  // Builds have written every level byte, 0 to 255 (the level's low 8 bits),
  // and a second byte, the distance - 1 of the host's Delta filter: all read.
  for (UInt32 level = 0; level < 256; level++)
  {
    const Byte one = Byte(level), two[2] = {Byte(level), 3};
    EXPECT_EQ(props->SetDecoderProperties2(&one, 1), S_OK) << level;
    EXPECT_EQ(props->SetDecoderProperties2(two, 2), S_OK) << level;
  }
  const Byte three[3] = {5, 3, 0};
  EXPECT_EQ(props->SetDecoderProperties2(three, 3), E_NOTIMPL);
  EXPECT_EQ(props->SetDecoderProperties2(nullptr, 0), E_NOTIMPL);
}

TEST(WavPack2Decoder, FilterRecordWithoutHostCodecList)
{
  // The plug-in has no host codec list here: a filtered record cannot be decoded.
  kelPlugin().SetCodecs(nullptr);
  std::vector<Byte> list;
  const Byte prop = 3;
  kelAppendFilterRecord(list, 4, 3, &prop, 1);
  TkelW2DecodeOptions options;
  options.DeclareOut = false;
  TkelW2Decoded d = kelW2Decode({}, {1, 2, 3, 4}, list, 0, options);
  EXPECT_EQ(d.Code, E_NOTIMPL);
}

} // namespace
