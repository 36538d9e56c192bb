// The WavPack2 parameter sets as a host sees them: created through the plug-in's
// exported CreateObject / CreateEncoder and driven through the raw function
// tables.
#include <gtest/gtest.h>

#include <cwchar>

#include "kelTestPlugin.h"
#include "params/kel7zParameterAPI.h"
#include "paramsHostCalls.h"

using namespace params_host;

namespace
{
// The set's extra parameters are 0 to 2; ExtraID(3) serves as an id it does not know.
constexpr GUID ExtraID(Byte last)
{
  return GUID{0x540BDBE2, 0x6D79, 0x4E64, {0xAD, 0xB8, 0x27, 0x62, 0xE1, 0xF7, 0xEA, last}};
}

bool IsZero(const GUID &g) { return g == GUID_NULL; }

// A set interface the test owns and releases.
struct THeld
{
  void *p = nullptr;
  // Releases even when a failed ASSERT leaves the test early. Do not copy a THeld: both copies
  // would release the same reference.
  ~THeld()
  {
    if (p)
      Release(p);
  }
};

// Hands the caller one counted reference to release. The interface id alone decides between the
// plain and the smart set.
void *CreateSet(const GUID &iid)
{
  void *out = reinterpret_cast<void *>(1);
  EXPECT_EQ(kelPlugin().CreateObject(&kWavPack2ClassID, &iid, &out), S_OK);
  EXPECT_NE(out, nullptr);
  return out;
}

// The result carries its own reference, which keeps the whole set alive until it is released.
TParam Parameter(void *set, const GUID &id, const GUID &iid = kIIDParameter)
{
  TParam p;
  EXPECT_EQ(TSet{set}.QueryParameter(id, iid, &p.p), S_OK);
  return p;
}

class PlainSet : public ::testing::Test
{
protected:
  void SetUp() override { FSet.p = CreateSet(kIIDParameterSet); }
  TSet Set() const { return TSet{FSet.p}; }
  // Interfaces of parameters; each holds a reference on the set.
  TParam Level()
  {
    TParam p = Parameter(FSet.p, GUID_NULL, kIIDParameterAlias);
    FParams.push_back(p.p);
    return p;
  }
  TParam Extra(Byte n)
  {
    TParam p = Parameter(FSet.p, ExtraID(n));
    FParams.push_back(p.p);
    return p;
  }
  // Runs before the fixture's destructor, where FSet gives up the set's own reference; without
  // these releases the set would stay alive.
  void TearDown() override
  {
    for (void *p : FParams)
      Release(p);
  }

  THeld FSet;
  std::vector<void *> FParams;
};
} // namespace

TEST(ParamsSetsCreate, InterfaceDecidesWhichSetIsMade)
{
  struct Case
  {
    const char *name;
    GUID iid;
    HRESULT expected;
  } cases[] = {
      {"plain", kIIDParameterSet, S_OK},
      {"smart", kIIDSmartParameterSet, S_OK},
      {"codecs info 2", kIIDSetCodecsInfo2, E_NOINTERFACE},
      {"alias icon", kIIDParameterAliasIcon, E_NOINTERFACE},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    void *out = reinterpret_cast<void *>(1);
    EXPECT_EQ(kelPlugin().CreateObject(&kWavPack2ClassID, &c.iid, &out), c.expected);
    if (c.expected == S_OK)
    {
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(Release(out), 0u); // the caller's reference is the only one
    }
    else
      EXPECT_EQ(out, nullptr);
  }
}

TEST(ParamsSetsCreate, PlainAndSmartRefuseEachOthersInterface)
{
  // Neither kind answers for the other's interface, so a host picks the kind at creation and
  // cannot switch later with QueryInterface.
  THeld plain{CreateSet(kIIDParameterSet)}, smart{CreateSet(kIIDSmartParameterSet)};
  struct Case
  {
    const char *name;
    void *set;
    GUID iid;
    HRESULT expected;
  } cases[] = {
      {"plain/smart", plain.p, kIIDSmartParameterSet, E_NOINTERFACE},
      {"plain/codecs info 2", plain.p, kIIDSetCodecsInfo2, E_NOINTERFACE},
      {"plain/plain", plain.p, kIIDParameterSet, S_OK},
      {"plain/unknown", plain.p, kIIDUnknown, S_OK},
      {"smart/plain", smart.p, kIIDParameterSet, E_NOINTERFACE},
      {"smart/codecs info 2", smart.p, kIIDSetCodecsInfo2, E_NOINTERFACE},
      {"smart/smart", smart.p, kIIDSmartParameterSet, S_OK},
      {"smart/parameter", smart.p, kIIDParameter, E_NOINTERFACE},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    void *out = reinterpret_cast<void *>(1);
    EXPECT_EQ(QueryInterface(c.set, c.iid, &out), c.expected);
    if (c.expected == S_OK)
    {
      ASSERT_NE(out, nullptr);
      Release(out);
    }
    else
      EXPECT_EQ(out, nullptr);
  }
}

