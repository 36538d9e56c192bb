// The parameter model through a small set of typed parameters built from the
// core classes (the WavPack sets have only levels and fixed texts): limits,
// booleans, texts, 64-bit values, master conditions and the lifetime shared
// between a set and its parameters. Called through the raw function tables.
#include <gtest/gtest.h>

#include "codecs/kel7zWavPackClasses.h"
#include "codecs/extensions/kel7zWavPackParameterSets.h"
#include "params/kel7zParamLevel.h"
#include "params/kel7zParamSet.h"
#include "paramsHostCalls.h"

using namespace params_host;

namespace
{
// Ids differ in the last byte alone. Param() finds a parameter by this id, so two parameters of
// one set must not share a number; 0xFF is taken by the set's ClassID.
constexpr GUID TestID(Byte n) { return GUID{0x1D1D1D1D, 0x0001, 0x0002, {0, 0, 0, 0, 0, 0, 0, n}}; }

class TTypedParam : public Tkel7zParameter
{
public:
  TTypedParam(Tkel7zParameterSet *owner, Byte id, VARTYPE vt, UInt32 minimum, UInt32 maximum)
      : Tkel7zParameter(owner)
  {
    SetID(TestID(id));
    SetValueType(vt);
    // Zero means "set no limit", not a limit of zero. idOpen passes (1, 0) and gets a minimum
    // without a maximum: 0 is refused there and 4000000000 is taken.
    if (minimum)
      SetMinimumUInt32(minimum);
    if (maximum)
      SetMaximumUInt32(maximum);
  }
};

// VT_UI4 with the aliases "Ten", "Twenty", "Thirty" (indexes 0, 1, 2).
class TModeParam : public Tkel7zParameterAlias
{
public:
  TModeParam(Tkel7zParameterSet *owner) : Tkel7zParameterAlias(owner)
  {
    SetID(TestID(20));
    SetValueType(VT_UI4);
    // The order of these calls fixes the indexes that the master conditions of TTestSet compare
    // with. The first alias also gives the starting value, 10, so a new one placed ahead of it
    // would change both.
    AddAliasUInt32(L"Ten", 10);
    AddAliasUInt32(L"Twenty", 20);
    AddAliasUInt32(L"Thirty", 30);
  }
};

// idMode has to match the literal 20 in TModeParam, which is defined before this enum. The names
// after idChecked count on from 30, so idEqual is 31 and idChained 37.
enum : Byte
{
  idFlag = 1,
  idBig = 2,
  idText = 3,
  idRanged = 4,
  idOpen = 5,
  idMode = 20,
  idChecked = 30,
  idEqual,
  idNotEqual,
  idAbove,
  idAtLeast,
  idBelow,
  idKind7,
  idChained
};

// The masters form a small graph: the flag controls the mode and "checked", the mode controls the
// index conditions, and "equal" controls "chained". A change of the flag can thus reach "chained"
// through three links.
class TTestSet : public Tkel7zParameterSet
{
public:
  // Static so that it can be read after the set is gone. The fixture's sets raise it as well, so a
  // test must put it back to 0 before relying on it.
  static int Destroyed;
  static GUID ClassID() { return TestID(0xFF); }

