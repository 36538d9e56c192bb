// The encoder's host extensions through the plug-in's exports: whether a file
// suits the encoder (parsers in probe mode, nothing written), the parse
// callback with the suggested method chain, and the rule strings.
#include <cstring>

#include <gtest/gtest.h>

#include "codecs/wavpack2/kel7zWavPackEncoder.h"
#include "kelTestPlugin.h"
#include "kelHostString.h"
#include "platform/kelOleStr.h"
#include "wavpack2_support.h"

namespace
{

const wchar_t kChain[] = L"m0=WavPack2:x9 m1=lzma:d20 mb0s1:1";

template <class I>
TkelComPtr<I> Query(IUnknown *obj)
{
  TkelComPtr<I> p;
  if (obj->QueryInterface(IIDOf<I>(), p.OutVoid()) != S_OK)
    p.Reset();
  return p;
}

// Records the calls of the one operation ParseStream uses.
class TParseCallback : public TkelInterfacedObject, public ICompressParseCallback
{
public:
  KEL_INTERFACED_METHODS
  HRESULT STDMETHODCALLTYPE Reserved0() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved1() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetParseResult(Int32 item, const wchar_t *name, const wchar_t *chain,
                                           void *reserved) override
  {
    Calls++;
    Item = item;
    Name = name ? name : L"";
    Chain = chain ? chain : L"";
    Reserved = reserved;
    return E_FAIL; // ignored by the encoder
  }
  int Calls = 0;
  Int32 Item = -1;
  std::wstring Name, Chain;
  void *Reserved = (void *)1;
};

std::vector<Byte> Wav() { return kelW2Sox("ext.wav", "-r 44100 -c 2 -b 16 -e signed-integer", "synth 0.2 pluck 220"); }

std::vector<Byte> Text()
{
  const char text[] = "Plain text that is long enough to be offered to every parser there is, and then some more.";
  return std::vector<Byte>(text, text + sizeof(text));
}

std::vector<Byte> RiffNotWave()
{
  std::vector<Byte> avi = Wav();
  std::memcpy(&avi[8], "AVI ", 4);
  return avi;
}

std::vector<Byte> DamagedWav()
{
  std::vector<Byte> wav = Wav();
  std::memcpy(&wav[12], "xxxx", 4); // no "fmt " chunk before "data"
  return wav;
}

TEST(WavPack2Extensions, CanCompressAndParseStream)
{
  struct TCase
  {
    const char *Name;
    std::vector<Byte> File;
    UInt32 Chunk;
    HRESULT Expected;
  } cases[] = {
      {"WAV", Wav(), 0xFFFFFFFF, S_OK},
      {"WAV, 3 bytes per read", Wav(), 3, S_OK},
      {"text", Text(), 0xFFFFFFFF, S_FALSE},
      {"RIFF that is not WAVE", RiffNotWave(), 0xFFFFFFFF, S_FALSE},
      {"WAV without fmt chunk", DamagedWav(), 0xFFFFFFFF, S_FALSE},
      {"shorter than every header", std::vector<Byte>{'R', 'I', 'F', 'F'}, 0xFFFFFFFF, S_FALSE},
  };
  TkelComPtr<ICompressCoder2> encoder = kelW2NewEncoder();
  ASSERT_TRUE(encoder);
  TkelComPtr<ICompressCanCompress> can = Query<ICompressCanCompress>(encoder.Get());
  TkelComPtr<ICompressParse> parse = Query<ICompressParse>(encoder.Get());
  ASSERT_TRUE(can && parse);
  for (const TCase &c : cases)
  {
    auto in = kelMakeTest<TkelTestInStream>(c.File);
    in->MaxChunk = c.Chunk;
    EXPECT_EQ(can->CanCompress(7, in.Get()), c.Expected) << c.Name;
    auto in2 = kelMakeTest<TkelTestInStream>(c.File);
    in2->MaxChunk = c.Chunk;
    TkelComPtr<TParseCallback> callback(new TParseCallback());
    parse->ParseStream(9, in2.Get(), callback.Get());
    EXPECT_EQ(callback->Calls, c.Expected == S_OK ? 1 : 0) << c.Name;
    if (callback->Calls)
    {
      EXPECT_EQ(callback->Item, 9);
      EXPECT_EQ(callback->Name, L"WavPack2");
      EXPECT_EQ(callback->Chain, kChain);
      EXPECT_EQ(callback->Reserved, nullptr);
    }
  }
  // A read error of the probed stream is the result, and no callback follows.
  auto failing = kelMakeTest<TkelTestInStream>(Wav());
  failing->FailAtCall = 1;
  failing->FailCode = HRESULT(0x80070017);
  EXPECT_EQ(can->CanCompress(0, failing.Get()), HRESULT(0x80070017));
  auto failing2 = kelMakeTest<TkelTestInStream>(Wav());
  failing2->FailAtCall = 1;
  TkelComPtr<TParseCallback> callback(new TParseCallback());
  parse->ParseStream(0, failing2.Get(), callback.Get());
  EXPECT_EQ(callback->Calls, 0);

  // The same encoder packs afterwards, and what it packs restores.
  TkelW2Block block;
  block.Add(Wav());
  TkelW2Packed packed = kelW2Encode(block, TkelW2EncodeOptions(), encoder.Get());
  ASSERT_EQ(packed.Code, S_OK);
  TkelW2Decoded decoded = kelW2Decode(packed.Streams[0], packed.Streams[1], packed.Streams[2], block.Data.size());
  EXPECT_EQ(decoded.Code, S_OK);
  EXPECT_TRUE(decoded.Out == block.Data);
}

TEST(WavPack2Extensions, ProbeReadsOnlyTheStartOfALongFile)
{
  // The parser walks past the samples without the encoder reading them all.
  std::vector<Byte> wav = kelW2Sox("ext_long.wav", "-r 44100 -c 2 -b 16 -e signed-integer", "synth 5 pluck 220");
  TkelComPtr<ICompressCoder2> encoder = kelW2NewEncoder();
  TkelComPtr<ICompressCanCompress> can = Query<ICompressCanCompress>(encoder.Get());
  auto in = kelMakeTest<TkelTestInStream>(wav);
  EXPECT_EQ(can->CanCompress(0, in.Get()), S_OK);
  EXPECT_LT(in->Pos, size_t(4096));
}

TEST(WavPack2Extensions, Rules)
{
  TkelComPtr<ICompressCoder2> encoder = kelW2NewEncoder();
  TkelComPtr<ICompressRulesInfo> rules = Query<ICompressRulesInfo>(encoder.Get());
  ASSERT_TRUE(rules);
  EXPECT_EQ(rules->GetNumberOfRules(), 1u);
  BSTR name = nullptr, chain = nullptr;
  ASSERT_EQ(rules->GetRule(nullptr, 0, &name, &chain), S_OK);
  ASSERT_TRUE(name && chain);
  EXPECT_EQ(std::wstring(name), L"WavPack2");
  EXPECT_EQ(std::wstring(chain), kChain);
  // Host BSTRs: the byte length sits in the 4 bytes before the text.
  UInt32 nameBytes, chainBytes;
  std::memcpy(&nameBytes, reinterpret_cast<Byte *>(name) - 4, 4);
  std::memcpy(&chainBytes, reinterpret_cast<Byte *>(chain) - 4, 4);
  EXPECT_EQ(nameBytes, 8 * sizeof(wchar_t));
  EXPECT_EQ(chainBytes, (sizeof(kChain) / sizeof(wchar_t) - 1) * sizeof(wchar_t));
  // Freed the way the host frees them.
  kelHostFreeString(name);
  kelHostFreeString(chain);
  EXPECT_EQ(rules->GetRule(nullptr, 0, nullptr, &chain), E_POINTER);
}

} // namespace
