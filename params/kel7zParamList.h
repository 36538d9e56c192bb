// The growable list used for parameters, aliases and masters: when full, the
// capacity grows by a quarter above 64 entries, by 16 above 8, by 4 otherwise.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

template <class T>
class TkelParamList
{
public:
  void Add(T item)
  {
    if (FItems.size() == FItems.capacity())
    {
      const size_t cap = FItems.capacity();
      const size_t grow = cap > 64 ? cap / 4 : (cap > 8 ? 16 : 4);
      FItems.reserve(cap + grow);
    }
    FItems.push_back(std::move(item));
  }
  // Moves the later entries up by one.
  void RemoveAt(size_t index) { FItems.erase(FItems.begin() + std::ptrdiff_t(index)); }
  void Clear() { FItems.clear(); }
  size_t Count() const { return FItems.size(); }
  T &operator[](size_t i) { return FItems[i]; }
  const T &operator[](size_t i) const { return FItems[i]; }
  T &Last() { return FItems.back(); }

private:
  std::vector<T> FItems;
};
