#include <algorithm>
#include <vector>

#include "../common/kel7zWavPackSamples.h"
#include "kel7zWavPackParallelUnpacker.h"

namespace NkelParallelUnpack
{

bool TUnpacker::InGroups(const TkelStreamFormat *format)
{
  return format && (format->Qmode & QMODE_DSD_AUDIO) && (format->Qmode & QMODE_DSD_IN_BLOCKS);
}

// DSD frames of a record in block layout put into groups, each written
// once it is whole (as one thread writes them).
void TUnpacker::WriteDsdFrames(const Int32 *samples, size_t frames, bool damaged)
{
  const TkelStreamFormat &format = *FGroupFormat;
  const size_t group = size_t(format.Channels) * kelDsdBlockSize;
  if (FGroup.size() < group)
    FGroup.resize(group);
  while (frames > 0)
  {
    const size_t n = std::min(frames, kelDsdBlockSize - FGroupFill);
    kelDsdSamplesToBytes(FGroup.data() + FGroupFill, samples, format.Qmode, format.Channels, n);
    FGroupFill += n;
    samples += n * size_t(format.Channels);
    frames -= n;
    if (FGroupFill < kelDsdBlockSize)
      continue;
    FGroupFill = 0;
    Write(FGroup.data(), group, damaged);
  }
}

// The record's end: a group left short is damaged data, as with one thread.
void TUnpacker::EndGroups()
{
  const bool shortGroup = FGroupFill != 0;
  FGroupFill = 0;
  FGroupFormat = nullptr;
  if (shortGroup)
    RaiseHResult(S_FALSE);
}

} // namespace NkelParallelUnpack
