#include "kel7zWavPackParallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "../wavpack/kelWavPack.h"
#include "../wavpack/kelWavPackHeldError.h"
#include "kel7zWavPackPackingContext.h"
#include "kel7zWavPackSamples.h"

namespace
{

// A host may ask for any number of threads; more workers than this only cost memory.
constexpr UInt32 kMaxWorkers = 64;
// PCM segments are one WavPack block of the default length: small enough to
// keep every worker busy up to the end of a file, and, with the warm-up below,
// no larger than one stream of the whole file (measured at every level).
constexpr UInt64 kSegmentFrames = 131072;
// DSD frames are single bytes per channel (8 one-bit samples).
constexpr UInt64 kDsdSegmentFrames = 262144;
// The library refines its filter search from block to block, so a fresh stream
// starts worse than the blocks of a long one. Eight short blocks of the frames
// before the segment, packed and thrown away, bring the search back to where a
// single stream would be.
constexpr size_t kWarmUpPieces = 8;
constexpr UInt64 kWarmUpPieceFrames = 1024;
// Files of up to this many channels (7.1 and below) take the frame counts
// above. With more channels the counts shrink in proportion, so that a segment
// never holds more samples than eight full-length channels: the library keeps
// a whole segment as 32-bit samples, every worker holds one, and at 256
// channels a full-length one would be 128 MiB.
constexpr UInt64 kFullLengthChannels = 8;
// The input and packed output of the segments read and not yet written stay
// within this many bytes per thread; reading waits when the next segment would
// go beyond it (and never when nothing is in flight). Stereo and 5.1 segments
// are far below it, so only files of many channels are held back.
constexpr size_t kBytesInFlightPerThread = size_t(8) << 20;
// A segment's input buffer starts at this size and doubles as its bytes
// arrive, so a header that declares more samples than the file has costs no
// memory for them.
constexpr size_t kFirstReadBytes = 65536;
// The library contexts of a file's workers together allocate about this much
// at most; files of thousands of channels get fewer workers. The archive does
// not depend on the number of workers.
constexpr UInt64 kContextBytesOfAllWorkers = UInt64(512) << 20;

// One segment: the file's bytes (warm-up frames first), and what its worker made.
struct TSegment
{
  std::vector<Byte> Input;
  size_t WarmBytes = 0;
  size_t WarmPieceBytes = 0; // whole frames (DSD: block groups)
  std::vector<Byte> Output;
  TkelHeldError PendingError; // a failure inside the block-output callback
  std::exception_ptr Error;
  bool Done = false;
  size_t Counted = 0; // bytes of Input and Output counted as in flight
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

class TParallelPacker
{
public:
  // segmentBytes: the most input one segment holds, warm-up frames included.
  TParallelPacker(const TkelWavPackStreamSetup &setup, UInt32 threads, size_t segmentBytes)
      : FSetup(setup), FThreads(std::min(std::max(threads, 1u), kMaxWorkers)), FSegmentBytes(segmentBytes),
        FBudget(size_t(FThreads) * kBytesInFlightPerThread)
  {
    const int qmode = setup.FileQMode;
    FDsd = qmode & QMODE_DSD_AUDIO;
    FDsdBlocks = FDsd && (qmode & QMODE_DSD_IN_BLOCKS);
    FReorder = !FDsd && !setup.Table.empty() && (qmode & QMODE_REORDERED_CHANS);
    // At most threads + 2 segments hold their input (every worker busy, one
    // being read, one queued); up to threads more may wait, holding only their
    // packed output, for an older one to be written. Without that slack a
    // segment that packs slowly would leave the other workers idle.
    FInputLimit = FThreads + 2;
    for (UInt32 i = 0; i < 2 * FThreads + 2; i++)
    {
      FSlots.push_back(std::make_unique<TSegment>());
      FFree.push_back(FSlots.back().get());
    }
  }

  ~TParallelPacker()
  {
    {
      std::lock_guard<std::mutex> lock(FLock);
      FStop = true;
    }
    FWorkReady.notify_all();
    for (std::thread &worker : FWorkers)
      worker.join();
  }

  bool Idle() const { return FOrder.empty(); }

  // Whether another segment may be read now.
  bool MayRead()
  {
    std::lock_guard<std::mutex> lock(FLock);
    return RoomLocked();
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
    std::vector<Byte>().swap(segment->Input);
    std::vector<Byte>().swap(segment->Output);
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
      FQueue.push_back(segment);
      FUnfinished++;
    }
    FOrder.push_back(segment);
    if (FWorkers.size() < FThreads)
    {
      try
      {
        FWorkers.emplace_back(&TParallelPacker::WorkerMain, this);
      }
      catch (...)
      {
        // The workers there are go on with the queue; with none the run fails.
        if (FWorkers.empty())
          throw;
      }
    }
    FWorkReady.notify_one();
  }

