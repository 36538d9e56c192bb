// The codecs' part of the library start-up and shut-down.
#pragma once

// Registers the three codecs, the parameter sets and the parsers, in that
// order (kel7zWavPackClasses.h); called at start-up only when the WavPack
// library file exists.
void kel7zWavPackStartup();
// Empties the parser registry. The codec table and the object registry belong
// to the library, which empties them itself.
void kel7zWavPackShutdown();
