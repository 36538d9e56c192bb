// The WavPack2 encoder and decoder in-process, with test parsers registered in
// front of the real ones: Delta-filtered sections through the real host's
// Delta filter (7z.so handed over as the host's codec list), and channel
// reordering of the samples.
#include <cstring>

#include <gtest/gtest.h>

#include "boundary/kel7zGlobalExternalCodecs.h"
#include "codecs/kel7zWavPackClasses.h"
#include "codecs/wavpack2/kel7zWavPackDecoder.h"
#include "codecs/wavpack2/kel7zWavPackEncoder.h"
#include "codecs/wavpack2/kel7zWavPackRecords.h"
#include "kelTestPlugin.h"
#include "platform/kelOleStr.h"
#include "wavpack/kelWavPack.h"
#include "wavpack2_support.h"

namespace
{

// "DLTA", distance (32-bit), count (64-bit): the count bytes after the header
// go through CopyDelta, whatever follows is packed as 16-bit stereo samples.
class TDeltaParser : public Tkel7zWaveParser
{
public:
  UInt32 MinHeaderSize() const override { return 16; }
  bool Detect(const Byte *buffer, UInt32 size) const override { return size >= 4 && !std::memcmp(buffer, "DLTA", 4); }
  void ParseFile(IkelWavPackEncoder *encoder, WavpackConfig &config) const override
  {
    Byte header[16];
    if (encoder->ReadHeader(header, 16) == 16)
    {
      UInt32 distance;
      UInt64 count;
      std::memcpy(&distance, header + 4, 4);
      std::memcpy(&count, header + 8, 8);
      encoder->CopyDelta(distance, count);
      config.bits_per_sample = 16;
      config.bytes_per_sample = 2;
      config.num_channels = 2;
      config.sample_rate = 44100;
      config.channel_mask = 3;
      encoder->PackSamples(config, "", kelAllFrames, "", 0);
    }
    encoder->CopyRest();
  }
};

// "RORD", channels (8-bit), layout tag (32-bit), then the reorder string (one
// byte per channel); the rest is 16-bit samples of that many channels.
class TReorderParser : public Tkel7zWaveParser
{
public:
  UInt32 MinHeaderSize() const override { return 9; }
  bool Detect(const Byte *buffer, UInt32 size) const override { return size >= 4 && !std::memcmp(buffer, "RORD", 4); }
  void ParseFile(IkelWavPackEncoder *encoder, WavpackConfig &config) const override
  {
    Byte header[9 + 8];
    if (encoder->ReadHeader(header, 9) == 9)
    {
      const int channels = header[4];
      UInt32 tag;
      std::memcpy(&tag, header + 5, 4);
      TkelByteString reorder(size_t(channels), '\0');
      if (encoder->ReadHeader(&reorder[0], UInt32(channels)) == UInt32(channels))
      {
        config.bits_per_sample = 16;
        config.bytes_per_sample = 2;
        config.num_channels = channels;
        config.sample_rate = 48000;
        config.qmode |= QMODE_REORDERED_CHANS;
        encoder->PackSamples(config, "", kelAllFrames, reorder, tag);
      }
    }
    encoder->CopyRest();
  }
};

const TDeltaParser DeltaParser;
const TReorderParser ReorderParser;

// The host's codec list, counting the decoders it creates.
class TCountingCodecs : public TkelInterfacedObject, public ICompressCodecsInfo
{
public:
  KEL_INTERFACED_METHODS
  explicit TCountingCodecs(ICompressCodecsInfo *host) : FHost(host) {}
  HRESULT STDMETHODCALLTYPE GetNumMethods(UInt32 *numMethods) override { return FHost->GetNumMethods(numMethods); }
  HRESULT STDMETHODCALLTYPE GetProperty(UInt32 index, PROPID propID, PROPVARIANT *value) override
  {
    return FHost->GetProperty(index, propID, value);
  }
  HRESULT STDMETHODCALLTYPE CreateDecoder(UInt32 index, const GUID *iid, void **coder) override
  {
    DecodersCreated++;
    return FHost->CreateDecoder(index, iid, coder);
  }
  HRESULT STDMETHODCALLTYPE CreateEncoder(UInt32 index, const GUID *iid, void **coder) override
  {
    return FHost->CreateEncoder(index, iid, coder);
  }
  int DecodersCreated = 0;

protected:
  void *GetInterface(REFIID iid) override
  {
    KEL_ANSWER(ICompressCodecsInfo)
    return TkelInterfacedObject::GetInterface(iid);
  }

private:
  TkelComPtr<ICompressCodecsInfo> FHost;
};

class WavPack2InProcess : public testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    WavPackBindingStartup();
    WavPackLibraryPath = QUENVAR_WAVPACK_LIBRARY;
    RegisterWaveParser(&DeltaParser);
    RegisterWaveParser(&ReorderParser);
    RegisterWavPackParsers();
  }
  void SetUp() override { GlobalCompressCodecsInfo().SetCodecsInfo(kelHostCodecsInfo()); }
  void TearDown() override { GlobalCompressCodecsInfo().SetCodecsInfo(nullptr); }

  static TkelComPtr<ICompressCoder2> Encoder()
  {
    TkelComPtr<ICompressCoder2> coder(new Tkel7zWavPackEncoder());
    return coder;
  }
  static TkelComPtr<ICompressCoder2> Decoder()
  {
    TkelComPtr<ICompressCoder2> coder(new Tkel7zWavPackDecoder());
    return coder;
  }
};

