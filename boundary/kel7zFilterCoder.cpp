/*
 * Runs a block filter over a pair of streams: Code fills a buffer, lets the filter convert it in
 * place, writes the converted part and carries the rest into the next round. The encoder and
 * decoder variants add the configuration interfaces of their side. Optional interfaces are looked
 * up once in the constructors; a null delegate later makes queries for that interface fail and
 * direct calls return E_NOTIMPL. Buffer sizes must be set before Code to take effect in that run.
 */
#include "kel7zFilterCoder.h"

#include <algorithm>
#include <cstring>

#include "../platform/kelMemory.h"

namespace
{
// Refuses an optional interface whose delegate the filter lacks.
template <class I, class D>
bool Refused(REFIID iid, const TkelComPtr<D> &delegate)
{
  return iid == IIDOf<I>() && !delegate;
}
} // namespace

// ---------------------------------------------------------------- Tkel7zFilterCoder
Tkel7zFilterCoder::Tkel7zFilterCoder(ICompressFilter *filter) : FFilter(CheckPointer(filter))
{
  // A delegate stays null when the filter lacks the interface; the methods below rely on this.
  FFilter.QueryTo(FSetCoderMt);
  FFilter.QueryTo(FSetBufSize);
}

Tkel7zFilterCoder::~Tkel7zFilterCoder() { kelFreeBlock(FBuffer); }

void *Tkel7zFilterCoder::GetInterface(REFIID iid)
{
  // Lists what the class implements, regardless of the filter. ObjQueryInterface must therefore
  // turn down missing abilities before it gets here.
  KEL_ANSWER(ICompressSetBufSize)
  KEL_ANSWER(ICompressSetCoderMt)
  KEL_ANSWER(ICompressCoder)
  return TkelInterfacedObject::GetInterface(iid);
}

