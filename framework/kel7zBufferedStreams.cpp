/*
 * Moves bytes between the host's streams and blocks owned by the codec, keeping the counters as
 * they pass. On input, Read and ReadBlock share one block, which Refill replaces only once it is
 * used up. On output, bytes gather through Write, or through GetWriteBuffer followed by
 * CommitWrite, and go to the host when room is needed, on Flush or on destruction. Counters move
 * when the codec takes or hands over bytes, not when the host does.
 */
#include "kel7zBufferedStreams.h"

#include <algorithm>
#include <cstring>

// ---------------------------------------------------------------- input
Tkel7zCodecBufferedInStream::Tkel7zCodecBufferedInStream(ISequentialInStream *hostStream, UInt64 *consumed,
                                                         UInt64 *remaining, UInt32 bufferSize, Byte *buffer)
    : FHost(hostStream), FBuffer(buffer), FBufferSize(bufferSize), FRemaining(remaining), FConsumed(consumed)
{
  // Both interfaces are optional for a host; the pointers are tested before each use.
  FHost.QueryTo(FHostSizes);
  FHost.QueryTo(FHostProperties);
}

// The size interface is offered only if the host has it. The properties interface is always
// offered, and its method answers E_NOTIMPL when the host lacks it.
void *Tkel7zCodecBufferedInStream::GetInterface(REFIID iid)
{
  // The internal interface extends ISequentialInStream in place: both answers
  // are the same pointer.
  KEL_ANSWER(Ikel7zCodecBufferedInStream)
  KEL_ANSWER(ISequentialInStream)
  KEL_ANSWER(ICompressGetSubStreamProperties)
  if (iid == IIDOf<ICompressGetSubStreamSize>())
    return FHostSizes ? static_cast<ICompressGetSubStreamSize *>(this) : nullptr;
  return TkelInterfacedObject::GetInterface(iid);
}

HRESULT Tkel7zCodecBufferedInStream::Refill()
{
  if (FPosition != FFill)
    return S_OK;
  // Emptied before the call, so that a failed read can't leave old bytes to be handed out again.
  FPosition = FFill = 0;
  UInt32 got = 0;
  const HRESULT r = FHost->Read(FBuffer, FBufferSize, &got);
  // A host that claims more than it was given room for would make the buffer
  // bookkeeping point outside the block.
  if (got > FBufferSize)
    return E_FAIL;
  // Set even when the host returned an error: bytes that came with it are handed out by the next
  // call.
  FFill = got;
  return r;
}

HRESULT Tkel7zCodecBufferedInStream::Read(void *data, UInt32 size, UInt32 *processedSize)
{
  KEL_GUARD_BEGIN
  if (processedSize)
    *processedSize = 0;
  if (size == 0)
    return S_OK;
  const HRESULT r = Refill();
  if (r != S_OK)
    return r;
  // Still empty after a successful refill means the end of the input, reported as S_OK with 0
  // bytes.
  if (FPosition == FFill)
    return S_OK;
  // One call serves at most what the block still holds: with 10 bytes left, a request for 100 gets
  // 10.
  const UInt32 n = std::min(size, FFill - FPosition);
  std::memcpy(data, FBuffer + FPosition, n);
  if (processedSize)
    *processedSize = n;
  FPosition += n;
  if (FRemaining)
    *FRemaining -= n;
  *FConsumed += n;
  return S_OK;
  KEL_GUARD_END
}

// Hands out the rest of the block without copying and counts all of it as consumed at once. The
// pointer is good only until the next Read or ReadBlock, which may refill the block. A count of 0
// with S_OK marks the end of the input.
HRESULT Tkel7zCodecBufferedInStream::ReadBlock(const Byte **data, UInt32 *count)
{
  KEL_GUARD_BEGIN
  CheckPointer(data);
  CheckPointer(count);
  *data = FBuffer + FPosition;
  *count = 0;
  const HRESULT r = Refill();
  if (r != S_OK)
    return r;
  const UInt32 n = FFill - FPosition;
  *data = FBuffer + FPosition;
  *count = n;
  FPosition = FFill;
  if (FRemaining)
    *FRemaining -= n;
  *FConsumed += n;
  return S_OK;
  KEL_GUARD_END
}

HRESULT Tkel7zCodecBufferedInStream::GetSubStreamSize(UInt64 subStream, UInt64 *value)
{
  if (value)
    *value = 0;
  if (!FHostSizes)
    return E_NOTIMPL;
  return FHostSizes->GetSubStreamSize(subStream, value);
}

