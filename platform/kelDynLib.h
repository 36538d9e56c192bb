// Loading a shared library by path and binding its functions by name
// (LoadLibraryW / GetProcAddress / FreeLibrary on Windows, dlopen elsewhere).
// Paths are UTF-8 text; on Windows they are turned into UTF-16 at the system
// call.
#pragma once

#include <string>

typedef void *TkelLibHandle;

// The WavPack library's file, relative to the plug-in's folder, in this
// platform's spelling.
#ifdef _WIN32
constexpr const char kelWavPackLibraryFile[] = "WavPack\\wavpackdll.dll";
#else
constexpr const char kelWavPackLibraryFile[] = "WavPack/libwavpack.so";
#endif

// Null when the library cannot be loaded.
TkelLibHandle kelLoadLibrary(const std::string &path);
// Null when the library does not export the name.
void *kelGetProcAddress(TkelLibHandle lib, const char *name);
void kelFreeLibrary(TkelLibHandle lib);

// Folder of the shared object that contains the address, with its trailing
// separator; empty when the loader does not know it.
std::string kelModuleFolderOf(const void *addressInModule);
