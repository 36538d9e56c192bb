// The base codec's multi-stream Code driven through small scripted codecs and
// in-memory host streams: buffers, decoder trimming and early stop, finish
// checks, progress throttling and cancel, configuration calls.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "framework_ScriptedCodec.h"
#include "kelTestStreams.h"

namespace
{
// Byte i is seed + 7 * i modulo 256: seed 1 gives 1, 8, 15 and so on. As 7 is odd, the values
// repeat only after 256 bytes, so a comparison shows lost, doubled or swapped pieces unless they
// are shifted by a multiple of 256.
std::vector<Byte> Pattern(size_t n, Byte seed = 1)
{
  std::vector<Byte> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = Byte(seed + i * 7);
  return v;
}

// sleep_for waits at least the time asked for, and a loaded machine may make it longer. Tests that
// need a minimum wait can rely on it; those that must stay below a time need a margin.
void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Runs a single-stream decoder.
HRESULT RunDecoder(TkelScriptedDecoder &dec, TkelTestInStream &in, TkelTestOutStream &out, const UInt64 *inSize,
                   const UInt64 *outSize, ICompressProgressInfo *progress = nullptr)
{
  // The call goes through the interface a host would use. A null inSize or outSize declares
  // nothing, which is not the same as a pointer to 0.
  ICompressCoder *coder = &dec;
  return coder->Code(&in, &out, inSize, outSize, progress);
}

// The encoder has only the multi-stream Code, so the one input and one output are wrapped in
// arrays of length 1. The size arrays are always present here, but their single entry is null when
// the caller declares no size.
HRESULT RunEncoder(TkelScriptedEncoder &enc, TkelTestInStream &in, TkelTestOutStream &out, const UInt64 *inSize,
                   const UInt64 *outSize, ICompressProgressInfo *progress = nullptr)
{
  ISequentialInStream *ins[1] = {&in};
  const UInt64 *inSizes[1] = {inSize};
  ISequentialOutStream *outs[1] = {&out};
  const UInt64 *outSizes[1] = {outSize};
  ICompressCoder2 *coder = &enc;
  return coder->Code(ins, inSizes, 1, outs, outSizes, 1, progress);
}
} // namespace

TEST(CodecCode, NoInputOrNoOutputIsInvalidAndDoesNotRun)
{
  auto enc = kelMakeTest<TkelScriptedEncoder>();
  auto in = kelMakeTest<TkelTestInStream>(Pattern(10));
  auto out = kelMakeTest<TkelTestOutStream>();
  ISequentialInStream *ins[1] = {in.Get()};
  ISequentialOutStream *outs[1] = {out.Get()};
  ICompressCoder2 *coder = enc.Get();
  // One input without an output, then one output without an input. The null size arrays are not
  // the reason for the refusal: the three-stream decoder test below passes them too and gets S_OK.
  EXPECT_EQ(coder->Code(ins, nullptr, 1, outs, nullptr, 0, nullptr), E_INVALIDARG);
  EXPECT_EQ(coder->Code(ins, nullptr, 0, outs, nullptr, 1, nullptr), E_INVALIDARG);
  EXPECT_EQ(enc->ExecuteCalls, 0);
}

// With no Script set the scripted codec has nothing to run and the result is E_NOTIMPL.
// HostAndCodecErrorsBecomeTheResult uses this code to recognise a second run that started
// normally.
TEST(CodecCode, CodecWithoutExecuteIsNotImplemented)
{
  auto dec = kelMakeTest<TkelScriptedDecoder>();
  auto in = kelMakeTest<TkelTestInStream>(Pattern(10));
  auto out = kelMakeTest<TkelTestOutStream>();
  EXPECT_EQ(RunDecoder(*dec, *in, *out, nullptr, nullptr), E_NOTIMPL);
}

TEST(CodecCode, ReadInSeesAtMostTheBufferSize)
{
  // Each dataSize is larger than its block, so at least two fills are needed and the largest read
  // must equal the block: 10000 bytes through 4096 give 4096, and 0x80000 + 100 bytes through the
  // default block give 0x80000.
  struct Case
  {
    UInt32 bufSize; // 0: not set
    size_t dataSize;
    UInt32 expectMaxRead;
  } cases[] = {
      {4096, 10000, 4096},
      {0, 0x80000 + 100, 0x80000}, // default block
      {100, 250, 100},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.bufSize);
    auto dec = kelMakeTest<TkelScriptedDecoder>();
    // SetInBufSize is left out for 0, so that the default size is tested and not a request for a
    // block of 0 bytes.
    if (c.bufSize)
    {
      ASSERT_EQ(static_cast<ICompressSetBufSize *>(dec.Get())->SetInBufSize(0, c.bufSize), S_OK);
    }
    std::vector<Byte> data = Pattern(c.dataSize);
    auto in = kelMakeTest<TkelTestInStream>(data);
    auto out = kelMakeTest<TkelTestOutStream>();
    UInt32 maxRead = 0;
    std::vector<Byte> got;
    dec->Script = [&](TkelScriptedDecoder &d) {
      // The codec asks for 1000 bytes more than there are, so a short count can only come from the
      // block or from the end of the data, never from the request.
      std::vector<Byte> buf(c.dataSize + 1000);
      for (;;)
      {
        const UInt32 n = d.ReadIn(0, buf.data(), UInt32(buf.size()));
        // ReadIn returns fewer bytes than asked for in normal use; only 0 means the end of the
        // input.
        if (n == 0)
          break;
        maxRead = std::max(maxRead, n);
        got.insert(got.end(), buf.begin(), buf.begin() + n);
      }
    };
    EXPECT_EQ(RunDecoder(*dec, *in, *out, nullptr, nullptr), S_OK);
    EXPECT_EQ(maxRead, c.expectMaxRead);
    EXPECT_EQ(got, data);
    // The capacity is read after the run and must be the size asked for, here even one as small as
    // 100, or the default of 0x80000.
    EXPECT_EQ(dec->InCapacities()[0], c.bufSize ? c.bufSize : 0x80000u);
  }
}

