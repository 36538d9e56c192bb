#include "kel7zWavPackParallel.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include "../../framework/kel7zCodec.h"
#include "../../wavpack/kelWavPack.h"
#include "../../wavpack/kelWavPackHeldError.h"
#include "../common/kel7zWavPackWorkerPool.h"
#include "kel7zWavPackBlockLength.h"
#include "kel7zWavPackPump.h"

namespace
{

// What one worker holds besides its thread: its share of the budget of bytes
// in flight (the input and packed output of the segments read and not yet
// written, and the bytes held behind them), its pump's samples, and the
// library's context of a stereo stream in long blocks (1.5 MiB).
constexpr UInt64 kWorkerBytes = kelBytesInFlightPerWorker + kelWavPackPumpSampleBytes + (UInt64(2) << 20);
// A segment's input buffer starts at this size and doubles as its bytes
// arrive, so a header that declares more samples than the file has costs no
// memory for them.
constexpr size_t kFirstReadBytes = 65536;
// The library contexts of the workers together allocate about this much at
// most: while a file of thousands of channels is read, fewer of its segments
// are in flight. The archive does not depend on the number of workers.
constexpr UInt64 kContextBytesOfAllWorkers = UInt64(512) << 20;

// What every stream of one file is packed from.
struct TFile
{
  TFile(const TkelWavPackStreamSetup &setup, Byte kind) : Setup(setup), Kind(kind) {}
  const TkelWavPackStreamSetup Setup;
  const Byte Kind;
};

// One segment: the file's bytes (warm-up frames first), and what its worker made.
struct TSegment
{
  std::shared_ptr<const TFile> File;
  std::vector<Byte> Input;
  size_t WarmBytes = 0;
  size_t WarmPieceBytes = 0; // whole frames (DSD: block groups)
  std::vector<Byte> Output;
  TkelHeldError PendingError; // a failure inside the block-output callback
  std::exception_ptr Error;
  bool Done = false;
  size_t Counted = 0; // bytes of Input and Output counted as in flight
  size_t Ahead = 0;   // bytes of Input (after the warm-up) in the backlog, not yet packed
  size_t Made = 0;    // bytes of Output in the backlog, not yet written
};

// Bytes written by the calling thread while streams before them were packing.
struct THeld
{
  std::vector<Byte> Bytes;
  std::vector<std::pair<UInt32, UInt32>> Pieces; // packed stream, length
};

// One place in the output: a segment's stream or held bytes.
struct TItem
{
  TSegment *Segment = nullptr;
  std::unique_ptr<THeld> Held;
};

int SegmentBlockOutput(void *id, void *data, int32_t bcount)
{
  // No exception may cross the library: keep the failure for the worker.
  TSegment *segment = static_cast<TSegment *>(id);
  try
  {
    if (bcount > 0)
      segment->Output.insert(segment->Output.end(), static_cast<const Byte *>(data),
                             static_cast<const Byte *>(data) + bcount);
    return 1;
  }
  catch (...)
  {
    segment->PendingError.HoldCurrent();
    return 0;
  }
}

void Backlog(const TkelWavPackParallelOutput &output, Int64 input, Int64 made)
{
  if (output.Backlog)
    output.Backlog(input, made);
}

// Reads up to wanted bytes into input after its first start bytes. The buffer
// grows as the bytes arrive, never ahead of them by more than it holds already.
// The bytes asked for join the backlog before they are read, so that progress
// never runs ahead of the packing.
size_t ReadGrowing(const TkelWavPackFileIO &io, const TkelWavPackParallelOutput &output, std::vector<Byte> &input,
                   size_t start, size_t wanted)
{
  size_t got = 0;
  size_t step = std::min(wanted, kFirstReadBytes);
  while (step > 0)
  {
    input.reserve(start + got + step);
    input.resize(start + got + step);
    Backlog(output, Int64(step), 0);
    const UInt32 n = io.Read(input.data() + start + got, UInt32(step));
    Backlog(output, -Int64(step - n), 0);
    got += n;
    if (n < step)
      break;
    step = std::min(wanted - got, got);
  }
  input.resize(start + got);
  return got;
}

} // namespace

