// The WavPack2 encoder: walks a solid block file by file, lets a container
// parser (or the raw-mode properties) say which bytes are samples, compresses
// those with the WavPack library into packed stream 0, keeps every other byte
// verbatim in packed stream 1 and describes the interleaving in the record list
// of packed stream 2.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <wavpack/wavpack.h>

#include "../../framework/kel7zEncoder.h"
#include "../../framework/kel7zEncoderSubStream.h"
#include "../../wavpack/kelWavPackHeldError.h"
#include "../containers/kel7zWaveParser.h"
#include "kel7zWavPackParallel.h"
#include "kel7zWavPackPump.h"
#include "kel7zWavPackRecords.h"
#include "kel7zWavPackSettings.h"

// Callback of ICompressParse::ParseStream. Only its third own operation is
// called (with the item, the suggested method name and chain, and 0); the two
// before it are unknown and never called.
struct ICompressParseCallback : IUnknown
{
  virtual HRESULT STDMETHODCALLTYPE Reserved0() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved1() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetParseResult(Int32 item, const wchar_t *methodName, const wchar_t *methodChain,
                                                   void *reserved) = 0;
};

class Tkel7zWavPackEncoder : public Tkel7zEncoder2,
                             public ICompressRulesInfo,
                             public ICompressParse,
                             public ICompressCanCompress,
                             public IkelWavPackEncoder
{
public:
  KEL_INTERFACED_METHODS
  Tkel7zWavPackEncoder();
  ~Tkel7zWavPackEncoder() override;

  // Class-level answers.
  static GUID ClassID();
  static UInt64 MethodID() { return 0x04F71201; }
  static std::wstring MethodName() { return L"WavPack2"; }
  static std::wstring DisplayName() { return L"WavPack2"; }
  static UInt32 PackStreamCount() { return 3; }
  static UInt32 UnpackStreamCount() { return 1; }
  static IUnknown *ParameterSet();

  // ICompressRulesInfo, ICompressParse, ICompressCanCompress.
  UInt32 STDMETHODCALLTYPE GetNumberOfRules() override;
  HRESULT STDMETHODCALLTYPE GetRule(IUnknown *intf, UInt32 index, BSTR *methodName, BSTR *methodChain) override;
  HRESULT STDMETHODCALLTYPE ParseStream(Int32 item, ISequentialInStream *stream,
                                        ICompressParseCallback *callback) override;
  HRESULT STDMETHODCALLTYPE CanCompress(Int32 item, ISequentialInStream *stream) override;

  // IkelWavPackEncoder (raises on failure).
  UInt32 ReadHeader(void *buffer, UInt32 size) override;
  void CopyHeader(UInt64 count) override;
  void CopyDelta(UInt32 distance, UInt64 count) override;
  void CopyRest() override;
  void PackSamples(const WavpackConfig &config, const TkelByteString &channelIdentities, UInt64 frameCount,
                   const TkelByteString &channelReorder, UInt32 layoutTag) override;

  // The settings of the call, all or none: a refused call leaves the previous
  // ones (and the thread count) in force.
  HRESULT STDMETHODCALLTYPE SetCoderProperties(const PROPID *propIDs, const PROPVARIANT *props,
                                               UInt32 numProps) override;

protected:
  void *GetInterface(REFIID iid) override;
  void Execute() override;
  void WriteProperties(ISequentialOutStream *outStream) override;

private:
  friend class Tkel7zFilterEncoderInStream;
  friend class Tkel7zFilterEncoderOutStream;
  friend class Tkel7zFilterEncoderPropStream;

  // Block-output callbacks of the library (kind 0: little-endian samples, kind 1: big-endian).
  static int BlockOutputLE(void *id, void *data, int32_t bcount);
  static int BlockOutputBE(void *id, void *data, int32_t bcount);
  int BlockOutput(Byte kind, const void *data, int32_t bcount);
  [[noreturn]] void RaiseLibraryError(const char *functionName, WavpackContext *context);

  void EnsureHeaderBuffer();
  // Header length of the next non-empty file; false at the end of the block.
  bool NextFile();
  void ExecuteRaw(WavpackConfig config);
  void ExecuteContainers(const WavpackConfig &config);
  // Reads up to size bytes of the current file (short only at its end).
  UInt32 ReadInput(void *buffer, UInt32 size);
  // Up to size bytes of the current file without copying (fewer where the
  // input buffer's block ends); 0 at the file's end.
  UInt32 ReadInputBlock(const Byte **data, UInt32 size);
  // Read the current file's frames (at most frames of them) and pack them
  // through pump, up to the end of its samples; return how many bytes after
  // the last whole unit were read, left at the start of the work buffer.
  // PumpFromInput packs PCM in place in the input buffer, PumpThroughWork
  // copies to the work buffer first (reordered PCM, DSD).
  UInt32 PumpFromInput(TkelWavPackPump &pump, UInt64 frames);
  UInt32 PumpThroughWork(TkelWavPackPump &pump, UInt64 frames);

  // Record list writing.
  void Append(Byte kind, const void *data, UInt32 size);
  // Writes to a packed stream, in order behind the streams still packing.
  void Out(UInt32 stream, const void *data, UInt32 size);
  void EmitPending();
  void ResetRecords();

  // Probe mode (CanCompress): parser reads come from the header buffer and the
  // probed stream, and nothing is written.
  UInt32 ProbeRead(void *buffer, UInt32 size);
  void ProbeSkip(UInt64 count);

  TkelWavPackSettings FSettings;

  Byte *FHeader = nullptr;
  UInt32 FHeaderSize = 0;
  UInt32 FHeaderLength = 0;
  UInt32 FProbePos = 0;
  TkelComPtr<Tkel7zEncoderSubStreamWithSignature> FInput;
  bool FProbeMode = false;
  TkelComPtr<ISequentialInStream> FProbeStream;
  bool FAccepted = false;
  // The first bytes of the file being parsed, which a refusal names (the
  // parser's reads may overwrite them in the header buffer).
  Byte FFileHead[16] = {};
  UInt32 FFileHeadLength = 0;
  UInt32 FHostDelta = 0; // distance of the host's Delta filter over the last run's input, 0 for none

  Byte *FWork = nullptr;
  size_t FWorkCapacity = 0;
  TkelWavPackPumpBuffers FPumpBuffers;

  Byte FKind = 0;
  UInt64 FPendingLength = 0;
  UInt64 FFilterLeft = 0;
  std::vector<Byte> FFilterProps;

  // A failure inside the block-output callback.
  TkelHeldError FPendingError;

  // With more than one thread: the files' streams packing on worker threads.
  std::unique_ptr<TkelWavPackParallelPacker> FPacker;
};