TEST(CodecCode, BlocksAreReusedAndOnlyGrow)
{
  // One decoder serves all three runs, since the test is about what it keeps between calls of
  // Code.
  auto dec = kelMakeTest<TkelScriptedDecoder>();
  auto *bufSize = static_cast<ICompressSetBufSize *>(dec.Get());
  dec->Script = [](TkelScriptedDecoder &d) {
    Byte b[16];
    while (d.ReadIn(0, b, sizeof b) != 0)
    {
    }
  };
  const UInt32 sizes[] = {8192, 4096, 16384};
  // The second run asks for 4096 but keeps the 8192 of the first; the third needs 16384 and gets a
  // larger block.
  const UInt32 expectCapacity[] = {8192, 8192, 16384};
  for (int i = 0; i < 3; ++i)
  {
    ASSERT_EQ(bufSize->SetInBufSize(0, sizes[i]), S_OK);
    auto in = kelMakeTest<TkelTestInStream>(Pattern(100));
    auto out = kelMakeTest<TkelTestOutStream>();
    EXPECT_EQ(RunDecoder(*dec, *in, *out, nullptr, nullptr), S_OK);
    EXPECT_EQ(dec->InCapacities()[0], expectCapacity[i]);
  }
}

// The kernel copies into and out of a block much faster when it starts on a
// cache line; blocks of the default size come unaligned from malloc.
TEST(CodecCode, HostTransfersStartOnCacheLines)
{
  // 0 leaves the default sizes in place. 100 is not a multiple of 64, so it would show a transfer
  // that is aligned only because its size happens to be.
  for (UInt32 bufSize : {0u, 100u, 4096u, 0x20000u})
  {
    SCOPED_TRACE(bufSize);
    auto dec = kelMakeTest<TkelScriptedDecoder>();
    if (bufSize)
    {
      ASSERT_EQ(static_cast<ICompressSetBufSize *>(dec.Get())->SetInBufSize(0, bufSize), S_OK);
      ASSERT_EQ(static_cast<ICompressSetBufSize *>(dec.Get())->SetOutBufSize(0, bufSize), S_OK);
    }
    // 0x90000 bytes are more than the default input block of 0x80000, so even the largest setting
    // needs a second host call. The checks for more than one call below make sure that the
    // alignment is tested beyond the first transfer.
    const std::vector<Byte> data = Pattern(0x90000);
    auto in = kelMakeTest<TkelTestInStream>(data);
    auto out = kelMakeTest<TkelTestOutStream>();
    dec->Script = [](TkelScriptedDecoder &d) {
      Byte b[1000];
      while (const UInt32 n = d.ReadIn(0, b, sizeof b))
        d.WriteOut(0, b, n);
    };
    EXPECT_EQ(RunDecoder(*dec, *in, *out, nullptr, nullptr), S_OK);
    EXPECT_EQ(out->Data, data);
    EXPECT_GT(in->ReadCalls, 1);
    EXPECT_GT(out->WriteCalls, 1);
    // A remainder of 0 by 64 means that the low six address bits are clear. Input and output are
    // checked apart, as each has its own block.
    EXPECT_EQ(in->AddressBits % 64, 0u);
    EXPECT_EQ(out->AddressBits % 64, 0u);
  }
}

