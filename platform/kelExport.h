// KEL_EXPORT marks a function the plug-in exports to its host under its plain C name. On
// Windows the export list is plugin/Quenvar.def (plain names on 32-bit x86 as
// well); exports there use STDAPICALLTYPE (__stdcall on 32-bit x86).
#pragma once

#include "kelComTypes.h"

#ifdef _WIN32
#define KEL_EXPORT extern "C"
#else
#define KEL_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// Marks a function that must stay private to the plug-in even where its name is
// also that of a function of a loaded library (a DLL exports only its export
// list, so there is nothing to do on Windows).
#ifdef _WIN32
#define KEL_HIDDEN
#else
#define KEL_HIDDEN __attribute__((visibility("hidden")))
#endif
