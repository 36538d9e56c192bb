/*
 * Supplies the ground the boundary code stands on: translation between exceptions and result
 * codes, reference counting and interface lookup, full-length stream transfers, and conversion of
 * host property values. Inside the plug-in errors travel as exceptions;
 * HResultFromCurrentException turns them back into codes. Both stream helpers share one loop, and
 * the variant conversion relies on the text parser for its string types.
 */
#include "kel7zUtils.h"

#include <cmath>
#include <cwchar>
#include <limits>
#include <new>
#include <type_traits>

#include "../platform/kelOleStr.h"

// ---------------------------------------------------------------- exceptions
HRESULT HResultFromException(const Exception &e)
{
  if (auto *ole = dynamic_cast<const EOleSysError *>(&e))
    return ole->ResultCode;
  // A requested early stop is not an error, so it is reported as success.
  if (dynamic_cast<const EStopEarly *>(&e))
    return S_OK;
  if (dynamic_cast<const EOutOfMemory *>(&e))
    return E_OUTOFMEMORY;
  if (auto *os = dynamic_cast<const EOSError *>(&e))
    return HResultFromWin32(os->ErrorCode);
  if (dynamic_cast<const EArgumentException *>(&e))
    return E_INVALIDARG;
  if (dynamic_cast<const EInvalidPointer *>(&e))
    return E_POINTER;
  return E_UNEXPECTED;
}

HRESULT HResultFromCurrentException()
{
  try
  {
    // Rethrows the exception being handled in order to sort it by type. Call this only from inside
    // a catch block: with no active exception, the bare throw ends the process.
    throw;
  }
  catch (const Exception &e)
  {
    return HResultFromException(e);
  }
  catch (const std::bad_alloc &)
  {
    return E_OUTOFMEMORY;
  }
  catch (...)
  {
    return E_UNEXPECTED;
  }
}

void RaiseHResult(HRESULT code) { throw EOleSysError(code); }

void RaiseStopEarly() { throw EStopEarly(); }

HRESULT CheckHResult(HRESULT code)
{
  // Positive codes such as S_FALSE are returned, not raised, so callers can still tell them from
  // S_OK.
  if (code < 0)
    throw EOleSysError(code);
  return code;
}

void CheckArgument(bool condition)
{
  if (!condition)
    throw EArgumentException();
}

// ---------------------------------------------------------------- interface objects
void *TkelInterfacedObject::GetInterface(REFIID iid)
{
  if (iid == IIDOf<IUnknown>())
    return static_cast<IUnknown *>(this);
  return nullptr;
}

HRESULT TkelInterfacedObject::ObjQueryInterface(REFIID iid, void **out)
{
  if (!out)
    return E_POINTER;
  // The output is written even on refusal, so the caller finds null there and no stale pointer.
  void *p = GetInterface(iid);
  *out = p;
  if (!p)
    return E_NOINTERFACE;
  ObjAddRef();
  return S_OK;
}

ULONG TkelInterfacedObject::ObjAddRef() { return ULONG(++FRefCount); }

ULONG TkelInterfacedObject::ObjRelease()
{
  // The new count is kept in a local because the member is gone after delete this.
  const Int32 n = --FRefCount;
  if (n == 0)
    delete this;
  return ULONG(n);
}

// ---------------------------------------------------------------- streams
namespace
{
// One loop for both directions: Read and Write of the stream families share
// their contract (S_OK with a count, 0 moved = the end of the stream).
template <class TStream, class TData>
HRESULT MoveExact(TStream *stream, HRESULT (STDMETHODCALLTYPE TStream::*move)(TData *, UInt32, UInt32 *),
                  TData *buffer, UInt32 size, UInt32 *processed)
{
  if (processed)
    *processed = 0;
  if (size == 0)
    return S_OK;
  if (!stream || !buffer)
    return E_POINTER;
  // Keeps the stream alive until the loop is done, even if a call drops the last outside
  // reference.
  TkelComPtr<TStream> hold(stream);
  using TBytePtr = std::conditional_t<std::is_const<TData>::value, const Byte *, Byte *>;
  TBytePtr p = static_cast<TBytePtr>(buffer);
  while (size > 0)
  {
    UInt32 moved = 0;
    const HRESULT r = (stream->*move)(p, size, &moved);
    // Other codes, S_FALSE included, are passed on at once, and the bytes of that call are not
    // added to processed.
    if (r != S_OK)
      return r;
    // The stream ended early. Of 10 bytes wanted, 4 moved and then 0 gives S_FALSE with processed
    // at 4.
    if (moved == 0)
      return S_FALSE;
    // A count above the request would wrap size around and push p past the buffer.
    if (moved > size)
      return E_FAIL;
    if (processed)
      *processed += moved;
    p += moved;
    size -= moved;
  }
  return S_OK;
}
} // namespace

