/*
 * Makes the audio files the WavPack tests read, using sox, the WavPack tools and bytes written
 * here. The first request for a source path builds the whole set in one scratch folder; later
 * requests only form a path. A tool that fails while building throws with its command and output.
 * The list of names is kept by hand and has to match what the build step writes.
 */
#include "wavpack_test_tools.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "kelShell.h"
#include "kelTestPlugin.h"
#include "kelTestStreams.h"

int kelWvRun(const std::string &command, std::string *output)
{
  std::string out;
  const int rc = kelShell(command, &out);
  if (output)
    *output = out;
  return rc;
}

// The suffix is appended, not substituted: a.wav gives a.wav.wv. The options are left unquoted so
// that one string can hold several.
std::string kelWvPack(const std::string &source, const std::string &options)
{
  const std::string wv = source + ".wv";
  std::string log;
  if (kelWvRun("wavpack -q -y " + options + " '" + source + "' -o '" + wv + "'", &log) != 0)
    throw std::runtime_error("wavpack failed on " + source + ": " + log);
  return wv;
}

// A first-order modulator: each channel's accumulator gathers the input minus the last output bit
// taken as +1 or -1, and its sign picks the next bit. At the start x is 0 and the bit is 0, so the
// accumulator becomes 1 and the first bit is 1.
std::vector<Byte> kelWvSigmaDelta(int channels, size_t frames)
{
  std::vector<Byte> out;
  out.reserve(frames / 8 * channels);
  std::vector<double> acc(channels, 0.0);
  std::vector<int> bit(channels, 0), cur(channels, 0);
  for (size_t i = 0; i < frames; ++i)
  {
    for (int c = 0; c < channels; ++c)
    {
      const double x = 0.5 * std::sin(2 * M_PI * 997.0 * (c + 1) * (double)i / 2822400.0);
      acc[c] += x - (bit[c] ? 1.0 : -1.0);
      bit[c] = acc[c] >= 0 ? 1 : 0;
      // Shifting left puts the first of eight samples in the most significant bit. A byte per
      // channel is emitted after each eighth frame, so 1411200 frames of stereo give 352800 bytes.
      cur[c] = ((cur[c] << 1) | bit[c]) & 0xFF;
    }
    if (i % 8 == 7)
      for (int c = 0; c < channels; ++c)
        out.push_back((Byte)cur[c]);
  }
  return out;
}

namespace
{

void Must(const std::string &command)
{
  std::string log;
  if (kelWvRun(command, &log) != 0)
    throw std::runtime_error(command + ": " + log);
}

void PutLE32(std::vector<Byte> &v, size_t at, UInt32 x)
{
  for (int i = 0; i < 4; ++i)
    v[at + i] = (Byte)(x >> (8 * i));
}

void AppendBE(std::vector<Byte> &v, UInt64 x, int bytes)
{
  for (int i = bytes - 1; i >= 0; --i)
    v.push_back((Byte)(x >> (8 * i)));
}

// A RIFF/WAVE file of sox's with one more chunk before or after "data".
void AddWaveChunk(const std::string &path, const char *id, const std::vector<Byte> &body, bool beforeData)
{
  std::vector<Byte> wav = kelReadFile(path);
  std::vector<Byte> chunk(id, id + 4);
  // Makes room for the size field, which PutLE32 can only overwrite, not append.
  chunk.resize(8);
  PutLE32(chunk, 4, (UInt32)body.size());
  chunk.insert(chunk.end(), body.begin(), body.end());
  // RIFF chunks start at even offsets, and the pad byte is not counted in the size field: a body
  // of 15 bytes records 15 but takes 8 + 15 + 1 = 24.
  if (body.size() & 1)
    chunk.push_back(0);
  size_t at = wav.size();
  if (beforeData)
  {
    // Starts behind the 12-byte RIFF/WAVE header and steps over each chunk with its size rounded
    // up to even, without which the walk would lose the chunk boundaries after an odd one.
    for (at = 12; at + 8 <= wav.size() && std::memcmp(&wav[at], "data", 4) != 0;)
      at += 8 + ((wav[at + 4] | wav[at + 5] << 8 | wav[at + 6] << 16 | (UInt32)wav[at + 7] << 24) + 1) / 2 * 2;
    if (at + 8 > wav.size())
      throw std::runtime_error("no data chunk in " + path);
  }
  wav.insert(wav.begin() + (std::ptrdiff_t)at, chunk.begin(), chunk.end());
  // Must follow the insertion, as the RIFF size counts everything after the first 8 bytes, the new
  // chunk included.
  PutLE32(wav, 4, (UInt32)(wav.size() - 8));
  kelWriteFile(path, wav);
}

} // namespace