std::vector<Byte> DeltaFile(UInt32 distance, UInt64 count, size_t bodySize)
{
  std::vector<Byte> file(16 + bodySize);
  std::memcpy(&file[0], "DLTA", 4);
  std::memcpy(&file[4], &distance, 4);
  std::memcpy(&file[8], &count, 8);
  // A slow ramp per byte lane: what Delta turns into small numbers.
  for (size_t i = 0; i < bodySize; i++)
    file[16 + i] = Byte((i / 4) * (1 + i % 4) + (i % 7 == 0 ? 1 : 0));
  return file;
}

TEST_F(WavPack2InProcess, DeltaSectionsThroughTheHostFilter)
{
  struct TCase
  {
    const char *Name;
    UInt32 Distance;
    UInt64 Count;
    size_t Body;
    UInt32 InChunk;
    UInt64 ExpectedLength; // of the filtered record
  } cases[] = {
      {"distance 4", 4, 4000, 10000, 0xFFFFFFFF, 4000},
      {"count beyond the end of the file", 4, 1000000000, 3001, 0xFFFFFFFF, 3001},
      // More than the filter adapter's buffer: its output comes in several
      // pieces, read from host input delivered a few bytes at a time.
      {"filter output in pieces, host input in small reads", 2, 1000000, 1100000, 4099, 1000000},
      {"distance 1, the whole body", 1, 20000, 20000, 0xFFFFFFFF, 20000},
  };
  for (const TCase &c : cases)
  {
    SCOPED_TRACE(c.Name);
    TkelW2Block block;
    block.Add(DeltaFile(c.Distance, c.Count, c.Body));
    block.Add(DeltaFile(c.Distance, c.Count, c.Body / 2));
    TkelW2EncodeOptions options;
    options.InChunk = c.InChunk;
    TkelW2Packed packed = kelW2Encode(block, options, Encoder().Get());
    ASSERT_EQ(packed.Code, S_OK);
    std::vector<TkelW2Record> records;
    ASSERT_TRUE(kelW2Records(packed.Streams[2], records));
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[0].Kind, 2);
    EXPECT_EQ(records[0].Length, 16u);
    EXPECT_EQ(records[1].Kind, 4);
    EXPECT_EQ(records[1].Length, c.ExpectedLength);
    EXPECT_EQ(records[1].Method, 3u);
    // The host's Delta encoder writes one property byte: distance - 1.
    EXPECT_EQ(records[1].Props, std::vector<Byte>{Byte(c.Distance - 1)});
    size_t filtered = 0;
    for (const TkelW2Record &r : records)
      if (r.Kind == 4)
        filtered++;
    EXPECT_EQ(filtered, 2u); // one record per CopyDelta call
    TkelW2Decoded decoded = kelW2Decode(packed.Streams[0], packed.Streams[1], packed.Streams[2],
                                        block.Data.size(), TkelW2DecodeOptions(), Decoder().Get());
    EXPECT_EQ(decoded.Code, S_OK);
    EXPECT_TRUE(decoded.Out == block.Data);
  }
}

