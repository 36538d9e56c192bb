// The base codec and the binding of the host's streams: class-level defaults,
// finish mode and thread count, buffering, progress, and the read and write
// operations a codec's Execute uses.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "../boundary/kel7zCreateObject.h"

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
  // The sizes of the last report: the bytes read less those read ahead, and
  // the bytes written plus those made and held (see AddInputAhead).
  UInt64 InReported = 0, OutReported = 0;
  const UInt64 *InSizeRef = nullptr;
  const UInt64 *OutSizeRef = nullptr;
  UInt32 LastProgressTick = 0;
  std::atomic<Int64> InAhead{0}, OutHeld{0};

public:
  // A codec that reads ahead of its coding, or makes output it writes later,
  // keeps the progress it reports to the host on what is coded: bytes taken
  // from the inputs and not coded yet count +, and - once coded; bytes made
  // and not yet written count +, and - when they are written. Any thread may
  // call these; only ReportProgress, on the thread running Code, reports.
  void AddInputAhead(Int64 bytes) { InAhead.fetch_add(bytes, std::memory_order_relaxed); }
  void AddOutputHeld(Int64 bytes) { OutHeld.fetch_add(bytes, std::memory_order_relaxed); }
};

// How often a codec that waits for its own worker threads calls ReportProgress
// meanwhile (milliseconds), so that the host's progress moves while it waits.
constexpr UInt32 kelProgressPollInterval = 250;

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
  // The same, telling in delivered how many bytes came before a failure that
  // it raises (a reader that stands in for the stream later ends there too).
  UInt32 ReadInExact(UInt32 index, void *buffer, UInt32 size, UInt32 &delivered);
  // ahead: the caller hands the bytes on piece by piece, counting each piece
  // off with AddInputAhead as it goes (see AddInputAhead).
  UInt32 ReadInBlock(UInt32 index, const Byte **data, bool ahead = false);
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
