// Filter coder adapters with a small test filter and with the host's own Delta
// filter, and the holder of the host's codec list over a scripted list and
// over the real 7z.so.
#include <gtest/gtest.h>

#include "boundary/kel7zFilterCoder.h"
#include "boundary/kel7zGlobalExternalCodecs.h"
#include "kelTestPlugin.h"
#include "kelTestStreams.h"
#include "platform/kelOleStr.h"

namespace
{
std::vector<Byte> Pattern(size_t n)
{
  std::vector<Byte> v(n);
  // The i >> 8 term makes neighbouring 256-byte stretches differ: byte 0 is 3 and byte 256 is 4. A
  // block written twice or in the wrong place therefore shows up, though the pattern repeats after
  // 65536 bytes.
  for (size_t i = 0; i < n; ++i)
    v[i] = Byte(i * 37 + (i >> 8) + 3);
  return v;
}

// A filter that XORs whole units of Unit bytes with 0x5A. With AskForBlock it
// asks for a whole unit when fewer bytes remain.
class TTestFilter : public TkelInterfacedObject,
                    public ICompressFilter,
                    public ICompressSetBufSize,
                    public ICompressSetCoderMt,
                    public ICompressSetCoderProperties,
                    public ICompressWriteCoderProperties,
                    public ICompressSetDecoderProperties2,
                    public ICompressSetFinishMode
{
public:
  KEL_INTERFACED_METHODS
  UInt32 Unit = 1;
  // The request is made through the return value: a result larger than the size passed in means
  // that this many bytes are needed. Without it a short tail returns 0 and stays unconverted.
  bool AskForBlock = false;
  bool AskEvenWhenEmpty = false; // asks for a whole unit over 0 bytes too
  bool Greedy = false;          // always asks for one byte more
  bool ShortOnPadding = false;  // converts less than asked for on the padded tail
  bool Optional = false;        // offers the optional interfaces
  HRESULT InitResult = S_OK;
  int InitCalls = 0;
  // The size of every Filter call in order, for the tests to check and for ShortOnPadding to look
  // back at.
  std::vector<UInt32> FilterSizes;
  std::vector<std::pair<UInt32, UInt32>> InBufCalls, OutBufCalls;
  UInt32 Threads = 0;
  // Shared by SetCoderProperties, SetDecoderProperties2 and SetFinishMode; the other forwarded
  // calls leave it alone.
  int PropCalls = 0;

  HRESULT STDMETHODCALLTYPE Init() override
  {
    ++InitCalls;
    return InitResult;
  }
  // Returns the number of bytes converted in place, or more than size to ask for a larger block.
  // With Unit 4 and 10 bytes it converts 8 and leaves 2; with Unit 16 and AskForBlock, 10 bytes
  // bring back 16 and nothing is changed.
  UInt32 STDMETHODCALLTYPE Filter(Byte *data, UInt32 size) override
  {
    // Recorded before any early return, so empty calls and calls that only ask for more are
    // counted as well.
    FilterSizes.push_back(size);
    if (Greedy)
      return size + 1;
    if (size == 0)
      return AskEvenWhenEmpty ? Unit : 0;
    if (size < Unit)
      return AskForBlock ? Unit : 0;
    UInt32 n = size / Unit * Unit;
    // The last entry is this call, so the one before it is at size() - 2. If that was shorter than
    // a unit, it was the request, and this call is the padded retry: after 10 bytes, a retry with
    // 16 reports 15.
    if (ShortOnPadding && FilterSizes.size() > 1 && FilterSizes[FilterSizes.size() - 2] < Unit)
      n -= 1;
    for (UInt32 i = 0; i < n; ++i)
      data[i] ^= 0x5A;
    return n;
  }
  HRESULT STDMETHODCALLTYPE SetInBufSize(UInt32 i, UInt32 s) override { return InBufCalls.push_back({i, s}), S_OK; }
  HRESULT STDMETHODCALLTYPE SetOutBufSize(UInt32 i, UInt32 s) override { return OutBufCalls.push_back({i, s}), S_OK; }
  HRESULT STDMETHODCALLTYPE SetNumberOfThreads(UInt32 n) override { return Threads = n, S_OK; }
  HRESULT STDMETHODCALLTYPE SetCoderProperties(const PROPID *, const PROPVARIANT *, UInt32) override
  {
    return ++PropCalls, S_OK;
  }
  HRESULT STDMETHODCALLTYPE WriteCoderProperties(ISequentialOutStream *s) override
  {
    // A single marker byte that lets a test see that the properties came from this filter.
    const Byte b = 0x42;
    return WriteStreamExact(s, &b, 1, nullptr);
  }
  HRESULT STDMETHODCALLTYPE SetDecoderProperties2(const Byte *, UInt32) override { return ++PropCalls, S_OK; }
  HRESULT STDMETHODCALLTYPE SetFinishMode(UInt32) override { return ++PropCalls, S_OK; }

protected:
  // The class inherits all the optional interfaces but answers for them only when Optional is set,
  // so an adapter has to query for them to learn what the filter offers.
  void *GetInterface(REFIID iid) override
  {
    KEL_ANSWER(ICompressFilter)
    if (Optional)
    {
      KEL_ANSWER(ICompressSetBufSize)
      KEL_ANSWER(ICompressSetCoderMt)
      KEL_ANSWER(ICompressSetCoderProperties)
      KEL_ANSWER(ICompressWriteCoderProperties)
      KEL_ANSWER(ICompressSetDecoderProperties2)
      KEL_ANSWER(ICompressSetFinishMode)
    }
    return TkelInterfacedObject::GetInterface(iid);
  }
};

// Works on its own copy and converts the first count bytes, which must not exceed the vector's
// size; the rest stays as it was.
std::vector<Byte> Xored(std::vector<Byte> v, size_t count)
{
  for (size_t i = 0; i < count; ++i)
    v[i] ^= 0x5A;
  return v;
}

// Runs the coder over the whole input and returns the result of Code. Output is filled on failure
// too, so a test can see how much was written before the error.
HRESULT RunCoder(ICompressCoder *coder, const std::vector<Byte> &input, std::vector<Byte> &output,
                 ICompressProgressInfo *progress = nullptr, TkelTestOutStream *out = nullptr)
{
  auto in = kelMakeTest<TkelTestInStream>(input);
  // A test passes its own sink when it needs one that misbehaves; otherwise a new one is made for
  // this run.
  TkelComPtr<TkelTestOutStream> own = out ? TkelComPtr<TkelTestOutStream>(out) : kelMakeTest<TkelTestOutStream>();
  // Neither size is given, so the coder has to find the end from the input stream itself.
  const HRESULT r = coder->Code(in.Get(), own.Get(), nullptr, nullptr, progress);
  output = own->Data;
  return r;
}

// Manual Delta encoding with an all-zero history.
std::vector<Byte> DeltaEncoded(const std::vector<Byte> &in, size_t distance)
{
  std::vector<Byte> out(in.size());
  // The first distance bytes have nothing before them and stay as they are. With distance 4, byte
  // 4 becomes in[4] - in[0], wrapping modulo 256.
  for (size_t i = 0; i < in.size(); ++i)
    out[i] = Byte(in[i] - (i >= distance ? in[i - distance] : 0));
  return out;
}
} // namespace

