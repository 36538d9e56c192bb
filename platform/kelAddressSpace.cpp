// Linux: getrlimit(RLIMIT_AS) less the size of the mappings in /proc/self/statm.
#include "kelAddressSpace.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

namespace
{

UInt64 PageSize()
{
  const long page = sysconf(_SC_PAGESIZE);
  return page > 0 ? UInt64(page) : 4096;
}

// The size of every mapping of the process, reserved or not; 0 when it cannot
// be read.
UInt64 MappedBytes()
{
  FILE *file = std::fopen("/proc/self/statm", "r");
  if (!file)
    return 0;
  unsigned long long pages = 0;
  const int n = std::fscanf(file, "%llu", &pages);
  std::fclose(file);
  return n == 1 ? UInt64(pages) * PageSize() : 0;
}

UInt64 DefaultStackBytes()
{
#ifdef __GLIBC__
  // What glibc gives a thread without attributes (RLIMIT_STACK when set, its
  // own default when that is unlimited).
  pthread_attr_t attr;
  if (pthread_getattr_default_np(&attr) == 0)
  {
    size_t size = 0;
    const int r = pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    if (r == 0 && size > 0)
      return size;
  }
#endif
  struct rlimit limit;
  if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur > 0)
    return UInt64(limit.rlim_cur);
  return UInt64(32) << 20;
}

} // namespace

UInt64 kelAvailableAddressSpace()
{
  struct rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return kelUnboundedAddressSpace;
  const UInt64 mapped = MappedBytes();
  const UInt64 bound = UInt64(limit.rlim_cur);
  return mapped < bound ? bound - mapped : 0;
}

UInt64 kelThreadAddressSpace()
{
  UInt64 bytes = DefaultStackBytes() + PageSize();
#ifdef __GLIBC__
  // A thread's first malloc maps an arena of its own (while there are fewer
  // than 8 per core): HEAP_MAX_SIZE, 2 * DEFAULT_MMAP_THRESHOLD_MAX, reserved
  // at once (64 MiB on 64-bit systems, 1 MiB on 32-bit ones).
  bytes += sizeof(long) == 8 ? UInt64(64) << 20 : UInt64(1) << 20;
#endif
  return bytes;
}
