/*
 * Defines the two WavPack2 parameter sets, plain and smart, and makes them available to the host.
 * The plain set holds a level and three fixed chain settings, whose values GetValue builds from
 * their own text each time it is asked. The smart set holds just a level. Both report the same
 * class ID, and RegisterWavPackParameterSets makes both known, while
 * CreateWavPackEncoderParameterSet makes a plain one directly.
 */
#include "kel7zWavPackParameterSets.h"

#include "../kel7zWavPackClasses.h"

namespace
{
// The class ID the sets share with the WavPack2 encoder and decoder.
constexpr GUID kWavPack2ClassID = {0x6F0E469E, 0x4162, 0x40CB, {0xB3, 0x26, 0x48, 0x93, 0x48, 0x98, 0x13, 0x17}};

// The IDs of the fixed settings differ in the last byte alone, so each new setting needs a byte of
// its own.
constexpr GUID ExtraID(Byte last)
{
  return GUID{0x540BDBE2, 0x6D79, 0x4E64, {0xAD, 0xB8, 0x27, 0x62, 0xE1, 0xF7, 0xEA, last}};
}
} // namespace

// ---------------------------------------------------------------- TkelZipWavPackExtraParameter
TkelZipWavPackExtraParameter::TkelZipWavPackExtraParameter(Tkel7zParameterSet *owner, const GUID &id,
                                                           VARTYPE extraType, const std::wstring &propertyName,
                                                           const std::wstring &extraText)
    : Tkel7zParameter(owner), FExtraType(extraType), FExtraText(extraText)
{
  SetID(id);
  SetValueType(VT_BSTR);
  SetPropertyName(propertyName);
  SetExtra(true);
}

TkelZipWavPackExtraParameter *TkelZipWavPackExtraParameter::Create(Tkel7zParameterSet *owner, const GUID &id,
                                                                   VARTYPE extraType,
                                                                   const std::wstring &propertyName,
                                                                   const std::wstring &extraText)
{
  return kelNewParameter<TkelZipWavPackExtraParameter>(owner, id, extraType, propertyName, extraText);
}

// The text pointer in the result belongs to this parameter: it is valid only as long as the
// parameter lives and must not be passed to SysFreeString.
PROPVARIANT TkelZipWavPackExtraParameter::GetValue() const
{
  PROPVARIANT v = EmptyPropValue();
  // The host reads the text as NUL-terminated and never frees it.
  wchar_t *text = const_cast<wchar_t *>(FExtraText.c_str());
  if (!Owner()->TypedValues())
  {
    v.vt = VT_BSTR;
    // Untyped, an empty text is reported as a null string, whatever FExtraType says.
    v.bstrVal = FExtraText.empty() ? nullptr : text;
    return v;
  }
  switch (FExtraType)
  {
  case VT_BSTR:
    v.vt = VT_BSTR;
    v.bstrVal = text;
    break;
  case VT_UI4:
  {
    Int64 n = 0;
    // Text that is no number, or lies outside the signed 32-bit range, counts as 0. A negative one
    // keeps its bits: "-1" becomes 0xFFFFFFFF.
    if (!ReadTextInt64(text, n) || n < INT32_MIN || n > INT32_MAX)
      n = 0;
    v.vt = VT_UI4;
    v.ulVal = UInt32(Int32(n));
    break;
  }
  // VT_EMPTY ends here: the setting is all in its name, as with "b0s1:1", and has no value to
  // report.
  default:
    break;
  }
  return v;
}

// ---------------------------------------------------------------- sets
Tkel7zWavPackEncoderPropertySet::Tkel7zWavPackEncoderPropertySet()
{
  Level = Tkel7zCompressionLevelProperty::CreateDefault(this);
  TkelZipWavPackExtraParameter::Create(this, ExtraID(0x00), VT_UI4, L"yx", L"0");
  TkelZipWavPackExtraParameter::Create(this, ExtraID(0x01), VT_BSTR, L"1", L"lzma:d20");
  TkelZipWavPackExtraParameter::Create(this, ExtraID(0x02), VT_EMPTY, L"b0s1:1", L"");
}

GUID Tkel7zWavPackEncoderPropertySet::ClassID() { return kWavPack2ClassID; }

// Only the level needs resetting, since the fixed settings report their own text whatever was
// stored.
void Tkel7zWavPackEncoderPropertySet::DoReset() { Level->SetValueUInt32(5); }

Tkel7zSmartWavPackEncoderPropertySet::Tkel7zSmartWavPackEncoderPropertySet()
{
  Level = Tkel7zSmartCompressionLevel::CreateDefault(this);
}

GUID Tkel7zSmartWavPackEncoderPropertySet::ClassID() { return kWavPack2ClassID; }

// ---------------------------------------------------------------- class level
IUnknown *CreateWavPackEncoderParameterSet()
{
  try
  {
    ICompressParameterSet *set = kelNewParameterSet<Tkel7zWavPackEncoderPropertySet>();
    // This is the reference the caller owns and must release.
    set->AddRef();
    return set;
  }
  catch (...)
  {
    // No exception may reach the host, so null stands for every failure.
    return nullptr;
  }
}

void RegisterWavPackParameterSets()
{
  RegisterParameterSetClass(&TkelParameterSetClassOf<Tkel7zWavPackEncoderPropertySet>::Instance);
  RegisterParameterSetClass(&TkelParameterSetClassOf<Tkel7zSmartWavPackEncoderPropertySet>::Instance);
}
