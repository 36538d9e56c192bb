// CanCompress of the WavPack2 encoder over arbitrary bytes. The answer is S_OK
// or S_FALSE (the stream never fails); anything else, a crash, a leak, a hang
// or a sanitizer report is a finding.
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
  TkelComPtr<ICompressCanCompress> probe = kelFuzzCreate<ICompressCanCompress>(WavPackEncoderClass());
  TkelComPtr<TkelTestInStream> file = kelMakeTest<TkelTestInStream>(data, size);
  const HRESULT hr = probe->CanCompress(0, file.Get());
  if (hr != S_OK && hr != S_FALSE)
    kelFuzzFail("CanCompress over a readable stream gave neither S_OK nor S_FALSE", hr);
  // A second call on the same object must not see state of the first.
  TkelComPtr<TkelTestInStream> again = kelMakeTest<TkelTestInStream>(data, size);
  if (probe->CanCompress(0, again.Get()) != hr)
    kelFuzzFail("CanCompress gave another answer the second time", hr);
  return 0;
}