  TTestSet()
  {
    Flag = kelNewParameter<TTypedParam>(this, idFlag, VT_BOOL, 0, 0);
    kelNewParameter<TTypedParam>(this, idBig, VT_UI8, 0, 0);
    kelNewParameter<TTypedParam>(this, idText, VT_BSTR, 0, 3);
    kelNewParameter<TTypedParam>(this, idRanged, VT_UI4, 1, 9);
    kelNewParameter<TTypedParam>(this, idOpen, VT_UI4, 1, 0);
    Mode = kelNewParameter<TModeParam>(this);
    // The arguments are dependent, master, condition and operand. mkChecked gets operand 0 here
    // and 1 in the loop below, and MasterConditions expects both dependents to follow the flag
    // alone.
    Tkel7zParameter::AddMaster(Mode, Flag, mkChecked, 0);
    // Kind 7 is a bare number in the last row; in each case of MasterConditions it is expected to
    // give the same answer as mkIndexBelow.
    const struct
    {
      Byte id;
      Byte kind;
    } dependents[] = {{idChecked, mkChecked}, {idEqual, mkIndexEqual},    {idNotEqual, mkIndexNotEqual},
                      {idAbove, mkIndexAbove}, {idAtLeast, mkIndexAtLeast}, {idBelow, mkIndexBelow},
                      {idKind7, 7}};
    for (const auto &d : dependents)
    {
      auto *p = kelNewParameter<TTypedParam>(this, d.id, VT_UI4, 0, 0);
      // mkChecked reads the flag; the other kinds compare the alias index of the mode with operand
      // 1. For mode 30 the index is 2, so "not equal", "above" and "at least" hold while "equal"
      // and "below" fail.
      Tkel7zParameter::AddMaster(p, d.kind == mkChecked ? Flag : static_cast<Tkel7zParameter *>(Mode), d.kind, 1);
      // Needed as the master of the chained parameter, which therefore has to be built after the
      // loop. Being a master also changes its own result: a store to idEqual returns S_FALSE, one
      // to idNotEqual S_OK.
      if (d.id == idEqual)
        Equal = p;
    }
    // Enabled only while "equal" is enabled: conditions chain.
    auto *chained = kelNewParameter<TTypedParam>(this, idChained, VT_UI4, 0, 0);
    Tkel7zParameter::AddMaster(chained, Equal, mkEnabled, 0);
  }
  ~TTestSet() override { ++Destroyed; }

  Tkel7zParameter *Flag = nullptr;
  Tkel7zParameter *Mode = nullptr;
  Tkel7zParameter *Equal = nullptr;
};
int TTestSet::Destroyed = 0;

// A set whose level cannot be built: a negative level does not fit VT_UI4.
class TBadLevelSet : public Tkel7zParameterSet
{
public:
  // Counts runs of this class's own destructor. C++ skips it when the constructor throws and
  // destroys just the finished base part, so the count stays 0 after the failure.
  static int Destroyed;
  TBadLevelSet() { Tkel7zCompressionLevelProperty::CreateWithLevels(this, {-1, 1, 3, 5, 7}); }
  ~TBadLevelSet() override { ++Destroyed; }
};
int TBadLevelSet::Destroyed = 0;

class ParamsModel : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // The conversion to the interface pointer has to come before the store into the untyped
    // FSet.p, because the raw calls expect a function table at exactly that address. A new set
    // starts with a count of zero, so AddRef gives the fixture its reference.
    ICompressParameterSet *set = kelNewParameterSet<TTestSet>();
    set->AddRef();
    FSet.p = set;
  }
  void TearDown() override
  {
    // Parameters and set share one count, so each reference taken by Param() needs its release
    // here; one left over would keep the set alive after the test.
    for (void *p : FHeld)
      Release(p);
    Release(FSet.p);
  }
  // Each call takes a new reference and hands it to FHeld, so a test can write
  // Param(idFlag).Value() and must not release the result itself.
  TParam Param(Byte id, const GUID &iid = kIIDParameter)
  {
    TParam p;
    EXPECT_EQ(FSet.QueryParameter(TestID(id), iid, &p.p), S_OK);
    FHeld.push_back(p.p);
    return p;
  }
  TSet FSet;
  std::vector<void *> FHeld;
};

// One store, made with SetText when text is set and with SetValue otherwise. S_FALSE is a success
// too: it marks a parameter that is a master, whose dependents may now have other flags.
struct TSetCase
{
  const char *name;
  Byte id;
  const wchar_t *text; // null: use value
  PROPVARIANT value;
  HRESULT expected;
};
} // namespace