TEST_F(WavPack2InProcess, MixedFilesKeepTheirOrderWithThreads)
{
  // Files of every kind between and after long ones, with worker threads:
  // Delta-filtered sections, reordered channels, a file no parser takes
  // (filter=copy) larger than the held-bytes budget of two threads, an empty
  // file, short and long WAV files. Their records come out in file order (the
  // block restores), and every thread count above one writes the same streams.
  std::vector<Byte> reorder = {'R', 'O', 'R', 'D', 4, 0, 0, 0, 0, 2, 0, 3, 1};
  const std::vector<Byte> samples = kelW2Sox("mix_4ch.raw", "-r 48000 -c 4 -b 16 -e signed-integer -t raw",
                                             "synth 1.5 pluck 200 pluck 300 pluck 400 pluck 500");
  reorder.insert(reorder.end(), samples.begin(), samples.end());
  std::vector<Byte> other(20u << 20);
  UInt32 noise = 7;
  for (Byte &b : other)
  {
    noise = noise * 1103515245u + 12345u;
    b = Byte(noise >> 24);
  }
  // At 8 kHz a segment is one 131072-frame block: 40 seconds make three streams.
  const std::vector<Byte> longWave =
      kelW2Sox("mix_long.wav", "-r 8000 -c 2 -b 16 -e signed-integer", "synth 40 pluck 220 pluck 330 fade 0 40 2");
  const std::vector<Byte> shortWave =
      kelW2Sox("mix_short.wav", "-r 44100 -c 2 -b 24 -e signed-integer", "synth 0.6 pluck 300");
  TkelW2Block block;
  block.Add(shortWave);
  block.Add(DeltaFile(4, 4000, 300000));
  block.Add(longWave);
  block.Add(other);
  block.Add(shortWave);
  block.Add({});
  block.Add(reorder);
  block.Add(longWave);
  block.Add(DeltaFile(2, 1000, 5000));
  block.Add({'n', 'o', 't', 'e', 's'});
  block.Add(shortWave);

  PROPVARIANT copy;
  copy.vt = VT_BSTR;
  copy.bstrVal = SysAllocString(L"copy");
  TkelW2Packed packed[3];
  const UInt32 threads[3] = {1, 2, 8};
  for (int i = 0; i < 3; i++)
  {
    SCOPED_TRACE(threads[i]);
    TkelW2EncodeOptions options;
    options.Props = {{20, copy}, {13, kelW2UI4(threads[i])}, {15, kelW2UI4(1)}};
    options.InChunk = 100000;
    packed[i] = kelW2Encode(block, options, Encoder().Get());
    ASSERT_EQ(packed[i].Code, S_OK);
    TkelW2Decoded decoded = kelW2Decode(packed[i].Streams[0], packed[i].Streams[1], packed[i].Streams[2],
                                        block.Data.size(), TkelW2DecodeOptions(), Decoder().Get());
    EXPECT_EQ(decoded.Code, S_OK);
    EXPECT_TRUE(decoded.Out == block.Data);
  }
  SysFreeString(copy.bstrVal);
  for (int s = 0; s < 3; s++)
    EXPECT_TRUE(packed[1].Streams[s] == packed[2].Streams[s]) << "packed stream " << s;
  std::vector<TkelW2Record> one, eight;
  ASSERT_TRUE(kelW2Records(packed[0].Streams[2], one));
  ASSERT_TRUE(kelW2Records(packed[2].Streams[2], eight));
  // The long files' two extra streams each; the other records are the same.
  EXPECT_EQ(eight.size(), one.size() + 4);
}

