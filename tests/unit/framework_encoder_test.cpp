// The encoder base: coder property types and flags, and the per-file readers
// that cut a solid block at the host's file sizes, with the signature look-ahead.
#include <gtest/gtest.h>

#include <numeric>

#include "framework/kel7zEncoderSubStream.h"
#include "framework_ScriptedCodec.h"
#include "kelTestStreams.h"
#include "platform/kelOleStr.h"

namespace
{
PROPVARIANT UI4(UInt32 v)
{
  PROPVARIANT p = {};
  p.vt = VT_UI4;
  p.ulVal = v;
  return p;
}
PROPVARIANT UI8(UInt64 v)
{
  PROPVARIANT p = {};
  p.vt = VT_UI8;
  p.uhVal = v;
  return p;
}
PROPVARIANT Bool(bool v)
{
  PROPVARIANT p = {};
  p.vt = VT_BOOL;
  p.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
  return p;
}
// The string is allocated here and the PROPVARIANT holds the one pointer to it, so the test has to
// pass the value to ClearPropValue after use. The number and bool helpers hold nothing that needs
// freeing.
PROPVARIANT Str(const wchar_t *s)
{
  PROPVARIANT p = {};
  p.vt = VT_BSTR;
  p.bstrVal = SysAllocString(s);
  return p;
}

// Byte i is i * 31 + 7 modulo 256, so the data start 7, 38, 69. Since 31 is odd, 256 neighbouring
// bytes are all different, and a byte lost, repeated or moved at a file or block edge shows up in
// the comparisons.
std::vector<Byte> Pattern(size_t n)
{
  std::vector<Byte> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = Byte(i * 31 + 7);
  return v;
}

// Both vectors must have the same length, because the count is taken from ids alone. The
// PROPVARIANTs are copied bit by bit, so a string in them still belongs to the caller, who clears
// it after the call.
HRESULT SetProps(TkelScriptedEncoder &enc, std::vector<PROPID> ids, std::vector<PROPVARIANT> values)
{
  return static_cast<ICompressSetCoderProperties *>(&enc)->SetCoderProperties(ids.data(), values.data(),
                                                                               UInt32(ids.size()));
}

// Runs an encoder over one input whose files the script reads; returns Code's result.
HRESULT RunEncoder(TkelScriptedEncoder &enc, TkelTestInStream &in)
{
  // The output stream lives only as long as this call, so what the encoder writes is dropped. The
  // tests look at what the script saw on the input side. The null size arrays mean that no stream
  // has a declared size.
  auto out = kelMakeTest<TkelTestOutStream>();
  ISequentialInStream *ins[1] = {&in};
  ISequentialOutStream *outs[1] = {out.Get()};
  return static_cast<ICompressCoder2 *>(&enc)->Code(ins, nullptr, 1, outs, nullptr, 1, nullptr);
}

// Reads a whole file through a sub-stream reader in reads of at most step bytes.
std::vector<Byte> ReadFile(ISequentialInStream *s, UInt32 step)
{
  // A read of zero bytes is the one sign of the file's end; a short read just leads to another
  // one. The step must not be 0, or the first read would return nothing and the file would look
  // empty.
  std::vector<Byte> all, buf(step);
  for (;;)
  {
    UInt32 got = 0;
    CheckHResult(s->Read(buf.data(), step, &got));
    if (got == 0)
      return all;
    all.insert(all.end(), buf.begin(), buf.begin() + got);
  }
}
} // namespace

