/*
 * Feeds the WavPack library from a byte source through C callbacks. The library hands the reader
 * back as an opaque id, and the callbacks forward to Read and PushBack, which share one position
 * and one stack of pushed-back bytes. Both keep exceptions in Error, so callers raise it after the
 * library returns. Start comes before each stream; DropRest may follow to move the source on to
 * the limit.
 */
#include "kel7zWavPackStreamReader.h"

#include <cstdio>

#include "../../boundary/kel7zUtils.h"

void TkelWavPackStreamReader::Start(UInt64 limit, bool toEnd)
{
  FLimit = limit;
  FToEnd = toEnd;
  FPosition = 0;
  FPushedCount = 0;
  Error.Clear();
}

int32_t TkelWavPackStreamReader::Read(Byte *data, int32_t count)
{
  if (count <= 0 || Error.Held())
    return 0;
  int32_t done = 0;
  try
  {
    while (done < count)
    {
      if (FPushedCount > 0)
      {
        // The byte pushed back last comes out first, and the position regains what PushBack took
        // off.
        data[done++] = Byte(FPushedBack[--FPushedCount]);
        FPosition++;
        continue;
      }
      UInt64 want = UInt64(count - done);
      if (!FToEnd)
      {
        const UInt64 left = FLimit > FPosition ? FLimit - FPosition : 0;
        if (want > left)
          want = left;
      }
      if (want == 0)
        break;
      const UInt32 got = FSource(data + done, UInt32(want));
      FPosition += got;
      done += int32_t(got);
      if (got < want)
        break; // the end of the input
    }
  }
  catch (...)
  {
    Error.HoldCurrent();
    // Bytes this call already copied are given up; later calls stop at the Held test above.
    return 0;
  }
  return done;
}

int TkelWavPackStreamReader::PushBack(int c)
{
  try
  {
    if (FPushedCount == FPushedBack.size())
      FPushedBack.resize(FPushedBack.size() + 4);
  }
  catch (...)
  {
    Error.HoldCurrent();
    return EOF;
  }
  FPushedBack[FPushedCount++] = UInt32(c);
  FPosition--;
  return 1;
}

void TkelWavPackStreamReader::DropRest(Byte *work, size_t capacity)
{
  // The pushed-back bytes were read from the source already.
  UInt64 unread = FLimit > FPosition ? FLimit - FPosition : 0;
  // With a limit of 100, 60 bytes read and 2 pushed back, the position is 58: 42 are left of the
  // limit, but the source still owes only 40.
  unread = unread > FPushedCount ? unread - FPushedCount : 0;
  FPushedCount = 0;
  while (unread > 0)
  {
    const UInt32 chunk = UInt32(unread < capacity ? unread : capacity);
    const UInt32 n = FSource(work, chunk);
    if (n == 0)
      RaiseHResult(S_FALSE);
    unread -= n;
  }
}

namespace
{
TkelWavPackStreamReader &ReaderOf(void *id) { return *static_cast<TkelWavPackStreamReader *>(id); }

int32_t ReadBytes(void *id, void *data, int32_t bcount) { return ReaderOf(id).Read(static_cast<Byte *>(data), bcount); }
int32_t WriteBytes(void *, void *, int32_t) { return 0; }
int PushBackByte(void *id, int c) { return ReaderOf(id).PushBack(c); }
int CanSeek(void *) { return 0; }

int64_t GetPos64(void *id) { return int64_t(ReaderOf(id).Position()); }
int SetPosAbs64(void *, int64_t) { return 0; }
int SetPosRel64(void *, int64_t, int) { return 0; }
int64_t GetLength64(void *id) { return int64_t(ReaderOf(id).Limit()); }
int TruncateHere(void *) { return 0; }

uint32_t GetPos32(void *id) { return uint32_t(ReaderOf(id).Position()); }
int SetPosAbs32(void *, uint32_t) { return 0; }
int SetPosRel32(void *, int32_t, int) { return 0; }
uint32_t GetLength32(void *id) { return uint32_t(ReaderOf(id).Limit()); }
} // namespace

// The initialisers go by position: WriteBytes is second here but last in the 32-bit record.
WavpackStreamReader64 TkelWavPackStreamReader::Reader64 = {
    ReadBytes, WriteBytes, GetPos64, SetPosAbs64, SetPosRel64, PushBackByte, GetLength64, CanSeek, TruncateHere,
    nullptr};

WavpackStreamReader TkelWavPackStreamReader::Reader32 = {
    ReadBytes, GetPos32, SetPosAbs32, SetPosRel32, PushBackByte, GetLength32, CanSeek, WriteBytes};
