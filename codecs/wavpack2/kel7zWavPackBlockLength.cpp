#include "kel7zWavPackBlockLength.h"

#include <algorithm>

#include "../common/kel7zWavPackSamples.h"
#include "kel7zWavPackPackingContext.h"
#include "kel7zWavPackSettings.h"

namespace
{

// Blocks of 131072 frames pack smaller than the library's own (about one
// second) on music at every level, except where the filters are searched per
// block (levels 4 and up) on files at rates above kMaxLongBlockRate, and where
// filters are computed per block (levels 7 and up) on files of two or more
// channels that fit in one long block (short sounds: one block cannot follow
// a drum hit's attack and decay). There no fixed length packed smaller than
// the library's own choice on every file, so the library chooses. Mono files
// and longer ones of two or more channels pack smaller in long blocks at
// levels 7 and up, however short. (The figures: "Measurements
// behind the packer's constants" in bench/RESULTS.md.) The host tests give the
// wavpack tool the same blocks by asking this rule (tests/tools/).
constexpr int kMaxLongBlockRate = 64000;
constexpr UInt32 kFirstComputedFilterLevel = 7;
constexpr UInt32 kFirstFilterSearchLevel = 4;
// At the levels without extra processing a stream's first block is this long.
constexpr UInt64 kFirstBlockFrames = 2048;

// Longest block of a 32-bit channel pair: 512 KiB of samples.
constexpr int kMaxWideBlockSamples = 65536;
// The library keeps one and a half blocks of every channel as 32-bit samples
// (its sample buffers take 6 bytes per frame and channel). Blocks of files of
// more than eight channels shrink so that a block holds no more frames than
// eight full-length channels, down to 4096 frames: at 4096 channels a block
// of 131072 frames would need 3 GiB of buffers per context.
constexpr UInt64 kFullLengthChannels = 8;
constexpr UInt64 kShortestManyChannelBlock = 4096;

// Every stream starts afresh, and from there the library's filter choices go
// their own way, better or worse block by block, until they meet those of a
// single stream again. So PCM segments are long: this many
// seconds, in whole blocks (at least one), which keeps the segments of a few
// long files enough to keep eight workers busy.
constexpr UInt64 kSegmentSeconds = 10;
// No more input bytes than this per segment, so that within the budget of the
// bytes in flight every worker has one (a 24-bit 5.1 segment at 48 kHz is
// 5.5 s long).
constexpr UInt64 kMaxSegmentBytes = UInt64(6) << 20;
// DSD frames are single bytes per channel (8 one-bit samples).
constexpr UInt64 kDsdSegmentFrames = 262144;
// The library refines its filter search from block to block, so a fresh stream
// starts worse than the blocks of a long one. Eight short blocks of the frames
// before the segment, packed and thrown away, bring the search most of the way
// back to where a single stream would be; longer or more pieces did no better.
constexpr UInt64 kWarmUpPieces = 8;
constexpr UInt64 kWarmUpPieceFrames = 1024;
// In its extra modes 1 and 2 (levels 4 and 5) the library tries only two or
// four of its 256 filter sets per block, going on from the best one so far, so
// a stream's choice depends on the path there: pieces of 1024 frames choose by
// too little and may lead a fresh stream elsewhere for the whole segment.
// Pieces of this length keep it near a single stream's; at the other levels
// they bought nothing for their time.
constexpr UInt64 kStepwiseSearchPieceFrames = 4096;
constexpr int kLastStepwiseSearchMode = 2;

// A segment's frame count of the first eight channels, shrunk in proportion
// beyond them: a segment never holds more samples than eight full-length
// channels, as the library keeps a whole block as 32-bit samples, every
// worker holds one, and at 256 channels a full-length one would be 128 MiB.
UInt64 ForChannels(UInt64 frames, int channelCount)
{
  const UInt64 channels = UInt64(std::max(channelCount, 1));
  if (channels <= kFullLengthChannels)
    return frames;
  return std::max<UInt64>(frames * kFullLengthChannels / channels, 1);
}

} // namespace

