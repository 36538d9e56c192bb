/*
 * Removes a byte-wise delta filter from WAV data on its way to the encoder and applies it again to
 * the decoder's output. The encoder side tries one distance after another on the first bytes until
 * a PCM WAVE header appears, then decodes its input as it is buffered and ends each file by its
 * RIFF size. With no match the input passes unchanged. Both directions carry filter history from
 * call to call, so bytes must go through in stream order, each once.
 */
#include "kel7zWavPackHostDelta.h"

#include <algorithm>
#include <cstring>

namespace
{
constexpr size_t kBufferSize = 0x100000;
// Enough for the RIFF, fmt and PCM fields of a WAV header.
constexpr size_t kHeaderBytes = 36;
constexpr UInt32 kMaxDistance = 256;
constexpr size_t kScratchSize = 0x10000;

UInt32 Get16(const Byte *p) { return UInt32(p[0]) | UInt32(p[1]) << 8; }
UInt32 Get32(const Byte *p) { return Get16(p) | Get16(p + 2) << 16; }

// The block align must agree with channels and bits and also with the distance tried: 16-bit
// stereo gives 2 * (16 / 8) = 4, so it passes at distance 4 alone. Reads up to offset 35, hence
// kHeaderBytes.
bool IsPcmWaveHeader(const Byte *h, UInt32 blockAlign)
{
  if (std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WAVEfmt ", 8) != 0)
    return false;
  const UInt32 fmtSize = Get32(h + 16), format = Get16(h + 20), channels = Get16(h + 22);
  const UInt32 align = Get16(h + 32), bits = Get16(h + 34);
  return fmtSize >= 16 && (format == 1 || format == 0xFFFE) && channels > 0 && bits >= 8 && bits <= 32 &&
         bits % 8 == 0 && align == channels * (bits / 8) && align == blockAlign;
}
} // namespace

// ---------------------------------------------------------------- filter state
TkelDeltaState::TkelDeltaState(UInt32 distance) : FDistance(distance >= 1 && distance <= kMaxDistance ? distance : 1)
{
}

// Stores the difference, modulo 256, from the plain byte FDistance positions earlier: 4 after 250
// becomes 10, and Decode turns 10 + 250 = 260 back into 4. FHistory is a ring of plain bytes, so
// both directions must save the plain value, not the coded one.
void TkelDeltaState::Encode(Byte *data, size_t size)
{
  for (size_t i = 0; i < size; ++i)
  {
    const Byte b = data[i];
    data[i] = Byte(b - FHistory[FPos]);
    FHistory[FPos] = b;
    if (++FPos == FDistance)
      FPos = 0;
  }
}

void TkelDeltaState::Decode(Byte *data, size_t size)
{
  for (size_t i = 0; i < size; ++i)
  {
    const Byte b = Byte(data[i] + FHistory[FPos]);
    data[i] = b;
    FHistory[FPos] = b;
    if (++FPos == FDistance)
      FPos = 0;
  }
}

UInt32 kelHostDeltaDistance(const Byte *data, size_t size)
{
  if (!data || size < kHeaderBytes)
    return 0;
  for (UInt32 d = 1; d <= kMaxDistance; ++d)
  {
    // Decode works in place and advances its state, so each distance needs a new copy and a new
    // state.
    Byte header[kHeaderBytes];
    std::memcpy(header, data, kHeaderBytes);
    TkelDeltaState(d).Decode(header, kHeaderBytes);
    if (IsPcmWaveHeader(header, d))
      return d;
  }
  return 0;
}

// ---------------------------------------------------------------- encoder input
Tkel7zHostDeltaSubStream::Tkel7zHostDeltaSubStream(Ikel7zEncoderSubStream *inner)
    : FInner(CheckPointer(inner)), FBuffer(kBufferSize)
{
  // The first bytes decide, still as the filter coded them.
  Fill(kHeaderBytes);
  FDistance = kelHostDeltaDistance(FBuffer.data(), FLen);
  if (FDistance)
  {
    // These bytes were buffered before the distance was known; they are decoded once here, and
    // later Fill calls decode only what they append.
    FState = TkelDeltaState(FDistance);
    FState.Decode(FBuffer.data(), FLen);
  }
  StartFile();
}

void *Tkel7zHostDeltaSubStream::GetInterface(REFIID iid)
{
  KEL_ANSWER(Ikel7zEncoderSubStream)
  KEL_ANSWER(Ikel7zEncoderSubStreamBlocks)
  KEL_ANSWER(ISequentialInStream)
  return TkelInterfacedObject::GetInterface(iid);
}

void Tkel7zHostDeltaSubStream::Fill(size_t want)
{
  if (FLen - FPos >= want || FInputEnded)
    return;
  // Moving the unread bytes to the front invalidates any pointer Take handed out earlier.
  std::memmove(FBuffer.data(), FBuffer.data() + FPos, FLen - FPos);
  FLen -= FPos;
  FPos = 0;
  while (FLen < want && !FInputEnded)
  {
    UInt32 got = 0;
    CheckHResult(FInner->Read(FBuffer.data() + FLen, UInt32(FBuffer.size() - FLen), &got));
    if (got == 0)
      FInputEnded = true;
    if (FDistance)
      FState.Decode(FBuffer.data() + FLen, got);
    FLen += got;
  }
}

void Tkel7zHostDeltaSubStream::StartFile()
{
  FFileLeft = ~UInt64(0);
  if (!FDistance)
    return;
  Fill(12);
  const Byte *h = FBuffer.data() + FPos;
  if (FLen - FPos < 12 || std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WAVE", 4) != 0)
    return;
  // A RIFF size the writer never filled in (0, or all ones from a pipe) tells
  // nothing: the file then runs to the end of the block.
  const UInt32 size = Get32(h + 4);
  // The RIFF size leaves out the first 8 bytes: a size of 36 means a file of 44.
  if (size >= 4 && size != 0xFFFFFFFFu)
    FFileLeft = 8 + UInt64(size);
}

// Lends a pointer into FBuffer instead of copying. It refills only an empty buffer, so a result
// may be shorter than asked; 0 means that size was 0 or that the file or the input has ended.
UInt32 Tkel7zHostDeltaSubStream::Take(const Byte **data, UInt32 size)
{
  if (size == 0 || FFileLeft == 0)
    return 0;
  if (FPos == FLen)
    Fill(1);
  const UInt64 n = std::min<UInt64>({UInt64(size), UInt64(FLen - FPos), FFileLeft});
  *data = FBuffer.data() + FPos;
  FPos += size_t(n);
  FFileLeft -= n;
  return UInt32(n);
}

HRESULT Tkel7zHostDeltaSubStream::Read(void *data, UInt32 size, UInt32 *processedSize)
{
  KEL_GUARD_BEGIN
  if (processedSize)
    *processedSize = 0;
  Byte *dst = static_cast<Byte *>(data);
  while (size > 0)
  {
    const Byte *block = nullptr;
    const UInt32 n = Take(&block, size);
    if (n == 0)
      break;
    std::memcpy(dst, block, n);
    dst += n;
    size -= n;
    if (processedSize)
      *processedSize += n;
  }
  return S_OK;
  KEL_GUARD_END
}

HRESULT Tkel7zHostDeltaSubStream::ReadBlock(const Byte **data, UInt32 size, UInt32 *processedSize)
{
  KEL_GUARD_BEGIN
  CheckPointer(data);
  *data = nullptr;
  const UInt32 n = Take(data, size);
  if (processedSize)
    *processedSize = n;
  return S_OK;
  KEL_GUARD_END
}

UInt32 Tkel7zHostDeltaSubStream::GetSubStreamIndex() { return FIndex; }

HRESULT Tkel7zHostDeltaSubStream::NextSubStream()
{
  KEL_GUARD_BEGIN
  ++FIndex;
  // The next header is looked for at the current read position, with nothing skipped, so the file
  // before must have been read to its end.
  StartFile();
  return S_OK;
  KEL_GUARD_END
}

// ---------------------------------------------------------------- decoder output
Tkel7zDeltaOutStream::Tkel7zDeltaOutStream(Ikel7zCodecBufferedOutStream *inner, UInt32 distance)
    : FInner(CheckPointer(inner)), FState(distance)
{
}

void *Tkel7zDeltaOutStream::GetInterface(REFIID iid)
{
  KEL_ANSWER(Ikel7zCodecBufferedOutStream)
  KEL_ANSWER(ISequentialOutStream)
  return TkelInterfacedObject::GetInterface(iid);
}

HRESULT Tkel7zDeltaOutStream::Write(const void *data, UInt32 size, UInt32 *processedSize)
{
  KEL_GUARD_BEGIN
  if (processedSize)
    *processedSize = 0;
  if (FScratch.empty())
    FScratch.resize(kScratchSize);
  const Byte *src = static_cast<const Byte *>(data);
  while (size > 0)
  {
    const UInt32 n = std::min(size, UInt32(FScratch.size()));
    // The caller's data is const and Encode works in place, hence the copy.
    std::memcpy(FScratch.data(), src, n);
    FState.Encode(FScratch.data(), n);
    UInt32 done = 0;
    const HRESULT r = FInner->Write(FScratch.data(), n, &done);
    if (processedSize)
      *processedSize += done;
    // S_FALSE: the declared output is complete; the run ends with it.
    if (r != S_OK || done < n)
      return r;
    src += n;
    size -= n;
  }
  return S_OK;
  KEL_GUARD_END
}

HRESULT Tkel7zDeltaOutStream::GetWriteBuffer(Byte **data, UInt32 *freeCount)
{
  const HRESULT r = FInner->GetWriteBuffer(data, freeCount);
  FLent = r == S_OK && data ? *data : nullptr;
  return r;
}

HRESULT Tkel7zDeltaOutStream::CommitWrite(UInt32 count)
{
  if (count > 0)
  {
    if (!FLent)
      return E_FAIL;
    FState.Encode(FLent, count);
  }
  // A lent buffer is good for one commit; another commit of bytes without a new buffer fails
  // instead of encoding them twice.
  FLent = nullptr;
  return FInner->CommitWrite(count);
}

HRESULT Tkel7zDeltaOutStream::Flush() { return FInner->Flush(); }
