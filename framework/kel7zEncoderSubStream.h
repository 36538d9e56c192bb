// Per-file reading of a solid block by an encoder: the sub-stream reader over
// input 0 and the look-ahead that serves each file's signature bytes first.
#pragma once

#include "kel7zCodec.h"

// Reading a file without copying: up to size bytes of the current file where
// the reader holds them, valid until the next call on the reader. Fewer bytes
// than asked where the reader's block ends; none only at the file's end.
struct Ikel7zEncoderSubStreamBlocks : IUnknown
{
  KEL_INTERFACE_ID(0x9AAE0909, 0xB8CF, 0x4596, 0xB4, 0x29, 0xE5, 0x36, 0xA3, 0x59, 0xD9, 0xA9)
  virtual HRESULT STDMETHODCALLTYPE ReadBlock(const Byte **data, UInt32 size, UInt32 *processedSize) = 0;
};

// Per-file reader over input 0 of a running encoder (stops at each file's end).
class Tkel7zEncoderSubStream2 : public TkelInterfacedObject,
                                public Ikel7zEncoderSubStream,
                                public Ikel7zEncoderSubStreamBlocks
{
public:
  KEL_INTERFACED_METHODS
  explicit Tkel7zEncoderSubStream2(Tkel7zCodec *codec);

  HRESULT STDMETHODCALLTYPE Read(void *data, UInt32 size, UInt32 *processedSize) override;
  HRESULT STDMETHODCALLTYPE ReadBlock(const Byte **data, UInt32 size, UInt32 *processedSize) override;
  UInt32 STDMETHODCALLTYPE GetSubStreamIndex() override;
  HRESULT STDMETHODCALLTYPE NextSubStream() override;

protected:
  void *GetInterface(REFIID iid) override;

private:
  void Refill();
  // Takes up to size bytes of the current block (refilled when used up).
  UInt32 TakeBlock(const Byte **data, UInt32 size);

  Tkel7zCodec *FCodec;
  TkelComPtr<Ikel7zCodecBufferedInStream> FInput;
  TkelComPtr<ICompressGetSubStreamSize> FSizes;
  const Byte *FBlock = nullptr;
  UInt32 FBlockCount = 0;
  UInt32 FBlockPos = 0;
  Int32 FIndex = 0;
  UInt64 FSize = 0;
  UInt64 FTaken = 0;
  UInt64 FAvailable = 0;
  bool FEnded = false;
};

// Look-ahead over a sub-stream reader: prefetches each file's first bytes (the
// signature) into a buffer the encoder owns, and serves them again first.
class Tkel7zEncoderSubStreamWithSignature : public TkelInterfacedObject,
                                            public Ikel7zSignatureEncoderSubStream,
                                            public Ikel7zEncoderSubStreamBlocks
{
public:
  KEL_INTERFACED_METHODS
  Tkel7zEncoderSubStreamWithSignature(Ikel7zEncoderSubStream *inner, UInt32 capacity, Byte *buffer);

  HRESULT STDMETHODCALLTYPE Read(void *data, UInt32 size, UInt32 *processedSize) override;
  // Offered when the inner reader reads blocks: the signature bytes, then the
  // inner reader's blocks.
  HRESULT STDMETHODCALLTYPE ReadBlock(const Byte **data, UInt32 size, UInt32 *processedSize) override;
  UInt32 STDMETHODCALLTYPE GetSubStreamIndex() override;
  HRESULT STDMETHODCALLTYPE NextSubStream() override;
  UInt32 STDMETHODCALLTYPE GetSignatureSize() override;

  // The signature bytes of the current file.
  const Byte *Signature() const { return FBuffer; }

protected:
  void *GetInterface(REFIID iid) override;

private:
  void LoadSignature();

  TkelComPtr<Ikel7zEncoderSubStream> FInner;
  TkelComPtr<Ikel7zEncoderSubStreamBlocks> FInnerBlocks;
  Byte *FBuffer;
  UInt32 FCapacity;
  UInt32 FLength = 0;
  UInt32 FPosition = 0;
};
