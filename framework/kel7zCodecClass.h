// The class level of a codec: its description, answered without an instance.
#pragma once

#include <string>

#include "../boundary/kel7zCreateObject.h"

// Class reference of a codec: what the codec table and the method properties ask.
class Tkel7zCodecClass : public Tkel7zObjectClass
{
public:
  virtual bool IsEncoder() const = 0;
  virtual UInt64 GetMethodID() const = 0;
  virtual std::wstring GetMethodName() const = 0;
  virtual std::wstring GetDisplayName() const = 0;
  virtual std::wstring GetInfoText() const = 0;
  virtual GUID GetDecoderClassID() const = 0;
  virtual GUID GetEncoderClassID() const = 0;
  virtual UInt32 GetPackStreamCount() const = 0;
  virtual UInt32 GetUnpackStreamCount() const = 0;
  // Null, or a new reference the caller owns.
  virtual IUnknown *GetParameterSet() const = 0;
};

// The class reference of codec class T, built from T's static class-level answers:
//   static GUID ClassID(); static UInt64 MethodID(); static std::wstring MethodName();
// and, with defaults in Tkel7zBaseCodec: DisplayName(), InfoText(), PackStreamCount(),
// UnpackStreamCount(), ParameterSet().
template <class T>
class TkelCodecClassOf final : public Tkel7zCodecClass
{
public:
  Tkel7zObject *CreateInstance() const override { return new T(); }
  GUID GetClassID() const override { return T::ClassID(); }
  bool IsEncoder() const override { return T::IsEncoderClass; }
  UInt64 GetMethodID() const override { return T::MethodID(); }
  std::wstring GetMethodName() const override { return T::MethodName(); }
  std::wstring GetDisplayName() const override { return T::DisplayName(); }
  std::wstring GetInfoText() const override { return T::InfoText(); }
  GUID GetDecoderClassID() const override { return T::IsEncoderClass ? GUID_NULL : T::ClassID(); }
  GUID GetEncoderClassID() const override { return T::IsEncoderClass ? T::ClassID() : GUID_NULL; }
  UInt32 GetPackStreamCount() const override { return T::PackStreamCount(); }
  UInt32 GetUnpackStreamCount() const override { return T::UnpackStreamCount(); }
  IUnknown *GetParameterSet() const override { return T::ParameterSet(); }

  static const TkelCodecClassOf Instance;
};

template <class T>
const TkelCodecClassOf<T> TkelCodecClassOf<T>::Instance;
