// The parameter sets a host can create for the WavPack2 codec: a plain set (the
// level and the fixed method-chain settings the encoder needs) and a smart set
// (a level from 1 to 9 only).
#pragma once

#include "../../params/kel7zParamLevel.h"
#include "../../params/kel7zParamSet.h"

// A fixed setting of the method chain. Its value is reported from ExtraType and
// ExtraText whatever was stored: as ExtraType when the set asks for typed
// values, as text otherwise.
class TkelZipWavPackExtraParameter : public Tkel7zParameter
{
public:
  TkelZipWavPackExtraParameter(Tkel7zParameterSet *owner, const GUID &id, VARTYPE extraType,
                               const std::wstring &propertyName, const std::wstring &extraText);

  static TkelZipWavPackExtraParameter *Create(Tkel7zParameterSet *owner, const GUID &id, VARTYPE extraType,
                                              const std::wstring &propertyName, const std::wstring &extraText);

  // A text in it is the parameter's own NUL-terminated text, not a BSTR.
  PROPVARIANT GetValue() const override;

  VARTYPE ExtraType() const { return FExtraType; }
  const std::wstring &ExtraText() const { return FExtraText; }

private:
  VARTYPE FExtraType;
  std::wstring FExtraText;
};

// The plain set: level ("x", default 5) and "yx" = 0, "1" = lzma:d20, "b0s1:1".
class Tkel7zWavPackEncoderPropertySet : public Tkel7zCodecParameterSet
{
public:
  Tkel7zWavPackEncoderPropertySet();
  static GUID ClassID();

  Tkel7zCompressionLevelProperty *Level = nullptr; // owned by the items

protected:
  void DoReset() override;
};

// The smart set: one alias-only level from 1 to 9 (default 1).
class Tkel7zSmartWavPackEncoderPropertySet : public Tkel7zSmartParameterSet
{
public:
  Tkel7zSmartWavPackEncoderPropertySet();
  static GUID ClassID();

  Tkel7zSmartCompressionLevel *Level = nullptr; // owned by the items
};

// A new plain WavPack2 parameter set, given as its ICompressParameterSet interface
// (converted to IUnknown) with one reference that the caller owns; null when it
// cannot be made. This is what the encoder class's ParameterSet() hands out.
IUnknown *CreateWavPackEncoderParameterSet();
