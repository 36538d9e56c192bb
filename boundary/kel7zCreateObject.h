// Creatable objects, their class references and the object registry behind the
// exported CreateObject.
#pragma once

#include <vector>

#include "kel7zUtils.h"

// Base of every class the host can create (codecs, parameter sets).
class Tkel7zObject : public TkelInterfacedObject
{
};

// A class reference: answers class-level questions without an instance and
// creates instances of the real class (the "virtual constructor").
class Tkel7zObjectClass
{
public:
  virtual ~Tkel7zObjectClass() = default;
  virtual Tkel7zObject *CreateInstance() const = 0;
  virtual GUID GetClassID() const = 0;
};

// Growable list with the registries' growth rule: +4 below 9 entries, +16 up to
// 64, a quarter beyond.
template <class T>
class TkelRegistryList
{
public:
  void Add(const T &item)
  {
    if (FItems.size() == FItems.capacity())
    {
      const size_t n = FItems.size();
      const size_t grow = n < 9 ? 4 : (n <= 64 ? 16 : n / 4);
      FItems.reserve(n + grow);
    }
    FItems.push_back(item);
  }
  size_t Count() const { return FItems.size(); }
  T &operator[](size_t i) { return FItems[i]; }
  const T &operator[](size_t i) const { return FItems[i]; }
  void Clear() { FItems.clear(); FItems.shrink_to_fit(); }

private:
  std::vector<T> FItems;
};

void RegisterObjectClass(const Tkel7zObjectClass *cls);
size_t ObjectClassCount();
const Tkel7zObjectClass *ObjectClassAt(size_t index);
void ClearObjectRegistry();

// Body of the exported CreateObject (runs under the caller's guard).
HRESULT CreateObjectFromRegistry(const GUID *clsid, const GUID *iid, void **out);
