/*
 * Drives the plug-in's WavPack2 coders over in-memory streams and makes the audio they are fed.
 * Data goes from a block through the encoder into three packed streams, and those three go back
 * through the decoder into one output. Both directions create a coder of their own unless the
 * caller hands one in, and both keep the result's initial E_FAIL when none can be created. Options
 * are applied before Code runs; the encoder's property bytes are fetched after it.
 */
#include "wavpack2_support.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "codecs/wavpack2/kel7zWavPackRecords.h"
#include "kelShell.h"
#include "kelTestPlugin.h"

int kelW2Run(const std::string &command)
{
  return kelShell(command);
}

std::string kelW2Path(const std::string &name) { return kelTempDir() + "/" + name; }

// The three tools are chained with &&, so the first one that fails ends the run and gives the
// empty path. The kind serves both as the file extension and as wvunpack's switch: "dff" gives
// --dff and <name>.dff.
std::string kelW2Dsd(const std::string &name, const std::string &kind, const std::string &seconds)
{
  const std::string wv = kelW2Path(name + ".wv"), raw = kelW2Path(name + ".raw"), out = kelW2Path(name + "." + kind);
  const std::string tool = std::string("python3 '") + QUENVAR_SOURCE_DIR + "/tests/host/fixtool.py'";
  if (kelW2Run(tool + " dsd '" + raw + "' 2 " + seconds + " && wavpack -q -y --raw-pcm=2822400,1,2 '" + raw +
               "' -o '" + wv + "' && wvunpack -q -y --" + kind + " '" + wv + "' -o '" + out + "'") != 0)
    return std::string();
  return out;
}

// Unlike the DSD maker, this throws when the tool fails, so a returned vector means that sox
// exited with 0. -R keeps sox's dither repeatable from run to run.
std::vector<Byte> kelW2Sox(const std::string &name, const std::string &format, const std::string &effects)
{
  const std::string path = kelW2Path(name);
  const std::string cmd = "sox -R -n " + format + " '" + path + "' " + effects + " 2>/dev/null";
  if (kelW2Run(cmd) != 0)
    throw std::runtime_error("sox failed: " + cmd);
  return kelReadFile(path);
}

PROPVARIANT kelW2UI4(UInt32 v)
{
  PROPVARIANT p{};
  p.vt = VT_UI4;
  p.ulVal = v;
  return p;
}

PROPVARIANT kelW2UI8(UInt64 v)
{
  PROPVARIANT p{};
  p.vt = VT_UI8;
  p.uhVal = v;
  return p;
}

// Gives an empty pointer when the plug-in does not list the method, lacks the export, or fails to
// create the coder. The test thread setting is applied only to a coder that was created.
static TkelComPtr<ICompressCoder2> NewCoder(bool encoder)
{
  TkelCodecLibrary &plugin = kelPlugin();
  TkelComPtr<ICompressCoder2> coder;
  const int index = kelFindMethod(plugin, kelW2Method);
  if (index < 0)
    return coder;
  auto create = encoder ? plugin.CreateEncoder : plugin.CreateDecoder;
  if (!create || create(UInt32(index), &IIDOf<ICompressCoder2>(), coder.OutVoid()) != S_OK)
    coder.Reset();
  else
    kelApplyTestThreads(coder.Get());
  return coder;
}

TkelComPtr<ICompressCoder2> kelW2NewEncoder() { return NewCoder(true); }
TkelComPtr<ICompressCoder2> kelW2NewDecoder() { return NewCoder(false); }

HRESULT kelW2SetProps(IUnknown *coder, const std::vector<std::pair<PROPID, PROPVARIANT>> &props)
{
  TkelComPtr<ICompressSetCoderProperties> set;
  if (coder->QueryInterface(IIDOf<ICompressSetCoderProperties>(), set.OutVoid()) != S_OK)
    return E_NOINTERFACE;
  // SetCoderProperties takes two parallel arrays and one count, so the pairs are split in their
  // given order to keep each id at the index of its value.
  std::vector<PROPID> ids;
  std::vector<PROPVARIANT> values;
  for (auto &p : props)
  {
    ids.push_back(p.first);
    values.push_back(p.second);
  }
  return set->SetCoderProperties(ids.data(), values.data(), UInt32(ids.size()));
}