TEST(EncoderProperties, TypeChecksByID)
{
  // ID 4 takes both integer widths, while IDs 1, 13 and 15 refuse a 64-bit value even if it is as
  // small as 2 or 5. IDs 0, 17 and 99 pass with a bool or a string, so an ID that this call does
  // not handle is no error.
  struct Case
  {
    const char *name;
    PROPID id;
    PROPVARIANT value;
    HRESULT expect;
  } cases[] = {
      {"level as VT_UI8", 15, UI8(5), E_INVALIDARG},
      {"block size as VT_UI8", 4, UI8(1ull << 40), S_OK},
      {"block size as VT_UI4", 4, UI4(7), S_OK},
      {"end marker as VT_BOOL", 14, Bool(true), E_INVALIDARG},
      {"dictionary as VT_UI8", 1, UI8(5), E_INVALIDARG},
      {"match finder as VT_UI4", 9, UI4(5), E_INVALIDARG},
      {"threads as VT_UI8", 13, UI8(2), E_INVALIDARG},
      {"reduce size as VT_UI8", 16, UI8(1ull << 33), S_OK},
      {"ID 0 of any type", 0, Bool(true), S_OK},
      {"ID 99 of any type", 99, Str(L"x"), S_OK},
      {"ID 17 only through the optional call", 17, Bool(true), S_OK},
  };
  for (Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    // Each row gets a new encoder, so a property set by one row cannot change the result of the
    // next.
    auto enc = kelMakeTest<TkelScriptedEncoder>();
    EXPECT_EQ(SetProps(*enc, {c.id}, {c.value}), c.expect);
    // Frees the string of the ID 99 row. The check above is an EXPECT, so this line is reached
    // even when the result is wrong.
    ClearPropValue(c.value);
  }
}

TEST(EncoderProperties, ValuesFlagsAndHooks)
{
  auto enc = kelMakeTest<TkelScriptedEncoder>();
  // Kept in a variable instead of being built inside the call, because the string must still be
  // reachable for clearing afterwards.
  PROPVARIANT mf = Str(L"bt4");
  ASSERT_EQ(SetProps(*enc, {1, 4, 9, 13, 15, 16}, {UI4(1 << 20), UI4(123), mf, UI4(3), UI4(7), UI8(1ull << 35)}), S_OK);
  // Cleared before MatchFinder is checked below, so that check also proves the encoder keeps its
  // own copy of the text and not the caller's pointer.
  ClearPropValue(mf);
  EXPECT_TRUE(enc->DictionarySizeNamed);
  EXPECT_EQ(enc->DictionarySize, 1u << 20);
  EXPECT_TRUE(enc->BlockSizeNamed);
  EXPECT_EQ(enc->BlockSize, 123u);
  EXPECT_EQ(enc->MatchFinder, L"bt4");
  EXPECT_TRUE(enc->NumThreadsDefined);
  EXPECT_EQ(enc->NumThreads, 3u);
  EXPECT_EQ(enc->Level, 7u);
  EXPECT_EQ(enc->ReduceSize, 1ull << 35);
  // The hooks run once per call and not once per property: six entries were passed, and both
  // counters stand at 1.
  EXPECT_EQ(enc->BeforeCalls, 1);
  EXPECT_EQ(enc->AfterCalls, 1);

  // The next call clears the other flags, except the thread count's.
  ASSERT_EQ(SetProps(*enc, {2}, {UI4(64)}), S_OK);
  EXPECT_FALSE(enc->DictionarySizeNamed);
  EXPECT_FALSE(enc->BlockSizeNamed);
  EXPECT_FALSE(enc->MatchFinderNamed);
  EXPECT_FALSE(enc->LevelNamed);
  EXPECT_FALSE(enc->ReduceSizeNamed);
  EXPECT_TRUE(enc->UsedMemorySizeNamed);
  EXPECT_TRUE(enc->NumThreadsDefined);

  // The thread count property is not limited by the class maximum.
  enc->MaxThreads = 2;
  ASSERT_EQ(SetProps(*enc, {13}, {UI4(8)}), S_OK);
  EXPECT_EQ(enc->NumThreads, 8u);
}

