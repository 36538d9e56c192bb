/*
 * Decodes the WavPack2 format by walking the record list and turning each record into output.
 * PrepareRecord looks up the record's kind in RecordKinds and returns a closure that does the
 * decoding, copying or filtering when run. With one thread Execute prepares and runs the records
 * one by one; with more it hands PrepareRecord to the parallel unpacker. Filtered records go
 * through a coder of the host, which reads and writes through the two small stream classes here.
 * The closures share the decoder's reader, buffers and FFilterLeft, so they must not run at the
 * same time.
 */
#include "kel7zWavPackDecoder.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "../../boundary/kel7zGlobalExternalCodecs.h"
#include "../../platform/kelMemory.h"
#include "../../wavpack/kelWavPack.h"
#include "../kel7zWavPackClasses.h"
#include "kel7zWavPackHostDelta.h"
#include "kel7zWavPackRecords.h"
#include "kel7zWavPackStreams.h"
#include "../common/kel7zWavPackWorkSize.h"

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
    // Cuts the request to what the record still holds, so the filter sees the end of its input at
    // the record's end and cannot read into the next record's bytes. With 10 bytes left a request
    // for 64 reads at most 10, and the next one after those gets 0.
    if (FDecoder->FFilterLeft < size)
      size = UInt32(FDecoder->FFilterLeft);
    UInt32 n = 0;
    if (size > 0)
      n = FDecoder->ReadIn(kelStreamVerbatim, data, size);
    if (processedSize)
      *processedSize = n;
    // Counts the bytes actually read, since ReadIn may deliver fewer than asked for.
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
  // A plain pointer without a reference: the decoder must outlive the stream, which RunFilter
  // creates for a single Code call.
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
      // An exception must not pass through the host's coder, so it leaves as a result code;
      // RunFilter raises whatever failure Code then returns.
      return HResultFromCurrentException();
    }
  }

  // Set when the declared output is complete; RunFilter reads it after Code returns.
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

// The reader's callback captures this, so it is tied to this one object and its input stream 0.
Tkel7zWavPackDecoder::Tkel7zWavPackDecoder()
    : FReader([this](Byte *data, UInt32 size) { return ReadInExact(kelStreamWavPack, data, size); })
{
}

Tkel7zWavPackDecoder::~Tkel7zWavPackDecoder() = default;

void Tkel7zWavPackDecoder::ApplyDecoderProperties(const Byte *data, UInt32 size)
{
  // The first byte is the level the encoder was given (every value 0 to 255
  // was written by some build); the WavPack blocks describe their own mode, so
  // it is not needed here. A second byte: the input was coded by the host's
  // Delta filter, with distance byte + 1. Other lengths were never written.
  if ((size != 1 && size != 2) || !data)
    RaiseHResult(E_NOTIMPL);
  // 0 means no Delta filter. A second byte of 3 gives distance 4, and the whole byte range gives 1
  // to 256.
  FHostDelta = size == 2 ? UInt32(data[1]) + 1 : 0;
}

// ---------------------------------------------------------------- record kinds
namespace
{

// These four wrappers fix the byte order, so that both WavPack kinds fit the same function types
// in RecordKinds.
void DecodeWavPackLE(TkelWavPackStreamReader &reader, UInt64 length, TkelUnpackSink &sink, TkelUnpackBuffers &buffers)
{
  kelDecodeWavPackRecord(reader, length, false, sink, buffers);
}

void DecodeWavPackBE(TkelWavPackStreamReader &reader, UInt64 length, TkelUnpackSink &sink, TkelUnpackBuffers &buffers)
{
  kelDecodeWavPackRecord(reader, length, true, sink, buffers);
}

bool DecodePieceLE(TkelWavPackStreamReader &reader, UInt64 length, const TkelStreamFormat *format, bool priorDamage,
                   TkelUnpackSink &sink, TkelUnpackBuffers &buffers, int dsdGroupOffset)
{
  return kelUnpackWavPackPiece(reader, length, false, format, priorDamage, sink, buffers, dsdGroupOffset);
}

bool DecodePieceBE(TkelWavPackStreamReader &reader, UInt64 length, const TkelStreamFormat *format, bool priorDamage,
                   TkelUnpackSink &sink, TkelUnpackBuffers &buffers, int dsdGroupOffset)
{
  return kelUnpackWavPackPiece(reader, length, true, format, priorDamage, sink, buffers, dsdGroupOffset);
}

} // namespace

