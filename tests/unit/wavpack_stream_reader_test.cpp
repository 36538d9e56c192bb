// The stream reader both decoders hand to the WavPack library, driven through
// the library's 64-bit and 32-bit reader records as the library calls them:
// the limit, reading to the end, pushed-back bytes, and failures inside the
// callbacks (held, the data end, raised after the library call).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "boundary/kel7zUtils.h"
#include "codecs/common/kel7zWavPackStreamReader.h"
#include "failing_new/kelFailingNew.h"


namespace
{
const std::string kInput = "abcdefgh";

// An input of kInput that fails with E_FAIL once failAt bytes were read (never when npos).
struct TSource
{
  size_t Offset = 0;
  size_t FailAt = std::string::npos;
  UInt32 operator()(Byte *data, UInt32 size)
  {
    if (FailAt != std::string::npos && Offset + size > FailAt)
      RaiseHResult(E_FAIL);
    const size_t n = std::min<size_t>(size, kInput.size() - Offset);
    std::memcpy(data, kInput.data() + Offset, n);
    Offset += n;
    return UInt32(n);
  }
};

// The library's view of a reader: one of its two records.
struct TRecord
{
  const char *Name;
  int32_t (*Read)(void *, void *, int32_t);
  int (*PushBack)(void *, int);
  int64_t (*Position)(void *);
  int64_t (*Length)(void *);
};

const TRecord kRecords[] = {
    {"64-bit", TkelWavPackStreamReader::Reader64.read_bytes, TkelWavPackStreamReader::Reader64.push_back_byte,
     TkelWavPackStreamReader::Reader64.get_pos, TkelWavPackStreamReader::Reader64.get_length},
    {"32-bit", TkelWavPackStreamReader::Reader32.read_bytes, TkelWavPackStreamReader::Reader32.push_back_byte,
     [](void *id) { return int64_t(TkelWavPackStreamReader::Reader32.get_pos(id)); },
     [](void *id) { return int64_t(TkelWavPackStreamReader::Reader32.get_length(id)); }},
};

// One call of the library: read n bytes (expecting text), or push back c
// (expecting result), the next allocation failing when failAlloc.
struct TOp
{
  enum { Read, Push } Kind;
  int Arg;
  std::string Text; // Read: the bytes handed out
  int Result = 0;   // Push: the result
  bool FailAlloc = false;
};

TOp Read(int n, std::string text) { return {TOp::Read, n, std::move(text)}; }
TOp Push(char c, int result = 1, bool failAlloc = false) { return {TOp::Push, Byte(c), "", result, failAlloc}; }

struct TCase
{
  const char *Name;
  UInt64 Limit;
  bool ToEnd;
  size_t FailAt;
  std::vector<TOp> Ops;
  int64_t Position;   // after the last call
  HRESULT Held;       // the held error's result code; S_OK: none
};

TEST(WavPackStreamReader, CallsOfTheLibrary)
{
  const size_t none = std::string::npos;
  const TCase cases[] = {
      {"a pushed-back byte comes first", 8, false, none, {Read(1, "a"), Push('a'), Read(3, "abc")}, 3, S_OK},
      {"the most recently pushed first", 8, false, none,
       {Read(2, "ab"), Push('b'), Push('a'), Read(3, "abc")}, 3, S_OK},
      {"pushed bytes are handed out past nothing at the limit", 2, false, none,
       {Read(4, "ab"), Push('b'), Read(4, "b"), Read(1, "")}, 2, S_OK},
      {"the limit ends the data", 5, false, none, {Read(3, "abc"), Read(3, "de"), Read(3, "")}, 5, S_OK},
      {"to the end the limit does not cut", 0, true, none, {Read(5, "abcde"), Read(9, "fgh"), Read(1, "")}, 8, S_OK},
      // The library does not look at the result: without the held error the
      // byte would be lost and the library would read on one byte late.
      {"a byte that cannot be kept: EOF, the data end, out of memory", 8, false, none,
       {Read(1, "a"), Push('a', EOF, true), Read(3, "")}, 1, E_OUTOFMEMORY},
      {"an input error: no bytes, the data end, the error held", 8, false, 3,
       {Read(2, "ab"), Read(2, ""), Read(1, "")}, 2, E_FAIL},
      {"no bytes for a count of 0 or less", 8, false, none, {Read(0, ""), Read(-1, "")}, 0, S_OK},
  };
  for (const TRecord &record : kRecords)
    for (const TCase &c : cases)
    {
      SCOPED_TRACE(std::string(record.Name) + ": " + c.Name);
      TSource source;
      source.FailAt = c.FailAt;
      TkelWavPackStreamReader reader([&](Byte *data, UInt32 size) { return source(data, size); });
      reader.Start(c.Limit, c.ToEnd);
      for (const TOp &op : c.Ops)
      {
        if (op.Kind == TOp::Read)
        {
          char buffer[16] = {};
          const int32_t n = record.Read(&reader, buffer, op.Arg);
          EXPECT_EQ(std::string(buffer, size_t(std::max(n, 0))), op.Text);
        }
        else
        {
          GkelFailAfter = op.FailAlloc ? 0 : -1;
          const int r = record.PushBack(&reader, op.Arg);
          GkelFailAfter = -1;
          EXPECT_EQ(r, op.Result);
        }
      }
      EXPECT_EQ(record.Position(&reader), c.Position);
      EXPECT_EQ(record.Length(&reader), int64_t(c.Limit));
      EXPECT_EQ(reader.Error.Held(), c.Held != S_OK);
      HRESULT raised = S_OK;
      try
      {
        reader.Error.Raise();
      }
      catch (...)
      {
        raised = HResultFromCurrentException();
      }
      EXPECT_EQ(raised, c.Held);
      EXPECT_FALSE(reader.Error.Held());
      // A new stream starts clean.
      reader.Start(c.Limit, c.ToEnd);
      EXPECT_EQ(record.Position(&reader), 0);
    }
}

// What the WavPack2 decoder does after the library: the bytes of the record it
// left unread are read and dropped, pushed-back ones excepted.
TEST(WavPackStreamReader, DropRestSkipsToTheLimit)
{
  struct
  {
    const char *Name;
    UInt64 Limit;
    int Read;
    bool PushBack;
    size_t SourceAfter; // the source's offset afterwards
    HRESULT Result;
  } cases[] = {
      {"nothing read", 6, 0, false, 6, S_OK},
      {"part read", 6, 4, false, 6, S_OK},
      {"a byte pushed back", 6, 4, true, 6, S_OK},
      {"all read", 6, 6, false, 6, S_OK},
      {"the input ends first", 12, 2, false, 8, S_FALSE},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.Name);
    TSource source;
    TkelWavPackStreamReader reader([&](Byte *data, UInt32 size) { return source(data, size); });
    reader.Start(c.Limit);
    char buffer[16];
    if (c.Read > 0)
    {
      ASSERT_EQ(reader.Read(reinterpret_cast<Byte *>(buffer), c.Read), c.Read);
    }
    if (c.PushBack)
    {
      ASSERT_EQ(reader.PushBack(buffer[c.Read - 1]), 1);
    }
    Byte work[3]; // smaller than the rest: several reads
    HRESULT r = S_OK;
    try
    {
      reader.DropRest(work, sizeof work);
    }
    catch (...)
    {
      r = HResultFromCurrentException();
    }
    EXPECT_EQ(r, c.Result);
    EXPECT_EQ(source.Offset, c.SourceAfter);
  }
}
} // namespace
