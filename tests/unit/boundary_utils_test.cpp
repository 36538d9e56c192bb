// Interface objects, the mapping from failures to result codes, whole-block
// stream moves and property value conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kelTestStreams.h"
#include "kelHostString.h"
#include "platform/kelOleStr.h"

namespace
{
// Each stream interface brings its own IUnknown base, so one object can be reached through two
// different IUnknown addresses. That makes it a fitting subject for the identity and shared count
// checks below.
class TProbe : public TkelInterfacedObject, public ISequentialInStream, public ISequentialOutStream
{
public:
  KEL_INTERFACED_METHODS
  explicit TProbe(int *destroyed) : FDestroyed(destroyed) {}
  // Counting instead of setting a flag lets a second destruction show up as 2.
  ~TProbe() override { ++*FDestroyed; }
  HRESULT STDMETHODCALLTYPE Read(void *, UInt32, UInt32 *p) override { return *p = 0, S_OK; }
  HRESULT STDMETHODCALLTYPE Write(const void *, UInt32, UInt32 *p) override { return *p = 0, S_OK; }

protected:
  // An id that matches neither stream interface is passed to the base class, whose answer decides
  // whether QueryInterface succeeds.
  void *GetInterface(REFIID iid) override
  {
    KEL_ANSWER(ISequentialInStream)
    KEL_ANSWER(ISequentialOutStream)
    return TkelInterfacedObject::GetInterface(iid);
  }

private:
  // Borrowed from the test, so the counter must outlive the object.
  int *FDestroyed;
};

// Runs one raiser and returns the code its exception maps to. Only Exception and its descendants
// are caught; anything else, such as a thrown int, would escape into the test, which is why the
// guard macros get a separate test. The parameter is a plain function pointer, so the lambdas in
// the tables cannot capture.
HRESULT MapThrown(void (*raise)())
{
  try
  {
    raise();
  }
  catch (const Exception &e)
  {
    return HResultFromException(e);
  }
  // Reached only when nothing was thrown. No table expects this value, so a raiser that returns
  // normally fails its case, even where S_OK is expected.
  return 0x7777;
}

// Sets only the type tag; the caller fills the union member that belongs to vt.
PROPVARIANT Var(VARTYPE vt)
{
  PROPVARIANT p = {};
  p.vt = vt;
  return p;
}
} // namespace

