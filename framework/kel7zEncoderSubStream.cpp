/*
 * Splits the codec's first input into its files for an encoder and can replay the opening bytes of
 * each. The per-file reader borrows the codec's input blocks; its Read and ReadBlock both go
 * through TakeBlock, which refills when nothing is left. The signature wrapper fills its own
 * buffer through an inner reader and hands those bytes out before passing calls on. A caller reads
 * one file to its end, then calls NextSubStream for the next.
 */
#include "kel7zEncoderSubStream.h"

#include <algorithm>
#include <cstring>

// ---------------------------------------------------------------- per-file reader
Tkel7zEncoderSubStream2::Tkel7zEncoderSubStream2(Tkel7zCodec *codec) : FCodec(CheckPointer(codec))
{
  CheckArgument(!codec->InStreams.empty());
  FInput = codec->InStreams[0];
  FInput.QueryTo(FSizes);
  Refill();
}

void *Tkel7zEncoderSubStream2::GetInterface(REFIID iid)
{
  KEL_ANSWER(Ikel7zEncoderSubStream)
  KEL_ANSWER(Ikel7zEncoderSubStreamBlocks)
  KEL_ANSWER(ISequentialInStream)
  return TkelInterfacedObject::GetInterface(iid);
}

// Reads a new block only when the old one is used up, then cuts FAvailable to the current file.
// FTaken counts this file's bytes plus whatever follows them in the blocks read so far. With files
// of 100 and 200 bytes and blocks of 256, the first call leaves FAvailable at 256 - 156 = 100.
// After NextSubStream the remaining 156 bytes all fit, and the next block makes FTaken 412 and
// FAvailable 256 - 212 = 44.
void Tkel7zEncoderSubStream2::Refill()
{
  if (FEnded)
    return;
  if (FBlockPos == FBlockCount)
  {
    // The block's bytes count as coded as they are handed out.
    FBlockCount = FCodec->ReadInBlock(0, &FBlock, true);
    FBlockPos = 0;
    FTaken += FBlockCount;
    FAvailable += FBlockCount;
  }
  if (FBlockCount == 0)
  {
    FEnded = true;
    return;
  }
  if (FSizes)
  {
    UInt64 size = 0;
    const HRESULT r = FSizes->GetSubStreamSize(UInt64(Int64(FIndex)), &size);
    if (r == E_NOTIMPL || r == S_FALSE)
      FSizes.Reset(); // no (more) file boundaries: the rest is one file
    else if (r != S_OK)
      RaiseHResult(r);
    else
      FSize = size;
  }
  // When FTaken equals FSize, the end shows only at the next refill, which gets either no block or
  // one lying wholly past the file.
  if (FSizes && FTaken > FSize)
  {
    // The file ends inside the current block.
    FAvailable -= FTaken - FSize;
    FEnded = true;
  }
}

HRESULT Tkel7zEncoderSubStream2::Read(void *data, UInt32 size, UInt32 *processedSize)
{
  KEL_GUARD_BEGIN
  if (processedSize)
    *processedSize = 0;
  if (size == 0)
    return S_OK;
  Byte *dst = static_cast<Byte *>(data);
  while (size > 0)
  {
    const Byte *block = nullptr;
    const UInt32 count = TakeBlock(&block, size);
    if (count == 0)
      break;
    std::memcpy(dst, block, count);
    // Updated per piece, so it still covers the bytes copied before a later refill fails.
    if (processedSize)
      *processedSize += count;
    dst += count;
    size -= count;
  }
  return S_OK;
  KEL_GUARD_END
}

HRESULT Tkel7zEncoderSubStream2::ReadBlock(const Byte **data, UInt32 size, UInt32 *processedSize)
{
  KEL_GUARD_BEGIN
  CheckPointer(data);
  *data = nullptr;
  if (processedSize)
    *processedSize = 0;
  const UInt32 count = TakeBlock(data, size);
  if (processedSize)
    *processedSize = count;
  return S_OK;
  KEL_GUARD_END
}

UInt32 Tkel7zEncoderSubStream2::TakeBlock(const Byte **data, UInt32 size)
{
  const auto avail = [this]() -> UInt64 {
    UInt64 n = FBlockCount - FBlockPos;
    if (FSizes)
      n = std::min(n, FAvailable);
    return n;
  };
  if (size == 0)
    return 0;
  UInt64 n = avail();
  // One refill is enough: it either adds bytes for this file or sets FEnded.
  if (n == 0)
  {
    Refill();
    n = avail();
    if (n == 0)
      return 0;
  }
  const UInt32 count = UInt32(std::min<UInt64>(n, size));
  *data = FBlock + FBlockPos;
  FBlockPos += count;
  FAvailable -= count;
  // Lowered only by what is handed out, not by the whole block read ahead.
  FCodec->AddInputAhead(-Int64(count));
  return count;
}

