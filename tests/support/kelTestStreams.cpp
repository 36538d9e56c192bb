/*
 * Plays the host's side of a coder call in memory: streams that move limited chunks, fail at a
 * chosen call or run out of room, and progress sinks that count or log the reports. Each call is
 * counted before an injected failure returns, so a test sees the failing call too.
 */
#include "kelTestStreams.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

HRESULT TkelTestInStream::Read(void *data, UInt32 size, UInt32 *processedSize)
{
  if (processedSize)
    *processedSize = 0;
  ++ReadCalls;
  // Or-ing the addresses shows the worst alignment seen: 0x1000 and 0x1008 give 0x1008, whose
  // three clear low bits mean that both were 8-byte aligned.
  AddressBits |= reinterpret_cast<uintptr_t>(data);
  if (FailAtCall && ReadCalls == FailAtCall)
    return FailCode;
  if (Pos >= FailAtByte)
    return FailCode;
  // The smallest limit wins. With 200 bytes of data, MaxChunk 100 and FailAtByte 150, reads of
  // 4096 deliver 100, then 50, then fail.
  size_t n = std::min<size_t>({size_t(size), size_t(MaxChunk), Data.size() - Pos, FailAtByte - Pos});
  std::copy(Data.begin() + Pos, Data.begin() + Pos + n, static_cast<Byte *>(data));
  Pos += n;
  if (processedSize)
    *processedSize = UInt32(n);
  return S_OK;
}

HRESULT TkelTestInStream::GetSubStreamSize(UInt64 subStream, UInt64 *value)
{
  ++SizeCalls;
  *value = 0;
  if (subStream >= SubSizes.size())
    return PastEndSizeResult;
  *value = SubSizes[size_t(subStream)];
  return S_OK;
}

void *TkelTestInStream::GetInterface(REFIID iid)
{
  KEL_ANSWER(ISequentialInStream)
  if (OfferSizes)
  {
    KEL_ANSWER(ICompressGetSubStreamSize)
  }
  return TkelInterfacedObject::GetInterface(iid);
}

HRESULT TkelTestOutStream::Write(const void *data, UInt32 size, UInt32 *processedSize)
{
  if (processedSize)
    *processedSize = 0;
  ++WriteCalls;
  if (DelayMs)
    std::this_thread::sleep_for(std::chrono::milliseconds(DelayMs));
  AddressBits |= reinterpret_cast<uintptr_t>(data);
  if (FailAtCall && WriteCalls == FailAtCall)
    return FailCode;
  UInt32 n = std::min(size, MaxChunk);
  // With Capacity 10 and 8 bytes held, a write of 5 takes 2 and the next takes 0, both with S_OK.
  if (Data.size() + n > Capacity)
    n = UInt32(Capacity - Data.size());
  const Byte *p = static_cast<const Byte *>(data);
  Data.insert(Data.end(), p, p + n);
  if (processedSize)
    *processedSize = n;
  return S_OK;
}

void *TkelTestOutStream::GetInterface(REFIID iid)
{
  KEL_ANSWER(ISequentialOutStream)
  return TkelInterfacedObject::GetInterface(iid);
}

HRESULT TkelTestProgress::SetRatioInfo(const UInt64 *inSize, const UInt64 *outSize)
{
  ++Calls;
  if (inSize)
    LastIn = *inSize;
  if (outSize)
    LastOut = *outSize;
  // Once reached, the failure repeats on later calls, whereas the streams' FailAtCall fails that
  // one call and lets the next through.
  if (FailAtCall && Calls >= FailAtCall)
    return FailCode;
  return S_OK;
}

void *TkelTestProgress::GetInterface(REFIID iid)
{
  KEL_ANSWER(ICompressProgressInfo)
  return TkelInterfacedObject::GetInterface(iid);
}

HRESULT TkelTestProgressLog::SetRatioInfo(const UInt64 *inSize, const UInt64 *outSize)
{
  // The two flags tell a size passed as null from a real size of 0, since both are stored as 0.
  Reports.push_back({inSize ? *inSize : 0, outSize ? *outSize : 0, inSize != nullptr, outSize != nullptr});
  return S_OK;
}

void *TkelTestProgressLog::GetInterface(REFIID iid)
{
  KEL_ANSWER(ICompressProgressInfo)
  return TkelInterfacedObject::GetInterface(iid);
}

std::vector<Byte> kelReadFile(const std::string &path)
{
  std::ifstream f(path, std::ios::binary);
  if (!f)
    throw std::runtime_error("cannot read " + path);
  return std::vector<Byte>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void kelWriteFile(const std::string &path, const std::vector<Byte> &data)
{
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char *>(data.data()), std::streamsize(data.size()));
  if (!f)
    throw std::runtime_error("cannot write " + path);
}