TEST(ParamsSetsCreate, EncoderFallsBackToThePlainSet)
{
  const int index = kelFindMethod(kelPlugin(), 0x04F71201);
  // This check must come before the cast below: -1 turned into UInt32 would ask for method
  // 4294967295.
  ASSERT_GE(index, 0);
  void *out = nullptr;
  ASSERT_EQ(kelPlugin().CreateEncoder(UInt32(index), &kIIDParameterSet, &out), S_OK);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(TSet{out}.Count(), 4u);
  EXPECT_EQ(Release(out), 0u);
}

TEST_F(PlainSet, ItemsAndTheirIDs)
{
  ASSERT_EQ(Set().Count(), 4u);
  // The level comes first, so extra n sits at index n + 1.
  const GUID expected[] = {GUID_NULL, ExtraID(0), ExtraID(1), ExtraID(2)};
  for (UInt32 i = 0; i < 4; ++i)
  {
    GUID id;
    // GUID_NULL is all zeros, so a zeroed buffer could not show whether the level's id was
    // written. The 0xAB pattern does, and in the error cases below it shows that nothing was.
    std::memset(&id, 0xAB, sizeof(id));
    EXPECT_EQ(Set().ItemID(i, &id), S_OK);
    EXPECT_TRUE(id == expected[i]) << i;
  }
  // 4 is the first index past the end; 0xFFFFFFFF would slip through a signed comparison as -1.
  for (UInt32 bad : {4u, 0xFFFFFFFFu})
  {
    GUID id;
    std::memset(&id, 0xAB, sizeof(id));
    EXPECT_EQ(Set().ItemID(bad, &id), E_INVALIDARG) << bad;
    EXPECT_EQ(id.Data1, 0xABABABABu) << "untouched";
  }
}

TEST_F(PlainSet, QueryParameterByID)
{
  // Two failures are told apart: an id that is not in the set gives E_INVALIDARG, a known one with
  // an interface the parameter lacks gives E_NOINTERFACE. Both clear the output pointer.
  struct Case
  {
    const char *name;
    GUID id;
    GUID iid;
    HRESULT expected;
  } cases[] = {
      {"level alias", GUID_NULL, kIIDParameterAlias, S_OK},
      {"level parameter", GUID_NULL, kIIDParameter, S_OK},
      {"level alias icon", GUID_NULL, kIIDParameterAliasIcon, E_NOINTERFACE},
      {"extra parameter", ExtraID(1), kIIDParameter, S_OK},
      {"extra alias", ExtraID(1), kIIDParameterAlias, E_NOINTERFACE},
      {"extra as set", ExtraID(1), kIIDParameterSet, E_NOINTERFACE},
      {"unknown id", ExtraID(3), kIIDParameter, E_INVALIDARG},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    void *out = reinterpret_cast<void *>(1);
    EXPECT_EQ(Set().QueryParameter(c.id, c.iid, &out), c.expected);
    if (c.expected == S_OK)
    {
      ASSERT_NE(out, nullptr);
      Release(out);
    }
    else
      EXPECT_EQ(out, nullptr);
  }
}