TkelW2Packed kelW2Encode(const TkelW2Block &block, const TkelW2EncodeOptions &options, ICompressCoder2 *encoder)
{
  TkelW2Packed packed;
  // Holds the reference to a coder made here until the function returns; encoder itself is only a
  // raw pointer and would dangle without it.
  TkelComPtr<ICompressCoder2> own;
  if (!encoder)
  {
    own = kelW2NewEncoder();
    encoder = own.Get();
  }
  if (!encoder)
    return packed;
  if (!options.Props.empty())
  {
    const HRESULT r = kelW2SetProps(encoder, options.Props);
    // Refused properties end the run before any stream exists, so Code carries the refusal and the
    // packed streams stay empty.
    if (r != S_OK)
    {
      packed.Code = r;
      return packed;
    }
  }
  if (options.OutBufSize)
  {
    TkelComPtr<ICompressSetBufSize> bufs;
    if (encoder->QueryInterface(IIDOf<ICompressSetBufSize>(), bufs.OutVoid()) == S_OK)
      for (UInt32 i = 0; i < 3; i++)
        bufs->SetOutBufSize(i, options.OutBufSize);
  }
  auto in = kelMakeTest<TkelTestInStream>(block.Data);
  in->OfferSizes = options.OfferSizes;
  in->SubSizes = block.Sizes;
  in->MaxChunk = options.InChunk;
  TkelComPtr<TkelTestOutStream> outs[3];
  ISequentialOutStream *outPtrs[3];
  for (int i = 0; i < 3; i++)
  {
    outs[i] = kelMakeTest<TkelTestOutStream>();
    // The default FailWriteStream of -1 matches no index, so no stream is told to fail.
    if (i == options.FailWriteStream)
    {
      outs[i]->FailAtCall = options.FailAtWrite;
      outs[i]->FailCode = options.FailCode;
    }
    outPtrs[i] = outs[i].Get();
  }
  ISequentialInStream *inPtr = in.Get();
  // The declared input size is the whole block, while the file boundaries travel separately in
  // SubSizes: files of 100 and 50 bytes give an inSize of 150 and sizes {100, 50}.
  const UInt64 inSize = block.Data.size();
  const UInt64 *inSizes[1] = {&inSize};
  const UInt64 *outSizes[3] = {nullptr, nullptr, nullptr};
  packed.Code = encoder->Code(&inPtr, inSizes, 1, outPtrs, outSizes, 3, options.Progress);
  // Copied whatever Code returned, so a test can also look at the output of a failed run.
  for (int i = 0; i < 3; i++)
    packed.Streams[i] = outs[i]->Data;
  TkelComPtr<ICompressWriteCoderProperties> writer;
  if (encoder->QueryInterface(IIDOf<ICompressWriteCoderProperties>(), writer.OutVoid()) == S_OK)
  {
    auto propsOut = kelMakeTest<TkelTestOutStream>();
    if (writer->WriteCoderProperties(propsOut.Get()) == S_OK)
    {
      packed.PropsSize = propsOut->Data.size();
      packed.PropBytes = propsOut->Data;
      // If nothing was written, Props keeps its 0xEE marker and PropsSize stays 0.
      if (!propsOut->Data.empty())
        packed.Props = propsOut->Data[0];
    }
  }
  return packed;
}

TkelW2Decoded kelW2Decode(const std::vector<Byte> &s0, const std::vector<Byte> &s1, const std::vector<Byte> &s2,
                          UInt64 expectedSize, const TkelW2DecodeOptions &options, ICompressCoder2 *decoder)
{
  TkelW2Decoded result;
  TkelComPtr<ICompressCoder2> own;
  if (!decoder)
  {
    own = kelW2NewDecoder();
    decoder = own.Get();
  }
  if (!decoder)
    return result;
  if (options.SetProps)
  {
    TkelComPtr<ICompressSetDecoderProperties2> props;
    if (decoder->QueryInterface(IIDOf<ICompressSetDecoderProperties2>(), props.OutVoid()) == S_OK)
    {
      const Byte level = 5;
      props->SetDecoderProperties2(&level, 1);
    }
  }
  if (options.FinishMode)
  {
    TkelComPtr<ICompressSetFinishMode> finish;
    if (decoder->QueryInterface(IIDOf<ICompressSetFinishMode>(), finish.OutVoid()) == S_OK)
      finish->SetFinishMode(1);
  }
  TkelComPtr<TkelTestInStream> ins[3] = {kelMakeTest<TkelTestInStream>(s0), kelMakeTest<TkelTestInStream>(s1),
                                         kelMakeTest<TkelTestInStream>(s2)};
  for (int i = 0; i < 3; i++)
  {
    ins[i]->FailAtByte = options.FailAtByte[i];
    ins[i]->FailCode = options.FailCode;
  }
  ISequentialInStream *inPtrs[3] = {ins[0].Get(), ins[1].Get(), ins[2].Get()};
  const UInt64 inSizeValues[3] = {s0.size(), s1.size(), s2.size()};
  const UInt64 *inSizes[3] = {&inSizeValues[0], &inSizeValues[1], &inSizeValues[2]};
  auto out = kelMakeTest<TkelTestOutStream>();
  out->DelayMs = options.WriteDelayMs;
  ISequentialOutStream *outPtr = out.Get();
  // A nonzero OutSize replaces the expected size, which lets a test declare a wrong one: with 1000
  // expected, an OutSize of 400 declares 400 and an OutSize of 0 declares 1000. Without DeclareOut
  // the decoder gets a null size pointer instead.
  const UInt64 outSize = options.OutSize ? options.OutSize : expectedSize;
  const UInt64 *outSizes[1] = {options.DeclareOut ? &outSize : nullptr};
  result.Code = decoder->Code(inPtrs, inSizes, 3, &outPtr, outSizes, 1, options.Progress);
  result.Out = out->Data;
  return result;
}

bool kelW2Records(const std::vector<Byte> &list, std::vector<TkelW2Record> &records)
{
  records.clear();
  size_t pos = 0;
  TkelRecordListReader reader([&](void *data, UInt32 size) {
    // Capping at what is left keeps pos within the list. With 10 bytes and pos at 8, a request for
    // 4 returns 2, and the next returns 0, which is how the reader learns of the end.
    const UInt32 n = UInt32(std::min<size_t>(size, list.size() - pos));
    std::memcpy(data, list.data() + pos, n);
    pos += n;
    return n;
  });
  try
  {
    TkelRecordHead head;
    while (reader.NextHead(head))
    {
      TkelW2Record r{head.Kind, head.Length, 0, {}};
      if (r.Kind == kelRecordFiltered)
      {
        // The method and its properties follow the head in the list, so they must be consumed in
        // this order before NextHead is called again.
        r.Method = reader.ReadFilterMethod();
        Byte props[kelMaxFilterProps];
        r.Props.assign(props, props + reader.ReadFilterProps(props));
      }
      records.push_back(r);
    }
  }
  catch (const EOleSysError &)
  {
    // records still holds the entries completed before the malformed one.
    return false;
  }
  return true;
}
