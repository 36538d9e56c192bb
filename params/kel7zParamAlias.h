// Parameters with a list of named values (aliases).
#pragma once

#include "kel7zParam.h"

struct Tkel7zParameterAliasRec
{
  std::wstring DisplayName;
  PROPVARIANT Value; // converted to the parameter's value type, owned
};
typedef Tkel7zParameterAliasRec *Pkel7zParameterAliasRec;

class Tkel7zParameterAlias : public Tkel7zParameter
{
public:
  explicit Tkel7zParameterAlias(Tkel7zParameterSet *owner);
  ~Tkel7zParameterAlias() override;

  // Stores a value, an alias value (alias-only parameters) or, for a text, the
  // value of the alias whose display name it is (ignoring case, "@" optional).
  bool SetValue(const PROPVARIANT &source) override;
  UInt32 GetAliasCount() const override { return UInt32(FAliases.Count()); }
  UInt32 GetAliasIndex() const override { return FindAliasIndex(); }
  // An index at or above the count raises (the interface answers null / VT_EMPTY).
  const wchar_t *GetAliasDisplayName(UInt32 index) const override;
  PROPVARIANT GetAliasValue(UInt32 index) const override;

  virtual void ClearAliases();
  // The first alias equal to the current value, or 0.
  virtual UInt32 FindAliasIndex() const;

  const Tkel7zParameterAliasRec &GetItem(UInt32 index) const;

  void AddAlias(const std::wstring &displayName, const PROPVARIANT &source);
  void AddAliasUInt32(const std::wstring &displayName, UInt32 n) { AddAlias(displayName, UInt32PropValue(n)); }
  void AddAliasUInt64(const std::wstring &displayName, UInt64 n) { AddAlias(displayName, UInt64PropValue(n)); }

private:
  bool SetAliasOnlyValue(const PROPVARIANT &source);
  bool SetByDisplayName(const wchar_t *text, bool &stored);

  TkelParamList<Tkel7zParameterAliasRec> FAliases;
};
