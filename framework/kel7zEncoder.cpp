/*
 * Takes the host's encoder settings and keeps them as fields for the codec to read.
 * SetCoderProperties clears the flags that tell which values were named, lets the codec put in
 * defaults, stores the host's values over them and finally lets the codec judge the whole set.
 * Expected data size comes by the separate SetCoderPropertiesOpt, and WriteCoderProperties hands
 * the stream to the codec's own writer.
 */
#include "kel7zEncoder.h"

#include "../boundary/kel7zCoderProperties.h"
#include "../platform/kelOleStr.h"

using namespace NkelCoderPropID;

Tkel7zBaseEncoder::Tkel7zBaseEncoder() { Kind = 0; }

void *Tkel7zBaseEncoder::GetInterface(REFIID iid)
{
  KEL_ANSWER(ICompressSetFileMode)
  KEL_ANSWER(ICompressWriteCoderProperties)
  KEL_ANSWER(ICompressSetCoderPropertiesOpt)
  KEL_ANSWER(ICompressSetCoderProperties)
  return Tkel7zCodec::GetInterface(iid);
}

HRESULT Tkel7zBaseEncoder::SetFileMode(UInt32 mode)
{
  // Only the low byte is kept: 0x101 is stored as 1.
  FileMode = Byte(mode & 0xFF);
  return S_OK;
}

HRESULT Tkel7zBaseEncoder::WriteCoderProperties(ISequentialOutStream *outStream)
{
  KEL_GUARD_BEGIN
  WriteProperties(outStream);
  return S_OK;
  KEL_GUARD_END
}

HRESULT Tkel7zBaseEncoder::SetCoderPropertiesOpt(const PROPID *propIDs, const PROPVARIANT *props, UInt32 numProps)
{
  KEL_GUARD_BEGIN
  if (numProps)
  {
    // Null arrays are acceptable only together with a count of 0.
    CheckPointer(propIDs);
    CheckPointer(props);
  }
  for (UInt32 i = 0; i < numProps; ++i)
    if (propIDs[i] == kExpectedDataSize)
    {
      ExpectedDataSize = kelCoderPropUInt64(props[i]);
      // SetCoderProperties clears this flag, so the size counts as named only if this call comes
      // after it.
      ExpectedDataSizeNamed = true;
    }
  AfterSetCoderPropertiesOpt(numProps, propIDs, props);
  return S_OK;
  KEL_GUARD_END
}

HRESULT Tkel7zBaseEncoder::SetCoderProperties(const PROPID *propIDs, const PROPVARIANT *props, UInt32 numProps)
{
  KEL_GUARD_BEGIN
  if (numProps)
  {
    CheckPointer(propIDs);
    CheckPointer(props);
  }
  // The thread count keeps its flag: the host may set it through
  // SetNumberOfThreads instead of a property.
  DictionarySizeNamed = UsedMemorySizeNamed = OrderNamed = BlockSizeNamed = false;
  // Only the flags are cleared. The values of an earlier call stay in their fields, so a value
  // means something only together with its flag.
  PosStateBitsNamed = LitContextBitsNamed = LitPosBitsNamed = NumFastBytesNamed = false;
  MatchFinderNamed = MatchFinderCyclesNamed = NumPassesNamed = AlgorithmNamed = false;
  EndMarkerNamed = LevelNamed = ReduceSizeNamed = ExpectedDataSizeNamed = false;

  // Runs between the clearing and the loop, so that defaults set here keep their flags and still
  // give way to the host's values.
  BeforeSetCoderProperties();
  // Applied in the host's order: a repeated ID takes the last value, and a failure leaves the
  // earlier ones stored.
  for (UInt32 i = 0; i < numProps; ++i)
  {
    const PROPVARIANT &v = props[i];
    switch (propIDs[i])
    {
    case kDictionarySize: DictionarySize = kelCoderPropUInt32(v); DictionarySizeNamed = true; break;
    case kUsedMemorySize: UsedMemorySize = kelCoderPropUInt32(v); UsedMemorySizeNamed = true; break;
    case kOrder: Order = kelCoderPropUInt32(v); OrderNamed = true; break;
    case kBlockSize: BlockSize = kelCoderPropUInt64(v); BlockSizeNamed = true; break;
    case kPosStateBits: PosStateBits = kelCoderPropUInt32(v); PosStateBitsNamed = true; break;
    case kLitContextBits: LitContextBits = kelCoderPropUInt32(v); LitContextBitsNamed = true; break;
    case kLitPosBits: LitPosBits = kelCoderPropUInt32(v); LitPosBitsNamed = true; break;
    case kNumFastBytes: NumFastBytes = kelCoderPropUInt32(v); NumFastBytesNamed = true; break;
    case kMatchFinder:
      if (v.vt != VT_BSTR)
        RaiseHResult(E_INVALIDARG);
      // A null BSTR stands for the empty string, so it must not reach the wstring constructor as a
      // pointer.
      MatchFinder = v.bstrVal ? std::wstring(v.bstrVal, SysStringLen(v.bstrVal)) : std::wstring();
      MatchFinderNamed = true;
      break;
    case kMatchFinderCycles: MatchFinderCycles = kelCoderPropUInt32(v); MatchFinderCyclesNamed = true; break;
    case kNumPasses: NumPasses = kelCoderPropUInt32(v); NumPassesNamed = true; break;
    case kAlgorithm: Algorithm = kelCoderPropUInt32(v); AlgorithmNamed = true; break;
    case kNumThreads:
      NumThreads = kelCoderPropUInt32(v);
      NumThreadsDefined = true;
      break;
    case kEndMarker: EndMarker = kelCoderPropUInt32(v); EndMarkerNamed = true; break;
    case kLevel:
    {
      const UInt32 level = kelCoderPropUInt32(v);
      const UInt32 minLevel = GetMinLevel(), maxLevel = GetMaxLevel();
      // Each bound is tested only if it is not 0. With a range of 1 to 9, levels 0 and 10 are
      // refused, and Level keeps its old value.
      if ((minLevel > 0 && level < minLevel) || (maxLevel > 0 && level > maxLevel))
        RaiseHResult(E_INVALIDARG);
      Level = level;
      LevelNamed = true;
      break;
    }
    case kReduceSize: ReduceSize = kelCoderPropUInt64(v); ReduceSizeNamed = true; break;
    default: break; // kDefaultProp, kExpectedDataSize (SetCoderPropertiesOpt only), unknown IDs
    }
  }
  // Called last, when the values can be checked against each other. If it raises, the call fails
  // but the fields keep what was stored.
  AfterSetCoderProperties(numProps, propIDs, props);
  return S_OK;
  KEL_GUARD_END
}

void *Tkel7zEncoder2::GetInterface(REFIID iid)
{
  KEL_ANSWER(ICompressGetInStreamProcessedSize2)
  KEL_ANSWER(ICompressCoder2)
  return Tkel7zBaseEncoder::GetInterface(iid);
}
