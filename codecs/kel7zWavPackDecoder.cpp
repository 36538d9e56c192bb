#include "kel7zWavPackDecoder.h"

#include <algorithm>
#include <cstring>

#include "../boundary/kel7zGlobalExternalCodecs.h"
#include "../platform/kelMemory.h"
#include "../wavpack/kelWavPack.h"
#include "../wavpack/kelWavPackContextCloser.h"
#include "kel7zWavPackClasses.h"
#include "kel7zWavPackHostDelta.h"
#include "kel7zWavPackRecords.h"
#include "kel7zWavPackStreams.h"
#include "kel7zWavPackWorkSize.h"

// Input of the host's filter decoder: the filtered record's bytes of input 1.
class Tkel7zFilterDecoderInStream : public TkelInterfacedObject, public ISequentialInStream
{
public:
  KEL_INTERFACED_METHODS
  explicit Tkel7zFilterDecoderInStream(Tkel7zWavPackDecoder *decoder) : FDecoder(decoder) {}

  HRESULT STDMETHODCALLTYPE Read(void *data, UInt32 size, UInt32 *processedSize) override
  {
    KEL_GUARD_BEGIN
    if (processedSize)
      *processedSize = 0;
    if (FDecoder->FFilterLeft < size)
      size = UInt32(FDecoder->FFilterLeft);
    UInt32 n = 0;
    if (size > 0)
      n = FDecoder->ReadIn(kelStreamVerbatim, data, size);
    if (processedSize)
      *processedSize = n;
    FDecoder->FFilterLeft -= n;
    return S_OK;
    KEL_GUARD_END
  }

protected:
  void *GetInterface(REFIID iid) override
  {
    KEL_ANSWER(ISequentialInStream)
    return TkelInterfacedObject::GetInterface(iid);
  }

private:
  Tkel7zWavPackDecoder *FDecoder;
};

// Output of the host's filter decoder: the unpacked data.
class Tkel7zFilterDecoderOutStream : public TkelInterfacedObject, public ISequentialOutStream
{
public:
  KEL_INTERFACED_METHODS
  explicit Tkel7zFilterDecoderOutStream(Tkel7zWavPackDecoder *decoder) : FDecoder(decoder) {}

  HRESULT STDMETHODCALLTYPE Write(const void *data, UInt32 size, UInt32 *processedSize) override
  {
    try
    {
      FDecoder->WriteOut(0, data, size);
      if (processedSize)
        *processedSize = size;
      return S_OK;
    }
    catch (const EStopEarly &)
    {
      // The declared output is complete: the rest is dropped. Report it as
      // taken, so that the host's filter does not see a stalled stream, and
      // end the run once the filter returns.
      EarlyStop = true;
      if (processedSize)
        *processedSize = size;
      return S_OK;
    }
    catch (...)
    {
      return HResultFromCurrentException();
    }
  }

  bool EarlyStop = false;

protected:
  void *GetInterface(REFIID iid) override
  {
    KEL_ANSWER(ISequentialOutStream)
    return TkelInterfacedObject::GetInterface(iid);
  }

private:
  Tkel7zWavPackDecoder *FDecoder;
};

GUID Tkel7zWavPackDecoder::ClassID()
{
  // {6F0E469E-4162-40CB-B326-489348981317}, shared with the encoder.
  return GUID{0x6F0E469E, 0x4162, 0x40CB, {0xB3, 0x26, 0x48, 0x93, 0x48, 0x98, 0x13, 0x17}};
}

Tkel7zWavPackDecoder::Tkel7zWavPackDecoder()
    : FReader([this](Byte *data, UInt32 size) { return ReadInExact(kelStreamWavPack, data, size); })
{
}

Tkel7zWavPackDecoder::~Tkel7zWavPackDecoder() = default;

void Tkel7zWavPackDecoder::ApplyDecoderProperties(const Byte *data, UInt32 size)
{
  // The compression level the encoder wrote (0 to 9; archives of levels 10 to
  // 15, packed as level 1, exist and restore); a second byte when the host's
  // Delta filter coded the input: its distance - 1.
  if ((size != 1 && size != 2) || !data || data[0] > 15)
    RaiseHResult(E_NOTIMPL);
  FHostDelta = size == 2 ? UInt32(data[1]) + 1 : 0;
}

