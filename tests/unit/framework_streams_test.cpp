// The buffered host-stream wrappers: what they hand out per call, the declared
// size counters, the decoder's output limit, zero-copy access and the
// sub-stream interfaces they forward.
#include <gtest/gtest.h>

#include "framework/kel7zBufferedStreams.h"
#include "framework_ScriptedCodec.h"
#include "kelTestStreams.h"

namespace
{
// Byte i is i * 13 + 5 modulo 256. As 13 is odd, a value comes back only after 256 bytes, so a
// wrong offset within a block is seen.
std::vector<Byte> Pattern(size_t n)
{
  std::vector<Byte> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = Byte(i * 13 + 5);
  return v;
}

// A buffered input stream over a host stream, as Code makes it.
struct TInFixture
{
  // The stream keeps pointers to Host's data path, Block and the counters. Stream is declared last
  // and so destroyed first, while the members it uses still exist. For the same reason a fixture
  // must not be copied or moved.
  TkelComPtr<TkelTestInStream> Host;
  std::vector<Byte> Block;
  UInt64 Consumed = 0, Remaining = 0;
  TkelComPtr<Ikel7zCodecBufferedInStream> Stream;

  TInFixture(std::vector<Byte> data, UInt32 bufSize, UInt32 maxChunk, bool declared, UInt64 declaredSize = 0)
      : Host(kelMakeTest<TkelTestInStream>(std::move(data))), Block(bufSize), Remaining(declaredSize)
  {
    Host->MaxChunk = maxChunk;
    // Without a declared size the stream gets a null pointer instead of the counter, so Remaining
    // is not counted down.
    Stream = new Tkel7zCodecBufferedInStream(Host.Get(), &Consumed, declared ? &Remaining : nullptr, bufSize,
                                             Block.data());
  }
};

struct TOutFixture
{
  // The order of the members matters more here than for input: releasing the stream writes out
  // what is left in Block, so Block and Host must be destroyed after it.
  TkelComPtr<TkelTestOutStream> Host = kelMakeTest<TkelTestOutStream>();
  std::vector<Byte> Block;
  UInt64 Remaining;
  TkelComPtr<Ikel7zCodecBufferedOutStream> Stream;

  // A kind of 1 makes the stream stop at the declared size, as a decoder does. A kind of 0 only
  // counts the size down.
  TOutFixture(UInt32 bufSize, Byte kind, bool declared, UInt64 declaredSize)
      : Block(bufSize), Remaining(declaredSize)
  {
    Stream = new Tkel7zCodecBufferedOutStream(Host.Get(), declared ? &Remaining : nullptr, bufSize, Block.data(),
                                              kind);
  }
};
} // namespace

TEST(BufferedInStream, OneHostReadPerRefillAndNoMoreThanTheBufferHolds)
{
  // The buffer could hold 4096 bytes and the caller asks for 3000, but the host gives 1000 per
  // call. Read returns those 1000 instead of asking again, so callers must expect short reads well
  // before the end of the data.
  TInFixture f(Pattern(5000), 4096, 1000, true, 5000);
  Byte buf[3000];
  UInt32 got = 0;
  EXPECT_EQ(f.Stream->Read(buf, 3000, &got), S_OK);
  EXPECT_EQ(got, 1000u);
  EXPECT_EQ(f.Host->ReadCalls, 1);
  EXPECT_EQ(f.Stream->Read(buf, 3000, &got), S_OK);
  EXPECT_EQ(got, 1000u);
  EXPECT_EQ(f.Host->ReadCalls, 2);
  EXPECT_EQ(std::vector<Byte>(buf, buf + 1000), std::vector<Byte>(f.Host->Data.begin() + 1000, f.Host->Data.begin() + 2000));
  // Two refills of 1000 bytes move both counters: 2000 consumed, and 5000 - 2000 = 3000 remaining.
  EXPECT_EQ(f.Consumed, 2000u);
  EXPECT_EQ(f.Remaining, 3000u);

  // A zero-byte read touches nothing.
  EXPECT_EQ(f.Stream->Read(buf, 0, &got), S_OK);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(f.Host->ReadCalls, 2);
}

