// Eight threads packing and unpacking at once, each with its own coder objects,
// released together so that the first load of the WavPack library races (half
// of the encoders run worker threads of their own as well). Every thread must
// restore its own files byte for byte and the library must be loaded exactly
// once. The ThreadSanitizer build (tools/run-sanitized) runs this
// test as well.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "codecs/kel7zWavPackClasses.h"
#include "kelHostileFixtures.h"
#include "kelTestStreams.h"
#include "wavpack/kelWavPack.h"

namespace
{
constexpr int kThreads = 8;
constexpr int kRounds = 3;

template <class I>
TkelComPtr<I> NewCoder(const Tkel7zCodecClass *cls)
{
  Tkel7zObject *obj = cls->CreateInstance();
  TkelComPtr<I> coder = kelQuery<I>(obj);
  if (!coder)
    delete obj;
  return coder;
}

struct TOutcome
{
  std::string Failure; // empty: every round trip restored its files
  int RoundTrips = 0;
};

// What one thread does after the start signal: ZIP-decode or pack first (so
// that both paths race for the library load), then pack and unpack its block
// several times, each time with new coder objects.
void Work(int index, const TkelSolidBlock &block, const std::vector<Byte> &zipEntry,
          const std::vector<Byte> &zipFile, std::atomic<int> &waiting, TOutcome &outcome)
{
  auto fail = [&outcome](const std::string &what, HRESULT hr) {
    char code[16];
    snprintf(code, sizeof code, "0x%08X", unsigned(hr));
    outcome.Failure = what + " (" + code + ")";
  };
  auto unzip = [&]() {
    TkelComPtr<ICompressCoder> dec = NewCoder<ICompressCoder>(ZipWavPackDecoderClass());
    TkelComPtr<TkelTestInStream> in = kelMakeTest<TkelTestInStream>(zipEntry);
    TkelComPtr<TkelTestOutStream> out = kelMakeTest<TkelTestOutStream>();
    const UInt64 inSize = zipEntry.size(), outSize = zipFile.size();
    const HRESULT hr = dec->Code(in.Get(), out.Get(), &inSize, &outSize, nullptr);
    if (hr != S_OK || out->Data != zipFile)
      fail("ZIP entry not restored", hr);
  };

  --waiting;
  while (waiting.load() > 0)
    std::this_thread::yield();

  if (index % 2)
    unzip();
  for (int round = 0; round < kRounds && outcome.Failure.empty(); ++round)
  {
    TkelComPtr<ICompressCoder2> enc = NewCoder<ICompressCoder2>(WavPackEncoderClass());
    if (kelSetCoderProperties(enc.Get(), {{15, UInt32(index % 4)}}) != S_OK)
      return fail("level refused", E_INVALIDARG);
    // The upper half packs with worker threads of its own as well.
    if (index >= kThreads / 2)
      kelQuery<ICompressSetCoderMt>(enc.Get())->SetNumberOfThreads(3);
    TkelComPtr<TkelTestInStream> in = kelMakeTest<TkelTestInStream>(block.Data);
    in->OfferSizes = true;
    in->SubSizes = block.Sizes;
    TkelComPtr<TkelTestOutStream> packed[3];
    for (auto &p : packed)
      p = kelMakeTest<TkelTestOutStream>();
    ISequentialInStream *ins[1] = {in.Get()};
    ISequentialOutStream *outs[3] = {packed[0].Get(), packed[1].Get(), packed[2].Get()};
    HRESULT hr = enc->Code(ins, nullptr, 1, outs, nullptr, 3, nullptr);
    if (hr != S_OK)
      return fail("pack failed", hr);

    TkelComPtr<ICompressCoder2> dec = NewCoder<ICompressCoder2>(WavPackDecoderClass());
    TkelComPtr<TkelTestInStream> src[3];
    UInt64 sizes[3];
    const UInt64 *sizePtrs[3];
    ISequentialInStream *srcPtrs[3];
    for (int i = 0; i < 3; ++i)
    {
      src[i] = kelMakeTest<TkelTestInStream>(packed[i]->Data);
      sizes[i] = packed[i]->Data.size();
      sizePtrs[i] = &sizes[i];
      srcPtrs[i] = src[i].Get();
    }
    TkelComPtr<TkelTestOutStream> restored = kelMakeTest<TkelTestOutStream>();
    ISequentialOutStream *restoredPtrs[1] = {restored.Get()};
    const UInt64 total = block.Data.size();
    const UInt64 *totalPtrs[1] = {&total};
    hr = dec->Code(srcPtrs, sizePtrs, 3, restoredPtrs, totalPtrs, 1, nullptr);
    if (hr != S_OK)
      return fail("unpack failed", hr);
    if (restored->Data != block.Data)
      return fail("unpack restored other bytes", hr);
    ++outcome.RoundTrips;
  }
  if (index % 2 == 0 && outcome.Failure.empty())
    unzip();
}
} // namespace

TEST(HostileThreads, EightThreadsRaceTheFirstLibraryLoadAndEachRestoreTheirFiles)
{
  WavPackBindingStartup();
  WavPackLibraryPath = QUENVAR_WAVPACK_LIBRARY;
  RegisterWavPackParsers();
  ASSERT_FALSE(WavPackLibraryLoaded());

  // Each thread packs its own mix of formats.
  std::vector<std::vector<Byte>> files = {
      kelSoxFile("threads_a.wav", "-r 44100 -c 2 -b 16 -e signed-integer",
                 "synth 0.3 pluck 220 pluck 330 synth 0.3 pinknoise mix vol 0.5"),
      kelSoxFile("threads_b.aiff", "-r 32000 -c 1 -b 24 -e signed-integer",
                 "synth 0.3 pluck 262 synth 0.3 brownnoise mix vol 0.5"),
      kelSoxFile("threads_c.w64", "-r 22050 -c 2 -b 32 -e floating-point",
                 "synth 0.2 pluck 196 pluck 147 synth 0.2 whitenoise mix vol 0.3"),
  };
  kelRunTool("wavpack -q -y '" + kelScratchPath("threads_a.wav") + "' -o '" + kelScratchPath("threads_a.wv") + "'");
  const std::vector<Byte> zipEntry = kelReadFile(kelScratchPath("threads_a.wv"));
  // Long enough for several segments of the encoder's worker threads.
  const std::vector<Byte> longFile =
      kelSoxFile("threads_long.wav", "-r 8000 -c 1 -b 16 -e signed-integer", "synth 36 pluck 220 synth 36 brownnoise mix vol 0.5");
  std::vector<TkelSolidBlock> blocks(kThreads);
  for (int t = 0; t < kThreads; ++t)
  {
    for (int f = 0; f < 3; ++f)
      blocks[t].Add(files[(t + f) % 3]);
    if (t >= kThreads / 2)
      blocks[t].Add(longFile);
  }

  std::atomic<int> waiting{kThreads};
  std::vector<TOutcome> outcomes(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back(Work, t, std::cref(blocks[t]), std::cref(zipEntry), std::cref(files[0]),
                         std::ref(waiting), std::ref(outcomes[t]));
  for (auto &t : threads)
    t.join();

  for (int t = 0; t < kThreads; ++t)
  {
    EXPECT_EQ("", outcomes[t].Failure) << "thread " << t;
    EXPECT_EQ(kRounds, outcomes[t].RoundTrips) << "thread " << t;
  }
  EXPECT_TRUE(WavPackLibraryLoaded());
  EXPECT_EQ(1, WavPackLibraryLoadCount());
}