HRESULT ReadStreamExact(ISequentialInStream *stream, void *buffer, UInt32 size, UInt32 *processed)
{
  return MoveExact(stream, &ISequentialInStream::Read, buffer, size, processed);
}

HRESULT WriteStreamExact(ISequentialOutStream *stream, const void *buffer, UInt32 size, UInt32 *processed)
{
  return MoveExact(stream, &ISequentialOutStream::Write, buffer, size, processed);
}

// ---------------------------------------------------------------- property values
namespace
{
// Control characters count as blanks too. The unsigned cast keeps negative values of a signed
// wchar_t from passing.
bool IsBlank(wchar_t c) { return UInt32(c) <= 32; }

std::wstring Trimmed(const std::wstring &s)
{
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b]))
    ++b;
  while (e > b && IsBlank(s[e - 1]))
    --e;
  return s.substr(b, e - b);
}

int DigitValue(wchar_t c)
{
  if (c >= L'0' && c <= L'9')
    return c - L'0';
  if (c >= L'a' && c <= L'f')
    return c - L'a' + 10;
  if (c >= L'A' && c <= L'F')
    return c - L'A' + 10;
  return -1;
}

// In the default rounding mode ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
Int64 RoundHalfEven(double v) { return static_cast<Int64>(std::nearbyint(v)); }

// The upper bound is exclusive because 2^63 - 1 has no exact double; the nearest one is 2^63,
// which no longer fits. NaN and infinities fail the first test.
bool FitsInt64(double v) { return std::isfinite(v) && v >= -9223372036854775808.0 && v < 9223372036854775808.0; }
} // namespace

// Accepts an optional sign, an optional hexadecimal prefix and then digits up to the very end;
// forms switches on leading blanks and the bare x prefix. On failure out is left as it was.
bool TryTextToInt64(const wchar_t *text, size_t length, Int64 &out, unsigned forms)
{
  const wchar_t *p = text;
  const wchar_t *const end = text + length;
  if (forms & kelNumberLeadingBlanks)
    while (p < end && (*p == L' ' || *p == L'\t'))
      ++p;
  bool negative = false;
  // The sign comes before the prefix, so "-$10" gives -16.
  if (p < end && (*p == L'+' || *p == L'-'))
  {
    negative = *p == L'-';
    ++p;
  }
  unsigned base = 10;
  if (p < end && (*p == L'$' || ((forms & kelNumberXPrefix) && (*p == L'x' || *p == L'X'))))
  {
    base = 16;
    ++p;
  }
  else if (end - p >= 2 && p[0] == L'0' && (p[1] == L'x' || p[1] == L'X'))
  {
    base = 16;
    p += 2;
  }
  // Rejects empty text as well as a lone sign or prefix.
  if (p >= end)
    return false;
  UInt64 value = 0;
  // Magnitude limit: 2^63 for a negative number, 2^63 - 1 otherwise (decimal);
  // hexadecimal may spell any 64-bit pattern.
  const UInt64 limit = base == 16 ? std::numeric_limits<UInt64>::max()
                                  : (negative ? UInt64(1) << 63 : (UInt64(1) << 63) - 1);
  for (; p < end; ++p)
  {
    const int d = DigitValue(*p);
    if (d < 0 || unsigned(d) >= base)
      return false;
    // Tests before multiplying, so value cannot overflow. For 9223372036854775808 the last digit 8
    // fails as a positive number, as 922337203685477580 is above (limit - 8) / 10 =
    // 922337203685477579, but passes after a minus sign.
    if (value > (limit - UInt64(d)) / base)
      return false;
    value = value * base + UInt64(d);
  }
  // Negated in unsigned arithmetic, since 2^63 has no positive Int64. Hexadecimal patterns are
  // taken over bit by bit: "$FFFFFFFFFFFFFFFF" gives -1.
  out = negative ? Int64(UInt64(0) - value) : Int64(value);
  return true;
}

bool TryTextToInt64(const std::wstring &text, Int64 &out) { return TryTextToInt64(text.data(), text.size(), out, 0); }

