/*
 * Takes the encoder's place behind the parsers: each operation a parser calls is noted as a letter
 * and a byte count while a position moves through an in-memory file. kelParseAsEncoder picks the
 * parser and runs it against the recorder, CoversFile judges the recorded order, and
 * kelParserRoundTrip sends the file through the real coders. kelCheckToolFile joins these steps
 * for files made by tools, while TkelFixture builds file bytes by hand through chained calls.
 */
#include "parser_Recorder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "codecs/kel7zWavPackClasses.h"
#include "kelShell.h"
#include "kelTestPlugin.h"
#include "kelTestStreams.h"
#include "wavpack2_support.h"

void *TkelParserRecorder::GetInterface(REFIID iid)
{
  KEL_ANSWER(IkelWavPackEncoder)
  return TkelInterfacedObject::GetInterface(iid);
}

// Has to come first in each operation, before the position moves or the operation is noted. An
// injected failure therefore leaves no trace of the operation it hit.
void TkelParserRecorder::Enter()
{
  if (RestCalls > 0)
    OpAfterRest = true;
  // FailAtOp counts from 1: with 3, the error is raised when two operations are already noted.
  if (FailAtOp > 0 && int(Ops.size()) + 1 == FailAtOp)
    RaiseHResult(FailCode);
}

// Moves on by at most what is left, so Pos stops at the file's end and the subtraction cannot
// wrap. At 90 of 100 bytes, a request for 20 returns 10.
UInt64 TkelParserRecorder::Take(UInt64 count)
{
  const UInt64 left = File.size() - Pos;
  const UInt64 n = count < left ? count : left;
  Pos += n;
  return n;
}

UInt32 TkelParserRecorder::ReadHeader(void *buffer, UInt32 size)
{
  Enter();
  // Take moves Pos, so the place to copy from is saved before it.
  const UInt64 start = Pos;
  const UInt32 n = UInt32(Take(size));
  if (n)
    std::memcpy(buffer, File.data() + start, n);
  Ops.push_back("r" + std::to_string(n));
  return n;
}

void TkelParserRecorder::CopyHeader(UInt64 count)
{
  Enter();
  Ops.push_back("c" + std::to_string(Take(count)));
}

void TkelParserRecorder::CopyDelta(UInt32, UInt64 count)
{
  Enter();
  Ops.push_back("d" + std::to_string(Take(count)));
}

void TkelParserRecorder::CopyRest()
{
  Enter();
  ++RestCalls;
  // The largest count asks for more than any file holds, and Take cuts it down to the remainder.
  Ops.push_back("z" + std::to_string(Take(~UInt64(0))));
}

void TkelParserRecorder::PackSamples(const WavpackConfig &config, const TkelByteString &channelIdentities,
                                     UInt64 frameCount, const TkelByteString &channelReorder, UInt32 layoutTag)
{
  Enter();
  // Pos is stored before Take moves it, so the record keeps where the audio starts; the final 0 is
  // the byte count, filled in below.
  TkelPackCallRec rec{config, channelIdentities, frameCount, channelReorder, layoutTag, Pos, 0};
  // What the encoder's pumps read: whole groups of 4096-byte channel blocks in
  // block-layout DSD, else frames; an incomplete last frame or group at the
  // end of the file is read too (and kept verbatim by the encoder).
  const UInt64 left = File.size() - Pos;
  UInt64 unit = UInt64(config.bytes_per_sample) * UInt64(config.num_channels), units = frameCount;
  if (config.qmode & QMODE_DSD_IN_BLOCKS)
  {
    unit = 4096 * UInt64(config.num_channels);
    // A partial group counts as a whole one: 5000 frames make 2 groups, which in stereo are 2 *
    // 8192 = 16384 bytes.
    units = frameCount / 4096 + (frameCount % 4096 != 0);
  }
  UInt64 bytes = left;
  // Comparing unit counts first keeps a huge frame count from overflowing the product. With 10
  // bytes left and 4-byte frames, the rounded-up count is 3: 2 frames take 8 bytes, while 3 or
  // more take all 10, including the incomplete last frame.
  if (unit > 0 && units < (left + unit - 1) / unit)
    bytes = units * unit;
  rec.Bytes = Take(bytes);
  Packs.push_back(rec);
  Ops.push_back("p" + std::to_string(rec.Bytes));
}

