#include "kel7zEncoder.h"

#include "../platform/kelOleStr.h"

namespace
{
UInt32 UInt32Prop(const PROPVARIANT &v)
{
  if (v.vt != VT_UI4)
    RaiseHResult(E_INVALIDARG);
  return v.ulVal;
}

UInt64 UInt64Prop(const PROPVARIANT &v)
{
  if (v.vt == VT_UI4)
    return v.ulVal;
  if (v.vt == VT_UI8)
    return v.uhVal;
  RaiseHResult(E_INVALIDARG);
}
} // namespace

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
    CheckPointer(propIDs);
    CheckPointer(props);
  }
  for (UInt32 i = 0; i < numProps; ++i)
    if (propIDs[i] == 17)
    {
      ExpectedDataSize = UInt64Prop(props[i]);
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
  PosStateBitsNamed = LitContextBitsNamed = LitPosBitsNamed = NumFastBytesNamed = false;
  MatchFinderNamed = MatchFinderCyclesNamed = NumPassesNamed = AlgorithmNamed = false;
  EndMarkerNamed = LevelNamed = ReduceSizeNamed = ExpectedDataSizeNamed = false;

  BeforeSetCoderProperties();
  for (UInt32 i = 0; i < numProps; ++i)
  {
    const PROPVARIANT &v = props[i];
    switch (propIDs[i])
    {
    case 1: DictionarySize = UInt32Prop(v); DictionarySizeNamed = true; break;
    case 2: UsedMemorySize = UInt32Prop(v); UsedMemorySizeNamed = true; break;
    case 3: Order = UInt32Prop(v); OrderNamed = true; break;
    case 4: BlockSize = UInt64Prop(v); BlockSizeNamed = true; break;
    case 5: PosStateBits = UInt32Prop(v); PosStateBitsNamed = true; break;
    case 6: LitContextBits = UInt32Prop(v); LitContextBitsNamed = true; break;
    case 7: LitPosBits = UInt32Prop(v); LitPosBitsNamed = true; break;
    case 8: NumFastBytes = UInt32Prop(v); NumFastBytesNamed = true; break;
    case 9:
      if (v.vt != VT_BSTR)
        RaiseHResult(E_INVALIDARG);
      MatchFinder = v.bstrVal ? std::wstring(v.bstrVal, SysStringLen(v.bstrVal)) : std::wstring();
      MatchFinderNamed = true;
      break;
    case 10: MatchFinderCycles = UInt32Prop(v); MatchFinderCyclesNamed = true; break;
    case 11: NumPasses = UInt32Prop(v); NumPassesNamed = true; break;
    case 12: Algorithm = UInt32Prop(v); AlgorithmNamed = true; break;
    case 13:
      NumThreads = UInt32Prop(v);
      NumThreadsDefined = true;
      break;
    case 14: EndMarker = UInt32Prop(v); EndMarkerNamed = true; break;
    case 15:
    {
      const UInt32 level = UInt32Prop(v);
      const UInt32 minLevel = GetMinLevel(), maxLevel = GetMaxLevel();
      if ((minLevel > 0 && level < minLevel) || (maxLevel > 0 && level > maxLevel))
        RaiseHResult(E_INVALIDARG);
      Level = level;
      LevelNamed = true;
      break;
    }
    case 16: ReduceSize = UInt64Prop(v); ReduceSizeNamed = true; break;
    default: break; // 0, 17 (SetCoderPropertiesOpt only) and unknown IDs
    }
  }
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