TEST(FilterCoder, BlockSizes)
{
  // The expected block is the smaller of the two sizes rounded down to a multiple of 4096, and at
  // least 4096. For 100000 and 70000 that is 17 * 4096 = 69632. Setting the input size alone to
  // 9000 changes nothing, because the output size is still at its default.
  struct Case
  {
    const char *name;
    std::vector<std::pair<UInt32, UInt32>> inCalls, outCalls;
    UInt32 expectBlock;
  } cases[] = {
      {"defaults", {}, {}, 4096},
      {"in 100000, out 70000", {{0, 100000}}, {{0, 70000}}, 69632},
      {"a stream other than 0 changes nothing here", {{1, 100000}}, {}, 4096},
      {"small sizes are raised", {{0, 10}}, {{0, 5000}}, 4096},
      {"in 9000 alone", {{0, 9000}}, {}, 4096},
      {"both 20000", {{0, 20000}}, {{0, 20000}}, 16384},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    auto filter = kelMakeTest<TTestFilter>();
    // Without this the filter would not offer ICompressSetBufSize and could record no calls.
    filter->Optional = true;
    TkelComPtr<Tkel7zFilterEncoder> coder(new Tkel7zFilterEncoder(filter.Get()));
    for (auto &call : c.inCalls)
      EXPECT_EQ(static_cast<ICompressSetBufSize *>(coder.Get())->SetInBufSize(call.first, call.second), S_OK);
    for (auto &call : c.outCalls)
      EXPECT_EQ(static_cast<ICompressSetBufSize *>(coder.Get())->SetOutBufSize(call.first, call.second), S_OK);
    // Every call reaches the filter too.
    EXPECT_EQ(filter->InBufCalls, c.inCalls);
    EXPECT_EQ(filter->OutBufCalls, c.outCalls);
    // Longer than the largest block in the table, so that at least one call is a full block.
    const std::vector<Byte> input = Pattern(200000);
    std::vector<Byte> output;
    ASSERT_EQ(RunCoder(coder.Get(), input, output), S_OK);
    EXPECT_EQ(coder->BufferCapacity(), c.expectBlock);
    // The largest call is taken and not the last, which holds only the remainder: 200000 bytes in
    // blocks of 69632 end with 60736.
    EXPECT_EQ(*std::max_element(filter->FilterSizes.begin(), filter->FilterSizes.end()), c.expectBlock);
    EXPECT_EQ(output, Xored(input, input.size()));
  }
}

