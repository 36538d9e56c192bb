#include "kelCompare.h"

#include <clocale>
#include <cwchar>
#include <cwctype>
#include <locale.h>

namespace
{
// The user's locale from the environment, made once; the process-wide locale of
// the host is never changed.
locale_t UserLocale()
{
  static locale_t loc = [] {
    locale_t l = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
    if (!l)
      l = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

std::wstring Folded(const wchar_t *s, locale_t loc)
{
  std::wstring r(s);
  for (auto &c : r)
    c = static_cast<wchar_t>(towlower_l(static_cast<wint_t>(c), loc));
  return r;
}
} // namespace

int kelCompareText(const wchar_t *a, const wchar_t *b, bool ignoreCase)
{
  if (!a)
    a = L"";
  if (!b)
    b = L"";
  locale_t loc = UserLocale();
  if (ignoreCase)
  {
    const std::wstring fa = Folded(a, loc), fb = Folded(b, loc);
    int r = wcscoll_l(fa.c_str(), fb.c_str(), loc);
    return r != 0 ? r : std::wcscmp(fa.c_str(), fb.c_str());
  }
  int r = wcscoll_l(a, b, loc);
  // Collation may call different strings equal; whole-string equality must not.
  return r != 0 ? r : std::wcscmp(a, b);
}
