// Loading a shared library by path and binding its functions by name
// (the LoadLibraryW / GetProcAddress / FreeLibrary of the Windows build).
#pragma once

#include <string>

typedef void *TkelLibHandle;

// Null when the library cannot be loaded.
TkelLibHandle kelLoadLibrary(const std::string &path);
// Null when the library does not export the name.
void *kelGetProcAddress(TkelLibHandle lib, const char *name);
void kelFreeLibrary(TkelLibHandle lib);

// True when a file exists at the path (a link is followed to its target).
bool kelFileExists(const std::string &path);

// Folder of the shared object that contains the address, with its trailing '/';
// empty when the loader does not know it.
std::string kelModuleFolderOf(const void *addressInModule);
