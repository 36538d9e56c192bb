// The process's standard error, where a host's console shows what a plug-in
// writes (7-Zip prints it among its own messages).
#pragma once

#include <cstddef>

// Writes the bytes as they are, in as few writes as the system allows, so
// that lines of parallel workers do not interleave; errors are ignored (a
// message must never turn into a failure of its own).
void kelWriteStdErr(const char *text, std::size_t length);
