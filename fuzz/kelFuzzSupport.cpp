/*
 * Sets up the process once for the fuzz targets, cuts raw input into fields, and counts or keeps
 * what a coder writes.
 */
#include "kelFuzzSupport.h"

#include <cstdio>
#include <exception>
#include <mutex>

#include "boundary/kel7zGlobalExternalCodecs.h"
#include "codecs/kel7zWavPackClasses.h"
#include "kelTestPlugin.h"
#include "wavpack/kelWavPack.h"

void kelFuzzStartup()
{
  static std::once_flag once;
  std::call_once(once, [] {
    WavPackBindingStartup();
    WavPackLibraryPath = QUENVAR_WAVPACK_LIBRARY;
    RegisterWavPackParsers();
    // The host's own codecs (Delta for filtered sections), as SetCodecs hands
    // them over; without 7z.so filtered records simply fail.
    try
    {
      GlobalCompressCodecsInfo().SetCodecsInfo(kelHostCodecsInfo());
    }
    catch (const std::exception &e)
    {
      // Swallowing the exception lets call_once complete; if it escaped, the flag would stay unset
      // and the next call would repeat the whole set-up.
      fprintf(stderr, "fuzz set-up: no host codecs (%s)\n", e.what());
    }
  });
}

void kelFuzzFail(const char *what, HRESULT code)
{
  fprintf(stderr, "FUZZ FINDING: %s (result 0x%08X)\n", what, unsigned(code));
  abort();
}

uint8_t TkelFuzzReader::U8()
{
  return FPos < FSize ? FData[FPos++] : 0;
}

uint16_t TkelFuzzReader::U16()
{
  // The low byte gets its own statement because the operands of | have no fixed evaluation order.
  // Bytes 34 12 give 0x1234.
  uint16_t lo = U8();
  return uint16_t(lo | (uint16_t(U8()) << 8));
}

uint32_t TkelFuzzReader::U32()
{
  uint32_t lo = U16();
  return lo | (uint32_t(U16()) << 16);
}

std::vector<Byte> TkelFuzzReader::Take(size_t n)
{
  // FPos never passes FSize, so the subtraction cannot wrap, and an oversized n is cut before
  // anything is allocated.
  if (n > FSize - FPos)
    n = FSize - FPos;
  std::vector<Byte> out(FData + FPos, FData + FPos + n);
  FPos += n;
  return out;
}

HRESULT TkelFuzzOutStream::Write(const void *data, UInt32 size, UInt32 *processedSize)
{
  if (Keep)
  {
    const Byte *p = static_cast<const Byte *>(data);
    Data.insert(Data.end(), p, p + size);
  }
  // Counted even when Keep is false, so targets can still check the output limit.
  Written += size;
  if (processedSize)
    *processedSize = size;
  return S_OK;
}

void *TkelFuzzOutStream::GetInterface(REFIID iid)
{
  KEL_ANSWER(ISequentialOutStream)
  return TkelInterfacedObject::GetInterface(iid);
}
