/*
 * Adapts parameter objects to a C-style interface table and implements how a parameter stores,
 * limits and resets its value. A host call enters through a plain function, finds its object with
 * Obj and goes on to a virtual method, so derived classes can change the answer behind the same
 * table. A new value is converted to the parameter's type, checked against the limits and only
 * then stored. Flags are worked out on request from the parameter's own bits and the state of its
 * masters. The value type has to be set before limits or values, because both are converted to it.
 */
#include "kel7zParam.h"

#include "../boundary/kel7zUtils.h"
#include "../platform/kelOleStr.h"
#include "kel7zParamSet.h"

// ---------------------------------------------------------------- function table
// The host calls these plain functions through the table; each reaches the
// object behind the interface record. Getters fall back to a neutral answer
// rather than let an exception cross into the host, and a by-value getter given
// no storage writes nothing. Like a function returning a record in memory, a
// by-value getter also gives the storage address back.
namespace
{
Tkel7zBaseParameter *Obj(ICompressParameter *self) { return Tkel7zBaseParameter::FromInterface(self); }

HRESULT STDMETHODCALLTYPE IntfQueryInterface(ICompressParameter *self, const GUID *iid, void **out)
{
  if (!out)
    return E_POINTER;
  *out = nullptr;
  if (!iid)
    return E_POINTER;
  return Obj(self)->QueryInterface(*iid, out);
}

// Counting on the owner means that a reference to one parameter keeps the whole set alive, masters
// and siblings included.
ULONG STDMETHODCALLTYPE IntfAddRef(ICompressParameter *self) { return Obj(self)->Owner()->ObjAddRef(); }
ULONG STDMETHODCALLTYPE IntfRelease(ICompressParameter *self) { return Obj(self)->Owner()->ObjRelease(); }

GUID * STDMETHODCALLTYPE IntfGetID(GUID *result, ICompressParameter *self)
{
  if (result)
    *result = Obj(self)->GetID();
  return result;
}

Int32 STDMETHODCALLTYPE IntfGetReserved1(ICompressParameter *self) { return Obj(self)->GetReserved1(); }
const wchar_t * STDMETHODCALLTYPE IntfGetDisplayName(ICompressParameter *self) { return Obj(self)->GetDisplayName(); }

UInt32 STDMETHODCALLTYPE IntfGetFlags(ICompressParameter *self)
{
  try
  {
    return Obj(self)->GetFlags();
  }
  catch (...)
  {
    return 0;
  }
}

UInt32 STDMETHODCALLTYPE IntfGetValueType(ICompressParameter *self) { return Obj(self)->GetValueType(); }
Int32 STDMETHODCALLTYPE IntfGetReserved2(ICompressParameter *self) { return Obj(self)->GetReserved2(); }
Int32 STDMETHODCALLTYPE IntfGetReserved3(ICompressParameter *self) { return Obj(self)->GetReserved3(); }

PROPVARIANT * STDMETHODCALLTYPE IntfGetMinimum(PROPVARIANT *result, ICompressParameter *self)
{
  if (result)
    *result = Obj(self)->GetMinimum();
  return result;
}

PROPVARIANT * STDMETHODCALLTYPE IntfGetMaximum(PROPVARIANT *result, ICompressParameter *self)
{
  if (result)
    *result = Obj(self)->GetMaximum();
  return result;
}

PROPVARIANT * STDMETHODCALLTYPE IntfGetValue(PROPVARIANT *result, ICompressParameter *self)
{
  if (!result)
    return result;
  try
  {
    *result = Obj(self)->GetValue();
  }
  catch (...)
  {
    *result = EmptyPropValue();
  }
  return result;
}

HRESULT STDMETHODCALLTYPE IntfSetValue(ICompressParameter *self, const PROPVARIANT *value)
{
  KEL_GUARD_BEGIN
  CheckPointer(value);
  // S_FALSE is still a success code: the value was stored, but other parameters depend on this
  // one, so their flags may now read differently.
  return Obj(self)->SetValue(*value) ? S_OK : S_FALSE;
  KEL_GUARD_END
}

const wchar_t * STDMETHODCALLTYPE IntfGetPropertyName(ICompressParameter *self) { return Obj(self)->GetPropertyName(); }

UInt32 STDMETHODCALLTYPE IntfGetAliasCount(ICompressParameter *self)
{
  try
  {
    return Obj(self)->GetAliasCount();
  }
  catch (...)
  {
    return 0;
  }
}

UInt32 STDMETHODCALLTYPE IntfGetAliasIndex(ICompressParameter *self)
{
  try
  {
    return Obj(self)->GetAliasIndex();
  }
  catch (...)
  {
    return 0;
  }
}

const wchar_t * STDMETHODCALLTYPE IntfGetAliasDisplayName(ICompressParameter *self, UInt32 index)
{
  try
  {
    return Obj(self)->GetAliasDisplayName(index);
  }
  catch (...)
  {
    return nullptr;
  }
}

PROPVARIANT * STDMETHODCALLTYPE IntfGetAliasValue(PROPVARIANT *result, ICompressParameter *self, UInt32 index)
{
  if (!result)
    return result;
  try
  {
    *result = Obj(self)->GetAliasValue(index);
  }
  catch (...)
  {
    result->vt = VT_EMPTY;
  }
  return result;
}

UInt32 STDMETHODCALLTYPE IntfGetAliasIcon(ICompressParameter *self, UInt32 a, UInt32 b, UInt32 c)
{
  try
  {
    return Obj(self)->GetAliasIcon(a, b, c);
  }
  catch (...)
  {
    return 0;
  }
}

const ICompressParameterAliasIconVtbl kParameterTable = {
    {{IntfQueryInterface, IntfAddRef, IntfRelease, IntfGetID, IntfGetReserved1, IntfGetDisplayName, IntfGetFlags,
      IntfGetValueType, IntfGetReserved2, IntfGetReserved3, IntfGetMinimum, IntfGetMaximum, IntfGetValue,
      IntfSetValue, IntfGetPropertyName},
     IntfGetAliasCount,
     IntfGetAliasIndex,
     IntfGetAliasDisplayName,
     IntfGetAliasValue},
    IntfGetAliasIcon};
} // namespace