UInt32 Tkel7zEncoderSubStream2::GetSubStreamIndex() { return UInt32(FIndex); }

// Call this once the current file is read to its end: its unread bytes would be counted as the
// next file's.
HRESULT Tkel7zEncoderSubStream2::NextSubStream()
{
  KEL_GUARD_BEGIN
  FEnded = false;
  ++FIndex;
  FSize = 0;
  // The unread rest of the current block belongs to the next file.
  FTaken = FAvailable = FBlockCount - FBlockPos;
  Refill();
  return S_OK;
  KEL_GUARD_END
}

// ---------------------------------------------------------------- signature look-ahead
Tkel7zEncoderSubStreamWithSignature::Tkel7zEncoderSubStreamWithSignature(Ikel7zEncoderSubStream *inner,
                                                                         UInt32 capacity, Byte *buffer)
    : FInner(CheckPointer(inner)), FBuffer(capacity ? CheckPointer(buffer) : buffer), FCapacity(capacity)
{
  FInner.QueryTo(FInnerBlocks);
  LoadSignature();
}

void *Tkel7zEncoderSubStreamWithSignature::GetInterface(REFIID iid)
{
  KEL_ANSWER(Ikel7zSignatureEncoderSubStream)
  KEL_ANSWER(Ikel7zEncoderSubStream)
  if (FInnerBlocks)
  {
    KEL_ANSWER(Ikel7zEncoderSubStreamBlocks)
  }
  KEL_ANSWER(ISequentialInStream)
  return TkelInterfacedObject::GetInterface(iid);
}

void Tkel7zEncoderSubStreamWithSignature::LoadSignature()
{
  // The inner reader stops at the file's end, so the signature never holds
  // bytes of the next file; a short file is not an error.
  FLength = FPosition = 0;
  UInt32 got = 0;
  CheckHResult(ReadStreamExact(FInner.Get(), FBuffer, FCapacity, &got));
  FLength = got;
}

HRESULT Tkel7zEncoderSubStreamWithSignature::Read(void *data, UInt32 size, UInt32 *processedSize)
{
  KEL_GUARD_BEGIN
  if (processedSize)
    *processedSize = 0;
  if (size == 0)
    return S_OK;
  Byte *dst = static_cast<Byte *>(data);
  UInt32 done = 0;
  if (FPosition < FLength)
  {
    done = std::min(size, FLength - FPosition);
    std::memcpy(dst, FBuffer + FPosition, done);
    FPosition += done;
    if (processedSize)
      *processedSize = done;
    if (done == size)
      return S_OK;
  }
  UInt32 got = 0;
  // With 16 bytes buffered, a request for 100 asks the inner reader for 84; if that fails,
  // processedSize still reports the 16.
  const HRESULT r = FInner->Read(dst + done, size - done, &got);
  if (r == S_OK && processedSize)
    *processedSize += got;
  return r;
  KEL_GUARD_END
}

HRESULT Tkel7zEncoderSubStreamWithSignature::ReadBlock(const Byte **data, UInt32 size, UInt32 *processedSize)
{
  KEL_GUARD_BEGIN
  CheckPointer(data);
  *data = nullptr;
  if (processedSize)
    *processedSize = 0;
  if (!FInnerBlocks)
    return E_NOTIMPL;
  if (size == 0)
    return S_OK;
  if (FPosition < FLength)
  {
    // The buffer and the inner reader's block are separate memory, so one pointer cannot span both
    // and the buffered rest goes out alone.
    const UInt32 count = std::min(size, FLength - FPosition);
    *data = FBuffer + FPosition;
    FPosition += count;
    if (processedSize)
      *processedSize = count;
    return S_OK;
  }
  return FInnerBlocks->ReadBlock(data, size, processedSize);
  KEL_GUARD_END
}

UInt32 Tkel7zEncoderSubStreamWithSignature::GetSubStreamIndex() { return FInner->GetSubStreamIndex(); }

HRESULT Tkel7zEncoderSubStreamWithSignature::NextSubStream()
{
  KEL_GUARD_BEGIN
  FLength = FPosition = 0;
  // The inner reader must advance first, because LoadSignature fills the buffer from the file it
  // stands on.
  const HRESULT r = FInner->NextSubStream();
  if (r != S_OK)
    return r;
  LoadSignature();
  return S_OK;
  KEL_GUARD_END
}

// Gives the length loaded, not what is left to read.
UInt32 Tkel7zEncoderSubStreamWithSignature::GetSignatureSize() { return FLength; }
