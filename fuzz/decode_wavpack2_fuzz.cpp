// The WavPack2 decoder over arbitrary packed streams.
//
// Input layout (every field little-endian, missing bytes read as zero):
//   flags        1 byte: bit 0 finish mode, bit 1 declare the output size,
//                bit 2 declare the input sizes, bit 3 deliver input in small
//                pieces (1 + bits 4..7 bytes per Read)
//   property     1 byte: the one-byte coder properties record
//   list size    2 bytes: bytes of packed stream 2 (the record list)
//   wavpack size 4 bytes: bytes of packed stream 0 (WavPack blocks)
//   output size  4 bytes: the declared output size (when bit 1 is set)
//   then the record list, the WavPack blocks, and the rest as packed stream 1.
// Any result code is fine; a crash, a leak, a hang or a sanitizer report is a
// finding.
#include "kelFuzzSupport.h"
#include "kelTestStreams.h"

#include "codecs/kel7zWavPackClasses.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  kelFuzzStartup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  TkelFuzzReader in(data, size);
  const uint8_t flags = in.U8();
  const Byte prop = in.U8();
  const uint16_t listSize = in.U16();
  const uint32_t wavpackSize = in.U32();
  const UInt64 outSize = in.U32();
  std::vector<Byte> list = in.Take(listSize);
  std::vector<Byte> blocks = in.Take(wavpackSize);
  std::vector<Byte> verbatim = in.Rest();

  TkelComPtr<ICompressCoder2> decoder = kelFuzzCreate<ICompressCoder2>(WavPackDecoderClass());
  TkelComPtr<ICompressSetDecoderProperties2> props;
  if (decoder->QueryInterface(IIDOf<ICompressSetDecoderProperties2>(), reinterpret_cast<void **>(props.Out())) ==
          S_OK &&
      props->SetDecoderProperties2(&prop, 1) != S_OK)
    return 0; // refused record: the host stops here too
  TkelComPtr<ICompressSetFinishMode> finish;
  if (decoder->QueryInterface(IIDOf<ICompressSetFinishMode>(), reinterpret_cast<void **>(finish.Out())) == S_OK)
    finish->SetFinishMode(flags & 1);

  TkelComPtr<TkelTestInStream> s0 = kelMakeTest<TkelTestInStream>(std::move(blocks));
  TkelComPtr<TkelTestInStream> s1 = kelMakeTest<TkelTestInStream>(std::move(verbatim));
  TkelComPtr<TkelTestInStream> s2 = kelMakeTest<TkelTestInStream>(std::move(list));
  if (flags & 8)
    s0->MaxChunk = s1->MaxChunk = s2->MaxChunk = 1 + (flags >> 4);
  const UInt64 inSizes[3] = {s0->Data.size(), s1->Data.size(), s2->Data.size()};
  const UInt64 *inSizePtrs[3] = {nullptr, nullptr, nullptr};
  if (flags & 4)
    for (int i = 0; i < 3; ++i)
      inSizePtrs[i] = &inSizes[i];
  ISequentialInStream *inStreams[3] = {s0.Get(), s1.Get(), s2.Get()};

  TkelComPtr<TkelFuzzOutStream> out = kelMakeTest<TkelFuzzOutStream>(false);
  ISequentialOutStream *outStreams[1] = {out.Get()};
  const UInt64 *outSizePtrs[1] = {(flags & 2) ? &outSize : nullptr};

  const HRESULT hr = decoder->Code(inStreams, inSizePtrs, 3, outStreams, outSizePtrs, 1, nullptr);
  if ((flags & 2) && out->Written > outSize)
    kelFuzzFail("decoder wrote more than the declared output size", hr);
  return 0;
}
