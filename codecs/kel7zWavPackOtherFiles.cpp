/*
 * Reads the choice for other files from a property list, with refusal as the default.
 */
#include "kel7zWavPackOtherFiles.h"

#include <string>

#include "../boundary/kel7zUtils.h"
#include "../platform/kelCompare.h"
#include "../platform/kelOleStr.h"

TkelOtherFiles kelOtherFilesProperty(UInt32 count, const PROPID *propIDs, const PROPVARIANT *props)
{
  TkelOtherFiles choice = TkelOtherFiles::Refuse;
  // A later entry with this ID overrides an earlier one.
  for (UInt32 i = 0; i < count; ++i)
  {
    if (propIDs[i] != kelOtherFilesPropID)
      continue;
    const PROPVARIANT &v = props[i];
    if (v.vt != VT_BSTR || !v.bstrVal)
      RaiseHResult(E_INVALIDARG);
    // Uses the stored BSTR length, so characters after an embedded null are kept.
    const std::wstring value(v.bstrVal, SysStringLen(v.bstrVal));
    if (kelSameText(value, L"copy", true))
      choice = TkelOtherFiles::Copy;
    else if (kelSameText(value, L"audio", true))
      choice = TkelOtherFiles::Refuse;
    else
      RaiseHResult(E_INVALIDARG);
  }
  return choice;
}