// A decoder that writes 150 bytes in three writes against declared sizes.
TEST(CodecCode, DecoderOutputTrimmingEarlyStopAndFinishChecks)
{
  // For 100 declared and 150 written, both modes pass on 100 bytes. Without finish mode the run
  // simply stops there with S_OK; with it the surplus gives S_FALSE. Too little output, 90 of 100,
  // is S_FALSE in both modes, and the script runs to its end since no limit stops it.
  struct Case
  {
    const char *name;
    bool finishMode;
    bool declareOut;
    UInt64 outSize;
    UInt32 writeTotal; // bytes Execute tries to write, in pieces of 50 (last may be smaller)
    HRESULT expect;
    size_t expectWritten;
    bool expectRanToEnd;
  } cases[] = {
      {"trim and early stop", false, true, 100, 150, S_OK, 100, false},
      {"finish mode keeps the limit but reports it", true, true, 100, 150, S_FALSE, 100, false},
      {"short output, no finish mode", false, true, 100, 90, S_FALSE, 90, true},
      {"short output, finish mode", true, true, 100, 90, S_FALSE, 90, true},
      {"exact output, finish mode", true, true, 100, 100, S_OK, 100, true},
      {"declared 0, first write stops", false, true, 0, 150, S_OK, 0, false},
      {"nothing declared", false, false, 0, 150, S_OK, 150, true},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    auto dec = kelMakeTest<TkelScriptedDecoder>();
    static_cast<ICompressSetFinishMode *>(dec.Get())->SetFinishMode(c.finishMode ? 1 : 0);
    auto in = kelMakeTest<TkelTestInStream>(std::vector<Byte>());
    auto out = kelMakeTest<TkelTestOutStream>();
    const std::vector<Byte> data = Pattern(c.writeTotal);
    bool ranToEnd = false;
    // Starts as true, so that a script that never ran fails the check at the end in every case but
    // the one that expects true.
    bool limitAtStart = true;
    dec->Script = [&](TkelScriptedDecoder &d) {
      limitAtStart = d.OutputLimitReached;
      // Pieces of 50: 150 bytes go out as three, 90 bytes as 50 and 40. The limit of 100 therefore
      // falls on the end of the second piece.
      for (UInt32 pos = 0; pos < c.writeTotal; pos += 50)
        d.WriteOut(0, data.data() + pos, std::min<UInt32>(50, c.writeTotal - pos));
      // Reached only if every WriteOut returned. A run that is stopped leaves the script from
      // inside a call, so nothing after that call is executed.
      ranToEnd = true;
    };
    const UInt64 outSize = c.outSize;
    // Null and a pointer to 0 are different cases: null lets all 150 bytes through, while a
    // declared 0 lets none through and ends the run at the first write.
    EXPECT_EQ(RunDecoder(*dec, *in, *out, nullptr, c.declareOut ? &outSize : nullptr), c.expect);
    EXPECT_EQ(out->Data, std::vector<Byte>(data.begin(), data.begin() + c.expectWritten));
    EXPECT_EQ(ranToEnd, c.expectRanToEnd);
    // Only a decoder without finish mode whose declared output is 0 starts complete.
    EXPECT_EQ(limitAtStart, c.declareOut && c.outSize == 0 && !c.finishMode);
  }
}

TEST(CodecCode, DecoderFinishModeChecksTheInput)
{
  // In finish mode the bytes consumed must match both the declared size and the end of the host's
  // data. 90 of 100 fails, whether the codec left 10 bytes or the host had only 90, and 100 of 100
  // still fails if the host holds a 101st byte. Without finish mode none of this is checked.
  struct Case
  {
    const char *name;
    size_t hostBytes;
    bool declare;
    UInt64 inSize;
    UInt32 consume;
    bool finishMode;
    HRESULT expect;
  } cases[] = {
      {"declared input not consumed", 100, true, 100, 90, true, S_FALSE},
      {"declared input longer than the host's data", 90, true, 100, 90, true, S_FALSE},
      {"one more byte beyond the declared input", 101, true, 100, 100, true, S_FALSE},
      {"exactly the declared input", 100, true, 100, 100, true, S_OK},
      {"undeclared input with bytes left", 100, false, 0, 90, true, S_FALSE},
      {"undeclared input consumed", 100, false, 0, 100, true, S_OK},
      {"no finish mode: leftovers are fine", 100, true, 100, 90, false, S_OK},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    auto dec = kelMakeTest<TkelScriptedDecoder>();
    static_cast<ICompressSetFinishMode *>(dec.Get())->SetFinishMode(c.finishMode);
    auto in = kelMakeTest<TkelTestInStream>(Pattern(c.hostBytes));
    auto out = kelMakeTest<TkelTestOutStream>();
    dec->Script = [&](TkelScriptedDecoder &d) {
      std::vector<Byte> buf(c.consume);
      // The codec itself gets all it asks for in every case, so an S_FALSE comes from the checks
      // made after the script and not from a short read.
      EXPECT_EQ(d.ReadInExact(0, buf.data(), c.consume), c.consume);
    };
    const UInt64 inSize = c.inSize;
    EXPECT_EQ(RunDecoder(*dec, *in, *out, c.declare ? &inSize : nullptr, nullptr), c.expect);
    // The probe for a byte beyond the data is not counted as consumed.
    UInt64 processed = 0;
    EXPECT_EQ(static_cast<ICompressGetInStreamProcessedSize *>(dec.Get())->GetInStreamProcessedSize(&processed), S_OK);
    EXPECT_EQ(processed, c.consume);
  }
}