  // Waits until the oldest segment is done (returned, to be written) or, when
  // reading may go on, until another segment may be read (null). Null also
  // when nothing is in flight and nothing more will be read.
  TSegment *WaitOldestOrRoom(bool reading)
  {
    if (FOrder.empty() && !reading)
      return nullptr;
    TSegment *oldest = FOrder.empty() ? nullptr : FOrder.front();
    {
      std::unique_lock<std::mutex> lock(FLock);
      FSegmentDone.wait(lock, [&] { return (oldest && oldest->Done) || (reading && RoomLocked()); });
      if (!oldest || !oldest->Done)
        return nullptr;
    }
    FOrder.pop_front();
    return oldest;
  }

private:
  bool RoomLocked() const
  {
    if (FFree.empty() || FUnfinished >= FInputLimit)
      return false;
    // With nothing submitted no worker can free anything: a segment is read
    // whatever it costs (a file's first segment may be held, waiting for the next).
    return FOrder.empty() || FInFlight + FSegmentBytes <= FBudget;
  }

  void AccountLocked(TSegment *segment, size_t bytes)
  {
    FInFlight = FInFlight - segment->Counted + bytes;
    segment->Counted = bytes;
  }

  struct TBuffers
  {
    std::vector<Int32> Samples;
    std::vector<Byte> Scratch;
  };

  void WorkerMain()
  {
    TBuffers buffers;
    for (;;)
    {
      TSegment *segment;
      {
        std::unique_lock<std::mutex> lock(FLock);
        FWorkReady.wait(lock, [this] { return FStop || !FQueue.empty(); });
        if (FStop)
          return;
        segment = FQueue.front();
        FQueue.pop_front();
      }
      try
      {
        PackSegment(*segment, buffers);
      }
      catch (...)
      {
        segment->Error = std::current_exception();
      }
      // The input is not needed any more; only the output waits for its turn.
      std::vector<Byte>().swap(segment->Input);
      {
        std::lock_guard<std::mutex> lock(FLock);
        AccountLocked(segment, segment->Output.capacity());
        segment->Done = true;
        FUnfinished--;
      }
      FSegmentDone.notify_all();
    }
  }

  bool Stopping()
  {
    std::lock_guard<std::mutex> lock(FLock);
    return FStop;
  }

  // Converts and packs size bytes of whole frames (DSD: whole block groups).
  // False when the run is being stopped.
  bool Feed(TSegment &segment, WavpackContext *context, Byte *data, size_t size, TBuffers &buffers)
  {
    const int channels = FSetup.Channels;
    const int qmode = FSetup.FileQMode;
    if (FDsd)
    {
      const size_t groupBytes = FDsdBlocks ? size_t(channels) * kelDsdBlockSize : size_t(channels);
      const size_t groupFrames = FDsdBlocks ? kelDsdBlockSize : 1;
      const size_t groupsPerCall = FDsdBlocks ? 1 : kelDsdBlockSize;
      buffers.Samples.resize(size_t(channels) * kelDsdBlockSize);
      for (size_t pos = 0; pos < size;)
      {
        if (Stopping())
          return false;
        const size_t groups = std::min(groupsPerCall, (size - pos) / groupBytes);
        const size_t frames = groups * groupFrames;
        if (frames == 0)
          break;
        kelDsdBytesToSamples(buffers.Samples.data(), data + pos, qmode, channels, frames);
        if (!WavpackPackSamples(context, reinterpret_cast<int32_t *>(buffers.Samples.data()), uint32_t(frames)))
          kelRaisePackingError(segment.PendingError, "WavpackPackSamples", context);
        pos += groups * groupBytes;
      }
      return true;
    }
    const int width = FSetup.Width;
    const size_t frameSize = size_t(width) * channels;
    size_t chunk = 65536;
    while (4 * chunk * channels > 0x200000 && chunk > 1)
      chunk /= 2;
    buffers.Samples.resize(chunk * channels);
    if (FReorder)
      buffers.Scratch.resize(frameSize);
    for (size_t pos = 0; pos < size;)
    {
      if (Stopping())
        return false;
      const size_t frames = std::min(chunk, (size - pos) / frameSize);
      if (frames == 0)
        break;
      if (FReorder)
        kelReorderFramesForPacking(data + pos, frames, channels, width, FSetup.Table.data(), buffers.Scratch.data());
      kelBytesToSamples(buffers.Samples.data(), data + pos, qmode, width, frames * channels);
      if (!WavpackPackSamples(context, reinterpret_cast<int32_t *>(buffers.Samples.data()), uint32_t(frames)))
        kelRaisePackingError(segment.PendingError, "WavpackPackSamples", context);
      pos += frames * frameSize;
    }
    return true;
  }