// ---------------------------------------------------------------- Tkel7zBaseParameter
Tkel7zBaseParameter::Tkel7zBaseParameter(Tkel7zParameterSet *owner) : FOwner(CheckPointer(owner))
{
  // The address of the innermost table is stored, yet the object sits in the full alias-icon
  // table, so a host that was granted a larger interface finds the extra entries right behind
  // these.
  FIntf.Vtbl = &kParameterTable.Alias.Parameter;
  FIntf.Object = this;
  // The derived part does not exist yet at this point, so AddItem may record the pointer but must
  // not call the parameter's virtual methods.
  FOwner->AddItem(this);
}

Tkel7zBaseParameter::~Tkel7zBaseParameter() { FOwner->RemoveItem(this); }

void Tkel7zBaseParameter::SetValueUInt32(UInt32 n) { SetValue(UInt32PropValue(n)); }

HRESULT Tkel7zBaseParameter::QueryInterface(REFIID iid, void **out)
{
  *out = nullptr;
  // IUnknown is answered with the parameter's own pointer: the host's object
  // rules expect every interface to answer it.
  bool answered = iid == IIDOf<ICompressParameter>() || iid == IIDOf<IUnknown>();
  // The alias answer follows the current alias count, so the same parameter can refuse this
  // interface while its list is empty and grant it later.
  if (iid == IIDOf<ICompressParameterAlias>())
    answered = HasAliases();
  else if (iid == IIDOf<ICompressParameterAliasIcon>())
    answered = HasAliasIcons();
  if (!answered)
    return E_NOINTERFACE;
  *out = &FIntf;
  // This reference is the one the host gives back through IntfRelease, which also goes to the
  // owner.
  FOwner->ObjAddRef();
  return S_OK;
}

