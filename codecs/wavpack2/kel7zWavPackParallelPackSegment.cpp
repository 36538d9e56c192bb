#include <algorithm>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include "../../wavpack/kelWavPack.h"
#include "../common/kel7zWavPackBlockRuns.h"
#include "kel7zWavPackParallelPacker.h"

using NkelParallelPack::Backlog;
using NkelParallelPack::TSegment;

namespace
{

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

} // namespace

// A task of the pool: packs the segment with the worker's buffers; its
// failure waits in the segment for the calling thread.
void TkelWavPackParallelPacker::TImpl::PackOnWorker(TSegment &segment, UInt32 worker)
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

bool TkelWavPackParallelPacker::TImpl::Stopping()
{
  std::lock_guard<std::mutex> lock(FLock);
  return FStop;
}

// Moves the blocks made since the last call, and the input bytes they hold,
// through the backlog. The library keeps the samples it is given until a
// block is full: the input counts as packed with the blocks. The first block
// of each group (one per two channels) counts, with the frames it holds.
void TkelWavPackParallelPacker::TImpl::Packed(TSegment &segment)
{
  const TkelWavPackStreamSetup &setup = segment.File->Setup;
  const size_t width = (setup.FileQMode & QMODE_DSD_AUDIO) ? 1 : size_t(setup.Width);
  const size_t frameBytes = size_t(std::max(setup.Channels, 1)) * width;
  const std::vector<Byte> &output = segment.Output;
  size_t in = 0;
  TkelBlockHead head;
  for (size_t pos = segment.Made;
       pos + kelBlockHeaderSize <= output.size() && kelReadBlockHead(&output[pos], head); pos += head.Bytes)
    if (head.Flags & INITIAL_BLOCK)
      in += size_t(head.Samples) * frameBytes;
  in = std::min(in, segment.Ahead);
  segment.Ahead -= in;
  Backlog(FOutput, -Int64(in), Int64(output.size() - segment.Made));
  segment.Made = output.size();
}

void TkelWavPackParallelPacker::TImpl::PackSegment(TSegment &segment, TkelWavPackPumpBuffers &buffers)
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
