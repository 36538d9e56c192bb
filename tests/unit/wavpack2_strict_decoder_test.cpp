// Archives of the WavPack2 encoder in every mode, decoded by a strict decoder
// written from the packed-stream format alone: it walks the record list with
// a number reader of its own and fails where a decoder that follows the
// format could go wrong. A WavPack record must be whole WavPack blocks, and
// the library, reading it through a reader that ends at the record's end,
// must decode it without errors or seeks and leave no byte of it unread; the
// records must use up streams 0 and 1 exactly and restore the block byte for
// byte. Block lengths, segments and thread counts are free to change the
// archive, never this. (CTest runs these tests again with 2 and 8 threads.)
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <wavpack/wavpack.h>

#include "codecs/wavpack2/kel7zWavPackRecords.h"
#include "codecs/common/kel7zWavPackSamples.h"
#include "codecs/common/kel7zWavPackUnpack.h"
#include "wavpack/kelWavPack.h"
#include "wavpack/kelWavPackContextCloser.h"
#include "wavpack/kelWavPackHeldError.h"
#include "kelTestPlugin.h"
#include "wavpack2_support.h"

namespace
{

// The library's view of one record: its bytes and nothing after them.
struct TStrictReader
{
  const Byte *Data = nullptr;
  UInt64 Length = 0;
  UInt64 Position = 0; // bytes handed out, less those pushed back
  std::vector<int> PushedBack;
  bool Seeked = false;

  static TStrictReader &Of(void *id) { return *static_cast<TStrictReader *>(id); }
  static int32_t Read(void *id, void *data, int32_t count)
  {
    TStrictReader &r = Of(id);
    Byte *out = static_cast<Byte *>(data);
    int32_t done = 0;
    while (done < count && !r.PushedBack.empty())
    {
      out[done++] = Byte(r.PushedBack.back());
      r.PushedBack.pop_back();
      r.Position++;
    }
    const UInt64 left = r.Length - r.Position;
    const int32_t n = int32_t(std::min<UInt64>(UInt64(count - done), left));
    std::memcpy(out + done, r.Data + r.Position, size_t(n));
    r.Position += UInt64(n);
    return done + n;
  }
  static int PushBack(void *id, int c)
  {
    TStrictReader &r = Of(id);
    r.PushedBack.push_back(c);
    r.Position--;
    return c;
  }
  static int32_t Write(void *, void *, int32_t) { return 0; }
  static int64_t GetPos(void *id) { return int64_t(Of(id).Position); }
  static int SetPosAbs(void *id, int64_t) { return Of(id).Seeked = true, -1; }
  static int SetPosRel(void *id, int64_t, int) { return Of(id).Seeked = true, -1; }
  static int64_t GetLength(void *id) { return int64_t(Of(id).Length); }
  static int CanSeek(void *) { return 0; }
  static int Truncate(void *) { return -1; }
};

WavpackStreamReader64 StrictReader64 = {
    TStrictReader::Read,      TStrictReader::Write,    TStrictReader::GetPos,  TStrictReader::SetPosAbs,
    TStrictReader::SetPosRel, TStrictReader::PushBack, TStrictReader::GetLength, TStrictReader::CanSeek,
    TStrictReader::Truncate,  nullptr};

// Unpacked bytes into memory.
class TMemorySink final : public TkelUnpackSink
{
public:
  explicit TMemorySink(std::vector<Byte> &out) : FOut(out) {}
  void WriteSamples(const Int32 *samples, int qmode, int width, size_t count) override
  {
    const size_t at = FOut.size();
    FOut.resize(at + count * size_t(width));
    kelSamplesToBytes(FOut.data() + at, samples, qmode, width, count);
  }
  void WriteBytes(const Byte *data, size_t size) override { FOut.insert(FOut.end(), data, data + size); }

private:
  std::vector<Byte> &FOut;
};

class TStrictDecoder
{
public:
  explicit TStrictDecoder(const TkelW2Packed &packed) : FS0(packed.Streams[0]), FS1(packed.Streams[1]),
                                                        FList(packed.Streams[2])
  {
  }

