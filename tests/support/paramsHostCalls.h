// Calls into parameter sets and parameters the way a host makes them: through
// the raw function tables, slot by slot, with the binary argument order (the
// by-value getters take the caller's storage first, ahead of the interface
// pointer). Nothing here uses the plug-in's own C++ declarations of the calls.
#pragma once

#include <cstring>
#include <string>

#include "platform/kelComTypes.h"
#include "platform/kelOleStr.h"

namespace params_host
{
// The host's own copies of the identities it uses (not the plug-in's constants).
constexpr GUID kWavPack2ClassID = {0x6F0E469E, 0x4162, 0x40CB, {0xB3, 0x26, 0x48, 0x93, 0x48, 0x98, 0x13, 0x17}};
constexpr GUID kIIDUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID kIIDParameterSet = {0x98EBF028, 0xCD74, 0x4006, {0xB9, 0x37, 0x03, 0xDA, 0x39, 0xA1, 0xC7, 0x8C}};
constexpr GUID kIIDParameter = {0xE6F284CD, 0x8084, 0x4E66, {0x82, 0x7C, 0x3D, 0x7E, 0x07, 0x3D, 0x32, 0x6C}};
constexpr GUID kIIDParameterAlias = {0x5B51CEA7, 0x1B13, 0x4EC5, {0xA9, 0xA5, 0xFE, 0x28, 0x1C, 0x7E, 0xBD, 0x38}};
constexpr GUID kIIDParameterAliasIcon = {0xFED29DE4, 0x1EFC, 0x4B04, {0xAC, 0x01, 0x3F, 0x1E, 0x12, 0xB3, 0x04, 0x74}};
constexpr GUID kIIDSetCodecsInfo2 = {0x11993F08, 0x26C0, 0x4DE1, {0x98, 0x1E, 0x78, 0x31, 0x12, 0x99, 0x7C, 0xCD}};
constexpr GUID kIIDSmartParameterSet = {0x00D59595, 0xAC8F, 0x4ACE, {0xA1, 0x39, 0xAD, 0xC2, 0x13, 0x2F, 0x1C, 0x72}};
constexpr GUID kIIDCoder2 = {0x23170F69, 0x40C1, 0x278A, {0x00, 0x00, 0x00, 0x04, 0x00, 0x18, 0x00, 0x00}};

// An interface pointer leads to an object that begins with the address of its function table, so
// two loads reach entry n. Slots 0 to 2 are those of IUnknown, which is why the wrappers below
// start at 3. F must spell out the calling convention and the arguments exactly, because the cast
// checks neither.
template <class F>
F Slot(const void *intf, unsigned n)
{
  void *const *table = *static_cast<void *const *const *>(intf);
  return reinterpret_cast<F>(table[n]);
}

// The object goes in as an explicit first argument, and the GUID by address, which is what a C++
// reference comes down to in the binary call.
inline HRESULT QueryInterface(void *intf, const GUID &iid, void **out)
{
  return Slot<HRESULT (STDMETHODCALLTYPE *)(void *, const GUID *, void **)>(intf, 0)(intf, &iid, out);
}
inline ULONG AddRef(void *intf) { return Slot<ULONG (STDMETHODCALLTYPE *)(void *)>(intf, 1)(intf); }
inline ULONG Release(void *intf) { return Slot<ULONG (STDMETHODCALLTYPE *)(void *)>(intf, 2)(intf); }

// A property value the host owns; a BSTR in it is freed on destruction.
struct TValue
{
  PROPVARIANT v;
  // All zero means VT_EMPTY, so a value that was never set has nothing to free.
  TValue() { std::memset(&v, 0, sizeof(v)); }
  // A copy would hold the same BSTR and free it a second time.
  TValue(const TValue &) = delete;
  TValue &operator=(const TValue &) = delete;
  ~TValue()
  {
    if (v.vt == VT_BSTR)
      SysFreeString(v.bstrVal);
  }
  // The value is made on the heap because the type cannot be copied; the caller deletes it, which
  // also frees the string.
  static TValue *Text(const wchar_t *s)
  {
    auto *t = new TValue;
    t->v.vt = VT_BSTR;
    // A BSTR carries its length in front of the characters, so a plain wide string cannot be
    // stored here directly.
    t->v.bstrVal = SysAllocString(s);
    return t;
  }
};

inline PROPVARIANT UI4(UInt32 n)
{
  PROPVARIANT v;
  // Clearing the whole struct first leaves no stray bytes in the reserved fields or in the unused
  // part of the union.
  std::memset(&v, 0, sizeof(v));
  v.vt = VT_UI4;
  v.ulVal = n;
  return v;
}
inline PROPVARIANT UI8(UInt64 n)
{
  PROPVARIANT v;
  std::memset(&v, 0, sizeof(v));
  v.vt = VT_UI8;
  v.uhVal = n;
  return v;
}
inline PROPVARIANT Bool(bool b)
{
  PROPVARIANT v;
  std::memset(&v, 0, sizeof(v));
  v.vt = VT_BOOL;
  // VARIANT_TRUE is -1, all 16 bits set, so a bool converted straight to 1 would not equal it.
  v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

// ICompressParameter, ICompressParameterAlias: slots 3..18.
struct TParam
{
  // The pointer is borrowed: the wrapper neither adds nor releases a reference, so the caller
  // keeps the object alive and calls Release itself.
  void *p = nullptr;

  // The by-value getters must fill the caller's storage and give its address back.
  GUID ID(bool *sameAddress = nullptr) const
  {
    GUID g;
    // The 0xCC fill makes a getter that leaves the storage untouched visible, where zeros could
    // pass for a real answer.
    std::memset(&g, 0xCC, sizeof(g));
    GUID *r = Slot<GUID *(STDMETHODCALLTYPE *)(GUID *, void *)>(p, 3)(&g, p);
    if (sameAddress)
      *sameAddress = r == &g;
    return g;
  }
  Int32 Reserved1() const { return Slot<Int32 (STDMETHODCALLTYPE *)(void *)>(p, 4)(p); }
  const wchar_t *DisplayName() const { return Slot<const wchar_t *(STDMETHODCALLTYPE *)(void *)>(p, 5)(p); }
  UInt32 Flags() const { return Slot<UInt32 (STDMETHODCALLTYPE *)(void *)>(p, 6)(p); }
  UInt32 ValueType() const { return Slot<UInt32 (STDMETHODCALLTYPE *)(void *)>(p, 7)(p); }
  Int32 Reserved2() const { return Slot<Int32 (STDMETHODCALLTYPE *)(void *)>(p, 8)(p); }
  Int32 Reserved3() const { return Slot<Int32 (STDMETHODCALLTYPE *)(void *)>(p, 9)(p); }
  // Serves slots 10 to 12, which share one signature. The result is a plain PROPVARIANT that
  // nothing here frees, so a caller that receives a BSTR has to deal with it.
  PROPVARIANT ByValue(unsigned slot, bool *sameAddress) const
  {
    PROPVARIANT v;
    std::memset(&v, 0xCC, sizeof(v));
    PROPVARIANT *r = Slot<PROPVARIANT *(STDMETHODCALLTYPE *)(PROPVARIANT *, void *)>(p, slot)(&v, p);
    if (sameAddress)
      *sameAddress = r == &v;
    return v;
  }
  PROPVARIANT Minimum(bool *same = nullptr) const { return ByValue(10, same); }
  PROPVARIANT Maximum(bool *same = nullptr) const { return ByValue(11, same); }
  PROPVARIANT Value(bool *same = nullptr) const { return ByValue(12, same); }
  HRESULT SetValue(const PROPVARIANT &v) const { return Slot<HRESULT (STDMETHODCALLTYPE *)(void *, const PROPVARIANT *)>(p, 13)(p, &v); }
  // The string lives only for the length of the call and is freed whatever the result, so a
  // parameter that wants to keep the text must have copied it by then.
  HRESULT SetText(const wchar_t *s) const
  {
    TValue *t = TValue::Text(s);
    const HRESULT hr = SetValue(t->v);
    delete t;
    return hr;
  }
  const wchar_t *PropertyName() const { return Slot<const wchar_t *(STDMETHODCALLTYPE *)(void *)>(p, 14)(p); }

  // Alias slots: only on a pointer obtained for ICompressParameterAlias.
  UInt32 AliasCount() const { return Slot<UInt32 (STDMETHODCALLTYPE *)(void *)>(p, 15)(p); }
  UInt32 AliasIndex() const { return Slot<UInt32 (STDMETHODCALLTYPE *)(void *)>(p, 16)(p); }
  const wchar_t *AliasDisplayName(UInt32 i) const { return Slot<const wchar_t *(STDMETHODCALLTYPE *)(void *, UInt32)>(p, 17)(p, i); }
  // The index comes after the interface pointer, giving the order storage, interface, index. That
  // third argument is why ByValue cannot make this call.
  PROPVARIANT AliasValue(UInt32 i, bool *sameAddress = nullptr) const
  {
    PROPVARIANT v;
    std::memset(&v, 0xCC, sizeof(v));
    PROPVARIANT *r = Slot<PROPVARIANT *(STDMETHODCALLTYPE *)(PROPVARIANT *, void *, UInt32)>(p, 18)(&v, p, i);
    if (sameAddress)
      *sameAddress = r == &v;
    return v;
  }
};

// ICompressParameterSet: slots 3..8.
struct TSet
{
  // Borrowed, as in TParam.
  void *p = nullptr;
  void SetReservedFlag(Int32 f) const { Slot<void (STDMETHODCALLTYPE *)(void *, Int32)>(p, 3)(p, f); }
  void Reset() const { Slot<void (STDMETHODCALLTYPE *)(void *)>(p, 4)(p); }
  UInt32 Count() const { return Slot<UInt32 (STDMETHODCALLTYPE *)(void *)>(p, 5)(p); }
  HRESULT ItemID(UInt32 i, GUID *id) const { return Slot<HRESULT (STDMETHODCALLTYPE *)(void *, UInt32, GUID *)>(p, 6)(p, i, id); }
  HRESULT QueryParameter(const GUID &id, const GUID &iid, void **out) const
  {
    return Slot<HRESULT (STDMETHODCALLTYPE *)(void *, const GUID *, const GUID *, void **)>(p, 7)(p, &id, &iid, out);
  }
  void SetTypedValues(Int32 f) const { Slot<void (STDMETHODCALLTYPE *)(void *, Int32)>(p, 8)(p, f); }
};

// ISmartCompressParameterSet: slots 3..4.
struct TSmartSet
{
  // It must come from a query for this interface: slot 3 is a count here but takes a flag in TSet,
  // and the raw call would not notice the mix-up.
  void *p = nullptr;
  UInt32 Count() const { return Slot<UInt32 (STDMETHODCALLTYPE *)(void *)>(p, 3)(p); }
  HRESULT QueryParameterAt(UInt32 i, const GUID &iid, void **out) const
  {
    return Slot<HRESULT (STDMETHODCALLTYPE *)(void *, UInt32, const GUID *, void **)>(p, 4)(p, i, &iid, out);
  }
};

// Building a std::wstring from null is undefined, so a null name becomes visible text that a
// comparison can report.
inline std::wstring Str(const wchar_t *s) { return s ? std::wstring(s) : std::wstring(L"<null>"); }
} // namespace params_host
