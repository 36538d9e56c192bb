/*
 * Sends the bytes to the standard error handle and gives up silently if there is none or a write
 * fails.
 */
#include "../kelStdErr.h"

#include "../kelWindows.h"

void kelWriteStdErr(const char *text, std::size_t length)
{
  const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
    return;
  while (length > 0)
  {
    DWORD written = 0;
    // WriteFile takes a 32-bit count, so longer text goes out in pieces of at most 0x10000000
    // bytes.
    const DWORD chunk = length > 0x10000000u ? 0x10000000u : DWORD(length);
    if (!WriteFile(handle, text, chunk, &written, nullptr) || written == 0)
      return;
    text += written;
    length -= written;
  }
}
