// Packing the samples of a solid block on worker threads. The sample data of
// each file are cut into segments of a length fixed by the file's layout (the
// same whatever the thread count, so that every thread count above one makes
// the same archive; shorter with more than eight channels, so that memory
// stays bounded); each segment becomes an independent WavPack stream packed
// by a worker with its own library context, and a file shorter than two
// segments stays one stream, the one a single thread makes. The streams of
// one file and those of the files after it are packed side by side while the
// calling thread reads on; everything the calling thread writes meanwhile
// (container bytes, record entries) is held and written in its place, after
// the streams before it. The segments and held bytes in flight stay within a
// byte budget. Reading the host's input and writing its outputs stay on the
// calling thread; the workers only convert and compress.
#pragma once

#include <functional>
#include <memory>

#include "../../platform/kelComTypes.h"
#include "kel7zWavPackPackingContext.h"

// Where the packer writes, on the calling thread and in order: WriteStream
// takes the complete output of one WavPack stream (one record of the given
// kind); Write takes bytes given to TkelWavPackParallelPacker::Write.
struct TkelWavPackParallelOutput
{
  std::function<void(Byte kind, const Byte *data, size_t size)> WriteStream;
  std::function<void(UInt32 stream, const Byte *data, UInt32 size)> Write;
  // Optional, for the progress of the bytes in flight. Backlog, from any
  // thread: input bytes read and not yet packed (+) or packed (-), and output
  // bytes made and not yet written (+) or written (-). Waiting, on the
  // calling thread, every kelProgressPollInterval ms while it waits for the
  // workers.
  std::function<void(Int64 input, Int64 output)> Backlog;
  std::function<void()> Waiting;
};

// The calling thread's side of one file. Read returns fewer bytes than asked
// only at the end of the file's data; Started is called once, before the
// file's first stream takes its place in the output; WriteVerbatim takes the
// bytes after the last whole frame (or DSD block group), kept as they are.
struct TkelWavPackFileIO
{
  std::function<UInt32(void *buffer, UInt32 size)> Read;
  std::function<void()> Started;
  std::function<void(const Byte *data, UInt32 size)> WriteVerbatim;
};

class TkelWavPackParallelPacker
{
public:
  TkelWavPackParallelPacker(UInt32 threads, TkelWavPackParallelOutput output);
  // Stops the workers; what is not written yet is dropped.
  ~TkelWavPackParallelPacker();
  TkelWavPackParallelPacker(const TkelWavPackParallelPacker &) = delete;
  TkelWavPackParallelPacker &operator=(const TkelWavPackParallelPacker &) = delete;

  // Reads at most frameCount frames (kelAllFrames: up to the end of the
  // file's data) and queues their streams of the given record kind; returns
  // once they are read, with streams possibly still packing.
  void PackFile(const TkelWavPackStreamSetup &setup, Byte kind, UInt64 frameCount, const TkelWavPackFileIO &io);
  // Writes size bytes to the given packed stream after everything queued so
  // far: at once when nothing is queued, else later.
  void Write(UInt32 stream, const Byte *data, UInt32 size);
  // Writes everything queued. A stream that failed raises its failure, and
  // nothing after it is written; after a failure (of a stream or of a write)
  // Finish writes nothing more.
  void Finish();

private:
  class TImpl;
  std::unique_ptr<TImpl> FImpl;
};