class TkelWavPackParallelPacker::TImpl
{
public:
  TImpl(UInt32 threads, TkelWavPackParallelOutput output)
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
  ~TImpl()
  {
    std::lock_guard<std::mutex> lock(FLock);
    FStop = true;
  }

  void PackFile(const TkelWavPackStreamSetup &setup, Byte kind, UInt64 frameCount, const TkelWavPackFileIO &io);

  void Write(UInt32 stream, const Byte *data, UInt32 size)
  {
    if (size == 0)
      return;
    WriteReady();
    if (FOrder.empty())
    {
      WriteOut([&] { FOutput.Write(stream, data, size); });
      return;
    }
    if (!FOrder.back().Held)
    {
      FOrder.emplace_back();
      FOrder.back().Held = std::make_unique<THeld>();
    }
    THeld &held = *FOrder.back().Held;
    const size_t before = held.Bytes.capacity();
    held.Bytes.insert(held.Bytes.end(), data, data + size);
    if (!held.Pieces.empty() && held.Pieces.back().first == stream && held.Pieces.back().second <= 0xFFFFFFFFu - size)
      held.Pieces.back().second += size;
    else
      held.Pieces.emplace_back(stream, size);
    Backlog(FOutput, 0, Int64(size));
    {
      std::lock_guard<std::mutex> lock(FLock);
      FInFlight += held.Bytes.capacity() - before;
    }
    // Held bytes beyond the budget wait for the streams before them.
    while (!FOrder.empty() && InFlight() > FBudget)
      WriteOldest();
  }

  void Finish()
  {
    while (!FFailed && !FOrder.empty())
      WriteOldest();
  }

private:
  size_t InFlight()
  {
    std::lock_guard<std::mutex> lock(FLock);
    return FInFlight;
  }

  // Runs a write of the host's output; a failing one ends the run's output.
  template <typename F> void WriteOut(F write)
  {
    if (FFailed)
      RaiseHResult(E_FAIL);
    try
    {
      write();
    }
    catch (...)
    {
      FFailed = true;
      throw;
    }
  }

  TSegment *Acquire()
  {
    TSegment *segment = FFree.back();
    FFree.pop_back();
    return segment;
  }

  // Counts the segment's buffers as they are now (after its input was read or grew).
  void Account(TSegment *segment)
  {
    std::lock_guard<std::mutex> lock(FLock);
    AccountLocked(segment, segment->Input.capacity() + segment->Output.capacity());
  }

  // The segment was written or dropped: its buffers go.
  void Release(TSegment *segment)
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

  void Submit(TSegment *segment)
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

  // Writes the oldest place of the output, waiting for its stream if need be.
  void WriteOldest()
  {
    TItem &front = FOrder.front();
    if (front.Segment)
    {
      TSegment *segment = front.Segment;
      {
        std::unique_lock<std::mutex> lock(FLock);
        WaitDone(lock, [&] { return segment->Done; });
      }
      if (segment->Error)
      {
        FFailed = true;
        std::rethrow_exception(segment->Error);
      }
      Backlog(FOutput, 0, -Int64(std::exchange(segment->Made, 0)));
      WriteOut([&] { FOutput.WriteStream(segment->File->Kind, segment->Output.data(), segment->Output.size()); });
      FOrder.pop_front();
      Release(segment);
      return;
    }
    std::unique_ptr<THeld> held = std::move(front.Held);
    FOrder.pop_front();
    Backlog(FOutput, 0, -Int64(held->Bytes.size()));
    size_t pos = 0;
    for (const std::pair<UInt32, UInt32> &piece : held->Pieces)
    {
      WriteOut([&] { FOutput.Write(piece.first, held->Bytes.data() + pos, piece.second); });
      pos += piece.second;
    }
    std::lock_guard<std::mutex> lock(FLock);
    FInFlight -= held->Bytes.capacity();
  }

