// WavPack2 coders driven as a host drives them: a solid block through the
// encoder's three packed streams and back through the decoder, test audio made
// by sox at test time, and a reader of the record list.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "boundary/kel7zUtils.h"
#include "kelTestStreams.h"

constexpr UInt64 kelW2Method = 0x04F71201;

// A file made by `sox -R -n <format> <path> <effects>` in the scratch folder.
std::vector<Byte> kelW2Sox(const std::string &name, const std::string &format, const std::string &effects);
// Runs a shell command; its exit status.
int kelW2Run(const std::string &command);
std::string kelW2Path(const std::string &name);
// A stereo DSD64 file (kind "dsf" or "dff") of the given seconds of a 1-bit
// stream, written by wvunpack as <name>.<kind>; its path, or empty on failure.
std::string kelW2Dsd(const std::string &name, const std::string &kind, const std::string &seconds);

// Files back to back and their sizes, as the host hands a solid block over.
struct TkelW2Block
{
  std::vector<Byte> Data;
  std::vector<UInt64> Sizes;
  void Add(const std::vector<Byte> &file)
  {
    Data.insert(Data.end(), file.begin(), file.end());
    Sizes.push_back(file.size());
  }
};

struct TkelW2Packed
{
  HRESULT Code = E_FAIL;
  std::vector<Byte> Streams[3];
  Byte Props = 0xEE; // WriteCoderProperties' byte, if it wrote one
  size_t PropsSize = 0;
  std::vector<Byte> PropBytes; // all it wrote
};

// Options of one encoder run.
struct TkelW2EncodeOptions
{
  std::vector<std::pair<PROPID, PROPVARIANT>> Props;
  bool OfferSizes = true;
  UInt32 InChunk = 0xFFFFFFFF;
  int FailWriteStream = -1; // packed stream whose host write fails
  int FailAtWrite = 0;
  HRESULT FailCode = E_FAIL;
  UInt32 OutBufSize = 0; // buffered output size for every stream (0: default)
  ICompressProgressInfo *Progress = nullptr;
};

PROPVARIANT kelW2UI4(UInt32 v);
PROPVARIANT kelW2UI8(UInt64 v);

// The encoder of the built plug-in, through its exports.
TkelComPtr<ICompressCoder2> kelW2NewEncoder();
TkelComPtr<ICompressCoder2> kelW2NewDecoder();
HRESULT kelW2SetProps(IUnknown *coder, const std::vector<std::pair<PROPID, PROPVARIANT>> &props);

TkelW2Packed kelW2Encode(const TkelW2Block &block, const TkelW2EncodeOptions &options = TkelW2EncodeOptions(),
                         ICompressCoder2 *encoder = nullptr);

struct TkelW2DecodeOptions
{
  bool DeclareOut = true;
  UInt64 OutSize = 0; // with DeclareOut: 0 means the expected size
  bool FinishMode = false;
  bool SetProps = true;
  // Input i delivers FailAtByte[i] bytes, then every read fails with FailCode.
  size_t FailAtByte[3] = {SIZE_MAX, SIZE_MAX, SIZE_MAX};
  HRESULT FailCode = E_FAIL;
  int WriteDelayMs = 0; // the host's output waits this long in every write
  ICompressProgressInfo *Progress = nullptr;
};

struct TkelW2Decoded
{
  HRESULT Code = E_FAIL;
  std::vector<Byte> Out;
};

TkelW2Decoded kelW2Decode(const std::vector<Byte> &s0, const std::vector<Byte> &s1, const std::vector<Byte> &s2,
                          UInt64 expectedSize, const TkelW2DecodeOptions &options = TkelW2DecodeOptions(),
                          ICompressCoder2 *decoder = nullptr);

// One entry of a record list.
struct TkelW2Record
{
  Byte Kind;
  UInt64 Length;
  UInt64 Method = 0;
  std::vector<Byte> Props;
};
// Reads a record list; false when it is malformed.
bool kelW2Records(const std::vector<Byte> &list, std::vector<TkelW2Record> &records);
