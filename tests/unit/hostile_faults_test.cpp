// Host faults in the middle of a run: a host stream that fails at its k-th call,
// for every k of a small multi-file pack and unpack, and a progress callback that
// cancels. Code must return exactly the host's code (E_ABORT for the cancel),
// everything written before the fault must be what a clean run writes (so no
// pending record of a failed pack reaches the record list), and the same coder
// object must code correctly again afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "kelHostileFixtures.h"
#include "kelTestPlugin.h"
#include "kelTestStreams.h"

namespace
{
constexpr UInt64 kWavPack2 = 0x04F71201;
constexpr UInt64 kZipWavPack = 0x040161;
constexpr UInt32 kChunk = 4096;
constexpr UInt32 kSmallChunk = 16;

// Codes a host stream may fail with; the fault at call k uses kCodes[k % 5].
const HRESULT kCodes[] = {E_FAIL, HResultFromWin32(5) /* access denied */, HResultFromWin32(1117) /* I/O device */,
                          E_OUTOFMEMORY, HResultFromWin32(112) /* disk full */};

// An input stream that can stall once, at its first read from StallAt on, so
// that the framework's progress timer runs out in the middle of a run.
class TStallingInStream : public TkelTestInStream
{
public:
  using TkelTestInStream::TkelTestInStream;
  size_t StallAt = 0; // 0: never
  HRESULT STDMETHODCALLTYPE Read(void *data, UInt32 size, UInt32 *processedSize) override
  {
    if (StallAt && Pos >= StallAt)
    {
      StallAt = 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
    }
    return TkelTestInStream::Read(data, size, processedSize);
  }
};

// Which host stream fails: none, input i, or output j.
struct TFault
{
  enum { None, Input, Output } Side = None;
  int Stream = 0;
  int AtCall = 0;
  HRESULT Code = E_FAIL;
};

std::string Describe(const TFault &f)
{
  if (f.Side == TFault::None)
    return "no fault";
  char text[96];
  snprintf(text, sizeof text, "%s %d fails at call %d with 0x%08X", f.Side == TFault::Input ? "input" : "output",
           f.Stream, f.AtCall, unsigned(f.Code));
  return text;
}

struct TRun
{
  HRESULT Result = E_UNEXPECTED;
  std::vector<std::vector<Byte>> Out;
  std::vector<int> ReadCalls, WriteCalls;
  std::vector<size_t> Consumed;
};

bool IsPrefix(const std::vector<Byte> &part, const std::vector<Byte> &whole)
{
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// Runs a multi-stream coder over in-memory host streams that move kChunk bytes
// per call (kSmallChunk for the small ones).
TRun RunCoder(ICompressCoder2 *coder, const std::vector<std::vector<Byte>> &inputs, const std::vector<UInt64> *subSizes,
         size_t outCount, const UInt64 *outSize, const TFault &fault, ICompressProgressInfo *progress = nullptr,
         size_t stallAt = 0)
{
  std::vector<TkelComPtr<TStallingInStream>> ins;
  std::vector<ISequentialInStream *> inPtrs;
  std::vector<UInt64> inSizes;
  std::vector<const UInt64 *> inSizePtrs;
  for (size_t i = 0; i < inputs.size(); ++i)
  {
    ins.push_back(kelMakeTest<TStallingInStream>(inputs[i]));
    // Small streams (the record list, the verbatim bytes) in small pieces, so
    // that they too are read in several calls.
    ins[i]->MaxChunk = inputs[i].size() < 8 * kChunk ? kSmallChunk : kChunk;
    if (subSizes)
    {
      ins[i]->OfferSizes = true;
      ins[i]->SubSizes = *subSizes;
    }
    if (fault.Side == TFault::Input && fault.Stream == int(i))
    {
      ins[i]->FailAtCall = fault.AtCall;
      ins[i]->FailCode = fault.Code;
    }
    inSizes.push_back(inputs[i].size());
  }
  ins[0]->StallAt = stallAt;
  for (size_t i = 0; i < inputs.size(); ++i)
  {
    inPtrs.push_back(ins[i].Get());
    inSizePtrs.push_back(&inSizes[i]);
  }
  std::vector<TkelComPtr<TkelTestOutStream>> outs;
  std::vector<ISequentialOutStream *> outPtrs;
  std::vector<const UInt64 *> outSizePtrs(outCount, outSize);
  for (size_t j = 0; j < outCount; ++j)
  {
    outs.push_back(kelMakeTest<TkelTestOutStream>());
    outs[j]->MaxChunk = j == 0 ? kChunk : kSmallChunk;
    if (fault.Side == TFault::Output && fault.Stream == int(j))
    {
      outs[j]->FailAtCall = fault.AtCall;
      outs[j]->FailCode = fault.Code;
    }
    outPtrs.push_back(outs[j].Get());
  }
  TRun run;
  run.Result = coder->Code(inPtrs.data(), inSizePtrs.data(), UInt32(inPtrs.size()), outPtrs.data(),
                           outSizePtrs.data(), UInt32(outCount), progress);
  for (auto &in : ins)
  {
    run.ReadCalls.push_back(in->ReadCalls);
    run.Consumed.push_back(in->Pos);
  }
  for (auto &out : outs)
  {
    run.WriteCalls.push_back(out->WriteCalls);
    run.Out.push_back(out->Data);
  }
  return run;
}

// Every fault position of a clean run: each read call of each input and each
// write call of each output.
std::vector<TFault> AllFaults(const TRun &clean)
{
  std::vector<TFault> faults;
  int n = 0;
  for (size_t i = 0; i < clean.ReadCalls.size(); ++i)
    for (int k = 1; k <= clean.ReadCalls[i]; ++k)
      faults.push_back({TFault::Input, int(i), k, kCodes[n++ % 5]});
  for (size_t j = 0; j < clean.WriteCalls.size(); ++j)
    for (int k = 1; k <= clean.WriteCalls[j]; ++k)
      faults.push_back({TFault::Output, int(j), k, kCodes[n++ % 5]});
  return faults;
}

class HostileFaults : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    Block = new TkelSolidBlock;
    Block->Add(kelSoxFile("faults_a.wav", "-r 44100 -c 2 -b 16 -e signed-integer",
                          "synth 0.4 pluck 220 pluck 330 synth 0.4 pinknoise mix vol 0.5"));
    Block->Add(kelSoxFile("faults_b.aiff", "-r 22050 -c 1 -b 24 -e signed-integer",
                          "synth 0.5 pluck 262 synth 0.5 brownnoise mix vol 0.5"));
    Block->Add(kelSoxFile("faults_c.w64", "-r 8000 -c 2 -b 8 -e unsigned-integer",
                          "synth 0.5 pluck 196 pluck 147 synth 0.5 whitenoise mix vol 0.3"));
    kelRunTool("wavpack -q -y '" + kelScratchPath("faults_a.wav") + "' -o '" + kelScratchPath("faults_a.wv") + "'");
    ZipEntry = new std::vector<Byte>(kelReadFile(kelScratchPath("faults_a.wv")));
    ZipFile = new std::vector<Byte>(kelReadFile(kelScratchPath("faults_a.wav")));
  }
  static void TearDownTestSuite()
  {
    delete Block;
    delete ZipEntry;
    delete ZipFile;
  }

