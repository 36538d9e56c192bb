// Allocation failure on demand, for a test executable and the plug-ins it
// loads (their operator new is this one): with GkelFailAfter = n, the n-th
// allocation after it (counted from 0) throws std::bad_alloc.
#pragma once

extern long GkelFailAfter; // allocations left before the failing one; -1: off
