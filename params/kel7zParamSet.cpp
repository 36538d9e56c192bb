/*
 * Keeps the ordered parameters of one codec and lets a host find them by ID or index and reset
 * them. Parameters enter and leave the list through AddItem and RemoveItem, and the set deletes
 * those that are left when it goes. Creation has a second step, AfterConstruction, which can rely
 * on the overrides of the concrete class. The codec variant uses that step to tie the other
 * parameters to the level. Exceptions raised inside the host's calls become HRESULTs, or are
 * dropped where a method returns nothing.
 */
#include "kel7zParamSet.h"

#include "kel7zParamLevel.h"

// ---------------------------------------------------------------- Tkel7zParameterSet
Tkel7zParameterSet::Tkel7zParameterSet() = default;

// In a destructor the virtual call reaches this class's ClearItems, not an override. The list is
// still alive, as members are destroyed after the body, so the parameters can remove themselves
// from it.
Tkel7zParameterSet::~Tkel7zParameterSet() { ClearItems(); }

void Tkel7zParameterSet::ClearItems()
{
  // Each parameter takes itself out of the list as it goes.
  while (FItems.Count() > 0)
    delete FItems.Last();
}

void Tkel7zParameterSet::RemoveItem(Tkel7zBaseParameter *item)
{
  // An item that is not in the list is ignored.
  for (size_t i = 0; i < FItems.Count(); ++i)
    if (FItems[i] == item)
    {
      FItems.RemoveAt(i);
      return;
    }
}

Tkel7zBaseParameter *Tkel7zParameterSet::GetItemByID(const GUID &id) const
{
  for (size_t i = 0; i < FItems.Count(); ++i)
    if (FItems[i]->GetID() == id)
      return FItems[i];
  return nullptr;
}

void Tkel7zParameterSet::AfterConstruction()
{
  // The parameters must be complete before the reset, which may look them up in the list.
  AfterCreateItems();
  DoReset();
}

void Tkel7zParameterSet::DoReset()
{
  for (size_t i = 0; i < FItems.Count(); ++i)
    FItems[i]->Reset();
}

void *Tkel7zParameterSet::GetInterface(REFIID iid)
{
  // The class implements both set interfaces, so this flag decides which one a host can obtain: a
  // smart set hides the plain one and a plain set hides the smart one.
  if (FSmart)
  {
    if (iid == IIDOf<ICompressParameterSet>() || iid == IIDOf<ISetCompressCodecsInfo2>())
      return nullptr;
  }
  else
  {
    if (iid == IIDOf<ISmartCompressParameterSet>())
      return nullptr;
    if (iid == IIDOf<ISetCompressCodecsInfo2>() && !SuppliesCodecsInfoChanged())
      return nullptr;
  }
  KEL_ANSWER(ISmartCompressParameterSet)
  KEL_ANSWER(ISetCompressCodecsInfo2)
  KEL_ANSWER(ICompressParameterSet)
  return Tkel7zObject::GetInterface(iid);
}

void STDMETHODCALLTYPE Tkel7zParameterSet::SetReservedFlag(Int32 flag)
{
  FReservedFlag = flag != 0;
  // The flag stays stored even when the hook throws.
  try
  {
    ReservedFlagChanged(FReservedFlag);
  }
  catch (...)
  {
  }
}

void STDMETHODCALLTYPE Tkel7zParameterSet::Reset()
{
  try
  {
    DoReset();
  }
  catch (...)
  {
  }
}

HRESULT STDMETHODCALLTYPE Tkel7zParameterSet::GetItemID(UInt32 index, GUID *id)
{
  KEL_GUARD_BEGIN
  CheckArgument(index < FItems.Count());
  CheckPointer(id);
  *id = FItems[index]->GetID();
  return S_OK;
  KEL_GUARD_END
}

HRESULT STDMETHODCALLTYPE Tkel7zParameterSet::QueryParameter(const GUID *id, const GUID *iid, void **out)
{
  if (!out)
    return E_POINTER;
  *out = nullptr;
  try
  {
    CheckPointer(id);
    CheckPointer(iid);
    Tkel7zBaseParameter *item = GetItemByID(*id);
    // An unknown ID gives E_INVALIDARG; for a known ID the result is the parameter's own answer to
    // the requested interface.
    if (!item)
      RaiseHResult(E_INVALIDARG);
    return item->QueryInterface(*iid, out);
  }
  catch (...)
  {
    *out = nullptr;
    return HResultFromCurrentException();
  }
}

void STDMETHODCALLTYPE Tkel7zParameterSet::SetTypedValues(Int32 flag)
{
  FTypedValues = flag != 0;
  try
  {
    TypedValuesChanged(FTypedValues);
  }
  catch (...)
  {
    // The method has no result to report a failure with.
  }
}

HRESULT STDMETHODCALLTYPE Tkel7zParameterSet::QueryParameterAt(UInt32 index, const GUID *iid, void **out)
{
  if (!out)
    return E_POINTER;
  *out = nullptr;
  try
  {
    CheckPointer(iid);
    // The host's index is checked: reading past the list would be out of bounds.
    CheckArgument(index < FItems.Count());
    return FItems[index]->QueryInterface(*iid, out);
  }
  catch (...)
  {
    *out = nullptr;
    return HResultFromCurrentException();
  }
}

HRESULT STDMETHODCALLTYPE Tkel7zParameterSet::SetCompressCodecsInfo2(ICompressCodecsInfo2 *info)
{
  KEL_GUARD_BEGIN
  FCodecsInfo = info;
  // The hook runs after the pointer is stored, so it can already use CodecsInfo().
  CodecsInfoChanged(info);
  return S_OK;
  KEL_GUARD_END
}

// ---------------------------------------------------------------- Tkel7zCodecParameterSet
Tkel7zParameter *Tkel7zCodecParameterSet::LevelParameter() const
{
  // The cast also gives null for a null item, so a missing level and one of another class end in
  // the same failure.
  auto *level = dynamic_cast<Tkel7zParameter *>(GetItemByID(CompressionLevelID));
  if (!level)
    RaiseHResult(E_UNEXPECTED);
  return level;
}

// This also runs during creation, so a set without a level parameter cannot be created.
void Tkel7zCodecParameterSet::DoReset() { LevelParameter()->SetValueUInt32(5); }

void Tkel7zCodecParameterSet::AfterConstruction()
{
  Tkel7zParameterSet::AfterConstruction();
  // Every other parameter is enabled only while the level's alias index is
  // above 0, i.e. not at "@Store".
  Tkel7zParameter *level = LevelParameter();
  // The level is skipped so that it does not become its own master. With the default table, the
  // reset to 5 gives alias index 3, which meets the condition, while value 0 gives index 0 and
  // does not.
  for (UInt32 i = 0; i < GetCount(); ++i)
    if (auto *p = dynamic_cast<Tkel7zParameter *>(GetItem(i)))
      if (p != level)
        Tkel7zParameter::AddMaster(p, level, mkIndexAbove, 0);
}

// ---------------------------------------------------------------- registration
void RegisterParameterSetClass(const Tkel7zObjectClass *cls) { RegisterObjectClass(cls); }
