// The plug-in's exported entry points.
#include <cstring>
#include <new>

#include "../boundary/kel7zCreateObject.h"
#include "../boundary/kel7zGlobalExternalCodecs.h"
#include "../framework/kel7zCodecTable.h"
#include "../platform/kelExport.h"
#include "../platform/kelOleStr.h"
#include "kel7zLibrary.h"

namespace
{
constexpr UInt32 PluginVersionMajor = QUENVAR_VERSION_MAJOR;
constexpr UInt32 PluginVersionMinor = QUENVAR_VERSION_MINOR;

// A BSTR of byte length 16 carrying the GUID's in-memory bytes.
void SetGuidProp(PROPVARIANT *value, const GUID &guid)
{
  value->bstrVal = SysAllocStringByteLen(reinterpret_cast<const char *>(&guid), sizeof(GUID));
  // The type is set only once the string exists, so a failed allocation never leaves VT_BSTR with
  // a null pointer.
  if (!value->bstrVal)
    throw EOutOfMemory();
  value->vt = VT_BSTR;
}

void SetBoolProp(PROPVARIANT *value, bool b)
{
  value->vt = VT_BOOL;
  // VARIANT_TRUE is -1, not 1, so a C++ bool must not be stored directly.
  value->boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
}

void SetUInt32Prop(PROPVARIANT *value, UInt32 v)
{
  value->vt = VT_UI4;
  value->ulVal = v;
}

// Creates an instance of cls and asks it for iid.
HRESULT CreateFromClass(const Tkel7zObjectClass *cls, const GUID *iid, void **out)
{
  // The smart pointer drops the object on return; after a successful query, the reference
  // QueryInterface added keeps it alive for the caller.
  TkelComPtr<IUnknown> instance(static_cast<IUnknown *>(cls->CreateInstance()));
  const HRESULT r = instance->QueryInterface(*iid, out);
  if (r != S_OK)
    *out = nullptr;
  return r;
}

// The checks CreateDecoder and CreateEncoder share, in the order they answer.
const Tkel7zCodecClassRec &CheckedCodecRow(UInt32 index, const GUID *iid, void **outObject)
{
  // The out pointer comes first so that it can be cleared before anything else fails. Start-up
  // must precede the index check because it fills the codec table.
  CheckPointer(outObject);
  *outObject = nullptr;
  StartLibrary();
  CheckArgument(index < CodecCount());
  CheckPointer(iid);
  return CodecAt(index);
}
} // namespace

KEL_EXPORT HRESULT STDAPICALLTYPE CreateObject(const GUID *clsid, const GUID *iid, void **outObject)
{
  KEL_GUARD_BEGIN
  CheckPointer(outObject);
  *outObject = nullptr;
  StartLibrary();
  return CreateObjectFromRegistry(clsid, iid, outObject);
  KEL_GUARD_END
}

// The count is cleared before start-up, so a failed start leaves 0. Codecs are registered only
// when the WavPack library is complete, so 0 can also come with S_OK.
KEL_EXPORT HRESULT STDAPICALLTYPE GetNumberOfMethods(UInt32 *numMethods)
{
  KEL_GUARD_BEGIN
  CheckPointer(numMethods);
  *numMethods = 0;
  StartLibrary();
  *numMethods = UInt32(CodecCount());
  return S_OK;
  KEL_GUARD_END
}

