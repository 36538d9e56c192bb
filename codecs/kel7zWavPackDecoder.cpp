#include "kel7zWavPackDecoder.h"

#include "kel7zWavPackClasses.h"

GUID Tkel7zWavPackDecoder::ClassID()
{
  // {6F0E469E-4162-40CB-B326-489348981317}, shared with the encoder.
  return GUID{0x6F0E469E, 0x4162, 0x40CB, {0xB3, 0x26, 0x48, 0x93, 0x48, 0x98, 0x13, 0x17}};
}

Tkel7zWavPackDecoder::Tkel7zWavPackDecoder() = default;

Tkel7zWavPackDecoder::~Tkel7zWavPackDecoder()
{
  delete[] FWork;
  delete[] FSamples;
  delete[] FScratch;
}

void Tkel7zWavPackDecoder::Execute() { RaiseHResult(E_NOTIMPL); }
void Tkel7zWavPackDecoder::ApplyDecoderProperties(const Byte *, UInt32) {}

const Tkel7zCodecClass *WavPackDecoderClass() { return &TkelCodecClassOf<Tkel7zWavPackDecoder>::Instance; }