TEST(InterfacedObject, RefusedInterfaceAndDestructionByTheCreatorsRelease)
{
  int destroyed = 0;
  TProbe *obj = new TProbe(&destroyed);
  // The cast picks one of the two IUnknown bases, since a direct conversion from TProbe would be
  // ambiguous. The holder takes the first reference.
  TkelComPtr<IUnknown> hold(static_cast<ISequentialInStream *>(obj));
  // A non-null start value proves that the refused query itself wrote nullptr.
  void *p = reinterpret_cast<void *>(1);
  EXPECT_EQ(hold->QueryInterface(IIDOf<ICompressCoder>(), &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  // A refused query must not leave a reference behind, or Reset would not reach zero and the
  // object would leak.
  EXPECT_EQ(obj->RefCount(), 1);
  hold.Reset();
  EXPECT_EQ(destroyed, 1);
}

TEST(InterfacedObject, AllInterfacesShareOneCount)
{
  int destroyed = 0;
  // A new object starts with a count of zero, and the first successful QueryInterface makes it
  // one.
  TProbe *obj = new TProbe(&destroyed);
  ISequentialInStream *in = nullptr;
  ASSERT_EQ(static_cast<ISequentialInStream *>(obj)->QueryInterface(IIDOf<ISequentialInStream>(), (void **)&in), S_OK);
  ISequentialOutStream *out = nullptr;
  ASSERT_EQ(in->QueryInterface(IIDOf<ISequentialOutStream>(), (void **)&out), S_OK);
  IUnknown *unk1 = nullptr, *unk2 = nullptr;
  ASSERT_EQ(in->QueryInterface(IIDOf<IUnknown>(), (void **)&unk1), S_OK);
  ASSERT_EQ(out->QueryInterface(IIDOf<IUnknown>(), (void **)&unk2), S_OK);
  // COM requires the same IUnknown pointer whichever interface is asked, because callers compare
  // these pointers to tell whether two interfaces belong to one object.
  EXPECT_EQ(unk1, unk2); // one identity
  // One reference each for in, out, unk1 and unk2.
  EXPECT_EQ(obj->RefCount(), 4);
  // AddRef through one interface and Release through the other move the same counter, from 4 to 5
  // and back.
  EXPECT_EQ(in->AddRef(), 5u);
  EXPECT_EQ(out->Release(), 4u);
  EXPECT_EQ(obj->RefCount(), 4);
  unk1->Release();
  unk2->Release();
  in->Release();
  EXPECT_EQ(destroyed, 0);
  // The fourth release drops the last reference and destroys the object, so obj and the interface
  // pointers are dangling from here on. Only the counter in the test may still be read.
  EXPECT_EQ(out->Release(), 0u);
  EXPECT_EQ(destroyed, 1);
}

// An EOleSysError keeps its code, success codes included. A nonzero EOSError code keeps its low 16
// bits under 0x80070000, so 0x12345 becomes 0x80072345, while code 0 stays 0 and does not turn
// into a failure.
TEST(ResultMapping, ExceptionKinds)
{
  struct Case
  {
    const char *name;
    void (*raise)();
    HRESULT expect;
  } cases[] = {
      {"EOleSysError S_FALSE", [] { RaiseHResult(S_FALSE); }, S_FALSE},
      {"EOleSysError S_OK", [] { RaiseHResult(S_OK); }, S_OK},
      {"EOleSysError E_ABORT", [] { RaiseHResult(E_ABORT); }, E_ABORT},
      {"EStopEarly", [] { RaiseStopEarly(); }, S_OK},
      {"EOSError 5", [] { throw EOSError(5); }, KEL_HR(0x80070005)},
      {"EOSError 0", [] { throw EOSError(0); }, 0},
      {"EOSError 127", [] { throw EOSError(127); }, KEL_HR(0x8007007F)},
      {"EOSError 0x12345", [] { throw EOSError(0x12345); }, KEL_HR(0x80072345)},
      {"EOutOfMemory", [] { throw EOutOfMemory(); }, E_OUTOFMEMORY},
      {"EArgumentException", [] { CheckArgument(false); }, E_INVALIDARG},
      {"EInvalidPointer", [] { CheckPointer(static_cast<int *>(nullptr)); }, E_POINTER},
      {"other kind", [] { throw Exception("x"); }, E_UNEXPECTED},
      {"CheckHResult negative", [] { CheckHResult(E_FAIL); }, E_FAIL},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MapThrown(c.raise), c.expect);
  }
  // Codes that are not negative pass through CheckHResult unchanged, so a caller can still tell
  // S_FALSE from S_OK.
  EXPECT_EQ(CheckHResult(S_FALSE), S_FALSE);
  EXPECT_EQ(CheckHResult(S_OK), S_OK);
  int x = 0;
  EXPECT_EQ(CheckPointer(&x), &x);
}

TEST(ResultMapping, GuardMapsWhatAMethodThrows)
{
  struct Case
  {
    const char *name;
    void (*raise)();
    HRESULT expect;
  } cases[] = {
      {"raised S_OK succeeds", [] { RaiseHResult(S_OK); }, S_OK},
      {"mapped kind", [] { throw EOSError(2); }, KEL_HR(0x80070002)},
      {"allocation failure outside the hierarchy", [] { throw std::bad_alloc(); }, E_OUTOFMEMORY},
      {"foreign exception", [] { throw 42; }, E_UNEXPECTED},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    auto body = [&]() -> HRESULT {
      // The guard turns whatever leaves the body into a result code, including types outside the
      // Exception hierarchy: std::bad_alloc gives E_OUTOFMEMORY and a thrown int gives
      // E_UNEXPECTED.
      KEL_GUARD_BEGIN
      c.raise();
      return 0x7777;
      KEL_GUARD_END
    };
    EXPECT_EQ(body(), c.expect);
  }
}

// The exact calls repeat until the request is met or a call moves nothing. With 3 bytes per call,
// 10 bytes take 3+3+3+1, four calls. With only 4 bytes available, a second call is needed to see
// the end, and the result is S_FALSE with 4 processed. A zero request never touches the stream.
TEST(StreamExact, ReadAndWriteWholeBlocks)
{
  struct Case
  {
    const char *name;
    size_t available;
    UInt32 chunk;
    UInt32 request;
    HRESULT expect;
    UInt32 expectProcessed;
    int expectCalls;
  } cases[] = {
      {"3 bytes per call fill 10", 100, 3, 10, S_OK, 10, 4},
      {"4 bytes then the end", 4, 0xFFFFFFFF, 10, S_FALSE, 4, 2},
      {"zero request", 100, 3, 0, S_OK, 0, 0},
      {"empty stream", 0, 3, 5, S_FALSE, 0, 1},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    std::vector<Byte> data(c.available);
    // Values start at 1 so that copied bytes differ from the zeros already in buf.
    for (size_t i = 0; i < data.size(); ++i)
      data[i] = Byte(i + 1);
    auto in = kelMakeTest<TkelTestInStream>(data);
    in->MaxChunk = c.chunk;
    // The extra element keeps the buffer non-empty for the zero request.
    std::vector<Byte> buf(c.request + 1);
    // The odd start value shows that processed is written even when nothing is moved.
    UInt32 processed = 99;
    EXPECT_EQ(ReadStreamExact(in.Get(), buf.data(), c.request, &processed), c.expect);
    EXPECT_EQ(processed, c.expectProcessed);
    EXPECT_EQ(in->ReadCalls, c.expectCalls);
    EXPECT_EQ(std::vector<Byte>(buf.begin(), buf.begin() + processed),
              std::vector<Byte>(data.begin(), data.begin() + processed));

    auto out = kelMakeTest<TkelTestOutStream>();
    out->MaxChunk = c.chunk;
    // Only the S_OK cases have at least request bytes in data; writing in the others would read
    // past its end.
    if (c.expect == S_OK)
    {
      EXPECT_EQ(WriteStreamExact(out.Get(), data.data(), c.request, &processed), S_OK);
      EXPECT_EQ(processed, c.request);
      EXPECT_EQ(out->WriteCalls, c.expectCalls);
    }
  }
  // No processed pointer; errors and a stream that stops taking bytes.
  auto in = kelMakeTest<TkelTestInStream>(std::vector<Byte>(10));
  in->FailAtCall = 1;
  in->FailCode = E_ABORT;
  Byte buf[10];
  // The stream's own error comes back unchanged, not as S_FALSE, and a null processed pointer is
  // accepted.
  EXPECT_EQ(ReadStreamExact(in.Get(), buf, 10, nullptr), E_ABORT);
  auto out = kelMakeTest<TkelTestOutStream>();
  // A sink that takes nothing yet reports success must end the loop with S_FALSE; otherwise it
  // would repeat forever.
  out->MaxChunk = 0;
  UInt32 processed = 0;
  EXPECT_EQ(WriteStreamExact(out.Get(), buf, 10, &processed), S_FALSE);
  EXPECT_EQ(processed, 0u);
}

namespace
{
// A stream that claims to have moved more than it was asked for.
class TOverclaiming : public TkelInterfacedObject, public ISequentialInStream, public ISequentialOutStream
{
public:
  KEL_INTERFACED_METHODS
  HRESULT STDMETHODCALLTYPE Read(void *, UInt32 size, UInt32 *p) override { return *p = size + 1, S_OK; }
  HRESULT STDMETHODCALLTYPE Write(const void *, UInt32 size, UInt32 *p) override { return *p = size + 1, S_OK; }
};
} // namespace

// For 8 bytes the stream reports 9. Subtracting that from an unsigned remainder would wrap to a
// huge value, so the count has to be rejected before it is used.
TEST(StreamExact, OverclaimingStreamIsAFailure)
{
  auto s = kelMakeTest<TOverclaiming>();
  Byte buf[8];
  EXPECT_EQ(ReadStreamExact(s.Get(), buf, 8, nullptr), E_FAIL);
  EXPECT_EQ(WriteStreamExact(s.Get(), buf, 8, nullptr), E_FAIL);
}

TEST(PropValues, ToInt64)
{
  struct Case
  {
    const char *name;
    PROPVARIANT value;
    HRESULT expect;
    Int64 expectValue;
  };
  std::vector<Case> cases;
  // The variant is taken by value, so v can be reused for the next case. The copy is shallow,
  // which suits the string cases because they point at literals.
  auto add = [&](const char *name, PROPVARIANT v, HRESULT r, Int64 x) { cases.push_back({name, v, r, x}); };
  PROPVARIANT v;
  add("empty", Var(VT_EMPTY), S_OK, 0);
  add("null", Var(VT_NULL), S_OK, 0);
  v = Var(VT_I1); v.cVal = char(-5); add("I1 -5", v, S_OK, -5);
  v = Var(VT_I2); v.iVal = -300; add("I2 -300", v, S_OK, -300);
  v = Var(VT_I4); v.lVal = -70000; add("I4", v, S_OK, -70000);
  v = Var(VT_ERROR); v.scode = -2; add("ERROR", v, S_OK, -2);
  v = Var(VT_UI1); v.bVal = 200; add("UI1 200", v, S_OK, 200);
  v = Var(VT_UI2); v.uiVal = 65535; add("UI2", v, S_OK, 65535);
  // Unsigned types widen without a sign, so this is 4294967295 and not -1. The 64-bit unsigned
  // case below has no room to widen and keeps its bits, giving -1.
  v = Var(VT_UI4); v.ulVal = 0xFFFFFFFF; add("UI4 max", v, S_OK, 4294967295LL);
  v = Var(VT_I8); v.hVal = std::numeric_limits<Int64>::min(); add("I8 min", v, S_OK, std::numeric_limits<Int64>::min());
  v = Var(VT_UI8); v.uhVal = ~0ull; add("UI8 max bits", v, S_OK, -1);
  v = Var(VT_BOOL); v.boolVal = VARIANT_TRUE; add("BOOL true", v, S_OK, 1);
  // Any nonzero boolean gives 1, although VARIANT_TRUE itself is stored as -1.
  v = Var(VT_BOOL); v.boolVal = 2; add("BOOL 2", v, S_OK, 1);
  v = Var(VT_BOOL); v.boolVal = 0; add("BOOL false", v, S_OK, 0);
  // Halves round to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2.
  v = Var(VT_R8); v.dblVal = 2.5; add("R8 2.5", v, S_OK, 2);
  v = Var(VT_R8); v.dblVal = 3.5; add("R8 3.5", v, S_OK, 4);
  v = Var(VT_R8); v.dblVal = -2.5; add("R8 -2.5", v, S_OK, -2);
  v = Var(VT_R8); v.dblVal = 2.6; add("R8 2.6", v, S_OK, 3);
  v = Var(VT_R4); v.fltVal = 1.5f; add("R4 1.5", v, S_OK, 2);
  v = Var(VT_DATE); v.date = 10.5; add("DATE 10.5", v, S_OK, 10);
  v = Var(VT_R8); v.dblVal = NAN; add("R8 NaN", v, E_INVALIDARG, 0);
  v = Var(VT_R8); v.dblVal = 1e300; add("R8 huge", v, E_INVALIDARG, 0);
  // Currency is an integer scaled by 10000, so 25000 is 2.5. It follows the same half-to-even
  // rule, and 15001 lies just above the half and gives 2.
  v = Var(VT_CY); v.cyVal = 25000; add("CY 2.5", v, S_OK, 2);
  v = Var(VT_CY); v.cyVal = 35000; add("CY 3.5", v, S_OK, 4);
  v = Var(VT_CY); v.cyVal = -35000; add("CY -3.5", v, S_OK, -4);
  v = Var(VT_CY); v.cyVal = 15001; add("CY 1.5001", v, S_OK, 2);
  v = Var(VT_CY); v.cyVal = -14999; add("CY -1.4999", v, S_OK, -1);
  v = Var(VT_LPWSTR); v.pwszVal = const_cast<wchar_t *>(L"a"); add("LPWSTR letter", v, E_INVALIDARG, 0);
  v = Var(VT_LPWSTR); v.pwszVal = const_cast<wchar_t *>(L"-12"); add("LPWSTR -12", v, S_OK, -12);
  // This is 2 to the power 32. Text in an LPWSTR is refused here, while the BSTR test below
  // accepts the full 64-bit range.
  v = Var(VT_LPWSTR); v.pwszVal = const_cast<wchar_t *>(L"4294967296"); add("LPWSTR beyond 32 bits", v, E_INVALIDARG, 0);
  v = Var(VT_LPSTR); v.pszVal = const_cast<char *>("77"); add("LPSTR 77", v, S_OK, 77);
  v = Var(VT_LPSTR); v.pszVal = const_cast<char *>(""); add("LPSTR empty", v, E_INVALIDARG, 0);
  add("UNKNOWN", Var(VT_UNKNOWN), E_INVALIDARG, 0);
  add("FILETIME", Var(VT_FILETIME), E_INVALIDARG, 0);
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    // A failed conversion must still overwrite this with 0.
    Int64 out = 1234;
    EXPECT_EQ(PropVariantToInt64(c.value, out), c.expect);
    EXPECT_EQ(out, c.expectValue);
  }
}