  // Writes the places at the front of the output that need no waiting.
  void WriteReady()
  {
    while (!FFailed && !FOrder.empty())
    {
      if (FOrder.front().Segment)
      {
        std::lock_guard<std::mutex> lock(FLock);
        if (!FOrder.front().Segment->Done)
          return;
      }
      WriteOldest();
    }
  }

  // Waits for a segment to be done until ready() holds; meanwhile lets the
  // codec report progress.
  template <typename P> void WaitDone(std::unique_lock<std::mutex> &lock, P ready)
  {
    const auto poll = std::chrono::milliseconds(kelProgressPollInterval);
    while (!FSegmentDone.wait_for(lock, poll, ready))
      if (FOutput.Waiting)
      {
        lock.unlock();
        FOutput.Waiting();
        lock.lock();
      }
  }

  // Writes what is ready and waits (writing what becomes ready) until another
  // segment may be read.
  void WaitForRoom()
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

  bool RoomLocked() const
  {
    if (FFree.empty() || FUnfinished >= FInputLimit || FUnfinished >= FFileWorkers)
      return false;
    // With nothing queued nothing can be freed: a segment is read whatever it
    // costs (a file's first segment may be held, waiting for the next).
    return FOrder.empty() || FInFlight + FSegmentBytes <= FBudget;
  }

  void AccountLocked(TSegment *segment, size_t bytes)
  {
    FInFlight = FInFlight - segment->Counted + bytes;
    segment->Counted = bytes;
  }

  // A task of the pool: packs the segment with the worker's buffers; its
  // failure waits in the segment for the calling thread.
  void PackOnWorker(TSegment &segment, UInt32 worker)
  {
    try
    {
      PackSegment(segment, FWorkerBuffers[worker]);
    }
    catch (...)
    {
      segment.Error = std::current_exception();
    }
    // The input is not needed any more; only the output waits for its turn.
    std::vector<Byte>().swap(segment.Input);
    {
      std::lock_guard<std::mutex> lock(FLock);
      AccountLocked(&segment, segment.Output.capacity());
      segment.Done = true;
      FUnfinished--;
    }
    FSegmentDone.notify_all();
  }

  bool Stopping()
  {
    std::lock_guard<std::mutex> lock(FLock);
    return FStop;
  }

  // Moves the blocks made since the last call, and the input bytes they hold,
  // through the backlog. The library keeps the samples it is given until a
  // block is full: the input counts as packed with the blocks. A block starts
  // "wvpk", its size after 8 bytes; the frames it holds at 20 and its flags
  // at 24: the first block of each group (one per two channels) counts.
  void Packed(TSegment &segment)
  {
    const TkelWavPackStreamSetup &setup = segment.File->Setup;
    const size_t width = (setup.FileQMode & QMODE_DSD_AUDIO) ? 1 : size_t(setup.Width);
    const size_t frameBytes = size_t(std::max(setup.Channels, 1)) * width;
    const std::vector<Byte> &output = segment.Output;
    size_t in = 0;
    for (size_t pos = segment.Made; pos + 32 <= output.size();)
    {
      UInt32 size, frames, flags;
      std::memcpy(&size, &output[pos + 4], 4);
      std::memcpy(&frames, &output[pos + 20], 4);
      std::memcpy(&flags, &output[pos + 24], 4);
      if (flags & INITIAL_BLOCK)
        in += size_t(frames) * frameBytes;
      pos += size_t(size) + 8;
    }
    in = std::min(in, segment.Ahead);
    segment.Ahead -= in;
    Backlog(FOutput, -Int64(in), Int64(output.size() - segment.Made));
    segment.Made = output.size();
  }

