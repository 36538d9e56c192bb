/*
 * Lets a probing encoder skip a delta run by count alone; distance is not used.
 */
#include "kel7zWavPackDelta.h"

#include "kel7zWavPackEncoder.h"

void Tkel7zWavPackEncoder::CopyDelta(UInt32 distance, UInt64 count)
{
  if (FProbeMode)
  {
    ProbeSkip(count);
    return;
  }
  RaiseHResult(E_NOTIMPL);
}
