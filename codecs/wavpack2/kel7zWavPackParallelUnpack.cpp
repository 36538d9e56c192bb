#include "kel7zWavPackParallelUnpack.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "../../boundary/kel7zUtils.h"
#include "../common/kel7zWavPackSamples.h"
#include "../common/kel7zWavPackStreamReader.h"
#include "kel7zWavPackStreams.h"
#include "../common/kel7zWavPackWorkers.h"
#include "../common/kel7zWavPackUnpack.h"

namespace
{

// A record's input buffer starts at this size and doubles as its bytes arrive,
// so a length the record list declares costs memory only for the bytes that
// come.
constexpr size_t kFirstReadBytes = 65536;

// Decoded bytes of one library call, and whether the library had found damage
// in the stream by then.
struct TChunk
{
  std::vector<Byte> Bytes;
  bool Damaged = false;
};

// Thrown inside a worker that waits to hand over output when the run stops.
struct EStopped
{
};

// A failure of the host (a read, the progress callback) met while reading the
// record list ahead. It takes its place in the order, as damaged data do:
// what one thread would have written before it is written first. A cancel
// alone ends the run at once.
struct EHostFailure
{
  std::exception_ptr Error;
};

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

struct TEntry
{
  enum TKind
  {
    Stream,   // a WavPack record decoded on a worker
    Deferred, // carried out by the calling thread
    Failed    // the error the record list gave here
  } Kind = Stream;

  // Stream. Input is the calling thread's until the entry is submitted, then
  // the worker's; the rest is under the lock.
  bool BigEndian = false;
  UInt64 Length = 0;
  std::vector<Byte> Input;
  std::deque<TChunk> Chunks;
  bool Done = false;
  std::exception_ptr Error;     // what the decoding raised, after the chunks
  std::exception_ptr ReadError; // the host's failure that ended Input early

  TkelDeferredRecord Record; // Deferred
  std::exception_ptr Failure;
};

class TUnpacker
{
public:
  TUnpacker(Tkel7zCodec &codec, UInt32 threads)
      : FCodec(codec), FThreads(std::min(std::max(threads, 1u), kelMaxUnpackWorkers)),
        FBudget(size_t(FThreads) * kelUnpackBytesPerThread), FStreamLimit(4 * FThreads + 4),
        FEntryLimit(8 * FThreads + 16)
  {
  }

  ~TUnpacker()
  {
    {
      std::lock_guard<std::mutex> lock(FLock);
      FStop = true;
    }
    FWorkReady.notify_all();
    FRoomChanged.notify_all();
    for (std::thread &worker : FWorkers)
      worker.join();
  }