TEST(CodecCode, EncoderIgnoresDeclaredSizes)
{
  // The same numbers would fail a decoder in finish mode: 10 of 100 declared bytes are read, the
  // host has 200, and 150 bytes are written against a declared 100. For an encoder the result is
  // S_OK and all 150 bytes arrive.
  auto enc = kelMakeTest<TkelScriptedEncoder>();
  static_cast<ICompressSetFinishMode *>(enc.Get())->SetFinishMode(1);
  auto in = kelMakeTest<TkelTestInStream>(Pattern(200));
  auto out = kelMakeTest<TkelTestOutStream>();
  // Another seed than that of the input, so output bytes cannot be mistaken for copied input.
  const std::vector<Byte> data = Pattern(150, 9);
  enc->Script = [&](auto &e) {
    Byte b[10];
    e.ReadInExact(0, b, sizeof b);
    e.WriteOut(0, data.data(), UInt32(data.size()));
  };
  const UInt64 inSize = 100, outSize = 100;
  EXPECT_EQ(RunEncoder(*enc, *in, *out, &inSize, &outSize), S_OK);
  EXPECT_EQ(out->Data, data);
}

TEST(CodecCode, EarlyStopLeavesTheRestUnreadAndReportsConsumedBytes)
{
  auto dec = kelMakeTest<TkelScriptedDecoder>();
  auto in = kelMakeTest<TkelTestInStream>(Pattern(5000));
  auto out = kelMakeTest<TkelTestOutStream>();
  dec->Script = [&](TkelScriptedDecoder &d) {
    std::vector<Byte> buf(100);
    // The loop would copy all 5000 bytes if nothing stopped it; its own exit at 0 is not reached
    // here, as the declared output ends the run first.
    for (;;)
    {
      const UInt32 n = d.ReadInExact(0, buf.data(), 100);
      if (n == 0)
        break;
      d.WriteOut(0, buf.data(), n);
    }
  };
  const UInt64 outSize = 1000;
  EXPECT_EQ(RunDecoder(*dec, *in, *out, nullptr, &outSize), S_OK);
  EXPECT_EQ(out->Data.size(), 1000u);
  UInt64 processed = 0;
  auto *ps = static_cast<ICompressGetInStreamProcessedSize *>(dec.Get());
  EXPECT_EQ(ps->GetInStreamProcessedSize(&processed), S_OK);
  // Ten pieces of 100 fill the declared output, and the run ends before an eleventh is read, which
  // would make this 1100. The count is of bytes the codec took: the default block has room for all
  // 5000.
  EXPECT_EQ(processed, 1000u);
  // The pointer may be null; the call then still succeeds.
  EXPECT_EQ(ps->GetInStreamProcessedSize(nullptr), S_OK);
}

TEST(CodecCode, HostAndCodecErrorsBecomeTheResult)
{
  // A code that the framework does not give by itself in these tests, so finding it as the result
  // shows that the host's own code came through unchanged.
  const HRESULT denied = HResultFromWin32(5);
  struct Case
  {
    const char *name;
    // The number of the host call that fails, counted from 1; 0 means that none does.
    int readFailAt, writeFailAt;
    bool codecThrows;
    HRESULT expect;
  } cases[] = {
      {"host read error", 1, 0, false, denied},
      {"host write error at flush", 0, 1, false, denied},
      {"codec raises an unmapped exception", 0, 0, true, E_UNEXPECTED},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    auto dec = kelMakeTest<TkelScriptedDecoder>();
    auto in = kelMakeTest<TkelTestInStream>(Pattern(100));
    in->FailAtCall = c.readFailAt;
    in->FailCode = denied;
    auto out = kelMakeTest<TkelTestOutStream>();
    out->FailAtCall = c.writeFailAt;
    out->FailCode = denied;
    dec->Script = [&](TkelScriptedDecoder &d) {
      Byte b[100];
      // The 100 bytes fit into the default output buffer, so WriteOut makes no host call. The
      // first host write, and with it the write error, comes only when Code empties the buffer
      // after the script.
      const UInt32 n = d.ReadIn(0, b, sizeof b);
      d.WriteOut(0, b, n);
      if (c.codecThrows)
        throw Exception("library failure");
    };
    EXPECT_EQ(RunDecoder(*dec, *in, *out, nullptr, nullptr), c.expect);
    // The run's streams are gone either way: a second run works.
    dec->Script = nullptr;
    // E_NOTIMPL is the proof of a fresh start: with the script removed, the second run gets as far
    // as finding nothing to execute, where a kept error would return the first run's code.
    auto in2 = kelMakeTest<TkelTestInStream>(Pattern(1));
    auto out2 = kelMakeTest<TkelTestOutStream>();
    EXPECT_EQ(RunDecoder(*dec, *in2, *out2, nullptr, nullptr), E_NOTIMPL);
    EXPECT_EQ(static_cast<ICompressGetOperationResult *>(dec.Get())->GetOperationResult(), 0);
  }
}

