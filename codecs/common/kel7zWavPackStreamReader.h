// The stream reader both decoders hand to the WavPack library. The library
// sees a non-seekable file: the bytes a source gives, up to a limit (or to the
// source's end), with the bytes it pushed back handed out again first. A
// failure inside a callback is held (no exception may cross the library) and
// the library sees the end of the data from then on.
#pragma once

#include <functional>
#include <vector>

#include <wavpack/wavpack.h>

#include "../../platform/kelComTypes.h"
#include "../../wavpack/kelWavPackHeldError.h"

class TkelWavPackStreamReader
{
public:
  // Reads up to size bytes into data; fewer only at the end of the input.
  using TSource = std::function<UInt32(Byte *data, UInt32 size)>;

  explicit TkelWavPackStreamReader(TSource source) : FSource(std::move(source)) {}

  // Starts a stream of limit bytes of the source; with toEnd, of all bytes up
  // to the source's end (the length the library is told stays limit). Clears
  // the pushed-back bytes and the held error.
  void Start(UInt64 limit, bool toEnd = false);

  // Members of the library's reader records (read_bytes, push_back_byte,
  // get_pos, get_length).
  int32_t Read(Byte *data, int32_t count);
  // As ungetc, which the library's own file reader uses: the byte comes first
  // in the next read, and 1 is returned. A byte that cannot be kept returns
  // EOF; the library does not look at the result, so the failure is also held,
  // which ends the data and reports the failure once the library call returns.
  int PushBack(int c);
  UInt64 Position() const { return FPosition; }
  UInt64 Limit() const { return FLimit; }

  // Reads and drops the bytes of the limit the library left in the source,
  // using work (capacity bytes) as buffer; S_FALSE when the source ends first.
  void DropRest(Byte *work, size_t capacity);

  // A failure met inside a callback; raise it after every library call.
  TkelHeldError Error;

  // The library's 64-bit and 32-bit reader records over a reader as id.
  static WavpackStreamReader64 Reader64;
  static WavpackStreamReader Reader32;

private:
  TSource FSource;
  UInt64 FLimit = 0;
  bool FToEnd = false;
  UInt64 FPosition = 0; // bytes handed out, less the bytes pushed back
  std::vector<UInt32> FPushedBack;
  size_t FPushedCount = 0;
};
