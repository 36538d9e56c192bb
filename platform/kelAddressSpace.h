// The address space of the process: how much is left, and what one more
// thread takes of it besides what its code allocates. Worker pools size
// themselves by these, so that a host's large thread count is cut to what
// fits instead of failing.
#pragma once

#include "kelComTypes.h"

// No bound: the process may map as much as it likes (no limit set on a 64-bit
// system).
constexpr UInt64 kelUnboundedAddressSpace = ~UInt64(0);

// Bytes of address space the process may still map: the limit on its address
// space (Linux: RLIMIT_AS; Windows: the user address space) less what is
// mapped now. kelUnboundedAddressSpace when there is no limit. A snapshot:
// other threads of the host may map more at any time.
UInt64 kelAvailableAddressSpace();

// Bytes of address space one more thread started with the default attributes
// reserves whether or not it uses them: its stack (with guard page) and, with
// glibc, the malloc arena of its own that its first allocation maps.
UInt64 kelThreadAddressSpace();