  // The restored block; a fault ends the walk and is added as a test failure.
  std::vector<Byte> Decode()
  {
    std::vector<Byte> out;
    size_t record = 0;
    while (FListPos < FList.size())
    {
      SCOPED_TRACE("record " + std::to_string(record++));
      const Byte kind = FList[FListPos++];
      UInt64 length = 0;
      if (!Number(length) || length == 0)
      {
        ADD_FAILURE() << "malformed record head";
        return out;
      }
      bool ok = false;
      switch (kind)
      {
      case 0:
      case 1: ok = WavPack(kind == 1, length, out); break;
      case 2: ok = Copy(FS1, FPos1, length, out); break;
      case 3: ok = Copy(FS0, FPos0, length, out); break;
      case 4: ok = Filtered(length, out); break;
      default: ADD_FAILURE() << "record kind " << int(kind);
      }
      if (!ok)
        return out;
    }
    EXPECT_EQ(FPos0, FS0.size()) << "stream 0 holds bytes of no record";
    EXPECT_EQ(FPos1, FS1.size()) << "stream 1 holds bytes of no record";
    return out;
  }

private:
  // A number of the record list: the count of leading one-bits of the first
  // byte is the count of bytes that follow, least significant first; the
  // first byte's bits below them (and their zero bit) are the high part.
  bool Number(UInt64 &value)
  {
    if (FListPos >= FList.size())
      return false;
    const Byte first = FList[FListPos++];
    int extra = 0;
    while (extra < 8 && (first & (0x80 >> extra)))
      extra++;
    if (FList.size() - FListPos < size_t(extra))
      return false;
    value = 0;
    for (int i = 0; i < extra; i++)
      value |= UInt64(FList[FListPos++]) << (8 * i);
    if (extra < 7)
      value |= UInt64(first & ((0x80 >> extra) - 1)) << (8 * extra);
    return true;
  }

  static bool Copy(const std::vector<Byte> &from, size_t &pos, UInt64 length, std::vector<Byte> &out)
  {
    if (length > from.size() - pos)
    {
      ADD_FAILURE() << "a verbatim record runs past its stream";
      return false;
    }
    out.insert(out.end(), from.begin() + std::ptrdiff_t(pos), from.begin() + std::ptrdiff_t(pos + length));
    pos += size_t(length);
    return true;
  }

  // The host's Delta filter (method 3, one property byte: distance - 1),
  // decoded: each byte adds the restored byte distance places before it.
  bool Filtered(UInt64 length, std::vector<Byte> &out)
  {
    UInt64 method = 0, count = 0;
    if (!Number(method) || method != 3 || !Number(count) || count != 1 || FListPos >= FList.size())
    {
      ADD_FAILURE() << "a filtered record that is not the host's Delta filter";
      return false;
    }
    const size_t distance = size_t(FList[FListPos++]) + 1;
    const size_t start = out.size();
    if (!Copy(FS1, FPos1, length, out))
      return false;
    for (size_t i = start + distance; i < out.size(); i++)
      out[i] = Byte(out[i] + out[i - distance]);
    return true;
  }

  bool WavPack(bool bigEndian, UInt64 length, std::vector<Byte> &out)
  {
    if (length > FS0.size() - FPos0)
    {
      ADD_FAILURE() << "a WavPack record runs past stream 0";
      return false;
    }
    const Byte *data = FS0.data() + FPos0;
    // Whole blocks: "wvpk" and the block size less 8, block after block up
    // to the record's last byte.
    for (UInt64 at = 0; at < length;)
    {
      if (length - at < 32 || std::memcmp(data + at, "wvpk", 4) != 0)
      {
        ADD_FAILURE() << "no WavPack block at byte " << at << " of a record of " << length;
        return false;
      }
      const UInt64 size = UInt64(data[at + 4]) | UInt64(data[at + 5]) << 8 | UInt64(data[at + 6]) << 16 |
                          UInt64(data[at + 7]) << 24;
      at += size + 8;
      if (at > length)
      {
        ADD_FAILURE() << "the last WavPack block of a record of " << length << " bytes runs past it";
        return false;
      }
    }
    TStrictReader reader;
    reader.Data = data;
    reader.Length = length;
    char error[81] = {};
    // Block checksums are checked too.
    TkelWavPackContextCloser closer(
        WavpackOpenFileInputEx64(&StrictReader64, &reader, nullptr, error, OPEN_STREAMING | OPEN_DSD_NATIVE, 0));
    if (!closer.Context)
    {
      ADD_FAILURE() << "the library cannot open a record: " << error;
      return false;
    }
    int qmode = WavpackGetQualifyMode(closer.Context);
    if (bigEndian)
      qmode |= QMODE_BIG_ENDIAN;
    TMemorySink sink(out);
    TkelUnpackBuffers buffers;
    TkelHeldError none;
    try
    {
      kelUnpackSamples(sink, closer.Context, qmode, buffers, false, none);
    }
    catch (...)
    {
      ADD_FAILURE() << "unpacking a record failed: " << HResultFromCurrentException();
      return false;
    }
    EXPECT_EQ(WavpackGetNumErrors(closer.Context), 0) << "the library found damage";
    EXPECT_FALSE(reader.Seeked) << "the library seeked";
    EXPECT_EQ(reader.Position, length) << "the library left bytes of the record unread";
    EXPECT_TRUE(reader.PushedBack.empty()) << "the library pushed back bytes it did not read again";
    closer.Close();
    FPos0 += size_t(length);
    return true;
  }

