// Shared set-up of the fuzz targets: the plug-in's start-up as far as the codecs
// need it, coder objects made from the codec classes, and a byte reader that
// splits a fuzz input into the pieces a target hands to a coder.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "boundary/kel7zUtils.h"
#include "boundary/kelComPtr.h"
#include "framework/kel7zCodecClass.h"

// Loads nothing yet: points the WavPack binding at the system library (the
// first coder call loads it), registers the container parsers and hands the
// host's codec list (7z.so) to the plug-in. Once per process; later calls do
// nothing.
void kelFuzzStartup();

// A new coder object of a codec class, as the interface I (one reference, owned
// by the result). Aborts if the class does not offer I.
template <class I>
TkelComPtr<I> kelFuzzCreate(const Tkel7zCodecClass *cls)
{
  Tkel7zObject *obj = cls->CreateInstance();
  I *p = nullptr;
  if (!obj || obj->QueryInterface(IIDOf<I>(), reinterpret_cast<void **>(&p)) != S_OK || !p)
  {
    delete obj;
    abort();
  }
  TkelComPtr<I> result;
  result.Attach(p);
  return result;
}

// Aborts with a message (a finding: a broken invariant, not a crash).
[[noreturn]] void kelFuzzFail(const char *what, HRESULT code);

// Reads the fixed fields at the start of a fuzz input; past the end every field
// reads as zero, so that any input is valid.
class TkelFuzzReader
{
public:
  TkelFuzzReader(const uint8_t *data, size_t size) : FData(data), FSize(size) {}
  uint8_t U8();
  uint16_t U16();
  uint32_t U32();
  // Up to n bytes (fewer at the end).
  std::vector<Byte> Take(size_t n);
  std::vector<Byte> Rest() { return Take(FSize - FPos); }

private:
  const uint8_t *FData;
  size_t FSize;
  size_t FPos = 0;
};

// An output stream that keeps (or only counts) what it receives.
class TkelFuzzOutStream : public TkelInterfacedObject, public ISequentialOutStream
{
public:
  KEL_INTERFACED_METHODS
  explicit TkelFuzzOutStream(bool keep) : Keep(keep) {}
  HRESULT STDMETHODCALLTYPE Write(const void *data, UInt32 size, UInt32 *processedSize) override;

  bool Keep;
  UInt64 Written = 0;
  std::vector<Byte> Data;

protected:
  void *GetInterface(REFIID iid) override;
};
