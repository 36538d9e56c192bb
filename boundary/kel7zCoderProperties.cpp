/*
 * Reads numeric coder properties strictly by variant type: a 32-bit value may widen to 64 bits,
 * but nothing is narrowed or parsed.
 */
#include "kel7zCoderProperties.h"

#include "kel7zUtils.h"

UInt32 kelCoderPropUInt32(const PROPVARIANT &value)
{
  if (value.vt != VT_UI4)
    RaiseHResult(E_INVALIDARG);
  return value.ulVal;
}

UInt64 kelCoderPropUInt64(const PROPVARIANT &value)
{
  if (value.vt == VT_UI4)
    return value.ulVal;
  if (value.vt == VT_UI8)
    return value.uhVal;
  RaiseHResult(E_INVALIDARG);
}
