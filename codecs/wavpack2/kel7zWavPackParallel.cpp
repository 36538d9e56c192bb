#include "kel7zWavPackParallel.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "../../framework/kel7zCodec.h"
#include "../../wavpack/kelWavPack.h"
#include "../../wavpack/kelWavPackHeldError.h"
#include "../common/kel7zWavPackSamples.h"
#include "../common/kel7zWavPackWorkSize.h"
#include "../common/kel7zWavPackWorkers.h"

namespace
{

// A host may ask for any number of threads; more workers than this only cost memory.
constexpr UInt32 kMaxWorkers = 64;
// Every stream starts afresh, and from there the library's filter choices go
// their own way, a few percent better or worse block by block, until they
// meet those of a single stream again. So PCM segments are long: this many
// seconds, in whole blocks (at least one), which keeps the segments of a few
// long files enough to keep eight workers busy.
constexpr UInt64 kSegmentSeconds = 10;
// No more input bytes than this per segment, so that within the budget below
// every worker has one (a 24-bit 5.1 segment at 48 kHz is 5.5 s long).
constexpr UInt64 kMaxSegmentBytes = UInt64(6) << 20;
// Files of more channels than kFullLengthChannels: one block of the default length.
constexpr UInt64 kSegmentFrames = 131072;
// DSD frames are single bytes per channel (8 one-bit samples).
constexpr UInt64 kDsdSegmentFrames = 262144;
// The library refines its filter search from block to block, so a fresh stream
// starts worse than the blocks of a long one. Eight short blocks of the frames
// before the segment, packed and thrown away, bring the search most of the way
// back to where a single stream would be (longer or more pieces measured no
// better).
constexpr size_t kWarmUpPieces = 8;
constexpr UInt64 kWarmUpPieceFrames = 1024;
// In its extra modes 1 and 2 (levels 4 and 5) the library tries only two or
// four of its 256 filter sets per block, going on from the best one so far, so
// a stream's choice depends on the path there: pieces of 1024 frames choose by
// too little and may lead a fresh stream elsewhere for the whole segment
// (+0.96 % against one stream on a 24-bit 96 kHz file at level 4). Pieces of
// this length measured within +0.14 %, below zero on average; at the other
// levels they bought nothing for their time.
constexpr UInt64 kStepwiseSearchPieceFrames = 4096;
constexpr int kLastStepwiseSearchMode = 2;
// Files of up to this many channels (7.1 and below) take the segment length
// above. With more channels the frame counts shrink in proportion, so that a
// segment never holds more samples than eight full-length channels: the
// library keeps a whole block as 32-bit samples, every worker holds one, and
// at 256 channels a full-length one would be 128 MiB.
constexpr UInt64 kFullLengthChannels = 8;
// The input and packed output of the segments read and not yet written, and
// the bytes held behind them, stay within this many bytes per thread; reading
// waits when the next segment would go beyond it (and never when nothing is
// queued), and held bytes beyond it wait for the streams before them.
constexpr size_t kBytesInFlightPerThread = size_t(8) << 20;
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
  explicit TFile(const TkelWavPackStreamSetup &setup, Byte kind) : Setup(setup), Kind(kind)
  {
    const int qmode = setup.FileQMode;
    Dsd = qmode & QMODE_DSD_AUDIO;
    DsdBlocks = Dsd && (qmode & QMODE_DSD_IN_BLOCKS);
    Reorder = !Dsd && !setup.Table.empty() && (qmode & QMODE_REORDERED_CHANS);
  }
  const TkelWavPackStreamSetup Setup;
  const Byte Kind;
  bool Dsd = false, DsdBlocks = false, Reorder = false;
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
  if (setup.FileQMode & QMODE_DSD_AUDIO)
    return ForChannels(kDsdSegmentFrames, setup);
  if (UInt64(std::max(setup.Channels, 1)) > kFullLengthChannels)
    return ForChannels(kSegmentFrames, setup);
  const int blockSamples = setup.StreamConfig.block_samples;
  const UInt64 block = blockSamples > 0 ? UInt64(blockSamples) : 1;
  const UInt64 frameBytes = UInt64(std::max(setup.Width, 1)) * UInt64(std::max(setup.Channels, 1));
  const UInt64 rate = UInt64(std::max(setup.StreamConfig.sample_rate, 1));
  const UInt64 wanted = (kSegmentSeconds * rate + block - 1) / block;
  const UInt64 most = kMaxSegmentBytes / frameBytes / block;
  return std::max<UInt64>(std::min(wanted, most), 1) * block;
}

