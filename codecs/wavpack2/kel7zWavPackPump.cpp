/*
 * Turns a stream's raw bytes into WavPack blocks through the library context its caller supplies.
 * Both Pack overloads end in PackUnits, which cuts the data into chunks, optionally reorders each
 * chunk in place, and passes it to PackChunk for conversion and the library call. The constructor
 * settles unit, chunk size and reordering from the stream setup. The countdown of the short first
 * block lives in the pump, so it carries on across successive Pack calls.
 */
#include "kel7zWavPackPump.h"

#include <algorithm>

#include "../../platform/kelMemory.h"
#include "../../wavpack/kelWavPack.h"
#include "../common/kel7zWavPackSamples.h"

namespace
{
// PCM is packed up to this many frames at a time, fewer with many channels, so
// that the 32-bit samples of one call stay within kelWavPackPumpSampleBytes.
constexpr UInt64 kPcmChunkFrames = 65536;
} // namespace

TkelWavPackUnit kelWavPackUnit(const TkelWavPackStreamSetup &setup)
{
  TkelWavPackUnit unit;
  const size_t channels = size_t(std::max(setup.Channels, 0));
  if (!(setup.FileQMode & QMODE_DSD_AUDIO))
    unit.Bytes = size_t(std::max(setup.Width, 0)) * channels;
  else if (setup.FileQMode & QMODE_DSD_IN_BLOCKS)
  {
    unit.Frames = kelDsdBlockSize;
    unit.Bytes = channels * kelDsdBlockSize;
  }
  else
    unit.Bytes = channels;
  return unit;
}

TkelWavPackPumpBuffers::~TkelWavPackPumpBuffers()
{
  kelFreeBlock(FSamples);
  kelFreeBlock(FScratch);
}

// Setup, buffers and pending are held by reference, so all three must outlive the pump.
TkelWavPackPump::TkelWavPackPump(WavpackContext *context, const TkelWavPackStreamSetup &setup,
                                 UInt64 firstBlockFrames, TkelWavPackPumpBuffers &buffers, TkelHeldError &pending)
    : FContext(context), FSetup(setup), FBuffers(buffers), FPending(pending), FUnit(kelWavPackUnit(setup)),
      FFirstBlockLeft(firstBlockFrames)
{
  const int qmode = setup.FileQMode;
  FDsd = qmode & QMODE_DSD_AUDIO;
  FReorder = !FDsd && !setup.Table.empty() && (qmode & QMODE_REORDERED_CHANS);
  const UInt64 channels = UInt64(std::max(setup.Channels, 1));
  if (FDsd)
    // One block group, or as many interleaved frames as a group holds.
    FChunkUnits = (qmode & QMODE_DSD_IN_BLOCKS) ? 1 : kelDsdBlockSize;
  else
  {
    FChunkUnits = kPcmChunkFrames;
    // Halving keeps the 4-byte samples within the limit: with 2 channels, 65536 frames need 524288
    // bytes, so the chunk drops to 32768 frames, exactly 262144.
    while (4 * FChunkUnits * channels > kelWavPackPumpSampleBytes && FChunkUnits > 1)
      FChunkUnits /= 2;
  }
}

bool TkelWavPackPump::Pack(Byte *data, size_t units) { return PackUnits(data, units, FReorder ? data : nullptr); }

bool TkelWavPackPump::Pack(const Byte *data, size_t units)
{
  // Bytes to reorder must be writable.
  if (FReorder)
    RaiseHResult(E_UNEXPECTED);
  return PackUnits(data, units, nullptr);
}

bool TkelWavPackPump::PackUnits(const Byte *data, size_t units, Byte *writable)
{
  while (units > 0)
  {
    // Asked before the reorder, so units left out on a stop still have their original channel
    // order.
    if (Stopping && Stopping())
      return false;
    size_t n = size_t(std::min<UInt64>(units, FChunkUnits));
    // A chunk must not run past the first block's end, or the flush would come too late. At least
    // one unit is taken, since zero would loop forever.
    if (FFirstBlockLeft > 0)
      n = size_t(std::min<UInt64>(n, std::max<UInt64>(FFirstBlockLeft / FUnit.Frames, 1)));
    if (writable)
    {
      // Only PCM is reordered, so a unit here is a single frame.
      kelEnsureBlock(FBuffers.FScratch, FBuffers.FScratchCapacity, FUnit.Bytes);
      kelReorderFramesForPacking(writable, n, FSetup.Channels, FSetup.Width, FSetup.Table.data(),
                                 FBuffers.FScratch);
      writable += n * FUnit.Bytes;
    }
    // When reordering, data still points at the bytes just rearranged through writable.
    PackChunk(data, n);
    // A flush ends the short first block.
    if (FFirstBlockLeft > 0)
    {
      // Clamped because a whole DSD group may hold more frames than remain, and the unsigned count
      // would wrap.
      FFirstBlockLeft -= std::min<UInt64>(FFirstBlockLeft, n * FUnit.Frames);
      if (FFirstBlockLeft == 0)
        Flush();
    }
    data += n * FUnit.Bytes;
    units -= n;
  }
  return true;
}

void TkelWavPackPump::PackChunk(const Byte *data, size_t units)
{
  const size_t frames = size_t(units * FUnit.Frames);
  const size_t channels = size_t(FSetup.Channels);
  kelEnsureBlock(FBuffers.FSamples, FBuffers.FSamplesCapacity, frames * channels * sizeof(Int32));
  Int32 *samples = reinterpret_cast<Int32 *>(FBuffers.FSamples);
  if (FDsd)
    kelDsdBytesToSamples(samples, data, FSetup.FileQMode, FSetup.Channels, frames);
  else
    kelBytesToSamples(samples, data, FSetup.FileQMode, FSetup.Width, frames * channels);
  if (!WavpackPackSamples(FContext, reinterpret_cast<int32_t *>(samples), uint32_t(frames)))
    RaiseLibraryError("WavpackPackSamples");
  if (Packed)
    Packed();
}

void TkelWavPackPump::Flush()
{
  if (!WavpackFlushSamples(FContext))
    RaiseLibraryError("WavpackFlushSamples");
}

void TkelWavPackPump::RaiseLibraryError(const char *functionName)
{
  kelRaisePackingError(FPending, functionName, FContext);
}
