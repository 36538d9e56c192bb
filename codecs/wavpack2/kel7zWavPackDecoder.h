// The WavPack2 decoder: walks the record list of packed stream 2 and rebuilds
// the solid block from the WavPack blocks of stream 0 and the verbatim (or
// filtered) bytes of stream 1.
#pragma once

#include <functional>
#include <vector>

#include <wavpack/wavpack.h>

#include "../../framework/kel7zDecoder.h"
#include "../common/kel7zWavPackStreamReader.h"
#include "kel7zWavPackParallelUnpack.h"
#include "../common/kel7zWavPackUnpack.h"

class Tkel7zWavPackDecoder : public Tkel7zDecoder2
{
public:
  Tkel7zWavPackDecoder();
  ~Tkel7zWavPackDecoder() override;

  static GUID ClassID();
  static UInt64 MethodID() { return 0x04F71201; }
  static std::wstring MethodName() { return L"WavPack2"; }
  static std::wstring DisplayName() { return L"WavPack2"; }
  static UInt32 PackStreamCount() { return 3; }
  static UInt32 UnpackStreamCount() { return 1; }

protected:
  void Execute() override;
  void ApplyDecoderProperties(const Byte *data, UInt32 size) override;

private:
  friend class Tkel7zFilterDecoderInStream;
  friend class Tkel7zFilterDecoderOutStream;

  // What a filtered record names after its head: the host's coder and its
  // coder properties.
  struct TFilterHead
  {
    TkelComPtr<ICompressCoder> Coder;
    std::vector<Byte> Props;
  };

  // One row per record kind (kel7zWavPackRecords.h), for the one-thread loop
  // and the parallel unpacker alike: its routine, whether it reads stream 0,
  // whether workers may decode it.
  struct TRecordKind
  {
    // Reads from the record list what belongs to the record after its head
    // and returns what carries the record out. Null for a WavPack stream,
    // which Decode carries out.
    std::function<void()> (Tkel7zWavPackDecoder::*Prepare)(TkelRecordListReader &records, UInt64 length);
    // Decodes a WavPack stream: from stream 0 on the calling thread, from
    // memory on a worker. Null for a record workers may not decode.
    TkelStreamDecode Decode;
    // Decodes a piece of a long WavPack stream cut into runs of blocks;
    // null with Decode.
    TkelPieceDecode DecodePiece;
    bool ReadsWavPackStream;
  };
  static const TRecordKind RecordKinds[kelRecordKindCount];

  // The record of head as its kind's row prepares it; a kind the table does
  // not know runs as E_NOTIMPL, and nothing after it is read.
  TkelPreparedRecord PrepareRecord(TkelRecordListReader &records, const TkelRecordHead &head);
  std::function<void()> PrepareVerbatim1(TkelRecordListReader &records, UInt64 length);
  std::function<void()> PrepareVerbatim0(TkelRecordListReader &records, UInt64 length);
  std::function<void()> PrepareFiltered(TkelRecordListReader &records, UInt64 length);

  void CopyVerbatim(UInt32 input, UInt64 length);
  TFilterHead ReadFilterHead(TkelRecordListReader &records);
  void RunFilter(const TFilterHead &filter, UInt64 length);

  TkelUnpackBuffers FBuffers; // the work buffer copies verbatim records too
  // Over input 0, bounded by the WavPack record being decoded.
  TkelWavPackStreamReader FReader;
  UInt64 FFilterLeft = 0;
  UInt32 FHostDelta = 0; // distance of the host's Delta filter after this decoder, 0 for none
};
