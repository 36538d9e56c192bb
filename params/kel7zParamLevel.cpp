/*
 * Fills in two compression-level parameters that share an ID, the VT_UI4 value type and the
 * property name "x", but differ in their alias tables. The plain one takes its limits and alias
 * values from a list of levels, while the smart one has a fixed table or none. The constructors do
 * the filling; the static creators only hand their arguments to kelNewParameter.
 */
#include "kel7zParamLevel.h"

namespace
{
void ApplyLevelSettings(Tkel7zParameter &p)
{
  p.SetID(CompressionLevelID);
  p.SetDisplayName(L"@Compression level");
  p.SetValueType(VT_UI4);
  p.SetPropertyName(L"x");
}

// Levels travel as sign-extended 64-bit values, so a negative one does not fit
// the 32-bit value type and fails.
UInt64 LevelValue(Int32 level) { return UInt64(Int64(level)); }
} // namespace

Tkel7zCompressionLevelProperty::Tkel7zCompressionLevelProperty(Tkel7zParameterSet *owner,
                                                               const std::vector<Int32> &levels)
    : Tkel7zParameterAlias(owner)
{
  ApplyLevelSettings(*this);
  static const wchar_t *const kNames[] = {L"@Store", L"@Fastest", L"@Fast", L"@Normal", L"@Maximum", L"@Ultra"};
  // The ID and value type are already set here, so a parameter without aliases is still found by
  // its ID.
  if (levels.size() != 5 && levels.size() != 6)
    return;
  // With five levels, levels[0] takes kNames[1], "@Fastest", and levels[4] takes kNames[5],
  // "@Ultra".
  const size_t firstName = levels.size() == 6 ? 0 : 1;
  // The ends of the list serve as the limits without a search, so the levels must be in ascending
  // order.
  SetMinimumUInt64(LevelValue(levels.front()));
  SetMaximumUInt64(LevelValue(levels.back()));
  for (size_t i = 0; i < levels.size(); ++i)
    AddAliasUInt64(kNames[firstName + i], LevelValue(levels[i]));
}

Tkel7zCompressionLevelProperty *Tkel7zCompressionLevelProperty::CreateWithLevels(Tkel7zParameterSet *owner,
                                                                                 const std::vector<Int32> &levels)
{
  return kelNewParameter<Tkel7zCompressionLevelProperty>(owner, levels);
}

Tkel7zCompressionLevelProperty *Tkel7zCompressionLevelProperty::CreateDefault(Tkel7zParameterSet *owner)
{
  // Level 5 lands at alias index 3, "@Normal", and level 0 at index 0.
  return CreateWithLevels(owner, {0, 1, 3, 5, 7, 9});
}

Tkel7zSmartCompressionLevel::Tkel7zSmartCompressionLevel(Tkel7zParameterSet *owner, bool defaultTable)
    : Tkel7zParameterAlias(owner)
{
  SetAliasOnly(true);
  ApplyLevelSettings(*this);
  if (!defaultTable)
    return;
  static const wchar_t *const kNames[] = {L"1 (Fastest)", L"2", L"3 (Fast)", L"4", L"5 (Normal)",
                                          L"6", L"7 (Maximum)", L"8", L"9 (Ultra)"};
  SetMinimumUInt32(1);
  SetMaximumUInt32(9);
  for (UInt32 i = 0; i < 9; ++i)
    AddAliasUInt32(kNames[i], i + 1);
}

Tkel7zSmartCompressionLevel *Tkel7zSmartCompressionLevel::Create(Tkel7zParameterSet *owner)
{
  return kelNewParameter<Tkel7zSmartCompressionLevel>(owner, false);
}

Tkel7zSmartCompressionLevel *Tkel7zSmartCompressionLevel::CreateDefault(Tkel7zParameterSet *owner)
{
  return kelNewParameter<Tkel7zSmartCompressionLevel>(owner, true);
}
