// 7-Zip's own Delta filter in front of WavPack2. Without -mf=off the host codes
// every PCM WAV file (WAVE_FORMAT_PCM) of whole-byte samples, 8, 16, 24 or 32
// bits, with its Delta filter (distance = the file's block align; not
// WAVE_FORMAT_EXTENSIBLE, float or AIFF files) before the first coder of the
// chain, one running filter over the whole solid block, and hands the coder
// neither the plain bytes nor the file sizes. The encoder recognises such
// input, undoes the filter as a stream and finds the files by their RIFF sizes;
// the archive's coder properties then carry the distance, and the decoder codes
// its output with the same filter again, which the host's Delta decoder after
// it undoes.
#pragma once

#include <vector>

#include "../../framework/kel7zEncoderSubStream.h"

// The running state of the host's Delta filter (distance 1..256; its history
// starts as zero bytes). Encode and Decode work in place.
class TkelDeltaState
{
public:
  explicit TkelDeltaState(UInt32 distance = 1);
  void Encode(Byte *data, size_t size);
  void Decode(Byte *data, size_t size);

private:
  Byte FHistory[256] = {};
  UInt32 FDistance;
  UInt32 FPos = 0;
};

// The distance with which the host's Delta filter coded data that start with
// a WAVE_FORMAT_PCM header of whole-byte samples whose block align is that
// distance, read as the host reads it; 0 when no distance gives one, and when
// the data read as such a header as they are (nothing then says they were
// coded).
UInt32 kelHostDeltaDistance(const Byte *data, size_t size);

// The per-file reader over an input without file sizes. When the input starts
// as a Delta-coded WAV file, it hands out the bytes decoded; otherwise as they
// are. It ends each WAV file where its RIFF size says; bytes that start no WAV
// file run as one file up to the next WAV header (or the end of the input).
class Tkel7zHostDeltaSubStream : public TkelInterfacedObject,
                                 public Ikel7zEncoderSubStream,
                                 public Ikel7zEncoderSubStreamBlocks
{
public:
  KEL_INTERFACED_METHODS
  explicit Tkel7zHostDeltaSubStream(Ikel7zEncoderSubStream *inner);

  // The filter's distance, 0 when the input was not Delta-coded.
  UInt32 Distance() const { return FDistance; }

  HRESULT STDMETHODCALLTYPE Read(void *data, UInt32 size, UInt32 *processedSize) override;
  HRESULT STDMETHODCALLTYPE ReadBlock(const Byte **data, UInt32 size, UInt32 *processedSize) override;
  UInt32 STDMETHODCALLTYPE GetSubStreamIndex() override;
  HRESULT STDMETHODCALLTYPE NextSubStream() override;

protected:
  void *GetInterface(REFIID iid) override;

private:
  // Makes at least want bytes available unless the input ends first.
  void Fill(size_t want);
  void StartFile();
  UInt32 Take(const Byte **data, UInt32 size);

  TkelComPtr<Ikel7zEncoderSubStream> FInner;
  std::vector<Byte> FBuffer;
  size_t FPos = 0;
  size_t FLen = 0;
  bool FInputEnded = false;
  UInt32 FDistance = 0;
  TkelDeltaState FState;
  UInt64 FFileLeft = ~UInt64(0); // all ones: up to the next WAV header
  UInt64 FFileTaken = 0;
  UInt32 FIndex = 0;
};

// Output 0 of a decoder whose archive was Delta-coded by the host: what the
// decoder writes is coded with the Delta filter on its way to inner.
class Tkel7zDeltaOutStream : public TkelInterfacedObject, public Ikel7zCodecBufferedOutStream
{
public:
  KEL_INTERFACED_METHODS
  Tkel7zDeltaOutStream(Ikel7zCodecBufferedOutStream *inner, UInt32 distance);

  HRESULT STDMETHODCALLTYPE Write(const void *data, UInt32 size, UInt32 *processedSize) override;
  HRESULT STDMETHODCALLTYPE GetWriteBuffer(Byte **data, UInt32 *freeCount) override;
  HRESULT STDMETHODCALLTYPE CommitWrite(UInt32 count) override;
  HRESULT STDMETHODCALLTYPE Flush() override;

protected:
  void *GetInterface(REFIID iid) override;

private:
  TkelComPtr<Ikel7zCodecBufferedOutStream> FInner;
  TkelDeltaState FState;
  Byte *FLent = nullptr; // the inner buffer handed out by GetWriteBuffer
  std::vector<Byte> FScratch;
};
