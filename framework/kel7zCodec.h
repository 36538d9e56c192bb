// The generic coder on which the codecs are built: class-level description,
// binding of the host's streams, buffering, progress, coder properties, the
// per-file reading of a solid block and decoder finish checks.
#pragma once

#include <string>
#include <vector>

#include "../boundary/kel7zCreateObject.h"

class Tkel7zBaseEncoder;
class Tkel7zBaseDecoder;

// ---------------------------------------------------------------- class level
// Class reference of a codec: what the codec table and the method properties ask.
class Tkel7zCodecClass : public Tkel7zObjectClass
{
public:
  virtual bool IsEncoder() const = 0;
  virtual UInt64 GetMethodID() const = 0;
  virtual std::wstring GetMethodName() const = 0;
  virtual std::wstring GetDisplayName() const = 0;
  virtual std::wstring GetInfoText() const = 0;
  virtual GUID GetDecoderClassID() const = 0;
  virtual GUID GetEncoderClassID() const = 0;
  virtual UInt32 GetPackStreamCount() const = 0;
  virtual UInt32 GetUnpackStreamCount() const = 0;
  // Null, or a new reference the caller owns.
  virtual IUnknown *GetParameterSet() const = 0;
};

// The class reference of codec class T, built from T's static class-level answers:
//   static GUID ClassID(); static UInt64 MethodID(); static std::wstring MethodName();
// and, with defaults in Tkel7zBaseCodec: DisplayName(), InfoText(), PackStreamCount(),
// UnpackStreamCount(), ParameterSet().
template <class T>
class TkelCodecClassOf final : public Tkel7zCodecClass
{
public:
  Tkel7zObject *CreateInstance() const override { return new T(); }
  GUID GetClassID() const override { return T::ClassID(); }
  bool IsEncoder() const override { return T::IsEncoderClass; }
  UInt64 GetMethodID() const override { return T::MethodID(); }
  std::wstring GetMethodName() const override { return T::MethodName(); }
  std::wstring GetDisplayName() const override { return T::DisplayName(); }
  std::wstring GetInfoText() const override { return T::InfoText(); }
  GUID GetDecoderClassID() const override { return T::IsEncoderClass ? GUID_NULL : T::ClassID(); }
  GUID GetEncoderClassID() const override { return T::IsEncoderClass ? T::ClassID() : GUID_NULL; }
  UInt32 GetPackStreamCount() const override { return T::PackStreamCount(); }
  UInt32 GetUnpackStreamCount() const override { return T::UnpackStreamCount(); }
  IUnknown *GetParameterSet() const override { return T::ParameterSet(); }

  static const TkelCodecClassOf Instance;
};

template <class T>
const TkelCodecClassOf<T> TkelCodecClassOf<T>::Instance;

// ---------------------------------------------------------------- codec table
struct Tkel7zCodecClassRec
{
  const Tkel7zCodecClass *EncoderClass = nullptr;
  const Tkel7zCodecClass *DecoderClass = nullptr;
};

void RegisterEncoderClass(const Tkel7zCodecClass *cls);
void RegisterDecoderClass(const Tkel7zCodecClass *cls);
size_t CodecCount();
const Tkel7zCodecClassRec &CodecAt(size_t index);
void ClearCodecTable();

// ---------------------------------------------------------------- base codec
class Tkel7zBaseCodec : public Tkel7zObject, public ICompressSetFinishMode, public ICompressSetCoderMt
{
public:
  KEL_INTERFACED_METHODS

  // Class-level defaults (hidden by derived classes).
  static std::wstring DisplayName() { return std::wstring(); } // codecs return their method name
  static std::wstring InfoText() { return std::wstring(); }
  static UInt32 PackStreamCount() { return 1; }
  static UInt32 UnpackStreamCount() { return 1; }
  static IUnknown *ParameterSet() { return nullptr; }

  HRESULT STDMETHODCALLTYPE SetFinishMode(UInt32 finishMode) override;
  HRESULT STDMETHODCALLTYPE SetNumberOfThreads(UInt32 numThreads) override;

