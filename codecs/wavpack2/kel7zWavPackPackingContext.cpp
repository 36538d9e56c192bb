#include "kel7zWavPackPackingContext.h"

#include <algorithm>
#include <cstring>

#include "../../wavpack/kelWavPack.h"
#include "../common/kel7zWavPackSamples.h"
#include "kel7zWavPackBlockLength.h"

namespace
{
// The library reads as many reorder entries as the layout tag has channels,
// at most this many.
constexpr size_t kReorderBytes = 256;
// The library keeps one and a half blocks of every channel as 32-bit samples
// (its sample buffers take 6 bytes per frame and channel).
constexpr UInt64 kSampleBufferBytesPerFrame = 6;

// The channels take the mask's lowest bits in order: the bits past the last
// channel name nobody.
UInt32 MaskOfChannels(UInt32 mask, int channels)
{
  UInt32 kept = 0;
  for (int n = 0; mask && n < channels; ++n)
  {
    kept |= mask & (~mask + 1);
    mask &= mask - 1;
  }
  return kept;
}

void SetChannelLayout(WavpackContext *context, UInt32 layoutTag, const unsigned char *reorder, TkelHeldError &pending)
{
  if (!WavpackSetChannelLayout(context, layoutTag, reorder))
    kelRaisePackingError(pending, "WavpackSetChannelLayout", context);
}
} // namespace

TkelWavPackStreamSetup kelWavPackStreamSetup(const WavpackConfig &fileConfig, const TkelByteString &identities,
                                             const TkelByteString &reorder, UInt32 layoutTag)
{
  TkelWavPackStreamSetup setup;
  WavpackConfig &config = setup.StreamConfig;
  config = fileConfig;
  config.qmode &= ~QMODE_BIG_ENDIAN;
  // The library's DSD packer knows only a fast and a high mode and chooses by
  // CONFIG_HIGH_FLAG alone: without it the "very high" levels would pack DSD
  // in the fast mode, far larger than the lower "high" level does.
  if ((config.qmode & QMODE_DSD_AUDIO) && (config.flags & CONFIG_VERY_HIGH_FLAG))
    config.flags |= CONFIG_HIGH_FLAG;
  // The library drops the bits below bits_per_sample, so samples whose padding
  // bits are not zero would not come back. Told the full container width it
  // keeps every bit, and it still finds zero padding bits by itself.
  if (!(config.qmode & QMODE_DSD_AUDIO) && config.bits_per_sample < config.bytes_per_sample * 8)
    config.bits_per_sample = config.bytes_per_sample * 8;
  // A channel mask naming more speakers than there are channels gives a stream
  // the library cannot read back.
  config.channel_mask = int32_t(MaskOfChannels(UInt32(config.channel_mask), config.num_channels));
  setup.FileQMode = fileConfig.qmode;
  setup.Identities = identities;
  setup.LayoutTag = layoutTag;
  setup.Reorder = reorder;
  return setup;
}

UInt64 kelWavPackContextBytes(const TkelWavPackStreamSetup &setup)
{
  const WavpackConfig &config = setup.StreamConfig;
  const UInt64 channels = UInt64(std::max(config.num_channels, 1));
  const UInt64 block = kelWavPackStreamBlockFrames(config);
  return block * channels * kSampleBufferBytesPerFrame;
}

void kelRaisePackingError(TkelHeldError &pending, const char *functionName, WavpackContext *context)
{
  pending.Raise();
  throw EWavPackException(functionName, context);
}

TkelWavPackPackingContext::TkelWavPackPackingContext(const TkelWavPackStreamSetup &setup,
                                                     WavpackBlockOutput blockOutput, void *id, TkelHeldError &pending)
    : FCloser(WavpackOpenFileOutput(blockOutput, id, nullptr)), FConfig()
{
  if (!FCloser.Context)
    RaiseHResult(E_OUTOFMEMORY);
  Configure(setup, pending);
}

void TkelWavPackPackingContext::Configure(const TkelWavPackStreamSetup &setup, TkelHeldError &pending)
{
  WavpackContext *context = FCloser.Context;
  // Header and trailer bytes travel as verbatim records, never as wrapper.
  WavpackAddWrapper(context, nullptr, 0);
  FConfig = setup.StreamConfig;
  const unsigned char *ids =
      setup.Identities.empty() ? nullptr : reinterpret_cast<const unsigned char *>(setup.Identities.c_str());
  if (!WavpackSetConfiguration64(context, &FConfig, -1, ids))
    kelRaisePackingError(pending, "WavpackSetConfiguration64", context);

  if (setup.LayoutTag != 0 || !setup.Reorder.empty())
  {
    // Given at least as many bytes as the layout tag has channels, whatever
    // the string holds.
    unsigned char reorder[kReorderBytes] = {};
    const unsigned char *reorderArg = nullptr;
    if (!setup.Reorder.empty())
    {
      std::memcpy(reorder, setup.Reorder.data(), std::min(setup.Reorder.size(), kReorderBytes));
      reorderArg = reorder;
    }
    SetChannelLayout(context, setup.LayoutTag, reorderArg, pending);
  }

  const int channels = setup.StreamConfig.num_channels;
  if (setup.FileQMode & QMODE_REORDERED_CHANS)
  {
    const int n = int(WavpackGetChannelLayout(context, nullptr) & 0xFF);
    if (channels >= n && channels > 0)
    {
      FTable.resize(size_t(channels));
      for (size_t i = 0; i < FTable.size(); i++)
        FTable[i] = Byte(i);
      WavpackGetChannelLayout(context, FTable.data());
      if (!kelIsChannelPermutation(FTable.data(), channels))
      {
        // A reorder that is no permutation cannot be undone: keep the file's
        // channel order and store no reorder string, so the samples restore.
        FTable.clear();
        SetChannelLayout(context, setup.LayoutTag, nullptr, pending);
      }
    }
  }

  if (!WavpackPackInit(context))
    kelRaisePackingError(pending, "WavpackPackInit", context);
}
