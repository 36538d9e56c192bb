// The parameter sets a host can create for the WavPack2 codec: a plain set (level
// and the fixed method-chain settings) and a smart set (a level from 1 to 9).
#pragma once

#include "../platform/kelComTypes.h"

// A new plain WavPack2 parameter set, given as its ICompressParameterSet interface
// (cast to IUnknown) with one reference that the caller owns; null when it cannot
// be made. This is what the encoder class's ParameterSet() hands out.
IUnknown *CreateWavPackEncoderParameterSet();
