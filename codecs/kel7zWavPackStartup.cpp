/*
 * Enters one encoder and two decoders in the codec table, then the parameter sets and parsers;
 * shutdown clears just the parsers.
 */
#include "kel7zWavPackStartup.h"

#include "../framework/kel7zCodecTable.h"
#include "kel7zWavPackClasses.h"
#include "containers/kel7zWaveParser.h"

void kel7zWavPackStartup()
{
  RegisterEncoderClass(WavPackEncoderClass());
  RegisterDecoderClass(WavPackDecoderClass());
  RegisterDecoderClass(ZipWavPackDecoderClass());
  RegisterWavPackParameterSets();
  RegisterWavPackParsers();
}

void kel7zWavPackShutdown() { ClearWaveParsers(); }
