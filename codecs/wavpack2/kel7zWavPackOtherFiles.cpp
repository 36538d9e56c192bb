/*
 * Turns the coder's filter property into a choice for files no parser accepts, and words the error
 * that names such a file. Both functions fail through kelRefuse, which raises instead of
 * returning.
 */
#include "kel7zWavPackOtherFiles.h"

#include <string>

#include "../../boundary/kel7zRefusal.h"
#include "../../boundary/kel7zUtils.h"
#include "../../platform/kelCompare.h"
#include "../../platform/kelOleStr.h"

TkelOtherFiles kelOtherFilesProperty(UInt32 count, const PROPID *propIDs, const PROPVARIANT *props)
{
  TkelOtherFiles choice = TkelOtherFiles::Refuse;
  // The loop doesn't stop at a match, so a repeated filter is checked each time and the last one
  // wins: copy, then audio gives Refuse.
  for (UInt32 i = 0; i < count; ++i)
  {
    if (propIDs[i] != kelOtherFilesPropID)
      continue;
    const PROPVARIANT &v = props[i];
    if (v.vt != VT_BSTR || !v.bstrVal)
      kelRefuse(E_INVALIDARG, "filter must be copy or audio (filter=copy keeps files that are not audio verbatim)");
    // An empty but non-null string gets this far and is refused below.
    const std::wstring value(v.bstrVal, SysStringLen(v.bstrVal));
    if (kelSameText(value, L"copy", true))
      choice = TkelOtherFiles::Copy;
    else if (kelSameText(value, L"audio", true))
      choice = TkelOtherFiles::Refuse;
    else
      kelRefuse(E_INVALIDARG, (value.empty() ? "filter without a value"
                                             : "filter=" + kelPrintableText(value.data(), value.size())) +
                                  ": filter must be copy or audio (filter=copy keeps files that are not audio verbatim)");
  }
  return choice;
}

void kelRefuseOtherFile(UInt32 index, const Byte *head, UInt32 headLength, bool recognised)
{
  constexpr UInt32 kShownBytes = 12;
  static const char kHex[] = "0123456789abcdef";
  const UInt32 n = headLength < kShownBytes ? headLength : kShownBytes;
  std::string hex, text;
  // Of 16 head bytes 12 are shown and " ..." follows; 0x52 gives "52" and "R", 0x0A gives "0a" and
  // a dot.
  for (UInt32 i = 0; i < n; ++i)
  {
    hex += i ? " " : "";
    hex += kHex[head[i] >> 4];
    hex += kHex[head[i] & 15];
    text += head[i] >= 0x20 && head[i] < 0x7F ? char(head[i]) : '.';
  }
  // The index is widened before adding 1, so 0xFFFFFFFF can't wrap to file 0.
  kelRefuse(HResultFromWin32(ERROR_INVALID_DATA),
            "file " + std::to_string(UInt64(index) + 1) + " of the solid block (starting " + hex + " \"" + text + "\"" +
                (n < headLength ? " ..." : "") + ") is " +
                (recognised ? "an audio file of a kind or layout that WavPack2 does not pack"
                            : "not an audio file that WavPack2 packs") +
                "; to keep such files verbatim, add filter=copy: -m0=WavPack2:filter=copy");
}
