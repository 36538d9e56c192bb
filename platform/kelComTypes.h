// COM basics as the 7-Zip host sees them on this platform: result codes, GUIDs,
// property values and the IUnknown layout (no virtual destructor).
#pragma once

#include <cstdint>
#include <cstring>

#ifdef _WIN32
// Windows: the system's own COM types (result codes, GUID, IUnknown with the
// __stdcall convention, BSTR of 2-byte characters, VARTYPE values, PROPID).
// COM_NO_WINDOWS_H keeps <unknwn.h> from pulling in the whole OLE header set,
// whose PROPVARIANT spells its 64-bit members as LARGE_INTEGER; the plug-in
// declares its own of the same layout below.
#include "kelWindows.h"
#ifndef COM_NO_WINDOWS_H
#define COM_NO_WINDOWS_H
#endif
#ifndef BEGIN_INTERFACE
#define BEGIN_INTERFACE
#define END_INTERFACE
#endif
#include <unknwn.h>
#endif

typedef uint8_t Byte;
typedef int16_t Int16;
typedef uint16_t UInt16;
typedef int32_t Int32;
typedef uint32_t UInt32;
typedef int64_t Int64;
typedef uint64_t UInt64;

#define KEL_HR(x) (static_cast<HRESULT>(static_cast<uint32_t>(x)))

#ifndef _WIN32
typedef uint32_t PROPID;
typedef int32_t HRESULT;
typedef uint32_t ULONG;
typedef uint16_t VARTYPE;
typedef int16_t VARIANT_BOOL;
typedef wchar_t OLECHAR;
typedef OLECHAR *BSTR;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = KEL_HR(0x80004001);
constexpr HRESULT E_NOINTERFACE = KEL_HR(0x80004002);
constexpr HRESULT E_POINTER = KEL_HR(0x80004003);
constexpr HRESULT E_ABORT = KEL_HR(0x80004004);
constexpr HRESULT E_FAIL = KEL_HR(0x80004005);
constexpr HRESULT E_UNEXPECTED = KEL_HR(0x8000FFFF);
constexpr HRESULT E_OUTOFMEMORY = KEL_HR(0x8007000E);
constexpr HRESULT E_INVALIDARG = KEL_HR(0x80070057);

constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// Win32 error numbers the plug-in produces through HRESULT_FROM_WIN32.
constexpr UInt32 ERROR_INVALID_DATA = 13;
constexpr UInt32 ERROR_PROC_NOT_FOUND = 127;
#endif

static_assert(sizeof(HRESULT) == 4 && sizeof(ULONG) == 4 && sizeof(PROPID) == 4, "32-bit result codes and IDs");
static_assert(sizeof(OLECHAR) == sizeof(wchar_t), "host strings are wchar_t");

inline constexpr HRESULT HResultFromWin32(UInt32 err)
{
  return err == 0 ? 0 : KEL_HR(0x80070000u | (err & 0xFFFFu));
}

#ifndef _WIN32
struct GUID
{
  UInt32 Data1;
  UInt16 Data2;
  UInt16 Data3;
  Byte Data4[8];
};
static_assert(sizeof(GUID) == 16, "GUID must be 16 bytes");

inline bool operator==(const GUID &a, const GUID &b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool operator!=(const GUID &a, const GUID &b) { return !(a == b); }

typedef const GUID &REFIID;
typedef const GUID &REFGUID;
typedef GUID CLSID;
typedef GUID IID;
#endif

constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

#ifndef _WIN32

enum : VARTYPE
{
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_LPSTR = 30,
  VT_LPWSTR = 31,
  VT_FILETIME = 64
};

struct FILETIME
{
  UInt32 dwLowDateTime;
  UInt32 dwHighDateTime;
};

struct IUnknown;
#endif

// The host's property value, declared here on every platform with the layout of
// the host's: vt, three reserved words, then the value. On Linux the value is 8
// bytes (16 in all). On Windows the system's PROPVARIANT also holds counted
// arrays (a count and a pointer), so there it is 24 bytes on 64-bit Windows and
// 16 on 32-bit; the host passes arrays of them.
struct PROPVARIANT
{
  VARTYPE vt;
  UInt16 wReserved1;
  UInt16 wReserved2;
  UInt16 wReserved3;
  union
  {
    char cVal;
    Byte bVal;
    Int16 iVal;
    UInt16 uiVal;
    Int32 lVal;
    UInt32 ulVal;
    Int64 hVal;
    UInt64 uhVal;
    float fltVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    Int32 scode;
    Int64 cyVal;
    double date;
    BSTR bstrVal;
    char *pszVal;
    wchar_t *pwszVal;
    FILETIME filetime;
    IUnknown *punkVal;
#ifdef _WIN32
    struct
    {
      ULONG cElems;
      void *pElems;
    } ca;
#endif
  };
};
#ifdef _WIN32
static_assert(sizeof(PROPVARIANT) == 8 + 2 * sizeof(void *), "PROPVARIANT as in the Windows headers");
#else
static_assert(sizeof(PROPVARIANT) == 16, "PROPVARIANT must be 16 bytes");
#endif

#define KEL_INTERFACE_ID(a, b, c, d0, d1, d2, d3, d4, d5, d6, d7) \
  static constexpr GUID iid = {a, b, c, {d0, d1, d2, d3, d4, d5, d6, d7}};

#ifdef _WIN32
// Exports and interface methods use __stdcall on 32-bit x86 (STDMETHODCALLTYPE
// and STDAPICALLTYPE of the Windows headers); IUnknown is the system's.
#else
// The host's calling convention is the platform's ordinary one; interfaces are
// abstract classes of pure virtual methods in slot order, with no destructor slot.
#define STDMETHODCALLTYPE
#define STDAPICALLTYPE

struct IUnknown
{
  KEL_INTERFACE_ID(0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;
};
#endif
typedef IUnknown IInterface;

// IID of an interface type.
template <class I>
constexpr const GUID &IIDOf() { return I::iid; }
#ifdef _WIN32
inline constexpr GUID kelIID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
template <>
constexpr const GUID &IIDOf<IUnknown>() { return kelIID_IUnknown; }
#endif
