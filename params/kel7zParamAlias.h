// Parameters with a list of named values (aliases), and the two compression
// level parameters built on them.
#pragma once

#include <vector>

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

// Both level parameters carry this ID, so a level is found the same way in any set.
constexpr GUID CompressionLevelID = GUID_NULL;

// The level of plain sets: "@Store" (with 6 levels) and "@Fastest" to "@Ultra".
class Tkel7zCompressionLevelProperty : public Tkel7zParameterAlias
{
public:
  // 5 levels: "@Fastest".."@Ultra"; 6 levels: "@Store" first; any other count:
  // no limits and no aliases. A negative level fails with E_INVALIDARG.
  Tkel7zCompressionLevelProperty(Tkel7zParameterSet *owner, const std::vector<Int32> &levels);

  static Tkel7zCompressionLevelProperty *CreateWithLevels(Tkel7zParameterSet *owner, const std::vector<Int32> &levels);
  // Levels 0, 1, 3, 5, 7, 9.
  static Tkel7zCompressionLevelProperty *CreateDefault(Tkel7zParameterSet *owner);
};

// The level of smart sets: alias-only, "1 (Fastest)" to "9 (Ultra)".
class Tkel7zSmartCompressionLevel : public Tkel7zParameterAlias
{
public:
  // With defaultTable: minimum 1, maximum 9 and the nine aliases.
  explicit Tkel7zSmartCompressionLevel(Tkel7zParameterSet *owner, bool defaultTable = false);

  static Tkel7zSmartCompressionLevel *Create(Tkel7zParameterSet *owner);
  static Tkel7zSmartCompressionLevel *CreateDefault(Tkel7zParameterSet *owner);
};