// ---------------------------------------------------------------- Tkel7zParameter
Tkel7zParameter::Tkel7zParameter(Tkel7zParameterSet *owner) : Tkel7zBaseParameter(owner)
{
  FFlags = pfAvailable | pfEnabled;
}

Tkel7zParameter::~Tkel7zParameter()
{
  // A destructor must not raise; every value type held here clears cleanly.
  ClearPropValue(FMinimum);
  ClearPropValue(FMaximum);
  ClearPropValue(FValue);
}

void Tkel7zParameter::SetLimit(PROPVARIANT &limit, const PROPVARIANT &source)
{
  // The target type is read at this moment. For a numeric parameter, a limit held in any other
  // type is later treated by LimitOf as no limit, so a type change calls for setting the limits
  // again.
  CheckHResult(ConvertPropValue(source, FValueType == VT_BSTR ? VARTYPE(VT_UI4) : FValueType, limit));
}

void Tkel7zParameter::SetMinimum(const PROPVARIANT &source) { SetLimit(FMinimum, source); }
void Tkel7zParameter::SetMaximum(const PROPVARIANT &source) { SetLimit(FMaximum, source); }

namespace
{
// A limit of the given type as a number, or 0 (no limit) when it is of another
// type or not set.
UInt64 LimitOf(const PROPVARIANT &limit, VARTYPE type)
{
  if (limit.vt != type)
    return 0;
  return type == VT_UI4 ? limit.ulVal : limit.uhVal;
}

void CheckRange(UInt64 n, UInt64 minimum, UInt64 maximum)
{
  // Zero switches a bound off, and both bounds are inclusive: with minimum 0 and maximum 9, 9
  // passes and 10 raises E_INVALIDARG.
  if (minimum != 0 && n < minimum)
    RaiseHResult(E_INVALIDARG);
  if (maximum != 0 && n > maximum)
    RaiseHResult(E_INVALIDARG);
}
} // namespace

void Tkel7zParameter::CheckLimits(const PROPVARIANT &value) const
{
  switch (FValueType)
  {
  case VT_UI4:
    CheckRange(value.ulVal, LimitOf(FMinimum, VT_UI4), LimitOf(FMaximum, VT_UI4));
    break;
  case VT_UI8:
    CheckRange(value.uhVal, LimitOf(FMinimum, VT_UI8), LimitOf(FMaximum, VT_UI8));
    break;
  case VT_BSTR:
  {
    // For text the limits apply to the number of characters before the first null: with a minimum
    // of 4, "abc" counts 3 and is refused.
    const UInt64 length = std::wcslen(BstrText(value.bstrVal));
    const UInt64 minimum = FMinimum.vt == VT_UI8 ? FMinimum.uhVal : LimitOf(FMinimum, VT_UI4);
    const UInt64 maximum = FMaximum.vt == VT_UI8 ? FMaximum.uhVal : LimitOf(FMaximum, VT_UI4);
    CheckRange(length, minimum, maximum);
    break;
  }
  default:
    break;
  }
}

bool Tkel7zParameter::SetValue(const PROPVARIANT &source)
{
  PROPVARIANT temp = EmptyPropValue();
  try
  {
    // Conversion and checking work on a temporary, so a value of the wrong kind or out of range
    // raises while FValue still holds the previous one.
    CheckHResult(ConvertPropValue(source, FValueType, temp));
    CheckLimits(temp);
    CheckHResult(ConvertPropValue(temp, FValueType, FValue));
  }
  catch (...)
  {
    ClearPropValue(temp);
    throw;
  }
  ClearPropValue(temp);
  return !FHasDependents;
}