  const std::vector<Byte> &FS0, &FS1, &FList;
  size_t FPos0 = 0, FPos1 = 0, FListPos = 0;
};

const char kMusic[] = "synth 0.6 pluck 220 pluck 330 pluck 440 fade 0 0.6 0.1";

struct TFileCase
{
  const char *Name;
  const char *Format; // sox options of the output, or "dsf" / "dff"
  const char *Effects;
};

// Every container format, sample layout and byte order the parsers take; the
// last is long enough to be cut into several streams with more than one thread.
const TFileCase FileCases[] = {
    {"u8_mono.wav", "-r 8000 -c 1 -b 8 -e unsigned-integer", kMusic},
    {"s16_stereo.wav", "-r 44100 -c 2 -b 16 -e signed-integer", kMusic},
    {"s24_6ch.wav", "-r 48000 -c 6 -b 24 -e signed-integer", kMusic},
    {"f32_stereo.wav", "-r 44100 -c 2 -b 32 -e floating-point", kMusic},
    {"s16_stereo.w64", "-r 44100 -c 2 -b 16 -e signed-integer", kMusic},
    {"s24_stereo.aiff", "-r 48000 -c 2 -b 24 -e signed-integer", kMusic},
    {"s16_mono.aifc", "-r 22050 -c 1 -b 16 -e signed-integer", kMusic},
    {"s16_3ch.caf", "-r 32000 -c 3 -b 16 -e signed-integer", kMusic},
    {"f32_stereo.caf", "-r 44100 -c 2 -b 32 -e floating-point", kMusic},
    {"dsd", "dsf", "0.5"},
    {"dsd", "dff", "0.5"},
    {"long_mono.wav", "-r 8000 -c 1 -b 16 -e signed-integer",
     "synth 40 pluck 220 pluck 330 tremolo 3 40 fade 0 40 1"},
};

std::vector<Byte> MakeFile(const TFileCase &c)
{
  const std::string format = c.Format;
  if (format == "dsf" || format == "dff")
  {
    const std::string path = kelW2Dsd(c.Name, format, c.Effects);
    return path.empty() ? std::vector<Byte>() : kelReadFile(path);
  }
  return kelW2Sox(c.Name, format, c.Effects);
}

// The test process binds the library for its own decoding.
class WavPack2StrictDecoder : public testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    WavPackBindingStartup();
    WavPackLibraryPath = QUENVAR_WAVPACK_LIBRARY;
  }
};

void ExpectStrictRestore(const TkelW2Block &block, const TkelW2EncodeOptions &options)
{
  const TkelW2Packed packed = kelW2Encode(block, options);
  ASSERT_EQ(packed.Code, S_OK);
  const std::vector<Byte> out = TStrictDecoder(packed).Decode();
  ASSERT_EQ(out.size(), block.Data.size());
  EXPECT_TRUE(out == block.Data) << "restored bytes differ";
}