// A host stream that stops taking bytes (S_OK, none taken) fails the run with
// S_FALSE, whether that happens while the codec writes (a buffer of 64 bytes)
// or only when Code writes out what the buffer still holds at the end.
TEST(CodecCode, HostStreamThatStopsTakingBytesFailsTheRun)
{
  // With a buffer of 64 bytes the 1000 bytes go to the host during the script, which meets the
  // limit of 500 there. The default buffer holds all 1000, so the same limit is met only at the
  // end, after the script has finished without an error.
  const struct
  {
    const char *Name;
    UInt32 OutBufSize; // 0: the default, larger than the 1000 bytes
    size_t Capacity;
    HRESULT Expect;
  } cases[] = {
      {"stops in the middle of the run", 64, 500, S_FALSE},
      {"stops at the final flush", 0, 500, S_FALSE},
      {"takes no byte at the final flush", 0, 0, S_FALSE},
      {"takes exactly everything", 0, 1000, S_OK},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.Name);
    // Both kinds of codec are run, since for an encoder a host that stops taking bytes is also an
    // error, although it ignores declared sizes.
    for (bool decoder : {true, false})
    {
      SCOPED_TRACE(decoder ? "decoder" : "encoder");
      const std::vector<Byte> data = Pattern(1000);
      auto in = kelMakeTest<TkelTestInStream>(data);
      auto out = kelMakeTest<TkelTestOutStream>();
      out->Capacity = c.Capacity;
      // A generic lambda, because the decoder and the encoder are different classes that share
      // only the names ReadIn and WriteOut here.
      const auto copy = [](auto &codec) {
        Byte b[100];
        while (const UInt32 n = codec.ReadIn(0, b, sizeof b))
          codec.WriteOut(0, b, n);
      };
      HRESULT r;
      if (decoder)
      {
        auto dec = kelMakeTest<TkelScriptedDecoder>();
        if (c.OutBufSize)
        {
          ASSERT_EQ(static_cast<ICompressSetBufSize *>(dec.Get())->SetOutBufSize(0, c.OutBufSize), S_OK);
        }
        dec->Script = [&](auto &d) { copy(d); };
        r = RunDecoder(*dec, *in, *out, nullptr, nullptr);
      }
      else
      {
        auto enc = kelMakeTest<TkelScriptedEncoder>();
        if (c.OutBufSize)
        {
          ASSERT_EQ(static_cast<ICompressSetBufSize *>(enc.Get())->SetOutBufSize(0, c.OutBufSize), S_OK);
        }
        enc->Script = [&](auto &e) { copy(e); };
        r = RunEncoder(*enc, *in, *out, nullptr, nullptr);
      }
      EXPECT_EQ(r, c.Expect);
      // What the host took before it stopped stays written: 500 of 1000 bytes with a capacity of
      // 500, none with 0.
      EXPECT_EQ(out->Data.size(), std::min<size_t>(c.Capacity, data.size()));
    }
  }
}

TEST(CodecCode, FailedRunStillWritesWhatTheBufferHeld)
{
  auto dec = kelMakeTest<TkelScriptedDecoder>();
  auto in = kelMakeTest<TkelTestInStream>(std::vector<Byte>());
  auto out = kelMakeTest<TkelTestOutStream>();
  dec->Script = [&](TkelScriptedDecoder &d) {
    const Byte b[7] = {1, 2, 3, 4, 5, 6, 7};
    d.WriteOut(0, b, sizeof b);
    // Leaves the script while the 7 bytes are still in the buffer. Code must write them out and
    // still return E_FAIL: the successful write at the end must not replace the error.
    RaiseHResult(E_FAIL);
  };
  EXPECT_EQ(RunDecoder(*dec, *in, *out, nullptr, nullptr), E_FAIL);
  EXPECT_EQ(out->Data.size(), 7u);
}

