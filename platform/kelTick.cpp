/*
 * Turns the monotonic clock into milliseconds: 2 s and 5000000 ns give 2005.
 */
#include "kelTick.h"

#include <time.h>

UInt32 GetTickCount()
{
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return UInt32(UInt64(ts.tv_sec) * 1000u + UInt64(ts.tv_nsec) / 1000000u);
}