// ---------------------------------------------------------------- Execute
void Tkel7zWavPackDecoder::Execute()
{
  kelEnsureBlock(FBuffers.Work, FBuffers.WorkCapacity, kelWorkSize);
  // The host's Delta decoder runs after this one: code the output for it.
  if (FHostDelta)
    OutStreams[0] = new Tkel7zDeltaOutStream(OutStreams[0].Get(), FHostDelta);
  TkelRecordListReader records([this](void *data, UInt32 size) { return ReadInExact(kelStreamRecords, data, size); });
  TkelRecordHead record;
  while (records.NextHead(record))
  {
    switch (record.Kind)
    {
    case kelRecordWavPackLE: DecodeWavPack(false, record.Length); break;
    case kelRecordWavPackBE: DecodeWavPack(true, record.Length); break;
    case kelRecordVerbatim1: CopyVerbatim(kelStreamVerbatim, record.Length); break;
    case kelRecordVerbatim0: CopyVerbatim(kelStreamWavPack, record.Length); break;
    case kelRecordFiltered: DecodeFilter(records, record.Length); break;
    default:
#ifdef QUENVAR_PLANTED_FAULT
    {
      // A deliberate heap overflow of builds with QUENVAR_PLANTED_FAULT, which
      // only the sanitizer runs' self-check makes: they must report it.
      volatile Byte *planted = new Byte[16];
      planted[16 + record.Kind % 8] = record.Kind;
      delete[] planted;
    }
#endif
      RaiseHResult(E_NOTIMPL);
    }
  }
}

void Tkel7zWavPackDecoder::CopyVerbatim(UInt32 input, UInt64 length)
{
  while (length > 0)
  {
    const UInt32 chunk = UInt32(length < FBuffers.WorkCapacity ? length : FBuffers.WorkCapacity);
    const UInt32 n = ReadIn(input, FBuffers.Work, chunk);
    if (n == 0)
      RaiseHResult(S_FALSE);
    WriteOut(0, FBuffers.Work, n);
    length -= n;
  }
}

void Tkel7zWavPackDecoder::DecodeWavPack(bool bigEndian, UInt64 length)
{
  FReader.Start(length);
  char error[81] = {};
  TkelWavPackContextCloser closer(WavpackOpenFileInputEx64(&TkelWavPackStreamReader::Reader64, &FReader, nullptr,
                                                           error, OPEN_STREAMING | OPEN_DSD_NATIVE | OPEN_NO_CHECKSUM,
                                                           0));
  WavpackContext *context = closer.Context;
  FReader.Error.Raise();
  // The library refuses a stream whose first block it cannot read: damaged data.
  if (!context)
    RaiseHResult(S_FALSE);
  int qmode = WavpackGetQualifyMode(context);
  if (bigEndian)
    qmode |= QMODE_BIG_ENDIAN;
  // The encoder packs only whole DSD groups in block layout; a short one
  // cannot be put back into blocks.
  kelWriteUnpacked(context, [&] { kelUnpackSamples(*this, context, qmode, FBuffers, false, FReader.Error); });
  if (WavpackGetNumErrors(context) > 0)
    RaiseHResult(S_FALSE);
  closer.Close();
  // Bytes of the record the library left unread belong to no other record.
  FReader.DropRest(FBuffers.Work, FBuffers.WorkCapacity);
}

void Tkel7zWavPackDecoder::DecodeFilter(TkelRecordListReader &records, UInt64 length)
{
  FFilterLeft = length;
  const UInt64 methodID = records.ReadFilterMethod();
  Tkel7zCompressCodecsInfo &codecs = GlobalCompressCodecsInfo();
  const Int32 index = codecs.FindMethod(methodID);
  if (index < 0)
    RaiseHResult(E_NOTIMPL);
  TkelComPtr<ICompressCoder> coder;
  codecs.CreateDecoder(UInt32(index), coder);
  if (!coder)
    RaiseHResult(E_NOTIMPL);
  Byte props[kelMaxFilterProps];
  const UInt32 propCount = records.ReadFilterProps(props);
  TkelComPtr<ICompressSetDecoderProperties2> setProps;
  if (coder.QueryTo(setProps) == S_OK && setProps)
  {
    const HRESULT r = setProps->SetDecoderProperties2(propCount ? props : nullptr, UInt32(propCount));
    if (r != S_OK)
      RaiseHResult(r);
  }
  TkelComPtr<Tkel7zFilterDecoderInStream> in(new Tkel7zFilterDecoderInStream(this));
  TkelComPtr<Tkel7zFilterDecoderOutStream> out(new Tkel7zFilterDecoderOutStream(this));
  const HRESULT r = coder->Code(in.Get(), out.Get(), nullptr, nullptr, nullptr);
  if (out->EarlyStop)
    RaiseStopEarly();
  if (r != S_OK)
    RaiseHResult(r);
}

const Tkel7zCodecClass *WavPackDecoderClass() { return &TkelCodecClassOf<Tkel7zWavPackDecoder>::Instance; }
