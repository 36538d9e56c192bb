/*
 * Runs a stretch of the current file through the host's filter encoder and stores the result as
 * one filtered record. CopyDelta sets the byte budget, collects the coder's properties, then
 * starts the coder, which pulls input and pushes output through the small stream adapters. The
 * adapters keep no state of their own: budget, properties and pending record length live in the
 * encoder they point to.
 */
#include "kel7zWavPackDelta.h"

#include "../../boundary/kel7zCoderProperties.h"
#include "../../boundary/kel7zGlobalExternalCodecs.h"
#include "../../platform/kelMemory.h"
#include "kel7zWavPackEncoder.h"
#include "../common/kel7zWavPackWorkSize.h"

HRESULT Tkel7zFilterEncoderInStream::Read(void *data, UInt32 size, UInt32 *processedSize)
{
  KEL_GUARD_BEGIN
  if (processedSize)
    *processedSize = 0;
  if (size == 0)
    return S_OK;
  // Compared as 64-bit, so the cast only happens when the value fits: with 10 bytes left, a
  // request for 4096 becomes 10.
  if (FEncoder->FFilterLeft < size)
    size = UInt32(FEncoder->FFilterLeft);
  // A spent budget reads as end of stream, although the file may go on.
  if (size == 0)
    return S_OK;
  UInt32 n = 0;
  const HRESULT r = FEncoder->FInput->Read(data, size, &n);
  if (r == S_OK)
  {
    // Counts bytes delivered, not requested, so short reads keep the budget right.
    FEncoder->FFilterLeft -= n;
    if (processedSize)
      *processedSize = n;
  }
  return r;
  KEL_GUARD_END
}

void *Tkel7zFilterEncoderInStream::GetInterface(REFIID iid)
{
  KEL_ANSWER(ISequentialInStream)
  return TkelInterfacedObject::GetInterface(iid);
}

HRESULT Tkel7zFilterEncoderOutStream::Write(const void *data, UInt32 size, UInt32 *processedSize)
{
  KEL_GUARD_BEGIN
  FEncoder->Append(kelRecordFiltered, data, size);
  if (processedSize)
    *processedSize = size;
  return S_OK;
  KEL_GUARD_END
}

void *Tkel7zFilterEncoderOutStream::GetInterface(REFIID iid)
{
  KEL_ANSWER(ISequentialOutStream)
  return TkelInterfacedObject::GetInterface(iid);
}

HRESULT Tkel7zFilterEncoderPropStream::Write(const void *data, UInt32 size, UInt32 *processedSize)
{
  KEL_GUARD_BEGIN
  if (size > 0)
  {
    const Byte *p = static_cast<const Byte *>(data);
    // Appends, since a coder may write its properties in several pieces; CopyDelta clears the old
    // ones first.
    FEncoder->FFilterProps.insert(FEncoder->FFilterProps.end(), p, p + size);
  }
  if (processedSize)
    *processedSize = size;
  return S_OK;
  KEL_GUARD_END
}

void *Tkel7zFilterEncoderPropStream::GetInterface(REFIID iid)
{
  KEL_ANSWER(ISequentialOutStream)
  return TkelInterfacedObject::GetInterface(iid);
}

void Tkel7zWavPackEncoder::CopyDelta(UInt32 distance, UInt64 count)
{
  if (FProbeMode)
  {
    ProbeSkip(count);
    return;
  }
  if (count == 0)
    return;
  kelEnsureBlock(FWork, FWorkCapacity, kelWorkSize);
  // A pending record of another kind is emitted by the first write of the
  // filter's output; the filter data below only describe the new record.
  if (FKind == kelRecordFiltered)
    EmitPending();
  FFilterLeft = count;
  FFilterProps.clear();

  Tkel7zCompressCodecsInfo &codecs = GlobalCompressCodecsInfo();
  const Int32 index = codecs.FindMethod(kelFilterMethodID);
  if (index < 0)
    RaiseHResult(E_NOTIMPL);
  TkelComPtr<ICompressCoder> coder;
  codecs.CreateEncoder(UInt32(index), coder);
  if (!coder)
    RaiseHResult(E_NOTIMPL);

  TkelComPtr<ICompressSetCoderProperties> setProps;
  HRESULT r = coder.QueryTo(setProps);
  if (r != S_OK)
    RaiseHResult(r);
  PROPID id = NkelCoderPropID::kDefaultProp; // the Delta filter's distance
  PROPVARIANT value;
  value.vt = VT_UI4;
  value.wReserved1 = value.wReserved2 = value.wReserved3 = 0;
  value.ulVal = distance;
  r = setProps->SetCoderProperties(&id, &value, 1);
  if (r != S_OK)
    RaiseHResult(r);

  TkelComPtr<ICompressWriteCoderProperties> writeProps;
  r = coder.QueryTo(writeProps);
  if (r != S_OK)
    RaiseHResult(r);
  TkelComPtr<Tkel7zFilterEncoderPropStream> propStream(new Tkel7zFilterEncoderPropStream(this));
  // Must come before EmitPending below, which copies FFilterProps into the record's entry.
  r = writeProps->WriteCoderProperties(propStream.Get());
  if (r != S_OK)
    RaiseHResult(r);

  TkelComPtr<Tkel7zFilterEncoderInStream> in(new Tkel7zFilterEncoderInStream(this));
  TkelComPtr<Tkel7zFilterEncoderOutStream> out(new Tkel7zFilterEncoderOutStream(this));
  // No sizes are passed; the input adapter's end of stream stops the coder.
  r = coder->Code(in.Get(), out.Get(), nullptr, nullptr, nullptr);
  if (r != S_OK)
    RaiseHResult(r);
  // Emitted now, while FFilterProps still belongs to this record; its length is the filter's
  // output, as summed by Append.
  EmitPending();
}
