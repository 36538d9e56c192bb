// The parallel unpacker of kel7zWavPackParallelUnpack.h: what its parts
// share. The calling thread keeps the order of the records read ahead and the
// budget (kel7zWavPackParallelUnpack.cpp), reads records and pieces of them
// ahead (kel7zWavPackParallelUnpackReadAhead.cpp) and puts the DSD frames of
// records in block layout back into groups
// (kel7zWavPackParallelUnpackDsdGroups.cpp); the workers decode
// (kel7zWavPackParallelUnpackWorker.cpp).
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "../common/kel7zWavPackBlockRuns.h"
#include "../common/kel7zWavPackWorkerPool.h"
#include "../common/kel7zWavPackWorkSize.h"
#include "kel7zWavPackParallelUnpack.h"

namespace NkelParallelUnpack
{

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

bool IsCancel(const std::exception_ptr &error);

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
  TUnpacker(Tkel7zCodec &codec, UInt32 threads);
  ~TUnpacker();

  void Run(TkelRecordListReader &records, const TkelPrepareRecord &prepare);

private:
  // ------------------------------------------------ calling thread

  bool OnWorker(const TkelRecordHead &head, const TkelPreparedRecord &record) const;
  static bool InRuns(const TkelRecordHead &head, const TkelPreparedRecord &record);
  bool NeedsRoom(const TkelRecordHead *next, const TkelPreparedRecord &record, UInt64 &room) const;

  enum class TPieceRead
  {
    Submitted,
    Deferred,  // the piece is decoded by the calling thread at its turn
    HostFailed // nothing after it can be read
  };

  TPieceRead ReadPiece();
  void DecodeStreamed(const std::vector<Byte> &bytes, const std::shared_ptr<const TkelStreamFormat> &format,
                      UInt64 length, TkelPieceDecode decode, int groupOffset);
  static bool InGroups(const TkelStreamFormat *format);
  void WriteDsdFrames(const Int32 *samples, size_t frames, bool damaged);
  void EndGroups();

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

  UInt32 ReadAhead(Byte *data, UInt32 size, std::exception_ptr &failure);
  void AddFailure(std::exception_ptr failure);
  bool HasRoomFor(UInt64 length);
  bool ReadStream(UInt64 length, TkelStreamDecode decode);
  void Submit(TEntry *entry);
  void Write(const TChunk &chunk);
  void Write(const Byte *data, size_t size, bool damaged);

  // ------------------------------------------------ shared, under FLock

  bool RoomLocked(UInt64 length) const;

  // ------------------------------------------------ workers

  class TWorkerSink;
  void Push(TEntry *entry, TChunk &chunk);
  void Decode(TEntry *entry, UInt32 worker);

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

} // namespace NkelParallelUnpack
