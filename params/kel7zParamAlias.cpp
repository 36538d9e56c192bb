/*
 * Extends a parameter with a list of named values and lets a value be chosen by content or by
 * name. SetValue first tries the source as a value, either freely or restricted to the listed
 * ones, and falls back to a search by display name when a text source fails. Whichever way is
 * taken, storing ends in the base class, so the limits apply to alias values too. Aliases are
 * converted to the value type as they are added, which is why the type must be set first.
 */
#include "kel7zParamAlias.h"

#include <cwchar>

#include "../boundary/kel7zUtils.h"
#include "../platform/kelCompare.h"

// ---------------------------------------------------------------- Tkel7zParameterAlias
Tkel7zParameterAlias::Tkel7zParameterAlias(Tkel7zParameterSet *owner) : Tkel7zParameter(owner)
{
  SetHasAliases(true);
}

Tkel7zParameterAlias::~Tkel7zParameterAlias()
{
  try
  {
    ClearAliases();
  }
  catch (...)
  {
    // Alias values are always of a clearable type; nothing may leave a destructor.
  }
}

void Tkel7zParameterAlias::ClearAliases()
{
  for (size_t i = 0; i < FAliases.Count(); ++i)
  {
    FAliases[i].DisplayName.clear();
    // A text value owns its string, so each one is released before the records are dropped.
    CheckHResult(ClearPropValue(FAliases[i].Value));
  }
  FAliases.Clear();
}

const Tkel7zParameterAliasRec &Tkel7zParameterAlias::GetItem(UInt32 index) const
{
  // The host's index is not trusted: reading past the list would be out of bounds.
  CheckArgument(index < FAliases.Count());
  return FAliases[index];
}

const wchar_t *Tkel7zParameterAlias::GetAliasDisplayName(UInt32 index) const
{
  return GetItem(index).DisplayName.c_str();
}

PROPVARIANT Tkel7zParameterAlias::GetAliasValue(UInt32 index) const { return GetItem(index).Value; }

void Tkel7zParameterAlias::AddAlias(const std::wstring &displayName, const PROPVARIANT &source)
{
  Tkel7zParameterAliasRec rec{displayName, EmptyPropValue()};
  CheckHResult(ConvertPropValue(source, GetValueType(), rec.Value));
  try
  {
    // Once added, the converted value belongs to the list and is released by ClearAliases; if
    // adding fails, it is still owned here and has to be cleared.
    FAliases.Add(rec);
  }
  catch (...)
  {
    ClearPropValue(rec.Value);
    throw;
  }
}

UInt32 Tkel7zParameterAlias::FindAliasIndex() const
{
  // The qualified call reads the stored value itself, whatever a derived class returns from
  // GetValue.
  const PROPVARIANT value = Tkel7zParameter::GetValue();
  for (size_t i = 0; i < FAliases.Count(); ++i)
  {
    const PROPVARIANT &a = FAliases[i].Value;
    bool same = false;
    switch (value.vt)
    {
    case VT_BSTR:
      same = kelCompareText(BstrText(a.bstrVal), BstrText(value.bstrVal), false) == 0;
      break;
    case VT_BOOL:
      same = (a.boolVal != 0) == (value.boolVal != 0);
      break;
    case VT_UI4:
      same = a.ulVal == value.ulVal;
      break;
    case VT_UI8:
      same = a.uhVal == value.uhVal;
      break;
    default:
      break;
    }
    if (same)
      return UInt32(i);
  }
  // Index 0 also stands for no match, so a caller cannot tell it from a hit on the first alias.
  return 0;
}

bool Tkel7zParameterAlias::SetAliasOnlyValue(const PROPVARIANT &source)
{
  const VARTYPE type = GetValueType();
  // A boolean is not looked up in the list.
  if (type == VT_BOOL)
    return Tkel7zParameter::SetValue(source);
  if (type != VT_BSTR && type != VT_UI4 && type != VT_UI8)
    RaiseHResult(E_INVALIDARG);

  PROPVARIANT temp = EmptyPropValue();
  try
  {
    CheckHResult(ConvertPropValue(source, type, temp));
    const Tkel7zParameterAliasRec *found = nullptr;
    if (type == VT_BSTR)
    {
      // An exact match first, then one that differs only in case.
      for (int pass = 0; pass < 2 && !found; ++pass)
        for (size_t i = 0; i < FAliases.Count() && !found; ++i)
          if (FAliases[i].Value.vt == VT_BSTR &&
              kelCompareText(BstrText(FAliases[i].Value.bstrVal), BstrText(temp.bstrVal), pass == 1) == 0)
            found = &FAliases[i];
    }
    else
    {
      for (size_t i = 0; i < FAliases.Count() && !found; ++i)
      {
        const PROPVARIANT &a = FAliases[i].Value;
        if (a.vt == type && (type == VT_UI4 ? a.ulVal == temp.ulVal : a.uhVal == temp.uhVal))
          found = &FAliases[i];
      }
    }
    if (!found)
      RaiseHResult(E_INVALIDARG);
    // Stores the alias's own value rather than the caller's: with an alias "Fast", the input
    // "fast" is stored as "Fast".
    const bool result = Tkel7zParameter::SetValue(found->Value);
    ClearPropValue(temp);
    return result;
  }
  catch (...)
  {
    ClearPropValue(temp);
    throw;
  }
}

bool Tkel7zParameterAlias::SetByDisplayName(const wchar_t *text, bool &stored)
{
  stored = false;
  for (size_t i = 0; i < FAliases.Count(); ++i)
  {
    const std::wstring &name = FAliases[i].DisplayName;
    if (name.empty())
      continue;
    bool match = kelCompareText(name.c_str(), text, true) == 0;
    // A leading @ is optional in the input: the name "@Ultra" matches both "@ultra" and "ultra". A
    // name that is just "@" is not shortened, as that would leave an empty text to match.
    if (!match && name[0] == L'@' && name.size() > 1)
      match = kelCompareText(name.c_str() + 1, text, true) == 0;
    if (match)
    {
      const bool result = Tkel7zParameter::SetValue(FAliases[i].Value);
      // Set only after the store has succeeded; if the limits refuse the alias value, that
      // exception leaves instead.
      stored = true;
      return result;
    }
  }
  return false;
}

bool Tkel7zParameterAlias::SetValue(const PROPVARIANT &source)
{
  try
  {
    // Uses the virtual GetFlags, so the restriction is read afresh on each call.
    if ((GetFlags() & pfAliasOnly) == 0)
      return Tkel7zParameter::SetValue(source);
    return SetAliasOnlyValue(source);
  }
  catch (const Exception &)
  {
    // A text that is no acceptable value may still name an alias.
    if (source.vt != VT_BSTR)
      throw;
    bool stored = false;
    const bool result = SetByDisplayName(BstrText(source.bstrVal), stored);
    // Rethrows the first failure, so the caller learns why the text was refused as a value.
    if (!stored)
      throw;
    return result;
  }
}
