// Coder properties as the host hands them over: their IDs (the host's
// NCoderPropID names) and the reading of their values.
#pragma once

#include "../platform/kelComTypes.h"

namespace NkelCoderPropID
{
enum : PROPID
{
  kDefaultProp = 0,
  kDictionarySize = 1,
  kUsedMemorySize = 2,
  kOrder = 3,
  kBlockSize = 4,
  kPosStateBits = 5,
  kLitContextBits = 6,
  kLitPosBits = 7,
  kNumFastBytes = 8,
  kMatchFinder = 9,
  kMatchFinderCycles = 10,
  kNumPasses = 11,
  kAlgorithm = 12,
  kNumThreads = 13,
  kEndMarker = 14,
  kLevel = 15,
  kReduceSize = 16,
  kExpectedDataSize = 17 // SetCoderPropertiesOpt only
};
} // namespace NkelCoderPropID

// A property's value as a 32-bit number (VT_UI4 only) / as a 64-bit one
// (VT_UI4 or VT_UI8); any other type raises E_INVALIDARG.
UInt32 kelCoderPropUInt32(const PROPVARIANT &value);
UInt64 kelCoderPropUInt64(const PROPVARIANT &value);