TEST(FilterCoder, TailsAndFailures)
{
  // The padded case of 4096 + 20 bytes goes as follows: one full buffer, then 16 of the remaining
  // 20 bytes, then a request for 16 with 4 left. Those 4 are filled up with 12 zeros, so the
  // encoder writes 4096 + 32 bytes.
  struct Case
  {
    const char *name;
    UInt32 unit;
    bool askForBlock, greedy, shortOnPadding, askEvenWhenEmpty;
    bool decoder;
    size_t inputSize;
    HRESULT expect;
    size_t expectOutput;    // bytes written
    size_t expectConverted; // of them converted
  } cases[] = {
      {"whole 4-byte units, 10 bytes", 4, false, false, false, false, false, 10, S_OK, 10, 8},
      {"block filter padded at the end (encoder writes the block)", 16, true, false, false, false, false, 10, S_OK, 16,
       16},
      {"block filter padded at the end (decoder writes the data)", 16, true, false, false, false, true, 10, S_OK, 10,
       10},
      {"block filter, whole blocks and a padded tail", 16, true, false, false, false, false, 4096 + 20, S_OK, 4096 + 32,
       4096 + 32},
      {"empty input", 4, false, false, false, false, false, 0, S_OK, 0, 0},
      {"asks for more before the input ended", 1, false, true, false, false, false, 10000, E_FAIL, 0, 0},
      {"asks for more than the buffer at the end", 1, false, true, false, false, false, 4096, E_FAIL, 0, 0},
      {"padded tail not converted completely", 16, true, false, true, false, false, 10, E_FAIL, 0, 0},
      {"asks for a block over nothing at the end", 16, true, false, false, true, false, 32, S_OK, 32, 32},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    auto filter = kelMakeTest<TTestFilter>();
    filter->Unit = c.unit;
    filter->AskForBlock = c.askForBlock;
    filter->Greedy = c.greedy;
    filter->ShortOnPadding = c.shortOnPadding;
    // With 32 bytes and a unit of 16 nothing remains at the end, yet the filter asks for 16 more.
    // The adapter must not make a block of pure padding out of that, so the output stays at 32
    // bytes.
    filter->AskEvenWhenEmpty = c.askEvenWhenEmpty;
    TkelComPtr<ICompressCoder> coder;
    // The two adapters differ in what they write for a padded tail: from 10 bytes and a unit of 16
    // the encoder writes all 16, since the converted block is only usable whole, while the decoder
    // writes just the 10.
    if (c.decoder)
      coder = static_cast<ICompressCoder *>(new Tkel7zFilterDecoder(filter.Get()));
    else
      coder = static_cast<ICompressCoder *>(new Tkel7zFilterEncoder(filter.Get()));
    const std::vector<Byte> input = Pattern(c.inputSize);
    std::vector<Byte> output;
    EXPECT_EQ(RunCoder(coder.Get(), input, output), c.expect);
    // The filter is initialised exactly once per run, also for empty input and for runs that fail
    // later.
    EXPECT_EQ(filter->InitCalls, 1);
    if (c.expect != S_OK)
    {
      // Each failing case here fails within its first block, before anything reaches the output.
      EXPECT_TRUE(output.empty());
      continue;
    }
    ASSERT_EQ(output.size(), c.expectOutput);
    std::vector<Byte> padded = input;
    // The padding is expected to be zeros: 10 bytes with 16 expected gain six zero bytes, which
    // the filter then turns into 0x5A.
    padded.resize(std::max(c.expectOutput, input.size()), 0);
    padded.resize(c.expectOutput);
    // Bytes past expectConverted must come through unchanged: of 10 bytes with a unit of 4, the
    // last 2 are written as they were read.
    EXPECT_EQ(output, Xored(padded, c.expectConverted));
    if (c.inputSize == 0)
    {
      // Empty input still reaches the filter once, with size 0.
      EXPECT_EQ(filter->FilterSizes, std::vector<UInt32>{0});
    }
  }
}

