#include "kel7zWavPackParallelUnpack.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "../../boundary/kel7zUtils.h"
#include "kel7zWavPackStreams.h"
#include "kel7zWavPackParallelUnpacker.h"

namespace NkelParallelUnpack
{

bool IsCancel(const std::exception_ptr &error)
{
  try
  {
    std::rethrow_exception(error);
  }
  catch (...)
  {
    return HResultFromCurrentException() == E_ABORT;
  }
}

TUnpacker::TUnpacker(Tkel7zCodec &codec, UInt32 threads)
    : FCodec(codec), FWorkerBuffers(kelMaxWorkers), FPool(threads, kWorkerBytes)
{
  const UInt32 workers = FPool.Workers();
  FBudget = FPool.Budget();
  FStreamLimit = 4 * workers + 4;
  FEntryLimit = 8 * workers + 16;
  FMaxRunBytes = size_t(std::min<UInt64>(kelMaxRecordAhead, FBudget / 2));
}

// Workers waiting to hand over output give up (EStopped); the pool, the
// last member, then drops what was not started and joins them.
TUnpacker::~TUnpacker()
{
  {
    std::lock_guard<std::mutex> lock(FLock);
    FStop = true;
  }
  FRoomChanged.notify_all();
}

void TUnpacker::Run(TkelRecordListReader &records, const TkelPrepareRecord &prepare)
{
  // The next record, prepared and not yet in the order (a stream waits
  // here for room).
  TkelRecordHead next;
  TkelPreparedRecord prepared;
  bool haveNext = false;
  bool listEnded = false;
  bool barrier = false; // a record that reads stream 0 waits for its turn
  for (;;)
  {
    // Read ahead while there is room.
    while (!listEnded && !barrier)
    {
      if (FCutter)
      {
        if (FOrder.size() >= FEntryLimit || !HasRoomFor(FCutter->NextRoom()))
          break;
        switch (ReadPiece())
        {
        case TPieceRead::Submitted: break;
        case TPieceRead::Deferred: barrier = true; break;
        case TPieceRead::HostFailed: listEnded = true; break;
        }
        continue;
      }
      if (!haveNext)
      {
        if (FOrder.size() >= FEntryLimit)
          break;
        try
        {
          if (!records.NextHead(next))
          {
            listEnded = true;
            break;
          }
          prepared = prepare(records, next);
        }
        catch (const EHostFailure &failure)
        {
          if (IsCancel(failure.Error))
            std::rethrow_exception(failure.Error);
          AddFailure(failure.Error);
          listEnded = true;
          break;
        }
        catch (...)
        {
          AddFailure(std::current_exception());
          listEnded = true;
          break;
        }
        haveNext = true;
      }
      if (InRuns(next, prepared))
      {
        haveNext = false;
        FCutter.reset(new TkelBlockRunCutter(next.Length, kelRunBytes, FMaxRunBytes));
        FPieceDecode = prepared.PieceDecode;
        continue;
      }
      if (OnWorker(next, prepared))
      {
        if (!HasRoomFor(next.Length))
          break;
        haveNext = false;
        if (!ReadStream(next.Length, prepared.WorkerDecode))
          listEnded = true;
        continue;
      }
      haveNext = false;
      std::unique_ptr<TEntry> entry(new TEntry);
      entry->Kind = TEntry::Deferred;
      entry->Run = std::move(prepared.Run);
      entry->ReadsWavPackStream = prepared.ReadsWavPackStream;
      barrier = entry->ReadsWavPackStream;
      FOrder.push_back(std::move(entry));
    }

    if (FOrder.empty())
    {
      if (listEnded)
        return;
      continue;
    }
    TEntry *head = FOrder.front().get();
    if (head->Kind == TEntry::Failed)
      std::rethrow_exception(head->Failure);
    if (head->Kind == TEntry::Deferred)
    {
      const std::function<void()> run = std::move(head->Run);
      const bool readsWavPackStream = head->ReadsWavPackStream;
      FOrder.pop_front();
      run();
      if (readsWavPackStream)
        barrier = false;
      continue;
    }

    // The next record to write was decoded on a worker: write what it has
    // made, or read further ahead when that can be done now.
    const bool mayRead = !listEnded && !barrier;
    UInt64 room = 0;
    const bool needRoom = mayRead && NeedsRoom(haveNext ? &next : nullptr, prepared, room);
    const bool readNow = mayRead && !needRoom && (haveNext || FOrder.size() < FEntryLimit);
    std::unique_lock<std::mutex> lock(FLock);
    if (FHead != head)
    {
      FHead = head;
      FGroupFormat = head->Format;
      FRoomChanged.notify_all();
    }
    if (!readNow)
      FProgress.wait(lock, [&] {
        return !head->Chunks.empty() || head->Done || (needRoom && RoomLocked(room));
      });
    if (!head->Chunks.empty())
    {
      TChunk chunk = std::move(head->Chunks.front());
      head->Chunks.pop_front();
      lock.unlock();
      Write(chunk);
      lock.lock();
      FInFlight -= chunk.Bytes.size();
      FRoomChanged.notify_all();
      continue;
    }
    if (!head->Done)
      continue;
    FHead = nullptr;
    FStreams--;
    lock.unlock();
    const std::exception_ptr error = head->Error;
    const bool last = head->Last;
    if (head->Damaged)
      FRecordDamaged = true;
    FOrder.pop_front();
    if (error)
      std::rethrow_exception(error);
    // As with one thread: decoding errors anywhere in a record fail it once
    // all its output is written.
    if (last)
    {
      const bool damaged = FRecordDamaged;
      FRecordDamaged = false;
      EndGroups();
      if (damaged)
        RaiseHResult(S_FALSE);
    }
  }
}

bool TUnpacker::OnWorker(const TkelRecordHead &head, const TkelPreparedRecord &record) const
{
  return record.WorkerDecode && head.Length <= std::min<UInt64>(kelMaxRecordAhead, FBudget);
}

// A WavPack record long enough to be cut into runs of blocks.
bool TUnpacker::InRuns(const TkelRecordHead &head, const TkelPreparedRecord &record)
{
  return record.PieceDecode && head.Length > 2 * UInt64(kelRunBytes);
}

// Whether reading on waits for room in the budget, and for how much: the
// next piece of the record being cut, or the next record read whole.
bool TUnpacker::NeedsRoom(const TkelRecordHead *next, const TkelPreparedRecord &record, UInt64 &room) const
{
  if (FCutter)
    room = FCutter->NextRoom();
  else if (next && !InRuns(*next, record) && OnWorker(*next, record))
    room = next->Length;
  else
    return false;
  return true;
}

void TUnpacker::AddFailure(std::exception_ptr failure)
{
  std::unique_ptr<TEntry> entry(new TEntry);
  entry->Kind = TEntry::Failed;
  entry->Failure = failure;
  FOrder.push_back(std::move(entry));
}

bool TUnpacker::HasRoomFor(UInt64 length)
{
  std::lock_guard<std::mutex> lock(FLock);
  return RoomLocked(length);
}

void TUnpacker::Write(const TChunk &chunk)
{
  if (chunk.DsdFrames)
    WriteDsdFrames(reinterpret_cast<const Int32 *>(chunk.Bytes.data()), chunk.DsdFrames, chunk.Damaged);
  else
    Write(chunk.Bytes.data(), chunk.Bytes.size(), chunk.Damaged);
}

void TUnpacker::Write(const Byte *data, size_t size, bool damaged)
{
  try
  {
    FCodec.WriteOut(0, data, UInt32(size));
  }
  catch (const EStopEarly &)
  {
    // As with one thread: damaged samples are part of the declared output.
    if (damaged || FRecordDamaged)
      RaiseHResult(S_FALSE);
    throw;
  }
}

bool TUnpacker::RoomLocked(UInt64 length) const
{
  if (FStreams >= FStreamLimit)
    return false;
  return FInFlight == 0 || FInFlight + length <= FBudget;
}

} // namespace NkelParallelUnpack

void kelUnpackRecordsParallel(Tkel7zCodec &codec, UInt32 threads, const TkelPrepareRecord &prepare)
{
  TkelRecordListReader records([&codec](void *data, UInt32 size) {
    try
    {
      return codec.ReadInExact(kelStreamRecords, data, size);
    }
    catch (...)
    {
      throw NkelParallelUnpack::EHostFailure{std::current_exception()};
    }
  });
  NkelParallelUnpack::TUnpacker unpacker(codec, threads);
  unpacker.Run(records, prepare);
}
