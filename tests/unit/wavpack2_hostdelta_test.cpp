// Input that 7-Zip's own Delta filter coded before WavPack2: the filter state,
// the recognition of a coded WAV header, and an encoder run without file sizes
// that packs such a block as it packs the plain files, with the distance in the
// coder properties, and a decoder that codes its output again.
#include <gtest/gtest.h>

#include "codecs/wavpack2/kel7zWavPackHostDelta.h"
#include "platform/kelOleStr.h"
#include "kelTestPlugin.h"
#include "wavpack2_support.h"

namespace
{

const char kMusic[] = "synth 0.8 pluck 220 pluck 330 fade 0 0.8 0.1";

UInt32 Get16(const Byte *p) { return UInt32(p[0]) | UInt32(p[1]) << 8; }

std::vector<Byte> Coded(std::vector<Byte> data, UInt32 distance)
{
  TkelDeltaState(distance).Encode(data.data(), data.size());
  return data;
}

TEST(HostDelta, StateRoundTripsInAnyPieces)
{
  std::vector<Byte> data(5000);
  for (size_t i = 0; i < data.size(); i++)
    data[i] = Byte(i * 7 + (i >> 3));
  for (UInt32 distance : {1u, 4u, 6u, 256u})
  {
    const std::vector<Byte> coded = Coded(data, distance);
    // The first distance bytes pass unchanged (the history starts as zeros).
    EXPECT_EQ(coded[0], data[0]);
    EXPECT_EQ(coded[distance - 1], data[distance - 1]);
    EXPECT_NE(coded, data);
    std::vector<Byte> back = coded;
    TkelDeltaState state(distance);
    for (size_t pos = 0, piece = 1; pos < back.size(); pos += piece, piece = piece * 3 + 1)
      state.Decode(back.data() + pos, std::min(piece, back.size() - pos));
    EXPECT_EQ(back, data) << "distance " << distance;
  }
}

TEST(HostDelta, RecognisesCodedPcmWaveHeaders)
{
  struct TCase
  {
    const char *Name, *Format;
    UInt32 Align;
  } cases[] = {
      {"hd_u8.wav", "-r 8000 -c 1 -b 8 -e unsigned-integer", 1},
      {"hd_s16m.wav", "-r 44100 -c 1 -b 16 -e signed-integer", 2},
      {"hd_s16s.wav", "-r 44100 -c 2 -b 16 -e signed-integer", 4},
      {"hd_s16x6.wav", "-r 48000 -c 6 -b 16 -e signed-integer -t wavpcm", 12},
      // Distance 40: the filter changes only the "data" chunk header.
      {"hd_s16x20.wav", "-r 48000 -c 20 -b 16 -e signed-integer -t wavpcm", 40},
      // WAVE_FORMAT_PCM of wider samples, which the host codes too (sox's own
      // 24-bit WAV is WAVE_FORMAT_EXTENSIBLE, which it leaves alone).
      {"hd_s24m.wav", "-r 48000 -c 1 -b 24 -e signed-integer -t wavpcm", 3},
      {"hd_s24s.wav", "-r 44100 -c 2 -b 24 -e signed-integer -t wavpcm", 6},
      {"hd_s32s.wav", "-r 44100 -c 2 -b 32 -e signed-integer -t wavpcm", 8},
  };
  for (const TCase &c : cases)
  {
    const std::vector<Byte> wav = kelW2Sox(c.Name, c.Format, kMusic);
    ASSERT_GT(wav.size(), 100u) << c.Name;
    EXPECT_EQ(kelHostDeltaDistance(Coded(wav, c.Align).data(), wav.size()), c.Align) << c.Name;
    // Not coded, or coded with another distance: nothing to undo.
    EXPECT_EQ(kelHostDeltaDistance(wav.data(), wav.size()), 0u) << c.Name;
    EXPECT_EQ(kelHostDeltaDistance(Coded(wav, c.Align + 1).data(), wav.size()), 0u) << c.Name;
  }
  // Float samples: the host leaves them alone, so they are not taken for coded.
  const std::vector<Byte> real = kelW2Sox("hd_f32.wav", "-r 44100 -c 2 -b 32 -e floating-point -t wavpcm", kMusic);
  ASSERT_EQ(real.size() > 21 ? real[20] : 0, 3) << "sox wrote no WAVE_FORMAT_IEEE_FLOAT header";
  EXPECT_EQ(kelHostDeltaDistance(Coded(real, 8).data(), real.size()), 0u);
  const std::vector<Byte> wav = kelW2Sox("hd_s16s.wav", "-r 44100 -c 2 -b 16 -e signed-integer", kMusic);
  EXPECT_EQ(kelHostDeltaDistance(Coded(wav, 4).data(), 43), 0u);
  // WAVE_FORMAT_EXTENSIBLE (sox's files of more than two channels): the host
  // leaves it alone.
  const std::vector<Byte> ext = kelW2Sox("hd_ext6.wav", "-r 48000 -c 6 -b 16 -e signed-integer", kMusic);
  ASSERT_EQ(ext.size() > 21 ? Get16(&ext[20]) : 0, 0xFFFEu);
  EXPECT_EQ(kelHostDeltaDistance(Coded(ext, 12).data(), ext.size()), 0u);
  // A header shorter than the distance passes the filter unchanged: coded or
  // not, nothing says the samples were coded, and the input is taken as it is.
  const std::vector<Byte> wide = kelW2Sox("hd_s24x16.wav", "-r 48000 -c 16 -b 24 -e signed-integer -t wavpcm", kMusic);
  ASSERT_EQ(wide.size() > 44 ? Get16(&wide[32]) : 0, 48u);
  EXPECT_EQ(kelHostDeltaDistance(wide.data(), wide.size()), 0u);
  EXPECT_EQ(kelHostDeltaDistance(Coded(wide, 48).data(), wide.size()), 0u);
}

// Three 16-bit stereo WAV files, as one coded stream without sizes.
struct THostDeltaBlock
{
  TkelW2Block Plain;
  TkelW2Block Coded;
};

THostDeltaBlock CdBlock(std::vector<Byte> tail = {})
{
  THostDeltaBlock b;
  b.Plain.Add(kelW2Sox("hd_a.wav", "-r 44100 -c 2 -b 16 -e signed-integer", kMusic));
  b.Plain.Add(kelW2Sox("hd_b.wav", "-r 44100 -c 2 -b 16 -e signed-integer", "synth 0.5 pluck 110"));
  b.Plain.Add(kelW2Sox("hd_c.wav", "-r 44100 -c 2 -b 16 -e signed-integer", "synth 0.3 sine 500"));
  if (!tail.empty())
    b.Plain.Add(tail);
  b.Coded.Data = Coded(b.Plain.Data, 4);
  b.Coded.Sizes = {b.Coded.Data.size()};
  return b;
}

// Decodes packed streams with a decoder given the encoder's property bytes.
TkelW2Decoded DecodeWithProps(const TkelW2Packed &packed, UInt64 expectedSize, TkelW2DecodeOptions options = {})
{
  TkelComPtr<ICompressCoder2> decoder = kelW2NewDecoder();
  TkelComPtr<ICompressSetDecoderProperties2> props;
  TkelW2Decoded failed;
  if (decoder->QueryInterface(IIDOf<ICompressSetDecoderProperties2>(), props.OutVoid()) != S_OK)
    return failed;
  failed.Code = props->SetDecoderProperties2(packed.PropBytes.data(), UInt32(packed.PropBytes.size()));
  if (failed.Code != S_OK)
    return failed;
  options.SetProps = false;
  return kelW2Decode(packed.Streams[0], packed.Streams[1], packed.Streams[2], expectedSize, options, decoder.Get());
}

TEST(HostDelta, EncoderPacksTheCodedBlockAsThePlainFiles)
{
  const THostDeltaBlock b = CdBlock();
  TkelW2EncodeOptions noSizes;
  noSizes.OfferSizes = false;
  noSizes.InChunk = 7000;
  const TkelW2Packed coded = kelW2Encode(b.Coded, noSizes);
  ASSERT_EQ(coded.Code, S_OK);
  const TkelW2Packed plain = kelW2Encode(b.Plain);
  ASSERT_EQ(plain.Code, S_OK);
  // The same three packed streams as the plain files with their sizes.
  for (int i = 0; i < 3; i++)
    EXPECT_EQ(coded.Streams[i], plain.Streams[i]) << "stream " << i;
  EXPECT_EQ(coded.PropBytes, (std::vector<Byte>{5, 3}));
  EXPECT_EQ(plain.PropBytes, (std::vector<Byte>{5}));

  // The decoder gives the coded bytes back, as the host's Delta decoder wants them.
  for (bool declared : {true, false})
  {
    TkelW2DecodeOptions options;
    options.DeclareOut = declared;
    const TkelW2Decoded d = DecodeWithProps(coded, b.Coded.Data.size(), options);
    EXPECT_EQ(d.Code, S_OK);
    EXPECT_EQ(d.Out, b.Coded.Data) << "declared " << declared;
  }
  // Only part of the output declared (one file of a solid block extracted).
  TkelW2DecodeOptions part;
  part.OutSize = 1000;
  const TkelW2Decoded d = DecodeWithProps(coded, b.Coded.Data.size(), part);
  EXPECT_EQ(d.Code, S_OK);
  EXPECT_EQ(d.Out, std::vector<Byte>(b.Coded.Data.begin(), b.Coded.Data.begin() + 1000));
}

TEST(HostDelta, BytesAfterTheLastRiffSizeStayRestorable)
{
  // A file that is not audio after the WAV files: with filter=copy it is kept
  // verbatim, and the coded block comes back.
  const THostDeltaBlock b = CdBlock({'n', 'o', 't', 'e', 's', '\n'});
  TkelW2EncodeOptions options;
  options.OfferSizes = false;
  PROPVARIANT copy;
  copy.vt = VT_BSTR;
  copy.bstrVal = SysAllocString(L"copy");
  options.Props = {{20, copy}};
  const TkelW2Packed coded = kelW2Encode(b.Coded, options);
  SysFreeString(copy.bstrVal);
  ASSERT_EQ(coded.Code, S_OK);
  ASSERT_EQ(coded.PropBytes.size(), 2u);
  const TkelW2Decoded d = DecodeWithProps(coded, b.Coded.Data.size());
  EXPECT_EQ(d.Code, S_OK);
  EXPECT_EQ(d.Out, b.Coded.Data);
  // Without filter=copy the run fails on it, as on any other such file.
  TkelW2EncodeOptions strict;
  strict.OfferSizes = false;
  EXPECT_EQ(kelW2Encode(b.Coded, strict).Code, HRESULT(0x8007000D));
}

// Without file sizes every WAV file ends where its RIFF size says and bytes
// that start none run up to the next WAV header, coded by the host or not: an
// odd file in the middle costs only itself, and the packed streams are those
// of the same files with their sizes given.
TEST(HostDelta, FilesWithoutSizesAreCutAsWithSizes)
{
  const std::vector<Byte> notes = {'n', 'o', 't', 'e', 's', ' ', 'R', 'I', 'F', 'F', '\n'};
  TkelW2Block plain;
  plain.Add(kelW2Sox("hd_p16.wav", "-r 48000 -c 16 -b 24 -e signed-integer -t wavpcm", kMusic));
  plain.Add(notes);
  plain.Add(kelW2Sox("hd_pcd.wav", "-r 44100 -c 2 -b 16 -e signed-integer", "synth 0.5 pluck 110"));
  plain.Add(kelW2Sox("hd_pext.wav", "-r 44100 -c 3 -b 24 -e signed-integer", "synth 0.3 sine 500"));
  THostDeltaBlock cd = CdBlock();
  TkelW2Block cdPlain;
  for (size_t i = 0, pos = 0; i < cd.Plain.Sizes.size(); pos += size_t(cd.Plain.Sizes[i]), i++)
  {
    cdPlain.Add(std::vector<Byte>(cd.Plain.Data.begin() + pos, cd.Plain.Data.begin() + pos + cd.Plain.Sizes[i]));
    if (i == 0)
      cdPlain.Add(notes);
  }
  struct TCase
  {
    const char *Name;
    const TkelW2Block &Files;
    UInt32 Distance;
  } cases[] = {{"plain, 16 channels of 24 bits first", plain, 0}, {"coded CD files", cdPlain, 4}};
  PROPVARIANT copy;
  copy.vt = VT_BSTR;
  copy.bstrVal = SysAllocString(L"copy");
  for (const TCase &c : cases)
  {
    TkelW2Block input;
    input.Data = c.Distance ? Coded(c.Files.Data, c.Distance) : c.Files.Data;
    input.Sizes = {input.Data.size()};
    TkelW2EncodeOptions noSizes;
    noSizes.OfferSizes = false;
    noSizes.InChunk = 5000;
    noSizes.Props = {{20, copy}};
    const TkelW2Packed packed = kelW2Encode(input, noSizes);
    ASSERT_EQ(packed.Code, S_OK) << c.Name;
    TkelW2EncodeOptions sizes;
    sizes.Props = {{20, copy}};
    const TkelW2Packed given = kelW2Encode(c.Files, sizes);
    ASSERT_EQ(given.Code, S_OK) << c.Name;
    for (int i = 0; i < 3; i++)
      EXPECT_EQ(packed.Streams[i], given.Streams[i]) << c.Name << ", stream " << i;
    EXPECT_EQ(packed.PropBytes.size(), c.Distance ? 2u : 1u) << c.Name;
    const TkelW2Decoded d = DecodeWithProps(packed, input.Data.size());
    EXPECT_EQ(d.Code, S_OK) << c.Name;
    EXPECT_EQ(d.Out, input.Data) << c.Name;
  }
  SysFreeString(copy.bstrVal);
}

} // namespace
