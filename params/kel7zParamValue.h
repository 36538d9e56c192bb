// Value conversion shared by all parameter code: texts, booleans and numbers
// between the five value types a parameter can have.
#pragma once

#include <string>

#include "../platform/kelComTypes.h"

// "off"/"no" give 0, "on"/"yes" give -1 (whole text, ignoring case under the
// user's locale); anything else, the empty text included, gives false.
bool ParseBooleanText(const wchar_t *text, VARIANT_BOOL &flag);

// Reads a signed 64-bit integer: leading blanks, an optional sign, then decimal
// digits or, after "$", "x", "X", "0x" or "0X", hexadecimal digits, running to
// the end of the text. Decimal must fit the signed range; hexadecimal spells the
// 64 bits as they are (so the top bit set reads negative). False otherwise.
bool ReadTextInt64(const wchar_t *text, Int64 &value);

// Decimal text, "-" for negative numbers, no grouping.
std::wstring Int64ToText(Int64 value);

// The text of a BSTR up to its first NUL; a null BSTR is the empty text.
inline const wchar_t *BstrText(BSTR s) { return s ? s : L""; }

// Converts source into dest as targetType (VT_BSTR, VT_BOOL, VT_UI4, VT_UI8 from
// any of those four). On success dest is cleared first and then written (S_OK);
// on failure dest is untouched (E_INVALIDARG). dest may be the source itself.
HRESULT ConvertPropValue(const PROPVARIANT &source, VARTYPE targetType, PROPVARIANT &dest);

// A zeroed PROPVARIANT of type VT_EMPTY.
inline PROPVARIANT EmptyPropValue()
{
  PROPVARIANT v;
  std::memset(&v, 0, sizeof(v));
  return v;
}

inline PROPVARIANT UInt32PropValue(UInt32 n)
{
  PROPVARIANT v = EmptyPropValue();
  v.vt = VT_UI4;
  v.ulVal = n;
  return v;
}

inline PROPVARIANT UInt64PropValue(UInt64 n)
{
  PROPVARIANT v = EmptyPropValue();
  v.vt = VT_UI8;
  v.uhVal = n;
  return v;
}