std::string TkelParserRecorder::Trace() const
{
  std::string s;
  for (const std::string &op : Ops)
    s += (s.empty() ? "" : " ") + op;
  return s;
}

// Passes when CopyRest ran exactly once and last, the position reached the file's end and
// CopyDelta was not used. Each failure carries the trace, so the order of calls can be read from
// the test log.
testing::AssertionResult TkelParserRecorder::CoversFile() const
{
  if (RestCalls != 1)
    return testing::AssertionFailure() << "CopyRest called " << RestCalls << " times: " << Trace();
  if (OpAfterRest || Ops.empty() || Ops.back()[0] != 'z')
    return testing::AssertionFailure() << "operations after CopyRest: " << Trace();
  if (Pos != File.size())
    return testing::AssertionFailure() << "stopped at " << Pos << " of " << File.size() << ": " << Trace();
  for (const std::string &op : Ops)
    if (op[0] == 'd')
      return testing::AssertionFailure() << "a parser called CopyDelta: " << Trace();
  return testing::AssertionSuccess();
}

// Tries the parsers in their registered order and runs the first that detects the file, so the
// order decides when two would accept it. If none does, the recorder comes back without
// operations.
TkelParseResult kelParseAsEncoder(const std::vector<Byte> &file, int failAtOp)
{
  if (WaveParserCount() == 0)
    RegisterWavPackParsers();
  TkelParseResult result;
  result.Recorder = kelMakeTest<TkelParserRecorder>(file);
  result.Recorder->FailAtOp = failAtOp;
  const UInt32 headerLength = UInt32(file.size() < kelMaxParserHeaderSize ? file.size() : kelMaxParserHeaderSize);
  for (size_t i = 0; i < WaveParserCount(); ++i)
  {
    Tkel7zWaveParserClass parser = WaveParserAt(i);
    // The length test comes first, so that Detect is not called with fewer bytes than the parser
    // asks for.
    if (parser->MinHeaderSize() > headerLength || !parser->Detect(file.data(), headerLength))
      continue;
    WavpackConfig config;
    std::memset(&config, 0, sizeof(config));
    // The constant has its top bit set and does not fit a signed int, hence the unsigned
    // arithmetic and the explicit cast.
    config.flags = int(0xB0000000u | CONFIG_VERY_HIGH_FLAG | CONFIG_EXTRA_MODE);
    config.xmode = 2;
    config.block_samples = 131072;
    result.Parser = parser;
    parser->ParseFile(result.Recorder.Get(), config);
    break;
  }
  return result;
}

// ---------------------------------------------------------------- fixtures
TkelFixture &TkelFixture::Tag(const char *fourChars)
{
  return Raw(fourChars, 4);
}

TkelFixture &TkelFixture::Raw(const void *data, size_t size)
{
  Bytes.insert(Bytes.end(), (const Byte *)data, (const Byte *)data + size);
  return *this;
}

TkelFixture &TkelFixture::Fill(size_t count, Byte value)
{
  Bytes.insert(Bytes.end(), count, value);
  return *this;
}

TkelFixture &TkelFixture::U8(UInt32 v)
{
  Bytes.push_back(Byte(v));
  return *this;
}

TkelFixture &TkelFixture::LE16(UInt32 v)
{
  // U8 keeps only the low 8 bits, so the shifted value needs no mask: 0x1234 is stored as 34 12.
  return U8(v).U8(v >> 8);
}

TkelFixture &TkelFixture::LE32(UInt32 v)
{
  return LE16(v).LE16(v >> 16);
}

