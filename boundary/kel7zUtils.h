// Interface objects, the plug-in's exceptions and the one mapping from failures
// to result codes, plus whole-block stream moves and property value helpers.
#pragma once

#include <atomic>
#include <exception>
#include <string>

#include "../platform/kelComTypes.h"
#include "kel7z.h"
#include "kelComPtr.h"

// ---------------------------------------------------------------- exceptions
// Root of the plug-in's exception hierarchy; the boundary guard maps it.
class Exception : public std::exception
{
public:
  Exception() = default;
  explicit Exception(std::string message) : FMessage(std::move(message)) {}
  const char *what() const noexcept override { return FMessage.c_str(); }
  const std::string &Message() const { return FMessage; }

private:
  std::string FMessage;
};

// A failure that has a result code; also the framework's S_FALSE signal (data
// that do not match the declared sizes).
class EOleSysError : public Exception
{
public:
  explicit EOleSysError(HRESULT code) : ResultCode(code) {}
  HRESULT ResultCode;
};

// The framework's early stop: a decoder's declared output is complete, so the
// run ends with success (S_OK) and the rest of the input is left unread.
class EStopEarly : public Exception
{
};

class EArgumentException : public Exception
{
public:
  using Exception::Exception;
};

class EInvalidPointer : public Exception
{
public:
  using Exception::Exception;
};

class EOutOfMemory : public Exception
{
public:
  using Exception::Exception;
};

// An operating-system error number (mapped to 0x8007xxxx).
class EOSError : public Exception
{
public:
  explicit EOSError(UInt32 errorCode) : ErrorCode(errorCode) {}
  UInt32 ErrorCode;
};

HRESULT HResultFromException(const Exception &e);
// Maps the exception being handled; only valid inside a catch block. Exceptions
// from outside the hierarchy (std::bad_alloc, anything else) are mapped too,
// since letting them cross into the host would terminate it.
HRESULT HResultFromCurrentException();

[[noreturn]] void RaiseHResult(HRESULT code);
[[noreturn]] void RaiseStopEarly();
HRESULT CheckHResult(HRESULT code);
void CheckArgument(bool condition);

template <class T>
T *CheckPointer(T *p)
{
  if (!p)
    throw EInvalidPointer();
  return p;
}

// The boundary guard around the body of every exported function and interface
// method that can fail:  KEL_GUARD_BEGIN ... return S_OK; KEL_GUARD_END
#define KEL_GUARD_BEGIN try {
#define KEL_GUARD_END                   \
  }                                     \
  catch (...)                           \
  {                                     \
    return HResultFromCurrentException(); \
  }

// ---------------------------------------------------------------- interface objects
// Base of every reference-counted object. A derived class inherits the interface
// structs it offers and puts KEL_INTERFACED_METHODS in its body (again in every
// class that adds interface bases), and answers its own interfaces in GetInterface
// before calling the inherited one.
class TkelInterfacedObject : public IUnknown
{
public:
  TkelInterfacedObject() = default;
  TkelInterfacedObject(const TkelInterfacedObject &) = delete;
  TkelInterfacedObject &operator=(const TkelInterfacedObject &) = delete;
  virtual ~TkelInterfacedObject() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override { return ObjQueryInterface(iid, out); }
  ULONG STDMETHODCALLTYPE AddRef() override { return ObjAddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return ObjRelease(); }

  // May be overridden to refuse an interface whose delegate is missing: set *out
  // to null and return E_NOINTERFACE, otherwise call the inherited one.
  virtual HRESULT ObjQueryInterface(REFIID iid, void **out);
  ULONG ObjAddRef();
  ULONG ObjRelease();
  Int32 RefCount() const { return FRefCount.load(); }

protected:
  // The interface pointer for iid, or null; own interfaces first, then the parent's.
  virtual void *GetInterface(REFIID iid);

private:
  std::atomic<Int32> FRefCount{0};
};

#define KEL_INTERFACED_METHODS                                                                          \
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override { return ObjQueryInterface(iid, out); } \
  ULONG STDMETHODCALLTYPE AddRef() override { return ObjAddRef(); }                                   \
  ULONG STDMETHODCALLTYPE Release() override { return ObjRelease(); }

// Helper for GetInterface bodies: if (iid == I::iid) return static_cast<I *>(this);
#define KEL_ANSWER(I)              \
  if (iid == IIDOf<I>())           \
    return static_cast<I *>(this);

// ---------------------------------------------------------------- streams
HRESULT ReadStreamExact(ISequentialInStream *stream, void *buffer, UInt32 size, UInt32 *processed);
HRESULT WriteStreamExact(ISequentialOutStream *stream, const void *buffer, UInt32 size, UInt32 *processed);

// ---------------------------------------------------------------- property values
HRESULT PropVariantToInt64(const PROPVARIANT &value, Int64 &out);
HRESULT ClearPropValue(PROPVARIANT &value);
// Parses an optionally signed decimal (or 0x / $ hexadecimal) integer; false when
// the text is not a number or does not fit.
bool TryTextToInt64(const std::wstring &text, Int64 &out);

// Forms a reader of numbers may accept beyond those of TryTextToInt64 above.
enum : unsigned
{
  kelNumberLeadingBlanks = 1, // spaces and tabs before the sign
  kelNumberXPrefix = 2,       // "x" or "X" alone as the hexadecimal prefix
};
// The same over length characters of text, with the extra forms named in forms.
bool TryTextToInt64(const wchar_t *text, size_t length, Int64 &out, unsigned forms);
