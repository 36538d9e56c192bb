// In-memory host streams for in-process tests: chunked delivery, sub-stream sizes,
// and failure injection at the k-th call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "boundary/kel7zUtils.h"

class TkelTestInStream : public TkelInterfacedObject, public ISequentialInStream, public ICompressGetSubStreamSize
{
public:
  KEL_INTERFACED_METHODS
  explicit TkelTestInStream(std::vector<Byte> data) : Data(std::move(data)) {}
  TkelTestInStream(const void *data, size_t size) : Data((const Byte *)data, (const Byte *)data + size) {}

  HRESULT STDMETHODCALLTYPE Read(void *data, UInt32 size, UInt32 *processedSize) override;
  HRESULT STDMETHODCALLTYPE GetSubStreamSize(UInt64 subStream, UInt64 *value) override;

  std::vector<Byte> Data;
  size_t Pos = 0;
  UInt32 MaxChunk = 0xFFFFFFFF; // most bytes delivered per Read
  int ReadCalls = 0;
  uintptr_t AddressBits = 0;   // the data addresses of every Read, or-ed
  int FailAtCall = 0;           // 1-based Read call that fails (0: never)
  size_t FailAtByte = SIZE_MAX; // reads stop there; the next one fails
  HRESULT FailCode = E_FAIL;
  // Sub-stream sizes; empty and !OfferSizes: the interface is refused.
  bool OfferSizes = false;
  std::vector<UInt64> SubSizes;
  int SizeCalls = 0;
  // Result for indexes past SubSizes (S_FALSE, E_NOTIMPL or an error).
  HRESULT PastEndSizeResult = S_FALSE;

protected:
  void *GetInterface(REFIID iid) override;
};

class TkelTestOutStream : public TkelInterfacedObject, public ISequentialOutStream
{
public:
  KEL_INTERFACED_METHODS
  HRESULT STDMETHODCALLTYPE Write(const void *data, UInt32 size, UInt32 *processedSize) override;

  std::vector<Byte> Data;
  UInt32 MaxChunk = 0xFFFFFFFF; // most bytes accepted per Write
  size_t Capacity = SIZE_MAX;   // bytes taken in all; then Write takes none (S_OK, 0)
  int WriteCalls = 0;
  uintptr_t AddressBits = 0; // the data addresses of every Write, or-ed
  int FailAtCall = 0;
  HRESULT FailCode = E_FAIL;
  int DelayMs = 0; // every Write waits this long first, as a slow disk does

protected:
  void *GetInterface(REFIID iid) override;
};

class TkelTestProgress : public TkelInterfacedObject, public ICompressProgressInfo
{
public:
  KEL_INTERFACED_METHODS
  HRESULT STDMETHODCALLTYPE SetRatioInfo(const UInt64 *inSize, const UInt64 *outSize) override;

  int Calls = 0;
  int FailAtCall = 0;
  HRESULT FailCode = E_ABORT;
  UInt64 LastIn = 0, LastOut = 0;

protected:
  void *GetInterface(REFIID iid) override;
};

// Records every report, in order (0 for a size passed as null).
class TkelTestProgressLog : public TkelInterfacedObject, public ICompressProgressInfo
{
public:
  KEL_INTERFACED_METHODS
  HRESULT STDMETHODCALLTYPE SetRatioInfo(const UInt64 *inSize, const UInt64 *outSize) override;

  struct TReport
  {
    UInt64 In, Out;
    bool HasIn, HasOut;
  };
  std::vector<TReport> Reports;

protected:
  void *GetInterface(REFIID iid) override;
};

// Makes an object with one reference held by the returned pointer.
template <class T, class... A>
TkelComPtr<T> kelMakeTest(A &&...args)
{
  return TkelComPtr<T>(new T(std::forward<A>(args)...));
}

std::vector<Byte> kelReadFile(const std::string &path);
void kelWriteFile(const std::string &path, const std::vector<Byte> &data);