// No constructor stores a value, so these are the starting rules: the minimum where there is one,
// the first alias for an alias parameter, and otherwise zero or a null text.
TEST_F(ParamsModel, DefaultsAfterCreation)
{
  EXPECT_EQ(Param(idFlag).Value().vt, VT_BOOL);
  EXPECT_EQ(Param(idFlag).Value().boolVal, 0);
  EXPECT_EQ(Param(idBig).Value().vt, VT_UI8);
  EXPECT_EQ(Param(idBig).Value().uhVal, 0u);
  EXPECT_EQ(Param(idText).Value().vt, VT_BSTR);
  EXPECT_EQ(Param(idText).Value().bstrVal, nullptr);
  EXPECT_EQ(Param(idText).Maximum().vt, VT_UI4) << "a text's limits are character counts";
  EXPECT_EQ(Param(idRanged).Value().ulVal, 1u) << "the minimum";
  EXPECT_EQ(Param(idMode).Value().ulVal, 10u) << "the first alias value";
  EXPECT_EQ(Param(idRanged).PropertyName(), nullptr) << "no property name";
  EXPECT_EQ(Param(idRanged).Flags(), UInt32(pfAvailable | pfEnabled));
}

TEST_F(ParamsModel, SetValueAcceptsAndRefuses)
{
  // The cases run in order on one set, so each starts from what earlier ones stored. After "UI4 to
  // boolean" the flag is on and the mode still has index 0, which leaves idEqual disabled; its
  // store is expected to return S_FALSE all the same.
  const TSetCase cases[] = {
      {"YES", idFlag, L"YES", {}, S_FALSE}, // the flag is a master
      {"On", idFlag, L"On", {}, S_FALSE},
      {"oFF", idFlag, L"oFF", {}, S_FALSE},
      {"true", idFlag, L"true", {}, E_INVALIDARG},
      {"'1'", idFlag, L"1", {}, E_INVALIDARG},
      {"'on '", idFlag, L"on ", {}, E_INVALIDARG},
      {"empty", idFlag, L"", {}, E_INVALIDARG},
      {"UI4 to boolean", idFlag, nullptr, UI4(3), S_FALSE},
      {"UI8 -1 text", idBig, L"-1", {}, E_INVALIDARG},
      {"UI8 hex", idBig, L"$FFFFFFFFFF", {}, S_OK},
      {"text abc", idText, L"abc", {}, S_OK},
      {"text abcd", idText, L"abcd", {}, E_INVALIDARG},
      {"text from UI8", idText, nullptr, UI8(7), S_OK},
      {"ranged 0", idRanged, nullptr, UI4(0), E_INVALIDARG},
      {"ranged 10", idRanged, nullptr, UI4(10), E_INVALIDARG},
      {"ranged 9", idRanged, nullptr, UI4(9), S_OK},
      {"ranged ' 42'", idRanged, L" 42", {}, E_INVALIDARG},
      {"open 0 below min", idOpen, nullptr, UI4(0), E_INVALIDARG},
      {"open 4000000000", idOpen, nullptr, UI4(4000000000u), S_OK},
      {"dependent, master of nobody", idNotEqual, L"0x2A", {}, S_OK},
      {"master through mkEnabled", idEqual, L"0x2A", {}, S_FALSE},
  };
  for (const TSetCase &c : cases)
  {
    SCOPED_TRACE(c.name);
    TParam p = Param(c.id);
    // The copy is shallow: for a text it holds the pointer, not the characters. The uhVal
    // comparison below therefore also notices a refused store that rebuilt an equal string at
    // another address.
    const PROPVARIANT before = p.Value();
    const HRESULT hr = c.text ? p.SetText(c.text) : p.SetValue(c.value);
    EXPECT_EQ(hr, c.expected);
    if (hr == E_INVALIDARG)
    {
      const PROPVARIANT after = p.Value();
      EXPECT_EQ(after.vt, before.vt);
      EXPECT_EQ(after.uhVal, before.uhVal) << "a refused value leaves the old one (and its text) in place";
    }
  }
}

