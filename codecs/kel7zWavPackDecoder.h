// The WavPack2 decoder: walks the record list of packed stream 2 and rebuilds
// the solid block from the WavPack blocks of stream 0 and the verbatim (or
// filtered) bytes of stream 1.
#pragma once

#include <exception>
#include <functional>
#include <vector>

#include <wavpack/wavpack.h>

#include "../framework/kel7zDecoder.h"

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

// Unpacks the DSD samples of a stream (channels from kelStreamChannels) into
// the file's bytes under qmode, handing write whole groups of channels *
// kelDsdBlockSize bytes in block layout and whole frames otherwise. A library
// call takes at most 512 KiB of samples, so that only a group of blocks grows
// with the channel count. A short last group is padded with zeros when
// padShortGroup, else damaged data (S_FALSE). pending is raised after each call.
void kelUnpackDsd(WavpackContext *context, int qmode, int channels, Byte *&work, size_t &workCapacity,
                  Byte *&samples, size_t &samplesCapacity, bool padShortGroup, std::exception_ptr &pending,
                  const std::function<void(const Byte *, size_t)> &write);

// Raises the error a stream-reader callback stored in pending (no exception
// may cross the library), once the library call has returned; clears it.
void kelRaisePendingError(std::exception_ptr &pending);

// Closes a library context on every path out of a decode; a close that fails
// (a library without the function) must not throw out of a destructor.
struct TkelWavPackContextCloser
{
  WavpackContext *Context;
  ~TkelWavPackContextCloser();
};

class TkelRecordListReader;

class Tkel7zWavPackDecoder : public Tkel7zDecoder2
{
public:
  Tkel7zWavPackDecoder();
  ~Tkel7zWavPackDecoder() override;

  static GUID ClassID();
  static UInt64 MethodID() { return 0x04F71201; }
  static std::wstring MethodName() { return L"WavPack2"; }
  static std::wstring DisplayName() { return L"WavPack2"; }
  static UInt32 PackStreamCount() { return 3; }
  static UInt32 UnpackStreamCount() { return 1; }

protected:
  void Execute() override;
  void ApplyDecoderProperties(const Byte *data, UInt32 size) override;

private:
  friend class Tkel7zFilterDecoderInStream;
  friend class Tkel7zFilterDecoderOutStream;

  // Members of the library's 64-bit stream reader; the decoder is the reader id.
  static int32_t ReaderReadBytes(void *id, void *data, int32_t bcount);
  static int32_t ReaderWriteBytes(void *id, void *data, int32_t bcount);
  static int64_t ReaderGetPos(void *id);
  static int ReaderSetPosAbs(void *id, int64_t pos);
  static int ReaderSetPosRel(void *id, int64_t delta, int mode);
  static int ReaderPushBackByte(void *id, int c);
  static int64_t ReaderGetLength(void *id);
  static int ReaderCanSeek(void *id);
  static int ReaderTruncateHere(void *id);
  static WavpackStreamReader64 StreamReader;

  int32_t ReadBytes(Byte *data, int32_t count);
  // Raises the error a stream-reader call stored (after the library call).
  void RaisePendingError();
  void DecodeWavPack(bool bigEndian, UInt64 length);
  // WriteOut of decoded bytes; an early stop after damaged data is a data error.
  void WriteDecoded(WavpackContext *context, const Byte *data, UInt32 size);
  // The same for count samples converted to bytes of the file's layout.
  void WriteDecodedSamples(WavpackContext *context, const Int32 *samples, int qmode, int width, size_t count);
  void PcmOutput(WavpackContext *context, int qmode);
  void DsdOutput(WavpackContext *context, int qmode);
  void CopyVerbatim(UInt32 input, UInt64 length);
  void DecodeFilter(TkelRecordListReader &records, UInt64 length);

  Byte *FWork = nullptr;
  size_t FWorkCapacity = 0;
  Byte *FSamples = nullptr;
  size_t FSamplesCapacity = 0;
  Byte *FScratch = nullptr;
  size_t FScratchCapacity = 0;

  UInt64 FRecordLength = 0;
  UInt64 FRecordPosition = 0;
  std::vector<UInt32> FPushedBack;
  size_t FPushedCount = 0;
  // An error of the host's input 0 (or a cancel) met inside the library.
  std::exception_ptr FPendingError;
  UInt64 FFilterLeft = 0;
  UInt32 FHostDelta = 0; // distance of the host's Delta filter after this decoder, 0 for none
};
