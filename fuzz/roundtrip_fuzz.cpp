// The WavPack2 encoder over one file as a one-file solid block, with coder
// properties drawn from the input, then the decoder over the three packed
// streams it wrote, as a host unpacks them. Whenever the encoder takes the
// properties and packs the file, the decoder must give the file back byte for
// byte; anything else aborts (a refusal by the encoder is fine). A file packed
// in container mode must also be one that CanCompress accepts.
//
// Input layout (past the end every field reads as zero):
//   flags    1 byte: bit 0 name no level (the encoder's default applies); bit 1
//            deliver the file in pieces of 1 + bits 4..7 bytes per Read; bits
//            2..3 the encoder's thread count (none named, 2, 3 or 8)
//   level    1 byte: property 15 (level), 0..255
//   mode     1 byte: bits 0..2 property 12 (0 container mode, 1..6 the raw
//            sample formats, 7 none the encoder knows), bit 3 name property 12
//            also when it is 0; bits 4..6 the file: 1 WAV, 2 WAV with the
//            extensible format, 3 AIFF, 4 DSF, 5 DSDIFF made up from the fields
//            below, any other value the rest of the input as it is
//   named    1 byte, which properties are named: bits 0..6 in raw mode only,
//            bits per sample (8), bytes per sample (5), channels (10), sample
//            rate (7), channel mask (3), header bytes (1), sample bytes (4);
//            bit 7 the block length (2), in either mode
//   values   bits per sample 1 byte; bytes per sample 1 byte ((bits + 7) / 8,
//            or with bit 7 set bits 0..6 as they are); channels 2 bytes (bits
//            0..12: 0..8191); sample rate 4; channel mask 4; header bytes 2;
//            sample bytes 4; block length 4 (all little-endian)
//   made-up file: channels 2 bytes (bits 0..12); sample layout 1 byte (PCM:
//            bits 0..4 bits per sample - 1, bit 5 float; DSF: bit 0 least
//            significant bit first, bits 1..3 the channel type); frames 1 byte
//            (bits 0..5, shifted left by 4 x bits 6..7), so that channels x
//            frames is bounded by kMaxSampleBytes of samples
//   then the file, or for a made-up file the bytes its samples repeat.
#include <cstring>

#include "kelFuzzSupport.h"
#include "kelTestStreams.h"

#include "codecs/kel7zWavPackClasses.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  kelFuzzStartup();
  return 0;
}

