// Parameter sets: the objects through which a host lists and edits the
// parameters of one codec. A set owns its parameters; it lives while any
// interface of it or of one of its parameters is held.
#pragma once

#include "../boundary/kel7zCreateObject.h"
#include "kel7zParam.h"

class Tkel7zParameterSet : public Tkel7zObject,
                           public ISmartCompressParameterSet,
                           public ISetCompressCodecsInfo2,
                           public ICompressParameterSet
{
public:
  KEL_INTERFACED_METHODS

  Tkel7zParameterSet();
  ~Tkel7zParameterSet() override;

  // ICompressParameterSet (GetCount also serves ISmartCompressParameterSet)
  void STDMETHODCALLTYPE SetReservedFlag(Int32 flag) override;
  void STDMETHODCALLTYPE Reset() override;
  UInt32 STDMETHODCALLTYPE GetCount() override { return UInt32(FItems.Count()); }
  HRESULT STDMETHODCALLTYPE GetItemID(UInt32 index, GUID *id) override;
  HRESULT STDMETHODCALLTYPE QueryParameter(const GUID *id, const GUID *iid, void **out) override;
  void STDMETHODCALLTYPE SetTypedValues(Int32 flag) override;
  // ISmartCompressParameterSet
  HRESULT STDMETHODCALLTYPE QueryParameterAt(UInt32 index, const GUID *iid, void **out) override;
  // ISetCompressCodecsInfo2
  HRESULT STDMETHODCALLTYPE SetCompressCodecsInfo2(ICompressCodecsInfo2 *info) override;

  // Runs once the constructor of the concrete class has created the parameters:
  // AfterCreateItems, then DoReset. Raised failures make the creation fail.
  virtual void AfterConstruction();

  Tkel7zBaseParameter *GetItem(UInt32 index) const { return FItems[index]; }
  // The first parameter with that ID, or null.
  Tkel7zBaseParameter *GetItemByID(const GUID &id) const;
  // Called by the parameters themselves when they are created and destroyed.
  void AddItem(Tkel7zBaseParameter *item) { FItems.Add(item); }
  void RemoveItem(Tkel7zBaseParameter *item);

  bool Smart() const { return FSmart; }
  bool ReservedFlag() const { return FReservedFlag; }
  bool TypedValues() const { return FTypedValues; }
  ICompressCodecsInfo2 *CodecsInfo() const { return FCodecsInfo.Get(); }

protected:
  // Destroys the parameters from the last to the first.
  virtual void ClearItems();
  virtual void AfterCreateItems() {}
  virtual void ReservedFlagChanged(bool flag) {}
  // What the interface's Reset does: every parameter to its default, in order.
  virtual void DoReset();
  virtual void TypedValuesChanged(bool flag) {}
  virtual void CodecsInfoChanged(ICompressCodecsInfo2 *info) {}
  // A class that supplies its own CodecsInfoChanged answers true, which makes a
  // plain set offer ISetCompressCodecsInfo2.
  virtual bool SuppliesCodecsInfoChanged() const { return false; }

  void *GetInterface(REFIID iid) override;

  bool FSmart = false;

private:
  bool FReservedFlag = false;
  TkelParamList<Tkel7zBaseParameter *> FItems;
  TkelComPtr<ICompressCodecsInfo2> FCodecsInfo;
  bool FTypedValues = false;
};

// A plain set whose parameters include a compression level (CompressionLevelID):
// Reset sets only the level (to 5), and every other parameter is enabled only
// while the level's alias index is above 0.
class Tkel7zCodecParameterSet : public Tkel7zParameterSet
{
public:
  void AfterConstruction() override;

protected:
  void DoReset() override;
  // The level parameter; a failure when the set has none.
  Tkel7zParameter *LevelParameter() const;
};

class Tkel7zSmartParameterSet : public Tkel7zParameterSet
{
public:
  Tkel7zSmartParameterSet() { FSmart = true; }
};

// Creates a set of class T and completes its construction.
template <class T>
T *kelNewParameterSet()
{
  T *s = new T();
  try
  {
    s->AfterConstruction();
  }
  catch (...)
  {
    delete s; // no reference was taken yet
    throw;
  }
  return s;
}

// The class reference of a concrete set class T (T has a static ClassID()).
template <class T>
class TkelParameterSetClassOf final : public Tkel7zObjectClass
{
public:
  Tkel7zObject *CreateInstance() const override { return kelNewParameterSet<T>(); }
  GUID GetClassID() const override { return T::ClassID(); }

  static const TkelParameterSetClassOf Instance;
};

template <class T>
const TkelParameterSetClassOf<T> TkelParameterSetClassOf<T>::Instance;

// Start-up only: makes the set class creatable through CreateObject.
void RegisterParameterSetClass(const Tkel7zObjectClass *cls);