  void PackSegment(TSegment &segment, TkelWavPackPumpBuffers &buffers)
  {
    const TkelWavPackStreamSetup &setup = segment.File->Setup;
    TkelWavPackPackingContext packing(setup, SegmentBlockOutput, &segment, segment.PendingError);
    // Every stream must carry the layout the samples are reordered by.
    if (packing.Table() != setup.Table)
      RaiseHResult(E_UNEXPECTED);
    // A file's first stream starts with the short first block of the one-thread path.
    TkelWavPackPump pump(packing.Get(), setup, segment.WarmBytes == 0 ? setup.FirstBlockFrames : 0, buffers,
                         segment.PendingError);
    pump.Stopping = [this] { return Stopping(); };
    const size_t unitBytes = pump.Unit().Bytes;
    Byte *input = segment.Input.data();
    if (segment.WarmBytes > 0)
    {
      // The frames before the segment, as short blocks, adapt the stream's
      // filters; those blocks are dropped, so the stream starts at the
      // segment's first frame.
      const size_t piece = segment.WarmPieceBytes;
      for (size_t pos = 0; pos < segment.WarmBytes; pos += piece)
      {
        if (!pump.Pack(input + pos, std::min(piece, segment.WarmBytes - pos) / unitBytes))
          return;
        pump.Flush();
      }
      segment.Output.clear();
    }
    // The bytes after the warm-up frames are in the backlog until packed.
    pump.Packed = [&] { Packed(segment); };
    if (!pump.Pack(input + segment.WarmBytes, (segment.Input.size() - segment.WarmBytes) / unitBytes))
      return;
    pump.Flush();
    Packed(segment);
    // Every frame is packed now (a block holds no more than its header says).
    Backlog(FOutput, -Int64(std::exchange(segment.Ahead, 0)), 0);
  }

  const TkelWavPackParallelOutput FOutput;
  size_t FBudget = 0;
  size_t FSegmentBytes = 0; // the most input one segment of the file being read holds
  UInt64 FFileWorkers = 1;  // the most segments unfinished while the file is read

  // Calling thread only.
  std::vector<std::unique_ptr<TSegment>> FSlots;
  std::vector<TSegment *> FFree;
  std::deque<TItem> FOrder; // the places of the output not yet written, in order
  bool FFailed = false; // a stream or a write failed: nothing more is written

  // Shared, under FLock.
  std::mutex FLock;
  std::condition_variable FSegmentDone;
  UInt32 FUnfinished = 0; // submitted, not yet done
  UInt32 FInputLimit = 0;
  size_t FInFlight = 0; // bytes of the segments acquired and not yet released, and of the held bytes
  bool FStop = false;

  // One per worker, by its index.
  std::unique_ptr<TkelWavPackPumpBuffers[]> FWorkerBuffers;
  // Last, so that it goes first: its tasks use everything above.
  TkelWorkerPool FPool;
};

