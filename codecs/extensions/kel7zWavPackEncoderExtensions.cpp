// The encoder's host extensions: whether a file suits the encoder (the parsers
// run over its start in probe mode, writing nothing) and the method chain the
// encoder suggests for such files.
#include <cstring>

#include "../../platform/kelMemory.h"
#include "../../platform/kelOleStr.h"
#include "../wavpack2/kel7zWavPackEncoder.h"
#include "kel7zWavPackParameterSets.h"
#include "../common/kel7zWavPackWorkSize.h"

namespace {
const wchar_t SuggestedMethod[] = L"WavPack2";
// Repeats the fixed settings of the plain parameter set (lzma:d20 and b0s1:1), so a change there
// belongs here too.
const wchar_t SuggestedChain[] = L"m0=WavPack2:x9 m1=lzma:d20 mb0s1:1";
} // namespace

IUnknown *Tkel7zWavPackEncoder::ParameterSet() { return CreateWavPackEncoderParameterSet(); }

UInt32 Tkel7zWavPackEncoder::GetNumberOfRules() { return 1; }

HRESULT Tkel7zWavPackEncoder::GetRule(IUnknown *, UInt32, BSTR *methodName, BSTR *methodChain)
{
  KEL_GUARD_BEGIN
  CheckPointer(methodName);
  CheckPointer(methodChain);
  *methodName = nullptr;
  *methodChain = nullptr;
  BSTR name = SysAllocString(SuggestedMethod);
  BSTR chain = SysAllocString(SuggestedChain);
  // Both strings must exist before either is handed out, so the caller gets two or none.
  // SysFreeString accepts null, so it does not matter which one failed.
  if (!name || !chain)
  {
    SysFreeString(name);
    SysFreeString(chain);
    return E_OUTOFMEMORY;
  }
  *methodName = name;
  *methodChain = chain;
  return S_OK;
  KEL_GUARD_END
}

HRESULT Tkel7zWavPackEncoder::ParseStream(Int32 item, ISequentialInStream *stream, ICompressParseCallback *callback)
{
  // S_FALSE only means that the file does not suit the encoder. The callback is not called then,
  // and the host sees S_OK.
  const HRESULT r = CanCompress(item, stream);
  if (r == S_OK && callback)
    callback->SetParseResult(item, SuggestedMethod, SuggestedChain, nullptr);
  // The answer itself goes to the callback; only a failure is reported here.
  return r == S_FALSE ? S_OK : r;
}

// Runs a real parser with the encoder in probe mode. S_OK means FAccepted was set during the
// parse, S_FALSE that it was not, and other codes report a failure.
HRESULT Tkel7zWavPackEncoder::CanCompress(Int32, ISequentialInStream *stream)
{
  HRESULT result = S_FALSE;
  try
  {
    CheckPointer(stream);
    EnsureHeaderBuffer();
    FProbeMode = true;
    FProbeStream = stream;
    UInt32 n = 0;
    // A file shorter than the header buffer is no error; n holds what came, and parsers that need
    // more are passed over.
    CheckHResult(ReadStreamExact(stream, FHeader, FHeaderSize, &n));
    FHeaderLength = n;
    FProbePos = 0;
    FAccepted = false;
    for (size_t i = 0; i < WaveParserCount(); i++)
    {
      Tkel7zWaveParserClass parser = WaveParserAt(i);
      if (parser->MinHeaderSize() > FHeaderLength || !parser->Detect(FHeader, FHeaderLength))
        continue;
      // ParseFile changes the config, so it gets a fresh one made from the settings.
      WavpackConfig config = kelWavPackConfig(FSettings);
      parser->ParseFile(this, config);
      if (FAccepted)
        result = S_OK;
      // One matching header decides: no later parser is tried, even when this one did not accept
      // the file.
      break;
    }
  }
  catch (...)
  {
    result = HResultFromCurrentException();
  }
  // Reached after failures too, because the handler above swallows the exception. The stream
  // reference and the probe mode must not outlive this call.
  FProbeStream.Reset();
  FProbeMode = false;
  return result;
}

// Replays the pre-read header before it turns to the stream, so the parser sees the file from its
// first byte. With 104 bytes held and 12 wanted at position 100, 4 come from the header and 8 from
// the stream. Once the file is accepted it returns 0, which looks like the end of the file and
// lets the parser finish early.
UInt32 Tkel7zWavPackEncoder::ProbeRead(void *buffer, UInt32 size)
{
  if (size == 0 || FAccepted)
    return 0;
  Byte *p = static_cast<Byte *>(buffer);
  UInt32 total = 0;
  if (FProbePos < FHeaderLength)
  {
    UInt32 n = FHeaderLength - FProbePos;
    if (n > size)
      n = size;
    std::memcpy(p, FHeader + FProbePos, n);
    FProbePos += n;
    total = n;
  }
  if (total < size && FProbeStream)
  {
    UInt32 n = 0;
    CheckHResult(ReadStreamExact(FProbeStream.Get(), p + total, size - total, &n));
    total += n;
  }
  return total;
}

void Tkel7zWavPackEncoder::ProbeSkip(UInt64 count)
{
  kelEnsureBlock(FWork, FWorkCapacity, kelWorkSize);
  // A sequential stream cannot seek, so skipped bytes are read into the work block and dropped.
  // The end of the file or an accepted file ends the loop without an error.
  while (count > 0)
  {
    const UInt32 chunk = UInt32(count < FWorkCapacity ? count : FWorkCapacity);
    const UInt32 n = ProbeRead(FWork, chunk);
    if (n == 0)
      break;
    count -= n;
  }
}