TEST_F(WavPack2InProcess, DeltaWithoutHostCodecListIsNotImplemented)
{
  GlobalCompressCodecsInfo().SetCodecsInfo(nullptr);
  TkelW2Block block;
  block.Add(DeltaFile(4, 100, 1000));
  EXPECT_EQ(kelW2Encode(block, TkelW2EncodeOptions(), Encoder().Get()).Code, E_NOTIMPL);
}

TEST_F(WavPack2InProcess, ProbeSkipsDeltaSectionsWithoutAFilter)
{
  // Probing only reads: no host filter is needed, and the parse still reaches
  // the samples after the section.
  GlobalCompressCodecsInfo().SetCodecsInfo(nullptr);
  TkelComPtr<Tkel7zWavPackEncoder> encoder(new Tkel7zWavPackEncoder());
  const std::vector<Byte> file = DeltaFile(4, 600000, 700000);
  auto in = kelMakeTest<TkelTestInStream>(file);
  in->MaxChunk = 5000;
  EXPECT_EQ(static_cast<ICompressCanCompress *>(encoder.Get())->CanCompress(0, in.Get()), S_OK);
  EXPECT_GE(in->Pos, size_t(16 + 600000));
  EXPECT_LT(in->Pos, file.size());
}

TEST_F(WavPack2InProcess, FilteredRecordsInTheDecoder)
{
  // Delta with distance 1 over "1 2 3 4" gives 1 1 1 1; then 2 verbatim bytes.
  const std::vector<Byte> s1 = {1, 1, 1, 1, 'x', 'y'};
  struct TCase
  {
    const char *Name;
    size_t PropCount;
    HRESULT Expected;
    std::vector<Byte> Out;
  } cases[] = {
      {"one property byte", 1, S_OK, {1, 2, 3, 4, 'x', 'y'}},
      {"101 property bytes", 101, S_FALSE, {}},
  };
  for (const TCase &c : cases)
  {
    std::vector<Byte> list;
    const std::vector<Byte> props(c.PropCount, 0);
    kelAppendFilterRecord(list, 4, 3, props.data(), props.size());
    kelAppendRecord(list, 2, 2);
    TkelW2DecodeOptions options;
    options.DeclareOut = false;
    TkelW2Decoded d = kelW2Decode({}, s1, list, 0, options, Decoder().Get());
    EXPECT_EQ(d.Code, c.Expected) << c.Name;
    EXPECT_EQ(d.Out, c.Out) << c.Name;
  }
  TkelW2DecodeOptions options;
  options.DeclareOut = false;
  // Delta, which the host's list does not have.
  {
    GlobalCompressCodecsInfo().SetCodecsInfo(nullptr);
    std::vector<Byte> list;
    const Byte prop = 0;
    kelAppendFilterRecord(list, 4, 3, &prop, 1);
    EXPECT_EQ(kelW2Decode({}, s1, list, 0, options, Decoder().Get()).Code, E_NOTIMPL);
  }
  // Any other method is damaged data, refused before the host is asked for a
  // coder: the encoder names Delta only, and a record naming, say, the host's
  // LZMA with a 4 GiB dictionary must not make the decoder allocate it.
  TkelComPtr<TCountingCodecs> counting(new TCountingCodecs(kelHostCodecsInfo()));
  GlobalCompressCodecsInfo().SetCodecsInfo(counting.Get());
  const struct
  {
    const char *Name;
    UInt64 Method;
    std::vector<Byte> Props;
  } others[] = {
      {"LZMA, 4 GiB dictionary", 0x030101, {0x5D, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"Copy", 0, {}},
      {"BCJ x86", 0x03030103, {}},
      {"a method the host lacks", 0x7777, {}},
      {"the WavPack2 method itself", 0x04F71201, {9}},
  };
  for (const auto &o : others)
  {
    std::vector<Byte> list;
    kelAppendFilterRecord(list, 4, o.Method, o.Props.data(), o.Props.size());
    kelAppendRecord(list, 2, 2);
    TkelW2Decoded d = kelW2Decode({}, s1, list, 0, options, Decoder().Get());
    EXPECT_EQ(d.Code, S_FALSE) << o.Name;
    EXPECT_TRUE(d.Out.empty()) << o.Name;
    EXPECT_EQ(counting->DecodersCreated, 0) << o.Name;
  }
  {
    std::vector<Byte> list;
    const Byte prop = 0;
    kelAppendFilterRecord(list, 4, 3, &prop, 1);
    kelAppendRecord(list, 2, 2);
    TkelW2Decoded d = kelW2Decode({}, s1, list, 0, options, Decoder().Get());
    EXPECT_EQ(d.Code, S_OK);
    EXPECT_GE(counting->DecodersCreated, 1); // the count sees creations
  }
  // Declared output ends inside the filtered record: exactly that much, S_OK.
  std::vector<Byte> list2;
  const Byte prop = 0;
  kelAppendFilterRecord(list2, 4, 3, &prop, 1);
  kelAppendRecord(list2, 2, 2);
  options.DeclareOut = true;
  options.OutSize = 3;
  TkelW2Decoded d = kelW2Decode({}, s1, list2, 0, options, Decoder().Get());
  EXPECT_EQ(d.Code, S_OK);
  EXPECT_EQ(d.Out, (std::vector<Byte>{1, 2, 3}));
}

std::vector<Byte> ReorderFile(int channels, UInt32 tag, const std::vector<Byte> &reorder, size_t frames)
{
  std::vector<Byte> file = {'R', 'O', 'R', 'D', Byte(channels)};
  file.resize(9);
  std::memcpy(&file[5], &tag, 4);
  file.insert(file.end(), reorder.begin(), reorder.end());
  for (size_t f = 0; f < frames; f++)
    for (int c = 0; c < channels; c++)
    {
      // Each channel its own slow wave, so a swap of channels shows.
      const Int16 v = Int16(((f * (c + 1) * 37) % 20000) - 10000 + c * 3000);
      file.push_back(Byte(v));
      file.push_back(Byte(v >> 8));
    }
  return file;
}

TEST_F(WavPack2InProcess, ReorderedChannelsRestore)
{
  struct TCase
  {
    const char *Name;
    int Channels;
    UInt32 Tag;
    std::vector<Byte> Reorder;
  } cases[] = {
      {"3 channels 2 0 1", 3, (113u << 16) | 3, {2, 0, 1}},
      {"6 channels reversed", 6, (121u << 16) | 6, {5, 4, 3, 2, 1, 0}},
      {"no permutation (1 1 0)", 3, (113u << 16) | 3, {1, 1, 0}},
      {"reorder string shorter than the layout", 4, (108u << 16) | 4, {1, 0, 0, 0}},
  };
  for (const TCase &c : cases)
  {
    SCOPED_TRACE(c.Name);
    TkelW2Block block;
    block.Add(ReorderFile(c.Channels, c.Tag, c.Reorder, 30000));
    TkelW2Packed packed = kelW2Encode(block, TkelW2EncodeOptions(), Encoder().Get());
    ASSERT_EQ(packed.Code, S_OK);
    TkelW2Decoded decoded = kelW2Decode(packed.Streams[0], packed.Streams[1], packed.Streams[2],
                                        block.Data.size(), TkelW2DecodeOptions(), Decoder().Get());
    EXPECT_EQ(decoded.Code, S_OK);
    EXPECT_TRUE(decoded.Out == block.Data);
  }
}

} // namespace