TEST(FilterCoder, HostFailuresAndProgress)
{
  {
    auto filter = kelMakeTest<TTestFilter>();
    filter->InitResult = E_NOTIMPL;
    TkelComPtr<ICompressCoder> coder(static_cast<ICompressCoder *>(new Tkel7zFilterEncoder(filter.Get())));
    std::vector<Byte> output;
    EXPECT_EQ(RunCoder(coder.Get(), Pattern(10), output), E_NOTIMPL);
    // A failing Init ends the run with its own code before any data is filtered.
    EXPECT_TRUE(filter->FilterSizes.empty());
  }
  {
    auto filter = kelMakeTest<TTestFilter>();
    TkelComPtr<ICompressCoder> coder(static_cast<ICompressCoder *>(new Tkel7zFilterEncoder(filter.Get())));
    auto in = kelMakeTest<TkelTestInStream>(Pattern(10000));
    // The second read fails, after the first has filled a 4096-byte block. The stream's own error
    // code must come back unaltered.
    in->FailAtCall = 2;
    in->FailCode = HResultFromWin32(23);
    auto out = kelMakeTest<TkelTestOutStream>();
    EXPECT_EQ(coder->Code(in.Get(), out.Get(), nullptr, nullptr, nullptr), HResultFromWin32(23));
    EXPECT_EQ(out->Data.size(), 4096u); // the first block was written
  }
  {
    auto filter = kelMakeTest<TTestFilter>();
    TkelComPtr<ICompressCoder> coder(static_cast<ICompressCoder *>(new Tkel7zFilterEncoder(filter.Get())));
    auto out = kelMakeTest<TkelTestOutStream>();
    // A sink that takes no bytes has to end the run with S_FALSE, where repeating the write would
    // never finish.
    out->MaxChunk = 0;
    std::vector<Byte> output;
    EXPECT_EQ(RunCoder(coder.Get(), Pattern(100), output, nullptr, out.Get()), S_FALSE);
  }
  {
    auto filter = kelMakeTest<TTestFilter>();
    TkelComPtr<ICompressCoder> coder(static_cast<ICompressCoder *>(new Tkel7zFilterEncoder(filter.Get())));
    auto progress = kelMakeTest<TkelTestProgress>();
    std::vector<Byte> output;
    EXPECT_EQ(RunCoder(coder.Get(), Pattern(10000), output, progress.Get()), S_OK);
    // One report per block: 10000 bytes are 4096, 4096 and 1808.
    EXPECT_EQ(progress->Calls, 3);
    EXPECT_EQ(progress->LastIn, 10000u);
    EXPECT_EQ(progress->LastOut, 10000u);
    // The call counter carries on from the first run, so 3 + 2 makes the second report of the next
    // run fail. This also runs the same coder a second time.
    progress->FailAtCall = progress->Calls + 2;
    EXPECT_EQ(RunCoder(coder.Get(), Pattern(10000), output, progress.Get()), E_ABORT);
    // Both blocks are there because a block is written before its progress is reported.
    EXPECT_EQ(output.size(), 8192u);
  }
}

