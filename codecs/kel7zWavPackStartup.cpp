#include "kel7zWavPackClasses.h"

#include "../framework/kel7zCodecTable.h"

void kel7zWavPackStartup()
{
  RegisterEncoderClass(WavPackEncoderClass());
  RegisterDecoderClass(WavPackDecoderClass());
  RegisterDecoderClass(ZipWavPackDecoderClass());
  RegisterWavPackParameterSets();
  RegisterWavPackParsers();
}
