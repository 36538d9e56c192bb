// The parameter interfaces through which a host lists and edits coder settings.
//
// The set interfaces are ordinary COM interfaces (interface pointer first). The
// parameter interfaces are not: their methods that give a GUID or a PROPVARIANT
// by value take the address of the caller's storage as the FIRST argument,
// ahead of the interface pointer. A C++ virtual method cannot have that binary
// form (the Itanium ABI passes `this` first and returns 16-byte records in
// registers), so the parameter interfaces are declared as explicit function
// tables. Slot order is binary layout: never reorder. Every slot uses the
// host's standard calling convention (__stdcall on 32-bit Windows).
#pragma once

#include "../boundary/kel7z.h"

// ---------------------------------------------------------------- parameters
struct ICompressParameter;

// Slots 0..14. The by-value getters write *result and give back its address.
struct ICompressParameterVtbl
{
  HRESULT (STDMETHODCALLTYPE *QueryInterface)(ICompressParameter *self, const GUID *iid, void **out);
  ULONG (STDMETHODCALLTYPE *AddRef)(ICompressParameter *self);
  ULONG (STDMETHODCALLTYPE *Release)(ICompressParameter *self);
  GUID *(STDMETHODCALLTYPE *GetID)(GUID *result, ICompressParameter *self);
  Int32 (STDMETHODCALLTYPE *GetReserved1)(ICompressParameter *self);
  const wchar_t *(STDMETHODCALLTYPE *GetDisplayName)(ICompressParameter *self);
  UInt32 (STDMETHODCALLTYPE *GetFlags)(ICompressParameter *self);
  UInt32 (STDMETHODCALLTYPE *GetValueType)(ICompressParameter *self);
  Int32 (STDMETHODCALLTYPE *GetReserved2)(ICompressParameter *self);
  Int32 (STDMETHODCALLTYPE *GetReserved3)(ICompressParameter *self);
  PROPVARIANT *(STDMETHODCALLTYPE *GetMinimum)(PROPVARIANT *result, ICompressParameter *self);
  PROPVARIANT *(STDMETHODCALLTYPE *GetMaximum)(PROPVARIANT *result, ICompressParameter *self);
  PROPVARIANT *(STDMETHODCALLTYPE *GetValue)(PROPVARIANT *result, ICompressParameter *self);
  HRESULT (STDMETHODCALLTYPE *SetValue)(ICompressParameter *self, const PROPVARIANT *value);
  const wchar_t *(STDMETHODCALLTYPE *GetPropertyName)(ICompressParameter *self);
};

// Slots 15..18 after the parameter's 15.
struct ICompressParameterAliasVtbl
{
  ICompressParameterVtbl Parameter;
  UInt32 (STDMETHODCALLTYPE *GetAliasCount)(ICompressParameter *self);
  UInt32 (STDMETHODCALLTYPE *GetAliasIndex)(ICompressParameter *self);
  const wchar_t *(STDMETHODCALLTYPE *GetAliasDisplayName)(ICompressParameter *self, UInt32 index);
  PROPVARIANT *(STDMETHODCALLTYPE *GetAliasValue)(PROPVARIANT *result, ICompressParameter *self, UInt32 index);
};

// Slot 19 after the alias interface's 19.
struct ICompressParameterAliasIconVtbl
{
  ICompressParameterAliasVtbl Alias;
  UInt32 (STDMETHODCALLTYPE *GetAliasIcon)(ICompressParameter *self, UInt32 a, UInt32 b, UInt32 c);
};

static_assert(sizeof(ICompressParameterVtbl) == 15 * sizeof(void *), "ICompressParameter has 15 slots");
static_assert(sizeof(ICompressParameterAliasVtbl) == 19 * sizeof(void *), "ICompressParameterAlias has 19 slots");
static_assert(sizeof(ICompressParameterAliasIconVtbl) == 20 * sizeof(void *), "ICompressParameterAliasIcon has 20 slots");

// An interface pointer points at the table pointer. The inline members call
// through the table as a host would (they are conveniences, not the binary form).
struct ICompressParameter
{
  KEL_INTERFACE_ID(0xE6F284CD, 0x8084, 0x4E66, 0x82, 0x7C, 0x3D, 0x7E, 0x07, 0x3D, 0x32, 0x6C)
  const ICompressParameterVtbl *Vtbl;