void Tkel7zParameter::Reset()
{
  CheckHResult(ClearPropValue(FValue));
  switch (FValueType)
  {
  case VT_EMPTY:
  case VT_BSTR:
  case VT_BOOL:
  case VT_UI4:
  case VT_UI8:
    break;
  default:
    // Checked before the type is written, so the value stays clearable.
    RaiseHResult(E_INVALIDARG);
  }
  FValue.vt = FValueType;
  PROPVARIANT source = EmptyPropValue();
  // The default is the first alias, else the minimum if it has the value type, else zero, false or
  // null text. A VT_UI4 parameter with minimum 5 and no aliases resets to 5. The source is a
  // borrowed bitwise copy and must not be cleared here.
  if (HasAliases())
    source = GetAliasValue(0);
  else if (FMinimum.vt == FValueType)
    source = FMinimum;
  switch (FValueType)
  {
  case VT_BOOL:
    FValue.boolVal = source.vt == VT_BOOL ? source.boolVal : VARIANT_FALSE;
    break;
  case VT_UI4:
    FValue.ulVal = source.vt == VT_UI4 ? source.ulVal : 0;
    break;
  case VT_UI8:
    FValue.uhVal = source.vt == VT_UI8 ? source.uhVal : 0;
    break;
  case VT_BSTR:
    // Null goes in first, so that a failed allocation leaves a text value that can still be
    // cleared.
    FValue.bstrVal = nullptr;
    if (HasAliases() && source.vt == VT_BSTR && source.bstrVal)
    {
      // The alias keeps its own string, so the value needs a separate copy; sharing the pointer
      // would free it twice.
      FValue.bstrVal = SysAllocString(source.bstrVal);
      if (!FValue.bstrVal)
        throw EOutOfMemory();
    }
    break;
  default:
    break;
  }
}

bool Tkel7zParameter::ConditionHolds(const Tkel7zMasterRec &rec)
{
  const Tkel7zBaseParameter *m = rec.Master;
  switch (rec.Kind)
  {
  case mkEnabled:
    // GetFlags of the master tests the master's own masters in turn, so disabling one parameter
    // disables the whole chain below it. Masters must therefore never form a cycle, or this
    // recursion would not end.
    return (m->GetFlags() & pfEnabled) != 0;
  case mkChecked:
  {
    const PROPVARIANT v = m->GetValue();
    // Only a boolean false fails: a VT_UI4 value of 0 still counts as checked.
    return !(v.vt == VT_BOOL && v.boolVal == 0);
  }
  case mkIndexEqual:
    // The comparison is unsigned, so a negative Value turns into a very large index: -1 becomes
    // 4294967295.
    return m->GetAliasIndex() == UInt32(rec.Value);
  case mkIndexNotEqual:
    return m->GetAliasIndex() != UInt32(rec.Value);
  case mkIndexAbove:
    return m->GetAliasIndex() > UInt32(rec.Value);
  case mkIndexAtLeast:
    return m->GetAliasIndex() >= UInt32(rec.Value);
  case mkIndexBelow:
  case 7:
    return m->GetAliasIndex() < UInt32(rec.Value);
  default:
    return true;
  }
}

UInt32 Tkel7zParameter::GetFlags() const
{
  // Works on a copy, so the enabled bit returns by itself once all conditions hold again. With own
  // flags 0x03, one failed condition gives 0x01.
  UInt32 flags = FFlags;
  for (size_t i = 0; i < FMasters.Count(); ++i)
    if (!ConditionHolds(FMasters[i]))
      flags &= ~UInt32(pfEnabled);
  return flags;
}

void Tkel7zParameter::AddMaster(Tkel7zParameter *dependent, Tkel7zParameter *master, Byte kind, Int32 value)
{
  // Adding (mkIndexEqual, 2) leaves two records, that one and (mkEnabled, 0), and both must hold.
  // The inner call passes mkEnabled, which ends the recursion after one step. The record keeps a
  // plain pointer, so the master has to exist whenever the dependent's flags are read.
  dependent->FMasters.Add(Tkel7zMasterRec{master, kind, value});
  master->FHasDependents = true;
  if (kind != mkEnabled)
    AddMaster(dependent, master, mkEnabled, 0);
}
