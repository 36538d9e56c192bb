// The OLE string family with the host's allocation layout: one malloc block that
// starts with a 32-bit byte length, the characters (wchar_t) and a zero character.
// The host frees what it receives with free(p - 4), and the other way round.
#pragma once

#include "kelComTypes.h"

BSTR SysAllocString(const OLECHAR *s);
BSTR SysAllocStringLen(const OLECHAR *s, UInt32 len);
BSTR SysAllocStringByteLen(const char *s, UInt32 len);
void SysFreeString(BSTR s);
UInt32 SysStringLen(BSTR s);
UInt32 SysStringByteLen(BSTR s);