TEST_F(ParamsModel, ConversionsOnStore)
{
  TParam text = Param(idText), big = Param(idBig), flag = Param(idFlag), open = Param(idOpen);
  // With typed values off a text comes back as VT_BSTR, which the bstrVal check needs.
  FSet.SetTypedValues(0);
  // True becomes the word "on" in a text parameter and 1 in a numeric one, not the all-ones
  // pattern of VARIANT_TRUE. "on" fits idText's maximum of 3 characters, and 1 just meets the
  // minimum of idOpen.
  ASSERT_EQ(text.SetValue(Bool(true)), S_OK);
  EXPECT_EQ(std::wstring(text.Value().bstrVal), L"on");
  ASSERT_EQ(big.SetValue(Bool(true)), S_OK);
  EXPECT_EQ(big.Value().uhVal, 1u);
  ASSERT_EQ(open.SetValue(Bool(true)), S_OK);
  EXPECT_EQ(open.Value().ulVal, 1u);
  ASSERT_EQ(flag.SetText(L"yes"), S_FALSE);
  EXPECT_EQ(flag.Value().boolVal, VARIANT_TRUE);
  // A leading x marks hexadecimal, so "x10" is 16 rather than ten.
  ASSERT_EQ(big.SetText(L"x10"), S_OK);
  EXPECT_EQ(big.Value().uhVal, 16u);
}

TEST(ParamsModelText, LargeUnsignedBecomesNegativeText)
{
  // A text parameter without limits.
  class TSet1 : public Tkel7zParameterSet
  {
  public:
    TSet1() { P = kelNewParameter<TTypedParam>(this, 1, VT_BSTR, 0, 0); }
    Tkel7zParameter *P;
  };
  TSet1 *set = kelNewParameterSet<TSet1>();
  ICompressParameterSet *intf = set;
  intf->AddRef();
  TParam p;
  ASSERT_EQ(TSet{intf}.QueryParameter(TestID(1), kIIDParameter, &p.p), S_OK);
  // 2^63 does not fit a signed 64-bit number. The text is made from the same bits read as signed,
  // which gives -2^63. Its 20 characters would break the limit of 3 that idText has, hence a set
  // of its own.
  ASSERT_EQ(p.SetValue(UI8(UInt64(1) << 63)), S_OK);
  EXPECT_EQ(std::wstring(p.Value().bstrVal), L"-9223372036854775808");
  Release(p.p);
  EXPECT_EQ(intf->Release(), 0u);
}

TEST_F(ParamsModel, MasterConditions)
{
  // Mode value -> alias index: 10 -> 0, 20 -> 1, 30 -> 2, 25 (no alias) -> 0.
  struct Case
  {
    const char *name;
    bool flag;
    UInt32 mode;
    // For index 1 "equal" and "at least" hold, for index 0 "not equal" and "below". "chained"
    // repeats "equal" in every row.
    bool checked, equal, notEqual, above, atLeast, below, kind7, chained, modeEnabled;
  } cases[] = {
      {"flag on, index 0", true, 10, true, false, true, false, false, true, true, false, true},
      {"flag on, index 1", true, 20, true, true, false, false, true, false, false, true, true},
      {"flag on, index 2", true, 30, true, false, true, true, true, false, false, false, true},
      {"flag on, no alias", true, 25, true, false, true, false, false, true, true, false, true},
      // The mode is disabled while the flag is off, and so is everything that
      // depends on the mode, whatever its index.
      {"flag off, index 1", false, 20, false, false, false, false, false, false, false, false, false},
      {"flag off, index 0", false, 10, false, false, false, false, false, false, false, false, false},
  };
  TParam flag = Param(idFlag), mode = Param(idMode, kIIDParameterAlias);
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    // The flag goes first, so in the last two rows the mode is stored while already disabled,
    // which is no reason to refuse it. S_FALSE comes back even when the value does not change, as
    // for the flag in the second row.
    EXPECT_EQ(flag.SetValue(Bool(c.flag)), S_FALSE);
    EXPECT_EQ(mode.SetValue(UI4(c.mode)), S_FALSE);
    // Flags are asked for after both stores, since the enabled bit follows the masters' current
    // values. Each call adds a reference that TearDown frees.
    auto enabled = [&](Byte id) { return (Param(id).Flags() & pfEnabled) != 0; };
    EXPECT_EQ(enabled(idMode), c.modeEnabled);
    EXPECT_EQ(enabled(idChecked), c.checked);
    EXPECT_EQ(enabled(idEqual), c.equal);
    EXPECT_EQ(enabled(idNotEqual), c.notEqual);
    EXPECT_EQ(enabled(idAbove), c.above);
    EXPECT_EQ(enabled(idAtLeast), c.atLeast);
    EXPECT_EQ(enabled(idBelow), c.below);
    EXPECT_EQ(enabled(idKind7), c.kind7);
    EXPECT_EQ(enabled(idChained), c.chained);
    EXPECT_EQ(Param(idEqual).Flags() & pfAvailable, UInt32(pfAvailable)) << "own flags never change";
  }
}

