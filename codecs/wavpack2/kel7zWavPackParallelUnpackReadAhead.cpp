#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "../common/kel7zWavPackGrowingRead.h"
#include "../common/kel7zWavPackStreamReader.h"
#include "kel7zWavPackStreams.h"
#include "kel7zWavPackParallelUnpacker.h"

namespace NkelParallelUnpack
{

// Reads the next piece of the record being cut. A piece in memory goes to
// the workers; a piece that is the rest of a record too long for memory
// becomes a record the calling thread decodes at its turn, from the bytes
// read and then from stream 0.
TUnpacker::TPieceRead TUnpacker::ReadPiece()
{
  const size_t room = FCutter->NextRoom();
  std::unique_ptr<TEntry> entry(new TEntry);
  entry->PieceDecode = FPieceDecode;
  {
    std::lock_guard<std::mutex> lock(FLock);
    FInFlight += room;
    FStreams++;
  }
  TEntry *piece = entry.get();
  FOrder.push_back(std::move(entry));
  TkelBlockRun run;
  // A failure of the host ends the record where the bytes ended.
  FCutter->Next([this, piece](Byte *data, UInt32 size) { return ReadAhead(data, size, piece->ReadError); }, run);
  piece->Length = run.Length;
  piece->Last = run.Last;
  piece->Format = FCutter->Format();
  piece->GroupOffset = run.GroupOffset;
  if (FCutter->Done())
    FCutter.reset();
  if (run.Streamed && !piece->ReadError)
  {
    {
      std::lock_guard<std::mutex> lock(FLock);
      FInFlight -= room;
      FStreams--;
    }
    auto bytes = std::make_shared<std::vector<Byte>>(std::move(run.Bytes));
    const std::shared_ptr<const TkelStreamFormat> format = piece->Format;
    const UInt64 length = piece->Length;
    const TkelPieceDecode decode = piece->PieceDecode;
    const int groupOffset = InGroups(format.get()) ? int(piece->GroupOffset) : -1;
    piece->Kind = TEntry::Deferred;
    piece->ReadsWavPackStream = true;
    piece->Run = [this, bytes, format, length, decode, groupOffset] {
      DecodeStreamed(*bytes, format, length, decode, groupOffset);
    };
    return TPieceRead::Deferred;
  }
  piece->Input = std::move(run.Bytes);
  piece->Reserved = piece->Input.size();
  {
    std::lock_guard<std::mutex> lock(FLock);
    FInFlight -= room - piece->Reserved;
  }
  Submit(piece);
  return piece->ReadError ? TPieceRead::HostFailed : TPieceRead::Submitted;
}

// The rest of a record from a block boundary on, decoded by the calling
// thread: bytes read already, then stream 0 to the record's end.
void TUnpacker::DecodeStreamed(const std::vector<Byte> &bytes, const std::shared_ptr<const TkelStreamFormat> &format,
                               UInt64 length, TkelPieceDecode decode, int groupOffset)
{
  size_t used = 0;
  TkelWavPackStreamReader reader([&](Byte *data, UInt32 size) -> UInt32 {
    const size_t kept = std::min(size_t(size), bytes.size() - used);
    std::memcpy(data, bytes.data() + used, kept);
    used += kept;
    FCodec.AddInputAhead(-Int64(kept));
    UInt32 got = UInt32(kept);
    if (got < size)
      got += FCodec.ReadInExact(kelStreamWavPack, data + got, size - got);
    return got;
  });
  TCallerSink sink(*this);
  const bool prior = FRecordDamaged;
  sink.PriorDamage = prior;
  FGroupFormat = format;
  const bool damaged = decode(reader, length, format.get(), prior, sink, FCallerBuffers, groupOffset);
  FRecordDamaged = false;
  FCodec.AddInputAhead(-Int64(bytes.size() - used));
  EndGroups();
  if (damaged || prior)
    RaiseHResult(S_FALSE);
  reader.DropRest(FCallerBuffers.Work, FCallerBuffers.WorkCapacity);
}

// Reads stream 0 ahead. A failure of the host (but a cancel) is kept in
// failure, and the bytes that came before it are counted, as if the stream
// ended there: the worker's input ends there and then fails as the host
// did, so that the library meets the failure at the same byte as one
// thread.
UInt32 TUnpacker::ReadAhead(Byte *data, UInt32 size, std::exception_ptr &failure)
{
  // Read ahead: the progress counts the bytes as the library takes them.
  UInt32 delivered = 0;
  FCodec.AddInputAhead(Int64(size));
  try
  {
    delivered = FCodec.ReadInExact(kelStreamWavPack, data, size, delivered);
  }
  catch (...)
  {
    FCodec.AddInputAhead(-Int64(size - delivered));
    if (IsCancel(std::current_exception()))
      throw;
    failure = std::current_exception();
    return delivered;
  }
  FCodec.AddInputAhead(-Int64(size - delivered));
  return delivered;
}

// Reads a WavPack record from stream 0 and hands it to the workers. The
// bytes end early where stream 0 does or where the host fails to read:
// the worker decodes the blocks before that point, as one thread would,
// and the record then raises the host's failure. A cancel ends the run.
// False when the host failed (nothing after the record can be read).
bool TUnpacker::ReadStream(UInt64 length, TkelStreamDecode decode)
{
  std::unique_ptr<TEntry> entry(new TEntry);
  entry->Decode = decode;
  entry->Length = length;
  entry->Reserved = size_t(length);
  {
    std::lock_guard<std::mutex> lock(FLock);
    FInFlight += size_t(length);
    FStreams++;
  }
  // In the order before the read, so that its reservation is released
  // with it whatever happens.
  TEntry *submitted = entry.get();
  FOrder.push_back(std::move(entry));
  kelReadGrowing(submitted->Input, size_t(length), [this, submitted](Byte *data, size_t size) {
    return size_t(ReadAhead(data, UInt32(size), submitted->ReadError));
  });
  Submit(submitted);
  return !submitted->ReadError;
}

void TUnpacker::Submit(TEntry *entry)
{
  FPool.Submit([this, entry](UInt32 worker) { Decode(entry, worker); });
}

} // namespace NkelParallelUnpack
