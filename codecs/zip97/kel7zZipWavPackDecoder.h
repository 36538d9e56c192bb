// Decoder of ZIP entries stored with compression method 97: the entry is one
// WavPack file whose audio file header and trailer the library keeps as wrapper
// bytes; decoding writes header wrapper, samples in the source file's byte
// layout, then the trailing wrapper.
#pragma once

#include <wavpack/wavpack.h>

#include "../../framework/kel7zDecoder.h"
#include "../common/kel7zWavPackStreamReader.h"
#include "../common/kel7zWavPackUnpack.h"

class TkelZipWavPackDecoder : public Tkel7zDecoder
{
public:
  TkelZipWavPackDecoder();
  ~TkelZipWavPackDecoder() override;

  static GUID ClassID();
  static UInt64 MethodID() { return 0x040161; }
  static std::wstring MethodName() { return L"WavPack"; }
  static std::wstring DisplayName() { return L"WavPack"; }

protected:
  void Execute() override;

private:
  void WriteWrappers(WavpackContext *context);

  TkelUnpackBuffers FBuffers;
  // Over input 0, bounded by its declared size.
  TkelWavPackStreamReader FReader;
};
