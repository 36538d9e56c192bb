// Container parsers: the encoder operations a parser drives, the parser classes
// and their registry in trial order.
#pragma once

#include <string>
#include <vector>

#include <wavpack/wavpack.h>

#include "../../boundary/kel7zUtils.h"

// Byte strings (channel identities, channel reorder) as passed to PackSamples.
typedef std::string TkelByteString;

// The encoder's internal interface through which a parser walks one file. Every
// byte of the file passes through exactly one of these operations, in file
// order. Failures are raised as exceptions (they are the encoder's own).
struct IkelWavPackEncoder : IUnknown
{
  KEL_INTERFACE_ID(0x9221128D, 0x1546, 0x42BC, 0x9D, 0xAB, 0x1D, 0x30, 0x23, 0x88, 0x21, 0xB3)
  // Reads the next bytes into buffer (kept verbatim); fewer only at the end of the file.
  virtual UInt32 ReadHeader(void *buffer, UInt32 size) = 0;
  // Passes the next count bytes through verbatim (fewer at the end of the file).
  virtual void CopyHeader(UInt64 count) = 0;
  // Passes the next count bytes through the host's Delta filter.
  virtual void CopyDelta(UInt32 distance, UInt64 count) = 0;
  // Passes everything up to the end of the file through verbatim.
  virtual void CopyRest() = 0;
  // Compresses the next frameCount frames (all ones: to the end of the file).
  virtual void PackSamples(const WavpackConfig &config, const TkelByteString &channelIdentities, UInt64 frameCount,
                           const TkelByteString &channelReorder, UInt32 layoutTag) = 0;
};

constexpr UInt64 kelAllFrames = ~UInt64(0);

// Parser classes have no instance data: the registry holds one constant object
// per class, and the three class operations are virtual on it.
class Tkel7zWaveParser
{
public:
  virtual ~Tkel7zWaveParser() = default;
  virtual UInt32 MinHeaderSize() const = 0;
  // Looks only at the fixed leading header; no side effects.
  virtual bool Detect(const Byte *buffer, UInt32 size) const = 0;
  // Succeeds exactly when it called PackSamples at least once; ends every path
  // with exactly one CopyRest.
  virtual void ParseFile(IkelWavPackEncoder *encoder, WavpackConfig &config) const = 0;
};
typedef const Tkel7zWaveParser *Tkel7zWaveParserClass;

// The largest MinHeaderSize of all parsers: what the encoder pre-reads.
constexpr UInt32 kelMaxParserHeaderSize = 104;

void RegisterWaveParser(Tkel7zWaveParserClass cls);
size_t WaveParserCount();
Tkel7zWaveParserClass WaveParserAt(size_t index);
void ClearWaveParsers();