TEST(FilterCoder, OptionalInterfacesFollowTheFilter)
{
  for (bool optional : {false, true})
  {
    SCOPED_TRACE(optional);
    auto filter = kelMakeTest<TTestFilter>();
    filter->Optional = optional;
    const HRESULT offered = optional ? S_OK : E_NOINTERFACE;
    // Both adapters wrap the same filter, so the counts checked at the end add up over the two.
    TkelComPtr<Tkel7zFilterEncoder> enc(new Tkel7zFilterEncoder(filter.Get()));
    TkelComPtr<Tkel7zFilterDecoder> dec(new Tkel7zFilterDecoder(filter.Get()));
    struct Q
    {
      // The adapters inherit several interfaces, each with its own IUnknown base, so the rows
      // below cast to ICompressCoder first to name one of them.
      IUnknown *obj;
      GUID iid;
      HRESULT expect;
    } queries[] = {
        {static_cast<ICompressCoder *>(enc.Get()), IIDOf<ICompressSetCoderMt>(), offered},
        {static_cast<ICompressCoder *>(enc.Get()), IIDOf<ICompressSetCoderProperties>(), offered},
        {static_cast<ICompressCoder *>(enc.Get()), IIDOf<ICompressWriteCoderProperties>(), offered},
        {static_cast<ICompressCoder *>(enc.Get()), IIDOf<ICompressSetCoderPropertiesOpt>(), E_NOINTERFACE},
        {static_cast<ICompressCoder *>(enc.Get()), IIDOf<ICompressSetBufSize>(), S_OK},
        {static_cast<ICompressCoder *>(enc.Get()), IIDOf<ICompressCoder>(), S_OK},
        {static_cast<ICompressCoder *>(enc.Get()), IIDOf<ICompressSetDecoderProperties2>(), E_NOINTERFACE},
        {static_cast<ICompressCoder *>(dec.Get()), IIDOf<ICompressSetCoderMt>(), offered},
        {static_cast<ICompressCoder *>(dec.Get()), IIDOf<ICompressSetDecoderProperties2>(), offered},
        {static_cast<ICompressCoder *>(dec.Get()), IIDOf<ICompressSetFinishMode>(), offered},
        {static_cast<ICompressCoder *>(dec.Get()), IIDOf<ICompressSetBufSize>(), S_OK},
        {static_cast<ICompressCoder *>(dec.Get()), IIDOf<ICompressSetCoderProperties>(), E_NOINTERFACE},
    };
    // ICompressSetCoderPropertiesOpt is refused in both rounds because the test filter never has
    // it. ICompressSetBufSize is offered in both, as the adapter uses the sizes itself. Decoder
    // properties on the encoder, and coder properties on the decoder, are refused whatever the
    // filter offers.
    for (const Q &q : queries)
    {
      void *p = reinterpret_cast<void *>(1);
      EXPECT_EQ(q.obj->QueryInterface(q.iid, &p), q.expect);
      if (p && q.expect == S_OK)
        static_cast<IUnknown *>(p)->Release();
      else
        EXPECT_EQ(p, nullptr);
    }
    // Forwarding, or the stand-in answer without the filter's interface.
    const HRESULT forwarded = optional ? S_OK : E_NOTIMPL;
    // The casts reach these methods without a query, so they can be called even when the interface
    // is not offered; they must then answer E_NOTIMPL and not use a missing filter interface.
    EXPECT_EQ(static_cast<ICompressSetCoderMt *>(enc.Get())->SetNumberOfThreads(3), forwarded);
    EXPECT_EQ(static_cast<ICompressSetCoderProperties *>(enc.Get())->SetCoderProperties(nullptr, nullptr, 0), forwarded);
    EXPECT_EQ(static_cast<ICompressSetCoderPropertiesOpt *>(enc.Get())->SetCoderPropertiesOpt(nullptr, nullptr, 0),
              E_NOTIMPL);
    auto props = kelMakeTest<TkelTestOutStream>();
    EXPECT_EQ(static_cast<ICompressWriteCoderProperties *>(enc.Get())->WriteCoderProperties(props.Get()), forwarded);
    EXPECT_EQ(props->Data, optional ? std::vector<Byte>{0x42} : std::vector<Byte>());
    EXPECT_EQ(static_cast<ICompressSetDecoderProperties2 *>(dec.Get())->SetDecoderProperties2(nullptr, 0), forwarded);
    EXPECT_EQ(static_cast<ICompressSetFinishMode *>(dec.Get())->SetFinishMode(1), forwarded);
    // Succeeds in both rounds, since the adapter takes the size even when the filter has no use
    // for it.
    EXPECT_EQ(static_cast<ICompressSetBufSize *>(dec.Get())->SetInBufSize(0, 1), S_OK);
    EXPECT_EQ(filter->Threads, optional ? 3u : 0u);
    // One call each from SetCoderProperties, SetDecoderProperties2 and SetFinishMode.
    EXPECT_EQ(filter->PropCalls, optional ? 3 : 0);
  }
}

namespace
{
// The host's Delta (method 3) filters from 7z.so, wrapped as coders.
struct THostDelta
{
  TkelComPtr<ICompressCoder> Encoder, Decoder;
  // The bytes the encoder wrote as its properties; they are all the decoder is told about the
  // distance.
  std::vector<Byte> Props;