TkelFixture &TkelFixture::LE64(UInt64 v)
{
  return LE32(UInt32(v)).LE32(UInt32(v >> 32));
}

TkelFixture &TkelFixture::BE16(UInt32 v)
{
  return U8(v >> 8).U8(v);
}

TkelFixture &TkelFixture::BE32(UInt32 v)
{
  return BE16(v >> 16).BE16(v);
}

TkelFixture &TkelFixture::BE64(UInt64 v)
{
  return BE32(UInt32(v >> 32)).BE32(UInt32(v));
}

// Overwrites bytes already written, for sizes known only after the rest is built. at() throws when
// the field would pass the end, so a patch cannot lengthen the fixture.
TkelFixture &TkelFixture::PatchLE32(size_t offset, UInt32 v)
{
  for (int i = 0; i < 4; ++i)
    Bytes.at(offset + i) = Byte(v >> (8 * i));
  return *this;
}

TkelFixture &TkelFixture::PatchBE32(size_t offset, UInt32 v)
{
  for (int i = 0; i < 4; ++i)
    Bytes.at(offset + i) = Byte(v >> (24 - 8 * i));
  return *this;
}

TkelFixture &TkelFixture::PatchBE64(size_t offset, UInt64 v)
{
  PatchBE32(offset, UInt32(v >> 32));
  return PatchBE32(offset + 4, UInt32(v));
}

// ---------------------------------------------------------------- tool-made files
bool kelParserRunTool(const std::string &commandLine)
{
  // set -e ends the shell at the first failing command, so an early failure is not hidden by a
  // later success.
  return kelShell("set -e; " + commandLine + " >/dev/null 2>&1") == 0;
}

// Runs the commands in a fresh folder, with OUT set to the path they must write. An empty result
// means that a command failed or left no such file, so callers check for it before parsing.
std::vector<Byte> kelParserToolFile(const std::string &name, const std::string &commands)
{
  static int counter = 0;
  const std::string dir = kelTempDir() + "/parser-" + std::to_string(++counter);
  std::filesystem::create_directories(dir);
  const std::string out = dir + "/" + name;
  if (!kelParserRunTool("cd '" + dir + "'; OUT='" + out + "'; " + commands))
    return {};
  if (!std::filesystem::exists(out))
    return {};
  return kelReadFile(out);
}

// Makes 1-bit audio with a second-order sigma-delta loop for each channel: two running sums gather
// the error between the tone and the last output, and the sign of the second gives the next bit.
// The tones peak at 0.5 at most, well inside the output's range of -1 to 1.
std::vector<Byte> kelParserSigmaDelta(unsigned channels, unsigned bytesPerChannel)
{
  std::vector<Byte> out(size_t(channels) * bytesPerChannel);
  const double rate = 2822400.0;
  for (unsigned c = 0; c < channels; ++c)
  {
    double i1 = 0, i2 = 0, y = 0;
    const double f = 220.0 * (c + 1);
    for (unsigned n = 0; n < bytesPerChannel; ++n)
    {
      Byte b = 0;
      for (int bit = 0; bit < 8; ++bit)
      {
        const double t = (n * 8.0 + bit) / rate;
        const double x = 0.4 * std::sin(2 * M_PI * f * t) + 0.1 * std::sin(2 * M_PI * 3.1 * f * t);
        i1 += x - y;
        i2 += i1 - y;
        y = i2 >= 0 ? 1.0 : -1.0;
        // The earliest sample ends up in the top bit: a 1 followed by seven 0s gives 0x80.
        b = Byte((b << 1) | (y > 0 ? 1 : 0));
      }
      // Channels alternate byte by byte: in stereo, byte 3 of channel 1 lands at index 7.
      out[size_t(n) * channels + c] = b;
    }
  }
  return out;
}

