// The WavPack2 encoder over an arbitrary file as a one-file solid block, then
// the decoder over the three packed streams it wrote. Every byte of the file
// passes through exactly one encoder operation, so whenever packing succeeds
// the decoder must give the file back byte for byte; anything else aborts. A
// file packed in container mode must also be one that CanCompress accepts.
//
// Input layout:
//   flags   1 byte: bits 0..1 the level (0, 1, 3 or 5); bit 2 deliver the file
//           in small pieces (1 + bits 3..6 bytes per Read), else bits 3..4 the
//           encoder's thread count (none named, 2, 3 or 8); bit 7 raw mode
//   raw     1 byte, raw mode only: bits 0..2 the sample format (1..6), bits
//           3..5 bits per sample (8, 16, 24, 32, 12, 20, 4, 1), bits 6..7
//           channels - 1
//   header  1 byte, raw mode only: header bytes kept verbatim per file
//   then the file.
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
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static const UInt32 kLevels[4] = {0, 1, 3, 5};
  static const UInt32 kBits[8] = {8, 16, 24, 32, 12, 20, 4, 1};
  TkelFuzzReader in(data, size);
  const uint8_t flags = in.U8();
  std::vector<PROPID> ids = {15};
  std::vector<PROPVARIANT> values = {UI4(kLevels[flags & 3])};
  if (flags & 0x80)
  {
    const uint8_t raw = in.U8();
    const uint8_t header = in.U8();
    const UInt32 bits = kBits[(raw >> 3) & 7];
    const PROPID rawIds[] = {12, 8, 5, 10, 1};
    const UInt32 rawValues[] = {1u + (raw & 7) % 6, bits, (bits + 7) / 8, 1u + (raw >> 6), header};
    for (int i = 0; i < 5; ++i)
    {
      ids.push_back(rawIds[i]);
      values.push_back(UI4(rawValues[i]));
    }
  }
  std::vector<Byte> file = in.Rest();

  TkelComPtr<ICompressCoder2> encoder = kelFuzzCreate<ICompressCoder2>(WavPackEncoderClass());
  TkelComPtr<ICompressSetCoderProperties> setProps = Query<ICompressSetCoderProperties>(encoder);
  if (!setProps)
    kelFuzzFail("encoder offers no ICompressSetCoderProperties", E_NOINTERFACE);
  if (setProps->SetCoderProperties(ids.data(), values.data(), UInt32(ids.size())) != S_OK)
    return 0;
  static const UInt32 kThreadCounts[4] = {0, 2, 3, 8};
  const UInt32 threads = (flags & 4) ? 0 : kThreadCounts[(flags >> 3) & 3];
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
  if (flags & 4)
    source->MaxChunk = 1 + ((flags >> 3) & 15);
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
  if (!(flags & 0x80) && !file.empty())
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
      kelFuzzFail("the decoder refuses the encoder's coder properties", hr);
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
    kelFuzzFail("the decoder fails on what the encoder wrote", hr);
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
