// The WavPack2 encoder's settings: read from the host's coder properties,
// checked as a whole, and turned into the library configuration each file
// starts from.
//
// Container mode (property kAlgorithm absent or 0): the parsers describe the
// samples; only the level (kLevel), the block length (kUsedMemorySize) and the
// thread count (kNumThreads) may be given. Raw mode (kAlgorithm 1..6): the
// properties describe headerless sample data; their host names are those of
// LZMA, their meanings are the fields of TkelWavPackRawFormat.
#pragma once

#include <wavpack/wavpack.h>

#include "../../platform/kelComTypes.h"
#include "kel7zWavPackBlockLength.h"
#include "kel7zWavPackOtherFiles.h"

// Headerless sample data: every file is [header bytes][samples][the rest].
struct TkelWavPackRawFormat
{
  UInt32 SampleFormat = 0;   // kAlgorithm: 1..kelRawFormatCount
  UInt32 HeaderBytes = 0;    // kDictionarySize: kept verbatim before the samples
  UInt64 SampleBytes = 0;    // kBlockSize: bytes of samples; 0: up to the file's end
  UInt32 ChannelMask = 0;    // kOrder: WAVE channel mask
  UInt32 Bits = 16;          // kNumFastBytes: 1..32
  UInt32 BytesPerSample = 2; // kPosStateBits: (Bits + 7) / 8
  UInt32 Channels = 2;       // kMatchFinderCycles: 1..256
  UInt32 SampleRate = 44100; // kLitPosBits: at least 1

  // Frames to pack from each file (kelAllFrames: up to the file's end).
  UInt64 FrameCount() const;
};

struct TkelWavPackSettings
{
  UInt32 Level = 5;            // kLevel as packed and stored: at most kelMaxLevel
  UInt32 BlockSamples = kelDefaultBlockFrames; // kUsedMemorySize: WavPack block length; 0: the library's own
  bool BlockSamplesGiven = false; // kUsedMemorySize in the same call
  bool Raw = false;            // kAlgorithm 1..kelRawFormatCount
  TkelWavPackRawFormat RawFormat;
  TkelOtherFiles OtherFiles = TkelOtherFiles::Refuse; // "filter" (container mode only)
  bool ThreadsGiven = false;   // kNumThreads in the same call
  UInt32 Threads = 0;
};

// The strongest level. A higher one, as a host's -mx=99 gives, packs and is
// stored as this one in container mode (raw mode refuses it), so that the
// level byte of the archive is always one the decoder accepts.
constexpr UInt32 kelMaxLevel = 9;
// Raw sample formats: signed, unsigned, float little-endian; the same big-endian.
constexpr UInt32 kelRawFormatCount = 6;

// The settings of one SetCoderProperties call: every property not given takes
// its default. Raises E_INVALIDARG for a value of the wrong type, a property
// the mode does not take, or a value out of range (E_POINTER for missing
// arrays); the caller commits the result only when this returns.
TkelWavPackSettings kelReadWavPackSettings(const PROPID *propIDs, const PROPVARIANT *props, UInt32 count);

// The configuration every file starts from: the level's flags and extra mode
// (a row of the level table) and the block length. A parser adds the sample
// format to it; in raw mode kelApplyRawFormat does.
WavpackConfig kelWavPackConfig(const TkelWavPackSettings &settings);
void kelApplyRawFormat(const TkelWavPackRawFormat &format, WavpackConfig &config);
