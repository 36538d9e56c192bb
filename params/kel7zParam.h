// Coder parameters: one named, typed setting with limits and dependencies on
// other parameters of the same set. A parameter has no reference count of its
// own: its interface counts on the owning set, which creates and frees it.
#pragma once

#include <string>

#include "kel7zParamList.h"
#include "kel7zParamValue.h"
#include "kel7zParameterAPI.h"

class Tkel7zParameterSet;
class Tkel7zBaseParameter;

// Flag bits of a parameter.
enum : UInt32
{
  pfAvailable = 0x01,
  pfEnabled = 0x02,   // cleared in GetFlags while a master condition fails
  pfHasAliases = 0x04,
  pfAliasOnly = 0x08, // SetValue accepts only the alias values
  pfExtra = 0x10
};

// Kinds of dependency on a master parameter (the condition that keeps the
// dependent enabled).
enum Tkel7zMasterKind : Byte
{
  mkEnabled = 0,       // the master is enabled
  mkChecked = 1,       // the master's value is not a boolean false
  mkIndexEqual = 2,    // the master's alias index equals Value
  mkIndexNotEqual = 3,
  mkIndexAbove = 4,
  mkIndexAtLeast = 5,
  mkIndexBelow = 6     // (kind 7 is tested the same way)
};

struct Tkel7zMasterRec
{
  Tkel7zBaseParameter *Master;
  Byte Kind;
  Int32 Value;
};

// The interface record handed to the host: the table pointer, then the way back
// to the object. One table serves all three parameter interfaces, since each
// extends the one before it in place.
struct Tkel7zParameterIntf : ICompressParameterAliasIcon
{
  Tkel7zBaseParameter *Object;
};

class Tkel7zBaseParameter
{
public:
  // Appends the parameter to the owner's items.
  explicit Tkel7zBaseParameter(Tkel7zParameterSet *owner);
  // Removes it from the owner's items.
  virtual ~Tkel7zBaseParameter();
  Tkel7zBaseParameter(const Tkel7zBaseParameter &) = delete;
  Tkel7zBaseParameter &operator=(const Tkel7zBaseParameter &) = delete;

  Tkel7zParameterSet *Owner() const { return FOwner; }

  // True when the value was stored and nothing depends on this parameter; false
  // when stored and other parameters depend on it. Failures are raised.
  virtual bool SetValue(const PROPVARIANT &source) = 0;
  virtual void Reset() {}
  virtual GUID GetID() const = 0;
  virtual Int32 GetReserved1() const = 0;
  virtual const wchar_t *GetDisplayName() const = 0;
  virtual UInt32 GetFlags() const = 0;
  virtual VARTYPE GetValueType() const = 0;
  virtual Int32 GetReserved2() const = 0;
  virtual Int32 GetReserved3() const = 0;
  // Bitwise copies: a BSTR in them still belongs to the parameter.
  virtual PROPVARIANT GetMinimum() const = 0;
  virtual PROPVARIANT GetMaximum() const = 0;
  virtual PROPVARIANT GetValue() const = 0;
  virtual const wchar_t *GetPropertyName() const = 0;
  virtual UInt32 GetAliasCount() const { return 0; }
  virtual UInt32 GetAliasIndex() const { return 0; }
  virtual const wchar_t *GetAliasDisplayName(UInt32 index) const { return nullptr; }
  virtual PROPVARIANT GetAliasValue(UInt32 index) const { return EmptyPropValue(); }
  virtual UInt32 GetAliasIcon(UInt32 a, UInt32 b, UInt32 c) const { return 0; }
  bool HasAliases() const { return GetAliasCount() > 0; }
  // A class that supplies its own GetAliasIcon answers true here as well.
  virtual bool HasAliasIcons() const { return false; }

  // Wraps n as VT_UI4 and stores it; the result is ignored.
  void SetValueUInt32(UInt32 n);

  // The interface pointer for the host (no reference taken).
  ICompressParameter *Interface() { return &FIntf; }
  static Tkel7zBaseParameter *FromInterface(ICompressParameter *intf)
  {
    return static_cast<Tkel7zParameterIntf *>(intf)->Object;
  }
  // Answers ICompressParameter (and IUnknown), ICompressParameterAlias while it
  // has aliases, ICompressParameterAliasIcon when its class gives icons.
  HRESULT QueryInterface(REFIID iid, void **out);

private:
  Tkel7zParameterSet *FOwner;
  Tkel7zParameterIntf FIntf;
};

