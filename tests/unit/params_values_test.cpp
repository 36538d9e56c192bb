// Value conversion between the parameter value types and the reading of numbers
// from text, as tables of cases.
#include <gtest/gtest.h>

#include <climits>

#include "params/kel7zParamValue.h"
#include "platform/kelOleStr.h"

namespace
{
// A source or result value; owns its BSTR.
struct TVal
{
  // Cleared as a whole by the constructor, so a value tagged VT_BSTR starts with a null string,
  // which SysFreeString accepts if nothing is ever assigned.
  PROPVARIANT v;
  explicit TVal(VARTYPE vt = VT_EMPTY)
  {
    std::memset(&v, 0, sizeof(v));
    v.vt = vt;
  }
  // A copy would hold the same BSTR pointer, and both destructors would free it.
  TVal(const TVal &) = delete;
  ~TVal()
  {
    if (v.vt == VT_BSTR)
      SysFreeString(v.bstrVal);
  }
};

enum TKind
{
  kText,
  kNullText,
  kBool,
  kUI4,
  kUI8,
  kI4
};

// Describes a source value without owning anything, so the case tables can hold and copy it
// freely; Fill allocates the BSTR when the case runs.
struct TSource
{
  TKind kind;
  const wchar_t *text;
  UInt64 n;
};

TSource Txt(const wchar_t *s) { return {kText, s, 0}; }
TSource NullTxt() { return {kNullText, nullptr, 0}; }
// Going through UInt16 first keeps the sign from spreading: -1 is stored as 0xFFFF, not as 64 set
// bits, and Fill turns it back into a VARIANT_BOOL of -1.
TSource B(Int16 b) { return {kBool, nullptr, UInt64(UInt16(b))}; }
TSource U4(UInt32 n) { return {kUI4, nullptr, n}; }
TSource U8(UInt64 n) { return {kUI8, nullptr, n}; }
TSource I4(Int32 n) { return {kI4, nullptr, UInt64(UInt32(n))}; }

// Expects a val that owns no text: the old contents are overwritten without being freed, so a BSTR
// already held would leak.
void Fill(TVal &val, const TSource &s)
{
  switch (s.kind)
  {
  case kText:
    val.v.vt = VT_BSTR;
    val.v.bstrVal = SysAllocString(s.text);
    break;
  // A BSTR tag with a null pointer is kept apart from empty text: converted to text it has to stay
  // null, while L"" is a real string of length 0.
  case kNullText:
    val.v.vt = VT_BSTR;
    val.v.bstrVal = nullptr;
    break;
  case kBool:
    val.v.vt = VT_BOOL;
    val.v.boolVal = VARIANT_BOOL(UInt16(s.n));
    break;
  case kUI4:
    val.v.vt = VT_UI4;
    val.v.ulVal = UInt32(s.n);
    break;
  case kUI8:
    val.v.vt = VT_UI8;
    val.v.uhVal = s.n;
    break;
  case kI4:
    val.v.vt = VT_I4;
    val.v.lVal = Int32(UInt32(s.n));
    break;
  }
}

struct TConvertCase
{
  const char *name;
  TSource source;
  VARTYPE target;
  bool ok;
  const wchar_t *text; // expected text for VT_BSTR (null: a null BSTR)
  // Compared at the width of the target: 16 bits for VT_BOOL, 32 for VT_UI4 and 64 for VT_UI8.
  UInt64 n;            // expected number / boolean bits otherwise
};
} // namespace