// A property that does not apply to the row, or is unknown, leaves the value VT_EMPTY and still
// returns S_OK.
KEL_EXPORT HRESULT STDAPICALLTYPE GetMethodProperty(UInt32 index, PROPID propID, PROPVARIANT *value)
{
  KEL_GUARD_BEGIN
  StartLibrary();
  CheckArgument(index < CodecCount());
  CheckPointer(value);
  // All zero means VT_EMPTY. Whatever the value held before is overwritten without being freed, so
  // the caller must not pass one that still owns a string.
  std::memset(value, 0, sizeof(PROPVARIANT));
  const Tkel7zCodecClassRec &row = CodecAt(index);
  // ID and name come from the encoder class if there is one, otherwise from the decoder class; a
  // row must have at least one of them.
  const Tkel7zCodecClass *main = row.EncoderClass ? row.EncoderClass : row.DecoderClass;
  switch (propID)
  {
  case 0: // kID
    value->vt = VT_UI8;
    value->uhVal = main->GetMethodID();
    break;
  case 1: // kName
  {
    const std::wstring name = main->GetMethodName();
    if (!name.empty())
    {
      value->bstrVal = SysAllocStringLen(name.data(), UInt32(name.size()));
      if (!value->bstrVal)
        throw EOutOfMemory();
      value->vt = VT_BSTR;
    }
    break;
  }
  case 2: // kDecoder
    if (row.DecoderClass)
      SetGuidProp(value, row.DecoderClass->GetDecoderClassID());
    break;
  case 3: // kEncoder
    if (row.EncoderClass)
      SetGuidProp(value, row.EncoderClass->GetEncoderClassID());
    break;
  case 4: // kPackStreams
    // Only a count above 1 is reported: 2 gives VT_UI4, 1 stays VT_EMPTY. A row with only a
    // decoder reports neither stream count.
    if (row.EncoderClass && row.EncoderClass->GetPackStreamCount() > 1)
      SetUInt32Prop(value, row.EncoderClass->GetPackStreamCount());
    break;
  case 5: // kUnpackStreams
    if (row.EncoderClass && row.EncoderClass->GetUnpackStreamCount() > 1)
      SetUInt32Prop(value, row.EncoderClass->GetUnpackStreamCount());
    break;
  case 7: // kDecoderIsAssigned
    // Unlike the class IDs above, this gives a definite false for a missing class instead of
    // VT_EMPTY.
    SetBoolProp(value, row.DecoderClass != nullptr);
    break;
  case 8: // kEncoderIsAssigned
    SetBoolProp(value, row.EncoderClass != nullptr);
    break;
  default:
    break;
  }
  return S_OK;
  KEL_GUARD_END
}

KEL_EXPORT HRESULT STDAPICALLTYPE CreateDecoder(UInt32 index, const GUID *iid, void **outObject)
{
  KEL_GUARD_BEGIN
  const Tkel7zCodecClassRec &row = CheckedCodecRow(index, iid, outObject);
  // The shared checks have already cleared the out pointer, so the caller gets null along with
  // this code.
  if (!row.DecoderClass)
    return E_NOINTERFACE;
  return CreateFromClass(row.DecoderClass, iid, outObject);
  KEL_GUARD_END
}

KEL_EXPORT HRESULT STDAPICALLTYPE CreateEncoder(UInt32 index, const GUID *iid, void **outObject)
{
  KEL_GUARD_BEGIN
  const Tkel7zCodecClassRec &row = CheckedCodecRow(index, iid, outObject);
  if (!row.EncoderClass)
    return E_NOINTERFACE;
  // Held until the fallback has run, as the family's other creators expect.
  TkelComPtr<IUnknown> instance(static_cast<IUnknown *>(row.EncoderClass->CreateInstance()));
  HRESULT r = instance->QueryInterface(*iid, outObject);
  if (r != S_OK)
  {
    *outObject = nullptr;
    // Another class of the same family (class ID) may offer the interface.
    const GUID clsid = row.EncoderClass->GetEncoderClassID();
    // The registry's answer replaces the first failure, so the host sees the result of this second
    // attempt.
    r = CreateObjectFromRegistry(&clsid, iid, outObject);
  }
  return r;
  KEL_GUARD_END
}

KEL_EXPORT HRESULT STDAPICALLTYPE SetCodecs(ICompressCodecsInfo *compressCodecsInfo)
{
  KEL_GUARD_BEGIN
  StartLibrary();
  // The holder used here is created by start-up, so StartLibrary has to come first.
  GlobalCompressCodecsInfo().SetCodecsInfo(compressCodecsInfo);
  return S_OK;
  KEL_GUARD_END
}

// Answers from constants without starting the library, so it works even where start-up would fail.
KEL_EXPORT HRESULT STDAPICALLTYPE GetModuleProp(PROPID propID, PROPVARIANT *value)
{
  KEL_GUARD_BEGIN
  CheckPointer(value);
  std::memset(value, 0, sizeof(PROPVARIANT));
  switch (propID)
  {
  case 0: // interface type: no virtual destructor in the interfaces
    SetUInt32Prop(value, 0);
    break;
  case 1: // version
    // Major in the high 16 bits, minor in the low: 2 and 5 give 0x00020005. The minor must stay
    // below 65536 or it would spill into the major.
    SetUInt32Prop(value, (PluginVersionMajor << 16) | PluginVersionMinor);
    break;
  default:
    break;
  }
  return S_OK;
  KEL_GUARD_END
}