  // threads 0: the host names no thread count (the encoder's own thread only).
  static TkelComPtr<ICompressCoder2> NewEncoder(UInt32 threads = 0)
  {
    TkelComPtr<ICompressCoder2> enc = kelNewPluginEncoder2(kWavPack2);
    EXPECT_EQ(S_OK, kelSetCoderProperties(enc.Get(), {{15, 1}}));
    if (threads)
    {
      EXPECT_EQ(S_OK, kelQuery<ICompressSetCoderMt>(enc.Get())->SetNumberOfThreads(threads));
    }
    return enc;
  }
  static TkelComPtr<ICompressCoder2> NewDecoder()
  {
    TkelComPtr<ICompressCoder2> dec = kelNewPluginDecoder2(kWavPack2);
    // As the host unpacks a whole folder: the level byte, finish mode.
    const Byte level = 1;
    EXPECT_EQ(S_OK, kelQuery<ICompressSetDecoderProperties2>(dec.Get())->SetDecoderProperties2(&level, 1));
    EXPECT_EQ(S_OK, kelQuery<ICompressSetFinishMode>(dec.Get())->SetFinishMode(1));
    return dec;
  }
  static TRun Pack(ICompressCoder2 *enc, const TFault &fault, ICompressProgressInfo *progress = nullptr,
                   size_t stall = 0)
  {
    return RunCoder(enc, {Block->Data}, &Block->Sizes, 3, nullptr, fault, progress, stall);
  }
  static TRun Unpack(ICompressCoder2 *dec, const TRun &packed, const TFault &fault,
                     ICompressProgressInfo *progress = nullptr, size_t stall = 0)
  {
    const UInt64 size = Block->Data.size();
    return RunCoder(dec, packed.Out, nullptr, 1, &size, fault, progress, stall);
  }
  // A clean pack that unpacks to the block: the reference of every faulted run.
  static TRun CleanPack(UInt32 threads = 0)
  {
    TkelComPtr<ICompressCoder2> enc = NewEncoder(threads);
    TRun clean = Pack(enc.Get(), TFault());
    EXPECT_EQ(S_OK, clean.Result);
    EXPECT_EQ(Block->Data.size(), clean.Consumed[0]);
    TkelComPtr<ICompressCoder2> dec = NewDecoder();
    TRun restored = Unpack(dec.Get(), clean, TFault());
    EXPECT_EQ(S_OK, restored.Result);
    EXPECT_TRUE(restored.Out[0] == Block->Data) << "the clean pack does not restore the block";
    return clean;
  }