TEST(CodecProgress, ThrottledByBytesAndTime)
{
  // A report inside the run needs more than 64 KiB and more than 500 ms since the last one, both
  // at once. The last case has 0x10000 bytes, a wait of 600 ms and then 1 byte: 65537 bytes pass
  // the threshold by one, and that write makes the report.
  struct Case
  {
    const char *name;
    UInt32 firstBytes;
    int pauseMs; // after every 10 KiB of the first bytes
    int sleepMs;
    UInt32 secondBytes;
    int expectCallsDuringRun; // reports seen by the codec before it returns
  } cases[] = {
      {"many bytes within 500 ms: nothing until the end", 200 * 1024, 15, 0, 1024, 0},
      {"few bytes, long time: nothing until the end", 1024, 0, 600, 1024, 0},
      // The 64 KiB arrive after the wait, so that the check that follows them
      // sees enough time and exactly the byte threshold.
      {"exactly 64 KiB after a long time: nothing", 0, 0, 600, 0x10000, 0},
      {"more than 64 KiB and more than 500 ms", 0x10000, 0, 600, 1, 1},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    auto dec = kelMakeTest<TkelScriptedDecoder>();
    auto in = kelMakeTest<TkelTestInStream>(std::vector<Byte>());
    auto out = kelMakeTest<TkelTestOutStream>();
    auto progress = kelMakeTest<TkelTestProgress>();
    // -1 cannot be a number of calls, so a script that did not run fails the check instead of
    // passing as 0 reports.
    int during = -1;
    const std::vector<Byte> data = Pattern(c.firstBytes + c.secondBytes);
    dec->Script = [&](TkelScriptedDecoder &d) {
      for (UInt32 pos = 0; pos < c.firstBytes; pos += 1024)
      {
        d.WriteOut(0, data.data() + pos, std::min<UInt32>(1024, c.firstBytes - pos));
        // For 200 KiB this holds at 20 positions, 0 to 194560, so the pauses add up to about 300
        // ms. The time grows during the run but stays below 500 ms; longer pauses would allow a
        // report and break the case.
        if (c.pauseMs && pos % 10240 == 0)
          SleepMs(c.pauseMs);
      }
      SleepMs(c.sleepMs);
      if (c.secondBytes)
        d.WriteOut(0, data.data() + c.firstBytes, c.secondBytes);
      // Taken before the script returns, because Code makes one more report afterwards whatever
      // the thresholds say.
      during = progress->Calls;
    };
    EXPECT_EQ(RunDecoder(*dec, *in, *out, nullptr, nullptr, progress.Get()), S_OK);
    EXPECT_EQ(during, c.expectCallsDuringRun);
    EXPECT_EQ(progress->Calls, c.expectCallsDuringRun + 1); // the final forced report
    EXPECT_EQ(progress->LastOut, UInt64(c.firstBytes + c.secondBytes));
  }
}

// A codec that reads ahead or holds output back: the host hears of the bytes
// read less those not coded yet and of the bytes written plus those made and
// not yet written; never less than before, and the whole sizes at the end.
TEST(CodecProgress, ShowsWhatIsCodedNotWhatIsReadAhead)
{
  // All sizes are multiples of 1 KiB, and the output grows in steps of 100 K, above the 64 KiB
  // that a report needs.
  constexpr UInt32 K = 1024;
  auto enc = kelMakeTest<TkelScriptedEncoder>();
  auto in = kelMakeTest<TkelTestInStream>(Pattern(300 * K));
  auto out = kelMakeTest<TkelTestOutStream>();
  auto progress = kelMakeTest<TkelTestProgressLog>();
  const std::vector<Byte> data = Pattern(200 * K);
  enc->Script = [&](TkelScripted<Tkel7zEncoder2> &e) {
    std::vector<Byte> buffer(300 * K);
    ASSERT_EQ(e.ReadInExact(0, buffer.data(), 300 * K), 300 * K);
    // Has to come before the first report. The size shown never goes down, so a report made now
    // without it would show 300 K and hide all later steps.
    e.AddInputAhead(300 * K); // read ahead, nothing coded yet
    SleepMs(600);
    e.AddOutputHeld(100 * K); // made, not written
    e.ReportProgress(false);  // 0 of 300 K coded, 100 K made
    // The amount ahead falls from 300 K to 100 K, so 300 K read less 100 K gives 200 K coded.
    e.AddInputAhead(-Int64(200 * K));
    SleepMs(600);
    e.ReportProgress(false); // 200 K coded
    // The held bytes are taken back before they are written, otherwise they would count twice: 100
    // K held plus 100 K written would show 200 K of output too early.
    e.AddOutputHeld(-Int64(100 * K));
    e.WriteOut(0, data.data(), 100 * K); // written now: no new size, no report
    e.AddInputAhead(500 * K);            // more than was read: the in-size stays
    // 600 K are now marked as ahead with only 300 K read. The difference would be negative, so the
    // next report must repeat the 200 K shown before.
    SleepMs(600);
    e.WriteOut(0, data.data() + 100 * K, 100 * K);
  };
  EXPECT_EQ(RunEncoder(*enc, *in, *out, nullptr, nullptr, progress.Get()), S_OK);
  // In order: nothing coded and 100 K held; 200 K coded; the second 100 K written with the input
  // size unchanged; and the final report, which ignores what is still marked as ahead and gives
  // the whole 300 K and 200 K.
  const std::vector<std::pair<UInt64, UInt64>> expected = {
      {0, 100 * K}, {200 * K, 100 * K}, {200 * K, 200 * K}, {300 * K, 200 * K}};
  std::vector<std::pair<UInt64, UInt64>> seen;
  for (const TkelTestProgressLog::TReport &r : progress->Reports)
  {
    EXPECT_TRUE(r.HasIn && r.HasOut);
    seen.emplace_back(r.In, r.Out);
  }
  EXPECT_EQ(seen, expected);
}

