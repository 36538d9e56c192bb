// Run-time binding of the WavPack library. The library is never linked: it is
// loaded from WavPackLibraryPath by the plug-in's start-up (which checks it with
// WavPackLibraryComplete), else on the first call that needs it, and every
// function the codecs use is reached through a call function of the same name
// and C signature (the declarations of <wavpack/wavpack.h>), which raises
// EOSError(127) when the library or the entry point is missing.
#pragma once

#include <string>

#include <wavpack/wavpack.h>

#include "../boundary/kel7zUtils.h"

// Folder of the plug-in followed by kelWavPackLibraryFile; set at start-up.
extern std::string WavPackLibraryPath;

// Start-up / shut-down hooks of the binding. Shut-down forgets the library
// without releasing it (it runs while the plug-in is being unloaded).
void WavPackBindingStartup();
void WavPackBindingShutdown();

// Loads the library now, if it is not loaded yet, and tells whether it exports
// every function the codecs call. A library that cannot be loaded (missing,
// not a library, another processor's) or lacks one of them counts as absent:
// it is released again and the answer is false.
bool WavPackLibraryComplete();

// True once the library has been loaded (for tests and diagnostics).
bool WavPackLibraryLoaded();
// Number of successful loads since start-up (a library is loaded at most once).
int WavPackLibraryLoadCount();

// A failed library call: "<function> failed with error : <library text>".
class EWavPackException : public Exception
{
public:
  EWavPackException(const char *functionName, WavpackContext *context);
};

// The call functions are the library's own names, declared by <wavpack/wavpack.h>
// and defined by this module with hidden visibility, so that code in the plug-in
// calls e.g. WavpackPackSamples(...) as if the library were linked.