// The rows in the order of the kinds' values.
static_assert(kelRecordWavPackLE == 0 && kelRecordWavPackBE == 1 && kelRecordVerbatim1 == 2 &&
                  kelRecordVerbatim0 == 3 && kelRecordFiltered == 4 && kelRecordKindCount == 5,
              "RecordKinds has one row per record kind, in order");
// A row has either a Prepare method or the pair of decode functions; PrepareRecord tells them
// apart by Decode. The last field says whether the record's bytes come from stream 0.
const Tkel7zWavPackDecoder::TRecordKind Tkel7zWavPackDecoder::RecordKinds[kelRecordKindCount] = {
    /* kelRecordWavPackLE */ {nullptr, &DecodeWavPackLE, &DecodePieceLE, true},
    /* kelRecordWavPackBE */ {nullptr, &DecodeWavPackBE, &DecodePieceBE, true},
    /* kelRecordVerbatim1 */ {&Tkel7zWavPackDecoder::PrepareVerbatim1, nullptr, nullptr, false},
    /* kelRecordVerbatim0 */ {&Tkel7zWavPackDecoder::PrepareVerbatim0, nullptr, nullptr, true},
    /* kelRecordFiltered  */ {&Tkel7zWavPackDecoder::PrepareFiltered, nullptr, nullptr, false},
};

// Reads the rest of the record's entry from the list now, but the record's data only when Run is
// called. Records must therefore be prepared in list order, since a filtered entry left unread
// would be taken for the next head.
TkelPreparedRecord Tkel7zWavPackDecoder::PrepareRecord(TkelRecordListReader &records, const TkelRecordHead &head)
{
  TkelPreparedRecord record;
  if (head.Kind >= kelRecordKindCount)
  {
    // The list is not read past a kind it does not know.
    record.Run = [] { RaiseHResult(E_NOTIMPL); };
    record.ReadsWavPackStream = true;
    return record;
  }
  const TRecordKind &kind = RecordKinds[head.Kind];
  const UInt64 length = head.Length;
  record.ReadsWavPackStream = kind.ReadsWavPackStream;
  if (kind.Decode)
  {
    const TkelStreamDecode decode = kind.Decode;
    record.WorkerDecode = decode;
    record.PieceDecode = kind.DecodePiece;
    // Length and function are captured by value because the closure may run after this call has
    // returned; this must still be alive then.
    record.Run = [this, decode, length] {
      TkelCodecUnpackSink sink(*this);
      decode(FReader, length, sink, FBuffers);
    };
  }
  else
    record.Run = (this->*kind.Prepare)(records, length);
  return record;
}

std::function<void()> Tkel7zWavPackDecoder::PrepareVerbatim1(TkelRecordListReader &, UInt64 length)
{
  return [this, length] { CopyVerbatim(kelStreamVerbatim, length); };
}

std::function<void()> Tkel7zWavPackDecoder::PrepareVerbatim0(TkelRecordListReader &, UInt64 length)
{
  return [this, length] { CopyVerbatim(kelStreamWavPack, length); };
}

std::function<void()> Tkel7zWavPackDecoder::PrepareFiltered(TkelRecordListReader &records, UInt64 length)
{
  // The filter's method and properties are read here, while the list stands at them. The shared
  // pointer keeps the closure copyable, as std::function demands, with its copies sharing one
  // coder.
  auto filter = std::make_shared<TFilterHead>(ReadFilterHead(records));
  return [this, filter, length] { RunFilter(*filter, length); };
}