TEST_F(PlainSet, NewLevelDescribesItself)
{
  TParam level = Level();
  // A structure returned by value is written to storage that the caller passes, and the method
  // returns that address. A host calling through the raw table relies on this, and same tells
  // whether it held.
  bool same = false;
  EXPECT_TRUE(IsZero(level.ID(&same)));
  EXPECT_TRUE(same) << "GetID gives back the caller's storage";
  EXPECT_EQ(Str(level.DisplayName()), L"@Compression level");
  EXPECT_EQ(Str(level.PropertyName()), L"x");
  EXPECT_EQ(level.ValueType(), UInt32(VT_UI4));
  EXPECT_EQ(level.Flags(), 0x07u);
  EXPECT_EQ(level.Reserved1(), 0);
  EXPECT_EQ(level.Reserved2(), 0);
  EXPECT_EQ(level.Reserved3(), 0);
  const PROPVARIANT v = level.Value(&same);
  EXPECT_TRUE(same);
  EXPECT_EQ(v.vt, VT_UI4);
  EXPECT_EQ(v.ulVal, 5u);
  // Level 5 is the fourth of the values 0, 1, 3, 5, 7, 9, hence index 3. The limits checked next
  // are the first and last of them.
  EXPECT_EQ(level.AliasIndex(), 3u);
  const PROPVARIANT lo = level.Minimum(), hi = level.Maximum();
  EXPECT_EQ(lo.vt, VT_UI4);
  EXPECT_EQ(lo.ulVal, 0u);
  EXPECT_EQ(hi.vt, VT_UI4);
  EXPECT_EQ(hi.ulVal, 9u);
  const wchar_t *names[] = {L"@Store", L"@Fastest", L"@Fast", L"@Normal", L"@Maximum", L"@Ultra"};
  const UInt32 values[] = {0, 1, 3, 5, 7, 9};
  ASSERT_EQ(level.AliasCount(), 6u);
  for (UInt32 i = 0; i < 6; ++i)
  {
    EXPECT_EQ(Str(level.AliasDisplayName(i)), names[i]);
    const PROPVARIANT a = level.AliasValue(i, &same);
    EXPECT_TRUE(same);
    EXPECT_EQ(a.vt, VT_UI4);
    EXPECT_EQ(a.ulVal, values[i]);
  }
}

TEST_F(PlainSet, ExtraParametersDescribeTheChain)
{
  struct Case
  {
    Byte n;
    const wchar_t *property;
  } cases[] = {{0, L"yx"}, {1, L"1"}, {2, L"b0s1:1"}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.n);
    TParam p = Extra(c.n);
    EXPECT_TRUE(p.ID() == ExtraID(c.n));
    // Stops here on null, since building a std::wstring from a null pointer is undefined.
    ASSERT_NE(p.DisplayName(), nullptr);
    EXPECT_EQ(std::wstring(p.DisplayName()), L"");
    EXPECT_EQ(Str(p.PropertyName()), c.property);
    EXPECT_EQ(p.ValueType(), UInt32(VT_BSTR));
    EXPECT_EQ(p.Flags(), 0x13u);
    EXPECT_EQ(p.Minimum().vt, VT_EMPTY);
    EXPECT_EQ(p.Maximum().vt, VT_EMPTY);
    void *alias = reinterpret_cast<void *>(1);
    EXPECT_EQ(QueryInterface(p.p, kIIDParameterAlias, &alias), E_NOINTERFACE);
    EXPECT_EQ(alias, nullptr);
  }
}

TEST_F(PlainSet, ExtraFlagsFollowTheLevel)
{
  TParam level = Level();
  // Fetched once, before the level changes: the flags follow the level's current value, so the
  // same pointers show each new state.
  TParam extras[] = {Extra(0), Extra(1), Extra(2)};
  struct Case
  {
    const char *name;
    bool text;
    const wchar_t *s;
    UInt32 n;
    UInt32 stored;
    // A level without an alias counts as alias index 0, like Store. That is why 2 and 4 give 0x11,
    // with bit 0x02 cleared, while 1, 5 and 9 keep 0x13.
    UInt32 extraFlags;
  } cases[] = {
      {"Store", true, L"Store", 0, 0, 0x11},
      {"1", false, nullptr, 1, 1, 0x13},
      {"2, no alias", false, nullptr, 2, 2, 0x11},
      {"@Ultra", true, L"@Ultra", 0, 9, 0x13},
      {"4, no alias", true, L"4", 0, 4, 0x11},
      {"5", false, nullptr, 5, 5, 0x13},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    // The level is a master of the extras, so the host is told to re-read them.
    EXPECT_EQ(c.text ? level.SetText(c.s) : level.SetValue(UI4(c.n)), S_FALSE);
    EXPECT_EQ(level.Value().ulVal, c.stored);
    EXPECT_EQ(level.Flags(), 0x07u) << "the level itself stays enabled";
    for (const TParam &e : extras)
      EXPECT_EQ(e.Flags(), c.extraFlags);
  }
}

