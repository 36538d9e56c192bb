// The two compression-level parameters: the level of plain sets ("@Store" to
// "@Ultra") and the alias-only level of smart sets ("1 (Fastest)" to "9 (Ultra)").
#pragma once

#include <vector>

#include "kel7zParamAlias.h"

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