TEST(CodecProgress, CancelEndsTheRunWithTheHostsResult)
{
  struct Case
  {
    const char *name;
    bool bigRun; // enough bytes and time for a report inside the run
    bool expectRanToEnd;
  } cases[] = {
      {"cancel inside the run", true, false},
      {"cancel at the final report", false, true},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    auto dec = kelMakeTest<TkelScriptedDecoder>();
    auto in = kelMakeTest<TkelTestInStream>(Pattern(0x20000));
    auto out = kelMakeTest<TkelTestOutStream>();
    auto progress = kelMakeTest<TkelTestProgress>();
    // The first report is the one that fails. Which one that is depends on the case: one made
    // during the script or the one Code makes at its end.
    progress->FailAtCall = 1;
    progress->FailCode = E_ABORT;
    bool ranToEnd = false;
    dec->Script = [&](TkelScriptedDecoder &d) {
      std::vector<Byte> buf(0x20000);
      d.ReadInExact(0, buf.data(), c.bigRun ? 0x20000 : 100);
      if (c.bigRun)
      {
        SleepMs(600);
        // All 0x20000 bytes are consumed by now, so this read has nothing to return. It is here to
        // give the codec a point to report from after the wait: 128 KiB and 600 ms pass both
        // thresholds, and the cancel leaves the script inside this call.
        d.ReadIn(0, buf.data(), 1);
      }
      ranToEnd = true;
    };
    EXPECT_EQ(RunDecoder(*dec, *in, *out, nullptr, nullptr, progress.Get()), E_ABORT);
    EXPECT_EQ(ranToEnd, c.expectRanToEnd);
    // After a cancel the host is not called again, not even for the final report.
    EXPECT_EQ(progress->Calls, 1);
  }
}

TEST(CodecConfig, ThreadCountIsLimitedByTheClass)
{
  struct Case
  {
    // The smaller of the two counts wins, 8 asked for with a maximum of 2 giving 2. A maximum of 0
    // means no limit, so 8 stays 8.
    UInt32 maxThreads, requested, expect;
  } cases[] = {{2, 8, 2}, {0, 8, 8}, {16, 8, 8}};
  for (const Case &c : cases)
  {
    auto dec = kelMakeTest<TkelScriptedDecoder>();
    dec->MaxThreads = c.maxThreads;
    EXPECT_EQ(static_cast<ICompressSetCoderMt *>(dec.Get())->SetNumberOfThreads(c.requested), S_OK);
    EXPECT_EQ(dec->NumThreads, c.expect);
    EXPECT_TRUE(dec->NumThreadsDefined);
  }
}

TEST(CodecConfig, ProcessedSizesPerStreamOfAMultiStreamDecoder)
{
  auto dec = kelMakeTest<TkelScriptedDecoder2>();
  auto in0 = kelMakeTest<TkelTestInStream>(Pattern(100));
  auto in1 = kelMakeTest<TkelTestInStream>(Pattern(200));
  auto in2 = kelMakeTest<TkelTestInStream>(Pattern(300));
  auto out = kelMakeTest<TkelTestOutStream>();
  // Each stream is read by a different amount, 10, 20 and 30 bytes, so a count kept for the wrong
  // stream or summed over all of them would show.
  dec->Script = [](TkelScriptedDecoder2 &d) {
    Byte buf[64];
    d.ReadInExact(0, buf, 10);
    d.ReadInExact(1, buf, 20);
    d.ReadInExact(2, buf, 30);
  };
  ISequentialInStream *ins[3] = {in0.Get(), in1.Get(), in2.Get()};
  ISequentialOutStream *outs[1] = {out.Get()};
  ICompressCoder2 *coder = dec.Get();
  ASSERT_EQ(coder->Code(ins, nullptr, 3, outs, nullptr, 1, nullptr), S_OK);
  auto *ps = static_cast<ICompressGetInStreamProcessedSize2 *>(dec.Get());
  for (UInt32 i = 0; i < 3; ++i)
  {
    UInt64 v = 0;
    EXPECT_EQ(ps->GetInStreamProcessedSize2(i, &v), S_OK);
    EXPECT_EQ(v, 10u * (i + 1));
  }
  EXPECT_EQ(ps->GetInStreamProcessedSize2(2, nullptr), S_OK);
  // 77 marks the variable: an index one past the last stream must be refused without writing to
  // it.
  UInt64 v = 77;
  EXPECT_EQ(ps->GetInStreamProcessedSize2(3, &v), E_INVALIDARG);
  EXPECT_EQ(v, 77u);
}