TEST_F(PlainSet, ExtraValuesTypedAndUntyped)
{
  // The extras hold text. With typed values on, text that reads as a number comes back as VT_UI4,
  // other text stays VT_BSTR and a null text becomes VT_EMPTY: "0" gives the number 0, "lzma:d20"
  // stays as it is.
  struct Case
  {
    Byte n;
    VARTYPE untypedVt;
    const wchar_t *untypedText; // null: a null pointer
    VARTYPE typedVt;
    const wchar_t *typedText;
    UInt32 typedNumber;
  } cases[] = {
      {0, VT_BSTR, L"0", VT_UI4, nullptr, 0},
      {1, VT_BSTR, L"lzma:d20", VT_BSTR, L"lzma:d20", 0},
      {2, VT_BSTR, nullptr, VT_EMPTY, nullptr, 0},
  };
  for (int typed = 0; typed < 2; ++typed)
  {
    // The switch belongs to the set and acts on reading, so nothing is stored again between the
    // two rounds.
    Set().SetTypedValues(typed);
    for (const Case &c : cases)
    {
      SCOPED_TRACE(testing::Message() << "extra " << int(c.n) << " typed " << typed);
      bool same = false;
      const PROPVARIANT v = Extra(c.n).Value(&same);
      EXPECT_TRUE(same);
      const VARTYPE vt = typed ? c.typedVt : c.untypedVt;
      ASSERT_EQ(v.vt, vt);
      if (vt == VT_UI4)
      {
        EXPECT_EQ(v.ulVal, c.typedNumber);
      }
      if (vt == VT_BSTR)
      {
        const wchar_t *text = typed ? c.typedText : c.untypedText;
        if (!text)
        {
          EXPECT_EQ(v.bstrVal, nullptr);
        }
        else
        {
          ASSERT_NE(v.bstrVal, nullptr);
          EXPECT_EQ(std::wstring(v.bstrVal), text);
        }
      }
    }
  }
}

TEST_F(PlainSet, ExtraAcceptsTextButKeepsItsValue)
{
  TParam chain = Extra(1);
  // The store reports success but changes nothing, so a host has to read the value back to know
  // what counts. The result is not S_FALSE, as no parameter depends on an extra.
  EXPECT_EQ(chain.SetText(L"abc"), S_OK);
  const PROPVARIANT v = chain.Value();
  ASSERT_EQ(v.vt, VT_BSTR);
  EXPECT_EQ(std::wstring(v.bstrVal), L"lzma:d20");
}

TEST_F(PlainSet, ResetGivesLevelFiveAndLeavesTheRest)
{
  TParam level = Level();
  ASSERT_EQ(level.SetText(L"Ultra"), S_FALSE);
  ASSERT_EQ(level.Value().ulVal, 9u);
  // Extra(0) holds "0", which reads as VT_UI4 just while typed values are on, so the last check
  // proves that Reset left this switch alone.
  Set().SetTypedValues(1);
  Set().SetReservedFlag(1);
  // Returns to the level a new plain set has, 5 at index 3, not to the first alias value 0.
  Set().Reset();
  EXPECT_EQ(level.Value().ulVal, 5u);
  EXPECT_EQ(level.AliasIndex(), 3u);
  EXPECT_EQ(Extra(0).Value().vt, VT_UI4) << "typed values stay on";
}

TEST(ParamsSmartSet, LevelOneToNine)
{
  THeld set{CreateSet(kIIDSmartParameterSet)};
  TSmartSet smart{set.p};
  ASSERT_EQ(smart.Count(), 1u);
  TParam level;
  ASSERT_EQ(smart.QueryParameterAt(0, kIIDParameterAlias, &level.p), S_OK);
  THeld hold{level.p};
  EXPECT_TRUE(IsZero(level.ID()));
  EXPECT_EQ(Str(level.PropertyName()), L"x");
  EXPECT_EQ(level.Flags(), 0x0Fu);
  EXPECT_EQ(level.Value().ulVal, 1u);
  EXPECT_EQ(level.AliasIndex(), 0u);
  EXPECT_EQ(level.SetText(L"9 (ultra)"), S_OK) << "no parameter depends on the smart level";
  EXPECT_EQ(level.Value().ulVal, 9u);
  // The smart aliases begin with 1 at index 0, so 9 sits at index 8; in the plain set it is at 5.
  EXPECT_EQ(level.AliasIndex(), 8u);

  // A new smart set starts at the first alias value.
  THeld again{CreateSet(kIIDSmartParameterSet)};
  TParam fresh;
  ASSERT_EQ(TSmartSet{again.p}.QueryParameterAt(0, kIIDParameter, &fresh.p), S_OK);
  THeld holdFresh{fresh.p};
  // The first set still holds 9 at this point, so the 1 here shows that values are not shared
  // between sets.
  EXPECT_EQ(fresh.Value().ulVal, 1u);

  void *out = reinterpret_cast<void *>(1);
  // One past the single parameter. The output pointer is cleared, unlike the GUID that ItemID
  // leaves untouched on a bad index.
  EXPECT_EQ(smart.QueryParameterAt(1, kIIDParameter, &out), E_INVALIDARG);
  EXPECT_EQ(out, nullptr);
}

