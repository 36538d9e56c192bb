// Packing the samples of one PackSamples call on worker threads: the sample
// data are cut into segments of a frame count fixed by the file's layout (the
// same whatever the thread count, so that every thread count above one makes
// the same archive; shorter with more than eight channels, so that memory
// stays bounded), and the segments in flight are held within a byte budget;
// each segment becomes an independent WavPack stream packed by a worker with
// its own library context, the streams are written as consecutive records
// in file order. Reading the host's input and writing its outputs stay on the
// calling thread; the workers only convert and compress.
#pragma once

#include <functional>
#include <vector>

#include <wavpack/wavpack.h>

#include "../platform/kelComTypes.h"
#include "kel7zWavPackPackingContext.h"

// The calling thread's side of a run. Read returns fewer bytes than asked only
// at the end of the file's data; WriteStream takes the complete output of one
// WavPack stream (one record); WriteVerbatim takes bytes kept as they are.
struct TkelWavPackSegmentIO
{
  std::function<UInt32(void *buffer, UInt32 size)> Read;
  std::function<void(const Byte *data, size_t size)> WriteStream;
  std::function<void(const Byte *data, UInt32 size)> WriteVerbatim;
};

// Frames of one segment, and the frames before it that a worker packs first and
// throws away so that the stream starts with adapted filters.
UInt64 kelWavPackSegmentFrames(const TkelWavPackStreamSetup &setup);
UInt64 kelWavPackWarmUpFrames(const TkelWavPackStreamSetup &setup);

// Packs at most frameCount frames (kelAllFrames: up to the end of the file's
// data) with threads workers; trailing bytes that make no whole frame (or DSD
// block group) go to WriteVerbatim after the last stream. Raises the first
// failure in file order; no worker outlives the call.
void kelPackSamplesParallel(const TkelWavPackStreamSetup &setup, UInt64 frameCount, UInt32 threads,
                            const TkelWavPackSegmentIO &io);