// BSTR text may have surrounding blanks, a sign, or a hex prefix of 0x or $, so $ff is 255. Blanks
// inside the number, trailing letters and values one past the 64-bit maximum are refused.
TEST(PropValues, TextToInt64FromBstr)
{
  struct Case
  {
    const wchar_t *text;
    bool ok;
    Int64 value;
  } cases[] = {
      {L" 42 ", true, 42},
      {L"\t-7\n", true, -7},
      {L"+9", true, 9},
      {L"9223372036854775807", true, std::numeric_limits<Int64>::max()},
      {L"-9223372036854775808", true, std::numeric_limits<Int64>::min()},
      {L"9223372036854775808", false, 0},
      {L"0x1F", true, 31},
      {L"$ff", true, 255},
      {L"", false, 0},
      {L"   ", false, 0},
      {L"-", false, 0},
      {L"4 2", false, 0},
      {L"12a", false, 0},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
    PROPVARIANT v = Var(VT_BSTR);
    v.bstrVal = SysAllocString(c.text);
    Int64 out = 1234;
    if (c.ok)
    {
      EXPECT_EQ(PropVariantToInt64(v, out), S_OK);
      EXPECT_EQ(out, c.value);
    }
    else
    {
      // A text that is not a number is raised, not returned.
      try
      {
        PropVariantToInt64(v, out);
        // This records a failure without leaving the loop body, so the string is still freed
        // below.
        ADD_FAILURE() << "no exception";
      }
      catch (const EOleSysError &e)
      {
        EXPECT_EQ(e.ResultCode, E_INVALIDARG);
      }
      // The output is already zeroed by the time the exception leaves.
      EXPECT_EQ(out, 0);
    }
    EXPECT_EQ(ClearPropValue(v), S_OK);
  }
}