TEST(ParamsSetLifetime, ParameterKeepsTheSetAlive)
{
  void *set = CreateSet(kIIDParameterSet);
  TParam level = Parameter(set, GUID_NULL, kIIDParameterAlias);
  // One count for the set and its parameters together.
  EXPECT_EQ(AddRef(level.p), 3u);
  // Set and level count 2, the AddRef above made it 3, and this release brings it back to 2. The
  // set pointer is not used after it; the level's references keep the object alive and it still
  // takes stores.
  EXPECT_EQ(Release(set), 2u);
  EXPECT_EQ(level.SetText(L"Maximum"), S_FALSE);
  EXPECT_EQ(level.Value().ulVal, 7u);
  EXPECT_EQ(level.AliasIndex(), 4u);
  TParam extra;
  // Raises the count to 3 again, so the following releases return 2, 1 and 0. The flags are read
  // before the last one, while a reference remains.
  ASSERT_EQ(QueryInterface(level.p, kIIDParameter, &extra.p), S_OK);
  EXPECT_EQ(extra.p, level.p) << "the alias interface extends the parameter interface in place";
  EXPECT_EQ(Release(extra.p), 2u);
  EXPECT_EQ(Release(level.p), 1u);
  EXPECT_EQ(level.Flags(), 0x07u);
  EXPECT_EQ(Release(level.p), 0u);
}

TEST(ParamsSetsDeclarations, CxxDeclarationsReachTheSameSlots)
{
  // The plug-in's own declarations, used as a C++ host would use them.
  ICompressParameterSet *set = nullptr;
  ASSERT_EQ(kelPlugin().CreateObject(&kWavPack2ClassID, &IIDOf<ICompressParameterSet>(), reinterpret_cast<void **>(&set)),
            S_OK);
  EXPECT_EQ(set->GetCount(), 4u);
  GUID id;
  ASSERT_EQ(set->GetItemID(2, &id), S_OK);
  EXPECT_TRUE(id == ExtraID(1));
  ICompressParameterAlias *level = nullptr;
  ASSERT_EQ(set->QueryParameter(&GUID_NULL, &IIDOf<ICompressParameterAlias>(), reinterpret_cast<void **>(&level)), S_OK);
  EXPECT_TRUE(level->GetID() == GUID_NULL);
  EXPECT_EQ(level->GetValue().ulVal, 5u);
  EXPECT_EQ(level->GetAliasCount(), 6u);
  EXPECT_EQ(level->GetAliasValue(5).ulVal, 9u);
  EXPECT_EQ(std::wstring(level->GetAliasDisplayName(5)), L"@Ultra");
  EXPECT_EQ(level->SetValue(UI4(7)), S_FALSE);
  EXPECT_EQ(TParam{level}.Value().ulVal, 7u) << "the raw table sees what the declaration stored";
  set->SetTypedValues(1);
  ICompressParameter *yx = nullptr;
  // A named copy, because QueryParameter takes the address of the id and ExtraID returns a
  // temporary.
  const GUID yxID = ExtraID(0);
  ASSERT_EQ(set->QueryParameter(&yxID, &IIDOf<ICompressParameter>(), reinterpret_cast<void **>(&yx)), S_OK);
  EXPECT_EQ(yx->GetValue().vt, VT_UI4);
  // Level 7 has an alias, so the extra keeps bit 0x02.
  EXPECT_EQ(yx->GetFlags(), 0x13u);
  // Both parameters hold a count on the set, so they must go before the set's own release can
  // return 0.
  yx->Release();
  level->Release();
  EXPECT_EQ(set->Release(), 0u);
}
