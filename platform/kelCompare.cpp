#include "kelCompare.h"

#include <clocale>
#include <cwchar>
#include <cwctype>
#include <locale.h>

namespace
{
// The user's locale from the environment, made once and freed when the library
// is unloaded; the process-wide locale of the host is never changed.
class TUserLocale
{
public:
  TUserLocale()
  {
    FLocale = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
    if (!FLocale)
      FLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  }
  ~TUserLocale()
  {
    if (FLocale)
      freelocale(FLocale);
  }
  locale_t Get() const { return FLocale; }

private:
  locale_t FLocale;
};

locale_t UserLocale()
{
  static const TUserLocale loc;
  return loc.Get();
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