  void Run(TkelRecordListReader &records, const TkelPrepareRecord &prepare)
  {
    TkelRecordHead next;
    bool haveNext = false;
    bool listEnded = false;
    bool barrier = false; // a record that reads stream 0 waits for its turn
    for (;;)
    {
      // Read ahead while there is room.
      while (!listEnded && !barrier)
      {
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
        if (OnWorker(next))
        {
          if (!HasRoomFor(next.Length))
            break;
          haveNext = false;
          if (!ReadStream(next))
            listEnded = true;
          continue;
        }
        haveNext = false;
        std::unique_ptr<TEntry> entry(new TEntry);
        try
        {
          entry->Record = prepare(records, next);
          entry->Kind = TEntry::Deferred;
          barrier = entry->Record.ReadsWavPackStream;
        }
        catch (const EHostFailure &failure)
        {
          if (IsCancel(failure.Error))
            std::rethrow_exception(failure.Error);
          entry->Kind = TEntry::Failed;
          entry->Failure = failure.Error;
          listEnded = true;
        }
        catch (...)
        {
          entry->Kind = TEntry::Failed;
          entry->Failure = std::current_exception();
          listEnded = true;
        }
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
        const TkelDeferredRecord record = std::move(head->Record);
        FOrder.pop_front();
        record.Run();
        if (record.ReadsWavPackStream)
          barrier = false;
        continue;
      }

      // The next record to write was decoded on a worker: write what it has
      // made, or read further ahead when that can be done now.
      const bool mayRead = !listEnded && !barrier;
      const bool needRoom = mayRead && haveNext && OnWorker(next);
      const bool readNow = mayRead && !needRoom && (haveNext || FOrder.size() < FEntryLimit);
      std::unique_lock<std::mutex> lock(FLock);
      if (FHead != head)
      {
        FHead = head;
        FRoomChanged.notify_all();
      }
      if (!readNow)
        FProgress.wait(lock, [&] {
          return !head->Chunks.empty() || head->Done || (needRoom && RoomLocked(next.Length));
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
      FOrder.pop_front();
      if (error)
        std::rethrow_exception(error);
    }
  }

private:
  // ------------------------------------------------ calling thread

  bool OnWorker(const TkelRecordHead &head) const
  {
    return (head.Kind == kelRecordWavPackLE || head.Kind == kelRecordWavPackBE) &&
           head.Length <= std::min<UInt64>(kelMaxRecordAhead, FBudget);
  }

  void AddFailure(std::exception_ptr failure)
  {
    std::unique_ptr<TEntry> entry(new TEntry);
    entry->Kind = TEntry::Failed;
    entry->Failure = failure;
    FOrder.push_back(std::move(entry));
  }

  bool HasRoomFor(UInt64 length)
  {
    std::lock_guard<std::mutex> lock(FLock);
    return RoomLocked(length);
  }

  // Reads a WavPack record from stream 0 and hands it to the workers. The
  // bytes end early where stream 0 does or where the host fails to read:
  // the worker decodes the blocks before that point, as one thread would,
  // and the record then raises the host's failure. A cancel ends the run.
  // False when the host failed (nothing after the record can be read).
  bool ReadStream(const TkelRecordHead &head)
  {
    std::unique_ptr<TEntry> entry(new TEntry);
    entry->BigEndian = head.Kind == kelRecordWavPackBE;
    entry->Length = head.Length;
    {
      std::lock_guard<std::mutex> lock(FLock);
      FInFlight += size_t(head.Length);
      FStreams++;
    }
    // In the order before the read, so that its reservation is released
    // with it whatever happens.
    TEntry *submitted = entry.get();
    FOrder.push_back(std::move(entry));
    std::vector<Byte> &input = submitted->Input;
    const size_t wanted = size_t(head.Length);
    size_t got = 0;
    size_t step = std::min(wanted, kFirstReadBytes);
    try
    {
      while (step > 0)
      {
        input.resize(got + step);
        // Read ahead: the progress counts the bytes as the library takes them.
        FCodec.AddInputAhead(Int64(step));
        const UInt32 n = FCodec.ReadInExact(kelStreamWavPack, input.data() + got, UInt32(step));
        FCodec.AddInputAhead(-Int64(step - n));
        got += n;
        if (n < step)
          break;
        step = std::min(wanted - got, got);
      }
    }
    catch (...)
    {
      if (IsCancel(std::current_exception()))
        throw;
      submitted->ReadError = std::current_exception();
    }
    input.resize(got);
    Submit(submitted);
    return !submitted->ReadError;
  }

  void Submit(TEntry *entry)
  {
    {
      std::lock_guard<std::mutex> lock(FLock);
      FQueue.push_back(entry);
    }
    kelStartWorker(FWorkers, FThreads, [this] { WorkerMain(); });
    FWorkReady.notify_one();
  }

  void Write(const TChunk &chunk)
  {
    try
    {
      FCodec.WriteOut(0, chunk.Bytes.data(), UInt32(chunk.Bytes.size()));
    }
    catch (const EStopEarly &)
    {
      // As with one thread: damaged samples are part of the declared output.
      if (chunk.Damaged)
        RaiseHResult(S_FALSE);
      throw;
    }
  }

  // ------------------------------------------------ shared, under FLock

  bool RoomLocked(UInt64 length) const
  {
    if (FStreams >= FStreamLimit)
      return false;
    return FInFlight == 0 || FInFlight + length <= FBudget;
  }

  // ------------------------------------------------ workers

  class TWorkerSink final : public TkelUnpackSink
  {
  public:
    TWorkerSink(TUnpacker &owner) : FOwner(owner) {}
    void WriteSamples(const Int32 *samples, int qmode, int width, size_t count) override
    {
      if (width < 1 || width > 4)
        return;
      TChunk chunk;
      chunk.Bytes.resize(count * size_t(width));
      kelSamplesToBytes(chunk.Bytes.data(), samples, qmode, width, count);
      Push(chunk);
    }
    void WriteBytes(const Byte *data, size_t size) override
    {
      TChunk chunk;
      chunk.Bytes.assign(data, data + size);
      Push(chunk);
    }
    TEntry *Entry = nullptr;

  private:
    void Push(TChunk &chunk)
    {
      chunk.Damaged = WavpackGetNumErrors(Context) > 0;
      FOwner.Push(Entry, chunk);
    }
    TUnpacker &FOwner;
  };

  // Hands decoded bytes over; waits while they do not fit into the budget,
  // unless the entry is being written and the writer has taken all it had
  // (so that it always goes on, and a slow writer holds it back too).
  void Push(TEntry *entry, TChunk &chunk)
  {
    const size_t size = chunk.Bytes.size();
    if (size == 0)
      return;
    {
      std::unique_lock<std::mutex> lock(FLock);
      FRoomChanged.wait(lock, [&] {
        return FStop || FInFlight + size <= FBudget || (FHead == entry && entry->Chunks.empty());
      });
      if (FStop)
        throw EStopped();
      FInFlight += size;
      entry->Chunks.push_back(std::move(chunk));
    }
    FProgress.notify_all();
  }

  void WorkerMain()
  {
    TkelUnpackBuffers buffers;
    TWorkerSink sink(*this);
    for (;;)
    {
      TEntry *entry;
      {
        std::unique_lock<std::mutex> lock(FLock);
        FWorkReady.wait(lock, [this] { return FStop || !FQueue.empty(); });
        if (FStop)
          return;
        entry = FQueue.front();
        FQueue.pop_front();
      }
      sink.Entry = entry;
      size_t position = 0;
      TkelWavPackStreamReader reader([this, entry, &position](Byte *data, UInt32 size) -> UInt32 {
        const size_t n = std::min(size_t(size), entry->Input.size() - position);
        std::memcpy(data, entry->Input.data() + position, n);
        position += n;
        FCodec.AddInputAhead(-Int64(n));
        return UInt32(n);
      });
      try
      {
        kelDecodeWavPackRecord(reader, entry->Length, entry->BigEndian, sink, buffers);
      }
      catch (const EStopped &)
      {
        return;
      }
      catch (...)
      {
        entry->Error = std::current_exception();
      }
      if (entry->ReadError)
        entry->Error = entry->ReadError;
      FCodec.AddInputAhead(-Int64(entry->Input.size() - position));
      std::vector<Byte>().swap(entry->Input);
      {
        std::lock_guard<std::mutex> lock(FLock);
        FInFlight -= size_t(entry->Length);
        entry->Done = true;
      }
      FProgress.notify_all();
      FRoomChanged.notify_all();
    }
  }

  Tkel7zCodec &FCodec;
  const UInt32 FThreads;
  const size_t FBudget;
  const UInt32 FStreamLimit;
  const size_t FEntryLimit;

  // Calling thread only.
  std::deque<std::unique_ptr<TEntry>> FOrder; // records read and not yet written, in order
  std::vector<std::thread> FWorkers;

  // Shared, under FLock.
  std::mutex FLock;
  std::condition_variable FWorkReady, FRoomChanged, FProgress;
  std::deque<TEntry *> FQueue; // submitted, not yet taken by a worker
  TEntry *FHead = nullptr;     // the stream being written
  size_t FInFlight = 0;        // bytes of records read ahead and of chunks not yet written
  UInt32 FStreams = 0;         // stream entries not yet written
  bool FStop = false;
};

} // namespace

void kelUnpackRecordsParallel(Tkel7zCodec &codec, UInt32 threads, const TkelPrepareRecord &prepare)
{
  TkelRecordListReader records([&codec](void *data, UInt32 size) {
    try
    {
      return codec.ReadInExact(kelStreamRecords, data, size);
    }
    catch (...)
    {
      throw EHostFailure{std::current_exception()};
    }
  });
  TUnpacker unpacker(codec, threads);
  unpacker.Run(records, prepare);
}
