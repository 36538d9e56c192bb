#include <algorithm>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "../common/kel7zWavPackGrowingRead.h"
#include "kel7zWavPackBlockLength.h"
#include "kel7zWavPackParallelPacker.h"

using NkelParallelPack::Backlog;

namespace
{

// The library contexts of the workers together allocate about this much at
// most: while a file of thousands of channels is read, fewer of its segments
// are in flight. The archive does not depend on the number of workers.
constexpr UInt64 kContextBytesOfAllWorkers = UInt64(512) << 20;

// Appends up to wanted bytes of the file to input. The bytes asked for join
// the backlog before they are read, so that progress never runs ahead of the
// packing.
size_t ReadGrowing(const TkelWavPackFileIO &io, const TkelWavPackParallelOutput &output, std::vector<Byte> &input,
                   size_t wanted)
{
  return kelReadGrowing(input, wanted, [&](Byte *data, size_t size) {
    Backlog(output, Int64(size), 0);
    const UInt32 n = io.Read(data, UInt32(size));
    Backlog(output, -Int64(size - n), 0);
    return size_t(n);
  });
}

} // namespace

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
        segment->Input.reserve(tail.size() + std::min(wanted, kelFirstGrowingRead));
        segment->Input.assign(tail.begin(), tail.end());
        got = ReadGrowing(io, FOutput, segment->Input, wanted);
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
