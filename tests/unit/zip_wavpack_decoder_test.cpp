// The ZIP WavPack decoder (method 0x040161) as a host drives it through the
// plug-in's exports: an entry holding a WavPack file made by the wavpack tool
// decodes back to its source file byte for byte, declared sizes trim and stop
// as the host expects, and damaged or failing input gives a result code.
#include <cstring>

#include <gtest/gtest.h>

#include "kelTestPlugin.h"
#include "kelTestStreams.h"
#include "wavpack_test_tools.h"

namespace
{

const UInt64 kZipWavPackMethod = 0x040161;

TkelComPtr<ICompressCoder> CreateZipDecoder()
{
  TkelCodecLibrary &plugin = kelPlugin();
  const int index = kelFindMethod(plugin, kZipWavPackMethod);
  EXPECT_GE(index, 0);
  TkelComPtr<ICompressCoder> coder;
  EXPECT_EQ(plugin.CreateDecoder((UInt32)index, &IIDOf<ICompressCoder>(), coder.OutVoid()), S_OK);
  return coder;
}

struct TRun
{
  bool DeclareIn = true;
  bool DeclareOut = true;
  UInt64 OutSize = 0; // used when DeclareOut; 0 means the source's size
  bool FinishMode = false;
  UInt32 InChunk = 0xFFFFFFFF;
  int FailAtRead = 0;
  HRESULT FailCode = E_FAIL;
};

struct TResult
{
  HRESULT Code;
  std::vector<Byte> Out;
  UInt64 InProcessed = 0;
};

TResult Decode(const std::vector<Byte> &entry, UInt64 sourceSize, const TRun &run,
               TkelComPtr<ICompressCoder> coder = TkelComPtr<ICompressCoder>())
{
  if (!coder)
    coder = CreateZipDecoder();
  TResult r{E_FAIL, {}};
  if (!coder)
    return r;
  if (run.FinishMode)
  {
    TkelComPtr<ICompressSetFinishMode> finish;
    EXPECT_EQ(coder.QueryTo(finish), S_OK);
    EXPECT_EQ(finish->SetFinishMode(1), S_OK);
  }
  auto in = kelMakeTest<TkelTestInStream>(entry);
  in->MaxChunk = run.InChunk;
  in->FailAtCall = run.FailAtRead;
  in->FailCode = run.FailCode;
  auto out = kelMakeTest<TkelTestOutStream>();
  const UInt64 inSize = entry.size();
  const UInt64 outSize = run.OutSize ? run.OutSize : sourceSize;
  r.Code = coder->Code(in.Get(), out.Get(), run.DeclareIn ? &inSize : nullptr, run.DeclareOut ? &outSize : nullptr,
                       nullptr);
  r.Out = out->Data;
  TkelComPtr<ICompressGetInStreamProcessedSize> processed;
  if (coder.QueryTo(processed) == S_OK)
    processed->GetInStreamProcessedSize(&r.InProcessed);
  return r;
}

bool IsPrefix(const std::vector<Byte> &part, const std::vector<Byte> &whole)
{
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// Offsets of the WavPack block headers ("wvpk") of a file.
std::vector<size_t> BlockOffsets(const std::vector<Byte> &wv)
{
  std::vector<size_t> offsets;
  for (size_t at = 0; at + 32 <= wv.size();)
  {
    if (std::memcmp(&wv[at], "wvpk", 4) != 0)
      break;
    offsets.push_back(at);
    const UInt32 ckSize = wv[at + 4] | wv[at + 5] << 8 | wv[at + 6] << 16 | (UInt32)wv[at + 7] << 24;
    at += 8 + (size_t)ckSize;
  }
  return offsets;
}

struct TSource
{
  std::string Path;
};
TSource SourceNamed(const std::string &name) { return TSource{kelWvSourcePath(name)}; }

class ZipWavPackRoundTrip : public ::testing::TestWithParam<size_t>
{
};

// Every source, with the sizes a ZIP host declares (and in finish mode), with
// no declared sizes at all, and read a few bytes per call.
TEST_P(ZipWavPackRoundTrip, RestoresTheSourceFile)
{
  const std::string name = kelWvSourceNames()[GetParam()];
  const std::string path = kelWvSourcePath(name);
  const std::vector<Byte> original = kelReadFile(path);
  const std::vector<Byte> entry = kelReadFile(kelWvPack(path));
  ASSERT_FALSE(original.empty());

  const struct
  {
    const char *Name;
    TRun Run;
  } runs[] = {
      {"declared sizes", TRun{}},
      {"declared sizes, finish mode", TRun{true, true, 0, true}},
      {"no declared input", TRun{false, true}},
      {"no declared sizes", TRun{false, false}},
      {"7-byte reads, finish mode", TRun{true, true, 0, true, 7}},
  };
  for (const auto &run : runs)
  {
    const TResult r = Decode(entry, original.size(), run.Run);
    EXPECT_EQ(r.Code, S_OK) << name << ", " << run.Name;
    EXPECT_EQ(r.Out.size(), original.size()) << name << ", " << run.Name;
    EXPECT_TRUE(r.Out == original) << name << ", " << run.Name;
    EXPECT_EQ(r.InProcessed, entry.size()) << name << ", " << run.Name;
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, ZipWavPackRoundTrip, ::testing::Range<size_t>(0, kelWvSourceNames().size()),
                         [](const ::testing::TestParamInfo<size_t> &info) {
                           std::string name = kelWvSourceNames()[info.param];
                           for (char &c : name)
                             if (!isalnum((unsigned char)c))
                               c = '_';
                           return name;
                         });

TEST(ZipWavPackDecoder, DeclaredOutputStopsTheRunWithoutFinishMode)
{
  // 1000 bytes reach into the samples of a PCM and a DSD source and end
  // inside the header wrapper (over 3000 bytes) of another; a run stops there.
  for (const char *name : {"long-s16.wav", "long-header.wav", "dsd.dsf"})
  {
    const TSource src = SourceNamed(name);
    const std::vector<Byte> original = kelReadFile(src.Path);
    const std::vector<Byte> entry = kelReadFile(kelWvPack(src.Path));
    for (const UInt64 limit : {(UInt64)1000, (UInt64)1})
    {
      TRun run;
      run.OutSize = limit;
      const TResult r = Decode(entry, original.size(), run);
      EXPECT_EQ(r.Code, S_OK) << name << " " << limit;
      EXPECT_EQ(r.Out.size(), limit) << name;
      EXPECT_TRUE(IsPrefix(r.Out, original)) << name;
      // The run stopped early: most of the entry was never asked for.
      EXPECT_LT(r.InProcessed, entry.size()) << name;
    }
  }
}

TEST(ZipWavPackDecoder, FinishModeCutsNothingAndTheFrameworkJudges)
{
  const TSource src = SourceNamed("s16-stereo.wav");
  const std::vector<Byte> original = kelReadFile(src.Path);
  const std::vector<Byte> entry = kelReadFile(kelWvPack(src.Path));

  // Declared output shorter than the file: the decoder goes on, the host gets
  // no more than declared, and the result says the data did not match.
  TRun shorter;
  shorter.OutSize = 1000;
  shorter.FinishMode = true;
  TResult r = Decode(entry, original.size(), shorter);
  EXPECT_EQ(r.Code, S_FALSE);
  EXPECT_TRUE(IsPrefix(r.Out, original));
  EXPECT_EQ(r.InProcessed, entry.size());

  // Declared output longer than the file: all of it is written, then S_FALSE.
  TRun longer;
  longer.OutSize = original.size() + 1;
  longer.FinishMode = true;
  r = Decode(entry, original.size(), longer);
  EXPECT_EQ(r.Code, S_FALSE);
  EXPECT_TRUE(r.Out == original);

  // Bytes after the WavPack data inside the declared input: the library reads
  // the entry to its end looking for another block, and the samples still match.
  std::vector<Byte> padded = entry;
  padded.insert(padded.end(), 16, 0);
  TRun exact;
  exact.FinishMode = true;
  r = Decode(padded, original.size(), exact);
  EXPECT_EQ(r.Code, S_OK);
  EXPECT_TRUE(r.Out == original);
  EXPECT_EQ(r.InProcessed, padded.size());
}

TEST(ZipWavPackDecoder, DamagedBlockWritesWhatDecodesThenSFalse)
{
  const TSource src = SourceNamed("s16-stereo.wav");
  const std::vector<Byte> original = kelReadFile(src.Path);
  const std::vector<Byte> entry = kelReadFile(kelWvPack(src.Path, "--blocksize=4096"));
  const std::vector<size_t> blocks = BlockOffsets(entry);
  ASSERT_GE(blocks.size(), 4u);

  // Damage the audio data of the third block; the first two decode as before.
  std::vector<Byte> damaged = entry;
  const size_t middle = (blocks[2] + blocks[3]) / 2;
  for (size_t i = middle; i < middle + 16; ++i)
    damaged[i] ^= 0xA5;
  const size_t goodBytes = 44 + 2 * 4096 * 4; // RIFF header, two blocks of 16-bit stereo
  for (const bool finish : {false, true})
  {
    TRun run;
    run.FinishMode = finish;
    const TResult r = Decode(damaged, original.size(), run);
    EXPECT_EQ(r.Code, S_FALSE) << finish;
    ASSERT_GE(r.Out.size(), goodBytes);
    EXPECT_TRUE(std::equal(r.Out.begin(), r.Out.begin() + (std::ptrdiff_t)goodBytes, original.begin()));
    EXPECT_FALSE(r.Out == original);
  }

  // A cut entry: what decodes is written, and the declared output is missing.
  std::vector<Byte> cut(entry.begin(), entry.begin() + (std::ptrdiff_t)blocks[3] + 40);
  TResult r = Decode(cut, original.size(), TRun{});
  EXPECT_EQ(r.Code, S_FALSE);
  EXPECT_TRUE(IsPrefix(std::vector<Byte>(r.Out.begin(), r.Out.begin() + (std::ptrdiff_t)goodBytes), original));

  // A damaged first block header: the library finds the next block and
  // decodes on from there; the run still ends as a data error.
  std::vector<Byte> badHeader = entry;
  badHeader[0] = 'x';
  r = Decode(badHeader, original.size(), TRun{});
  EXPECT_EQ(r.Code, S_FALSE);

  // No WavPack data at all (text, an empty entry): a data error, not a memory
  // error, and nothing written.
  for (const std::vector<Byte> &bad : {std::vector<Byte>{'h', 'e', 'l', 'l', 'o', ' ', 'z', 'i', 'p'}, std::vector<Byte>()})
    for (const bool declareIn : {true, false})
    {
      TRun run;
      run.DeclareIn = declareIn;
      r = Decode(bad, original.size(), run);
      EXPECT_EQ(r.Code, S_FALSE) << bad.size() << " " << declareIn;
      EXPECT_TRUE(r.Out.empty());
    }
}

TEST(ZipWavPackDecoder, HostReadFailureComesBackWithItsOwnCode)
{
  const TSource src = SourceNamed("s16-stereo.wav");
  const std::vector<Byte> original = kelReadFile(src.Path);
  const std::vector<Byte> entry = kelReadFile(kelWvPack(src.Path));
  // The library reads through a callback that must not throw across it; the
  // host's error is still what Code returns, whether it strikes while the file
  // is opened or in the middle of the samples.
  for (const int failAt : {1, 2, 40})
  {
    TRun run;
    run.InChunk = 512;
    run.FailAtRead = failAt;
    run.FailCode = (HRESULT)0x80070017; // a host read error
    const TResult r = Decode(entry, original.size(), run);
    EXPECT_EQ(r.Code, (HRESULT)0x80070017) << failAt;
    EXPECT_TRUE(IsPrefix(r.Out, original)) << failAt;
  }
}

TEST(ZipWavPackDecoder, OneCoderDecodesSeveralEntries)
{
  TkelComPtr<ICompressCoder> coder = CreateZipDecoder();
  for (const char *name : {"s24-stereo.wav", "dsd.dff", "u8-mono.wav", "s16-stereo.aif"})
  {
    const std::vector<Byte> original = kelReadFile(SourceNamed(name).Path);
    const TResult r = Decode(kelReadFile(kelWvPack(SourceNamed(name).Path)), original.size(), TRun{}, coder);
    EXPECT_EQ(r.Code, S_OK) << name;
    EXPECT_TRUE(r.Out == original) << name;
  }
}

} // namespace