  // 0 means no limit.
  virtual UInt32 GetMaxThreadCount() { return 0; }

  Byte Kind = 0; // 0 encoder, 1 decoder
  bool FinishMode = false;
  UInt32 NumThreads = 0;
  bool NumThreadsDefined = false;

protected:
  void *GetInterface(REFIID iid) override;

  // The codec's main routine; the default raises E_NOTIMPL.
  virtual void Execute();

  TkelComPtr<ICompressProgressInfo> Progress;
  UInt64 InProcessed = 0, OutProcessed = 0;
  UInt64 InReported = 0, OutReported = 0;
  const UInt64 *InSizeRef = nullptr;
  const UInt64 *OutSizeRef = nullptr;
  UInt32 LastProgressTick = 0;
};

// ---------------------------------------------------------------- stream binding
class Tkel7zCodec : public Tkel7zBaseCodec, public ICompressSetOutStreamFinal, public ICompressSetBufSize
{
public:
  KEL_INTERFACED_METHODS
  Tkel7zCodec() = default;
  ~Tkel7zCodec() override;

  HRESULT STDMETHODCALLTYPE SetOutStreamFinal(UInt32 outStreamIndex, Int32 flag) override;
  HRESULT STDMETHODCALLTYPE SetInBufSize(UInt32 streamIndex, UInt32 size) override;
  HRESULT STDMETHODCALLTYPE SetOutBufSize(UInt32 streamIndex, UInt32 size) override;

  // The multi-stream Code (offered as ICompressCoder2 by Tkel7zEncoder2 and
  // Tkel7zDecoder2, used by Tkel7zDecoder's single-stream Code).
  HRESULT CodeStreams(ISequentialInStream *const *inStreams, const UInt64 *const *inSizes, UInt32 numInStreams,
                      ISequentialOutStream *const *outStreams, const UInt64 *const *outSizes, UInt32 numOutStreams,
                      ICompressProgressInfo *progress);
  HRESULT GetInStreamProcessedSize2Impl(UInt32 streamIndex, UInt64 *value);

  // Read/write operations for Execute; each raises on failure.
  UInt32 ReadIn(UInt32 index, void *buffer, UInt32 size);
  UInt32 ReadInExact(UInt32 index, void *buffer, UInt32 size);
  UInt32 ReadInBlock(UInt32 index, const Byte **data);
  void WriteOut(UInt32 index, const void *data, UInt32 size);
  // For output a codec puts straight into OutStreams[index]'s buffer: OutputRoom
  // is how much of size bytes WriteOut would pass on (a decoder outside finish
  // mode stops at the declared output size); OutputWritten counts size bytes so
  // written and then acts as WriteOut after a write (progress, early stop).
  UInt64 OutputRoom(UInt32 index, UInt64 size) const;
  void OutputWritten(UInt32 index, UInt64 size);
  void ReportProgress(bool force);

  // Buffered streams of the running Code call.
  std::vector<TkelComPtr<Ikel7zCodecBufferedInStream>> InStreams;
  std::vector<TkelComPtr<Ikel7zCodecBufferedOutStream>> OutStreams;

  bool OutputLimitReached = false;

protected:
  void *GetInterface(REFIID iid) override;

  std::vector<Byte *> InBuffers;
  std::vector<UInt32> RecommendedInBufferSizes;
  std::vector<UInt32> InBufferCapacities;
  std::vector<Byte *> OutBuffers;
  std::vector<UInt32> RecommendedOutBufferSizes;
  std::vector<UInt32> OutBufferCapacities;
  std::vector<bool> OutFinalStreams;

  std::vector<UInt64> InSizes;
  std::vector<bool> InSizeDeclared;
  std::vector<UInt64> InProcessedSizes;
  std::vector<UInt64> OutSizes;
  std::vector<bool> OutSizeDeclared;
};

