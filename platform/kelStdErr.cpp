// On Windows platform/windows/kelStdErr.cpp writes to STD_ERROR_HANDLE.
#include "kelStdErr.h"

#include <cerrno>
#include <unistd.h>

void kelWriteStdErr(const char *text, std::size_t length)
{
  while (length > 0)
  {
    const ssize_t n = ::write(STDERR_FILENO, text, length);
    // A signal before any byte was written is no failure, so the same bytes are tried again.
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return;
    // After a short write, continue with the rest.
    text += n;
    length -= std::size_t(n);
  }
}