TEST_F(ParamsModel, AliasByDisplayName)
{
  TParam mode = Param(idMode, kIIDParameterAlias);
  // Names match without regard to case, and what is stored is the alias's number, not its text.
  EXPECT_EQ(mode.SetText(L"twenty"), S_FALSE) << "the mode is a master";
  EXPECT_EQ(mode.Value().ulVal, 20u);
  EXPECT_EQ(mode.AliasIndex(), 1u);
  EXPECT_EQ(mode.SetText(L"Forty"), E_INVALIDARG);
  EXPECT_EQ(mode.Value().ulVal, 20u);
}

TEST_F(ParamsModel, QueryInterfaceOfParameters)
{
  struct Case
  {
    const char *name;
    Byte id;
    GUID iid;
    HRESULT expected;
  } cases[] = {
      {"plain as alias", idRanged, kIIDParameterAlias, E_NOINTERFACE},
      {"plain as icon", idRanged, kIIDParameterAliasIcon, E_NOINTERFACE},
      {"plain as unknown", idRanged, kIIDUnknown, S_OK},
      {"alias as alias", idMode, kIIDParameterAlias, S_OK},
      {"alias as icon", idMode, kIIDParameterAliasIcon, E_NOINTERFACE},
      {"alias as set", idMode, kIIDParameterSet, E_NOINTERFACE},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    TParam p = Param(c.id);
    // Starting from a non-null pointer shows that a refused query really clears it.
    void *out = reinterpret_cast<void *>(1);
    EXPECT_EQ(QueryInterface(p.p, c.iid, &out), c.expected);
    if (c.expected == S_OK)
    {
      EXPECT_EQ(out, p.p);
      Release(out);
    }
    else
      EXPECT_EQ(out, nullptr);
  }
}

TEST(ParamsModelLifetime, LastReleaseThroughEitherDestroysTheSet)
{
  for (bool parameterLast : {true, false})
  {
    SCOPED_TRACE(parameterLast ? "parameter released last" : "set released last");
    TTestSet::Destroyed = 0;
    ICompressParameterSet *set = kelNewParameterSet<TTestSet>();
    set->AddRef();
    TParam p;
    ASSERT_EQ(TSet{set}.QueryParameter(TestID(idRanged), kIIDParameter, &p.p), S_OK);
    if (parameterLast)
    {
      // Two references exist here, the test's own and the one QueryParameter took, on one shared
      // count. Dropping the first leaves 1, so the parameter can still be stored to and read.
      EXPECT_EQ(Release(set), 1u);
      EXPECT_EQ(TTestSet::Destroyed, 0);
      EXPECT_EQ(p.SetValue(UI4(4)), S_OK);
      EXPECT_EQ(p.Value().ulVal, 4u);
      EXPECT_EQ(Release(p.p), 0u);
    }
    else
    {
      EXPECT_EQ(Release(p.p), 1u);
      EXPECT_EQ(TTestSet::Destroyed, 0);
      EXPECT_EQ(Release(set), 0u);
    }
    EXPECT_EQ(TTestSet::Destroyed, 1);
  }
}

