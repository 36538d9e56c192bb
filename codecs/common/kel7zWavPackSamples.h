// Conversions between the byte layouts of audio files and the WavPack
// library's samples (signed 32-bit integers, one per sample, channels
// interleaved): PCM of 1 to 4 bytes in either byte order and signedness, DSD
// bytes interleaved or in per-channel blocks in either bit order, and channel
// reordering. The layout is described by WavPack qmode flags and the bytes per
// sample: on the packing side those of the WavpackConfig, on the unpacking
// side WavpackGetQualifyMode and WavpackGetBytesPerSample.
#pragma once

#include <cstddef>

#include "../../platform/kelComTypes.h"

// Bytes of one DSD channel block in the block layout (and frames of one group).
constexpr size_t kelDsdBlockSize = 4096;

// The most channels of a WavPack stream: what the library writes and reads
// (WAVPACK_MAX_CHANS). Both decoders restore every count up to it, and the
// parsers refuse files of more, so that whatever packs also restores.
constexpr int kelMaxChannels = 4096;

// True when samples of this width are unsigned under qmode (8-bit samples are
// unsigned unless QMODE_SIGNED_BYTES, wider ones signed unless QMODE_UNSIGNED_WORDS).
bool kelSamplesUnsigned(int qmode, int width);

// count samples of width bytes (1..4) from src into dest; returns the end of
// what was written (dest itself for an unsupported width).
Int32 *kelBytesToSamples(Int32 *dest, const Byte *src, int qmode, int width, size_t count);

// count samples into width bytes each; returns the bytes written (count * width,
// 0 for an unsupported width). May run in place (dest == (Byte *)src).
size_t kelSamplesToBytes(Byte *dest, const Int32 *src, int qmode, int width, size_t count);

// Packing reorder on file bytes: in every frame the sample of file channel j
// moves to position table[j]. table holds channels entries, each below channels;
// scratch holds one frame (channels * width bytes).
void kelReorderFramesForPacking(Byte *frames, size_t frameCount, int channels, int width, const Byte *table,
                                Byte *scratch);

// Unpacking reorder on library samples: in every frame output position i takes
// the sample at position table[i] (the inverse of the packing reorder). scratch
// holds one frame (channels samples).
void kelReorderFramesForUnpacking(Int32 *frames, size_t frameCount, int channels, const Byte *table,
                                  Int32 *scratch);

// True when table (channels entries) is a permutation of 0 .. channels - 1.
bool kelIsChannelPermutation(const Byte *table, int channels);

// DSD bytes to library samples (0..255). Interleaved layout: frames * channels
// bytes in order. Block layout (QMODE_DSD_IN_BLOCKS): one group of channels
// blocks of kelDsdBlockSize bytes; frames must be kelDsdBlockSize; bits are
// reversed when QMODE_DSD_LSB_FIRST is set.
void kelDsdBytesToSamples(Int32 *dest, const Byte *src, int qmode, int channels, size_t frames);

// Library samples to DSD bytes (low byte of each sample), the inverse of the
// above. In block layout a group of channels * kelDsdBlockSize bytes is written;
// frames below kelDsdBlockSize leave the rest of each block as it was, and dest
// n bytes into a group fills frames n onwards of every block (n + frames at
// most kelDsdBlockSize).
void kelDsdSamplesToBytes(Byte *dest, const Int32 *src, int qmode, int channels, size_t frames);

// Bit i of a byte becomes bit 7 - i.
extern const Byte kelBitReverseTable[256];
