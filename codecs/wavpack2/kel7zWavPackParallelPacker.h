// The parallel packer of kel7zWavPackParallel.h: what its parts share.
// The calling thread keeps the segments, the budget of bytes in flight
// (kel7zWavPackParallel.cpp) and the order of the output with the bytes held
// in it (kel7zWavPackParallelPackOrder.cpp), and reads each file into
// segments (kel7zWavPackParallelPackRead.cpp); the workers pack the segments
// (kel7zWavPackParallelPackSegment.cpp).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "../../framework/kel7zCodec.h"
#include "../../wavpack/kelWavPackHeldError.h"
#include "../common/kel7zWavPackWorkerPool.h"
#include "kel7zWavPackParallel.h"
#include "kel7zWavPackPump.h"

namespace NkelParallelPack
{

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

void Backlog(const TkelWavPackParallelOutput &output, Int64 input, Int64 made);

} // namespace NkelParallelPack

class TkelWavPackParallelPacker::TImpl
{
  using TFile = NkelParallelPack::TFile;
  using TSegment = NkelParallelPack::TSegment;
  using THeld = NkelParallelPack::THeld;
  using TItem = NkelParallelPack::TItem;

public:
  TImpl(UInt32 threads, TkelWavPackParallelOutput output);
  ~TImpl();

  void PackFile(const TkelWavPackStreamSetup &setup, Byte kind, UInt64 frameCount, const TkelWavPackFileIO &io);

  void Write(UInt32 stream, const Byte *data, UInt32 size);
  void Finish();

private:
  size_t InFlight();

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

  TSegment *Acquire();
  void Account(TSegment *segment);
  void Release(TSegment *segment);
  void Submit(TSegment *segment);
  void WriteOldest();
  void WriteReady();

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

  void WaitForRoom();
  bool RoomLocked() const;
  void AccountLocked(TSegment *segment, size_t bytes);
  void PackOnWorker(TSegment &segment, UInt32 worker);
  bool Stopping();
  void Packed(TSegment &segment);
  void PackSegment(TSegment &segment, TkelWavPackPumpBuffers &buffers);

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
