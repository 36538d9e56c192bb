// Buffered wrappers around the host's streams for one Code call: they batch the
// host's calls into large blocks, count what the codec consumed or produced,
// count down the declared sizes, enforce a decoder's output limit and give the
// codec zero-copy access to the buffered bytes. The blocks belong to the codec.
#pragma once

#include "../boundary/kel7zUtils.h"

class Tkel7zCodecBufferedInStream : public TkelInterfacedObject,
                                    public Ikel7zCodecBufferedInStream,
                                    public ICompressGetSubStreamProperties,
                                    public ICompressGetSubStreamSize
{
public:
  KEL_INTERFACED_METHODS
  // consumed is counted up, remaining (may be null) counted down by the bytes
  // handed to the codec.
  Tkel7zCodecBufferedInStream(ISequentialInStream *hostStream, UInt64 *consumed, UInt64 *remaining,
                              UInt32 bufferSize, Byte *buffer);

  HRESULT STDMETHODCALLTYPE Read(void *data, UInt32 size, UInt32 *processedSize) override;
  HRESULT STDMETHODCALLTYPE ReadBlock(const Byte **data, UInt32 *count) override;
  HRESULT STDMETHODCALLTYPE GetSubStreamProperties(UInt32 subStream, IUnknown **props) override;
  HRESULT STDMETHODCALLTYPE GetSubStreamSize(UInt64 subStream, UInt64 *value) override;

protected:
  void *GetInterface(REFIID iid) override;

private:
  HRESULT Refill();

  TkelComPtr<ISequentialInStream> FHost;
  TkelComPtr<ICompressGetSubStreamSize> FHostSizes;
  TkelComPtr<ICompressGetSubStreamProperties> FHostProperties;
  Byte *FBuffer;
  UInt32 FBufferSize;
  UInt32 FFill = 0;
  UInt32 FPosition = 0;
  UInt64 *FRemaining;
  UInt64 *FConsumed;
};

class Tkel7zCodecBufferedOutStream : public TkelInterfacedObject, public Ikel7zCodecBufferedOutStream
{
public:
  KEL_INTERFACED_METHODS
  // remaining (may be null) is counted down by the bytes accepted; kind 1
  // (decoder) stops at it.
  Tkel7zCodecBufferedOutStream(ISequentialOutStream *hostStream, UInt64 *remaining, UInt32 bufferSize,
                               Byte *buffer, Byte kind);
  ~Tkel7zCodecBufferedOutStream() override;

  HRESULT STDMETHODCALLTYPE Write(const void *data, UInt32 size, UInt32 *processedSize) override;
  HRESULT STDMETHODCALLTYPE GetWriteBuffer(Byte **data, UInt32 *freeCount) override;
  HRESULT STDMETHODCALLTYPE CommitWrite(UInt32 count) override;
  HRESULT STDMETHODCALLTYPE Flush() override;

protected:
  void *GetInterface(REFIID iid) override;

private:
  TkelComPtr<ISequentialOutStream> FHost;
  Byte FKind;
  Byte *FBuffer;
  UInt32 FBufferSize;
  UInt32 FFill = 0;
  UInt64 *FRemaining;
};