TEST(ParamsModelLifetime, FailedConstructionFreesWhatWasBuilt)
{
  TBadLevelSet::Destroyed = 0;
  try
  {
    kelNewParameterSet<TBadLevelSet>();
    ADD_FAILURE() << "a negative level must fail";
  }
  catch (const EOleSysError &e)
  {
    EXPECT_EQ(e.ResultCode, E_INVALIDARG);
  }
  EXPECT_EQ(TBadLevelSet::Destroyed, 0) << "the set's own constructor never completed";
}

TEST(ParamsModelLevels, LevelCountsOtherThanFiveOrSix)
{
  class TFour : public Tkel7zParameterSet
  {
  public:
    TFour() { L = Tkel7zCompressionLevelProperty::CreateWithLevels(this, {1, 2, 3, 4}); }
    Tkel7zCompressionLevelProperty *L;
  };
  class TFive : public Tkel7zParameterSet
  {
  public:
    TFive() { L = Tkel7zCompressionLevelProperty::CreateWithLevels(this, {2, 4, 6, 8, 10}); }
    Tkel7zCompressionLevelProperty *L;
  };
  TFour *four = kelNewParameterSet<TFour>();
  // Four levels get no aliases and, with that, no limits: 1000 is taken although the highest level
  // is 4.
  EXPECT_EQ(four->L->GetAliasCount(), 0u);
  EXPECT_EQ(four->L->GetMinimum().vt, VT_EMPTY);
  EXPECT_TRUE(four->L->SetValue(UI4(1000)));
  // No reference was added, so the test deletes the set directly; a counted set has to go through
  // Release.
  delete four;
  TFive *five = kelNewParameterSet<TFive>();
  ASSERT_EQ(five->L->GetAliasCount(), 5u);
  // Five levels are named from "@Fastest" on, while the six of the WavPack2 set begin with
  // "@Store". Starting value and maximum are the first and last level, 2 and 10.
  EXPECT_EQ(std::wstring(five->L->GetAliasDisplayName(0)), L"@Fastest");
  EXPECT_EQ(five->L->GetValue().ulVal, 2u);
  EXPECT_EQ(five->L->GetMaximum().ulVal, 10u);
  delete five;
}

TEST(ParamsWavPackSets, ResetOfTheSmartSetAndTheEncodersSet)
{
  Tkel7zSmartWavPackEncoderPropertySet *smart = kelNewParameterSet<Tkel7zSmartWavPackEncoderPropertySet>();
  smart->AddRef();
  smart->Level->SetValueUInt32(9);
  smart->Reset(); // the smart set does not offer this to the host
  EXPECT_EQ(smart->Level->GetValue().ulVal, 1u);
  smart->Release();

  // What the encoder class hands out: a plain set as its ICompressParameterSet.
  IUnknown *unk = CreateWavPackEncoderParameterSet();
  ASSERT_NE(unk, nullptr);
  TSet set{unk};
  EXPECT_EQ(set.Count(), 4u);
  TParam level;
  ASSERT_EQ(set.QueryParameter(GUID_NULL, kIIDParameterAlias, &level.p), S_OK);
  EXPECT_EQ(level.Value().ulVal, 5u);
  EXPECT_EQ(level.SetText(L"9"), S_FALSE);
  set.Reset();
  EXPECT_EQ(level.Value().ulVal, 5u);
  Release(level.p);
  void *again = nullptr;
  EXPECT_EQ(QueryInterface(unk, kIIDParameterSet, &again), S_OK);
  EXPECT_EQ(again, static_cast<void *>(unk)) << "the pointer is the ICompressParameterSet interface";
  Release(again);
  // The set arrived with one reference already counted for the caller, so no AddRef was needed and
  // this release is the last.
  EXPECT_EQ(Release(unk), 0u);
}

