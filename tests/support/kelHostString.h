// Frees an OLE string the way the host does: free(p - 4) with the Linux host's
// layout, SysFreeString on Windows.
#pragma once

#include <cstdlib>

#include "platform/kelOleStr.h"

inline void kelHostFreeString(BSTR s)
{
#ifdef _WIN32
  SysFreeString(s);
#else
  free(reinterpret_cast<Byte *>(s) - 4);
#endif
}