TEST(EncoderProperties, FirstBadEntryEndsTheCallAndEarlierOnesStay)
{
  auto enc = kelMakeTest<TkelScriptedEncoder>();
  // The entries are handled in order. ID 1 is stored, ID 14 fails on its type, and ID 2 is never
  // reached although its value is valid. There is no rollback, so a caller that gets an error may
  // be left with a partly configured encoder.
  EXPECT_EQ(SetProps(*enc, {1, 14, 2}, {UI4(10), Bool(false), UI4(20)}), E_INVALIDARG);
  EXPECT_TRUE(enc->DictionarySizeNamed);
  EXPECT_FALSE(enc->EndMarkerNamed);
  EXPECT_FALSE(enc->UsedMemorySizeNamed);
  // The closing hook is skipped when an entry fails, so code placed there can rely on the whole
  // list having been accepted.
  EXPECT_EQ(enc->AfterCalls, 0);

  // ID 1 with a VT_UI4 value was accepted above, so the failure now comes from RejectWith alone.
  // The caller must get that very code, not a general E_INVALIDARG.
  enc->RejectWith = E_NOTIMPL;
  EXPECT_EQ(SetProps(*enc, {1}, {UI4(10)}), E_NOTIMPL);
}

TEST(EncoderProperties, LevelRange)
{
  // A maximum of 0 sets no upper limit: 1000 passes with {0, 0} and 50 passes with {1, 0}. With a
  // real maximum both ends count: under {0, 9} level 9 passes and 10 fails, and under {1, 9} level
  // 0 fails.
  struct Case
  {
    UInt32 minLevel, maxLevel, level;
    HRESULT expect;
  } cases[] = {
      {0, 0, 1000, S_OK}, {0, 9, 9, S_OK}, {0, 9, 10, E_INVALIDARG}, {1, 9, 0, E_INVALIDARG}, {1, 0, 50, S_OK},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.level);
    auto enc = kelMakeTest<TkelScriptedEncoder>();
    enc->MinLevel = c.minLevel;
    enc->MaxLevel = c.maxLevel;
    EXPECT_EQ(SetProps(*enc, {15}, {UI4(c.level)}), c.expect);
    // A refused level must not leave its flag set, or later code would take the level as given by
    // the caller.
    EXPECT_EQ(enc->LevelNamed, c.expect == S_OK);
  }
}

TEST(EncoderProperties, OptionalPropertiesAndOtherCalls)
{
  auto enc = kelMakeTest<TkelScriptedEncoder>();
  auto *opt = static_cast<ICompressSetCoderPropertiesOpt *>(enc.Get());
  PROPID ids[2] = {17, 1};
  PROPVARIANT values[2] = {UI8(1ull << 40), Bool(true)};
  EXPECT_EQ(opt->SetCoderPropertiesOpt(ids, values, 2), S_OK); // other IDs ignored whatever their type
  EXPECT_TRUE(enc->ExpectedDataSizeNamed);
  EXPECT_EQ(enc->ExpectedDataSize, 1ull << 40);
  EXPECT_FALSE(enc->DictionarySizeNamed);
  EXPECT_EQ(enc->AfterOptCalls, 1);
  // The count of 1 in the next calls leaves values[1] out. A 32-bit value is accepted for ID 17 as
  // well and is widened to 64 bits.
  values[0] = UI4(5);
  EXPECT_EQ(opt->SetCoderPropertiesOpt(ids, values, 1), S_OK);
  EXPECT_EQ(enc->ExpectedDataSize, 5u);
  // This call does check the type of ID 17, whereas the ordinary SetCoderProperties lets a bool
  // pass for the same ID.
  values[0] = Bool(true);
  EXPECT_EQ(opt->SetCoderPropertiesOpt(ids, values, 1), E_INVALIDARG);

  auto out = kelMakeTest<TkelTestOutStream>();
  // The base has no properties of its own to store: it reports success without a single write, not
  // even an empty one.
  EXPECT_EQ(static_cast<ICompressWriteCoderProperties *>(enc.Get())->WriteCoderProperties(out.Get()), S_OK);
  EXPECT_EQ(out->WriteCalls, 0);

  // The mode is kept in one byte, so 0x1234 is cut to its low byte 0x34.
  EXPECT_EQ(static_cast<ICompressSetFileMode *>(enc.Get())->SetFileMode(0x1234), S_OK);
  EXPECT_EQ(enc->FileMode, 0x34);
}

