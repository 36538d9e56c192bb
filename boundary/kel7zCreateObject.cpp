/*
 * Keeps the list of creatable classes and builds objects from it by class ID. Registration has to
 * come before the first lookup, and the list stores bare pointers, so the class references must
 * outlive it.
 */
#include "kel7zCreateObject.h"

namespace
{
// Written only at start-up, read without a lock afterwards.
TkelRegistryList<const Tkel7zObjectClass *> &ObjectRegistry()
{
  // Built on first use, so registration works whatever order the start-up code runs in.
  static TkelRegistryList<const Tkel7zObjectClass *> list;
  return list;
}
} // namespace

void RegisterObjectClass(const Tkel7zObjectClass *cls) { ObjectRegistry().Add(CheckPointer(cls)); }

size_t ObjectClassCount() { return ObjectRegistry().Count(); }

const Tkel7zObjectClass *ObjectClassAt(size_t index)
{
  CheckArgument(index < ObjectRegistry().Count());
  return ObjectRegistry()[index];
}

void ClearObjectRegistry() { ObjectRegistry().Clear(); }

HRESULT CreateObjectFromRegistry(const GUID *clsid, const GUID *iid, void **out)
{
  CheckPointer(out);
  *out = nullptr;
  CheckPointer(clsid);
  CheckPointer(iid);
  HRESULT result = E_NOINTERFACE;
  TkelRegistryList<const Tkel7zObjectClass *> &list = ObjectRegistry();
  for (size_t i = 0; i < list.Count(); ++i)
  {
    const Tkel7zObjectClass *cls = list[i];
    if (cls->GetClassID() != *clsid)
      continue;
    // Held by an IUnknown reference, so that a refused interface destroys it.
    TkelComPtr<IUnknown> instance(static_cast<IUnknown *>(cls->CreateInstance()));
    // A successful query takes its own reference, which keeps the object alive when instance lets
    // go. After a refusal the search goes on to later entries with the same class ID.
    result = instance->QueryInterface(*iid, out);
    if (result == S_OK)
      break;
    *out = nullptr;
  }
  return result;
}
