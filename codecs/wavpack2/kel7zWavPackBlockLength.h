// The lengths the encoder cuts samples into, all in one place: the WavPack
// block length of a file (the default, the level and sample-rate rule, the
// caps for 32-bit channel pairs and for many channels), the short first block
// of a stream, and the segments and warm-up of the parallel packer.
#pragma once

#include <wavpack/wavpack.h>

#include "../../platform/kelComTypes.h"

struct TkelWavPackSettings;
struct TkelWavPackStreamSetup;

// The default block length, and the longest a property may ask for (the
// library packs no longer blocks).
constexpr UInt32 kelDefaultBlockFrames = 131072;
// The shortest block a property may ask for.
constexpr UInt32 kelMinBlockFrames = 16;

// The block length of a file's samples (0: the library's own choice): the one
// kUsedMemorySize gave, else the level's for the file's sample rate (DSD
// keeps the default), channel count and frame count (kelAllFrames when not
// known); then shortened for 32-bit channel pairs and for files of many
// channels.
int kelWavPackBlockFrames(const TkelWavPackSettings &settings, const WavpackConfig &format, UInt64 frames);

// The frames of a stream's first block when it is shorter than the others
// (0: as long as the others). In the modes without extra processing the
// library spends longer on a stream's first block than on the later ones, so
// a short one keeps that cost small.
UInt64 kelWavPackFirstBlockFrames(const TkelWavPackSettings &settings, const WavpackConfig &format);

// The frames of the blocks a stream of config is packed in: block_samples, or
// where that is 0 the length the library chooses itself.
UInt64 kelWavPackStreamBlockFrames(const WavpackConfig &config);

// Frames of one segment of the parallel packer, and the frames before it that
// a worker packs first, in kelWavPackWarmUpPieces blocks, and throws away so
// that the stream starts with adapted filters.
UInt64 kelWavPackSegmentFrames(const TkelWavPackStreamSetup &setup);
UInt64 kelWavPackWarmUpFrames(const TkelWavPackStreamSetup &setup);
UInt64 kelWavPackWarmUpPieces(const TkelWavPackStreamSetup &setup);
