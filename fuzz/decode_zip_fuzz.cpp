// The ZIP WavPack decoder (method 97) over an arbitrary entry.
//
// Input layout (little-endian, missing bytes read as zero):
//   flags        1 byte: bit 0 declare the input size, bit 1 declare the output
//                size, bit 2 finish mode, bit 3 deliver input in small pieces
//                (1 + bits 4..7 bytes per Read)
//   output size  4 bytes: the declared output size (when bit 1 is set)
//   then the entry's data.
// Any result code is fine; a crash, a leak, a hang, a sanitizer report or more
// output than declared is a finding.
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
  const UInt64 outSize = in.U32();
  TkelComPtr<TkelTestInStream> entry = kelMakeTest<TkelTestInStream>(in.Rest());
  if (flags & 8)
    entry->MaxChunk = 1 + (flags >> 4);
  const UInt64 inSize = entry->Data.size();

  TkelComPtr<ICompressCoder> decoder = kelFuzzCreate<ICompressCoder>(ZipWavPackDecoderClass());
  TkelComPtr<ICompressSetFinishMode> finish;
  if (decoder->QueryInterface(IIDOf<ICompressSetFinishMode>(), reinterpret_cast<void **>(finish.Out())) == S_OK)
    finish->SetFinishMode((flags >> 2) & 1);

  TkelComPtr<TkelFuzzOutStream> out = kelMakeTest<TkelFuzzOutStream>(false);
  const HRESULT hr = decoder->Code(entry.Get(), out.Get(), (flags & 1) ? &inSize : nullptr,
                                   (flags & 2) ? &outSize : nullptr, nullptr);
  if ((flags & 2) && out->Written > outSize)
    kelFuzzFail("decoder wrote more than the declared output size", hr);
  return 0;
}
