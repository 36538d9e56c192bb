/*
 * Marks the codec as a decoder, answers the decoder interfaces and adapts the single-stream Code
 * to CodeStreams. The Kind set here is what turns on the output limit and the end-of-data checks
 * of the base.
 */
#include "kel7zDecoder.h"

Tkel7zBaseDecoder::Tkel7zBaseDecoder() { Kind = 1; }

void *Tkel7zBaseDecoder::GetInterface(REFIID iid)
{
  KEL_ANSWER(ICompressGetOperationResult)
  KEL_ANSWER(ICompressSetDecoderProperties2)
  return Tkel7zCodec::GetInterface(iid);
}

HRESULT Tkel7zBaseDecoder::SetDecoderProperties2(const Byte *data, UInt32 size)
{
  KEL_GUARD_BEGIN
  ApplyDecoderProperties(data, size);
  return S_OK;
  KEL_GUARD_END
}

void *Tkel7zDecoder::GetInterface(REFIID iid)
{
  KEL_ANSWER(ICompressGetInStreamProcessedSize)
  KEL_ANSWER(ICompressCoder)
  return Tkel7zBaseDecoder::GetInterface(iid);
}

HRESULT Tkel7zDecoder::GetInStreamProcessedSize(UInt64 *value)
{
  // Before the first run there is no count yet, so the answer is 0.
  if (value)
    *value = InProcessedSizes.empty() ? 0 : InProcessedSizes[0];
  return S_OK;
}

HRESULT Tkel7zDecoder::Code(ISequentialInStream *inStream, ISequentialOutStream *outStream, const UInt64 *inSize,
                            const UInt64 *outSize, ICompressProgressInfo *progress)
{
  // Local arrays are enough, because CodeStreams reads them only during the call. It also refuses
  // null streams.
  ISequentialInStream *const ins[1] = {inStream};
  const UInt64 *const inSizes[1] = {inSize};
  ISequentialOutStream *const outs[1] = {outStream};
  const UInt64 *const outSizes[1] = {outSize};
  return CodeStreams(ins, inSizes, 1, outs, outSizes, 1, progress);
}

void *Tkel7zDecoder2::GetInterface(REFIID iid)
{
  KEL_ANSWER(ICompressGetInStreamProcessedSize2)
  KEL_ANSWER(ICompressCoder2)
  return Tkel7zBaseDecoder::GetInterface(iid);
}