// frames lists the frame count of each expected PackSamples call. An empty list means that no
// parser accepts the file, and the encoder must then refuse it with the one code compared below.
testing::AssertionResult kelParserRoundTrip(const std::vector<Byte> &file, const std::vector<UInt64> &frames)
{
  TkelW2Block block;
  block.Add(file);
  const TkelW2Packed packed = kelW2Encode(block);
  // A call with no frames is expected to leave no WavPack record, so {1000, 0, 500} stands for 2
  // records.
  const size_t packCalls = size_t(std::count_if(frames.begin(), frames.end(), [](UInt64 n) { return n > 0; }));
  if (frames.empty())
  {
    if (packed.Code != HRESULT(0x8007000D))
      return testing::AssertionFailure() << "a file no parser accepts gave " << std::hex << packed.Code;
    return testing::AssertionSuccess();
  }
  if (packed.Code != S_OK)
    return testing::AssertionFailure() << "packing failed with " << std::hex << packed.Code;
  std::vector<TkelW2Record> records;
  if (!kelW2Records(packed.Streams[2], records))
    return testing::AssertionFailure() << "malformed record list";
  size_t wavpackRecords = 0;
  for (const TkelW2Record &r : records)
    wavpackRecords += r.Kind == 0 || r.Kind == 1;
  if (wavpackRecords != packCalls)
    return testing::AssertionFailure() << wavpackRecords << " WavPack records for " << packCalls << " PackSamples calls";
  const TkelW2Decoded decoded = kelW2Decode(packed.Streams[0], packed.Streams[1], packed.Streams[2], file.size());
  if (decoded.Code != S_OK)
    return testing::AssertionFailure() << "unpacking failed with " << std::hex << decoded.Code;
  if (decoded.Out != file)
    return testing::AssertionFailure() << "restored " << decoded.Out.size() << " bytes differ from the " << file.size()
                                       << " of the file";
  return testing::AssertionSuccess();
}

// The returned record lives inside r.Recorder, so it is valid only while r keeps that recorder.
// Null means that the wrong parser ran or that the number of PackSamples calls was not one; other
// mismatches are reported and the checks go on.
const TkelPackCallRec *kelCheckToolFile(TkelParseResult &r, const std::vector<Byte> &file,
                                        std::initializer_list<Tkel7zWaveParserClass> parsers,
                                        const TkelToolPack &e)
{
  r = kelParseAsEncoder(file);
  if (std::find(parsers.begin(), parsers.end(), r.Parser) == parsers.end() || !r.Recorder)
  {
    ADD_FAILURE() << "the file was not detected by the expected parser";
    return nullptr;
  }
  EXPECT_TRUE(r.Recorder->CoversFile());
  if (r.Recorder->Packs.size() != 1)
  {
    ADD_FAILURE() << "expected one PackSamples call: " << r.Recorder->Trace();
    return nullptr;
  }
  const TkelPackCallRec &p = r.Recorder->Packs[0];
  EXPECT_TRUE(kelParserRoundTrip(file, {p.Frames}));
  const auto check = [](int expected, int actual, const char *what) {
    // -1 in an expectation means that the field is not checked.
    if (expected != -1)
      EXPECT_EQ(actual, expected) << what;
  };
  if (e.Frames != -1)
  {
    EXPECT_EQ(p.Frames, UInt64(e.Frames));
    // When Frames is given, Bytes and Channels must be too, as all three form the product: 44100
    // frames of 2 bytes in 2 channels are 176400 bytes.
    EXPECT_EQ(p.Bytes, UInt64(e.Frames) * UInt64(e.Bytes) * UInt64(e.Channels));
  }
  check(e.Bits, p.Config.bits_per_sample, "bits_per_sample");
  check(e.Bytes, p.Config.bytes_per_sample, "bytes_per_sample");
  check(e.Channels, p.Config.num_channels, "num_channels");
  check(e.QMode, p.Config.qmode, "qmode");
  check(e.Mask, p.Config.channel_mask, "channel_mask");
  check(e.FloatNormExp, p.Config.float_norm_exp, "float_norm_exp");
  check(e.Rate, p.Config.sample_rate, "sample_rate");
  return &p;
}
