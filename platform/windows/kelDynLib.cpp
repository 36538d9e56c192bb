/*
 * Converts between the UTF-8 paths of the interface and the UTF-16 of the system calls. A failed
 * conversion gives an empty string, which kelLoadLibrary answers with null.
 */
#include "../kelDynLib.h"

#include "../kelWindows.h"

namespace
{
std::wstring Utf16(const std::string &s)
{
  if (s.empty())
    return std::wstring();
  // The first call only measures. The length is passed explicitly, so n counts no terminating zero
  // and the string gets exactly n characters.
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  if (n <= 0)
    return std::wstring();
  std::wstring r(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), &r[0], n);
  return r;
}

std::string Utf8(const std::wstring &s)
{
  if (s.empty())
    return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0)
    return std::string();
  std::string r(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.data(), int(s.size()), &r[0], n, nullptr, nullptr);
  return r;
}
} // namespace

TkelLibHandle kelLoadLibrary(const std::string &path)
{
  const std::wstring wide = Utf16(path);
  if (wide.empty())
    return nullptr;
  return reinterpret_cast<TkelLibHandle>(LoadLibraryW(wide.c_str()));
}

void *kelGetProcAddress(TkelLibHandle lib, const char *name)
{
  if (!lib)
    return nullptr;
  return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(lib), name));
}

void kelFreeLibrary(TkelLibHandle lib)
{
  if (lib)
    FreeLibrary(static_cast<HMODULE>(lib));
}

std::string kelModuleFolderOf(const void *addressInModule)
{
  HMODULE module = nullptr;
  // The address may be any in the module, not just its start. The reference count stays unchanged,
  // so there is no handle to free afterwards.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(addressInModule), &module))
    return std::string();
  // Long paths: grow the buffer until the name fits.
  std::wstring file(MAX_PATH, L'\0');
  for (;;)
  {
    const DWORD n = GetModuleFileNameW(module, &file[0], DWORD(file.size()));
    if (n == 0)
      return std::string();
    // A name that fits returns its length without the terminator, so n is below the buffer size; a
    // truncated one returns the full size and needs another round.
    if (n < file.size())
    {
      file.resize(n);
      break;
    }
    // Doubling from 260 goes 520, 1040 and so on up to 33280, the last size tried.
    if (file.size() >= 32768)
      return std::string();
    file.resize(file.size() * 2);
  }
  const size_t separator = file.find_last_of(L"\\/");
  if (separator == std::wstring::npos)
    return std::string(".\\");
  return Utf8(file.substr(0, separator + 1));
}