// Container mode: each file alone and all in one solid block, at the levels
// and block lengths (property 2; 0 is the library's own) that shape the blocks.
TEST_F(WavPack2StrictDecoder, ContainerFilesAtEveryBlockShape)
{
  TkelW2Block all;
  std::vector<TkelW2Block> alone;
  for (const TFileCase &c : FileCases)
  {
    const std::vector<Byte> file = MakeFile(c);
    ASSERT_FALSE(file.empty()) << c.Name << " " << c.Format;
    all.Add(file);
    alone.emplace_back();
    alone.back().Add(file);
  }
  struct TShape
  {
    UInt32 Level;
    bool BlockGiven;
    UInt32 BlockSamples;
  } shapes[] = {{1, false, 0}, {0, true, 0}, {5, true, 4096}, {9, true, 100000}, {1, true, 16}};
  for (const TShape &s : shapes)
  {
    SCOPED_TRACE("level " + std::to_string(s.Level) +
                 (s.BlockGiven ? ", block length " + std::to_string(s.BlockSamples) : ""));
    TkelW2EncodeOptions options;
    options.Props = {{15, kelW2UI4(s.Level)}};
    if (s.BlockGiven)
      options.Props.push_back({2, kelW2UI4(s.BlockSamples)});
    ExpectStrictRestore(all, options);
    // Files alone only at the default shape: the block above covers the rest.
    if (&s == &shapes[0])
      for (size_t i = 0; i < alone.size(); i++)
      {
        SCOPED_TRACE(FileCases[i].Name);
        ExpectStrictRestore(alone[i], options);
      }
  }
}

// Raw mode: headerless samples of every byte order and type, with a kept
// header and a sample count that leaves bytes after the samples.
TEST_F(WavPack2StrictDecoder, RawSamples)
{
  struct TRaw
  {
    UInt32 Algorithm, Bits;
    const char *Sox;
    UInt32 HeaderBytes;
    UInt64 SampleBytes;
  } raws[] = {
      {1, 16, "-b 16 -e signed-integer", 0, 0},
      {2, 8, "-b 8 -e unsigned-integer", 44, 0},
      {3, 32, "-b 32 -e floating-point", 0, 40000},
      {4, 24, "-b 24 -e signed-integer -B", 12, 0},
      {6, 32, "-b 32 -e floating-point -B", 0, 0},
  };
  for (const TRaw &r : raws)
  {
    SCOPED_TRACE(r.Sox);
    const std::string name = "strict_raw_" + std::to_string(r.Algorithm) + "_" + std::to_string(r.Bits) + ".raw";
    TkelW2Block block;
    block.Add(kelW2Sox(name, std::string("-r 44100 -c 2 -t raw ") + r.Sox, kMusic));
    block.Add(kelW2Sox("b" + name, std::string("-r 44100 -c 2 -t raw ") + r.Sox, "synth 0.3 pinknoise"));
    TkelW2EncodeOptions options;
    options.Props = {{12, kelW2UI4(r.Algorithm)}, {8, kelW2UI4(r.Bits)}};
    if (r.HeaderBytes)
      options.Props.push_back({1, kelW2UI4(r.HeaderBytes)});
    if (r.SampleBytes)
      options.Props.push_back({4, kelW2UI8(r.SampleBytes)});
    ExpectStrictRestore(block, options);
  }
}

// The checks themselves: a record with a stray byte after its blocks, or cut
// inside its last block, is refused.
TEST_F(WavPack2StrictDecoder, RefusesARecordWithAByteLeftOverOrCutShort)
{
  TkelW2Block block;
  block.Add(kelW2Sox("strict_self.wav", "-r 44100 -c 2 -b 16 -e signed-integer", kMusic));
  const TkelW2Packed packed = kelW2Encode(block);
  ASSERT_EQ(packed.Code, S_OK);
  std::vector<TkelW2Record> records;
  ASSERT_TRUE(kelW2Records(packed.Streams[2], records));
  // Header, samples, nothing after them.
  ASSERT_EQ(records.size(), 2u);
  ASSERT_EQ(records[1].Kind, 0);
  for (const int change : {+1, -1})
  {
    SCOPED_TRACE(change);
    TkelW2Packed bad = packed;
    if (change > 0)
      bad.Streams[0].push_back(0);
    else
      bad.Streams[0].pop_back();
    bad.Streams[2].clear();
    kelAppendRecord(bad.Streams[2], records[0].Kind, records[0].Length);
    kelAppendRecord(bad.Streams[2], records[1].Kind, UInt64(Int64(records[1].Length) + change));
    // The library itself takes a stray byte after the last block for the
    // start of a block it does not find, and reads it: only the check of the
    // blocks sees it.
    if (change > 0)
      EXPECT_NONFATAL_FAILURE(TStrictDecoder(bad).Decode(), "no WavPack block at byte");
    else
      EXPECT_NONFATAL_FAILURE(TStrictDecoder(bad).Decode(), "runs past it");
  }
}

} // namespace
