#include "../kelCompare.h"

#include <cwchar>
#include "../kelWindows.h"

int kelCompareText(const wchar_t *a, const wchar_t *b, bool ignoreCase)
{
  if (!a)
    a = L"";
  if (!b)
    b = L"";
  const int r = CompareStringW(LOCALE_USER_DEFAULT, ignoreCase ? NORM_IGNORECASE : 0, a, -1, b, -1);
  if (r != 0 && r != CSTR_EQUAL)
    return r - CSTR_EQUAL;
  // Collation may call different strings equal (ignorable characters); whole-
  // string equality must not. Ignoring case, only the case may differ.
  if (ignoreCase)
  {
    const int o = CompareStringOrdinal(a, -1, b, -1, TRUE);
    return o == 0 ? std::wcscmp(a, b) : o - CSTR_EQUAL;
  }
  return std::wcscmp(a, b);
}
