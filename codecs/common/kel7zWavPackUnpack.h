// Unpacking an open WavPack stream to output 0 of a decoder, shared by both
// decoders: PCM samples converted back to the file's byte layout (with the
// channel order restored), DSD samples back to bytes.
#pragma once

#include <functional>
#include <vector>

#include <wavpack/wavpack.h>

#include "../../framework/kel7zCodec.h"
#include "../../wavpack/kelWavPack.h"
#include "../../wavpack/kelWavPackHeldError.h"

// Buffers of the output loops; they only grow and survive between runs.
struct TkelUnpackBuffers
{
  TkelUnpackBuffers() = default;
  TkelUnpackBuffers(const TkelUnpackBuffers &) = delete;
  TkelUnpackBuffers &operator=(const TkelUnpackBuffers &) = delete;
  ~TkelUnpackBuffers();

  Byte *Work = nullptr; // PCM samples (converted in place), DSD bytes
  size_t WorkCapacity = 0;
  Byte *Samples = nullptr; // DSD library samples
  size_t SamplesCapacity = 0;
  Byte *Scratch = nullptr; // one frame, for the channel reorder
  size_t ScratchCapacity = 0;
};

// Converts count library samples to the file's bytes (kelSamplesToBytes with
// qmode and width) straight into the buffer of out, without a copy, and keeps
// only the first limit bytes. Returns S_OK, or the first other result of out
// (S_FALSE when its decoder limit cut the bytes; what fits is stored).
HRESULT kelWriteSamplesTo(Ikel7zCodecBufferedOutStream *out, const Int32 *samples, int qmode, int width,
                          size_t count, size_t limit);

// kelWriteSamplesTo on output 0 of a decoder, cut as WriteOut would cut the
// bytes, then counted and followed by what WriteOut does after a write (the
// progress report, the early stop at a complete declared output).
void kelWriteSamplesOut(Tkel7zCodec &codec, const Int32 *samples, int qmode, int width, size_t count);

// The channel order to restore for a stream whose channels were reordered when
// packed (QMODE_REORDERED_CHANS in qmode): output position i takes library
// channel table[i]. Empty when there is none to apply; raises S_FALSE when the
// table names a channel the stream lacks.
std::vector<Byte> kelUnpackReorderTable(WavpackContext *context, int qmode, int channels);

// The channel count of a stream being decoded; S_FALSE unless it is 1 to
// kelMaxChannels.
int kelStreamChannels(WavpackContext *context);

// How the samples of a stream are written, as its first block tells the
// library: the qualify mode in force, the channel count and, for PCM, the
// bytes per sample and the channel order to restore (kelUnpackReorderTable).
struct TkelStreamFormat
{
  int Qmode = 0;
  int Channels = 0;
  int Width = 0;
  std::vector<Byte> Table;
};

// The format of an open stream under qmode; S_FALSE as the output loops raise
// it: a channel count outside 1 to kelMaxChannels, and for PCM bytes per
// sample outside 1 to 4 or a reorder table naming a channel the stream lacks.
TkelStreamFormat kelStreamFormat(WavpackContext *context, int qmode);

// Where unpacked samples go: output 0 of a decoder (kelCodecUnpackSink), or
// memory of a worker thread.
class TkelUnpackSink
{
public:
  // Library samples, written in the file's byte layout (kelSamplesToBytes with
  // qmode and width).
  virtual void WriteSamples(const Int32 *samples, int qmode, int width, size_t count) = 0;
  // The file's bytes.
  virtual void WriteBytes(const Byte *data, size_t size) = 0;
  // DSD in block layout when a stream is unpacked in pieces: library samples
  // of frames frames, which the owner puts into whole groups.
  virtual void WriteDsdFrames(const Int32 *samples, size_t frames);

  // The stream being unpacked (set by kelDecodeWavPackRecord).
  WavpackContext *Context = nullptr;

protected:
  ~TkelUnpackSink() = default;
};