HRESULT Tkel7zFilterCoder::ObjQueryInterface(REFIID iid, void **out)
{
  if (!out)
    return E_POINTER;
  // ICompressSetBufSize is not checked, because the adapter uses the sizes itself even when the
  // filter takes none.
  if (Refused<ICompressSetCoderMt>(iid, FSetCoderMt))
  {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  return TkelInterfacedObject::ObjQueryInterface(iid, out);
}

HRESULT Tkel7zFilterCoder::SetNumberOfThreads(UInt32 numThreads)
{
  if (!FSetCoderMt)
    return E_NOTIMPL;
  return FSetCoderMt->SetNumberOfThreads(numThreads);
}

HRESULT Tkel7zFilterCoder::SetInBufSize(UInt32 streamIndex, UInt32 size)
{
  // Stored as given, 0 included; CodeBody brings the value into range.
  if (streamIndex == 0)
    FInBufSize = size;
  if (!FSetBufSize)
    return S_OK;
  return FSetBufSize->SetInBufSize(streamIndex, size);
}

HRESULT Tkel7zFilterCoder::SetOutBufSize(UInt32 streamIndex, UInt32 size)
{
  if (streamIndex == 0)
    FOutBufSize = size;
  if (!FSetBufSize)
    return S_OK;
  return FSetBufSize->SetOutBufSize(streamIndex, size);
}

HRESULT Tkel7zFilterCoder::Code(ISequentialInStream *inStream, ISequentialOutStream *outStream, const UInt64 *inSize,
                                const UInt64 *outSize, ICompressProgressInfo *progress)
{
  KEL_GUARD_BEGIN
  CheckPointer(inStream);
  CheckPointer(outStream);
  // References held for the whole run, so the streams and the progress object outlive a release
  // made elsewhere during the call.
  TkelComPtr<ISequentialInStream> holdIn(inStream);
  TkelComPtr<ISequentialOutStream> holdOut(outStream);
  TkelComPtr<ICompressProgressInfo> holdProgress(progress);
  return CodeBody(inStream, outStream, progress);
  KEL_GUARD_END
}

HRESULT Tkel7zFilterCoder::CodeBody(ISequentialInStream *inStream, ISequentialOutStream *outStream,
                                    ICompressProgressInfo *progress)
{
  HRESULT r = FFilter->Init();
  if (r != S_OK)
    return r;

  // Both sizes are at least 0x1000, and the smaller one is rounded down to a multiple of it. With
  // 10000 in and 20480 out, 10000 becomes 8192. The mask works only while MinBlockUnit is a power
  // of two.
  FInBufSize = std::max(FInBufSize, MinBlockUnit);
  FOutBufSize = std::max(FOutBufSize, MinBlockUnit);
  UInt32 size = std::min(FInBufSize, FOutBufSize);
  size = std::max(size & ~(MinBlockUnit - 1), MinBlockUnit);
  kelEnsureBlock(FBuffer, FCapacity, size);

  UInt64 total = 0;
  UInt32 end = 0;
  bool inputEnded = false;
  for (;;)
  {
    if (!inputEnded)
    {
      UInt32 got = 0;
      // Reads behind the end bytes kept from the last round. S_FALSE only says that the input ran
      // out; got still counts the bytes delivered.
      r = ReadStreamExact(inStream, FBuffer + end, size - end, &got);
      if (r != S_OK && r != S_FALSE)
        return r;
      end += got;
      // Only a buffer that is not full shows the end. Input that ends exactly at a full buffer is
      // noticed one round later, when the read brings nothing.
      inputEnded = end != size;
    }
    UInt32 converted = FFilter->Filter(FBuffer, end);
    UInt32 count;
    if (converted > end)
    {
      // The filter needs more bytes than there are: only at the end of the
      // input, and never more than the buffer holds, it gets a zero-padded tail.
      if (!inputEnded || converted > size)
        return E_FAIL;
      // Nothing left to finish: padding an empty tail would only make the
      // filter produce blocks of zeros without end.
      if (end == 0)
        return S_OK;
      // Example with a filter of 16-byte blocks and 5 bytes left: Filter returned 16, so 11 zeros
      // are added and the second call must convert exactly 16. An encoder then writes 16 bytes, a
      // decoder 5.
      std::memset(FBuffer + end, 0, converted - end);
      const UInt32 real = end;
      end = converted;
      if (FFilter->Filter(FBuffer, converted) != converted)
        return E_FAIL;
      count = FWritePaddedTail ? converted : real;
    }
    else
      count = converted == 0 ? end : converted;
    // Tested after the filter call, so empty input ends with S_OK and no write.
    if (end == 0)
      return S_OK;
    r = WriteStreamExact(outStream, FBuffer, count, nullptr);
    if (r != S_OK)
      return r;
    total += count;
    if (progress)
    {
      // The same total serves as input and output size, as it counts the bytes written.
      r = progress->SetRatioInfo(&total, &total);
      if (r != S_OK)
        return r;
    }
    if (converted == 0)
      return S_OK;
    // Moves the unconverted tail to the front. If 4092 of 4096 bytes were converted, 4 bytes move
    // and the next read asks for 4092. The areas may overlap, hence memmove.
    std::memmove(FBuffer, FBuffer + converted, end - converted);
    end -= converted;
  }
}

// ---------------------------------------------------------------- Tkel7zFilterEncoder
Tkel7zFilterEncoder::Tkel7zFilterEncoder(ICompressFilter *filter) : Tkel7zFilterCoder(filter)
{
  FFilter.QueryTo(FSetCoderProperties);
  FFilter.QueryTo(FSetCoderPropertiesOpt);
  FFilter.QueryTo(FWriteCoderProperties);
}

void *Tkel7zFilterEncoder::GetInterface(REFIID iid)
{
  KEL_ANSWER(ICompressWriteCoderProperties)
  KEL_ANSWER(ICompressSetCoderPropertiesOpt)
  KEL_ANSWER(ICompressSetCoderProperties)
  return Tkel7zFilterCoder::GetInterface(iid);
}

HRESULT Tkel7zFilterEncoder::ObjQueryInterface(REFIID iid, void **out)
{
  if (!out)
    return E_POINTER;
  // Checks just the interfaces this class adds; the base call below does the same for the thread
  // interface.
  if (Refused<ICompressSetCoderProperties>(iid, FSetCoderProperties) ||
      Refused<ICompressSetCoderPropertiesOpt>(iid, FSetCoderPropertiesOpt) ||
      Refused<ICompressWriteCoderProperties>(iid, FWriteCoderProperties))
  {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  return Tkel7zFilterCoder::ObjQueryInterface(iid, out);
}

HRESULT Tkel7zFilterEncoder::WriteCoderProperties(ISequentialOutStream *outStream)
{
  if (!FWriteCoderProperties)
    return E_NOTIMPL;
  return FWriteCoderProperties->WriteCoderProperties(outStream);
}

HRESULT Tkel7zFilterEncoder::SetCoderPropertiesOpt(const PROPID *propIDs, const PROPVARIANT *props, UInt32 numProps)
{
  // Needed besides the query check, since a caller holding the object by its class type gets here
  // without a query.
  if (!FSetCoderPropertiesOpt)
    return E_NOTIMPL;
  return FSetCoderPropertiesOpt->SetCoderPropertiesOpt(propIDs, props, numProps);
}

HRESULT Tkel7zFilterEncoder::SetCoderProperties(const PROPID *propIDs, const PROPVARIANT *props, UInt32 numProps)
{
  if (!FSetCoderProperties)
    return E_NOTIMPL;
  return FSetCoderProperties->SetCoderProperties(propIDs, props, numProps);
}

// ---------------------------------------------------------------- Tkel7zFilterDecoder
Tkel7zFilterDecoder::Tkel7zFilterDecoder(ICompressFilter *filter) : Tkel7zFilterCoder(filter)
{
  // Set before any Code call can happen; the base class default is the encoder's behaviour.
  FWritePaddedTail = false;
  FFilter.QueryTo(FSetDecoderProperties2);
  FFilter.QueryTo(FSetFinishMode);
}

void *Tkel7zFilterDecoder::GetInterface(REFIID iid)
{
  KEL_ANSWER(ICompressSetFinishMode)
  KEL_ANSWER(ICompressSetDecoderProperties2)
  return Tkel7zFilterCoder::GetInterface(iid);
}

HRESULT Tkel7zFilterDecoder::ObjQueryInterface(REFIID iid, void **out)
{
  if (!out)
    return E_POINTER;
  if (Refused<ICompressSetDecoderProperties2>(iid, FSetDecoderProperties2) ||
      Refused<ICompressSetFinishMode>(iid, FSetFinishMode))
  {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  return Tkel7zFilterCoder::ObjQueryInterface(iid, out);
}

HRESULT Tkel7zFilterDecoder::SetFinishMode(UInt32 finishMode)
{
  if (!FSetFinishMode)
    return E_NOTIMPL;
  return FSetFinishMode->SetFinishMode(finishMode);
}

HRESULT Tkel7zFilterDecoder::SetDecoderProperties2(const Byte *data, UInt32 size)
{
  if (!FSetDecoderProperties2)
    return E_NOTIMPL;
  return FSetDecoderProperties2->SetDecoderProperties2(data, size);
}
