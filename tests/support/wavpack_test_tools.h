// Test audio for the WavPack binding and ZIP decoder tests, made at test time by
// real tools (sox, wavpack, wvunpack) in a scratch folder.
#pragma once

#include <string>
#include <vector>

#include "platform/kelComTypes.h"

// Runs a shell command; the exit status, with its output (stdout and stderr) in *output.
int kelWvRun(const std::string &command, std::string *output = nullptr);

// Makes a WavPack file of source with the wavpack tool (which keeps the source's
// header and trailer as wrapper); returns its path, empty on failure.
std::string kelWvPack(const std::string &source, const std::string &options = "");

// A 1-bit (DSD) stream of channels interleaved bytes, MSB first, made from sine
// tones with a first-order sigma-delta loop: frames is the count of 1-bit
// samples per channel and must be a multiple of 8.
std::vector<Byte> kelWvSigmaDelta(int channels, size_t frames);

// A 3-channel 16-bit little-endian CAF of frames frames whose layout tag
// (MPEG 3.0 B: C L R) is not the library's channel order, so that packing
// reorders its channels.
void kelWvReorderedCaf(const std::string &path, size_t frames);

// Source files whose ZIP entry must decode back to them byte for byte: WAV
// (8-bit unsigned mono, 16-bit stereo, 24-bit, 32-bit float, with a trailing
// LIST chunk, with a junk chunk longer than 1000 bytes before the data, a 6-second one), AIFF
// (16 and 24 bits), Wave64, CAF with channels reordered by its layout, and DSF
// and DSDIFF written by wvunpack.
const std::vector<std::string> &kelWvSourceNames();
// The path of a source, all of them made on first use in a scratch folder.
std::string kelWvSourcePath(const std::string &name);
