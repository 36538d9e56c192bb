#include "kel7zWavPackClasses.h"

void kel7zWavPackStartup()
{
  RegisterEncoderClass(WavPackEncoderClass());
  RegisterDecoderClass(WavPackDecoderClass());
  RegisterDecoderClass(ZipWavPackDecoderClass());
  RegisterWavPackParameterSets();
  RegisterWavPackParsers();
}