  // Sets up both directions completely or throws, so a test never runs with a half-configured
  // pair.
  explicit THostDelta(UInt32 distance)
  {
    TkelCodecLibrary &host = kelHostCodecs();
    // The position of a method in the host's table is looked up by its ID and not assumed.
    const int index = kelFindMethod(host, 3);
    if (index < 0)
      throw std::runtime_error("no Delta in 7z.so");
    TkelComPtr<ICompressFilter> f;
    CheckHResult(host.CreateEncoder(UInt32(index), &IIDOf<ICompressFilter>(), f.OutVoid()));
    Encoder = static_cast<ICompressCoder *>(new Tkel7zFilterEncoder(f.Get()));
    TkelComPtr<ICompressSetCoderProperties> set;
    // The interface is queried from the adapter and not from the filter, so the distance travels
    // through the forwarding under test.
    CheckHResult(Encoder.QueryTo(set));
    PROPID id = 0;
    PROPVARIANT v = {};
    v.vt = VT_UI4;
    v.ulVal = distance;
    CheckHResult(set->SetCoderProperties(&id, &v, 1));
    TkelComPtr<ICompressWriteCoderProperties> write;
    CheckHResult(Encoder.QueryTo(write));
    auto out = kelMakeTest<TkelTestOutStream>();
    CheckHResult(write->WriteCoderProperties(out.Get()));
    Props = out->Data;

    TkelComPtr<ICompressFilter> g;
    CheckHResult(host.CreateDecoder(UInt32(index), &IIDOf<ICompressFilter>(), g.OutVoid()));
    Decoder = static_cast<ICompressCoder *>(new Tkel7zFilterDecoder(g.Get()));
    TkelComPtr<ICompressSetDecoderProperties2> dp;
    CheckHResult(Decoder.QueryTo(dp));
    // The decoder is configured as it would be from stored data, which also checks that the
    // adapter passed the encoder's properties on intact.
    CheckHResult(dp->SetDecoderProperties2(Props.data(), UInt32(Props.size())));
  }
};
} // namespace

TEST(FilterCoderWithHostDelta, EncodesAsDeltaAndRestores)
{
  // The sizes cover empty input, less than a block, exactly one block of 4096, and one byte more.
  // With distance 7 and 4097 bytes, the last byte needs history from the block before.
  struct Case
  {
    UInt32 distance;
    size_t size;
  } cases[] = {{1, 0}, {4, 10}, {4, 100000}, {2, 4096}, {7, 4097}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(testing::Message() << "distance " << c.distance << " size " << c.size);
    THostDelta delta(c.distance);
    // The distance is stored as one byte less one, so 4 is written as 3.
    EXPECT_EQ(delta.Props, std::vector<Byte>{Byte(c.distance - 1)});
    const std::vector<Byte> input = Pattern(c.size);
    std::vector<Byte> packed, restored;
    ASSERT_EQ(RunCoder(delta.Encoder.Get(), input, packed), S_OK);
    // Checked against a separate calculation, because a round trip alone would also succeed if
    // both directions were wrong in the same way.
    EXPECT_EQ(packed, DeltaEncoded(input, c.distance));
    ASSERT_EQ(RunCoder(delta.Decoder.Get(), packed, restored), S_OK);
    EXPECT_EQ(restored, input);
  }
}

namespace
{
// A scripted host codec list.
class TFakeCodecs : public TkelInterfacedObject, public ICompressCodecsInfo, public IHashers
{
public:
  KEL_INTERFACED_METHODS
  HRESULT CountResult = S_OK;
  // Indexes 0 to 9, which covers every special case in GetProperty and Create.
  UInt32 Count = 10;
  bool OfferHashers = false;

