#include "kel7zWavPackParallelUnpack.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "../../boundary/kel7zUtils.h"
#include "../common/kel7zWavPackBlockRuns.h"
#include "../common/kel7zWavPackSamples.h"
#include "../common/kel7zWavPackStreamReader.h"
#include "../common/kel7zWavPackWorkerPool.h"
#include "../common/kel7zWavPackWorkSize.h"
#include "kel7zWavPackStreams.h"

namespace
{

// A record's input buffer starts at this size and doubles as its bytes arrive,
// so a length the record list declares costs memory only for the bytes that
// come.
constexpr size_t kFirstReadBytes = 65536;

// What one worker holds besides its thread and its share of the budget: its
// decoding buffers and the piece it hands over (a few kelWorkSize blocks),
// and the library's context of a stream (about 1 MiB for PCM at most).
constexpr UInt64 kWorkerBytes = kelBytesInFlightPerWorker + 4 * kelWorkSize + (UInt64(1) << 20);

// Decoded bytes of one library call, and whether the library had found damage
// in the stream by then.
struct TChunk
{
  std::vector<Byte> Bytes;
  bool Damaged = false;
  // DSD in block layout: Bytes hold the library samples of this many frames,
  // which the writer puts into groups.
  size_t DsdFrames = 0;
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

  // Stream: a whole WavPack record (Decode), or a piece of one cut into runs
  // (PieceDecode). Input is the calling thread's until the entry is
  // submitted, then the worker's; the rest is under the lock.
  TkelStreamDecode Decode = nullptr;
  TkelPieceDecode PieceDecode = nullptr;
  UInt64 Length = 0;
  size_t Reserved = 0; // bytes of the budget the input holds
  std::shared_ptr<const TkelStreamFormat> Format; // of a record cut into pieces
  bool Last = true;                              // the record ends with it
  UInt32 GroupOffset = 0;                        // DSD frames of its first group before it
  std::vector<Byte> Input;
  std::deque<TChunk> Chunks;
  bool Done = false;
  bool Damaged = false; // the library reported decoding errors
  std::exception_ptr Error;     // what the decoding raised, after the chunks
  std::exception_ptr ReadError; // the host's failure that ended Input early

  std::function<void()> Run; // Deferred
  bool ReadsWavPackStream = false;
  std::exception_ptr Failure; // Failed
};

class TUnpacker
{
public:
  TUnpacker(Tkel7zCodec &codec, UInt32 threads)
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
  ~TUnpacker()
  {
    {
      std::lock_guard<std::mutex> lock(FLock);
      FStop = true;
    }
    FRoomChanged.notify_all();
  }