TEST(BufferedInStream, ReadBlockHandsOutTheBufferWithoutCopying)
{
  // The 300 bytes arrive in two refills, 256 and 44. After a copy of 10 bytes the first ReadBlock
  // returns the other 246.
  TInFixture f(Pattern(300), 256, 0xFFFFFFFF, false);
  Byte small[10];
  UInt32 got = 0;
  ASSERT_EQ(f.Stream->Read(small, 10, &got), S_OK);
  const Byte *data = nullptr;
  UInt32 count = 0;
  ASSERT_EQ(f.Stream->ReadBlock(&data, &count), S_OK);
  EXPECT_EQ(count, 246u); // the rest of the first refill
  EXPECT_EQ(data, f.Block.data() + 10);
  ASSERT_EQ(f.Stream->ReadBlock(&data, &count), S_OK);
  EXPECT_EQ(count, 44u);
  // The second refill starts at the front of the same block and overwrites it. A pointer from
  // ReadBlock is thus good only until a later call refills the block.
  EXPECT_EQ(data, f.Block.data());
  EXPECT_EQ(f.Consumed, 300u);

  // At the end of the host's data every call gives nothing, and says so with S_OK.
  for (int i = 0; i < 3; ++i)
  {
    EXPECT_EQ(f.Stream->ReadBlock(&data, &count), S_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(f.Stream->Read(small, 10, &got), S_OK);
    EXPECT_EQ(got, 0u);
  }
  EXPECT_EQ(f.Consumed, 300u);
}

TEST(BufferedInStream, HostErrorsPassThrough)
{
  // The first refill takes 64 of the 100 bytes, so the second read has to go to the host again and
  // meets the failure. The count is set to 0 along with the error.
  TInFixture f(Pattern(100), 64, 0xFFFFFFFF, false);
  f.Host->FailAtCall = 2;
  f.Host->FailCode = HResultFromWin32(23);
  Byte buf[64];
  UInt32 got = 0;
  EXPECT_EQ(f.Stream->Read(buf, 64, &got), S_OK);
  EXPECT_EQ(f.Stream->Read(buf, 64, &got), HResultFromWin32(23));
  EXPECT_EQ(got, 0u);
}

TEST(BufferedInStream, SubStreamInterfacesFollowTheHostStream)
{
  struct Case
  {
    bool hostOffersSizes;
  } cases[] = {{false}, {true}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.hostOffersSizes);
    TInFixture f(Pattern(10), 64, 0xFFFFFFFF, false);
    f.Host->OfferSizes = c.hostOffersSizes;
    f.Host->SubSizes = {4, 6};
    // The wrapper asks the host once, at creation.
    f.Stream = new Tkel7zCodecBufferedInStream(f.Host.Get(), &f.Consumed, nullptr, 64, f.Block.data());

    TkelComPtr<ICompressGetSubStreamSize> sizes;
    EXPECT_EQ(f.Stream.QueryTo(sizes), c.hostOffersSizes ? S_OK : E_NOINTERFACE);
    EXPECT_EQ(bool(sizes), c.hostOffersSizes);
    if (sizes)
    {
      UInt64 v = 0;
      EXPECT_EQ(sizes->GetSubStreamSize(1, &v), S_OK);
      EXPECT_EQ(v, 6u);
      // Index 2 is past the two sizes. S_FALSE is a success code, so a caller must compare with
      // S_OK before it uses the size.
      EXPECT_EQ(sizes->GetSubStreamSize(2, &v), S_FALSE);
    }

    TkelComPtr<ICompressGetSubStreamProperties> props;
    // This interface is offered whether or not the host has sizes. The call itself then answers
    // E_NOTIMPL, after setting the output pointer to null; the start value 1 makes that visible.
    ASSERT_EQ(f.Stream.QueryTo(props), S_OK);
    IUnknown *p = reinterpret_cast<IUnknown *>(1);
    EXPECT_EQ(props->GetSubStreamProperties(0, &p), E_NOTIMPL);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(props->GetSubStreamProperties(0, nullptr), E_POINTER);

    // The internal interface extends the public one in place.
    void *seq = nullptr, *internal = nullptr;
    ASSERT_EQ(f.Stream->QueryInterface(IIDOf<ISequentialInStream>(), &seq), S_OK);
    ASSERT_EQ(f.Stream->QueryInterface(IIDOf<Ikel7zCodecBufferedInStream>(), &internal), S_OK);
    EXPECT_EQ(seq, internal);
    static_cast<IUnknown *>(seq)->Release();
    static_cast<IUnknown *>(internal)->Release();
  }
}

