// <windows.h> as the plug-in includes it: without the OLE header set (whose
// PROPVARIANT would collide with the plug-in's own, see kelComTypes.h) and
// without the min/max macros.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif
