// Cache-line aligned byte blocks for the codecs' stream and work buffers.
//
// The kernel's copy into a user buffer (read) and out of one (write) is
// markedly slower when the buffer does not start on a cache line, and blocks of
// 128 KiB and more come from the C library 16 bytes past a page boundary.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kelComTypes.h"

constexpr std::size_t kelBlockAlignment = 64;

// A block of at least size bytes (at least 1) starting on a kelBlockAlignment
// boundary, or null when memory is short.
void *kelAllocBlock(std::size_t size);

// Frees a block of kelAllocBlock; null is allowed.
void kelFreeBlock(void *block);

// Makes block (from kelAllocBlock, or null) hold at least size bytes; its
// contents are not kept, and blocks never shrink. Throws std::bad_alloc when
// memory is short, leaving the block null and the capacity 0.
void kelEnsureBlock(Byte *&block, std::size_t &capacity, std::size_t size);
// The same for a block whose capacity is kept in 32 bits (where size_t is wider;
// otherwise the function above is that one).
#if SIZE_MAX > 0xFFFFFFFFu
void kelEnsureBlock(Byte *&block, UInt32 &capacity, UInt32 size);
#endif
