/*
 * Keeps the output in order on the calling thread. FOrder queues segments and held bytes, and
 * writing always takes its front. Write first drains the places that are ready, then passes its
 * bytes straight on if the queue is empty, or else appends them to a held place at the back.
 * Finish drains the rest, waiting for each segment's worker, and stops once FFailed is set.
 */
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "kel7zWavPackParallelPacker.h"

using NkelParallelPack::Backlog;

void TkelWavPackParallelPacker::TImpl::Write(UInt32 stream, const Byte *data, UInt32 size)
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
  // Pieces merge only while their length fits 32 bits: after a piece of 0xFFFFFFF0 bytes, 15 more
  // join it but 16 start a new one.
  if (!held.Pieces.empty() && held.Pieces.back().first == stream && held.Pieces.back().second <= 0xFFFFFFFFu - size)
    held.Pieces.back().second += size;
  else
    held.Pieces.emplace_back(stream, size);
  Backlog(FOutput, 0, Int64(size));
  {
    std::lock_guard<std::mutex> lock(FLock);
    // Growth in capacity is counted, not size, to match the capacity WriteOldest subtracts.
    FInFlight += held.Bytes.capacity() - before;
  }
  // Held bytes beyond the budget wait for the streams before them.
  while (!FOrder.empty() && InFlight() > FBudget)
    WriteOldest();
}

void TkelWavPackParallelPacker::TImpl::Finish()
{
  while (!FFailed && !FOrder.empty())
    WriteOldest();
}

// Writes the oldest place of the output, waiting for its stream if need be.
void TkelWavPackParallelPacker::TImpl::WriteOldest()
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
    // Made becomes zero here so that Release does not take the same bytes off the backlog twice.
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
void TkelWavPackParallelPacker::TImpl::WriteReady()
{
  while (!FFailed && !FOrder.empty())
  {
    if (FOrder.front().Segment)
    {
      // This lock must end before WriteOldest, which locks FLock itself.
      std::lock_guard<std::mutex> lock(FLock);
      if (!FOrder.front().Segment->Done)
        return;
    }
    WriteOldest();
  }
}