HRESULT PropVariantToInt64(const PROPVARIANT &value, Int64 &out)
{
  out = 0;
  switch (value.vt)
  {
  case VT_EMPTY:
  case VT_NULL:
    // Empty and null values succeed as 0, so a caller that must tell them from a real 0 has to
    // check vt itself.
    return S_OK;
  case VT_I1:
    // The signedness of plain char depends on the platform; the cast makes 0xFF come out as -1
    // everywhere.
    out = static_cast<signed char>(value.cVal);
    return S_OK;
  case VT_I2:
    out = value.iVal;
    return S_OK;
  case VT_I4:
  case VT_ERROR:
    out = value.lVal;
    return S_OK;
  case VT_UI1:
    out = value.bVal;
    return S_OK;
  case VT_UI2:
    out = value.uiVal;
    return S_OK;
  case VT_UI4:
    out = value.ulVal;
    return S_OK;
  case VT_I8:
  case VT_UI8:
    // Unsigned values share this branch, so those from 2^63 up come out negative with their bits
    // intact.
    out = value.hVal;
    return S_OK;
  case VT_BOOL:
    // Any nonzero boolean becomes 1, also VARIANT_TRUE, which is stored as -1.
    out = value.boolVal != 0 ? 1 : 0;
    return S_OK;
  case VT_R4:
    if (!FitsInt64(value.fltVal))
      return E_INVALIDARG;
    out = RoundHalfEven(value.fltVal);
    return S_OK;
  case VT_R8:
  case VT_DATE:
    if (!FitsInt64(value.dblVal))
      return E_INVALIDARG;
    out = RoundHalfEven(value.dblVal);
    return S_OK;
  case VT_CY:
  {
    // Currency is a fixed-point count of 1/10000; round to nearest, ties to even.
    const Int64 q = value.cyVal / 10000, r = value.cyVal % 10000;
    // The division cuts toward zero and r carries the sign. 25000 gives q = 2, r = 5000 and stays
    // 2; 35000 gives q = 3, which is odd, and becomes 4.
    Int64 res = q;
    if (r > 5000 || (r == 5000 && (q & 1)))
      ++res;
    else if (r < -5000 || (r == -5000 && (q & 1)))
      --res;
    out = res;
    return S_OK;
  }
  case VT_BSTR:
  {
    // The length comes from the BSTR itself, so an embedded null character stays in the text and
    // makes the parse fail.
    const std::wstring text = value.bstrVal ? std::wstring(value.bstrVal, SysStringLen(value.bstrVal)) : std::wstring();
    Int64 v;
    // Raises where the other types return a code, so callers that own the value must also clean up
    // on an exception.
    if (!TryTextToInt64(Trimmed(text), v))
      throw EOleSysError(E_INVALIDARG);
    out = v;
    return S_OK;
  }
  case VT_LPSTR:
  case VT_LPWSTR:
  {
    // These strings are stricter than a BSTR: no trimming, and the number must fit 32 bits.
    // Failure is returned, not raised, and a null pointer reads as empty text, which fails.
    std::wstring text;
    if (value.vt == VT_LPSTR && value.pszVal)
      for (const char *p = value.pszVal; *p; ++p)
        text.push_back(wchar_t(static_cast<unsigned char>(*p)));
    else if (value.vt == VT_LPWSTR && value.pwszVal)
      text = value.pwszVal;
    Int64 v;
    if (!TryTextToInt64(text, v) || v < std::numeric_limits<Int32>::min() || v > std::numeric_limits<Int32>::max())
      return E_INVALIDARG;
    out = v;
    return S_OK;
  }
  default:
    return E_INVALIDARG;
  }
}

HRESULT ClearPropValue(PROPVARIANT &value)
{
  switch (value.vt)
  {
  case VT_BSTR:
    // Of the types handled here, only a BSTR owns memory; the others merely have their type reset.
    SysFreeString(value.bstrVal);
    value.bstrVal = nullptr;
    break;
  case VT_EMPTY:
  case VT_NULL:
  case VT_I2:
  case VT_I4:
  case VT_R4:
  case VT_R8:
  case VT_ERROR:
  case VT_BOOL:
  case VT_I1:
  case VT_UI1:
  case VT_UI2:
  case VT_UI4:
  case VT_I8:
  case VT_UI8:
  case VT_FILETIME:
    break;
  default:
    // For an unlisted type it is unknown what would need freeing, so the value stays untouched and
    // the caller gets an error.
    return E_INVALIDARG;
  }
  value.vt = VT_EMPTY;
  return S_OK;
}
