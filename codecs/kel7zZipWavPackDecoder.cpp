#include "kel7zZipWavPackDecoder.h"

#include "kel7zWavPackClasses.h"

GUID TkelZipWavPackDecoder::ClassID()
{
  // {D6C58045-4C11-4983-A48F-BA8EC7300E74}
  return GUID{0xD6C58045, 0x4C11, 0x4983, {0xA4, 0x8F, 0xBA, 0x8E, 0xC7, 0x30, 0x0E, 0x74}};
}

TkelZipWavPackDecoder::TkelZipWavPackDecoder() = default;

TkelZipWavPackDecoder::~TkelZipWavPackDecoder() { delete[] FWork; }

void TkelZipWavPackDecoder::Execute() { RaiseHResult(E_NOTIMPL); }

const Tkel7zCodecClass *ZipWavPackDecoderClass() { return &TkelCodecClassOf<TkelZipWavPackDecoder>::Instance; }