// ---------------------------------------------------------------- encoders
class Tkel7zBaseEncoder : public Tkel7zCodec,
                          public ICompressSetFileMode,
                          public ICompressWriteCoderProperties,
                          public ICompressSetCoderPropertiesOpt,
                          public ICompressSetCoderProperties
{
public:
  KEL_INTERFACED_METHODS
  static constexpr bool IsEncoderClass = true;
  Tkel7zBaseEncoder();

  HRESULT STDMETHODCALLTYPE SetFileMode(UInt32 mode) override;
  HRESULT STDMETHODCALLTYPE WriteCoderProperties(ISequentialOutStream *outStream) override;
  HRESULT STDMETHODCALLTYPE SetCoderPropertiesOpt(const PROPID *propIDs, const PROPVARIANT *props,
                                                  UInt32 numProps) override;
  HRESULT STDMETHODCALLTYPE SetCoderProperties(const PROPID *propIDs, const PROPVARIANT *props,
                                               UInt32 numProps) override;

  // Level range of the class; 0 = no limit.
  virtual UInt32 GetMinLevel() { return 0; }
  virtual UInt32 GetMaxLevel() { return 0; }

  Byte FileMode = 0;
  UInt32 DictionarySize = 0;     bool DictionarySizeNamed = false;
  UInt32 UsedMemorySize = 0;     bool UsedMemorySizeNamed = false;
  UInt32 Order = 0;              bool OrderNamed = false;
  UInt64 BlockSize = 0;          bool BlockSizeNamed = false;
  UInt32 PosStateBits = 0;       bool PosStateBitsNamed = false;
  UInt32 LitContextBits = 0;     bool LitContextBitsNamed = false;
  UInt32 LitPosBits = 0;         bool LitPosBitsNamed = false;
  UInt32 NumFastBytes = 0;       bool NumFastBytesNamed = false;
  std::wstring MatchFinder;      bool MatchFinderNamed = false;
  UInt32 MatchFinderCycles = 0;  bool MatchFinderCyclesNamed = false;
  UInt32 NumPasses = 0;          bool NumPassesNamed = false;
  UInt32 Algorithm = 0;          bool AlgorithmNamed = false;
  UInt32 EndMarker = 0;          bool EndMarkerNamed = false;
  UInt32 Level = 0;              bool LevelNamed = false;
  UInt64 ReduceSize = 0;         bool ReduceSizeNamed = false;
  UInt64 ExpectedDataSize = 0;   bool ExpectedDataSizeNamed = false;

protected:
  void *GetInterface(REFIID iid) override;

  virtual void BeforeSetCoderProperties() {}
  // May raise to reject the combination.
  virtual void AfterSetCoderProperties(UInt32 count, const PROPID *propIDs, const PROPVARIANT *props) {}
  virtual void AfterSetCoderPropertiesOpt(UInt32 count, const PROPID *propIDs, const PROPVARIANT *props) {}
  virtual void WriteProperties(ISequentialOutStream *outStream) {}

  void SetPosStateBits(UInt32 v) { PosStateBits = v; PosStateBitsNamed = true; }
  void SetLitPosBits(UInt32 v) { LitPosBits = v; LitPosBitsNamed = true; }
  void SetNumFastBytes(UInt32 v) { NumFastBytes = v; NumFastBytesNamed = true; }
  void SetMatchFinderCycles(UInt32 v) { MatchFinderCycles = v; MatchFinderCyclesNamed = true; }
  void SetLevel(UInt32 v) { Level = v; LevelNamed = true; }
};

class Tkel7zEncoder2 : public Tkel7zBaseEncoder, public ICompressGetInStreamProcessedSize2, public ICompressCoder2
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

// ---------------------------------------------------------------- decoders
class Tkel7zBaseDecoder : public Tkel7zCodec, public ICompressGetOperationResult, public ICompressSetDecoderProperties2
{
public:
  KEL_INTERFACED_METHODS
  static constexpr bool IsEncoderClass = false;
  Tkel7zBaseDecoder();

  Int32 STDMETHODCALLTYPE GetOperationResult() override { return OperationResult; }
  HRESULT STDMETHODCALLTYPE SetDecoderProperties2(const Byte *data, UInt32 size) override;

  Int32 OperationResult = 0;

protected:
  void *GetInterface(REFIID iid) override;
  virtual void ApplyDecoderProperties(const Byte *data, UInt32 size) {}
};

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