  void PackSegment(TSegment &segment, TBuffers &buffers)
  {
    TkelWavPackPackingContext packing(FSetup, SegmentBlockOutput, &segment, segment.PendingError);
    // Every stream must carry the layout the samples are reordered by.
    if (packing.Table() != FSetup.Table)
      RaiseHResult(E_UNEXPECTED);
    WavpackContext *context = packing.Get();
    if (segment.WarmBytes > 0)
    {
      // The frames before the segment, as short blocks, adapt the stream's
      // filters; those blocks are dropped, so the stream starts at the
      // segment's first frame.
      const size_t piece = segment.WarmPieceBytes;
      for (size_t pos = 0; pos < segment.WarmBytes; pos += piece)
      {
        if (!Feed(segment, context, segment.Input.data() + pos, std::min(piece, segment.WarmBytes - pos), buffers))
          return;
        if (!WavpackFlushSamples(context))
          kelRaisePackingError(segment.PendingError, "WavpackFlushSamples", context);
      }
      segment.Output.clear();
    }
    if (!Feed(segment, context, segment.Input.data() + segment.WarmBytes, segment.Input.size() - segment.WarmBytes,
              buffers))
      return;
    if (!WavpackFlushSamples(context))
      kelRaisePackingError(segment.PendingError, "WavpackFlushSamples", context);
  }

  const TkelWavPackStreamSetup &FSetup;
  const UInt32 FThreads;
  const size_t FSegmentBytes, FBudget;
  bool FDsd = false, FDsdBlocks = false, FReorder = false;

  // Calling thread only.
  std::vector<std::unique_ptr<TSegment>> FSlots;
  std::vector<TSegment *> FFree;
  std::deque<TSegment *> FOrder; // submitted, in file order
  std::vector<std::thread> FWorkers;

  // Shared, under FLock.
  std::mutex FLock;
  std::condition_variable FWorkReady, FSegmentDone;
  std::deque<TSegment *> FQueue;
  UInt32 FUnfinished = 0; // submitted, not yet done
  UInt32 FInputLimit = 0;
  size_t FInFlight = 0; // bytes of the segments acquired and not yet released
  bool FStop = false;
};

// Reads up to wanted bytes into input after its first start bytes. The buffer
// grows as the bytes arrive, never ahead of them by more than it holds already.
size_t ReadGrowing(const TkelWavPackSegmentIO &io, std::vector<Byte> &input, size_t start, size_t wanted)
{
  size_t got = 0;
  size_t step = std::min(wanted, kFirstReadBytes);
  while (step > 0)
  {
    input.reserve(start + got + step);
    input.resize(start + got + step);
    const UInt32 n = io.Read(input.data() + start + got, UInt32(step));
    got += n;
    if (n < step)
      break;
    step = std::min(wanted - got, got);
  }
  input.resize(start + got);
  return got;
}

// A frame count of the first eight channels, shrunk in proportion beyond them.
UInt64 ForChannels(UInt64 frames, const TkelWavPackStreamSetup &setup)
{
  const UInt64 channels = UInt64(std::max(setup.Channels, 1));
  if (channels <= kFullLengthChannels)
    return frames;
  return std::max<UInt64>(frames * kFullLengthChannels / channels, 1);
}

// Fewer warm-up pieces with more channels, each as long as ever: blocks much
// shorter than 1024 frames adapt the filters too little to be worth packing.
UInt64 WarmUpPieces(const TkelWavPackStreamSetup &setup) { return ForChannels(kWarmUpPieces, setup); }

} // namespace

UInt64 kelWavPackSegmentFrames(const TkelWavPackStreamSetup &setup)
{
  return ForChannels((setup.FileQMode & QMODE_DSD_AUDIO) ? kDsdSegmentFrames : kSegmentFrames, setup);
}

UInt64 kelWavPackWarmUpFrames(const TkelWavPackStreamSetup &setup)
{
  // DSD pieces are whole 4096-frame groups (the block layout reads no less).
  return WarmUpPieces(setup) * ((setup.FileQMode & QMODE_DSD_AUDIO) ? kelDsdBlockSize : kWarmUpPieceFrames);
}

