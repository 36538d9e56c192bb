// The encoder base: file mode, the standard coder properties and the coder
// properties record, and the multi-stream encoder.
#pragma once

#include <string>

#include "kel7zCodec.h"

// Holds an encoder's settings, which the host fills through the property interfaces before coding
// and a derived codec reads in its hooks and in Execute. The hooks are the places to adapt:
// defaults before the properties, checks after them, and the writing of the properties record.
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
  // The two limits work separately: a minimum of 1 with a maximum of 0 accepts every level from 1
  // up.
  virtual UInt32 GetMaxLevel() { return 0; }

  Byte FileMode = 0;
  // In these pairs the flag tells whether the value was named, by the host or by a setter below.
  // Test the flag and not the value, since 0 may be a value that the host chose.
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
  // Filled only by SetCoderPropertiesOpt.
  UInt64 ExpectedDataSize = 0;   bool ExpectedDataSizeNamed = false;

protected:
  void *GetInterface(REFIID iid) override;

  // The flags are already cleared here, so defaults belong in this hook and are best set through
  // the setters below.
  virtual void BeforeSetCoderProperties() {}
  // May raise to reject the combination.
  virtual void AfterSetCoderProperties(UInt32 count, const PROPID *propIDs, const PROPVARIANT *props) {}
  // Gets the complete arrays, including IDs the base does not handle. With a count of 0 the
  // pointers may be null.
  virtual void AfterSetCoderPropertiesOpt(UInt32 count, const PROPID *propIDs, const PROPVARIANT *props) {}
  // The stream arrives unchecked from the host. The default writes nothing, and the host still
  // gets S_OK.
  virtual void WriteProperties(ISequentialOutStream *outStream) {}

  // These setters also mark the value as named. Called from BeforeSetCoderProperties they give a
  // default that the host can override; called from AfterSetCoderProperties they replace the
  // host's choice.
  void SetPosStateBits(UInt32 v) { PosStateBits = v; PosStateBitsNamed = true; }
  void SetLitPosBits(UInt32 v) { LitPosBits = v; LitPosBitsNamed = true; }
  void SetNumFastBytes(UInt32 v) { NumFastBytes = v; NumFastBytesNamed = true; }
  void SetMatchFinderCycles(UInt32 v) { MatchFinderCycles = v; MatchFinderCyclesNamed = true; }
  // Skips the range test that a level from the host has to pass.
  void SetLevel(UInt32 v) { Level = v; LevelNamed = true; }
};

// Encoder for one or more streams on each side. Both methods forward to the shared stream binding,
// so a derived class needs only Execute and the hooks it wants.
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
