/*
 * Converts parameter values between text, boolean and the two unsigned number types.
 * ConvertPropValue checks both types, lets Convert build a separate result and only then replaces
 * the destination. Text is parsed and printed by the helpers above it, with numbers passing
 * through a signed 64-bit integer. A value that does not convert is reported by the return value,
 * while a failed allocation throws.
 */
#include "kel7zParamValue.h"

#include <cwchar>

#include "../boundary/kel7zUtils.h"
#include "../platform/kelCompare.h"
#include "../platform/kelOleStr.h"

// The flag is written only on a match, so the caller must not read it after false.
bool ParseBooleanText(const wchar_t *text, VARIANT_BOOL &flag)
{
  if (!text)
    text = L"";
  if (kelCompareText(text, L"off", true) == 0 || kelCompareText(text, L"no", true) == 0)
  {
    flag = VARIANT_FALSE;
    return true;
  }
  if (kelCompareText(text, L"on", true) == 0 || kelCompareText(text, L"yes", true) == 0)
  {
    flag = VARIANT_TRUE;
    return true;
  }
  return false;
}

bool ReadTextInt64(const wchar_t *text, Int64 &value)
{
  if (!text)
    return false;
  return TryTextToInt64(text, std::wcslen(text), value, kelNumberLeadingBlanks | kelNumberXPrefix);
}

std::wstring Int64ToText(Int64 value)
{
  // Built from the unsigned magnitude so that the most negative number works.
  UInt64 m = value < 0 ? UInt64(0) - UInt64(value) : UInt64(value);
  // The longest text needs 21 characters: a sign, 19 digits and the terminating NUL.
  wchar_t buf[24];
  wchar_t *p = buf + 24;
  *--p = 0;
  // Digits come out lowest first, so the buffer is filled from its end: -42 writes 2, then 4, then
  // the sign. The body runs once even for 0, which gives "0".
  do
  {
    *--p = wchar_t(L'0' + m % 10);
    m /= 10;
  } while (m);
  if (value < 0)
    *--p = L'-';
  return std::wstring(p);
}

namespace
{
bool IsConvertible(VARTYPE vt) { return vt == VT_BSTR || vt == VT_BOOL || vt == VT_UI4 || vt == VT_UI8; }

// Builds the converted value in result; false when the source does not convert.
bool Convert(const PROPVARIANT &source, VARTYPE target, PROPVARIANT &result)
{
  result = EmptyPropValue();
  result.vt = target;
  switch (target)
  {
  case VT_BSTR:
  {
    std::wstring text;
    switch (source.vt)
    {
    case VT_BSTR:
      // A null BSTR stays null instead of becoming an allocated empty text.
      if (!source.bstrVal)
      {
        result.bstrVal = nullptr;
        return true;
      }
      text = source.bstrVal; // up to the first NUL
      break;
    case VT_BOOL:
      text = source.boolVal != 0 ? L"on" : L"off";
      break;
    case VT_UI4:
      text = Int64ToText(Int64(source.ulVal));
      break;
    case VT_UI8:
      text = Int64ToText(Int64(source.uhVal));
      break;
    default:
      return false;
    }
    result.bstrVal = SysAllocString(text.c_str());
    // The argument is never null here, so a null result means that the allocation failed.
    if (!result.bstrVal)
      throw EOutOfMemory();
    return true;
  }
  case VT_BOOL:
    switch (source.vt)
    {
    case VT_BSTR:
      return ParseBooleanText(BstrText(source.bstrVal), result.boolVal);
    case VT_BOOL:
      result.boolVal = source.boolVal;
      return true;
    // Any nonzero number becomes VARIANT_TRUE, so 7 converted to a boolean and back gives 1.
    case VT_UI4:
      result.boolVal = source.ulVal != 0 ? VARIANT_TRUE : VARIANT_FALSE;
      return true;
    case VT_UI8:
      result.boolVal = source.uhVal != 0 ? VARIANT_TRUE : VARIANT_FALSE;
      return true;
    default:
      return false;
    }
  case VT_UI4:
    switch (source.vt)
    {
    case VT_BSTR:
    {
      Int64 n;
      // The range is checked in 64 bits before narrowing: "4294967295" is accepted, "4294967296"
      // and "-1" are not.
      if (!ReadTextInt64(BstrText(source.bstrVal), n) || n < 0 || n > Int64(0xFFFFFFFFu))
        return false;
      result.ulVal = UInt32(n);
      return true;
    }
    case VT_BOOL:
      result.ulVal = source.boolVal != 0 ? 1 : 0;
      return true;
    case VT_UI4:
      result.ulVal = source.ulVal;
      return true;
    case VT_UI8:
      // A bit above the low 32 makes the conversion fail rather than lose the high part.
      if (source.uhVal >> 32)
        return false;
      result.ulVal = UInt32(source.uhVal);
      return true;
    default:
      return false;
    }
  case VT_UI8:
    switch (source.vt)
    {
    case VT_BSTR:
    {
      Int64 n;
      // Text is read as a signed number, so the largest accepted value is 9223372036854775807.
      if (!ReadTextInt64(BstrText(source.bstrVal), n) || n < 0)
        return false;
      result.uhVal = UInt64(n);
      return true;
    }
    case VT_BOOL:
      result.uhVal = source.boolVal != 0 ? 1 : 0;
      return true;
    case VT_UI4:
      result.uhVal = source.ulVal;
      return true;
    case VT_UI8:
      result.uhVal = source.uhVal;
      return true;
    default:
      return false;
    }
  default:
    return false;
  }
}
} // namespace

HRESULT ConvertPropValue(const PROPVARIANT &source, VARTYPE targetType, PROPVARIANT &dest)
{
  if (!IsConvertible(source.vt) || !IsConvertible(targetType))
    return E_INVALIDARG;
  PROPVARIANT result;
  if (!Convert(source, targetType, result))
    return E_INVALIDARG;
  // The result is complete before dest is released, so dest may be the source.
  const HRESULT hr = ClearPropValue(dest);
  // The result may hold a new BSTR that nothing else refers to, so it is released before the error
  // is passed on.
  if (hr < 0)
  {
    ClearPropValue(result);
    CheckHResult(hr);
  }
  // This plain copy hands any BSTR over to dest, so result must not be cleared afterwards.
  dest = result;
  return S_OK;
}