  static TkelSolidBlock *Block;
  static std::vector<Byte> *ZipEntry, *ZipFile;
};

TkelSolidBlock *HostileFaults::Block = nullptr;
std::vector<Byte> *HostileFaults::ZipEntry = nullptr;
std::vector<Byte> *HostileFaults::ZipFile = nullptr;

// A failed pack has written only what a clean run writes up to that point: no
// record of the failed section reaches the record list, on any stream but the
// failing one the bytes are a prefix of the clean ones.
void ExpectCleanPrefix(const TRun &failed, const TRun &clean, const TFault &fault)
{
  for (size_t j = 0; j < failed.Out.size(); ++j)
  {
    if (fault.Side == TFault::Output && fault.Stream == int(j))
      continue; // the host already refused this stream's data
    EXPECT_TRUE(IsPrefix(failed.Out[j], clean.Out[j]))
        << Describe(fault) << ": output " << j << " holds " << failed.Out[j].size()
        << " bytes that are not the start of the clean run's " << clean.Out[j].size();
  }
}

// With the encoder's own thread, and with worker threads (3) packing the samples.
TEST_F(HostileFaults, PackReturnsTheHostsCodeAtEveryFaultPosition)
{
  for (UInt32 threads : {0u, 3u})
  {
    SCOPED_TRACE(testing::Message() << "thread count " << threads);
    const TRun clean = CleanPack(threads);
    ASSERT_GT(clean.ReadCalls[0], 20) << "the block is read in too few calls to be a useful test";
    const std::vector<TFault> faults = AllFaults(clean);
    TkelComPtr<ICompressCoder2> enc = NewEncoder(threads);
    int covered = 0;
    for (const TFault &fault : faults)
    {
      const TRun failed = Pack(enc.Get(), fault);
      EXPECT_EQ(fault.Code, failed.Result) << Describe(fault);
      ExpectCleanPrefix(failed, clean, fault);
      // The same encoder packs the next block as if nothing had happened.
      const TRun again = Pack(enc.Get(), TFault());
      ASSERT_EQ(S_OK, again.Result) << "after " << Describe(fault);
      EXPECT_TRUE(again.Out == clean.Out) << "after " << Describe(fault) << " the next pack differs";
      ++covered;
    }
    printf("pack, thread count %u: %d fault positions (input reads %d; output writes %d, %d, %d)\n", threads, covered,
           clean.ReadCalls[0], clean.WriteCalls[0], clean.WriteCalls[1], clean.WriteCalls[2]);
  }
}

TEST_F(HostileFaults, UnpackReturnsTheHostsCodeAtEveryFaultPosition)
{
  const TRun packed = CleanPack();
  TkelComPtr<ICompressCoder2> dec = NewDecoder();
  const TRun clean = Unpack(dec.Get(), packed, TFault());
  ASSERT_EQ(S_OK, clean.Result);
  const std::vector<TFault> faults = AllFaults(clean);
  int covered = 0;
  for (const TFault &fault : faults)
  {
    const TRun failed = Unpack(dec.Get(), packed, fault);
    EXPECT_EQ(fault.Code, failed.Result) << Describe(fault);
    if (fault.Side == TFault::Input)
    {
      EXPECT_TRUE(IsPrefix(failed.Out[0], Block->Data)) << Describe(fault) << ": wrong bytes before the fault";
    }
    const TRun again = Unpack(dec.Get(), packed, TFault());
    ASSERT_EQ(S_OK, again.Result) << "after " << Describe(fault);
    EXPECT_TRUE(again.Out[0] == Block->Data) << "after " << Describe(fault) << " the next unpack differs";
    ++covered;
  }
  printf("unpack: %d fault positions (input reads %d, %d, %d; output writes %d)\n", covered, clean.ReadCalls[0],
         clean.ReadCalls[1], clean.ReadCalls[2], clean.WriteCalls[0]);
}