TEST(CodecConfig, DecoderPropertiesAndOperationResultDefaults)
{
  auto dec = kelMakeTest<TkelScriptedDecoder>();
  // The default accepts properties of any content here, including none at all with a null pointer.
  EXPECT_EQ(static_cast<ICompressSetDecoderProperties2 *>(dec.Get())->SetDecoderProperties2(nullptr, 0), S_OK);
  const Byte props[3] = {1, 2, 3};
  EXPECT_EQ(static_cast<ICompressSetDecoderProperties2 *>(dec.Get())->SetDecoderProperties2(props, 3), S_OK);
  EXPECT_EQ(static_cast<ICompressGetOperationResult *>(dec.Get())->GetOperationResult(), 0);
  EXPECT_EQ(static_cast<ICompressSetOutStreamFinal *>(dec.Get())->SetOutStreamFinal(5, 1), S_OK);
  // An absurd stream index is refused instead of growing the arrays to gigabytes.
  EXPECT_EQ(static_cast<ICompressSetOutStreamFinal *>(dec.Get())->SetOutStreamFinal(0xFFFFFFFF, 1), E_INVALIDARG);
  EXPECT_EQ(static_cast<ICompressSetBufSize *>(dec.Get())->SetInBufSize(0xFFFFFFFF, 4096), E_INVALIDARG);
  EXPECT_EQ(static_cast<ICompressSetBufSize *>(dec.Get())->SetOutBufSize(0x10000, 4096), E_INVALIDARG);
  // Index 3 is accepted before any run, although this decoder works with one output. The bound is
  // thus not the number of streams in use, but it does refuse 0x10000 above.
  EXPECT_EQ(static_cast<ICompressSetBufSize *>(dec.Get())->SetOutBufSize(3, 4096), S_OK);
}

TEST(CodecConfig, InterfacesOfTheFrameworkClasses)
{
  struct Case
  {
    const char *name;
    // Holds no reference of its own, so enc, dec and dec2 have to outlive the table. Each is
    // converted through one named interface, because a class that inherits IUnknown by several
    // interfaces has no single direct conversion to it.
    IUnknown *obj;
    std::vector<GUID> answers, refuses;
  };
  auto enc = kelMakeTest<TkelScriptedEncoder>();
  auto dec = kelMakeTest<TkelScriptedDecoder>();
  auto dec2 = kelMakeTest<TkelScriptedDecoder2>();
  // Each codec answers exactly one of ICompressCoder and ICompressCoder2 and refuses the other,
  // and the interface for the consumed size follows the same split.
  const Case cases[] = {
      {"encoder",
       static_cast<ICompressCoder2 *>(enc.Get()),
       {IIDOf<ICompressCoder2>(), IIDOf<ICompressGetInStreamProcessedSize2>(), IIDOf<ICompressSetCoderProperties>(),
        IIDOf<ICompressSetCoderPropertiesOpt>(), IIDOf<ICompressWriteCoderProperties>(), IIDOf<ICompressSetFileMode>(),
        IIDOf<ICompressSetBufSize>(), IIDOf<ICompressSetOutStreamFinal>(), IIDOf<ICompressSetFinishMode>(),
        IIDOf<ICompressSetCoderMt>(), IIDOf<IUnknown>()},
       {IIDOf<ICompressCoder>(), IIDOf<ICompressSetDecoderProperties2>(), IIDOf<ICompressGetOperationResult>()}},
      {"single-stream decoder",
       static_cast<ICompressCoder *>(dec.Get()),
       {IIDOf<ICompressCoder>(), IIDOf<ICompressGetInStreamProcessedSize>(), IIDOf<ICompressSetDecoderProperties2>(),
        IIDOf<ICompressGetOperationResult>(), IIDOf<ICompressSetBufSize>(), IIDOf<ICompressSetFinishMode>()},
       {IIDOf<ICompressCoder2>(), IIDOf<ICompressSetCoderProperties>(), IIDOf<ICompressGetInStreamProcessedSize2>()}},
      {"multi-stream decoder",
       static_cast<ICompressCoder2 *>(dec2.Get()),
       {IIDOf<ICompressCoder2>(), IIDOf<ICompressGetInStreamProcessedSize2>(), IIDOf<ICompressSetDecoderProperties2>()},
       {IIDOf<ICompressCoder>(), IIDOf<ICompressGetInStreamProcessedSize>(), IIDOf<ICompressSetFileMode>()}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    for (const GUID &iid : c.answers)
    {
      void *p = nullptr;
      EXPECT_EQ(c.obj->QueryInterface(iid, &p), S_OK);
      // Stops the test here, since Release below would otherwise be called on a null pointer.
      ASSERT_NE(p, nullptr);
      // A successful QueryInterface adds a reference that the caller must give back. Any COM
      // interface starts with the IUnknown methods, so the cast holds for every iid in the list.
      static_cast<IUnknown *>(p)->Release();
    }
    for (const GUID &iid : c.refuses)
    {
      // Starts as a non-null value, so the check below proves that a refusal clears the pointer
      // and does not just leave it alone.
      void *p = reinterpret_cast<void *>(1);
      EXPECT_EQ(c.obj->QueryInterface(iid, &p), E_NOINTERFACE);
      EXPECT_EQ(p, nullptr);
    }
  }
}