namespace
{
// The host's codec list as the set sees it; only its reference count matters.
class TFakeCodecsInfo2 : public TkelInterfacedObject, public ICompressCodecsInfo2
{
public:
  KEL_INTERFACED_METHODS
  HRESULT STDMETHODCALLTYPE GetNumMethods(UInt32 *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetProperty(UInt32, PROPID, PROPVARIANT *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateDecoder(UInt32, const GUID *, void **) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateEncoder(UInt32, const GUID *, void **) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ReservedSlot7() override { return E_NOTIMPL; }

protected:
  void *GetInterface(REFIID iid) override
  {
    KEL_ANSWER(ICompressCodecsInfo2)
    return TkelInterfacedObject::GetInterface(iid);
  }
};

// A plain set that wants the host's codec list, and so offers ISetCompressCodecsInfo2.
class TInfoSet : public Tkel7zParameterSet
{
public:
  // A borrowed pointer without a reference of its own; the base set holds the counted one.
  ICompressCodecsInfo2 *Seen = nullptr;
  int Calls = 0;

protected:
  void CodecsInfoChanged(ICompressCodecsInfo2 *info) override
  {
    Seen = info;
    ++Calls;
  }
  bool SuppliesCodecsInfoChanged() const override { return true; }
};
} // namespace

TEST(ParamsModelCodecsInfo, SetThatWantsTheCodecListHoldsIt)
{
  auto *info = new TFakeCodecsInfo2;
  info->AddRef();
  TInfoSet *set = kelNewParameterSet<TInfoSet>();
  ICompressParameterSet *plain = set;
  plain->AddRef();
  void *setInfo = nullptr;
  ASSERT_EQ(QueryInterface(plain, kIIDSetCodecsInfo2, &setInfo), S_OK);
  // Slots 0 to 2 are the IUnknown methods, so 3 is the first method of the interface itself. The
  // interface pointer is passed again as the explicit this argument.
  auto call = [&](void *arg) { return Slot<HRESULT (STDMETHODCALLTYPE *)(void *, void *)>(setInfo, 3)(setInfo, arg); };
  // The fake class has two bases, so the cast picks the address of the right one before the type
  // is lost in void *.
  void *infoIntf = static_cast<ICompressCodecsInfo2 *>(info);

  EXPECT_EQ(call(infoIntf), S_OK);
  EXPECT_EQ(info->RefCount(), 2) << "the set takes a reference";
  EXPECT_EQ(set->CodecsInfo(), infoIntf);
  EXPECT_EQ(set->Seen, infoIntf);
  EXPECT_EQ(call(nullptr), S_OK);
  EXPECT_EQ(info->RefCount(), 1) << "and drops it for the next one";
  EXPECT_EQ(set->Seen, nullptr);
  EXPECT_EQ(set->Calls, 2);
  // Set once more so that the dying set has a list to release. setInfo is also a reference on the
  // set and must go first, or plain->Release() would not reach 0.
  EXPECT_EQ(call(infoIntf), S_OK);
  Release(setInfo);
  EXPECT_EQ(plain->Release(), 0u);
  EXPECT_EQ(info->RefCount(), 1) << "released with the set";
  info->Release();
}

TEST(ParamsWavPackSets, EncoderClassHandsOutAFreshPlainSet)
{
  const Tkel7zCodecClass *encoder = WavPackEncoderClass();
  ASSERT_NE(encoder, nullptr);
  IUnknown *first = encoder->GetParameterSet();
  IUnknown *second = encoder->GetParameterSet();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  TParam level;
  ASSERT_EQ(TSet{first}.QueryParameter(GUID_NULL, kIIDParameterAlias, &level.p), S_OK);
  // The name matches "@Fastest" without its "@". This store goes to the first set, and the second
  // must still read 5.
  EXPECT_EQ(level.SetText(L"Fastest"), S_FALSE);
  Release(level.p);
  TParam other;
  ASSERT_EQ(TSet{second}.QueryParameter(GUID_NULL, kIIDParameter, &other.p), S_OK);
  EXPECT_EQ(other.Value().ulVal, 5u) << "each set has its own values";
  Release(other.p);
  EXPECT_EQ(TSet{second}.Count(), 4u);
  EXPECT_EQ(Release(first), 0u);
  EXPECT_EQ(Release(second), 0u);
}
