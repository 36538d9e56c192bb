/*
 * Turns the host's property array into checked settings, and those into a library configuration.
 * ReadGiven converts each value and notes which ones were given; kelReadWavPackSettings then
 * judges them together, because the mode chosen by one property decides whether others are
 * allowed. kelWavPackConfig clears the whole configuration before filling it, so kelApplyRawFormat
 * has to run after it.
 */
#include "kel7zWavPackSettings.h"

#include <cstring>

#include <string>

#include "../../boundary/kel7zCoderProperties.h"
#include "../../boundary/kel7zRefusal.h"
#include "../../boundary/kel7zUtils.h"
#include "../containers/kel7zWaveParser.h"

using namespace NkelCoderPropID;

namespace
{

constexpr UInt32 kMaxRawChannels = 256;
constexpr UInt32 kMaxRawBits = 32;
// Always combined with the level's flags.
constexpr int kBaseFlags = CONFIG_OPTIMIZE_MONO | CONFIG_PAIR_UNDEF_CHANS | CONFIG_MERGE_BLOCKS;

// What each level asks of the library.
struct TLevel
{
  int Flags;
  int ExtraMode;
};
constexpr int kVeryHighExtra = CONFIG_VERY_HIGH_FLAG | CONFIG_EXTRA_MODE;
// Indexed directly by level, so the rows must stay in level order and match kelMaxLevel. The
// default level 5 picks the row with extra mode 2.
const TLevel kLevels[kelMaxLevel + 1] = {
    {CONFIG_FAST_FLAG, 0},      // 0 fast
    {0, 0},                     // 1 normal
    {CONFIG_HIGH_FLAG, 0},      // 2 high
    {CONFIG_VERY_HIGH_FLAG, 0}, // 3 very high
    {kVeryHighExtra, 1},        // 4..6: the best of predefined filters
    {kVeryHighExtra, 2},
    {kVeryHighExtra, 3},
    {kVeryHighExtra, 4},        // 7..9: filters computed per block
    {kVeryHighExtra, 5},
    {kVeryHighExtra, 6},
};

struct TRawSampleFormat
{
  int QMode;
  // Also serves as the float marker: kelReadWavPackSettings takes any format with a value other
  // than 0 here for float samples.
  int FloatNormExp;
};
// kAlgorithm = 1..kelRawFormatCount.
const TRawSampleFormat kRawSampleFormats[kelRawFormatCount] = {
    {QMODE_SIGNED_BYTES, 0},
    {QMODE_UNSIGNED_WORDS, 0},
    {0, 127},
    {QMODE_BIG_ENDIAN | QMODE_SIGNED_BYTES, 0},
    {QMODE_BIG_ENDIAN | QMODE_UNSIGNED_WORDS, 0},
    {QMODE_BIG_ENDIAN, 127},
};

// A property's value, and whether the call gave it.
template <class T>
struct TGiven
{
  T Value{};
  // Tells an explicit 0 from an absent property, which Value alone can't do.
  bool Given = false;
  void Set(T v)
  {
    // A property that occurs twice in one call keeps its last value.
    Value = v;
    Given = true;
  }
  T Or(T fallback) const { return Given ? Value : fallback; }
};

// One call's properties as given, before they are checked together.
struct TGivenProperties
{
  TGiven<UInt32> DictionarySize, UsedMemorySize, Order, PosStateBits, LitPosBits, NumFastBytes, MatchFinderCycles,
      Algorithm, NumThreads, Level;
  TGiven<UInt64> BlockSize;
  // The first property the encoder has no use for (giving one is an error).
  const char *Refused = nullptr;
};

// The message argument is built before the call even when nothing is refused, so its expression
// has to be valid in both cases.
void RefuseIf(bool refused, const std::string &message)
{
  if (refused)
    kelRefuse(E_INVALIDARG, message);
}

// Starts a message with the offending setting, such as "fb=40: ".
std::string Given(const char *name, UInt64 value) { return std::string(name) + "=" + std::to_string(value) + ": "; }

const char *const kNoSuchProperty = " is not a WavPack2 property (WavPack2 takes x, filter, mem and mt, and "
                                    "in raw mode a, fb, pb, mc, lp, o, d and c)";

// Null arrays are accepted when count is 0, and every property then stays not given. Conversion
// comes first for each property, so a wrong type is reported before any rule about modes or
// ranges.
TGivenProperties ReadGiven(const PROPID *propIDs, const PROPVARIANT *props, UInt32 count)
{
  if (count)
  {
    CheckPointer(propIDs);
    CheckPointer(props);
  }
  TGivenProperties p;
  for (UInt32 i = 0; i < count; ++i)
  {
    const PROPVARIANT &v = props[i];
    switch (propIDs[i])
    {
    case kDictionarySize: p.DictionarySize.Set(kelCoderPropUInt32(v)); break;
    case kUsedMemorySize: p.UsedMemorySize.Set(kelCoderPropUInt32(v)); break;
    case kOrder: p.Order.Set(kelCoderPropUInt32(v)); break;
    case kBlockSize: p.BlockSize.Set(kelCoderPropUInt64(v)); break;
    case kPosStateBits: p.PosStateBits.Set(kelCoderPropUInt32(v)); break;
    case kLitPosBits: p.LitPosBits.Set(kelCoderPropUInt32(v)); break;
    case kNumFastBytes: p.NumFastBytes.Set(kelCoderPropUInt32(v)); break;
    case kMatchFinderCycles: p.MatchFinderCycles.Set(kelCoderPropUInt32(v)); break;
    case kAlgorithm: p.Algorithm.Set(kelCoderPropUInt32(v)); break;
    case kNumThreads: p.NumThreads.Set(kelCoderPropUInt32(v)); break;
    case kLevel: p.Level.Set(kelCoderPropUInt32(v)); break;
    // Still converted, so that a value of the wrong type is an error even though the number is
    // dropped.
    case kReduceSize: kelCoderPropUInt64(v); break; // taken, not used
    case kMatchFinder:
      if (v.vt != VT_BSTR)
        RaiseHResult(E_INVALIDARG);
      // The first refused property in the host's order is the one named: with mf before lc, the
      // message speaks of mf.
      p.Refused = p.Refused ? p.Refused : "mf";
      break;
    case kLitContextBits:
      kelCoderPropUInt32(v);
      p.Refused = p.Refused ? p.Refused : "lc";
      break;
    case kNumPasses:
      kelCoderPropUInt32(v);
      p.Refused = p.Refused ? p.Refused : "pass";
      break;
    case kEndMarker:
      kelCoderPropUInt32(v);
      p.Refused = p.Refused ? p.Refused : "eos";
      break;
    default: break; // kDefaultProp, kExpectedDataSize and unknown IDs
    }
  }
  return p;
}

} // namespace

