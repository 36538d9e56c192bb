/*
 * Hands out aligned blocks and regrows them on demand; a block must go back through kelFreeBlock,
 * since _aligned_malloc memory cannot be passed to free.
 */
#include "kelMemory.h"

#include <cstdint>
#include <cstdlib>
#include <new>

#ifdef _WIN32
#include <malloc.h>
#endif

void *kelAllocBlock(std::size_t size)
{
  if (size == 0)
    size = 1;
  if (size > SIZE_MAX - kelBlockAlignment)
    return nullptr;
  // Rounds up to a multiple of 64, as aligned_alloc expects: 100 becomes 128. The check above
  // keeps the addition from wrapping.
  const std::size_t rounded = (size + kelBlockAlignment - 1) & ~(kelBlockAlignment - 1);
#ifdef _WIN32
  return _aligned_malloc(rounded, kelBlockAlignment);
#else
  return std::aligned_alloc(kelBlockAlignment, rounded);
#endif
}

void kelFreeBlock(void *block)
{
#ifdef _WIN32
  _aligned_free(block);
#else
  std::free(block);
#endif
}

void kelEnsureBlock(Byte *&block, std::size_t &capacity, std::size_t size)
{
  if (block && capacity >= size)
    return;
  // Freeing first avoids holding both blocks at once; the reset keeps the pair consistent if the
  // allocation throws.
  kelFreeBlock(block);
  block = nullptr;
  capacity = 0;
  block = static_cast<Byte *>(kelAllocBlock(size));
  if (!block)
    throw std::bad_alloc();
  capacity = size;
}

#if SIZE_MAX > 0xFFFFFFFFu
void kelEnsureBlock(Byte *&block, UInt32 &capacity, UInt32 size)
{
  std::size_t held = capacity;
  // Zeroed beforehand so that a throw leaves 0 here too.
  capacity = 0;
  kelEnsureBlock(block, held, size);
  capacity = UInt32(held);
}
#endif
