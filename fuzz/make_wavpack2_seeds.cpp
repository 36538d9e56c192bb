// Makes a seed of decode_wavpack2_fuzz: packs the given files as one solid
// block with the WavPack2 encoder (level 1) and writes the three packed streams
// in the target's input layout.
//
//   make_wavpack2_seeds FILE... OUT
#include <cstdio>
#include <string>

#include "kelFuzzSupport.h"
#include "kelTestStreams.h"

#include "codecs/kel7zWavPackClasses.h"

int main(int argc, char **argv)
{
  if (argc < 3)
  {
    fprintf(stderr, "usage: make_wavpack2_seeds FILE... OUT\n");
    return 2;
  }
  kelFuzzStartup();
  std::vector<Byte> block;
  std::vector<UInt64> sizes;
  for (int i = 1; i < argc - 1; ++i)
  {
    std::vector<Byte> f = kelReadFile(argv[i]);
    sizes.push_back(f.size());
    block.insert(block.end(), f.begin(), f.end());
  }
  TkelComPtr<ICompressCoder2> encoder = kelFuzzCreate<ICompressCoder2>(WavPackEncoderClass());
  TkelComPtr<ICompressSetCoderProperties> props;
  encoder->QueryInterface(IIDOf<ICompressSetCoderProperties>(), reinterpret_cast<void **>(props.Out()));
  PROPID id = 15;
  PROPVARIANT level = {};
  level.vt = VT_UI4;
  level.ulVal = 1;
  if (!props || props->SetCoderProperties(&id, &level, 1) != S_OK)
  {
    fprintf(stderr, "cannot set the level\n");
    return 1;
  }
  TkelComPtr<TkelTestInStream> in = kelMakeTest<TkelTestInStream>(block);
  in->OfferSizes = true;
  in->SubSizes = sizes;
  TkelComPtr<TkelFuzzOutStream> out[3];
  ISequentialOutStream *outs[3];
  for (int i = 0; i < 3; ++i)
  {
    out[i] = kelMakeTest<TkelFuzzOutStream>(true);
    outs[i] = out[i].Get();
  }
  ISequentialInStream *ins[1] = {in.Get()};
  const HRESULT hr = encoder->Code(ins, nullptr, 1, outs, nullptr, 3, nullptr);
  if (hr != S_OK)
  {
    fprintf(stderr, "packing failed: 0x%08X\n", unsigned(hr));
    return 1;
  }
  if (out[2]->Data.size() > 0xFFFF)
  {
    fprintf(stderr, "record list too long for the seed layout\n");
    return 1;
  }
  std::vector<Byte> seed;
  auto put = [&seed](UInt64 v, int n) {
    for (int i = 0; i < n; ++i)
      seed.push_back(Byte(v >> (8 * i)));
  };
  put(0x07, 1); // finish mode, output and input sizes declared
  put(1, 1);    // the coder properties: level 1
  put(out[2]->Data.size(), 2);
  put(out[0]->Data.size(), 4);
  put(block.size(), 4);
  for (int i : {2, 0, 1})
    seed.insert(seed.end(), out[i]->Data.begin(), out[i]->Data.end());
  kelWriteFile(argv[argc - 1], seed);
  return 0;
}
