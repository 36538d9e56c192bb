// What each codec module contributes to the library start-up, in the order the
// start-up registers it (see kel7zWavPackStartup.cpp).
#pragma once

#include "../framework/kel7zCodecClass.h"

// Class references of the three codecs (defined by their modules).
const Tkel7zCodecClass *WavPackEncoderClass();    // Tkel7zWavPackEncoder, "WavPack2"
const Tkel7zCodecClass *WavPackDecoderClass();    // Tkel7zWavPackDecoder, "WavPack2"
const Tkel7zCodecClass *ZipWavPackDecoderClass(); // TkelZipWavPackDecoder, "WavPack"

// Registers Tkel7zWavPackEncoderPropertySet, then Tkel7zSmartWavPackEncoderPropertySet.
void RegisterWavPackParameterSets();
// Registers the container parsers in their trial order: RIFF, Wave64, DSDIFF,
// DSF, CAF, AIFF, AIFF-C.
void RegisterWavPackParsers();
