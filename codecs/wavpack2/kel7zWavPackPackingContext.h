// Opening a library context for packing a file's samples, the same way for the
// one-thread path and for every worker of a parallel run: the stream settings
// derived once from what the parser found, then wrapper, configuration,
// channel layout and reorder, and PackInit on each context.
#pragma once

#include <vector>

#include <wavpack/wavpack.h>

#include "../../platform/kelComTypes.h"
#include "../../wavpack/kelWavPackContextCloser.h"
#include "../../wavpack/kelWavPackHeldError.h"
#include "../containers/kel7zWaveParser.h"

// What every WavPack stream of a file is packed from.
struct TkelWavPackStreamSetup
{
  WavpackConfig StreamConfig; // as given to WavpackSetConfiguration64
  int FileQMode = 0;          // qmode of the file's bytes (byte order, DSD layout, reordered channels)
  TkelByteString Identities;  // channel identities; empty: none
  UInt32 LayoutTag = 0;
  TkelByteString Reorder;     // channel reorder string; empty: none
  std::vector<Byte> Table;    // packing reorder of the file's channels; empty: none
  int Channels = 0;           // of the first context
  int Width = 0;              // bytes per sample of the first context
  UInt64 FirstBlockFrames = 0; // a stream's first block ends after this many frames; 0: no shorter one
};

// The setup of a file as its parser describes it, with the block length of
// kelWavPackBlockFrames in block_samples (StreamConfig as the library adjusts
// it, Table, Channels and Width come from the first context opened). The
// stream always describes little-endian samples (the record kind carries the
// byte order); DSD at the "very high" levels packs in the library's high mode;
// PCM is described at the full container width, so that non-zero padding bits
// come back; channel mask bits past the last channel are dropped.
TkelWavPackStreamSetup kelWavPackStreamSetup(const WavpackConfig &fileConfig, const TkelByteString &identities,
                                             const TkelByteString &reorder, UInt32 layoutTag);

// About how many bytes the library allocates for one packing context of setup
// (its sample buffers, which dominate with many channels).
UInt64 kelWavPackContextBytes(const TkelWavPackStreamSetup &setup);

// Raises pending, the error a block-output callback kept (no exception may
// cross the library), or else the library's error for functionName.
[[noreturn]] void kelRaisePackingError(TkelHeldError &pending, const char *functionName, WavpackContext *context);

// A context whose blocks go to blockOutput(id, ...), configured from setup and
// ready for WavpackPackSamples. pending is the callback's error, raised in
// place of a library failure (kelRaisePackingError). Closed by Close or, on
// every other path, by the destructor.
class TkelWavPackPackingContext
{
public:
  TkelWavPackPackingContext(const TkelWavPackStreamSetup &setup, WavpackBlockOutput blockOutput, void *id,
                            TkelHeldError &pending);
  TkelWavPackPackingContext(const TkelWavPackPackingContext &) = delete;
  TkelWavPackPackingContext &operator=(const TkelWavPackPackingContext &) = delete;

  WavpackContext *Get() const { return FCloser.Context; }
  // The configuration as the library left it after taking it (it adjusts
  // some fields, for DSD among others): what the further contexts of the
  // file are configured from.
  const WavpackConfig &Config() const { return FConfig; }
  // The packing reorder of the file's channels that this context's stream
  // stores; empty: none (a reorder that is no permutation is not stored).
  const std::vector<Byte> &Table() const { return FTable; }
  // Closes the context now; a failing close raises (on every other path the
  // context is closed quietly when the object goes).
  void Close() { FCloser.Close(); }

private:
  void Configure(const TkelWavPackStreamSetup &setup, TkelHeldError &pending);

  TkelWavPackContextCloser FCloser;
  WavpackConfig FConfig;
  std::vector<Byte> FTable;
};
