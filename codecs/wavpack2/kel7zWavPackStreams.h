// The packed streams of the WavPack2 method: the encoder's outputs and the
// decoder's inputs, by index.
#pragma once

#include "../../platform/kelComTypes.h"

enum : UInt32
{
  kelStreamWavPack = 0,  // WavPack blocks (and the bytes of verbatim records of stream 0)
  kelStreamVerbatim = 1, // bytes kept as they are, and the output of the filter
  kelStreamRecords = 2,  // the record list
};
