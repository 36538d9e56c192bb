// quenvar-block-frames LEVEL RATE CHANNELS BYTES-PER-SAMPLE FRAMES [dsd]
//
// Prints the WavPack block length, in sample frames, that the plug-in packs a
// file of that format in at that level (0: the library's own choice), from the
// encoder's own rule (kelWavPackBlockFrames), so that the host tests give the
// wavpack tool the same blocks without a second copy of the rule. FRAMES is
// the file's length in frames ("all" when not known).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <wavpack/wavpack.h>

#include "codecs/containers/kel7zWaveParser.h"
#include "codecs/wavpack2/kel7zWavPackBlockLength.h"
#include "codecs/wavpack2/kel7zWavPackSettings.h"

namespace
{
bool ReadNumber(const char *text, unsigned long long &value)
{
  char *end = nullptr;
  if (!text[0] || text[0] == '-')
    return false;
  value = std::strtoull(text, &end, 10);
  return *end == 0;
}
} // namespace

int main(int argc, char **argv)
{
  unsigned long long level = 0, rate = 0, channels = 0, bytes = 0, frames = kelAllFrames;
  const bool dsd = argc == 7 && std::strcmp(argv[6], "dsd") == 0;
  if ((argc != 6 && !dsd) || !ReadNumber(argv[1], level) || !ReadNumber(argv[2], rate) ||
      !ReadNumber(argv[3], channels) || !ReadNumber(argv[4], bytes) ||
      (std::strcmp(argv[5], "all") != 0 && !ReadNumber(argv[5], frames)) || rate > 0x7FFFFFFF ||
      channels > 0x7FFFFFFF || bytes > 4)
  {
    std::fprintf(stderr, "usage: quenvar-block-frames LEVEL RATE CHANNELS BYTES-PER-SAMPLE FRAMES|all [dsd]\n");
    return 2;
  }
  // The level as the encoder's properties take it in container mode.
  TkelWavPackSettings settings;
  settings.Level = level > kelMaxLevel ? kelMaxLevel : UInt32(level);
  WavpackConfig format;
  std::memset(&format, 0, sizeof(format));
  format.sample_rate = int(rate);
  format.num_channels = int(channels);
  format.bytes_per_sample = int(bytes);
  format.bits_per_sample = int(bytes * 8);
  format.qmode = dsd ? QMODE_DSD_MSB_FIRST : 0;
  std::printf("%d\n", kelWavPackBlockFrames(settings, format, frames));
  return 0;
}
