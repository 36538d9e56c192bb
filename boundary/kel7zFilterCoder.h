// Adapters that turn a host filter (ICompressFilter: Init, then Filter over a
// buffer) into a stream coder, forwarding the filter's optional configuration
// interfaces and answering for exactly those the filter has.
#pragma once

#include "kel7zUtils.h"

class Tkel7zFilterCoder : public TkelInterfacedObject,
                          public ICompressSetBufSize,
                          public ICompressSetCoderMt,
                          public ICompressCoder
{
public:
  KEL_INTERFACED_METHODS
  static constexpr UInt32 MinBlockUnit = 0x1000;

  explicit Tkel7zFilterCoder(ICompressFilter *filter);
  ~Tkel7zFilterCoder() override;

  HRESULT ObjQueryInterface(REFIID iid, void **out) override;

  HRESULT STDMETHODCALLTYPE SetInBufSize(UInt32 streamIndex, UInt32 size) override;
  HRESULT STDMETHODCALLTYPE SetOutBufSize(UInt32 streamIndex, UInt32 size) override;
  HRESULT STDMETHODCALLTYPE SetNumberOfThreads(UInt32 numThreads) override;
  HRESULT STDMETHODCALLTYPE Code(ISequentialInStream *inStream, ISequentialOutStream *outStream,
                                 const UInt64 *inSize, const UInt64 *outSize,
                                 ICompressProgressInfo *progress) override;

  // Size of the block the last Code call used (0 before the first).
  UInt32 BufferCapacity() const { return FCapacity; }

protected:
  void *GetInterface(REFIID iid) override;

  TkelComPtr<ICompressFilter> FFilter;
  TkelComPtr<ICompressSetCoderMt> FSetCoderMt;
  TkelComPtr<ICompressSetBufSize> FSetBufSize;
  // A decoding adapter writes only the bytes that came from its input, also
  // when the filter needed a zero-padded tail to finish; an encoding one
  // writes the whole padded block, since its decoder needs all of it.
  bool FWritePaddedTail = true;

private:
  HRESULT CodeBody(ISequentialInStream *inStream, ISequentialOutStream *outStream, ICompressProgressInfo *progress);

  UInt32 FInBufSize = 0;
  UInt32 FOutBufSize = 0;
  Byte *FBuffer = nullptr;
  UInt32 FCapacity = 0;
};

class Tkel7zFilterEncoder : public Tkel7zFilterCoder,
                            public ICompressWriteCoderProperties,
                            public ICompressSetCoderPropertiesOpt,
                            public ICompressSetCoderProperties
{
public:
  KEL_INTERFACED_METHODS
  explicit Tkel7zFilterEncoder(ICompressFilter *filter);

  HRESULT ObjQueryInterface(REFIID iid, void **out) override;

  HRESULT STDMETHODCALLTYPE WriteCoderProperties(ISequentialOutStream *outStream) override;
  HRESULT STDMETHODCALLTYPE SetCoderPropertiesOpt(const PROPID *propIDs, const PROPVARIANT *props,
                                                  UInt32 numProps) override;
  HRESULT STDMETHODCALLTYPE SetCoderProperties(const PROPID *propIDs, const PROPVARIANT *props,
                                               UInt32 numProps) override;

protected:
  void *GetInterface(REFIID iid) override;

private:
  TkelComPtr<ICompressSetCoderProperties> FSetCoderProperties;
  TkelComPtr<ICompressSetCoderPropertiesOpt> FSetCoderPropertiesOpt;
  TkelComPtr<ICompressWriteCoderProperties> FWriteCoderProperties;
};

class Tkel7zFilterDecoder : public Tkel7zFilterCoder,
                            public ICompressSetFinishMode,
                            public ICompressSetDecoderProperties2
{
public:
  KEL_INTERFACED_METHODS
  explicit Tkel7zFilterDecoder(ICompressFilter *filter);

  HRESULT ObjQueryInterface(REFIID iid, void **out) override;

  HRESULT STDMETHODCALLTYPE SetFinishMode(UInt32 finishMode) override;
  HRESULT STDMETHODCALLTYPE SetDecoderProperties2(const Byte *data, UInt32 size) override;

protected:
  void *GetInterface(REFIID iid) override;

private:
  TkelComPtr<ICompressSetDecoderProperties2> FSetDecoderProperties2;
  TkelComPtr<ICompressSetFinishMode> FSetFinishMode;
};