TEST(BufferedOutStream, DecoderLimitAndEncoderCountdown)
{
  // The declared size is 10 in each row. A decoder's write of 25 is cut to 10 with S_FALSE, while
  // 4 + 6 reaches the limit exactly and is still S_OK. The encoder row takes all 30 bytes, and its
  // unsigned counter wraps to 2^64 - 20.
  struct Case
  {
    const char *name;
    Byte kind;
    UInt32 first, second;
    UInt32 expectFirst, expectSecond;
    HRESULT expectResult1, expectResult2;
    UInt64 expectRemaining;
  } cases[] = {
      {"decoder stops at its declared size", 1, 25, 5, 10, 0, S_FALSE, S_FALSE, 0},
      {"decoder within its size", 1, 4, 6, 4, 6, S_OK, S_OK, 0},
      {"encoder counts down past zero", 0, 25, 5, 25, 5, S_OK, S_OK, UInt64(10) - 30},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    TOutFixture f(16, c.kind, true, 10);
    const std::vector<Byte> data = Pattern(c.first + c.second);
    // No row expects 99, so a first write that leaves the count untouched is noticed.
    UInt32 done = 99;
    EXPECT_EQ(f.Stream->Write(data.data(), c.first, &done), c.expectResult1);
    EXPECT_EQ(done, c.expectFirst);
    EXPECT_EQ(f.Stream->Write(data.data() + c.first, c.second, &done), c.expectResult2);
    EXPECT_EQ(done, c.expectSecond);
    EXPECT_EQ(f.Remaining, c.expectRemaining);
    EXPECT_EQ(f.Stream->Flush(), S_OK);
    std::vector<Byte> expect(data.begin(), data.begin() + c.expectFirst);
    // The second part starts at c.first and not at expectFirst, because the bytes refused by the
    // first write are not sent again.
    expect.insert(expect.end(), data.begin() + c.first, data.begin() + c.first + c.expectSecond);
    EXPECT_EQ(f.Host->Data, expect);
  }
}

TEST(BufferedOutStream, FullBufferIsWrittenOnlyWhenMoreDataArrive)
{
  TOutFixture f(8, 0, false, 0);
  const std::vector<Byte> data = Pattern(20);
  UInt32 done = 0;
  ASSERT_EQ(f.Stream->Write(data.data(), 8, &done), S_OK);
  EXPECT_EQ(f.Host->WriteCalls, 0);
  // The 8 bytes held go out first, then 8 of the 12 fill the buffer and go out because 4 more
  // follow. The host now has 16 bytes, and the last 4 wait for Flush.
  ASSERT_EQ(f.Stream->Write(data.data() + 8, 12, &done), S_OK);
  EXPECT_EQ(f.Host->Data.size(), 16u);
  EXPECT_EQ(f.Stream->Write(data.data(), 0, &done), S_OK);
  EXPECT_EQ(done, 0u);
  ASSERT_EQ(f.Stream->Flush(), S_OK);
  EXPECT_EQ(f.Host->Data, data);
}