void TkelWavPackParallelPacker::TImpl::PackFile(const TkelWavPackStreamSetup &setup, Byte kind, UInt64 frameCount,
                                                const TkelWavPackFileIO &io)
{
  const bool dsd = setup.FileQMode & QMODE_DSD_AUDIO;
  if (setup.Channels <= 0 || (!dsd && setup.Width <= 0))
    RaiseHResult(E_UNEXPECTED);
  if (FFailed)
    RaiseHResult(E_FAIL);
  const std::shared_ptr<const TFile> file = std::make_shared<TFile>(setup, kind);
  // A unit is what the one-thread path reads as a whole.
  const TkelWavPackUnit unit = kelWavPackUnit(setup);
  const UInt64 unitFrames = unit.Frames;
  const size_t unitBytes = unit.Bytes;
  const UInt64 segmentUnits = std::max<UInt64>(kelWavPackSegmentFrames(setup) / unitFrames, 1);
  const UInt64 warmUnits = kelWavPackWarmUpFrames(setup) / unitFrames;
  const UInt64 warmPieces = kelWavPackWarmUpPieces(setup);
  const UInt64 contextBytes = std::max<UInt64>(kelWavPackContextBytes(setup), 1);
  {
    std::lock_guard<std::mutex> lock(FLock);
    FSegmentBytes = size_t(warmUnits + segmentUnits) * unitBytes;
    FFileWorkers = std::max<UInt64>(kContextBytesOfAllWorkers / contextBytes, 1);
  }

  std::vector<Byte> tail; // the last frames read, warm-up of the next segment
  std::vector<Byte> rest; // bytes after the last whole unit
  UInt64 left = frameCount;
  bool ended = left == 0;
  std::exception_ptr readError;
  // The file's first segment, read but not yet submitted. A file of fewer than
  // two segments stays one stream, as with one thread: at the end of a stream
  // the library shares the last frames out between its last blocks, and a
  // short second stream would cut them differently, which costs most on short
  // files. (Longer files end in a short stream of their own,
  // so that the last worker of a file is not left alone with a long one.)
  TSegment *held = nullptr;
  bool first = true;
  bool started = false;
  const auto place = [&](TSegment *segment) {
    if (!started)
    {
      started = true;
      io.Started();
    }
    Submit(segment);
  };
  try
  {
    while (!ended)
    {
      WaitForRoom();
      UInt64 units = segmentUnits;
      // A block group counts as 4096 frames even past the count.
      const UInt64 leftUnits = left / unitFrames + (left % unitFrames ? 1 : 0);
      units = std::min(units, leftUnits);
      const size_t wanted = size_t(units) * unitBytes;
      TSegment *segment = Acquire();
      segment->File = file;
      size_t got = 0;
      try
      {
        segment->Input.reserve(tail.size() + std::min(wanted, kFirstReadBytes));
        segment->Input.assign(tail.begin(), tail.end());
        got = ReadGrowing(io, FOutput, segment->Input, tail.size(), wanted);
      }
      catch (...)
      {
        // The segments before this point are still written, as one thread would have.
        readError = std::current_exception();
        Release(segment);
        break;
      }
      const UInt64 gotUnits = got / unitBytes;
      const size_t remainder = got % unitBytes;
      segment->Ahead = size_t(gotUnits) * unitBytes;
      Backlog(FOutput, -Int64(remainder), 0); // written verbatim at the end
      if (remainder != 0)
        rest.assign(segment->Input.data() + tail.size() + (got - remainder),
                    segment->Input.data() + tail.size() + got);
      if (got < wanted)
        ended = true;
      const UInt64 frames = gotUnits * unitFrames;
      left = frames >= left ? 0 : left - frames;
      if (left == 0 || gotUnits == 0)
        ended = true;
      if (gotUnits == 0)
      {
        Release(segment);
        break;
      }
      if (held && gotUnits < segmentUnits)
      {
        // Short, so the last piece of a file of less than two segments.
        const auto begin = segment->Input.begin() + std::ptrdiff_t(tail.size());
        held->Input.insert(held->Input.end(), begin, begin + std::ptrdiff_t(gotUnits * unitBytes));
        held->Ahead += std::exchange(segment->Ahead, 0);
        Account(held);
        Release(segment);
        break;
      }
      segment->Input.resize(tail.size() + size_t(gotUnits) * unitBytes);
      segment->WarmBytes = tail.size();
      segment->WarmPieceBytes = std::max<size_t>(tail.size() / unitBytes / warmPieces, 1) * unitBytes;
      const size_t keep = size_t(std::min(warmUnits, gotUnits)) * unitBytes;
      tail.assign(segment->Input.end() - keep, segment->Input.end());
      Account(segment);
      if (held)
        place(std::exchange(held, nullptr));
      if (first)
      {
        held = segment;
        first = false;
      }
      else
        place(segment);
    }
    if (held)
      place(std::exchange(held, nullptr));
  }
  catch (...)
  {
    if (held)
      Release(held);
    throw;
  }
  if (readError)
    std::rethrow_exception(readError);
  if (!rest.empty())
    io.WriteVerbatim(rest.data(), UInt32(rest.size()));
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
