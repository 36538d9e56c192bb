// Counted interface reference: AddRef on copy, Release on reset and destruction.
#pragma once

#include "../platform/kelComTypes.h"

template <class T>
class TkelComPtr
{
public:
  TkelComPtr() = default;
  TkelComPtr(T *p) : FPtr(p) { if (FPtr) FPtr->AddRef(); }
  TkelComPtr(const TkelComPtr &o) : FPtr(o.FPtr) { if (FPtr) FPtr->AddRef(); }
  TkelComPtr(TkelComPtr &&o) noexcept : FPtr(o.FPtr) { o.FPtr = nullptr; }
  ~TkelComPtr() { Reset(); }

  TkelComPtr &operator=(T *p)
  {
    if (p)
      p->AddRef();
    T *old = FPtr;
    FPtr = p;
    if (old)
      old->Release();
    return *this;
  }
  TkelComPtr &operator=(const TkelComPtr &o) { return *this = o.FPtr; }
  TkelComPtr &operator=(TkelComPtr &&o) noexcept
  {
    if (this != &o)
    {
      Reset();
      FPtr = o.FPtr;
      o.FPtr = nullptr;
    }
    return *this;
  }

  void Reset()
  {
    T *old = FPtr;
    FPtr = nullptr;
    if (old)
      old->Release();
  }
  // Takes over a reference the caller already owns.
  void Attach(T *p)
  {
    Reset();
    FPtr = p;
  }
  T *Detach()
  {
    T *p = FPtr;
    FPtr = nullptr;
    return p;
  }
  // Out-parameter form for calls that store a new reference.
  T **Out()
  {
    Reset();
    return &FPtr;
  }
  void **OutVoid() { return reinterpret_cast<void **>(Out()); }

  T *Get() const { return FPtr; }
  T *operator->() const { return FPtr; }
  T &operator*() const { return *FPtr; }
  explicit operator bool() const { return FPtr != nullptr; }

  // QueryInterface of the held object for another interface.
  template <class U>
  HRESULT QueryTo(TkelComPtr<U> &out) const
  {
    if (!FPtr)
    {
      out.Reset();
      return E_NOINTERFACE;
    }
    return FPtr->QueryInterface(IIDOf<U>(), out.OutVoid());
  }

private:
  T *FPtr = nullptr;
};
