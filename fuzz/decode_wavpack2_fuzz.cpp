// The WavPack2 decoder over arbitrary packed streams.
//
// Input layout (every field little-endian, missing bytes read as zero):
//   flags        1 byte: bit 0 finish mode, bit 1 declare the output size,
//                bit 2 declare the input sizes, bit 3 deliver input in small
//                pieces (1 + bits 4..7 bytes per Read); without bit 3, bits
//                4..5 give the decoder 1, 2, 3 or 8 threads
//   property     1 byte: the one-byte coder properties record
//   list size    2 bytes: bytes of packed stream 2 (the record list)
//   wavpack size 4 bytes: bytes of packed stream 0 (WavPack blocks)
//   output size  4 bytes: the declared output size (when bit 1 is set)
//   then the record list, the WavPack blocks, and the rest as packed stream 1.
// Any result code is fine; a crash, a leak, a hang or a sanitizer report is a
// finding, and so is a decoder of several threads that ends or writes other
// than one thread does on the same input.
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
struct TInput
{
  uint8_t Flags = 0;
  Byte Prop = 0;
  UInt64 OutSize = 0;
  std::vector<Byte> List, Blocks, Verbatim;
};

struct TDecoded
{
  bool Refused = false;
  HRESULT Code = S_OK;
  std::vector<Byte> Out;
};

TDecoded Decode(const TInput &input, UInt32 threads)
{
  TDecoded result;
  const uint8_t flags = input.Flags;
  TkelComPtr<ICompressCoder2> decoder = kelFuzzCreate<ICompressCoder2>(WavPackDecoderClass());
  if (threads > 1)
  {
    TkelComPtr<ICompressSetCoderMt> mt;
    if (decoder->QueryInterface(IIDOf<ICompressSetCoderMt>(), reinterpret_cast<void **>(mt.Out())) != S_OK ||
        mt->SetNumberOfThreads(threads) != S_OK)
      kelFuzzFail("SetNumberOfThreads failed", E_FAIL);
  }
  TkelComPtr<ICompressSetDecoderProperties2> props;
  if (decoder->QueryInterface(IIDOf<ICompressSetDecoderProperties2>(), reinterpret_cast<void **>(props.Out())) ==
          S_OK &&
      props->SetDecoderProperties2(&input.Prop, 1) != S_OK)
  {
    result.Refused = true; // refused record: the host stops here too
    return result;
  }
  TkelComPtr<ICompressSetFinishMode> finish;
  if (decoder->QueryInterface(IIDOf<ICompressSetFinishMode>(), reinterpret_cast<void **>(finish.Out())) == S_OK)
    finish->SetFinishMode(flags & 1);

  TkelComPtr<TkelTestInStream> s0 = kelMakeTest<TkelTestInStream>(input.Blocks);
  TkelComPtr<TkelTestInStream> s1 = kelMakeTest<TkelTestInStream>(input.Verbatim);
  TkelComPtr<TkelTestInStream> s2 = kelMakeTest<TkelTestInStream>(input.List);
  if (flags & 8)
    s0->MaxChunk = s1->MaxChunk = s2->MaxChunk = 1 + (flags >> 4);
  const UInt64 inSizes[3] = {s0->Data.size(), s1->Data.size(), s2->Data.size()};
  const UInt64 *inSizePtrs[3] = {nullptr, nullptr, nullptr};
  if (flags & 4)
    for (int i = 0; i < 3; ++i)
      inSizePtrs[i] = &inSizes[i];
  ISequentialInStream *inStreams[3] = {s0.Get(), s1.Get(), s2.Get()};

  // Several threads are compared with one, so both keep what they write.
  TkelComPtr<TkelFuzzOutStream> out = kelMakeTest<TkelFuzzOutStream>(!(flags & 8) && (flags & 0x30));
  ISequentialOutStream *outStreams[1] = {out.Get()};
  const UInt64 *outSizePtrs[1] = {(flags & 2) ? &input.OutSize : nullptr};

  result.Code = decoder->Code(inStreams, inSizePtrs, 3, outStreams, outSizePtrs, 1, nullptr);
  if ((flags & 2) && out->Written > input.OutSize)
    kelFuzzFail("decoder wrote more than the declared output size", result.Code);
  result.Out = std::move(out->Data);
  return result;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  TkelFuzzReader in(data, size);
  TInput input;
  input.Flags = in.U8();
  input.Prop = in.U8();
  const uint16_t listSize = in.U16();
  const uint32_t wavpackSize = in.U32();
  input.OutSize = in.U32();
  input.List = in.Take(listSize);
  input.Blocks = in.Take(wavpackSize);
  input.Verbatim = in.Rest();

  static const UInt32 kThreadCounts[4] = {1, 2, 3, 8};
  const UInt32 threads = (input.Flags & 8) ? 1 : kThreadCounts[(input.Flags >> 4) & 3];
  const TDecoded many = Decode(input, threads);
  if (threads > 1)
  {
    const TDecoded one = Decode(input, 1);
    if (one.Refused != many.Refused || one.Code != many.Code)
      kelFuzzFail("several threads ended other than one thread", many.Code);
    if (one.Out != many.Out)
      kelFuzzFail("several threads wrote other bytes than one thread", many.Code);
  }
  return 0;
}
