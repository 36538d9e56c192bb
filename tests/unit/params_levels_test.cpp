// The two compression-level parameters: what texts and numbers they accept, the
// alias index that results, and the refusals that leave the value alone.
#include <gtest/gtest.h>

#include "kelTestPlugin.h"
#include "paramsHostCalls.h"

using namespace params_host;

namespace
{
// One row for RunCases, which applies either text or value, never both. For rows expecting
// E_INVALIDARG, stored and aliasIndex are not compared, because the level must then still hold the
// value set beforehand.
struct TLevelCase
{
  const char *name;
  PROPVARIANT value;      // used when text is null
  const wchar_t *text;
  HRESULT expected;       // refused values leave the level at its previous value
  UInt32 stored;
  UInt32 aliasIndex;
};

// Refused rows can leave out stored and index: their zero defaults are never checked.
TLevelCase Text(const char *name, const wchar_t *t, HRESULT hr, UInt32 stored = 0, UInt32 index = 0)
{
  return TLevelCase{name, PROPVARIANT(), t, hr, stored, index};
}
// The null text is what makes RunCases take the SetValue path, so the typed number reaches the
// parameter without any text parsing.
TLevelCase Number(const char *name, const PROPVARIANT &v, HRESULT hr, UInt32 stored = 0, UInt32 index = 0)
{
  return TLevelCase{name, v, nullptr, hr, stored, index};
}

// Holds a level parameter of a fresh set; the set lives through the parameter.
struct TLevel
{
  TParam p;
  // Checks here must be EXPECT, since the ASSERT macros return from the function and cannot be
  // used in a constructor.
  explicit TLevel(bool smart)
  {
    void *set = nullptr;
    const GUID &iid = smart ? kIIDSmartParameterSet : kIIDParameterSet;
    EXPECT_EQ(kelPlugin().CreateObject(&kWavPack2ClassID, &iid, &set), S_OK);
    // The smart set hands out its level by position 0, the plain set by GUID_NULL.
    if (smart)
      EXPECT_EQ(TSmartSet{set}.QueryParameterAt(0, kIIDParameterAlias, &p.p), S_OK);
    else
      EXPECT_EQ(TSet{set}.QueryParameter(GUID_NULL, kIIDParameterAlias, &p.p), S_OK);
    // Drops only the reference from CreateObject; from here on the parameter in p is the one
    // reference this object holds, and the destructor gives it back.
    Release(set);
  }
  ~TLevel() { Release(p.p); }
};

void RunCases(bool smart, const std::vector<TLevelCase> &cases)
{
  for (const TLevelCase &c : cases)
  {
    SCOPED_TRACE(c.name);
    // A new set for each row, so no row depends on what an earlier one stored.
    TLevel level(smart);
    // A recognisable previous value: 7 is an alias value of both levels.
    ASSERT_GE(level.p.SetValue(UI4(7)), 0);
    const HRESULT hr = c.text ? level.p.SetText(c.text) : level.p.SetValue(c.value);
    EXPECT_EQ(hr, c.expected);
    const PROPVARIANT v = level.p.Value();
    EXPECT_EQ(v.vt, VT_UI4);
    if (c.expected == E_INVALIDARG)
      EXPECT_EQ(v.ulVal, 7u) << "a refused value leaves the level alone";
    else
    {
      EXPECT_EQ(v.ulVal, c.stored);
      // The index alone would not tell all levels apart: on the plain level both 0 (Store) and 2,
      // which has no alias, report index 0. Hence the stored value is compared as well.
      EXPECT_EQ(level.p.AliasIndex(), c.aliasIndex);
    }
  }
}
} // namespace