void kelWvReorderedCaf(const std::string &path, size_t frames)
{
  const int channels = 3;
  std::vector<Byte> data;
  for (size_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
    {
      const int v = (int)(6000.0 * (c + 1) * std::sin(2 * M_PI * 220.0 * (c + 1) * (double)i / 44100.0));
      data.push_back((Byte)v);
      data.push_back((Byte)(v >> 8));
    }
  std::vector<Byte> f = {'c', 'a', 'f', 'f', 0, 1, 0, 0};
  double rate = 44100.0;
  UInt64 rateBits;
  // CAF stores the rate as a big-endian double, so its bit pattern is copied into an integer that
  // AppendBE can write.
  std::memcpy(&rateBits, &rate, 8);
  const char *desc = "desc";
  f.insert(f.end(), desc, desc + 4);
  AppendBE(f, 32, 8);
  AppendBE(f, rateBits, 8);
  f.insert(f.end(), {'l', 'p', 'c', 'm'});
  AppendBE(f, 2, 4); // little-endian integer samples
  AppendBE(f, 2 * channels, 4);
  AppendBE(f, 1, 4);
  AppendBE(f, channels, 4);
  AppendBE(f, 16, 4);
  f.insert(f.end(), {'c', 'h', 'a', 'n'});
  AppendBE(f, 12, 8);
  // The low 16 bits of a layout tag hold the channel count, so the 3 must agree with channels.
  AppendBE(f, (114u << 16) | 3, 4);
  AppendBE(f, 0, 4);
  AppendBE(f, 0, 4);
  f.insert(f.end(), {'d', 'a', 't', 'a'});
  // The size includes the 4-byte edit count written next: 30000 frames give 180000 + 4.
  AppendBE(f, 4 + data.size(), 8);
  AppendBE(f, 0, 4);
  f.insert(f.end(), data.begin(), data.end());
  kelWriteFile(path, f);
}

namespace
{

std::string SourceFolder() { return kelTempDir() + "/wvsources"; }

bool MakeSources()
{
  const std::string d = SourceFolder();
  Must("mkdir -p '" + d + "'");
  auto sox = [&](const std::string &name, const std::string &format) {
    Must("sox -n -r 44100 " + format + " '" + d + "/" + name + "' synth 0.8 sine 300-3000 sine 440 gain -3");
  };
  sox("u8-mono.wav", "-b 8 -e unsigned-integer -c 1");
  sox("s16-stereo.wav", "-b 16 -c 2");
  // Several library calls' worth of samples (65536 frames per call).
  Must("sox -n -r 44100 -b 16 -c 2 '" + d + "/long-s16.wav' synth 6 sine 300-3000 sine 440 gain -3");
  sox("s24-stereo.wav", "-b 24 -c 2");
  sox("f32-stereo.wav", "-b 32 -e floating-point -c 2");
  sox("trailer.wav", "-b 16 -c 2");
  AddWaveChunk(d + "/trailer.wav", "LIST", std::vector<Byte>{'I', 'N', 'F', 'O', 'I', 'C', 'M', 'T', 3, 0, 0, 0, 'x', 'y', 'z'},
               false);
  sox("long-header.wav", "-b 16 -c 2");
  // The odd 3001 bytes also exercise the padding: the samples move back by 8 + 3002 bytes.
  AddWaveChunk(d + "/long-header.wav", "junk", std::vector<Byte>(3001, 0x5A), true);
  sox("s16-stereo.aif", "-b 16 -c 2");
  sox("s24-mono.aif", "-b 24 -c 1");
  sox("s16-stereo.w64", "-b 16 -c 2");
  kelWvReorderedCaf(d + "/reordered.caf", 30000);

  // DSD: a raw 1-bit stream packed by wavpack, then written out as DSF and
  // DSDIFF by wvunpack; 0.5 s is not a whole number of DSF blocks, so the last
  // block carries padding.
  kelWriteFile(d + "/dsd.raw", kelWvSigmaDelta(2, 1411200));
  Must("wavpack -q -y --raw-pcm=2822400,1,2 '" + d + "/dsd.raw' -o '" + d + "/dsd.wv'");
  Must("wvunpack -q -y --dsf '" + d + "/dsd.wv' -o '" + d + "/dsd.dsf'");
  Must("wvunpack -q -y --dff '" + d + "/dsd.wv' -o '" + d + "/dsd.dff'");
  return true;
}

} // namespace

const std::vector<std::string> &kelWvSourceNames()
{
  static const std::vector<std::string> names = {
      "u8-mono.wav",     "s16-stereo.wav", "s24-stereo.wav", "f32-stereo.wav", "trailer.wav",
      "long-header.wav", "long-s16.wav", "s16-stereo.aif", "s24-mono.aif",   "s16-stereo.w64", "reordered.caf",
      "dsd.dsf",         "dsd.dff"};
  return names;
}

std::string kelWvSourcePath(const std::string &name)
{
  // Runs once per process. If it throws, the static stays uninitialized and the next call builds
  // again, which mkdir -p allows.
  static const bool made = MakeSources();
  (void)made;
  return SourceFolder() + "/" + name;
}