TEST(PropValues, Clear)
{
  const VARTYPE plain[] = {VT_EMPTY, VT_NULL, VT_I2, VT_I4, VT_R4, VT_R8, VT_ERROR, VT_BOOL,
                           VT_I1, VT_UI1, VT_UI2, VT_UI4, VT_I8, VT_UI8, VT_FILETIME};
  for (VARTYPE vt : plain)
  {
    SCOPED_TRACE(vt);
    PROPVARIANT v = Var(vt);
    // These types own nothing, so the payload must not be followed as a pointer; freeing this
    // pattern would crash.
    v.uhVal = 0x1122334455667788ull;
    EXPECT_EQ(ClearPropValue(v), S_OK);
    EXPECT_EQ(v.vt, VT_EMPTY);
  }
  PROPVARIANT s = Var(VT_BSTR);
  s.bstrVal = SysAllocString(L"text");
  EXPECT_EQ(ClearPropValue(s), S_OK);
  EXPECT_EQ(s.vt, VT_EMPTY);
  // The cleared pointer keeps a later clear from freeing the string twice.
  EXPECT_EQ(s.bstrVal, nullptr);

  // A refused type is left exactly as it was, tag and payload, so whatever it refers to still
  // belongs to the caller. Currency and date are refused here although the integer conversion
  // accepts them.
  const VARTYPE refused[] = {VT_UNKNOWN, VT_CY, VT_DATE, VT_LPWSTR, VT_DISPATCH};
  for (VARTYPE vt : refused)
  {
    SCOPED_TRACE(vt);
    PROPVARIANT v = Var(vt);
    v.uhVal = 0x1122334455667788ull;
    EXPECT_EQ(ClearPropValue(v), E_INVALIDARG);
    EXPECT_EQ(v.vt, vt);
    EXPECT_EQ(v.uhVal, 0x1122334455667788ull);
  }
}

TEST(OleStrings, HostLayout)
{
  BSTR s = SysAllocString(L"abc");
  ASSERT_NE(s, nullptr);
  UInt32 prefix = 0;
  // The four bytes before the text hold its length in bytes, without the terminator: 6 where
  // wchar_t has two bytes, 12 where it has four.
  std::memcpy(&prefix, reinterpret_cast<Byte *>(s) - 4, 4);
  EXPECT_EQ(prefix, 3 * sizeof(wchar_t));
  EXPECT_EQ(SysStringLen(s), 3u);
  EXPECT_EQ(s[3], L'\0');
  // The host's free function must accept a string from SysAllocString, so both have to use the
  // same allocator and layout.
  kelHostFreeString(s);

  const Byte bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // The bytes are copied without conversion, so a BSTR can carry binary data whose length is
  // counted in bytes.
  BSTR g = SysAllocStringByteLen(reinterpret_cast<const char *>(bytes), 16);
  EXPECT_EQ(SysStringByteLen(g), 16u);
  EXPECT_EQ(std::memcmp(g, bytes, 16), 0);
  SysFreeString(g);
  // A null BSTR counts as an empty string: its length is 0 and freeing it does nothing.
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);
}
