// Packing a run of whole frames into WavPack blocks, the one way for the
// one-thread encoder and for every worker of the parallel packer: the file's
// bytes are put in the stream's channel order where it stores a reorder,
// converted to the library's 32-bit samples and handed to WavpackPackSamples a
// chunk at a time; a stream whose first block is shorter than the others ends
// that block with a flush once its frames are in. Where the bytes come from
// (the host's input, a segment's buffer) is the caller's business.
#pragma once

#include <functional>

#include <wavpack/wavpack.h>

#include "../../platform/kelComTypes.h"
#include "../../wavpack/kelWavPackHeldError.h"
#include "kel7zWavPackPackingContext.h"

// The 32-bit samples of one library call of PCM stay within this many bytes.
// The encoder's progress moves from one call to the next, so a call must take
// well under a second at the slowest level (65536 samples: about 0.4 s at
// level 9), and the calls must still be long enough to cost nothing against
// the packing.
constexpr size_t kelWavPackPumpSampleBytes = size_t(256) << 10;

// What is packed as a whole: a frame, or in the DSD block layout a group of
// one 4096-byte block per channel (kelDsdBlockSize frames).
struct TkelWavPackUnit
{
  UInt64 Frames = 1;
  size_t Bytes = 0;
};
TkelWavPackUnit kelWavPackUnit(const TkelWavPackStreamSetup &setup);

// A pump's buffers, kept by its owner from stream to stream; they only grow.
class TkelWavPackPumpBuffers
{
public:
  TkelWavPackPumpBuffers() = default;
  TkelWavPackPumpBuffers(const TkelWavPackPumpBuffers &) = delete;
  TkelWavPackPumpBuffers &operator=(const TkelWavPackPumpBuffers &) = delete;
  ~TkelWavPackPumpBuffers();

private:
  friend class TkelWavPackPump;
  Byte *FSamples = nullptr; // 32-bit samples of one chunk
  size_t FSamplesCapacity = 0;
  Byte *FScratch = nullptr; // one frame, for the reorder
  size_t FScratchCapacity = 0;
};

class TkelWavPackPump
{
public:
  // Packs into context, whose stream setup describes (Channels and Width
  // those of the context). The stream's first block ends after
  // firstBlockFrames frames (0: no shorter first block). A library failure
  // raises pending when the block-output callback holds an error, else the
  // library's error.
  TkelWavPackPump(WavpackContext *context, const TkelWavPackStreamSetup &setup, UInt64 firstBlockFrames,
                  TkelWavPackPumpBuffers &buffers, TkelHeldError &pending);

  const TkelWavPackUnit &Unit() const { return FUnit; }
  // The units of one library call: a read of the input of that many keeps
  // the chunks whole.
  UInt64 ChunkUnits() const { return FChunkUnits; }
  // Whether the bytes are reordered (in place) before they are converted.
  bool Reorders() const { return FReorder; }

  // Packs units whole units at data, reordering them in place first where
  // Reorders(). False (with the units from the one being packed on left
  // out) when Stopping said so.
  bool Pack(Byte *data, size_t units);
  // The same for bytes that need no reordering (Reorders() is false).
  bool Pack(const Byte *data, size_t units);
  // Ends the block being filled (WavpackFlushSamples).
  void Flush();

  // Asked before every library call; true stops the packing at once.
  std::function<bool()> Stopping;
  // Called after every library call that packed samples.
  std::function<void()> Packed;

private:
  // Packs the units at data; writable, the same bytes, where they are
  // reordered first.
  bool PackUnits(const Byte *data, size_t units, Byte *writable);
  void PackChunk(const Byte *data, size_t units);
  [[noreturn]] void RaiseLibraryError(const char *functionName);

  WavpackContext *const FContext;
  const TkelWavPackStreamSetup &FSetup;
  TkelWavPackPumpBuffers &FBuffers;
  TkelHeldError &FPending;
  TkelWavPackUnit FUnit;
  UInt64 FChunkUnits = 1;
  UInt64 FFirstBlockLeft = 0;
  bool FDsd = false;
  bool FReorder = false;
};
