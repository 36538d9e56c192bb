// The codecs' work buffer: what the encoder copies verbatim bytes through and
// the decoders copy records through, and the most sample bytes (32-bit
// library samples) one library call of a decoder unpacks.
#pragma once

#include <cstddef>

constexpr size_t kelWorkSize = 0x80000;