TEST_F(HostileFaults, ZipEntryReturnsTheHostsCodeAtEveryFaultPosition)
{
  TkelComPtr<ICompressCoder> dec = kelNewPluginDecoder(kZipWavPack);
  auto unzip = [&](const TFault &fault) {
    TkelComPtr<TkelTestInStream> in = kelMakeTest<TkelTestInStream>(*ZipEntry);
    TkelComPtr<TkelTestOutStream> out = kelMakeTest<TkelTestOutStream>();
    in->MaxChunk = 1024; // the entry is small
    out->MaxChunk = kChunk;
    if (fault.Side == TFault::Input)
    {
      in->FailAtCall = fault.AtCall;
      in->FailCode = fault.Code;
    }
    else if (fault.Side == TFault::Output)
    {
      out->FailAtCall = fault.AtCall;
      out->FailCode = fault.Code;
    }
    const UInt64 inSize = ZipEntry->size(), outSize = ZipFile->size();
    TRun run;
    run.Result = dec->Code(in.Get(), out.Get(), &inSize, &outSize, nullptr);
    run.ReadCalls = {in->ReadCalls};
    run.WriteCalls = {out->WriteCalls};
    run.Out = {out->Data};
    return run;
  };
  const TRun clean = unzip(TFault());
  ASSERT_EQ(S_OK, clean.Result);
  ASSERT_TRUE(clean.Out[0] == *ZipFile) << "the entry does not decode to the WAV file the wavpack tool packed";
  int covered = 0;
  for (const TFault &fault : AllFaults(clean))
  {
    const TRun failed = unzip(fault);
    EXPECT_EQ(fault.Code, failed.Result) << Describe(fault);
    const TRun again = unzip(TFault());
    ASSERT_EQ(S_OK, again.Result) << "after " << Describe(fault);
    EXPECT_TRUE(again.Out[0] == *ZipFile) << "after " << Describe(fault);
    ++covered;
  }
  printf("zip: %d fault positions (input reads %d, output writes %d)\n", covered, clean.ReadCalls[0],
         clean.WriteCalls[0]);
}

// The host cancels through the progress callback: at its first call (the final
// report of a small run) and in the middle of a run. For the latter the input
// stalls past the progress interval once more than the framework's least
// report (64 KiB) is read: at the start of the second file when packing (the
// first file's 70 KB are then packed, by any thread count, while the input
// stalls), at three quarters of the WavPack stream when unpacking. Code returns
// E_ABORT; a cancelled pack leaves no record of the section it was in.
TEST_F(HostileFaults, ProgressCancelEndsTheRunWithAbort)
{
  const TRun clean = CleanPack();
  ASSERT_GT(Block->Sizes[0], 0x10000u) << "the first file is too small to be reported before the second";
  struct TCase
  {
    const char *Name;
    bool Stall;
  } cases[] = {{"first report", false}, {"mid-run", true}};
  for (const TCase &c : cases)
  {
    SCOPED_TRACE(c.Name);
    TkelComPtr<ICompressCoder2> enc = NewEncoder();
    TkelComPtr<TkelTestProgress> progress = kelMakeTest<TkelTestProgress>();
    progress->FailAtCall = 1;
    const TRun packed = Pack(enc.Get(), TFault(), progress.Get(), c.Stall ? size_t(Block->Sizes[0]) : 0);
    EXPECT_EQ(E_ABORT, packed.Result);
    EXPECT_EQ(1, progress->Calls) << "the callback was called again after it cancelled";
    ExpectCleanPrefix(packed, clean, TFault());
    if (c.Stall)
    {
      EXPECT_LT(packed.Consumed[0], Block->Data.size()) << "the pack was not cancelled before its end";
    }
    EXPECT_EQ(S_OK, Pack(enc.Get(), TFault()).Result);

    TkelComPtr<ICompressCoder2> dec = NewDecoder();
    TkelComPtr<TkelTestProgress> unpackProgress = kelMakeTest<TkelTestProgress>();
    unpackProgress->FailAtCall = 1;
    const TRun unpacked =
        Unpack(dec.Get(), clean, TFault(), unpackProgress.Get(), c.Stall ? clean.Out[0].size() * 3 / 4 : 0);
    EXPECT_EQ(E_ABORT, unpacked.Result);
    EXPECT_EQ(1, unpackProgress->Calls);
    EXPECT_TRUE(IsPrefix(unpacked.Out[0], Block->Data));
    if (c.Stall)
    {
      EXPECT_LT(unpacked.Out[0].size(), Block->Data.size()) << "the unpack was not cancelled before its end";
    }
    const TRun again = Unpack(dec.Get(), clean, TFault());
    EXPECT_EQ(S_OK, again.Result);
    EXPECT_TRUE(again.Out[0] == Block->Data);
  }
}
} // namespace
