// Millisecond tick counter (GetTickCount): monotonic, wraps at 32 bits.
#pragma once

#include "kelComTypes.h"

UInt32 GetTickCount();
