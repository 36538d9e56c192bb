/*
 * Offers no parameter sets: creation returns null and registration adds nothing.
 */
#include "kel7zWavPackParameterSets.h"

#include "kel7zWavPackClasses.h"

IUnknown *CreateWavPackEncoderParameterSet() { return nullptr; }

void RegisterWavPackParameterSets() {}