namespace
{
// Most sample bytes of a made-up file: a DSF file of up to 1024 channels holds
// one whole block group, a DSDIFF file of 4096 channels 1024 frames.
constexpr size_t kMaxSampleBytes = 4 << 20;

PROPVARIANT UI4(UInt32 v)
{
  PROPVARIANT p = {};
  p.vt = VT_UI4;
  p.ulVal = v;
  return p;
}

template <class I, class O>
TkelComPtr<I> Query(const TkelComPtr<O> &obj)
{
  TkelComPtr<I> p;
  obj->QueryInterface(IIDOf<I>(), reinterpret_cast<void **>(p.Out()));
  return p;
}

class TFileWriter
{
public:
  std::vector<Byte> Data;
  void Tag(const char *tag) { Data.insert(Data.end(), tag, tag + 4); }
  void LE(UInt64 v, int bytes)
  {
    for (int i = 0; i < bytes; ++i)
      Data.push_back(Byte(v >> (8 * i)));
  }
  void BE(UInt64 v, int bytes)
  {
    for (int i = bytes - 1; i >= 0; --i)
      Data.push_back(Byte(v >> (8 * i)));
  }
  // n bytes that repeat the pattern (zeros when it is empty).
  void Repeat(const std::vector<Byte> &pattern, size_t n)
  {
    const size_t start = Data.size();
    Data.resize(start + n, 0);
    if (!pattern.empty())
      for (size_t i = 0; i < n; ++i)
        Data[start + i] = pattern[i % pattern.size()];
  }
  void PutLE(size_t at, UInt64 v, int bytes)
  {
    for (int i = 0; i < bytes; ++i)
      Data[at + i] = Byte(v >> (8 * i));
  }
  void PutBE(size_t at, UInt64 v, int bytes)
  {
    for (int i = 0; i < bytes; ++i)
      Data[at + i] = Byte(v >> (8 * (bytes - 1 - i)));
  }
};

// A file of a container format (1..5 as in the layout above) around
// channels x frames sample bytes that repeat the pattern.
std::vector<Byte> MakeFile(unsigned format, UInt32 channels, Byte layout, UInt32 frames,
                           const std::vector<Byte> &pattern)
{
  const bool dsd = format >= 4;
  const bool isFloat = !dsd && (layout & 0x20);
  const UInt32 bits = isFloat ? 32 : 1 + (layout & 31);
  const UInt32 width = dsd ? 1 : (bits + 7) / 8;
  const UInt64 frameBytes = UInt64(width) * (channels ? channels : 1);
  if (frames * frameBytes > kMaxSampleBytes)
    frames = UInt32(kMaxSampleBytes / frameBytes);
  const size_t samples = size_t(frames * UInt64(width) * channels);
  TFileWriter f;
  switch (format)
  {
  case 1:
  case 2:
  {
    const bool extensible = format == 2;
    f.Tag("RIFF");
    f.LE(0, 4);
    f.Tag("WAVE");
    f.Tag("fmt ");
    f.LE(extensible ? 40 : 16, 4);
    f.LE(extensible ? 0xFFFE : isFloat ? 3 : 1, 2);
    f.LE(channels, 2);
    f.LE(44100, 4);
    f.LE(44100 * UInt64(width) * channels, 4);
    f.LE(width * channels, 2);
    f.LE(extensible ? width * 8 : bits, 2);
    if (extensible)
    {
      f.LE(22, 2);
      f.LE(bits, 2);
      f.LE(channels <= 18 ? (1u << channels) - 1 : 0x3FFFF, 4);
      // The sub-format GUID: the format code, then the fixed rest.
      f.LE(isFloat ? 3 : 1, 4);
      static const Byte kGuidRest[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
      f.Data.insert(f.Data.end(), kGuidRest, kGuidRest + 12);
    }
    f.Tag("data");
    f.LE(samples, 4);
    f.Repeat(pattern, samples);
    if (samples & 1)
      f.Data.push_back(0);
    f.PutLE(4, f.Data.size() - 8, 4);
    break;
  }
  case 3:
  {
    f.Tag("FORM");
    f.BE(0, 4);
    f.Tag("AIFF");
    f.Tag("COMM");
    f.BE(18, 4);
    f.BE(channels, 2);
    f.BE(frames, 4);
    f.BE(bits, 2);
    static const Byte k44100[10] = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
    f.Data.insert(f.Data.end(), k44100, k44100 + 10);
    f.Tag("SSND");
    f.BE(8 + samples, 4);
    f.BE(0, 8);
    f.Repeat(pattern, samples);
    if (samples & 1)
      f.Data.push_back(0);
    f.PutBE(4, f.Data.size() - 8, 4);
    break;
  }
  case 4:
  {
    // Blocks of 4096 bytes per channel; a last group that is not whole stays
    // verbatim.
    f.Tag("DSD ");
    f.LE(28, 8);
    f.LE(0, 8);
    f.LE(0, 8);
    f.Tag("fmt ");
    f.LE(52, 8);
    f.LE(1, 4);
    f.LE(0, 4);
    f.LE(1 + ((layout >> 1) & 7) % 7, 4);
    f.LE(channels, 4);
    f.LE(2822400, 4);
    f.LE(layout & 1 ? 1 : 8, 4);
    f.LE(UInt64(frames) * 8, 8);
    f.LE(4096, 4);
    f.LE(0, 4);
    f.Tag("data");
    f.LE(12 + samples, 8);
    f.Repeat(pattern, samples);
    f.PutLE(12, f.Data.size(), 8);
    break;
  }
  default:
  {
    // DSDIFF: interleaved bytes, most significant bit first.
    static const char *const kSpeakers[6] = {"SLFT", "SRGT", "C   ", "LFE ", "LS  ", "RS  "};
    f.Tag("FRM8");
    f.BE(0, 8);
    f.Tag("DSD ");
    f.Tag("FVER");
    f.BE(4, 8);
    f.BE(0x01050000, 4);
    f.Tag("PROP");
    const size_t propSize = f.Data.size();
    f.BE(0, 8);
    f.Tag("SND ");
    f.Tag("FS  ");
    f.BE(4, 8);
    f.BE(2822400, 4);
    f.Tag("CHNL");
    f.BE(2 + 4 * UInt64(channels), 8);
    f.BE(channels, 2);
    for (UInt32 i = 0; i < channels; ++i)
      if (i < 6)
        f.Tag(kSpeakers[i]);
      else
        f.BE(0x43000000u + i, 4); // 'C' and a number: no speaker the format names
    f.Tag("CMPR");
    f.BE(19, 8);
    f.Tag("DSD ");
    f.Data.push_back(14);
    f.Tag("not ");
    f.Tag("comp");
    f.Tag("ress");
    f.Data.push_back('e');
    f.Data.push_back('d');
    f.Data.push_back(0); // pad byte
    f.PutBE(propSize, f.Data.size() - propSize - 8, 8);
    f.Tag("DSD ");
    f.BE(samples, 8);
    f.Repeat(pattern, samples);
    if (samples & 1)
      f.Data.push_back(0);
    f.PutBE(4, f.Data.size() - 12, 8);
    break;
  }
  }
  return f.Data;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  TkelFuzzReader in(data, size);
  const uint8_t flags = in.U8();
  const uint8_t level = in.U8();
  const uint8_t mode = in.U8();
  const uint8_t named = in.U8();
  const UInt32 bits = in.U8();
  const uint8_t bytesField = in.U8();
  const UInt32 channels = in.U16() & 0x1FFF;
  const UInt32 rate = in.U32();
  const UInt32 mask = in.U32();
  const UInt32 headerBytes = in.U16();
  const UInt32 sampleBytes = in.U32();
  const UInt32 blockLength = in.U32();
  const UInt32 fileChannels = in.U16() & 0x1FFF;
  const uint8_t fileLayout = in.U8();
  const uint8_t fileFrames = in.U8();

  std::vector<PROPID> ids;
  std::vector<PROPVARIANT> values;
  const auto name = [&](PROPID id, UInt32 v) {
    ids.push_back(id);
    values.push_back(UI4(v));
  };
  if (!(flags & 1))
    name(15, level);
  const UInt32 algorithm = mode & 7;
  if (algorithm != 0 || (mode & 8))
    name(12, algorithm);
  if (algorithm != 0)
  {
    const UInt32 bytes = (bytesField & 0x80) ? bytesField & 0x7F : (bits + 7) / 8;
    const PROPID rawIds[7] = {8, 5, 10, 7, 3, 1, 4};
    const UInt32 rawValues[7] = {bits, bytes, channels, rate, mask, headerBytes, sampleBytes};
    for (int i = 0; i < 7; ++i)
      if (named & (1u << i))
        name(rawIds[i], rawValues[i]);
  }
  if (named & 0x80)
    name(2, blockLength);

  const unsigned format = (mode >> 4) & 7;
  std::vector<Byte> file = in.Rest();
  const bool madeUp = format >= 1 && format <= 5;
  if (madeUp)
    file = MakeFile(format, fileChannels, fileLayout, UInt32(fileFrames & 63) << (4 * (fileFrames >> 6)), file);

  TkelComPtr<ICompressCoder2> encoder = kelFuzzCreate<ICompressCoder2>(WavPackEncoderClass());
  TkelComPtr<ICompressSetCoderProperties> setProps = Query<ICompressSetCoderProperties>(encoder);
  if (!setProps)
    kelFuzzFail("encoder offers no ICompressSetCoderProperties", E_NOINTERFACE);
  if (setProps->SetCoderProperties(ids.data(), values.data(), UInt32(ids.size())) != S_OK)
    return 0;
  static const UInt32 kThreadCounts[4] = {0, 2, 3, 8};
  const UInt32 threads = kThreadCounts[(flags >> 2) & 3];
  if (threads)
  {
    TkelComPtr<ICompressSetCoderMt> mt = Query<ICompressSetCoderMt>(encoder);
    if (!mt || mt->SetNumberOfThreads(threads) != S_OK)
      kelFuzzFail("SetNumberOfThreads failed", E_FAIL);
  }
  TkelComPtr<ICompressWriteCoderProperties> writeProps = Query<ICompressWriteCoderProperties>(encoder);
  TkelComPtr<TkelFuzzOutStream> propsOut = kelMakeTest<TkelFuzzOutStream>(true);
  if (!writeProps || writeProps->WriteCoderProperties(propsOut.Get()) != S_OK)
    kelFuzzFail("WriteCoderProperties failed", E_FAIL);

  TkelComPtr<TkelTestInStream> source = kelMakeTest<TkelTestInStream>(file);
  source->OfferSizes = true;
  source->SubSizes = {file.size()};
  if (flags & 2)
    source->MaxChunk = 1 + (flags >> 4);
  TkelComPtr<TkelFuzzOutStream> packed[3];
  ISequentialOutStream *packedStreams[3];
  for (int i = 0; i < 3; ++i)
  {
    packed[i] = kelMakeTest<TkelFuzzOutStream>(true);
    packedStreams[i] = packed[i].Get();
  }
  const UInt64 fileSize = file.size();
  const UInt64 *sizePtrs[1] = {&fileSize};
  ISequentialInStream *sourceStreams[1] = {source.Get()};
  HRESULT hr = encoder->Code(sourceStreams, sizePtrs, 1, packedStreams, nullptr, 3, nullptr);
  if (hr != S_OK)
    return 0;
  if (source->Pos != file.size())
    kelFuzzFail("packing succeeded without reading the whole file", hr);
  if (algorithm == 0 && !file.empty())
  {
    // A host that asks first must hear yes for a file the encoder packs (an
    // empty file is packed without a parser).
    TkelComPtr<ICompressCanCompress> probe = kelFuzzCreate<ICompressCanCompress>(WavPackEncoderClass());
    TkelComPtr<TkelTestInStream> again = kelMakeTest<TkelTestInStream>(file);
    const HRESULT can = probe->CanCompress(0, again.Get());
    if (can != S_OK)
      kelFuzzFail("CanCompress refuses a file the encoder packs", can);
  }

  // Unpack as the host does: declared sizes, finish mode, the stored properties.
  TkelComPtr<ICompressCoder2> decoder = kelFuzzCreate<ICompressCoder2>(WavPackDecoderClass());
  TkelComPtr<ICompressSetDecoderProperties2> decProps = Query<ICompressSetDecoderProperties2>(decoder);
  if (decProps)
  {
    hr = decProps->SetDecoderProperties2(propsOut->Data.data(), UInt32(propsOut->Data.size()));
    if (hr != S_OK)
    {
      fprintf(stderr, "coder properties:");
      for (Byte b : propsOut->Data)
        fprintf(stderr, " %02X", b);
      fprintf(stderr, "\n");
      kelFuzzFail("the decoder refuses the encoder's coder properties", hr);
    }
  }
  TkelComPtr<ICompressSetFinishMode> finish = Query<ICompressSetFinishMode>(decoder);
  if (finish)
    finish->SetFinishMode(1);
  TkelComPtr<TkelTestInStream> unpackIn[3];
  ISequentialInStream *unpackStreams[3];
  UInt64 unpackSizes[3];
  const UInt64 *unpackSizePtrs[3];
  for (int i = 0; i < 3; ++i)
  {
    unpackIn[i] = kelMakeTest<TkelTestInStream>(packed[i]->Data);
    unpackStreams[i] = unpackIn[i].Get();
    unpackSizes[i] = packed[i]->Data.size();
    unpackSizePtrs[i] = &unpackSizes[i];
  }
  TkelComPtr<TkelFuzzOutStream> restored = kelMakeTest<TkelFuzzOutStream>(true);
  ISequentialOutStream *restoredStreams[1] = {restored.Get()};
  const UInt64 *restoredSizePtrs[1] = {&fileSize};
  hr = decoder->Code(unpackStreams, unpackSizePtrs, 3, restoredStreams, restoredSizePtrs, 1, nullptr);
  if (hr != S_OK)
  {
    if (madeUp)
      fprintf(stderr, "made-up file: format %u, %u channels, %zu bytes\n", format, fileChannels, file.size());
    kelFuzzFail("the decoder fails on what the encoder wrote", hr);
  }
  if (restored->Data.size() != file.size())
  {
    fprintf(stderr, "restored %zu bytes of %zu\n", restored->Data.size(), file.size());
    kelFuzzFail("restored size differs", hr);
  }
  if (!file.empty() && memcmp(restored->Data.data(), file.data(), file.size()) != 0)
  {
    size_t i = 0;
    while (restored->Data[i] == file[i])
      ++i;
    fprintf(stderr, "first difference at byte %zu of %zu\n", i, file.size());
    kelFuzzFail("restored bytes differ", hr);
  }
  return 0;
}
