#include "kel7zWavPackEncoder.h"

#include "kel7zWavPackClasses.h"

GUID Tkel7zWavPackEncoder::ClassID()
{
  // {6F0E469E-4162-40CB-B326-489348981317}
  return GUID{0x6F0E469E, 0x4162, 0x40CB, {0xB3, 0x26, 0x48, 0x93, 0x48, 0x98, 0x13, 0x17}};
}

IUnknown *Tkel7zWavPackEncoder::ParameterSet() { return nullptr; }

Tkel7zWavPackEncoder::Tkel7zWavPackEncoder() = default;

Tkel7zWavPackEncoder::~Tkel7zWavPackEncoder()
{
  delete[] FHeader;
  delete[] FWork;
  delete[] FSamples;
  delete[] FScratch;
}

void *Tkel7zWavPackEncoder::GetInterface(REFIID iid)
{
  KEL_ANSWER(ICompressRulesInfo)
  KEL_ANSWER(ICompressParse)
  KEL_ANSWER(ICompressCanCompress)
  KEL_ANSWER(IkelWavPackEncoder)
  return Tkel7zEncoder2::GetInterface(iid);
}

void Tkel7zWavPackEncoder::Execute() { RaiseHResult(E_NOTIMPL); }
void Tkel7zWavPackEncoder::AfterSetCoderProperties(UInt32, const PROPID *, const PROPVARIANT *) {}
void Tkel7zWavPackEncoder::WriteProperties(ISequentialOutStream *) {}

UInt32 Tkel7zWavPackEncoder::GetNumberOfRules() { return 1; }
HRESULT Tkel7zWavPackEncoder::GetRule(IUnknown *, UInt32, BSTR *, BSTR *) { return E_NOTIMPL; }
HRESULT Tkel7zWavPackEncoder::ParseStream(Int32, ISequentialInStream *, ICompressParseCallback *) { return E_NOTIMPL; }
HRESULT Tkel7zWavPackEncoder::CanCompress(Int32, ISequentialInStream *) { return E_NOTIMPL; }

UInt32 Tkel7zWavPackEncoder::ReadHeader(void *, UInt32) { RaiseHResult(E_NOTIMPL); }
void Tkel7zWavPackEncoder::CopyHeader(UInt64) { RaiseHResult(E_NOTIMPL); }
void Tkel7zWavPackEncoder::CopyDelta(UInt32, UInt64) { RaiseHResult(E_NOTIMPL); }
void Tkel7zWavPackEncoder::CopyRest() { RaiseHResult(E_NOTIMPL); }
void Tkel7zWavPackEncoder::PackSamples(const WavpackConfig &, const TkelByteString &, UInt64, const TkelByteString &,
                                       UInt32)
{
  RaiseHResult(E_NOTIMPL);
}

const Tkel7zCodecClass *WavPackEncoderClass() { return &TkelCodecClassOf<Tkel7zWavPackEncoder>::Instance; }