// Output 0 of a decoder: the samples converted straight into its buffer
// (kelWriteSamplesOut), the bytes through WriteOut.
class TkelCodecUnpackSink final : public TkelUnpackSink
{
public:
  explicit TkelCodecUnpackSink(Tkel7zCodec &codec) : FCodec(codec) {}
  void WriteSamples(const Int32 *samples, int qmode, int width, size_t count) override
  {
    kelWriteSamplesOut(FCodec, samples, qmode, width, count);
  }
  void WriteBytes(const Byte *data, size_t size) override { FCodec.WriteOut(0, data, UInt32(size)); }

private:
  Tkel7zCodec &FCodec;
};

// Unpacks the samples of context under qmode to sink until the library gives
// no more; readerError is raised after each library call. PCM: at most
// kelWorkSize bytes of library samples a call, written in the file's byte
// layout. DSD: whole groups of channels * kelDsdBlockSize bytes in block
// layout and whole frames otherwise; a library call takes at most kelWorkSize
// bytes of samples, so that only a group of blocks grows with the channel
// count. A short last group is padded with zeros when padShortDsdGroup, else
// damaged data (S_FALSE).
void kelUnpackSamples(TkelUnpackSink &sink, WavpackContext *context, int qmode, TkelUnpackBuffers &buffers,
                      bool padShortDsdGroup, TkelHeldError &readerError);
// The same with the format given (that of the stream's first block when
// context was opened at a later one); context must have its channel count.
// DSD in block layout with dsdGroupOffset >= 0: the frames go to
// WriteDsdFrames, in library calls that end where those of the whole stream
// end, dsdGroupOffset being the frames of the current group before context's
// first.
void kelUnpackSamples(TkelUnpackSink &sink, WavpackContext *context, const TkelStreamFormat &format,
                      TkelUnpackBuffers &buffers, bool padShortDsdGroup, TkelHeldError &readerError,
                      int dsdGroupOffset = -1);
// The same to output 0 of codec.
void kelUnpackSamples(Tkel7zCodec &codec, WavpackContext *context, int qmode, TkelUnpackBuffers &buffers,
                      bool padShortDsdGroup, TkelHeldError &readerError);

// Runs write, which writes to a decoder's output what context unpacks. The
// early stop at a complete declared output is a data error (S_FALSE) once the
// library has found damage: damaged samples are part of that output.
// priorDamage: damage found in an earlier piece of the same stream.
template <class F>
void kelWriteUnpacked(WavpackContext *context, F &&write, bool priorDamage = false)
{
  try
  {
    write();
  }
  catch (const EStopEarly &)
  {
    if (priorDamage || WavpackGetNumErrors(context) > 0)
      RaiseHResult(S_FALSE);
    throw;
  }
}

class TkelWavPackStreamReader;

// Decodes one WavPack record of a WavPack2 block (kind 0, or 1 with
// bigEndian) of length bytes, which reader's source delivers, to sink: the
// library sees the record as a file of its own. Damaged data raise S_FALSE:
// a stream the library cannot open, decoding errors, a source that ends
// before the record does. Bytes of the record the library leaves unread are
// read and dropped (they belong to no other record).
void kelDecodeWavPackRecord(TkelWavPackStreamReader &reader, UInt64 length, bool bigEndian, TkelUnpackSink &sink,
                            TkelUnpackBuffers &buffers);

// Decodes a piece of a WavPack record that starts at a block boundary: the
// length bytes reader's source delivers, as a file of their own. format: the
// stream's format (kelStreamFormat of the record's first block) for a piece
// that starts later, which the library then reads from the piece's own first
// block alone; null for a piece that starts the record. priorDamage: an
// earlier piece of the record had decoding errors (for the early stop, as in
// kelWriteUnpacked). Returns whether the library reported decoding errors;
// every other damage raises S_FALSE as kelDecodeWavPackRecord does. The
// bytes the library leaves unread are not dropped. dsdGroupOffset: as for
// kelUnpackSamples.
bool kelUnpackWavPackPiece(TkelWavPackStreamReader &reader, UInt64 length, bool bigEndian,
                           const TkelStreamFormat *format, bool priorDamage, TkelUnpackSink &sink,
                           TkelUnpackBuffers &buffers, int dsdGroupOffset = -1);
