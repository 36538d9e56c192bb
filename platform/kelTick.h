// Millisecond tick counter (GetTickCount): monotonic, wraps at 32 bits.
#pragma once

#include "kelComTypes.h"

#ifndef _WIN32
UInt32 GetTickCount();
#endif
// On Windows the system's GetTickCount of KERNEL32 (from <windows.h>).