  HRESULT QueryInterface(REFIID id, void **out) { return Vtbl->QueryInterface(this, &id, out); }
  ULONG AddRef() { return Vtbl->AddRef(this); }
  ULONG Release() { return Vtbl->Release(this); }
  GUID GetID()
  {
    GUID g;
    Vtbl->GetID(&g, this);
    return g;
  }
  const wchar_t *GetDisplayName() { return Vtbl->GetDisplayName(this); }
  UInt32 GetFlags() { return Vtbl->GetFlags(this); }
  UInt32 GetValueType() { return Vtbl->GetValueType(this); }
  PROPVARIANT GetMinimum()
  {
    PROPVARIANT v;
    Vtbl->GetMinimum(&v, this);
    return v;
  }
  PROPVARIANT GetMaximum()
  {
    PROPVARIANT v;
    Vtbl->GetMaximum(&v, this);
    return v;
  }
  PROPVARIANT GetValue()
  {
    PROPVARIANT v;
    Vtbl->GetValue(&v, this);
    return v;
  }
  HRESULT SetValue(const PROPVARIANT &value) { return Vtbl->SetValue(this, &value); }
  const wchar_t *GetPropertyName() { return Vtbl->GetPropertyName(this); }
};

struct ICompressParameterAlias : ICompressParameter
{
  KEL_INTERFACE_ID(0x5B51CEA7, 0x1B13, 0x4EC5, 0xA9, 0xA5, 0xFE, 0x28, 0x1C, 0x7E, 0xBD, 0x38)

  // The table's first member is the parameter table, so the pointer converts.
  const ICompressParameterAliasVtbl *AliasVtbl() const
  {
    return reinterpret_cast<const ICompressParameterAliasVtbl *>(Vtbl);
  }
  UInt32 GetAliasCount() { return AliasVtbl()->GetAliasCount(this); }
  UInt32 GetAliasIndex() { return AliasVtbl()->GetAliasIndex(this); }
  const wchar_t *GetAliasDisplayName(UInt32 index) { return AliasVtbl()->GetAliasDisplayName(this, index); }
  PROPVARIANT GetAliasValue(UInt32 index)
  {
    PROPVARIANT v;
    AliasVtbl()->GetAliasValue(&v, this, index);
    return v;
  }
};

struct ICompressParameterAliasIcon : ICompressParameterAlias
{
  KEL_INTERFACE_ID(0xFED29DE4, 0x1EFC, 0x4B04, 0xAC, 0x01, 0x3F, 0x1E, 0x12, 0xB3, 0x04, 0x74)

  const ICompressParameterAliasIconVtbl *IconVtbl() const
  {
    return reinterpret_cast<const ICompressParameterAliasIconVtbl *>(Vtbl);
  }
  UInt32 GetAliasIcon(UInt32 a, UInt32 b, UInt32 c) { return IconVtbl()->GetAliasIcon(this, a, b, c); }
};

// ---------------------------------------------------------------- sets
struct ICompressParameterSet : IUnknown
{
  KEL_INTERFACE_ID(0x98EBF028, 0xCD74, 0x4006, 0xB9, 0x37, 0x03, 0xDA, 0x39, 0xA1, 0xC7, 0x8C)
  virtual void STDMETHODCALLTYPE SetReservedFlag(Int32 flag) = 0;
  virtual void STDMETHODCALLTYPE Reset() = 0;
  virtual UInt32 STDMETHODCALLTYPE GetCount() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetItemID(UInt32 index, GUID *id) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryParameter(const GUID *id, const GUID *iid, void **out) = 0;
  virtual void STDMETHODCALLTYPE SetTypedValues(Int32 flag) = 0;
};

struct ISmartCompressParameterSet : IUnknown
{
  KEL_INTERFACE_ID(0x00D59595, 0xAC8F, 0x4ACE, 0xA1, 0x39, 0xAD, 0xC2, 0x13, 0x2F, 0x1C, 0x72)
  virtual UInt32 STDMETHODCALLTYPE GetCount() = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryParameterAt(UInt32 index, const GUID *iid, void **out) = 0;
};

// The host's codec list with one method more. The library only holds it; what
// the extra slot takes is not known here, so it must never be called.
struct ICompressCodecsInfo2 : ICompressCodecsInfo
{
  KEL_INTERFACE_ID(0xD27AAD2B, 0xAD39, 0x40D9, 0xB4, 0x9D, 0x56, 0xC3, 0xFD, 0x5B, 0x69, 0x7F)
  virtual HRESULT STDMETHODCALLTYPE ReservedSlot7() = 0;
};

struct ISetCompressCodecsInfo2 : IUnknown
{
  KEL_INTERFACE_ID(0x11993F08, 0x26C0, 0x4DE1, 0x98, 0x1E, 0x78, 0x31, 0x12, 0x99, 0x7C, 0xCD)
  virtual HRESULT STDMETHODCALLTYPE SetCompressCodecsInfo2(ICompressCodecsInfo2 *info) = 0;
};