// The division drops an incomplete last frame: 10 bytes of 2-byte stereo samples give 10 / 4 = 2
// frames. Both factors must be non-zero, which the checks in kelReadWavPackSettings ensure.
UInt64 TkelWavPackRawFormat::FrameCount() const
{
  if (SampleBytes == 0)
    return kelAllFrames;
  return SampleBytes / (UInt64(BytesPerSample) * Channels);
}

// Works in stages: properties no mode takes, the mode itself, then the rules of that mode.
// Container mode returns early, so everything after its block applies to raw samples only. The
// first broken rule ends the call, which makes the order of the checks decide which message the
// user sees.
TkelWavPackSettings kelReadWavPackSettings(const PROPID *propIDs, const PROPVARIANT *props, UInt32 count)
{
  const TGivenProperties p = ReadGiven(propIDs, props, count);
  TkelWavPackSettings s;
  // Goes through the same arrays again, after ReadGiven has checked the pointers.
  s.OtherFiles = kelOtherFilesProperty(count, propIDs, props);
  // The inner test is needed because the message is built even when nothing was refused, and a
  // std::string can't be made from a null pointer.
  RefuseIf(p.Refused != nullptr, std::string(p.Refused ? p.Refused : "") + kNoSuchProperty);
  // This bound also protects the lookup in kRawSampleFormats further down.
  RefuseIf(p.Algorithm.Or(0) > kelRawFormatCount,
           Given("a", p.Algorithm.Value) + "a must be 0 (audio files) or 1 to " + std::to_string(kelRawFormatCount) +
               " (raw samples: 1 signed, 2 unsigned, 3 float little-endian; 4 signed, 5 unsigned, 6 float big-endian)");
  s.ThreadsGiven = p.NumThreads.Given;
  s.Threads = p.NumThreads.Value;
  s.BlockSamples = p.UsedMemorySize.Or(kelDefaultBlockFrames);
  s.BlockSamplesGiven = p.UsedMemorySize.Given;
  const UInt32 level = p.Level.Or(s.Level);
  // An explicit a=0 selects container mode just as leaving it out does.
  s.Raw = p.Algorithm.Or(0) != 0;
  if (!s.Raw)
  {
    // The sample format comes from each file; these describe raw samples.
    const struct
    {
      bool Given;
      const char *Name;
    } rawOnly[] = {{p.DictionarySize.Given, "d"}, {p.Order.Given, "o"},        {p.BlockSize.Given, "c"},
                   {p.PosStateBits.Given, "pb"},  {p.LitPosBits.Given, "lp"},  {p.NumFastBytes.Given, "fb"},
                   {p.MatchFinderCycles.Given, "mc"}};
    // Only the presence of a property counts, so even d=0 is refused. With several given, the
    // first in table order is named.
    for (const auto &r : rawOnly)
      RefuseIf(r.Given, std::string(r.Name) +
                            " is a raw-mode property: give the sample format a1 to a6 with it (without a, "
                            "the format comes from each audio file)");
    // 0 leaves the length to the library; any other length the library does
    // not take would only fail once packing has started.
    RefuseIf(p.UsedMemorySize.Given && s.BlockSamples != 0 &&
                 (s.BlockSamples < kelMinBlockFrames || s.BlockSamples > kelDefaultBlockFrames),
             "mem=" + std::to_string(s.BlockSamples) + "b: mem must be 0b (the library's own) or " +
                 std::to_string(kelMinBlockFrames) + "b to " + std::to_string(kelDefaultBlockFrames) +
                 "b (sample frames per block)");
    s.Level = level > kelMaxLevel ? kelMaxLevel : level;
    return s;
  }
  RefuseIf(s.OtherFiles == TkelOtherFiles::Copy,
           "filter=copy: raw mode (a1 to a6) packs every file as samples; leave filter out or give filter=audio");
  TkelWavPackRawFormat &f = s.RawFormat;
  // From 1 to kelRawFormatCount here: 0 has left with container mode and larger values were
  // refused above.
  f.SampleFormat = p.Algorithm.Value;
  f.HeaderBytes = p.DictionarySize.Or(0);
  f.SampleBytes = p.BlockSize.Or(0);
  f.ChannelMask = p.Order.Or(0);
  f.Bits = p.NumFastBytes.Or(f.Bits);
  // Without pb the size follows from fb, rounded up to whole bytes: fb=20 gives 27 / 8 = 3. Bits
  // has to be set before this line.
  f.BytesPerSample = p.PosStateBits.Or((f.Bits + 7) / 8);
  f.Channels = p.MatchFinderCycles.Or(f.Channels);
  f.SampleRate = p.LitPosBits.Or(f.SampleRate);
  // The library packs IEEE float samples of 32 bits only; any other width
  // would only fail once packing has started.
  const bool isFloat = kRawSampleFormats[f.SampleFormat - 1].FloatNormExp != 0;
  // Comes before the pb check, which computes with Bits: for a huge fb the sum Bits + 7 would wrap
  // to a small number.
  RefuseIf(f.Bits < 1 || f.Bits > kMaxRawBits, Given("fb", f.Bits) + "fb must be 1 to " + std::to_string(kMaxRawBits));
  // The default of 16 bits applies to float formats too, so a3 or a6 without fb=32 ends here.
  RefuseIf(isFloat && f.Bits != 32, Given("fb", f.Bits) + "fb must be 32 with a3 and a6 (float samples)");
  // An explicit pb can only confirm the derived size: fb=20 with pb=4 is refused, since 3 is
  // expected.
  RefuseIf(f.BytesPerSample != (f.Bits + 7) / 8,
           Given("pb", f.BytesPerSample) + "pb must be (fb + 7) / 8, " + std::to_string((f.Bits + 7) / 8) + " for fb" +
               std::to_string(f.Bits));
  RefuseIf(f.Channels < 1 || f.Channels > kMaxRawChannels,
           Given("mc", f.Channels) + "mc must be 1 to " + std::to_string(kMaxRawChannels));
  RefuseIf(f.SampleRate < 1, Given("lp", f.SampleRate) + "lp (the sample rate) must be at least 1");
  RefuseIf(level > kelMaxLevel, Given("x", level) + "x must be 0 to " + std::to_string(kelMaxLevel));
  // Unlike container mode, raw mode does not accept an explicit 0. The check is skipped when mem
  // is absent, as the default is already in place.
  RefuseIf(p.UsedMemorySize.Given && (s.BlockSamples < kelMinBlockFrames || s.BlockSamples > kelDefaultBlockFrames),
           "mem=" + std::to_string(s.BlockSamples) + "b: mem must be " + std::to_string(kelMinBlockFrames) + "b to " +
               std::to_string(kelDefaultBlockFrames) + "b (sample frames per block) in raw mode");
  s.Level = level;
  return s;
}

