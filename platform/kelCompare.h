// Whole-string comparison under the user's default locale, case-sensitive or
// ignoring case (CompareStringW with LOCALE_USER_DEFAULT [| NORM_IGNORECASE]).
#pragma once

#include <string>

// < 0, 0 or > 0 as a sorts before, equal to or after b.
int kelCompareText(const wchar_t *a, const wchar_t *b, bool ignoreCase);

inline bool kelSameText(const std::wstring &a, const std::wstring &b, bool ignoreCase)
{
  return kelCompareText(a.c_str(), b.c_str(), ignoreCase) == 0;
}