// The rows just past 32 bits use 4294967296, which is 2 to the power 32. Cut to 32 bits it would
// become 0, a valid plain level, so a missing range check would show up as an accepted Store.
TEST(ParamsLevels, PlainLevelAcceptsValuesAndDisplayNames)
{
  // The plain level is the master of the set's other parameters: S_FALSE.
  RunCases(false, {
      Text("Normal", L"Normal", S_FALSE, 5, 3),
      Text("normal", L"normal", S_FALSE, 5, 3),
      Text("@NORMAL", L"@NORMAL", S_FALSE, 5, 3),
      Text("'5'", L"5", S_FALSE, 5, 3),
      Text("Store", L"Store", S_FALSE, 0, 0),
      Text("Fast is not Fastest", L"Fast", S_FALSE, 3, 2),
      Text("fastest", L"fastest", S_FALSE, 1, 1),
      Text("@Ultra", L"@Ultra", S_FALSE, 9, 5),
      Number("2 without alias", UI4(2), S_FALSE, 2, 0),
      Text("'2' without alias", L"2", S_FALSE, 2, 0),
      Number("VT_UI8 9", UI8(9), S_FALSE, 9, 5),
      Number("boolean true", Bool(true), S_FALSE, 1, 1),
      Text("leading blank", L" 5", S_FALSE, 5, 3),
      Text("plus sign", L"+5", S_FALSE, 5, 3),
      Text("$ hex", L"$9", S_FALSE, 9, 5),
      Text("x hex", L"x3", S_FALSE, 3, 2),
      Text("0x hex", L"0x1", S_FALSE, 1, 1),
      Text("0X hex", L"0X0", S_FALSE, 0, 0),
      Number("10 over the maximum", UI4(10), E_INVALIDARG),
      Text("'10'", L"10", E_INVALIDARG),
      Text("Ultra+", L"Ultra+", E_INVALIDARG),
      Text("5 (Normal) is the smart name", L"5 (Normal)", E_INVALIDARG),
      Text("trailing blank", L"5 ", E_INVALIDARG),
      Text("negative", L"-1", E_INVALIDARG),
      Text("beyond 32 bits", L"4294967296", E_INVALIDARG),
      Text("empty", L"", E_INVALIDARG),
      Text("@ alone", L"@", E_INVALIDARG),
      Number("VT_UI8 beyond 32 bits", UI8(UInt64(1) << 32), E_INVALIDARG),
  });
}

// The aliases cover 1 to 9 without gaps, so the expected index is the value less one: 5 gives 4
// and 9 gives 8. Zero, which the plain level takes as Store, is refused here.
TEST(ParamsLevels, SmartLevelAcceptsOnlyItsAliases)
{
  // Nothing depends on the smart level: S_OK.
  RunCases(true, {
      Text("5 (normal)", L"5 (normal)", S_OK, 5, 4),
      Text("'5'", L"5", S_OK, 5, 4),
      Text("9 (ultra)", L"9 (ultra)", S_OK, 9, 8),
      Text("'8'", L"8", S_OK, 8, 7),
      Number("2", UI4(2), S_OK, 2, 1),
      Number("VT_UI8 3", UI8(3), S_OK, 3, 2),
      Text("Normal", L"Normal", E_INVALIDARG),
      Text("@Normal", L"@Normal", E_INVALIDARG),
      Number("0", UI4(0), E_INVALIDARG),
      Number("10", UI4(10), E_INVALIDARG),
      Text("'10'", L"10", E_INVALIDARG),
      Number("boolean false", Bool(false), E_INVALIDARG),
  });
}

TEST(ParamsLevels, SmartLevelAliasTable)
{
  TLevel level(true);
  const wchar_t *names[] = {L"1 (Fastest)", L"2", L"3 (Fast)", L"4", L"5 (Normal)",
                            L"6", L"7 (Maximum)", L"8", L"9 (Ultra)"};
  // Must end the test on a mismatch, as the loop below relies on nine entries.
  ASSERT_EQ(level.p.AliasCount(), 9u);
  for (UInt32 i = 0; i < 9; ++i)
  {
    EXPECT_EQ(Str(level.p.AliasDisplayName(i)), names[i]);
    const PROPVARIANT v = level.p.AliasValue(i);
    EXPECT_EQ(v.vt, VT_UI4);
    EXPECT_EQ(v.ulVal, i + 1);
  }
  EXPECT_EQ(level.p.Minimum().ulVal, 1u);
  EXPECT_EQ(level.p.Maximum().ulVal, 9u);
  EXPECT_EQ(Str(level.p.DisplayName()), L"@Compression level");
}

TEST(ParamsLevels, AliasIndexOutsideTheTable)
{
  for (bool smart : {false, true})
  {
    SCOPED_TRACE(smart ? "smart" : "plain");
    TLevel level(smart);
    // Taken from the parameter because the two tables differ in length; count itself is the first
    // index past the end.
    const UInt32 count = level.p.AliasCount();
    // The largest UInt32 catches a bounds test that adds one to the index, since the sum would
    // wrap to 0 and pass.
    for (UInt32 bad : {count, 0xFFFFFFFFu})
    {
      EXPECT_EQ(level.p.AliasDisplayName(bad), nullptr);
      EXPECT_EQ(level.p.AliasValue(bad).vt, VT_EMPTY);
    }
  }
}

TEST(ParamsLevels, NoParameterOffersAliasIcons)
{
  for (bool smart : {false, true})
  {
    TLevel level(smart);
    // Starts as a non-null dummy that is never dereferenced, so the null check below proves that
    // the failed QueryInterface cleared the pointer, as COM requires.
    void *out = reinterpret_cast<void *>(1);
    EXPECT_EQ(QueryInterface(level.p.p, kIIDParameterAliasIcon, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
  }
}