  // The count is written even when the result is a failure, so a caller that ignores the result
  // would see 10 methods.
  HRESULT STDMETHODCALLTYPE GetNumMethods(UInt32 *n) override
  {
    *n = Count;
    return CountResult;
  }
  HRESULT STDMETHODCALLTYPE GetProperty(UInt32 index, PROPID propID, PROPVARIANT *value) override
  {
    if (propID != 0)
      return S_OK;
    // Each special index gives the ID in a different form: a failure, text that is no number, a
    // number, text with spaces around it, and a value delivered with S_FALSE. The others follow
    // 0x1000 + index, so index 3 has 0x1003.
    switch (index)
    {
    case 5: return E_FAIL;
    case 6: value->vt = VT_BSTR; value->bstrVal = SysAllocString(L"zz"); return S_OK;
    case 7: value->vt = VT_UI8; value->uhVal = 3; return S_OK;
    case 8: value->vt = VT_BSTR; value->bstrVal = SysAllocString(L" 12 "); return S_OK;
    case 9: value->vt = VT_UI4; value->ulVal = 0x40108; return S_FALSE;
    default: value->vt = VT_UI8; value->uhVal = 0x1000 + index; return S_OK;
    }
  }
  HRESULT STDMETHODCALLTYPE CreateDecoder(UInt32 index, const GUID *iid, void **coder) override
  {
    return Create(index, iid, coder);
  }
  HRESULT STDMETHODCALLTYPE CreateEncoder(UInt32 index, const GUID *iid, void **coder) override
  {
    return Create(index, iid, coder);
  }
  // The hasher methods are never put to use here; the interface is there so that the list can find
  // it and hold a reference.
  UInt32 STDMETHODCALLTYPE GetNumHashers() override { return 0; }
  HRESULT STDMETHODCALLTYPE GetHasherProp(UInt32, PROPID, PROPVARIANT *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateHasher(UInt32, IHasher **) override { return E_NOTIMPL; }

protected:
  // Index 4: only a filter (XOR with 0x5A). Index 2: neither, and the two
  // attempts fail differently. Others: nothing.
  HRESULT Create(UInt32 index, const GUID *iid, void **out)
  {
    *out = nullptr;
    if (index == 4 && *iid == IIDOf<ICompressFilter>())
    {
      TTestFilter *f = new TTestFilter();
      // The query both gives the pointer of the right interface and takes the caller's reference.
      return f->QueryInterface(IIDOf<ICompressFilter>(), out);
    }
    // Asking for the filter fails differently from asking for the coder, so the test can tell
    // which of the two failures is raised.
    if (index == 2 && *iid == IIDOf<ICompressFilter>())
      return E_OUTOFMEMORY;
    return E_NOINTERFACE;
  }
  void *GetInterface(REFIID iid) override
  {
    KEL_ANSWER(ICompressCodecsInfo)
    if (OfferHashers)
    {
      KEL_ANSWER(IHashers)
    }
    return TkelInterfacedObject::GetInterface(iid);
  }
};

// Turns an exception from f into its HRESULT, so calls that throw can be compared with expected
// codes; S_OK means that f returned normally.
HRESULT Try(const std::function<void()> &f)
{
  KEL_GUARD_BEGIN
  f();
  return S_OK;
  KEL_GUARD_END
}
} // namespace

TEST(HostCodecList, ScriptedList)
{
  Tkel7zCompressCodecsInfo list;
  EXPECT_EQ(list.GetMethodCount(), 0u);
  auto fake = kelMakeTest<TFakeCodecs>();
  list.SetCodecsInfo(fake.Get());
  EXPECT_EQ(list.GetMethodCount(), 10u);
  EXPECT_EQ(list.Hashers(), nullptr);

  struct Case
  {
    UInt32 index;
    HRESULT expect;
    // A method whose ID cannot be had, through a failure or S_FALSE, counts as ID 0, and text is
    // read as a decimal number with its spaces dropped. Only text that is no number raises an
    // error.
    UInt64 id;
  } ids[] = {{7, S_OK, 3}, {5, S_OK, 0}, {9, S_OK, 0}, {8, S_OK, 12}, {6, E_INVALIDARG, 0}, {1, S_OK, 0x1001}};
  for (const Case &c : ids)
  {
    SCOPED_TRACE(c.index);
    // Neither 0 nor any expected ID, so an ID of 0 below has really been returned.
    UInt64 id = 77;
    EXPECT_EQ(Try([&] { id = list.GetCodecID(c.index); }), c.expect);
    if (c.expect == S_OK)
    {
      EXPECT_EQ(id, c.id);
    }
  }
  // Found at index 3, before the scan gets to the unreadable entry at 6.
  EXPECT_EQ(list.FindMethod(0x1003), 3);
  // A scan that reaches the unreadable ID of index 6 fails.
  EXPECT_EQ(Try([&] { list.FindMethod(0xABCDEF); }), E_INVALIDARG);

  // A method offered only as a filter comes back wrapped, and runs the filter.
  TkelComPtr<ICompressCoder> coder;
  bool wrapped = false;
  ASSERT_EQ(Try([&] { list.CreateEncoder(4, coder, wrapped); }), S_OK);
  EXPECT_TRUE(wrapped);
  ASSERT_TRUE(coder);
  std::vector<Byte> out;
  ASSERT_EQ(RunCoder(coder.Get(), Pattern(100), out), S_OK);
  EXPECT_EQ(out, Xored(Pattern(100), 100));
  TkelComPtr<ICompressCoder> dcoder;
  ASSERT_EQ(Try([&] { list.CreateDecoder(4, dcoder); }), S_OK);
  TkelComPtr<ICompressSetDecoderProperties2> dp;
  EXPECT_EQ(dcoder.QueryTo(dp), E_NOINTERFACE); // the test filter offers no properties here

  // Neither form: the filter attempt's failure is raised.
  EXPECT_EQ(Try([&] { list.CreateEncoder(2, coder, wrapped); }), E_OUTOFMEMORY);
  // Both variables still hold the results of the successful call for index 4, so this shows that a
  // failed creation clears them.
  EXPECT_FALSE(coder);
  EXPECT_FALSE(wrapped);
  EXPECT_EQ(Try([&] { list.CreateDecoder(3, coder); }), E_NOINTERFACE);

  // The list asks the host for the count on every call: it drops to 0 while the host fails,
  // although the number 10 is still written.
  fake->CountResult = E_FAIL;
  EXPECT_EQ(list.GetMethodCount(), 0u);
  fake->CountResult = S_OK;

  auto withHashers = kelMakeTest<TFakeCodecs>();
  withHashers->OfferHashers = true;
  list.SetCodecsInfo(withHashers.Get());
  EXPECT_NE(list.Hashers(), nullptr);
  // Taken while the list holds the object through two interfaces, the codec list and the hashers.
  const Int32 before = withHashers->RefCount();
  list.SetCodecsInfo(nullptr);
  EXPECT_EQ(list.GetMethodCount(), 0u);
  EXPECT_EQ(list.Hashers(), nullptr);
  EXPECT_EQ(withHashers->RefCount(), before - 2); // both references released
}

TEST(HostCodecList, RealHostList)
{
  Tkel7zCompressCodecsInfo list;
  list.SetCodecsInfo(kelHostCodecsInfo());
  UInt32 hostCount = 0;
  ASSERT_EQ(kelHostCodecs().GetNumberOfMethods(&hostCount), S_OK);
  EXPECT_EQ(list.GetMethodCount(), hostCount);
  const Int32 delta = list.FindMethod(3);
  // The list must find the same index as a direct search of the host library.
  ASSERT_EQ(delta, kelFindMethod(kelHostCodecs(), 3));
  // A negative index would turn into a huge one in the unsigned casts below.
  ASSERT_GE(delta, 0);
  EXPECT_EQ(list.GetCodecID(UInt32(delta)), 3u);

  TkelComPtr<ICompressCoder> enc, dec;
  bool wrapped = false;
  ASSERT_EQ(Try([&] { list.CreateEncoder(UInt32(delta), enc, wrapped); }), S_OK);
  EXPECT_TRUE(wrapped); // Delta comes as a filter
  ASSERT_EQ(Try([&] { list.CreateDecoder(UInt32(delta), dec); }), S_OK);
  // Enough for twelve default blocks and a rest of 848 bytes, so the filter's history has to carry
  // over between blocks.
  const std::vector<Byte> input = Pattern(50000);
  std::vector<Byte> packed, restored;
  ASSERT_EQ(RunCoder(enc.Get(), input, packed), S_OK);
  EXPECT_EQ(packed, DeltaEncoded(input, 1)); // default distance
  ASSERT_EQ(RunCoder(dec.Get(), packed, restored), S_OK);
  EXPECT_EQ(restored, input);

  const Int32 lzma = list.FindMethod(0x030101);
  ASSERT_GE(lzma, 0);
  TkelComPtr<ICompressCoder> lz;
  ASSERT_EQ(Try([&] { list.CreateEncoder(UInt32(lzma), lz, wrapped); }), S_OK);
  // The variable is still true from the Delta encoder, so this also shows that it is written for
  // coders that need no wrapping.
  EXPECT_FALSE(wrapped); // a real stream coder
  list.SetCodecsInfo(nullptr);
  EXPECT_EQ(list.GetMethodCount(), 0u);
}

TEST(HostCodecList, GlobalInstanceWithoutAList)
{
  Tkel7zCompressCodecsInfo &global = GlobalCompressCodecsInfo();
  // The instance is shared by the whole process, so any list set earlier is dropped first.
  global.SetCodecsInfo(nullptr);
  EXPECT_EQ(global.GetMethodCount(), 0u);
  // Without a list the search reports "not found" and does not raise an error, whereas creating a
  // coder below fails with E_NOTIMPL.
  EXPECT_EQ(global.FindMethod(3), -1);
  TkelComPtr<ICompressCoder> coder;
  EXPECT_EQ(Try([&] { global.CreateDecoder(0, coder); }), E_NOTIMPL);
  EXPECT_EQ(&GlobalCompressCodecsInfo(), &global);
}
