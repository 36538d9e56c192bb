// The library's start-up and shut-down.
#pragma once

// Starts the library on the first call (registries, WavPack binding, host
// codec list holder and, when the WavPack library loads and has every function
// the codecs call, the codecs); later calls return at once. Raises when the start-up fails; it then undoes
// what it did, and the next call starts again from empty registries.
void StartLibrary();