WavpackConfig kelWavPackConfig(const TkelWavPackSettings &settings)
{
  WavpackConfig config;
  // Fields not set below reach the parser or kelApplyRawFormat as 0 rather than as stray memory.
  std::memset(&config, 0, sizeof(config));
  // The bound keeps the lookup inside the table for settings that were filled in by other means
  // than kelReadWavPackSettings.
  const TLevel &level = kLevels[settings.Level <= kelMaxLevel ? settings.Level : kelMaxLevel];
  config.flags = level.Flags | kBaseFlags;
  config.xmode = level.ExtraMode;
  config.block_samples = int(settings.BlockSamples);
  return config;
}

// Needs a SampleFormat of 1 to kelRawFormatCount, as in settings read with Raw set; the default of
// 0 would index before the table. Format 3, for instance, takes row 2, the little-endian float
// one. The flags, extra mode and block length already in config are left alone.
void kelApplyRawFormat(const TkelWavPackRawFormat &f, WavpackConfig &config)
{
  const TRawSampleFormat &format = kRawSampleFormats[f.SampleFormat - 1];
  config.qmode = format.QMode;
  config.float_norm_exp = format.FloatNormExp;
  config.bits_per_sample = int(f.Bits);
  config.bytes_per_sample = int(f.BytesPerSample);
  config.channel_mask = int(f.ChannelMask);
  config.num_channels = int(f.Channels);
  config.sample_rate = int(f.SampleRate);
}
