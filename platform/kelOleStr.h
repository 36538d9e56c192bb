// The OLE string family with the host's allocation layout. On Linux: one malloc
// block that starts with a 32-bit byte length, the characters (wchar_t) and a
// zero character; the host frees what it receives with free(p - 4), and the
// other way round.
#pragma once

#include "kelComTypes.h"

#ifdef _WIN32
// Windows: the system's own functions of OLEAUT32 (the host frees with
// SysFreeString). Declared here because <oleauto.h> brings the whole OLE header
// set, whose PROPVARIANT would collide with the one of kelComTypes.h.
extern "C"
{
__declspec(dllimport) BSTR STDAPICALLTYPE SysAllocString(const OLECHAR *s);
__declspec(dllimport) BSTR STDAPICALLTYPE SysAllocStringLen(const OLECHAR *s, UINT len);
__declspec(dllimport) BSTR STDAPICALLTYPE SysAllocStringByteLen(LPCSTR s, UINT len);
__declspec(dllimport) void STDAPICALLTYPE SysFreeString(BSTR s);
__declspec(dllimport) UINT STDAPICALLTYPE SysStringLen(BSTR s);
__declspec(dllimport) UINT STDAPICALLTYPE SysStringByteLen(BSTR s);
}
#else
BSTR SysAllocString(const OLECHAR *s);
BSTR SysAllocStringLen(const OLECHAR *s, UInt32 len);
BSTR SysAllocStringByteLen(const char *s, UInt32 len);
void SysFreeString(BSTR s);
UInt32 SysStringLen(BSTR s);
UInt32 SysStringByteLen(BSTR s);
#endif