HRESULT Tkel7zCodecBufferedInStream::GetSubStreamProperties(UInt32 subStream, IUnknown **props)
{
  if (!props)
    return E_POINTER;
  *props = nullptr;
  if (!FHostProperties)
    return E_NOTIMPL;
  return FHostProperties->GetSubStreamProperties(subStream, props);
}

// ---------------------------------------------------------------- output
Tkel7zCodecBufferedOutStream::Tkel7zCodecBufferedOutStream(ISequentialOutStream *hostStream, UInt64 *remaining,
                                                           UInt32 bufferSize, Byte *buffer, Byte kind)
    : FHost(hostStream), FKind(kind), FBuffer(buffer), FBufferSize(bufferSize), FRemaining(remaining)
{
}

// A destructor can't return the result, so a write error is seen only by an owner that calls Flush
// itself beforehand.
Tkel7zCodecBufferedOutStream::~Tkel7zCodecBufferedOutStream() { Flush(); }

void *Tkel7zCodecBufferedOutStream::GetInterface(REFIID iid)
{
  KEL_ANSWER(Ikel7zCodecBufferedOutStream)
  KEL_ANSWER(ISequentialOutStream)
  return TkelInterfacedObject::GetInterface(iid);
}

HRESULT Tkel7zCodecBufferedOutStream::Flush()
{
  KEL_GUARD_BEGIN
  if (FFill == 0)
    return S_OK;
  const HRESULT r = WriteStreamExact(FHost.Get(), FBuffer, FFill, nullptr);
  // Emptied on failure as well, so that a later Flush or the destructor doesn't send the same
  // bytes twice.
  FFill = 0;
  return r;
  KEL_GUARD_END
}

HRESULT Tkel7zCodecBufferedOutStream::Write(const void *data, UInt32 size, UInt32 *processedSize)
{
  KEL_GUARD_BEGIN
  if (processedSize)
    *processedSize = 0;
  if (size == 0)
    return S_OK;
  bool truncated = false;
  // With 10 bytes remaining, a decoder's write of 25 takes 10, reports 10 and returns S_FALSE.
  // Other kinds count down without being stopped.
  if (FKind == 1 && FRemaining && *FRemaining < size)
  {
    size = UInt32(*FRemaining);
    truncated = true;
  }
  const Byte *src = static_cast<const Byte *>(data);
  while (size > 0)
  {
    // A full block is sent only when more room is needed, so the last bytes stay here until Flush.
    if (FFill == FBufferSize)
    {
      const HRESULT r = Flush();
      if (r != S_OK)
        return r;
    }
    const UInt32 n = std::min(size, FBufferSize - FFill);
    std::memcpy(FBuffer + FFill, src, n);
    if (processedSize)
      *processedSize += n;
    FFill += n;
    if (FRemaining)
      *FRemaining -= n;
    src += n;
    size -= n;
  }
  return truncated ? S_FALSE : S_OK;
  KEL_GUARD_END
}

// The free space offered ignores the output limit; CommitWrite applies it afterwards. Nothing
// counts as written until then.
HRESULT Tkel7zCodecBufferedOutStream::GetWriteBuffer(Byte **data, UInt32 *freeCount)
{
  KEL_GUARD_BEGIN
  CheckPointer(data);
  CheckPointer(freeCount);
  *data = nullptr;
  *freeCount = 0;
  if (FFill == FBufferSize)
  {
    const HRESULT r = Flush();
    if (r != S_OK)
      return r;
  }
  *data = FBuffer + FFill;
  *freeCount = FBufferSize - FFill;
  return S_OK;
  KEL_GUARD_END
}

HRESULT Tkel7zCodecBufferedOutStream::CommitWrite(UInt32 count)
{
  // Refused before any counter changes, since FFill would otherwise pass the end of the block.
  if (count > FBufferSize - FFill)
    return E_FAIL;
  if (count == 0)
    return S_OK;
  bool cut = false;
  if (FKind == 1 && FRemaining && *FRemaining < count)
  {
    count = UInt32(*FRemaining);
    cut = true;
  }
  // Bytes beyond a cut count stay outside FFill and are never sent.
  FFill += count;
  if (FRemaining)
    *FRemaining -= count;
  return cut ? S_FALSE : S_OK;
}