void kelPackSamplesParallel(const TkelWavPackStreamSetup &setup, UInt64 frameCount, UInt32 threads,
                            const TkelWavPackSegmentIO &io)
{
  const bool dsd = setup.FileQMode & QMODE_DSD_AUDIO;
  const bool dsdBlocks = dsd && (setup.FileQMode & QMODE_DSD_IN_BLOCKS);
  if (setup.Channels <= 0 || (!dsd && setup.Width <= 0))
    RaiseHResult(E_UNEXPECTED);
  // A unit is what the one-thread pump reads as a whole: a frame, or in the DSD
  // block layout a group of one 4096-byte block per channel.
  const UInt64 unitFrames = dsdBlocks ? kelDsdBlockSize : 1;
  const size_t unitBytes = dsd ? (dsdBlocks ? size_t(setup.Channels) * kelDsdBlockSize : size_t(setup.Channels))
                               : size_t(setup.Width) * setup.Channels;
  const UInt64 segmentUnits = std::max<UInt64>(kelWavPackSegmentFrames(setup) / unitFrames, 1);
  const UInt64 warmUnits = kelWavPackWarmUpFrames(setup) / unitFrames;
  const UInt64 warmPieces = WarmUpPieces(setup);

  const size_t segmentBytes = size_t(warmUnits + segmentUnits) * unitBytes;

  const UInt64 contextBytes = std::max<UInt64>(kelWavPackContextBytes(setup), 1);
  threads = UInt32(std::min<UInt64>(threads, std::max<UInt64>(kContextBytesOfAllWorkers / contextBytes, 1)));
  TParallelPacker packer(setup, threads, segmentBytes);
  std::vector<Byte> tail; // the last frames read, warm-up of the next segment
  std::vector<Byte> rest; // bytes after the last whole unit
  UInt64 left = frameCount;
  bool ended = left == 0;
  std::exception_ptr readError;
  // The file's first segment, read but not yet submitted. A file of fewer than
  // two segments stays one stream, as with one thread: at the end of a stream
  // the library shares the last frames out between its last blocks, and a
  // short second stream would cut them differently, which costs up to several
  // percent on short files. (Longer files end in a short stream of their own,
  // so that the last worker of a file is not left alone with a long one.)
  TSegment *held = nullptr;
  bool first = true;
  for (;;)
  {
    while (!ended && packer.MayRead())
    {
      UInt64 units = segmentUnits;
      // A block group counts as 4096 frames even past the count.
      const UInt64 leftUnits = dsdBlocks ? left / unitFrames + (left % unitFrames ? 1 : 0) : left;
      units = std::min(units, leftUnits);
      const size_t wanted = size_t(units) * unitBytes;
      TSegment *segment = packer.Acquire();
      size_t got = 0;
      try
      {
        segment->Input.reserve(tail.size() + std::min(wanted, kFirstReadBytes));
        segment->Input.assign(tail.begin(), tail.end());
        got = ReadGrowing(io, segment->Input, tail.size(), wanted);
      }
      catch (...)
      {
        // The segments before this point are still written, as one thread would have.
        readError = std::current_exception();
        ended = true;
        packer.Release(segment);
        break;
      }
      const UInt64 gotUnits = got / unitBytes;
      const size_t remainder = got % unitBytes;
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
        packer.Release(segment);
        break;
      }
      if (held && gotUnits < segmentUnits)
      {
        // Short, so the last piece of a file of less than two segments.
        const auto begin = segment->Input.begin() + std::ptrdiff_t(tail.size());
        held->Input.insert(held->Input.end(), begin, begin + std::ptrdiff_t(gotUnits * unitBytes));
        packer.Account(held);
        packer.Release(segment);
        break;
      }
      segment->Input.resize(tail.size() + size_t(gotUnits) * unitBytes);
      segment->WarmBytes = tail.size();
      segment->WarmPieceBytes = std::max<size_t>(tail.size() / unitBytes / warmPieces, 1) * unitBytes;
      const size_t keep = size_t(std::min(warmUnits, gotUnits)) * unitBytes;
      tail.assign(segment->Input.end() - keep, segment->Input.end());
      packer.Account(segment);
      if (held)
      {
        packer.Submit(held);
        held = nullptr;
      }
      if (first)
      {
        held = segment;
        first = false;
      }
      else
        packer.Submit(segment);
    }
    if (held && ended)
    {
      packer.Submit(held);
      held = nullptr;
    }
    TSegment *segment = packer.WaitOldestOrRoom(!ended);
    if (!segment)
    {
      if (ended && packer.Idle())
        break;
      continue;
    }
    if (segment->Error)
      std::rethrow_exception(segment->Error);
    io.WriteStream(segment->Output.data(), segment->Output.size());
    packer.Release(segment);
  }
  if (readError)
    std::rethrow_exception(readError);
  if (!rest.empty())
    io.WriteVerbatim(rest.data(), UInt32(rest.size()));
}