  void Run(TkelRecordListReader &records, const TkelPrepareRecord &prepare)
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
          try
          {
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

private:
  // ------------------------------------------------ calling thread

  bool OnWorker(const TkelRecordHead &head, const TkelPreparedRecord &record) const
  {
    return record.WorkerDecode && head.Length <= std::min<UInt64>(kelMaxRecordAhead, FBudget);
  }

  // A WavPack record long enough to be cut into runs of blocks.
  static bool InRuns(const TkelRecordHead &head, const TkelPreparedRecord &record)
  {
    return record.PieceDecode && head.Length > 2 * UInt64(kelRunBytes);
  }

  // Whether reading on waits for room in the budget, and for how much: the
  // next piece of the record being cut, or the next record read whole.
  bool NeedsRoom(const TkelRecordHead *next, const TkelPreparedRecord &record, UInt64 &room) const
  {
    if (FCutter)
      room = FCutter->NextRoom();
    else if (next && !InRuns(*next, record) && OnWorker(*next, record))
      room = next->Length;
    else
      return false;
    return true;
  }

  enum class TPieceRead
  {
    Submitted,
    Deferred,  // the piece is decoded by the calling thread at its turn
    HostFailed // nothing after it can be read
  };

  // Reads the next piece of the record being cut. A piece in memory goes to
  // the workers; a piece that is the rest of a record too long for memory
  // becomes a record the calling thread decodes at its turn, from the bytes
  // read and then from stream 0.
  TPieceRead ReadPiece()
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
  void DecodeStreamed(const std::vector<Byte> &bytes, const std::shared_ptr<const TkelStreamFormat> &format,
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

  static bool InGroups(const TkelStreamFormat *format)
  {
    return format && (format->Qmode & QMODE_DSD_AUDIO) && (format->Qmode & QMODE_DSD_IN_BLOCKS);
  }

  // DSD frames of a record in block layout put into groups, each written
  // once it is whole (as one thread writes them).
  void WriteDsdFrames(const Int32 *samples, size_t frames, bool damaged)
  {
    const TkelStreamFormat &format = *FGroupFormat;
    const size_t group = size_t(format.Channels) * kelDsdBlockSize;
    if (FGroup.size() < group)
      FGroup.resize(group);
    while (frames > 0)
    {
      const size_t n = std::min(frames, kelDsdBlockSize - FGroupFill);
      kelDsdSamplesToBytes(FGroup.data() + FGroupFill, samples, format.Qmode, format.Channels, n);
      FGroupFill += n;
      samples += n * size_t(format.Channels);
      frames -= n;
      if (FGroupFill < kelDsdBlockSize)
        continue;
      FGroupFill = 0;
      Write(FGroup.data(), group, damaged);
    }
  }

  // The record's end: a group left short is damaged data, as with one thread.
  void EndGroups()
  {
    const bool shortGroup = FGroupFill != 0;
    FGroupFill = 0;
    FGroupFormat = nullptr;
    if (shortGroup)
      RaiseHResult(S_FALSE);
  }

  // The calling thread's own output: straight to output 0.
  class TCallerSink final : public TkelUnpackSink
  {
  public:
    explicit TCallerSink(TUnpacker &owner) : FOwner(owner), FCodecSink(owner.FCodec) {}
    void WriteSamples(const Int32 *samples, int qmode, int width, size_t count) override
    {
      FCodecSink.WriteSamples(samples, qmode, width, count);
    }
    void WriteBytes(const Byte *data, size_t size) override { FCodecSink.WriteBytes(data, size); }
    void WriteDsdFrames(const Int32 *samples, size_t frames) override
    {
      FOwner.WriteDsdFrames(samples, frames, PriorDamage || WavpackGetNumErrors(Context) > 0);
    }
    bool PriorDamage = false;

  private:
    TUnpacker &FOwner;
    TkelCodecUnpackSink FCodecSink;
  };

  // Reads stream 0 ahead. A failure of the host (but a cancel) is kept in
  // failure, and the bytes that came before it are counted, as if the stream
  // ended there: the worker's input ends there and then fails as the host
  // did, so that the library meets the failure at the same byte as one
  // thread.
  UInt32 ReadAhead(Byte *data, UInt32 size, std::exception_ptr &failure)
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
  bool ReadStream(UInt64 length, TkelStreamDecode decode)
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
    std::vector<Byte> &input = submitted->Input;
    const size_t wanted = size_t(length);
    size_t got = 0;
    size_t step = std::min(wanted, kFirstReadBytes);
    while (step > 0)
    {
      input.resize(got + step);
      const UInt32 n = ReadAhead(input.data() + got, UInt32(step), submitted->ReadError);
      got += n;
      if (n < step)
        break;
      step = std::min(wanted - got, got);
    }
    input.resize(got);
    Submit(submitted);
    return !submitted->ReadError;
  }

  void Submit(TEntry *entry)
  {
    FPool.Submit([this, entry](UInt32 worker) { Decode(entry, worker); });
  }

  void Write(const TChunk &chunk)
  {
    if (chunk.DsdFrames)
      WriteDsdFrames(reinterpret_cast<const Int32 *>(chunk.Bytes.data()), chunk.DsdFrames, chunk.Damaged);
    else
      Write(chunk.Bytes.data(), chunk.Bytes.size(), chunk.Damaged);
  }

  void Write(const Byte *data, size_t size, bool damaged)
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
    void WriteDsdFrames(const Int32 *samples, size_t frames) override
    {
      TChunk chunk;
      const Byte *bytes = reinterpret_cast<const Byte *>(samples);
      chunk.Bytes.assign(bytes, bytes + frames * size_t(Entry->Format->Channels) * 4);
      chunk.DsdFrames = frames;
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

  // Decodes a stream entry on a worker, with the worker's own buffers.
  void Decode(TEntry *entry, UInt32 worker)
  {
    bool damaged = false;
    size_t position = 0;
    try
    {
      std::unique_ptr<TkelUnpackBuffers> &buffers = FWorkerBuffers[worker];
      if (!buffers)
        buffers.reset(new TkelUnpackBuffers);
      TWorkerSink sink(*this);
      sink.Entry = entry;
      TkelWavPackStreamReader reader([this, entry, &position](Byte *data, UInt32 size) -> UInt32 {
        const size_t n = std::min(size_t(size), entry->Input.size() - position);
        if (n < size && entry->ReadError)
          std::rethrow_exception(entry->ReadError);
        std::memcpy(data, entry->Input.data() + position, n);
        position += n;
        FCodec.AddInputAhead(-Int64(n));
        return UInt32(n);
      });
      if (entry->PieceDecode)
      {
        // Decoding errors fail the record once all its pieces are written;
        // the bytes the library leaves unread are dropped, as with one
        // thread (only the record's end can fall short).
        damaged = entry->PieceDecode(reader, entry->Length, entry->Format.get(), false, sink, *buffers,
                                     InGroups(entry->Format.get()) ? int(entry->GroupOffset) : -1);
        if (!damaged)
          reader.DropRest(buffers->Work, buffers->WorkCapacity);
      }
      else
        entry->Decode(reader, entry->Length, sink, *buffers);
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
      FInFlight -= entry->Reserved;
      entry->Damaged = damaged;
      entry->Done = true;
    }
    FProgress.notify_all();
    FRoomChanged.notify_all();
  }

  Tkel7zCodec &FCodec;
  // Set once the pool has cut the thread count.
  size_t FBudget = 0;
  UInt32 FStreamLimit = 0;
  size_t FEntryLimit = 0;
  size_t FMaxRunBytes = 0;

  // Calling thread only.
  std::deque<std::unique_ptr<TEntry>> FOrder; // records read and not yet written, in order
  std::unique_ptr<TkelBlockRunCutter> FCutter; // the WavPack record being cut into runs
  TkelPieceDecode FPieceDecode = nullptr;      // of that record
  bool FRecordDamaged = false; // a piece of the record being written had decoding errors
  TkelUnpackBuffers FCallerBuffers; // of the pieces decoded by the calling thread
  // DSD in block layout: the group being put together from the frames of
  // the record being written (channels * kelDsdBlockSize bytes).
  std::shared_ptr<const TkelStreamFormat> FGroupFormat;
  std::vector<Byte> FGroup;
  size_t FGroupFill = 0;

  // The decoding buffers of each worker, by its index: only that worker's.
  std::vector<std::unique_ptr<TkelUnpackBuffers>> FWorkerBuffers;

  // Shared, under FLock.
  std::mutex FLock;
  std::condition_variable FRoomChanged, FProgress;
  TEntry *FHead = nullptr;     // the stream being written
  size_t FInFlight = 0;        // bytes of records read ahead and of chunks not yet written
  UInt32 FStreams = 0;         // stream entries not yet written
  bool FStop = false;

  // Last: it goes first, joining the workers while all the above is there.
  TkelWorkerPool FPool;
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
