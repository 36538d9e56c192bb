#include "kel7zRefusal.h"

#include "../platform/kelStdErr.h"
#include "kel7zUtils.h"

void kelRefuse(HRESULT code, const std::string &message)
{
  // One write for the whole line, so that it is not cut by other output.
  const std::string line = "Quenvar: " + message + "\n";
  kelWriteStdErr(line.data(), line.size());
  RaiseHResult(code);
}

std::string kelPrintableText(const wchar_t *text, std::size_t length, std::size_t maxLength)
{
  std::string s;
  if (!text)
    return s;
  for (std::size_t i = 0; i < length; ++i)
  {
    if (i == maxLength)
    {
      s += "...";
      break;
    }
    const wchar_t c = text[i];
    s += c >= 0x20 && c < 0x7F ? char(c) : '?';
  }
  return s;
}