TEST(ParamsValues, ConvertPropValue)
{
  // The expectations follow from numbers being handled as signed 64-bit values. UI8 2^63 prints as
  // a negative number, and "$FFFFFFFFFFFFFFFF" reads as -1, which both unsigned targets refuse,
  // whereas "-0" is simply 0. Numbers become the boolean 0xFFFF or 0, but a boolean source keeps
  // its bits, so 5 stays 5 and still counts as true when turned into text.
  const TConvertCase cases[] = {
      // to text
      {"text to text", Txt(L"abc"), VT_BSTR, true, L"abc", 0},
      {"null text to text", NullTxt(), VT_BSTR, true, nullptr, 0},
      {"true to text", B(-1), VT_BSTR, true, L"on", 0},
      {"false to text", B(0), VT_BSTR, true, L"off", 0},
      {"odd boolean to text", B(5), VT_BSTR, true, L"on", 0},
      {"UI4 max to text", U4(4294967295u), VT_BSTR, true, L"4294967295", 0},
      {"UI8 2^63 to text", U8(UInt64(1) << 63), VT_BSTR, true, L"-9223372036854775808", 0},
      {"UI8 max to text", U8(~UInt64(0)), VT_BSTR, true, L"-1", 0},
      {"UI8 0 to text", U8(0), VT_BSTR, true, L"0", 0},
      // to boolean
      {"YES", Txt(L"YES"), VT_BOOL, true, nullptr, 0xFFFF},
      {"On", Txt(L"On"), VT_BOOL, true, nullptr, 0xFFFF},
      {"oFF", Txt(L"oFF"), VT_BOOL, true, nullptr, 0},
      {"no", Txt(L"no"), VT_BOOL, true, nullptr, 0},
      {"true refused", Txt(L"true"), VT_BOOL, false, nullptr, 0},
      {"1 refused", Txt(L"1"), VT_BOOL, false, nullptr, 0},
      {"on with blank refused", Txt(L"on "), VT_BOOL, false, nullptr, 0},
      {"empty refused", Txt(L""), VT_BOOL, false, nullptr, 0},
      {"null text refused", NullTxt(), VT_BOOL, false, nullptr, 0},
      {"boolean bits kept", B(5), VT_BOOL, true, nullptr, 5},
      {"UI4 7 to boolean", U4(7), VT_BOOL, true, nullptr, 0xFFFF},
      {"UI4 0 to boolean", U4(0), VT_BOOL, true, nullptr, 0},
      {"UI8 top bit to boolean", U8(UInt64(1) << 63), VT_BOOL, true, nullptr, 0xFFFF},
      // to UI4
      {"' 42'", Txt(L" 42"), VT_UI4, true, nullptr, 42},
      {"'+42'", Txt(L"+42"), VT_UI4, true, nullptr, 42},
      {"'$2A'", Txt(L"$2A"), VT_UI4, true, nullptr, 42},
      {"'x2A'", Txt(L"x2A"), VT_UI4, true, nullptr, 42},
      {"'X2a'", Txt(L"X2a"), VT_UI4, true, nullptr, 42},
      {"'0x2A'", Txt(L"0x2A"), VT_UI4, true, nullptr, 42},
      {"'0X2a'", Txt(L"0X2a"), VT_UI4, true, nullptr, 42},
      {"'4294967295'", Txt(L"4294967295"), VT_UI4, true, nullptr, 4294967295u},
      {"'42 ' refused", Txt(L"42 "), VT_UI4, false, nullptr, 0},
      {"'4294967296' refused", Txt(L"4294967296"), VT_UI4, false, nullptr, 0},
      {"'-1' refused", Txt(L"-1"), VT_UI4, false, nullptr, 0},
      {"'-0' accepted", Txt(L"-0"), VT_UI4, true, nullptr, 0},
      {"'' refused", Txt(L""), VT_UI4, false, nullptr, 0},
      {"'0x' refused", Txt(L"0x"), VT_UI4, false, nullptr, 0},
      {"'$' refused", Txt(L"$"), VT_UI4, false, nullptr, 0},
      {"'- 1' refused", Txt(L"- 1"), VT_UI4, false, nullptr, 0},
      {"'12a' refused", Txt(L"12a"), VT_UI4, false, nullptr, 0},
      {"'$2G' refused", Txt(L"$2G"), VT_UI4, false, nullptr, 0},
      {"true to UI4", B(-1), VT_UI4, true, nullptr, 1},
      {"UI8 2^32-1 to UI4", U8(0xFFFFFFFFu), VT_UI4, true, nullptr, 0xFFFFFFFFu},
      {"UI8 2^32 refused", U8(UInt64(1) << 32), VT_UI4, false, nullptr, 0},
      // to UI8
      {"'-1' refused as UI8", Txt(L"-1"), VT_UI8, false, nullptr, 0},
      {"INT64 max", Txt(L"9223372036854775807"), VT_UI8, true, nullptr, 0x7FFFFFFFFFFFFFFFull},
      {"decimal beyond INT64 refused", Txt(L"9223372036854775808"), VT_UI8, false, nullptr, 0},
      {"16 hex digits top bit clear", Txt(L"$7FFFFFFFFFFFFFFF"), VT_UI8, true, nullptr, 0x7FFFFFFFFFFFFFFFull},
      {"16 hex digits top bit set reads negative", Txt(L"$FFFFFFFFFFFFFFFF"), VT_UI8, false, nullptr, 0},
      {"17 hex digits refused", Txt(L"$10000000000000000"), VT_UI8, false, nullptr, 0},
      {"true to UI8", B(-1), VT_UI8, true, nullptr, 1},
      {"UI4 to UI8", U4(0xFFFFFFFFu), VT_UI8, true, nullptr, 0xFFFFFFFFu},
      // types outside the four
      {"VT_I4 source", I4(1), VT_UI4, false, nullptr, 0},
      {"VT_I4 target", U4(1), VT_I4, false, nullptr, 0},
      {"VT_EMPTY target", U4(1), VT_EMPTY, false, nullptr, 0},
  };
  for (const TConvertCase &c : cases)
  {
    SCOPED_TRACE(c.name);
    TVal src, dest(VT_UI4);
    Fill(src, c.source);
    // A known earlier value, so that a refused conversion can be shown to have written neither the
    // type nor the number.
    dest.v.ulVal = 77;
    const HRESULT hr = ConvertPropValue(src.v, c.target, dest.v);
    if (!c.ok)
    {
      EXPECT_EQ(hr, E_INVALIDARG);
      EXPECT_EQ(dest.v.vt, VT_UI4) << "a failed conversion leaves the destination alone";
      EXPECT_EQ(dest.v.ulVal, 77u);
      continue;
    }
    // Fatal checks, because the union member read below is picked by the type. A failure here
    // leaves the whole test, so the later cases do not run.
    ASSERT_EQ(hr, S_OK);
    ASSERT_EQ(dest.v.vt, c.target);
    switch (c.target)
    {
    case VT_BSTR:
      if (!c.text)
      {
        EXPECT_EQ(dest.v.bstrVal, nullptr);
      }
      else
      {
        ASSERT_NE(dest.v.bstrVal, nullptr);
        // This comparison ends at the first NUL and cannot see the length stored with the BSTR, so
        // SysStringLen is checked separately.
        EXPECT_EQ(std::wstring(dest.v.bstrVal), c.text);
        EXPECT_EQ(SysStringLen(dest.v.bstrVal), std::wcslen(c.text)) << "a host-layout BSTR";
      }
      break;
    case VT_BOOL:
      // VARIANT_BOOL is signed: without the casts a true value of -1 would not compare equal to
      // 0xFFFF.
      EXPECT_EQ(UInt16(dest.v.boolVal), UInt16(c.n));
      break;
    case VT_UI4:
      EXPECT_EQ(dest.v.ulVal, UInt32(c.n));
      break;
    case VT_UI8:
      EXPECT_EQ(dest.v.uhVal, c.n);
      break;
    }
  }
}

