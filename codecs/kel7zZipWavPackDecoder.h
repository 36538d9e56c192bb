// Decoder of ZIP entries stored with compression method 97: the entry is one
// WavPack file whose audio file header and trailer the library keeps as wrapper
// bytes; decoding writes header wrapper, samples in the source file's byte
// layout, then the trailing wrapper.
#pragma once

#include <exception>
#include <vector>

#include <wavpack/wavpack.h>

#include "../framework/kel7zDecoder.h"

class TkelZipWavPackDecoder : public Tkel7zDecoder
{
public:
  TkelZipWavPackDecoder();
  ~TkelZipWavPackDecoder() override;

  static GUID ClassID();
  static UInt64 MethodID() { return 0x040161; }
  static std::wstring MethodName() { return L"WavPack"; }
  static std::wstring DisplayName() { return L"WavPack"; }

protected:
  void Execute() override;

private:
  // Members of the library's 32-bit stream reader; the decoder is the reader id.
  static int32_t ReaderReadBytes(void *id, void *data, int32_t bcount);
  static uint32_t ReaderGetPos(void *id);
  static int ReaderSetPosAbs(void *id, uint32_t pos);
  static int ReaderSetPosRel(void *id, int32_t delta, int mode);
  static int ReaderPushBackByte(void *id, int c);
  static uint32_t ReaderGetLength(void *id);
  static int ReaderCanSeek(void *id);
  static int32_t ReaderWriteBytes(void *id, void *data, int32_t bcount);
  static WavpackStreamReader StreamReader;

  int32_t ReadBytes(Byte *data, int32_t count);
  // A failure inside a reader callback cannot cross the library; it is kept
  // here and raised once the library call has returned.
  void RaisePendingError();

  // Buffers only grow; they survive between runs.
  void EnsureWork(UInt32 size);
  void WriteWrappers(WavpackContext *context);
  void WritePcm(WavpackContext *context, int qmode);
  void WriteDsd(WavpackContext *context, int qmode);

  Byte *FWork = nullptr;
  size_t FWorkCapacity = 0;
  Byte *FDsdSamples = nullptr; // 32-bit samples
  size_t FDsdCapacity = 0;     // bytes
  UInt64 FReaderLimit = 0;
  bool FReaderToEnd = false;
  UInt64 FReaderPosition = 0;
  std::vector<UInt32> FPushedBack;
  size_t FPushedCount = 0;
  std::exception_ptr FPendingError;
};