// ---------------------------------------------------------------- Execute
void Tkel7zWavPackDecoder::Execute()
{
  kelEnsureBlock(FBuffers.Work, FBuffers.WorkCapacity, kelWorkSize);
  // The host's Delta decoder runs after this one: code the output for it.
  if (FHostDelta)
    OutStreams[0] = new Tkel7zDeltaOutStream(OutStreams[0].Get(), FHostDelta);
  if (NumThreadsDefined && NumThreads > 1)
  {
    kelUnpackRecordsParallel(*this, NumThreads, [this](TkelRecordListReader &records, const TkelRecordHead &head) {
      return PrepareRecord(records, head);
    });
    return;
  }
  TkelRecordListReader records([this](void *data, UInt32 size) { return ReadInExact(kelStreamRecords, data, size); });
  TkelRecordHead record;
  // A record runs before the next head is read, so a damaged entry is noticed after the output of
  // the earlier ones has been written.
  while (records.NextHead(record))
  {
    if (record.Kind >= kelRecordKindCount)
    {
#ifdef QUENVAR_PLANTED_FAULT
      // A deliberate heap overflow of builds with QUENVAR_PLANTED_FAULT, which
      // only the sanitizer runs' self-check makes: they must report it.
      volatile Byte *volatile planted = new Byte[16];
      planted[16 + record.Kind % 8] = record.Kind;
      delete[] planted;
#endif
      RaiseHResult(E_NOTIMPL);
    }
    PrepareRecord(records, record).Run();
  }
}

void Tkel7zWavPackDecoder::CopyVerbatim(UInt32 input, UInt64 length)
{
  while (length > 0)
  {
    // The lengths are compared before the cast, so a record over 4 GiB is not cut short. With a
    // capacity of 100, a length of 250 goes out as 100, 100 and 50 if the reads are full.
    const UInt32 chunk = UInt32(length < FBuffers.WorkCapacity ? length : FBuffers.WorkCapacity);
    const UInt32 n = ReadIn(input, FBuffers.Work, chunk);
    // The input ended inside the record: a data error, and without this check the loop would never
    // end.
    if (n == 0)
      RaiseHResult(S_FALSE);
    WriteOut(0, FBuffers.Work, n);
    length -= n;
  }
}

// Follows the entry's order: method ID first, then properties. A method the host lacks, or one it
// gives no decoder for, ends the run before the properties are read.
Tkel7zWavPackDecoder::TFilterHead Tkel7zWavPackDecoder::ReadFilterHead(TkelRecordListReader &records)
{
  const UInt64 methodID = records.ReadFilterMethod();
  Tkel7zCompressCodecsInfo &codecs = GlobalCompressCodecsInfo();
  const Int32 index = codecs.FindMethod(methodID);
  if (index < 0)
    RaiseHResult(E_NOTIMPL);
  TFilterHead filter;
  codecs.CreateDecoder(UInt32(index), filter.Coder);
  if (!filter.Coder)
    RaiseHResult(E_NOTIMPL);
  Byte props[kelMaxFilterProps];
  const UInt32 propCount = records.ReadFilterProps(props);
  filter.Props.assign(props, props + propCount);
  return filter;
}

void Tkel7zWavPackDecoder::RunFilter(const TFilterHead &filter, UInt64 length)
{
  // Must be set before Code, as the input stream takes its limit from it.
  FFilterLeft = length;
  TkelComPtr<ICompressSetDecoderProperties2> setProps;
  // The properties interface is optional: a coder without it runs unconfigured. A coder that has
  // it is called even with no properties, then with a null pointer and count 0.
  if (filter.Coder.QueryTo(setProps) == S_OK && setProps)
  {
    const UInt32 count = UInt32(filter.Props.size());
    const HRESULT r = setProps->SetDecoderProperties2(count ? filter.Props.data() : nullptr, count);
    if (r != S_OK)
      RaiseHResult(r);
  }
  TkelComPtr<Tkel7zFilterDecoderInStream> in(new Tkel7zFilterDecoderInStream(this));
  TkelComPtr<Tkel7zFilterDecoderOutStream> out(new Tkel7zFilterDecoderOutStream(this));
  // No sizes are passed, so the coder learns the end of its data from a read of 0 bytes.
  const HRESULT r = filter.Coder->Code(in.Get(), out.Get(), nullptr, nullptr, nullptr);
  // Tested before the result, because a completed output ends the run whatever the filter
  // returned.
  if (out->EarlyStop)
    RaiseStopEarly();
  if (r != S_OK)
    RaiseHResult(r);
}

const Tkel7zCodecClass *WavPackDecoderClass() { return &TkelCodecClassOf<Tkel7zWavPackDecoder>::Instance; }