int kelWavPackBlockFrames(const TkelWavPackSettings &settings, const WavpackConfig &format, UInt64 frames)
{
  int block = 0;
  if (settings.BlockSamplesGiven || (format.qmode & QMODE_DSD_AUDIO))
    block = int(settings.BlockSamples);
  else
  {
    const bool libraryChooses =
        (settings.Level >= kFirstFilterSearchLevel && format.sample_rate > kMaxLongBlockRate) ||
        (settings.Level >= kFirstComputedFilterLevel && format.num_channels > 1 && frames <= kelDefaultBlockFrames);
    block = libraryChooses ? 0 : int(kelDefaultBlockFrames);
  }
  // The library reads back no block of 1 MiB or more after a stream's first,
  // yet writes one from a long block of noise-like 32-bit samples: a channel
  // pair of 131072 frames is 1 MiB before coding, and float noise grows by a
  // quarter. Blocks of 32-bit channel pairs hold at most 512 KiB of samples.
  if (!(format.qmode & QMODE_DSD_AUDIO) && format.bytes_per_sample == 4 && format.num_channels >= 2 &&
      block > kMaxWideBlockSamples)
    block = kMaxWideBlockSamples;
  if (UInt64(format.num_channels) > kFullLengthChannels)
  {
    const UInt64 scaled = UInt64(kelDefaultBlockFrames) * kFullLengthChannels / UInt64(format.num_channels);
    const UInt64 longest = std::max(scaled / kShortestManyChannelBlock * kShortestManyChannelBlock,
                                    kShortestManyChannelBlock);
    // 0 leaves the choice to the library, which shortens its blocks by itself.
    if (UInt64(block) > longest)
      block = int(longest);
  }
  return block;
}

UInt64 kelWavPackFirstBlockFrames(const TkelWavPackSettings &settings, const WavpackConfig &format)
{
  if (settings.BlockSamplesGiven || (format.qmode & QMODE_DSD_AUDIO) || settings.Level >= kFirstFilterSearchLevel)
    return 0;
  return kFirstBlockFrames;
}

UInt64 kelWavPackStreamBlockFrames(const WavpackConfig &config)
{
  if (config.block_samples > 0)
    return UInt64(config.block_samples);
  // The library's own choice: at most 131072 frames, and with many channels
  // no more than 300000 samples per block or 12000 frames, whichever is longer.
  const UInt64 channels = UInt64(std::max(config.num_channels, 1));
  return std::min(UInt64(kelDefaultBlockFrames), std::max<UInt64>(12000, 300000 / channels));
}

UInt64 kelWavPackSegmentFrames(const TkelWavPackStreamSetup &setup)
{
  if (setup.FileQMode & QMODE_DSD_AUDIO)
    return ForChannels(kDsdSegmentFrames, setup.Channels);
  if (UInt64(std::max(setup.Channels, 1)) > kFullLengthChannels)
    return ForChannels(kelDefaultBlockFrames, setup.Channels);
  const int blockSamples = setup.StreamConfig.block_samples;
  const UInt64 block = blockSamples > 0 ? UInt64(blockSamples) : 1;
  const UInt64 frameBytes = UInt64(std::max(setup.Width, 1)) * UInt64(std::max(setup.Channels, 1));
  const UInt64 rate = UInt64(std::max(setup.StreamConfig.sample_rate, 1));
  const UInt64 wanted = (kSegmentSeconds * rate + block - 1) / block;
  const UInt64 most = kMaxSegmentBytes / frameBytes / block;
  return std::max<UInt64>(std::min(wanted, most), 1) * block;
}

// Fewer warm-up pieces with more channels, each as long as ever: blocks much
// shorter than 1024 frames adapt the filters too little to be worth packing.
UInt64 kelWavPackWarmUpPieces(const TkelWavPackStreamSetup &setup)
{
  return ForChannels(kWarmUpPieces, setup.Channels);
}

UInt64 kelWavPackWarmUpFrames(const TkelWavPackStreamSetup &setup)
{
  // DSD pieces are whole 4096-frame groups (the block layout reads no less).
  if (setup.FileQMode & QMODE_DSD_AUDIO)
    return kelWavPackWarmUpPieces(setup) * kelDsdBlockSize;
  const WavpackConfig &config = setup.StreamConfig;
  const bool stepwise = (config.flags & CONFIG_EXTRA_MODE) && config.xmode <= kLastStepwiseSearchMode;
  return kelWavPackWarmUpPieces(setup) * (stepwise ? kStepwiseSearchPieceFrames : kWarmUpPieceFrames);
}