TEST(BufferedOutStream, WriteBufferAndCommit)
{
  // The block offers 16 bytes although the limit is 12. GetWriteBuffer reports the free space
  // alone, and the limit is applied in CommitWrite.
  TOutFixture f(16, 1, true, 12);
  Byte *p = nullptr;
  UInt32 freeCount = 0;
  ASSERT_EQ(f.Stream->GetWriteBuffer(&p, &freeCount), S_OK);
  EXPECT_EQ(p, f.Block.data());
  EXPECT_EQ(freeCount, 16u);
  // More than offered: refused, nothing changes.
  EXPECT_EQ(f.Stream->CommitWrite(17), E_FAIL);
  EXPECT_EQ(f.Remaining, 12u);
  // Filled once for the whole test: the later commits add to the count over bytes that are already
  // in place.
  std::memset(p, 0xAB, 16);
  EXPECT_EQ(f.Stream->CommitWrite(0), S_OK);
  EXPECT_EQ(f.Stream->CommitWrite(5), S_OK);
  EXPECT_EQ(f.Remaining, 7u);
  ASSERT_EQ(f.Stream->GetWriteBuffer(&p, &freeCount), S_OK);
  EXPECT_EQ(p, f.Block.data() + 5);
  EXPECT_EQ(freeCount, 11u);
  // Past the decoder's limit: cut to what is left.
  EXPECT_EQ(f.Stream->CommitWrite(9), S_FALSE);
  EXPECT_EQ(f.Remaining, 0u);
  ASSERT_EQ(f.Stream->Flush(), S_OK);
  EXPECT_EQ(f.Host->Data, std::vector<Byte>(12, 0xAB));
}

TEST(BufferedOutStream, ReleaseWritesWhatIsLeftAndFlushReportsAHostThatTakesNothing)
{
  {
    TOutFixture f(64, 0, false, 0);
    const std::vector<Byte> data = Pattern(7);
    UInt32 done = 0;
    ASSERT_EQ(f.Stream->Write(data.data(), 7, &done), S_OK);
    EXPECT_TRUE(f.Host->Data.empty());
    // Drops the last reference. The destruction it causes is what writes the 7 bytes, as Flush was
    // not called.
    f.Stream.Reset();
    EXPECT_EQ(f.Host->Data, data);
  }
  {
    TOutFixture f(64, 0, false, 0);
    // A host that accepts 0 bytes without an error would make a plain retry loop run for ever.
    // Flush stops instead and reports S_FALSE.
    f.Host->MaxChunk = 0;
    const Byte b[3] = {1, 2, 3};
    UInt32 done = 0;
    ASSERT_EQ(f.Stream->Write(b, 3, &done), S_OK);
    EXPECT_EQ(f.Stream->Flush(), S_FALSE);
    // The bytes the host did not take are dropped, not offered again.
    f.Host->MaxChunk = 0xFFFFFFFF;
    EXPECT_EQ(f.Stream->Flush(), S_OK);
    EXPECT_TRUE(f.Host->Data.empty());
  }
  {
    TOutFixture f(64, 0, false, 0);
    f.Host->FailAtCall = 1;
    f.Host->FailCode = E_ABORT;
    const Byte b[3] = {1, 2, 3};
    UInt32 done = 0;
    ASSERT_EQ(f.Stream->Write(b, 3, &done), S_OK);
    EXPECT_EQ(f.Stream->Flush(), E_ABORT);
  }
}

// Through a real run: a codec working in the output block directly.
TEST(BufferedOutStream, CodecWritesInTheBlockDuringARun)
{
  auto dec = kelMakeTest<TkelScriptedDecoder>();
  // A block of 32 bytes makes each round below fill the block completely.
  static_cast<ICompressSetBufSize *>(dec.Get())->SetOutBufSize(0, 32);
  auto in = kelMakeTest<TkelTestInStream>(std::vector<Byte>());
  auto out = kelMakeTest<TkelTestOutStream>();
  dec->Script = [](TkelScriptedDecoder &d) {
    for (int round = 0; round < 3; ++round)
    {
      Byte *p = nullptr;
      UInt32 n = 0;
      // From the second round on the block is full, so it has to be written out before there is
      // room to offer. The returned n must be 32 again for the expected 96 bytes.
      CheckHResult(d.OutStreams[0]->GetWriteBuffer(&p, &n));
      std::memset(p, 'a' + round, n);
      CheckHResult(d.OutStreams[0]->CommitWrite(n));
    }
  };
  ICompressCoder *coder = dec.Get();
  // The script does not flush, yet the 'c' block is in the output when Code returns, so the run
  // itself writes the last block. With null sizes no limit cuts the writes.
  EXPECT_EQ(coder->Code(in.Get(), out.Get(), nullptr, nullptr, nullptr), S_OK);
  std::vector<Byte> expect(32, 'a');
  expect.insert(expect.end(), 32, 'b');
  expect.insert(expect.end(), 32, 'c');
  EXPECT_EQ(out->Data, expect);
}
