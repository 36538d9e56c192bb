#include "kel7zWavPackOtherFiles.h"

#include <cwctype>
#include <string>

#include "../boundary/kel7zUtils.h"
#include "../platform/kelOleStr.h"

namespace
{
bool SameText(const std::wstring &a, const wchar_t *b)
{
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i)
    if (std::towlower(wint_t(a[i])) != std::towlower(wint_t(b[i])))
      return false;
  return i == a.size() && !b[i];
}
} // namespace

TkelOtherFiles kelOtherFilesProperty(UInt32 count, const PROPID *propIDs, const PROPVARIANT *props)
{
  TkelOtherFiles choice = TkelOtherFiles::Refuse;
  for (UInt32 i = 0; i < count; ++i)
  {
    if (propIDs[i] != kelOtherFilesPropID)
      continue;
    const PROPVARIANT &v = props[i];
    if (v.vt != VT_BSTR || !v.bstrVal)
      RaiseHResult(E_INVALIDARG);
    const std::wstring value(v.bstrVal, SysStringLen(v.bstrVal));
    if (SameText(value, L"copy"))
      choice = TkelOtherFiles::Copy;
    else if (SameText(value, L"audio"))
      choice = TkelOtherFiles::Refuse;
    else
      RaiseHResult(E_INVALIDARG);
  }
  return choice;
}
