/*
 * Builds strings whose pointer aims past a four-byte length at the characters. The allocators end
 * in SysAllocStringByteLen, while freeing and measuring step back over that length to reach the
 * start of the block.
 */
#include "kelOleStr.h"

#include <cstdlib>
#include <cwchar>

BSTR SysAllocStringByteLen(const char *s, UInt32 len)
{
  // Length prefix, the bytes, then a whole zero character so that the result is
  // terminated whatever len is.
  const size_t total = sizeof(UInt32) + size_t(len) + sizeof(OLECHAR);
  Byte *block = static_cast<Byte *>(std::malloc(total));
  if (!block)
    return nullptr;
  std::memcpy(block, &len, sizeof(UInt32));
  Byte *chars = block + sizeof(UInt32);
  // A null source gives a zeroed string of the requested length.
  if (s)
    std::memcpy(chars, s, len);
  else
    std::memset(chars, 0, len);
  std::memset(chars + len, 0, sizeof(OLECHAR));
  return reinterpret_cast<BSTR>(chars);
}

BSTR SysAllocStringLen(const OLECHAR *s, UInt32 len)
{
  // Keeps the byte count and its overhead within 32 bits: with 4-byte characters the largest len
  // is 1073741819, which makes 4294967276 bytes.
  if (len > (0xFFFFFFFFu - 16) / sizeof(OLECHAR))
    return nullptr;
  return SysAllocStringByteLen(reinterpret_cast<const char *>(s), len * UInt32(sizeof(OLECHAR)));
}

BSTR SysAllocString(const OLECHAR *s)
{
  if (!s)
    return nullptr;
  return SysAllocStringLen(s, UInt32(std::wcslen(s)));
}

void SysFreeString(BSTR s)
{
  if (s)
    std::free(reinterpret_cast<Byte *>(s) - sizeof(UInt32));
}

UInt32 SysStringByteLen(BSTR s)
{
  if (!s)
    return 0;
  UInt32 len;
  std::memcpy(&len, reinterpret_cast<Byte *>(s) - sizeof(UInt32), sizeof(UInt32));
  return len;
}

UInt32 SysStringLen(BSTR s) { return SysStringByteLen(s) / UInt32(sizeof(OLECHAR)); }
