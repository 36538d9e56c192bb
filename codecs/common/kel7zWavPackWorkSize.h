// The codecs' work buffer: what the encoder copies verbatim bytes through and
// the decoders copy records through, and the most sample bytes (32-bit
// library samples) one library call of a decoder unpacks.
#pragma once

#include <cstddef>

constexpr size_t kelWorkSize = 0x80000;

// The most sample bytes (32-bit library samples) one library call of the
// encoder packs. The encoder's progress moves from one call to the next, so a
// call must take well under a second at the slowest level (65536 samples:
// about 0.4 s at level 9), and the calls must still be long enough to cost
// nothing against the packing.
constexpr size_t kelPackCallSize = 0x40000;
