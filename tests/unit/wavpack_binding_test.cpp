// The run-time binding of the WavPack library: lazy load, retry after a failed
// load, one load under concurrent first calls, error 127 for a missing library
// or entry point at the call that needs it, the library error message, and the
// plug-in's start-up, which offers the codecs only for a complete library.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

#include "codecs/wavpack2/kel7zWavPackDecoder.h"
#include "codecs/kel7zWavPackClasses.h"
#include "codecs/wavpack2/kel7zWavPackEncoder.h"
#include "codecs/zip97/kel7zZipWavPackDecoder.h"
#include "kelTestPlugin.h"
#include "kelTestStreams.h"
#include "wavpack2_support.h"
#include "wavpack_test_tools.h"
#include "wavpack/kelWavPack.h"

namespace
{

const HRESULT kProcNotFound = (HRESULT)0x8007007F;

// Runs f inside the boundary guard, as every interface method does.
template <class F>
HRESULT Guarded(F f)
{
  KEL_GUARD_BEGIN
  f();
  return S_OK;
  KEL_GUARD_END
}

int DummyBlockOutput(void *, void *, int32_t) { return 1; }

// A stand-in library exporting the forwarded names minus the omitted ones.
std::string BuildPartialLibrary(const std::string &name, const std::vector<std::string> &omitted)
{
  const std::string out = kelTempDir() + "/" + name;
  std::string cmd = "cc -shared -fPIC -o '" + out + "' '" QUENVAR_SOURCE_DIR "/tests/support/wavpack_partial_library.c'" +
                    " -DKEL_REAL_LIBRARY='\"" QUENVAR_WAVPACK_LIBRARY "\"'";
  for (const std::string &o : omitted)
    cmd += " -DKEL_OMIT_" + o;
  cmd += " -ldl";
  std::string log;
  EXPECT_EQ(kelWvRun(cmd, &log), 0) << log;
  return out;
}

// A small WavPack file made by the wavpack tool from a sox WAV file.
std::string MakeWavPackFile(const std::string &stem)
{
  const std::string dir = kelTempDir();
  const std::string wav = dir + "/" + stem + ".wav", wv = dir + "/" + stem + ".wv";
  std::string log;
  EXPECT_EQ(kelWvRun("sox -n -r 44100 -b 16 -c 2 '" + wav + "' synth 0.5 sine 440 && wavpack -q -y '" + wav + "' -o '" +
                         wv + "'",
                     &log),
            0)
      << log;
  return wv;
}

struct TDecodeResult
{
  HRESULT Result;
  std::vector<Byte> Output;
};

// One run of the ZIP decoder of the core objects (bound to this process's
// binding state, not the plug-in's).
TDecodeResult DecodeZipEntry(const std::vector<Byte> &entry)
{
  TkelComPtr<ICompressCoder> coder;
  TkelComPtr<TkelZipWavPackDecoder> object(new TkelZipWavPackDecoder());
  EXPECT_EQ(object.QueryTo(coder), S_OK);
  auto in = kelMakeTest<TkelTestInStream>(entry);
  auto out = kelMakeTest<TkelTestOutStream>();
  const UInt64 inSize = entry.size();
  TDecodeResult r;
  r.Result = coder->Code(in.Get(), out.Get(), &inSize, nullptr, nullptr);
  r.Output = out->Data;
  return r;
}

class WavPackBinding : public ::testing::Test
{
protected:
  void UseLibrary(const std::string &path)
  {
    WavPackBindingShutdown();
    WavPackLibraryPath = path;
    WavPackBindingStartup();
  }
  void TearDown() override { WavPackBindingShutdown(); }
};

// Each call function named here needs the library; none may reach a null entry.
const struct
{
  const char *Name;
  void (*Call)();
} kCalls[] = {
    {"WavpackOpenFileOutput", [] { WavpackOpenFileOutput(DummyBlockOutput, nullptr, nullptr); }},
    {"WavpackOpenFileInputEx", [] { WavpackOpenFileInputEx(nullptr, nullptr, nullptr, nullptr, 0, 0); }},
    {"WavpackOpenFileInputEx64", [] { WavpackOpenFileInputEx64(nullptr, nullptr, nullptr, nullptr, 0, 0); }},
    {"WavpackCloseFile", [] { WavpackCloseFile(nullptr); }},
    {"WavpackUnpackSamples", [] { WavpackUnpackSamples(nullptr, nullptr, 0); }},
    {"WavpackGetWrapperBytes", [] { WavpackGetWrapperBytes(nullptr); }},
    {"WavpackPackSamples", [] { WavpackPackSamples(nullptr, nullptr, 0); }},
    {"WavpackFlushSamples", [] { WavpackFlushSamples(nullptr); }},
};

TEST_F(WavPackBinding, MissingLibraryFailsEveryCallWith127AndIsRetried)
{
  UseLibrary(kelTempDir() + "/absent/libwavpack.so");
  for (const auto &c : kCalls)
    EXPECT_EQ(Guarded(c.Call), kProcNotFound) << c.Name;
  // The error text lookup never raises, so building an error cannot fail.
  EXPECT_EQ(WavpackGetErrorMessage(nullptr), nullptr);
  EXPECT_EQ(EWavPackException("WavpackPackInit", nullptr).Message(), "WavpackPackInit failed with error : ");
  EXPECT_FALSE(WavPackLibraryLoaded());
  EXPECT_EQ(WavPackLibraryLoadCount(), 0);

  // A coder reports it from the call that needs the library.
  const TDecodeResult r = DecodeZipEntry(kelReadFile(MakeWavPackFile("missing")));
  EXPECT_EQ(r.Result, kProcNotFound);
  EXPECT_TRUE(r.Output.empty());
}

TEST_F(WavPackBinding, LibraryAppearingLaterIsLoadedByTheNextCall)
{
  const std::string dir = kelTempDir() + "/later";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  const std::string link = dir + "/libwavpack.so";
  UseLibrary(link);

  EXPECT_EQ(Guarded([] { WavpackOpenFileOutput(DummyBlockOutput, nullptr, nullptr); }), kProcNotFound);
  EXPECT_EQ(Guarded([] { WavpackOpenFileOutput(DummyBlockOutput, nullptr, nullptr); }), kProcNotFound);
  EXPECT_FALSE(WavPackLibraryLoaded());

  ASSERT_EQ(symlink(QUENVAR_WAVPACK_LIBRARY, link.c_str()), 0);
  WavpackContext *context = nullptr;
  EXPECT_EQ(Guarded([&] { context = WavpackOpenFileOutput(DummyBlockOutput, nullptr, nullptr); }), S_OK);
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(Guarded([&] { WavpackCloseFile(context); }), S_OK);
  EXPECT_TRUE(WavPackLibraryLoaded());
  EXPECT_EQ(WavPackLibraryLoadCount(), 1);

  // Once loaded, the library stays: removing the file changes nothing.
  ASSERT_EQ(unlink(link.c_str()), 0);
  const TDecodeResult r = DecodeZipEntry(kelReadFile(MakeWavPackFile("later")));
  EXPECT_EQ(r.Result, S_OK);
  EXPECT_FALSE(r.Output.empty());
  EXPECT_EQ(WavPackLibraryLoadCount(), 1);
}

TEST_F(WavPackBinding, RacingFirstCallsLoadTheLibraryOnce)
{
  for (const int threadCount : {2, 8})
  {
    UseLibrary(QUENVAR_WAVPACK_LIBRARY);
    std::mutex m;
    std::condition_variable cv;
    bool go = false;
    std::atomic<int> ready{0}, succeeded{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < threadCount; ++i)
      threads.emplace_back([&] {
        {
          std::unique_lock<std::mutex> lock(m);
          ++ready;
          cv.notify_all();
          cv.wait(lock, [&] { return go; });
        }
        WavpackContext *context = nullptr;
        if (Guarded([&] { context = WavpackOpenFileOutput(DummyBlockOutput, nullptr, nullptr); }) == S_OK &&
            context && Guarded([&] { WavpackCloseFile(context); }) == S_OK)
          ++succeeded;
      });
    {
      std::unique_lock<std::mutex> lock(m);
      cv.wait(lock, [&] { return ready == threadCount; });
      go = true;
    }
    cv.notify_all();
    for (std::thread &t : threads)
      t.join();
    EXPECT_EQ(succeeded, threadCount);
    EXPECT_EQ(WavPackLibraryLoadCount(), 1) << threadCount << " threads";
  }
}

TEST_F(WavPackBinding, LibraryWithSomeNamesWorksUntilAMissingOneIsCalled)
{
  UseLibrary(BuildPartialLibrary("libpartial.so",
                                 {"WavpackUnpackSamples", "WavpackGetErrorMessage", "WavpackSetChannelLayout"}));

  // Encoding names present: the context opens and configures; one the stand-in
  // lacks fails with 127 at its call only.
  WavpackContext *context = nullptr;
  ASSERT_EQ(Guarded([&] { context = WavpackOpenFileOutput(DummyBlockOutput, nullptr, nullptr); }), S_OK);
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(Guarded([&] { WavpackSetChannelLayout(context, 0, nullptr); }), kProcNotFound);
  // Without the error text function the message ends after the separator.
  EXPECT_EQ(EWavPackException("WavpackPackInit", context).Message(), "WavpackPackInit failed with error : ");
  EXPECT_EQ(Guarded([&] { WavpackCloseFile(context); }), S_OK);

  // Decoding runs until it needs a name the stand-in lacks: the header wrapper
  // (a 44-byte RIFF header from sox) is written when it got that far.
  const std::string wv = MakeWavPackFile("partial");
  const std::vector<Byte> wav = kelReadFile(kelTempDir() + "/partial.wav");
  const std::vector<Byte> entry = kelReadFile(wv);
  const struct
  {
    const char *Omitted;
    size_t Written;
  } cases[] = {
      {"WavpackUnpackSamples", 44},
      {"WavpackFreeWrapper", 44}, // the wrapper cannot be released: no endless repeat
      {"WavpackGetWrapperBytes", 0},
      {"WavpackOpenFileInputEx", 0},
  };
  int libraryNumber = 0;
  for (const auto &c : cases)
  {
    UseLibrary(BuildPartialLibrary("libpartial" + std::to_string(++libraryNumber) + ".so", {c.Omitted}));
    const TDecodeResult r = DecodeZipEntry(entry);
    EXPECT_EQ(r.Result, kProcNotFound) << c.Omitted;
    ASSERT_EQ(r.Output.size(), c.Written) << c.Omitted;
    EXPECT_TRUE(std::equal(r.Output.begin(), r.Output.end(), wav.begin())) << c.Omitted;
    EXPECT_EQ(WavPackLibraryLoadCount(), 1) << c.Omitted;
  }
}

// A library without WavpackCloseFile: the WavPack2 decoder's context closer
// met the same missing entry point again while the first error unwound, which
// terminated the host. The run must end with 0x8007007F instead.
TEST_F(WavPackBinding, WavPack2DecoderWithoutCloseFileFailsWith127)
{
  TkelW2Block block;
  block.Add(kelW2Sox("noclose.wav", "-b 16 -c 2 -r 44100", "synth 0.5 sine 440"));
  const TkelW2Packed packed = kelW2Encode(block);
  ASSERT_EQ(packed.Code, S_OK);

  UseLibrary(BuildPartialLibrary("libnoclose.so", {"WavpackCloseFile"}));
  TkelComPtr<ICompressCoder2> coder;
  TkelComPtr<Tkel7zWavPackDecoder> object(new Tkel7zWavPackDecoder());
  ASSERT_EQ(object.QueryTo(coder), S_OK);
  // In finish mode the decoder runs to the end of the stream, where it closes it
  // (without it, the early stop at the declared size leaves the close to the closer).
  TkelW2DecodeOptions options;
  options.FinishMode = true;
  // Without WavpackCloseFile the library's context cannot be freed: that leak is
  // the stand-in library's, not the decoder's.
#ifdef __SANITIZE_ADDRESS__
  __lsan_disable();
#endif
  const TkelW2Decoded r = kelW2Decode(packed.Streams[0], packed.Streams[1], packed.Streams[2], block.Data.size(),
                                      options, coder.Get());
#ifdef __SANITIZE_ADDRESS__
  __lsan_enable();
#endif
  EXPECT_EQ(r.Code, kProcNotFound);
}

// The encoder with the same library: its context closer met the missing entry
// point again while the first error unwound, which terminated the host.
TEST_F(WavPackBinding, WavPack2EncoderWithoutCloseFileFailsWith127)
{
  TkelW2Block block;
  block.Add(kelW2Sox("noclose.wav", "-b 16 -c 2 -r 44100", "synth 0.5 sine 440"));
  UseLibrary(BuildPartialLibrary("libnoclose.so", {"WavpackCloseFile"}));
  RegisterWavPackParsers();
  TkelComPtr<ICompressCoder2> coder;
  TkelComPtr<Tkel7zWavPackEncoder> object(new Tkel7zWavPackEncoder());
  ASSERT_EQ(object.QueryTo(coder), S_OK);
#ifdef __SANITIZE_ADDRESS__
  __lsan_disable();
#endif
  const TkelW2Packed packed = kelW2Encode(block, TkelW2EncodeOptions(), coder.Get());
#ifdef __SANITIZE_ADDRESS__
  __lsan_enable();
#endif
  ClearWaveParsers();
  EXPECT_EQ(packed.Code, kProcNotFound);
}

TEST_F(WavPackBinding, FailedLibraryCallCarriesTheLibraryText)
{
  UseLibrary(QUENVAR_WAVPACK_LIBRARY);
  WavpackContext *context = WavpackOpenFileOutput(DummyBlockOutput, nullptr, nullptr);
  ASSERT_NE(context, nullptr);
  WavpackConfig config = {};
  config.bytes_per_sample = 2;
  config.bits_per_sample = 16;
  config.num_channels = 2;
  config.sample_rate = 0; // refused by the library, with a text
  config.channel_mask = 3;
  const int ok = WavpackSetConfiguration64(context, &config, -1, nullptr);
  const char *text = WavpackGetErrorMessage(context);
  const std::string libraryText = text ? text : "";
  const std::string message = EWavPackException("WavpackSetConfiguration64", context).Message();
  WavpackCloseFile(context);
  ASSERT_EQ(ok, 0);
  ASSERT_FALSE(libraryText.empty());
  EXPECT_EQ(message, "WavpackSetConfiguration64 failed with error : " + libraryText);
}

// A private copy of the plug-in (its own binding state) in a folder of its own,
// with the given file as its WavPack/libwavpack.so (none when empty).
std::string PrivatePlugin(const std::string &name, const std::string &library)
{
  const std::string folder = kelTempDir() + "/" + name;
  std::string cmd = "mkdir -p '" + folder + "/WavPack' && cp '" QUENVAR_PLUGIN_PATH "' '" + folder + "/Quenvar.so'";
  if (!library.empty())
    cmd += " && ln -s '" + library + "' '" + folder + "/WavPack/libwavpack.so'";
  std::string log;
  EXPECT_EQ(kelWvRun(cmd, &log), 0) << log;
  return folder + "/Quenvar.so";
}

UInt32 MethodCount(const std::string &plugin)
{
  TkelCodecLibrary lib;
  std::string log;
  EXPECT_TRUE(lib.Load(plugin, &log)) << log;
  UInt32 n = 99;
  EXPECT_EQ(lib.GetNumberOfMethods(&n), S_OK);
  return n;
}

// The library counts as present only when it loads and exports every function
// the codecs call; otherwise the plug-in offers no method, as without the file.
// (A library lacking one offered both methods, and each use then failed with
// 0x8007007F.)
TEST(WavPackBindingPlugin, LibraryThatDoesNotLoadOrLacksAFunctionOffersNoMethod)
{
  EXPECT_EQ(MethodCount(PrivatePlugin("complete", QUENVAR_WAVPACK_LIBRARY)), 2u);
  EXPECT_EQ(MethodCount(PrivatePlugin("all-forwarded", BuildPartialLibrary("liball.so", {}))), 2u);

  const std::string notALibrary = kelTempDir() + "/not-a-library.so";
  std::ofstream(notALibrary) << "not a shared object\n";
  EXPECT_EQ(MethodCount(PrivatePlugin("not-a-library", notALibrary)), 0u);
  EXPECT_EQ(MethodCount(PrivatePlugin("dangling", kelTempDir() + "/absent.so")), 0u);

  static const char *const kCalled[] = {
      "WavpackOpenFileOutput", "WavpackAddWrapper", "WavpackSetConfiguration64", "WavpackSetChannelLayout",
      "WavpackGetChannelLayout", "WavpackPackInit", "WavpackPackSamples", "WavpackFlushSamples",
      "WavpackGetNumChannels", "WavpackGetBytesPerSample", "WavpackCloseFile", "WavpackGetErrorMessage",
      "WavpackOpenFileInputEx64", "WavpackOpenFileInputEx", "WavpackGetQualifyMode", "WavpackUnpackSamples",
      "WavpackGetNumErrors", "WavpackGetWrapperBytes", "WavpackGetWrapperData", "WavpackFreeWrapper"};
  for (const char *name : kCalled)
  {
    const std::string stem = std::string("without-") + name;
    EXPECT_EQ(MethodCount(PrivatePlugin(stem, BuildPartialLibrary("lib" + stem + ".so", {name}))), 0u) << name;
  }
}

// Start-up loads the library, so that a link removed afterwards changes
// nothing: the library stays loaded while the plug-in is.
TEST(WavPackBindingPlugin, LinkRemovedAfterStartUpChangesNothing)
{
  const std::string plugin = PrivatePlugin("private-codecs", QUENVAR_WAVPACK_LIBRARY);
  const std::string link = kelTempDir() + "/private-codecs/WavPack/libwavpack.so";
  std::string log;
  TkelCodecLibrary lib;
  ASSERT_TRUE(lib.Load(plugin, &log)) << log;
  const int index = kelFindMethod(lib, 0x040161);
  ASSERT_GE(index, 0);
  ASSERT_EQ(unlink(link.c_str()), 0);

  const std::string wv = MakeWavPackFile("plugin-copy");
  const std::vector<Byte> entry = kelReadFile(wv);
  const std::vector<Byte> wav = kelReadFile(kelTempDir() + "/plugin-copy.wav");
  TkelComPtr<ICompressCoder> coder;
  ASSERT_EQ(lib.CreateDecoder((UInt32)index, &IIDOf<ICompressCoder>(), coder.OutVoid()), S_OK);
  auto in = kelMakeTest<TkelTestInStream>(entry);
  auto sink = kelMakeTest<TkelTestOutStream>();
  const UInt64 inSize = entry.size(), outSize = wav.size();
  EXPECT_EQ(coder->Code(in.Get(), sink.Get(), &inSize, &outSize, nullptr), S_OK);
  EXPECT_TRUE(sink->Data == wav);
}

TEST(WavPackBindingSymbols, PluginExportsNoneOfTheLibraryNames)
{
  static const char *const kNames[] = {
      "WavpackOpenFileOutput", "WavpackAddWrapper", "WavpackSetConfiguration64", "WavpackSetChannelLayout",
      "WavpackGetChannelLayout", "WavpackPackInit", "WavpackPackSamples", "WavpackFlushSamples",
      "WavpackGetNumChannels", "WavpackGetBytesPerSample", "WavpackCloseFile", "WavpackGetErrorMessage",
      "WavpackOpenFileInputEx64", "WavpackOpenFileInputEx", "WavpackGetQualifyMode", "WavpackUnpackSamples",
      "WavpackGetNumErrors", "WavpackGetWrapperBytes", "WavpackGetWrapperData", "WavpackFreeWrapper"};
  void *plugin = kelPlugin().Handle;
  ASSERT_NE(plugin, nullptr);
  for (const char *name : kNames)
    EXPECT_EQ(dlsym(plugin, name), nullptr) << name;
  // The exports themselves are visible.
  EXPECT_NE(dlsym(plugin, "CreateDecoder"), nullptr);
}

} // namespace