UInt64 kelWavPackWarmUpFrames(const TkelWavPackStreamSetup &setup)
{
  // DSD pieces are whole 4096-frame groups (the block layout reads no less).
  if (setup.FileQMode & QMODE_DSD_AUDIO)
    return WarmUpPieces(setup) * kelDsdBlockSize;
  const WavpackConfig &config = setup.StreamConfig;
  const bool stepwise = (config.flags & CONFIG_EXTRA_MODE) && config.xmode <= kLastStepwiseSearchMode;
  return WarmUpPieces(setup) * (stepwise ? kStepwiseSearchPieceFrames : kWarmUpPieceFrames);
}

class TkelWavPackParallelPacker::TImpl
{
public:
  TImpl(UInt32 threads, TkelWavPackParallelOutput output)
      : FThreads(std::min(std::max(threads, 1u), kMaxWorkers)), FOutput(std::move(output)),
        FBudget(size_t(FThreads) * kBytesInFlightPerThread)
  {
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

  ~TImpl()
  {
    {
      std::lock_guard<std::mutex> lock(FLock);
      FStop = true;
    }
    FWorkReady.notify_all();
    for (std::thread &worker : FWorkers)
      worker.join();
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
      FQueue.push_back(segment);
      FUnfinished++;
    }
    FOrder.emplace_back();
    FOrder.back().Segment = segment;
    kelStartWorker(FWorkers, FThreads, [this] { WorkerMain(); });
    FWorkReady.notify_one();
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

  // Moves the blocks made since the last call, and the input bytes they hold,
  // through the backlog. The library keeps the samples it is given until a
  // block is full: the input counts as packed with the blocks. A block starts
  // "wvpk", its size after 8 bytes; the frames it holds at 20 and its flags
  // at 24: the first block of each group (one per two channels) counts.
  void Packed(TSegment &segment)
  {
    const TkelWavPackStreamSetup &setup = segment.File->Setup;
    const size_t frameBytes = size_t(std::max(setup.Channels, 1)) * (segment.File->Dsd ? 1 : size_t(setup.Width));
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

  // Converts and packs size bytes of whole frames (DSD: whole block groups).
  // False when the run is being stopped.
  bool Feed(TSegment &segment, WavpackContext *context, Byte *data, size_t size, TBuffers &buffers)
  {
    const TFile &file = *segment.File;
    const int channels = file.Setup.Channels;
    const int qmode = file.Setup.FileQMode;
    // The bytes after the warm-up frames are in the backlog until packed.
    const bool counted = data >= segment.Input.data() + segment.WarmBytes;
    if (file.Dsd)
    {
      const size_t groupBytes = file.DsdBlocks ? size_t(channels) * kelDsdBlockSize : size_t(channels);
      const size_t groupFrames = file.DsdBlocks ? kelDsdBlockSize : 1;
      const size_t groupsPerCall = file.DsdBlocks ? 1 : kelDsdBlockSize;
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
        if (counted)
          Packed(segment);
      }
      return true;
    }
    const int width = file.Setup.Width;
    const size_t frameSize = size_t(width) * channels;
    size_t chunk = 65536;
    while (4 * chunk * channels > kelPackCallSize && chunk > 1)
      chunk /= 2;
    buffers.Samples.resize(chunk * channels);
    if (file.Reorder)
      buffers.Scratch.resize(frameSize);
    for (size_t pos = 0; pos < size;)
    {
      if (Stopping())
        return false;
      const size_t frames = std::min(chunk, (size - pos) / frameSize);
      if (frames == 0)
        break;
      if (file.Reorder)
        kelReorderFramesForPacking(data + pos, frames, channels, width, file.Setup.Table.data(),
                                   buffers.Scratch.data());
      kelBytesToSamples(buffers.Samples.data(), data + pos, qmode, width, frames * channels);
      if (!WavpackPackSamples(context, reinterpret_cast<int32_t *>(buffers.Samples.data()), uint32_t(frames)))
        kelRaisePackingError(segment.PendingError, "WavpackPackSamples", context);
      pos += frames * frameSize;
      if (counted)
        Packed(segment);
    }
    return true;
  }

  void PackSegment(TSegment &segment, TBuffers &buffers)
  {
    const TkelWavPackStreamSetup &setup = segment.File->Setup;
    TkelWavPackPackingContext packing(setup, SegmentBlockOutput, &segment, segment.PendingError);
    // Every stream must carry the layout the samples are reordered by.
    if (packing.Table() != setup.Table)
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
    size_t start = segment.WarmBytes;
    if (start == 0 && setup.FirstBlockFrames > 0)
    {
      // A file's first stream starts with the short first block of the one-thread path.
      const size_t frameBytes = size_t(setup.Width) * setup.Channels;
      start = size_t(std::min<UInt64>(segment.Input.size() / frameBytes, setup.FirstBlockFrames)) * frameBytes;
      if (!Feed(segment, context, segment.Input.data(), start, buffers))
        return;
      if (!WavpackFlushSamples(context))
        kelRaisePackingError(segment.PendingError, "WavpackFlushSamples", context);
    }
    if (!Feed(segment, context, segment.Input.data() + start, segment.Input.size() - start, buffers))
      return;
    if (!WavpackFlushSamples(context))
      kelRaisePackingError(segment.PendingError, "WavpackFlushSamples", context);
    Packed(segment);
    // Every frame is packed now (a block holds no more than its header says).
    Backlog(FOutput, -Int64(std::exchange(segment.Ahead, 0)), 0);
  }

  const UInt32 FThreads;
  const TkelWavPackParallelOutput FOutput;
  const size_t FBudget;
  size_t FSegmentBytes = 0; // the most input one segment of the file being read holds
  UInt64 FFileWorkers = 1;  // the most segments unfinished while the file is read

  // Calling thread only.
  std::vector<std::unique_ptr<TSegment>> FSlots;
  std::vector<TSegment *> FFree;
  std::deque<TItem> FOrder; // the places of the output not yet written, in order
  std::vector<std::thread> FWorkers;
  bool FFailed = false; // a stream or a write failed: nothing more is written

  // Shared, under FLock.
  std::mutex FLock;
  std::condition_variable FWorkReady, FSegmentDone;
  std::deque<TSegment *> FQueue;
  UInt32 FUnfinished = 0; // submitted, not yet done
  UInt32 FInputLimit = 0;
  size_t FInFlight = 0; // bytes of the segments acquired and not yet released, and of the held bytes
  bool FStop = false;
};

void TkelWavPackParallelPacker::TImpl::PackFile(const TkelWavPackStreamSetup &setup, Byte kind, UInt64 frameCount,
                                                const TkelWavPackFileIO &io)
{
  const bool dsd = setup.FileQMode & QMODE_DSD_AUDIO;
  const bool dsdBlocks = dsd && (setup.FileQMode & QMODE_DSD_IN_BLOCKS);
  if (setup.Channels <= 0 || (!dsd && setup.Width <= 0))
    RaiseHResult(E_UNEXPECTED);
  if (FFailed)
    RaiseHResult(E_FAIL);
  const std::shared_ptr<const TFile> file = std::make_shared<TFile>(setup, kind);
  // A unit is what the one-thread pump reads as a whole: a frame, or in the DSD
  // block layout a group of one 4096-byte block per channel.
  const UInt64 unitFrames = dsdBlocks ? kelDsdBlockSize : 1;
  const size_t unitBytes = dsd ? (dsdBlocks ? size_t(setup.Channels) * kelDsdBlockSize : size_t(setup.Channels))
                               : size_t(setup.Width) * setup.Channels;
  const UInt64 segmentUnits = std::max<UInt64>(kelWavPackSegmentFrames(setup) / unitFrames, 1);
  const UInt64 warmUnits = kelWavPackWarmUpFrames(setup) / unitFrames;
  const UInt64 warmPieces = WarmUpPieces(setup);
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
  // short second stream would cut them differently, which costs up to several
  // percent on short files. (Longer files end in a short stream of their own,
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
      const UInt64 leftUnits = dsdBlocks ? left / unitFrames + (left % unitFrames ? 1 : 0) : left;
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
