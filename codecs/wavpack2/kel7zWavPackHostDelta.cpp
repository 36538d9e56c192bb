#include "kel7zWavPackHostDelta.h"

#include <algorithm>
#include <cstring>

namespace
{
constexpr size_t kBufferSize = 0x100000;
// The host looks at most this far for a WAV file's "data" chunk before it
// chooses its Delta filter; so does the recogniser.
constexpr size_t kProbeBytes = 0x20000;
// "RIFF", size, "WAVE": where a file of a block without sizes starts.
constexpr size_t kSignatureBytes = 12;
constexpr UInt32 kMaxDistance = 256;
constexpr size_t kScratchSize = 0x10000;
// The host's own limits when it walks a WAV header for its filter.
constexpr UInt32 kMaxChunksBeforeData = 10;
constexpr UInt32 kMaxChunkBeforeData = 0x10000;

UInt32 Get16(const Byte *p) { return UInt32(p[0]) | UInt32(p[1]) << 8; }
UInt32 Get32(const Byte *p) { return Get16(p) | Get16(p + 2) << 16; }

bool IsWaveSignature(const Byte *p)
{
  return (std::memcmp(p, "RIFF", 4) == 0 || std::memcmp(p, "RF64", 4) == 0) && std::memcmp(p + 8, "WAVE", 4) == 0;
}

// The distance the host's Delta filter uses for a file that starts with h: a
// WAVE_FORMAT_PCM header of whole-byte samples whose "data" chunk header lies
// within size bytes (the host's own rules), and whose data chunk fits in its
// RIFF chunk, and, if wholeFrames, holds whole frames; 0 for any other start.
UInt32 HostFilterDistance(const Byte *h, size_t size, bool wholeFrames)
{
  if (size < 44 || std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WAVEfmt ", 8) != 0)
    return 0;
  const UInt32 fmtSize = Get32(h + 16), format = Get16(h + 20), channels = Get16(h + 22), bits = Get16(h + 34);
  if (fmtSize < 14 || format != 1 || bits % 8 != 0)
    return 0;
  const UInt32 distance = channels * (bits / 8);
  if (distance == 0 || distance > kMaxDistance)
    return 0;
  UInt64 pos = 20 + UInt64(fmtSize);
  for (UInt32 i = 0; i < kMaxChunksBeforeData; i++)
  {
    if (pos + 8 > size)
      return 0;
    const UInt32 chunk = Get32(h + pos + 4);
    if (std::memcmp(h + pos, "data", 4) == 0)
    {
      // The data chunk must lie inside the RIFF chunk, unless the writer left
      // one of the sizes open.
      const UInt32 riff = Get32(h + 4);
      if (riff == 0 || riff == 0xFFFFFFFFu || chunk == 0 || chunk == 0xFFFFFFFFu)
        return distance;
      if (pos + 8 + UInt64(chunk) > 8 + UInt64(riff) || (wholeFrames && chunk % distance != 0))
        return 0;
      return distance;
    }
    if (chunk > kMaxChunkBeforeData)
      return 0;
    pos += 8 + UInt64(chunk);
  }
  return 0;
}
} // namespace

// ---------------------------------------------------------------- filter state
TkelDeltaState::TkelDeltaState(UInt32 distance) : FDistance(distance >= 1 && distance <= kMaxDistance ? distance : 1)
{
}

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
  if (!data)
    return 0;
  size = std::min(size, kProbeBytes);
  // Plain bytes that read as such a header may be coded all the same, when
  // the header is shorter than the distance (the filter leaves the first
  // distance bytes as they are); nothing tells the two apart then, and the
  // input is taken as it is.
  if (HostFilterDistance(data, size, false) != 0)
    return 0;
  std::vector<Byte> decoded;
  for (UInt32 d = 1; d <= kMaxDistance; ++d)
  {
    // "RIFF" and "WAVE" first, on a few decoded bytes; then the whole walk.
    Byte head[kSignatureBytes];
    if (size < sizeof head)
      return 0;
    std::memcpy(head, data, sizeof head);
    TkelDeltaState(d).Decode(head, sizeof head);
    if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
      continue;
    decoded.assign(data, data + size);
    TkelDeltaState(d).Decode(decoded.data(), decoded.size());
    // Decoded, the header must hold up more strictly than plain bytes must to
    // be taken as they are: a wrong guess would cost the whole block.
    if (HostFilterDistance(decoded.data(), decoded.size(), true) == d)
      return d;
  }
  return 0;
}

// ---------------------------------------------------------------- encoder input
Tkel7zHostDeltaSubStream::Tkel7zHostDeltaSubStream(Ikel7zEncoderSubStream *inner)
    : FInner(CheckPointer(inner)), FBuffer(kBufferSize)
{
  // The first bytes decide, still as the filter coded them.
  Fill(kProbeBytes);
  FDistance = kelHostDeltaDistance(FBuffer.data(), FLen);
  if (FDistance)
  {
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
  FFileTaken = 0;
  Fill(kSignatureBytes);
  const Byte *h = FBuffer.data() + FPos;
  if (FLen - FPos < kSignatureBytes || std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WAVE", 4) != 0)
    return;
  // A RIFF size the writer never filled in (0, or all ones from a pipe) tells
  // nothing: the file then runs to the next WAV header.
  const UInt32 size = Get32(h + 4);
  if (size >= 4 && size != 0xFFFFFFFFu)
    FFileLeft = 8 + UInt64(size);
}

UInt32 Tkel7zHostDeltaSubStream::Take(const Byte **data, UInt32 size)
{
  if (size == 0 || FFileLeft == 0)
    return 0;
  if (FLen - FPos < kSignatureBytes)
    Fill(kSignatureBytes);
  UInt64 n = std::min<UInt64>({UInt64(size), UInt64(FLen - FPos), FFileLeft});
  if (FFileLeft == ~UInt64(0))
  {
    // A file of unknown length (not a WAV file, bytes after a RIFF chunk, an
    // unfilled RIFF size) ends where the next WAV file starts, so that it costs
    // only itself. Any cut restores: the files are only put back together.
    const Byte *p = FBuffer.data() + FPos;
    const size_t avail = FLen - FPos;
    const size_t searchable = avail >= kSignatureBytes ? avail - kSignatureBytes + 1 : 0;
    const size_t limit = std::min(searchable, size_t(n));
    size_t cut = n;
    for (size_t i = FFileTaken == 0 ? 1 : 0; i < limit; i++)
    {
      const void *hit = std::memchr(p + i, 'R', limit - i);
      if (!hit)
        break;
      i = size_t(static_cast<const Byte *>(hit) - p);
      if (IsWaveSignature(p + i))
      {
        cut = i; // a WAV file starts there
        break;
      }
    }
    if (cut == n && !FInputEnded && n > searchable)
      cut = searchable; // the last bytes may start one: look again when more came
    n = cut;
    if (n == 0)
      return 0;
  }
  *data = FBuffer.data() + FPos;
  FPos += size_t(n);
  if (FFileLeft != ~UInt64(0))
    FFileLeft -= n;
  FFileTaken += n;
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
  FLent = nullptr;
  return FInner->CommitWrite(count);
}

HRESULT Tkel7zDeltaOutStream::Flush() { return FInner->Flush(); }
