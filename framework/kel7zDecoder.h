// The decoder base: operation result and decoder properties, and the single-
// and multi-stream decoders.
#pragma once

#include "kel7zCodec.h"

// Adds the decoder's side to the stream binding. Properties from the host pass through
// SetDecoderProperties2 to the ApplyDecoderProperties hook, and the operation result is a plain
// field that the host reads back.
class Tkel7zBaseDecoder : public Tkel7zCodec, public ICompressGetOperationResult, public ICompressSetDecoderProperties2
{
public:
  KEL_INTERFACED_METHODS
  static constexpr bool IsEncoderClass = false;
  Tkel7zBaseDecoder();

  Int32 STDMETHODCALLTYPE GetOperationResult() override { return OperationResult; }
  HRESULT STDMETHODCALLTYPE SetDecoderProperties2(const Byte *data, UInt32 size) override;

  // CodeStreams does not reset this, so a codec that sets it must also clear it before another
  // run.
  Int32 OperationResult = 0;

protected:
  void *GetInterface(REFIID iid) override;
  // Gets the host's pointer and size unchecked, so an override must test both before reading. The
  // default accepts and ignores any data.
  virtual void ApplyDecoderProperties(const Byte *data, UInt32 size) {}
};

// Decoder with one input and one output. A derived class supplies Execute, and the processed size
// is that of input 0.
class Tkel7zDecoder : public Tkel7zBaseDecoder, public ICompressGetInStreamProcessedSize, public ICompressCoder
{
public:
  KEL_INTERFACED_METHODS

  HRESULT STDMETHODCALLTYPE GetInStreamProcessedSize(UInt64 *value) override;
  HRESULT STDMETHODCALLTYPE Code(ISequentialInStream *inStream, ISequentialOutStream *outStream, const UInt64 *inSize,
                                 const UInt64 *outSize, ICompressProgressInfo *progress) override;

protected:
  void *GetInterface(REFIID iid) override;
};

// Decoder for several streams, passing the host's arrays to CodeStreams as they are. An input
// index outside the last run gives E_INVALIDARG.
class Tkel7zDecoder2 : public Tkel7zBaseDecoder, public ICompressGetInStreamProcessedSize2, public ICompressCoder2
{
public:
  KEL_INTERFACED_METHODS

  HRESULT STDMETHODCALLTYPE GetInStreamProcessedSize2(UInt32 streamIndex, UInt64 *value) override
  {
    return GetInStreamProcessedSize2Impl(streamIndex, value);
  }
  HRESULT STDMETHODCALLTYPE Code(ISequentialInStream *const *inStreams, const UInt64 *const *inSizes,
                                 UInt32 numInStreams, ISequentialOutStream *const *outStreams,
                                 const UInt64 *const *outSizes, UInt32 numOutStreams,
                                 ICompressProgressInfo *progress) override
  {
    return CodeStreams(inStreams, inSizes, numInStreams, outStreams, outSizes, numOutStreams, progress);
  }

protected:
  void *GetInterface(REFIID iid) override;
};