// Splits a solid block into files through the sub-stream reader and checks
// each file's bytes.
TEST(EncoderSubStream, SplitsAtTheHostsFileSizes)
{
  // A file beyond the host's list has no known size and takes the rest of the input. With sizes
  // {3, 4} and 20 bytes the third file gets 20 - 7 = 13. S_FALSE and E_NOTIMPL both mean that the
  // size is unknown. Small bufSize and hostChunk values make files cross refills: with blocks of 4
  // and host reads of 3, a file of 10 bytes needs several.
  struct Case
  {
    const char *name;
    std::vector<UInt64> fileSizes;   // what the host reports
    bool offerSizes;
    HRESULT pastEnd;                 // host's answer past the list
    UInt32 bufSize;                  // 0: default
    UInt32 hostChunk;
    UInt32 readStep;
    size_t total;
    std::vector<size_t> expectFiles; // sizes the reader delivers
  } cases[] = {
      {"10 + 5 in one block", {10, 5}, true, S_FALSE, 0, 0xFFFFFFFF, 100, 15, {10, 5}},
      {"empty first file", {0, 15}, true, S_FALSE, 0, 0xFFFFFFFF, 100, 15, {0, 15}},
      {"no size interface", {}, false, S_FALSE, 0, 0xFFFFFFFF, 100, 40, {40}},
      {"host stops knowing at index 1", {10}, true, S_FALSE, 0, 0xFFFFFFFF, 100, 25, {10, 15}},
      {"host answers E_NOTIMPL", {}, true, E_NOTIMPL, 0, 0xFFFFFFFF, 100, 25, {25}},
      {"files across small blocks", {10, 5, 7, 0, 13}, true, S_FALSE, 4, 3, 6, 35, {10, 5, 7, 0, 13}},
      {"file ends exactly at a block end", {8, 8, 8}, true, S_FALSE, 8, 8, 3, 24, {8, 8, 8}},
      {"host sizes sum to less than the input", {3, 4}, true, S_FALSE, 5, 0xFFFFFFFF, 2, 20, {3, 4, 13}},
      {"one-byte reads, one-byte host chunks", {2, 1, 3}, true, S_FALSE, 2, 1, 1, 6, {2, 1, 3}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    auto enc = kelMakeTest<TkelScriptedEncoder>();
    if (c.bufSize)
      static_cast<ICompressSetBufSize *>(enc.Get())->SetInBufSize(0, c.bufSize);
    const std::vector<Byte> data = Pattern(c.total);
    auto in = kelMakeTest<TkelTestInStream>(data);
    in->OfferSizes = c.offerSizes;
    in->SubSizes = c.fileSizes;
    in->PastEndSizeResult = c.pastEnd;
    in->MaxChunk = c.hostChunk;
    std::vector<std::vector<Byte>> files;
    UInt32 lastIndex = 0;
    // The script runs inside Code, while the encoder's input stream is set up. It may capture
    // locals by reference because RunEncoder returns before they go out of scope.
    enc->Script = [&](auto &e) {
      TkelComPtr<Tkel7zEncoderSubStream2> sub(new Tkel7zEncoderSubStream2(&e));
      size_t delivered = 0;
      // Both conditions are needed. The byte count keeps the loop going when the reader cuts too
      // many files, and the file count makes it fetch an empty file that comes after the last
      // byte.
      while (delivered < c.total || files.size() < c.expectFiles.size())
      {
        files.push_back(ReadFile(sub.Get(), c.readStep));
        delivered += files.back().size();
        // Stops a reader that returns empty files without end. With two files expected, the loop
        // ends after the fifth, and the size check after the run then reports it.
        if (files.size() > c.expectFiles.size() + 2)
          break;
        // Taken before moving on, so after the loop it is the zero-based index of the last file
        // read: 1 for {10, 5}.
        lastIndex = sub->GetSubStreamIndex();
        // Also called after the last file, which puts the reader past the end for the check that
        // follows the loop.
        CheckHResult(sub->NextSubStream());
      }
      // Past the end, files are empty.
      EXPECT_TRUE(ReadFile(sub.Get(), 10).empty());
    };
    ASSERT_EQ(RunEncoder(*enc, *in), S_OK);
    // Must be an ASSERT: the loop below uses the index for expectFiles too and would run over its
    // end if the reader had cut more files.
    ASSERT_EQ(files.size(), c.expectFiles.size());
    size_t pos = 0;
    for (size_t i = 0; i < files.size(); ++i)
    {
      // pos is the sum of the sizes before file i. For {10, 5, 7, 0, 13} the files start at 0, 10,
      // 15, 22 and 22, so the empty file must not move the next one.
      EXPECT_EQ(files[i], std::vector<Byte>(data.begin() + pos, data.begin() + pos + c.expectFiles[i])) << "file " << i;
      pos += c.expectFiles[i];
    }
    EXPECT_EQ(lastIndex, UInt32(c.expectFiles.size() - 1));
  }
}

TEST(EncoderSubStream, HostSizeErrorIsTheReadResult)
{
  auto enc = kelMakeTest<TkelScriptedEncoder>();
  auto in = kelMakeTest<TkelTestInStream>(Pattern(30));
  in->OfferSizes = true;
  in->SubSizes = {10};
  // Index 0 has a size, and index 1 is past the list and gets this failure. Unlike S_FALSE and
  // E_NOTIMPL it is not taken as an unknown size, so NextSubStream must return it.
  in->PastEndSizeResult = HResultFromWin32(5);
  HRESULT nextResult = S_OK;
  enc->Script = [&](auto &e) {
    TkelComPtr<Tkel7zEncoderSubStream2> sub(new Tkel7zEncoderSubStream2(&e));
    EXPECT_EQ(ReadFile(sub.Get(), 100).size(), 10u);
    nextResult = sub->NextSubStream();
  };
  // Code succeeds because the script keeps the failure in nextResult and does not pass it on.
  EXPECT_EQ(RunEncoder(*enc, *in), S_OK);
  EXPECT_EQ(nextResult, HResultFromWin32(5));

  // The same failure met inside Read.
  auto in2 = kelMakeTest<TkelTestInStream>(Pattern(30));
  in2->OfferSizes = true;
  in2->SubSizes = {40};
  in2->PastEndSizeResult = HResultFromWin32(5);
  in2->MaxChunk = 10;
  HRESULT readResult = S_OK;
  enc->Script = [&](auto &e) {
    TkelComPtr<Tkel7zEncoderSubStream2> sub(new Tkel7zEncoderSubStream2(&e));
    // Emptied after the reader is built. Index 0 is now past the list as well, so a query for the
    // current file's size gets the failure code.
    in2->SubSizes.clear(); // from the next refill on the host fails
    Byte buf[100];
    UInt32 got = 0;
    readResult = sub->Read(buf, 100, &got);
  };
  EXPECT_EQ(RunEncoder(*enc, *in2), S_OK);
  EXPECT_EQ(readResult, HResultFromWin32(5));
}

TEST(EncoderSignature, LooksAheadWithoutCrossingTheFileEnd)
{
  // A signature is as long as the smaller of the capacity and the file: 104 of 200 bytes, then 3
  // of 3. The closing 0 belongs to the position past the last file. In the last row the host gives
  // 7 bytes at a time, so filling 16 takes several host reads, and a short one must not end the
  // look-ahead.
  struct Case
  {
    const char *name;
    std::vector<UInt64> fileSizes;
    UInt32 capacity;
    UInt32 hostChunk;
    std::vector<UInt32> expectSignature; // per file, then one more after the last
  } cases[] = {
      {"short file", {40}, 104, 0xFFFFFFFF, {40, 0}},
      {"long file and short file", {200, 3}, 104, 0xFFFFFFFF, {104, 3, 0}},
      {"empty file between", {50, 0, 50}, 16, 7, {16, 0, 16, 0}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    auto enc = kelMakeTest<TkelScriptedEncoder>();
    const size_t total = std::accumulate(c.fileSizes.begin(), c.fileSizes.end(), size_t(0));
    const std::vector<Byte> data = Pattern(total);
    auto in = kelMakeTest<TkelTestInStream>(data);
    in->OfferSizes = true;
    in->SubSizes = c.fileSizes;
    in->MaxChunk = c.hostChunk;
    // The reader gets a bare pointer to this buffer, which therefore must hold capacity bytes and
    // outlive the reader. The same memory is used again for each file's signature.
    std::vector<Byte> sigBuffer(c.capacity);
    std::vector<UInt32> signatures;
    std::vector<Byte> all;
    enc->Script = [&](auto &e) {
      TkelComPtr<Tkel7zEncoderSubStream2> sub(new Tkel7zEncoderSubStream2(&e));
      TkelComPtr<Tkel7zEncoderSubStreamWithSignature> sig(
          new Tkel7zEncoderSubStreamWithSignature(sub.Get(), c.capacity, sigBuffer.data()));
      // Runs one round more than there are files, to show that the position past the end has its
      // own index, an empty signature and no data.
      for (size_t i = 0; i <= c.fileSizes.size(); ++i)
      {
        // Asked before anything is read from the file, so the look-ahead has already taken these
        // bytes from the inner reader. ReadFile below must still deliver them.
        signatures.push_back(sig->GetSignatureSize());
        EXPECT_EQ(sig->GetSubStreamIndex(), UInt32(i));
        const std::vector<Byte> file = ReadFile(sig.Get(), 100);
        EXPECT_EQ(file.size(), i < c.fileSizes.size() ? c.fileSizes[i] : 0u);
        // An empty vector may return a null data pointer, which memcmp must not be given even for
        // a length of 0.
        if (signatures.back())
        {
          EXPECT_EQ(0, std::memcmp(sig->Signature(), file.data(), signatures.back()));
        }
        all.insert(all.end(), file.begin(), file.end());
        CheckHResult(sig->NextSubStream());
      }
    };
    ASSERT_EQ(RunEncoder(*enc, *in), S_OK);
    EXPECT_EQ(signatures, c.expectSignature);
    EXPECT_EQ(all, data); // every byte once, the signature first
  }
}

TEST(EncoderSignature, FirstReadOfAShortFile)
{
  auto enc = kelMakeTest<TkelScriptedEncoder>();
  const std::vector<Byte> data = Pattern(40);
  auto in = kelMakeTest<TkelTestInStream>(data);
  std::vector<Byte> sigBuffer(104);
  enc->Script = [&](auto &e) {
    TkelComPtr<Tkel7zEncoderSubStream2> sub(new Tkel7zEncoderSubStream2(&e));
    TkelComPtr<Tkel7zEncoderSubStreamWithSignature> sig(
        new Tkel7zEncoderSubStreamWithSignature(sub.Get(), 104, sigBuffer.data()));
    // The capacity of 104 is more than the input holds, so the look-ahead meets the end of the
    // file and keeps the 40 bytes it got.
    EXPECT_EQ(sig->GetSignatureSize(), 40u);
    Byte buf[100];
    UInt32 got = 0;
    EXPECT_EQ(sig->Read(buf, 100, &got), S_OK);
    // The look-ahead has taken the whole file by now, so these 40 bytes come from the signature
    // buffer. The next read finds nothing more and reports the end as 0 bytes with S_OK.
    EXPECT_EQ(got, 40u);
    EXPECT_EQ(std::vector<Byte>(buf, buf + 40), data);
    EXPECT_EQ(sig->Read(buf, 100, &got), S_OK);
    EXPECT_EQ(got, 0u);
    // Both internal interfaces and the public one reach the same object.
    void *a = nullptr, *b = nullptr;
    // Each successful QueryInterface adds a reference, which is why both pointers are released
    // below. Equal addresses show that one interface extends the other, so the pointers can stand
    // for each other.
    ASSERT_EQ(sig->QueryInterface(IIDOf<Ikel7zSignatureEncoderSubStream>(), &a), S_OK);
    ASSERT_EQ(sig->QueryInterface(IIDOf<Ikel7zEncoderSubStream>(), &b), S_OK);
    EXPECT_EQ(a, b);
    static_cast<IUnknown *>(a)->Release();
    static_cast<IUnknown *>(b)->Release();
  };
  ASSERT_EQ(RunEncoder(*enc, *in), S_OK);
}
