/*
 * Guards the loader calls: an empty path or null handle never reaches dlopen, dlsym or dlclose.
 */
#include "kelDynLib.h"

#include <dlfcn.h>

TkelLibHandle kelLoadLibrary(const std::string &path)
{
  if (path.empty())
    return nullptr;
  // RTLD_NOW makes an unresolved function fail the load here rather than at a later call;
  // RTLD_LOCAL keeps the library's names out of later symbol lookups.
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void *kelGetProcAddress(TkelLibHandle lib, const char *name)
{
  if (!lib)
    return nullptr;
  return dlsym(lib, name);
}

void kelFreeLibrary(TkelLibHandle lib)
{
  if (lib)
    dlclose(lib);
}

std::string kelModuleFolderOf(const void *addressInModule)
{
  Dl_info info;
  if (!dladdr(addressInModule, &info) || !info.dli_fname)
    return std::string();
  std::string file(info.dli_fname);
  const size_t slash = file.rfind('/');
  if (slash == std::string::npos)
    return std::string("./");
  return file.substr(0, slash + 1);
}
