// A recording stand-in for the encoder side of a container parse: it serves a
// file's bytes to the parser's operations the way the WavPack2 encoder does,
// records every operation with its byte counts and what PackSamples was given,
// and checks that the operations cover the file exactly once, in order.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "boundary/kelComPtr.h"
#include "codecs/containers/kel7zWaveParser.h"

struct TkelPackCallRec
{
  WavpackConfig Config;
  TkelByteString Identities;
  UInt64 Frames;
  TkelByteString Reorder;
  UInt32 LayoutTag;
  UInt64 Offset; // where the samples start in the file
  UInt64 Bytes;  // what the encoder's sample pump takes from there
};

class TkelParserRecorder : public TkelInterfacedObject, public IkelWavPackEncoder
{
public:
  KEL_INTERFACED_METHODS
  explicit TkelParserRecorder(std::vector<Byte> file) : File(std::move(file)) {}

  UInt32 ReadHeader(void *buffer, UInt32 size) override;
  void CopyHeader(UInt64 count) override;
  void CopyDelta(UInt32 distance, UInt64 count) override;
  void CopyRest() override;
  void PackSamples(const WavpackConfig &config, const TkelByteString &channelIdentities, UInt64 frameCount,
                   const TkelByteString &channelReorder, UInt32 layoutTag) override;

  // Every operation in order, one word each: r<n> ReadHeader, c<n> CopyHeader,
  // d<n> CopyDelta, p<n> PackSamples, z<n> CopyRest, with the bytes each took.
  std::string Trace() const;
  // The operations took every byte once, in order, and CopyRest came exactly
  // once, as the last operation.
  testing::AssertionResult CoversFile() const;

  std::vector<Byte> File;
  UInt64 Pos = 0;
  std::vector<std::string> Ops;
  std::vector<TkelPackCallRec> Packs;
  int RestCalls = 0;
  bool OpAfterRest = false;
  // 1-based operation that raises FailCode (0: none), as a failing host read would.
  int FailAtOp = 0;
  HRESULT FailCode = E_FAIL;

protected:
  void *GetInterface(REFIID iid) override;

private:
  UInt64 Take(UInt64 count);
  void Enter();
};

struct TkelParseResult
{
  Tkel7zWaveParserClass Parser = nullptr; // the class that detected the file (null: none)
  TkelComPtr<TkelParserRecorder> Recorder;
  bool Accepted() const { return Recorder && !Recorder->Packs.empty(); }
};

// Chooses the parser as the encoder does (registry order, MinHeaderSize against
// the pre-read length, Detect on the pre-read bytes), hands it a zeroed
// configuration with the encoder's presets, and lets it walk the file.
TkelParseResult kelParseAsEncoder(const std::vector<Byte> &file, int failAtOp = 0);

// Little helpers for building container fixtures byte by byte.
class TkelFixture
{
public:
  TkelFixture &Tag(const char *fourChars);
  TkelFixture &Raw(const void *data, size_t size);
  TkelFixture &Fill(size_t count, Byte value = 0);
  TkelFixture &U8(UInt32 v);
  TkelFixture &LE16(UInt32 v);
  TkelFixture &LE32(UInt32 v);
  TkelFixture &LE64(UInt64 v);
  TkelFixture &BE16(UInt32 v);
  TkelFixture &BE32(UInt32 v);
  TkelFixture &BE64(UInt64 v);
  // Overwrites at an offset already written (for sizes known only later).
  TkelFixture &PatchLE32(size_t offset, UInt32 v);
  TkelFixture &PatchBE32(size_t offset, UInt32 v);
  TkelFixture &PatchBE64(size_t offset, UInt64 v);
  size_t Size() const { return Bytes.size(); }
  std::vector<Byte> Bytes;
};

// Runs a shell command line (tools that make test audio); true on exit code 0.
bool kelParserRunTool(const std::string &commandLine);
// A file made by a tool in a fresh scratch folder: commands run there with
// $OUT set to the output path; empty when a command fails.
std::vector<Byte> kelParserToolFile(const std::string &name, const std::string &commands);
// A raw 1-bit stream (bytes interleaved by channel, first sample in the most
// significant bit) from a second-order sigma-delta modulator over a few tones.
std::vector<Byte> kelParserSigmaDelta(unsigned channels, unsigned bytesPerChannel);

// Packs the file alone in a block with the plug-in's WavPack2 encoder and
// unpacks it with its decoder. frames holds what each PackSamples call was
// given. A file the parser accepts (some call was made) must come back byte for
// byte, with one WavPack record per call that had frames to pack; one it does
// not accept must fail the run with ERROR_INVALID_DATA.
testing::AssertionResult kelParserRoundTrip(const std::vector<Byte> &file, const std::vector<UInt64> &frames);

// The one PackSamples call a tool-made file must give; a field of -1 is not
// checked.
struct TkelToolPack
{
  Int64 Frames;
  int Bits, Bytes, Channels, QMode, Mask, FloatNormExp, Rate;
};

// Parses a tool-made file as the encoder would (into r) and checks what every
// such file must give: one of the parsers detects it, every byte is taken once,
// there is exactly one PackSamples call with the expected values, and the file
// restores through the codecs. The pack call for further checks; null when the
// parse could not be checked further.
const TkelPackCallRec *kelCheckToolFile(TkelParseResult &r, const std::vector<Byte> &file,
                                        std::initializer_list<Tkel7zWaveParserClass> parsers,
                                        const TkelToolPack &expected);