class Tkel7zParameter : public Tkel7zBaseParameter
{
public:
  explicit Tkel7zParameter(Tkel7zParameterSet *owner);
  ~Tkel7zParameter() override;

  bool SetValue(const PROPVARIANT &source) override;
  void Reset() override;
  GUID GetID() const override { return FID; }
  Int32 GetReserved1() const override { return FReserved1; }
  const wchar_t *GetDisplayName() const override { return FDisplayName.c_str(); }
  UInt32 GetFlags() const override;
  VARTYPE GetValueType() const override { return FValueType; }
  Int32 GetReserved2() const override { return FReserved2; }
  Int32 GetReserved3() const override { return FReserved3; }
  PROPVARIANT GetMinimum() const override { return FMinimum; }
  PROPVARIANT GetMaximum() const override { return FMaximum; }
  PROPVARIANT GetValue() const override { return FValue; }
  const wchar_t *GetPropertyName() const override { return FPropertyName.empty() ? nullptr : FPropertyName.c_str(); }

  // Set-up used by constructors and sets.
  void SetID(const GUID &id) { FID = id; }
  void SetDisplayName(const std::wstring &name) { FDisplayName = name; }
  void SetValueType(VARTYPE vt) { FValueType = vt; }
  void SetPropertyName(const std::wstring &name) { FPropertyName = name; }
  // Limits are held converted to the value type (to VT_UI4 character counts for a
  // text parameter); a failed conversion is raised.
  void SetMinimum(const PROPVARIANT &source);
  void SetMaximum(const PROPVARIANT &source);
  void SetMinimumUInt32(UInt32 n) { SetMinimum(UInt32PropValue(n)); }
  void SetMinimumUInt64(UInt64 n) { SetMinimum(UInt64PropValue(n)); }
  void SetMaximumUInt32(UInt32 n) { SetMaximum(UInt32PropValue(n)); }
  void SetMaximumUInt64(UInt64 n) { SetMaximum(UInt64PropValue(n)); }

  UInt32 OwnFlags() const { return FFlags; }
  void SetAvailable(bool on) { SetFlag(pfAvailable, on); }
  void SetEnabled(bool on) { SetFlag(pfEnabled, on); }
  void SetHasAliases(bool on) { SetFlag(pfHasAliases, on); }
  // Setting it also sets pfHasAliases; clearing it leaves that bit alone.
  void SetAliasOnly(bool on)
  {
    SetFlag(pfAliasOnly, on);
    if (on)
      SetFlag(pfHasAliases, true);
  }
  void SetExtra(bool on) { SetFlag(pfExtra, on); }

  // The dependent stays enabled only while the condition on the master holds; a
  // kind other than mkEnabled also adds (mkEnabled, 0).
  static void AddMaster(Tkel7zParameter *dependent, Tkel7zParameter *master, Byte kind, Int32 value);
  bool HasDependents() const { return FHasDependents; }
  size_t MasterCount() const { return FMasters.Count(); }

private:
  void SetFlag(UInt32 bit, bool on) { FFlags = on ? (FFlags | bit) : (FFlags & ~bit); }
  void SetLimit(PROPVARIANT &limit, const PROPVARIANT &source);
  void CheckLimits(const PROPVARIANT &value) const;
  static bool ConditionHolds(const Tkel7zMasterRec &rec);

  GUID FID = GUID_NULL;
  Int32 FReserved1 = 0;
  std::wstring FDisplayName;
  UInt32 FFlags = 0;
  VARTYPE FValueType = VT_EMPTY;
  Int32 FReserved2 = 0;
  Int32 FReserved3 = 0;
  PROPVARIANT FMinimum = EmptyPropValue();
  PROPVARIANT FMaximum = EmptyPropValue();
  PROPVARIANT FValue = EmptyPropValue();
  std::wstring FPropertyName;
  TkelParamList<Tkel7zMasterRec> FMasters;
  bool FHasDependents = false;
};

// Creates a parameter of class T and resets it once its construction is complete,
// so that a new parameter always holds its default. A failure destroys it again
// (which takes it out of the owner's items) and is raised.
template <class T, class... A>
T *kelNewParameter(Tkel7zParameterSet *owner, A &&...args)
{
  T *p = new T(owner, static_cast<A &&>(args)...);
  try
  {
    p->Reset();
  }
  catch (...)
  {
    delete p;
    throw;
  }
  return p;
}