TEST(ParamsValues, TextStopsAtItsFirstNul)
{
  TVal src(VT_BSTR), dest;
  // The explicit length of 5 carries the NUL into the source; SysAllocString would stop there and
  // the test would start from plain "ab".
  src.v.bstrVal = SysAllocStringLen(L"ab\0cd", 5);
  ASSERT_EQ(ConvertPropValue(src.v, VT_BSTR, dest.v), S_OK);
  EXPECT_EQ(SysStringLen(dest.v.bstrVal), 2u);
  EXPECT_EQ(std::wstring(dest.v.bstrVal), L"ab");
}

TEST(ParamsValues, ConvertInPlaceReleasesTheOldText)
{
  TVal v(VT_BSTR);
  v.v.bstrVal = SysAllocString(L"0x10");
  // Source and destination are one variant, so the text has to be read before the number
  // overwrites its pointer. Afterwards the type is VT_UI4 and ~TVal frees nothing, which leaves
  // the old BSTR to ConvertPropValue.
  ASSERT_EQ(ConvertPropValue(v.v, VT_UI4, v.v), S_OK);
  EXPECT_EQ(v.v.vt, VT_UI4);
  EXPECT_EQ(v.v.ulVal, 16u);
}

TEST(ParamsValues, ReadTextInt64)
{
  struct Case
  {
    const wchar_t *text;
    bool ok;
    // Decimal text is bounded by the signed range, while 16 hex digits are taken as a bit pattern,
    // so "$8000000000000000" gives INT64_MIN. A sign goes before the hex prefix, not after it.
    // Blanks may lead but not trail, and leading zeros do not count towards overflow: 24 digits
    // can still mean 12.
    Int64 value;
  } cases[] = {
      {L"0", true, 0},
      {L"-9223372036854775808", true, INT64_MIN},
      {L"-9223372036854775809", false, 0},
      {L"9223372036854775807", true, INT64_MAX},
      {L"$8000000000000000", true, INT64_MIN},
      {L"0xFFFFFFFFFFFFFFFF", true, -1},
      {L"-$10", true, -16},
      {L"+x10", true, 16},
      {L" \t7", true, 7},
      {L"000000000000000000000012", true, 12},
      {L"7\t", false, 0},
      {L"+", false, 0},
      {L"--1", false, 0},
      {L"0x-1", false, 0},
      {L"1e3", false, 0},
      {L"", false, 0},
  };
  for (const Case &c : cases)
  {
    // Differs from the expected values in the table, so a call that returns true without storing a
    // number is caught.
    Int64 v = 12345;
    EXPECT_EQ(ReadTextInt64(c.text, v), c.ok) << std::string(c.text, c.text + std::wcslen(c.text));
    // What a refused text leaves in v is not part of the expectation.
    if (c.ok)
    {
      EXPECT_EQ(v, c.value);
    }
  }
}
