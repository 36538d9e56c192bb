// The progress the WavPack2 coders report to the host: while one long file is
// packed (with one thread, and with workers that pack what the calling thread
// read ahead) and while it is unpacked, the host hears of it again and again,
// not only at the end; the sizes never go back, the in-size stays within the
// input and the out-size within what the run writes.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kelTestPlugin.h"
#include "wavpack2_support.h"

namespace
{

using TClock = std::chrono::steady_clock;

// The reports of one run. An encoder's last one is the final report with the
// run's whole sizes; a decoder stops once its declared output is written,
// without one. The host shows the in-size of packing and the out-size of
// unpacking: the reports that came while that was below the whole must be at
// least minDuring.
void ExpectProgress(const TkelTestProgressLog &log, UInt64 inTotal, UInt64 outTotal, bool packing, size_t minDuring)
{
  const bool final = packing;
  ASSERT_FALSE(log.Reports.empty());
  if (final)
  {
    EXPECT_EQ(log.Reports.back().In, inTotal);
    EXPECT_EQ(log.Reports.back().Out, outTotal);
  }
  UInt64 in = 0, out = 0;
  size_t during = 0;
  for (size_t i = 0; i < log.Reports.size(); i++)
  {
    SCOPED_TRACE("report " + std::to_string(i));
    const TkelTestProgressLog::TReport &r = log.Reports[i];
    ASSERT_TRUE(r.HasIn && r.HasOut);
    EXPECT_GE(r.In, in);
    EXPECT_GE(r.Out, out);
    EXPECT_LE(r.In, inTotal);
    EXPECT_LE(r.Out, outTotal);
    // What was coded has made output.
    EXPECT_GT(r.Out, 0u);
    if (packing ? r.In < inTotal : r.Out < outTotal)
      during++;
    in = r.In;
    out = r.Out;
  }
  EXPECT_GE(during, minDuring);

}

// 2 seconds of 24-bit stereo at 96 kHz: blocks of half a second, and one
// stream with more threads too. Level 9 packs it in two to three seconds.
const char kFormat[] = "-r 96000 -c 2 -b 24 -e signed-integer";
const char kEffects[] = "synth 2 pluck 220 pluck 330 tremolo 3 40 fade 0 2 0.5";

TEST(WavPack2Progress, MovesWhileOneLongFileIsPackedAndUnpacked)
{
  TkelW2Block block;
  block.Add(kelW2Sox("progress.wav", kFormat, kEffects));
  for (UInt32 threads : {1u, 2u})
  {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    TkelComPtr<TkelTestProgressLog> packLog = kelMakeTest<TkelTestProgressLog>();
    TkelW2EncodeOptions options;
    options.Props = {{13, kelW2UI4(threads)}, {15, kelW2UI4(9)}};
    options.Progress = packLog.Get();
    const TClock::time_point start = TClock::now();
    const TkelW2Packed packed = kelW2Encode(block, options);
    const double seconds = std::chrono::duration<double>(TClock::now() - start).count();
    ASSERT_EQ(packed.Code, S_OK);
    const UInt64 packedSize = packed.Streams[0].size() + packed.Streams[1].size() + packed.Streams[2].size();
    // Reports come at most every 500 ms, once a block of half a second is
    // packed: at least one per 1.5 s of the run (room for a slow block), and
    // one in any run of a second. A packer whose calling thread waits for its
    // workers without letting the framework report has none before the end.
    const size_t expected = std::max<size_t>(seconds >= 1, size_t(seconds / 1.5));
    ExpectProgress(*packLog, block.Data.size(), packedSize, true, expected);

    // The decoder writes to a slow disk: it has time to report in between.
    TkelComPtr<ICompressCoder2> decoder = kelW2NewDecoder();
    ASSERT_TRUE(decoder);
    TkelComPtr<ICompressSetCoderMt> mt;
    ASSERT_EQ(decoder->QueryInterface(IIDOf<ICompressSetCoderMt>(), mt.OutVoid()), S_OK);
    ASSERT_EQ(mt->SetNumberOfThreads(threads), S_OK);
    TkelComPtr<ICompressSetBufSize> buffers;
    ASSERT_EQ(decoder->QueryInterface(IIDOf<ICompressSetBufSize>(), buffers.OutVoid()), S_OK);
    ASSERT_EQ(buffers->SetOutBufSize(0, 32768), S_OK);
    TkelComPtr<TkelTestProgressLog> unpackLog = kelMakeTest<TkelTestProgressLog>();
    TkelW2DecodeOptions decodeOptions;
    decodeOptions.WriteDelayMs = 30; // 32 KiB each: 1.8 s for the file
    decodeOptions.Progress = unpackLog.Get();
    const TkelW2Decoded decoded = kelW2Decode(packed.Streams[0], packed.Streams[1], packed.Streams[2],
                                              block.Data.size(), decodeOptions, decoder.Get());
    ASSERT_EQ(decoded.Code, S_OK);
    EXPECT_TRUE(decoded.Out == block.Data);
    ExpectProgress(*unpackLog, packedSize, block.Data.size(), false, 1);
  }
}

} // namespace
