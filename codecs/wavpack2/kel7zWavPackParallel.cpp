#include "kel7zWavPackParallel.h"

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "../common/kel7zWavPackWorkerPool.h"
#include "kel7zWavPackParallelPacker.h"

namespace
{

// What one worker holds besides its thread: its share of the budget of bytes
// in flight (the input and packed output of the segments read and not yet
// written, and the bytes held behind them), its pump's samples, and the
// library's context of a stereo stream in long blocks (1.5 MiB).
constexpr UInt64 kWorkerBytes = kelBytesInFlightPerWorker + kelWavPackPumpSampleBytes + (UInt64(2) << 20);

} // namespace

namespace NkelParallelPack
{

void Backlog(const TkelWavPackParallelOutput &output, Int64 input, Int64 made)
{
  if (output.Backlog)
    output.Backlog(input, made);
}

} // namespace NkelParallelPack

using NkelParallelPack::Backlog;
using NkelParallelPack::TSegment;

TkelWavPackParallelPacker::TImpl::TImpl(UInt32 threads, TkelWavPackParallelOutput output)
    : FOutput(std::move(output)), FPool(threads, kWorkerBytes)
{
  const UInt32 workers = FPool.Workers();
  // Reading waits when the next segment would take the bytes in flight
  // beyond the budget (and never when nothing is queued), and held bytes
  // beyond it wait for the streams before them.
  FBudget = FPool.Budget();
  FWorkerBuffers = std::make_unique<TkelWavPackPumpBuffers[]>(workers);
  // At most workers + 2 segments hold their input (every worker busy, one
  // being read, one queued); up to workers more may wait, holding only their
  // packed output, for an older one to be written. Without that slack a
  // segment that packs slowly would leave the other workers idle.
  FInputLimit = workers + 2;
  for (UInt32 i = 0; i < 2 * workers + 2; i++)
  {
    FSlots.push_back(std::make_unique<TSegment>());
    FFree.push_back(FSlots.back().get());
  }
}

// The segments being packed stop at their next chunk; the pool, the last
// member, then drops those not started and waits for the others.
TkelWavPackParallelPacker::TImpl::~TImpl()
{
  std::lock_guard<std::mutex> lock(FLock);
  FStop = true;
}

size_t TkelWavPackParallelPacker::TImpl::InFlight()
{
  std::lock_guard<std::mutex> lock(FLock);
  return FInFlight;
}

TSegment *TkelWavPackParallelPacker::TImpl::Acquire()
{
  TSegment *segment = FFree.back();
  FFree.pop_back();
  return segment;
}

// Counts the segment's buffers as they are now (after its input was read or grew).
void TkelWavPackParallelPacker::TImpl::Account(TSegment *segment)
{
  std::lock_guard<std::mutex> lock(FLock);
  AccountLocked(segment, segment->Input.capacity() + segment->Output.capacity());
}

// The segment was written or dropped: its buffers go.
void TkelWavPackParallelPacker::TImpl::Release(TSegment *segment)
{
  Backlog(FOutput, -Int64(std::exchange(segment->Ahead, 0)), -Int64(std::exchange(segment->Made, 0)));
  std::vector<Byte>().swap(segment->Input);
  std::vector<Byte>().swap(segment->Output);
  segment->File.reset();
  {
    std::lock_guard<std::mutex> lock(FLock);
    AccountLocked(segment, 0);
  }
  FFree.push_back(segment);
}

void TkelWavPackParallelPacker::TImpl::Submit(TSegment *segment)
{
  segment->Output.clear();
  segment->PendingError.Clear();
  segment->Error = nullptr;
  segment->Done = false;
  {
    std::lock_guard<std::mutex> lock(FLock);
    FUnfinished++;
  }
  try
  {
    FPool.Submit([this, segment](UInt32 worker) { PackOnWorker(*segment, worker); });
  }
  catch (...)
  {
    // No worker could start: the segment takes no place in the output.
    {
      std::lock_guard<std::mutex> lock(FLock);
      FUnfinished--;
    }
    Release(segment);
    throw;
  }
  FOrder.emplace_back();
  FOrder.back().Segment = segment;
}

// Writes what is ready and waits (writing what becomes ready) until another
// segment may be read.
void TkelWavPackParallelPacker::TImpl::WaitForRoom()
{
  for (;;)
  {
    WriteReady();
    TSegment *oldest = FOrder.empty() ? nullptr : FOrder.front().Segment;
    {
      std::unique_lock<std::mutex> lock(FLock);
      WaitDone(lock, [&] { return (oldest && oldest->Done) || RoomLocked(); });
      if (RoomLocked())
        return;
    }
  }
}

bool TkelWavPackParallelPacker::TImpl::RoomLocked() const
{
  if (FFree.empty() || FUnfinished >= FInputLimit || FUnfinished >= FFileWorkers)
    return false;
  // With nothing queued nothing can be freed: a segment is read whatever it
  // costs (a file's first segment may be held, waiting for the next).
  return FOrder.empty() || FInFlight + FSegmentBytes <= FBudget;
}

void TkelWavPackParallelPacker::TImpl::AccountLocked(TSegment *segment, size_t bytes)
{
  FInFlight = FInFlight - segment->Counted + bytes;
  segment->Counted = bytes;
}

TkelWavPackParallelPacker::TkelWavPackParallelPacker(UInt32 threads, TkelWavPackParallelOutput output)
    : FImpl(std::make_unique<TImpl>(threads, std::move(output)))
{
}

TkelWavPackParallelPacker::~TkelWavPackParallelPacker() = default;

void TkelWavPackParallelPacker::PackFile(const TkelWavPackStreamSetup &setup, Byte kind, UInt64 frameCount,
                                         const TkelWavPackFileIO &io)
{
  FImpl->PackFile(setup, kind, frameCount, io);
}

void TkelWavPackParallelPacker::Write(UInt32 stream, const Byte *data, UInt32 size)
{
  FImpl->Write(stream, data, size);
}

void TkelWavPackParallelPacker::Finish() { FImpl->Finish(); }
