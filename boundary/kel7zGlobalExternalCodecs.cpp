/*
 * Holds the host's codec list and turns its entries into usable coders. A codec is found by method
 * ID, then created by index; if the host offers it only as a filter, a filter coder adapter is put
 * around it, so callers see ICompressCoder either way. One lazily created global instance serves
 * the library.
 */
#include "kel7zGlobalExternalCodecs.h"

#include "kel7zFilterCoder.h"

void Tkel7zCompressCodecsInfo::SetCodecsInfo(ICompressCodecsInfo *codecsInfo)
{
  FHashers.Reset();
  FCodecs.Reset();
  if (!codecsInfo)
    return;
  FCodecs = codecsInfo;
  // Detach forgets the pointer without releasing it; a release through a leftover value could
  // crash.
  if (codecsInfo->QueryInterface(IIDOf<IHashers>(), FHashers.OutVoid()) != S_OK)
    FHashers.Detach(); // a refusing host may leave anything there
}

UInt32 Tkel7zCompressCodecsInfo::GetMethodCount()
{
  if (!FCodecs)
    return 0;
  UInt32 count = 0;
  // Only negative codes count as failure, so S_FALSE still yields the count.
  if (FCodecs->GetNumMethods(&count) < 0)
    return 0;
  return count;
}

UInt64 Tkel7zCompressCodecsInfo::GetCodecID(UInt32 index)
{
  if (!FCodecs)
    RaiseHResult(E_NOTIMPL);
  PROPVARIANT value = {};
  if (FCodecs->GetProperty(index, 0, &value) != S_OK)
  {
    // Whatever a failing host left in the value is not ours to free.
    return 0;
  }
  Int64 id = 0;
  HRESULT r;
  try
  {
    // Can fail in two ways, by raising for a BSTR that is no number or by returning an error code;
    // both paths must free the value.
    r = PropVariantToInt64(value, id);
  }
  catch (...)
  {
    // An unreadable text ID raises; the host's string is still ours to free.
    ClearPropValue(value);
    throw;
  }
  if (r < 0)
  {
    ClearPropValue(value);
    RaiseHResult(r);
  }
  CheckHResult(ClearPropValue(value));
  // An ID above 2^63 - 1 passes through Int64 as a negative number, and this cast restores its
  // bits.
  return UInt64(id);
}

Int32 Tkel7zCompressCodecsInfo::FindMethod(UInt64 methodID)
{
  // Without a list the count is 0, so the loop never reaches the E_NOTIMPL raised by GetCodecID.
  const UInt32 n = GetMethodCount();
  for (UInt32 i = 0; i < n; ++i)
    if (GetCodecID(i) == methodID)
      return Int32(i);
  return -1;
}

void Tkel7zCompressCodecsInfo::CreateDecoder(UInt32 index, TkelComPtr<ICompressCoder> &coder)
{
  coder.Reset();
  if (!FCodecs)
    RaiseHResult(E_NOTIMPL);
  // Success with a null pointer counts as a refusal and leads to the filter attempt.
  if (FCodecs->CreateDecoder(index, &IIDOf<ICompressCoder>(), coder.OutVoid()) >= 0 && coder)
    return;
  coder.Reset();
  TkelComPtr<ICompressFilter> filter;
  CheckHResult(FCodecs->CreateDecoder(index, &IIDOf<ICompressFilter>(), filter.OutVoid()));
  if (!filter)
    RaiseHResult(E_NOINTERFACE);
  coder = static_cast<ICompressCoder *>(new Tkel7zFilterDecoder(filter.Get()));
}

void Tkel7zCompressCodecsInfo::CreateEncoder(UInt32 index, TkelComPtr<ICompressCoder> &coder, bool &wrapped)
{
  wrapped = false;
  coder.Reset();
  if (!FCodecs)
    RaiseHResult(E_NOTIMPL);
  if (FCodecs->CreateEncoder(index, &IIDOf<ICompressCoder>(), coder.OutVoid()) >= 0 && coder)
    return;
  coder.Reset();
  TkelComPtr<ICompressFilter> filter;
  CheckHResult(FCodecs->CreateEncoder(index, &IIDOf<ICompressFilter>(), filter.OutVoid()));
  if (!filter)
    RaiseHResult(E_NOINTERFACE);
  coder = static_cast<ICompressCoder *>(new Tkel7zFilterEncoder(filter.Get()));
  // Set last, so it is true only when the adapter was really created.
  wrapped = true;
}

void Tkel7zCompressCodecsInfo::CreateEncoder(UInt32 index, TkelComPtr<ICompressCoder> &coder)
{
  bool wrapped;
  CreateEncoder(index, coder, wrapped);
}

// ---------------------------------------------------------------- the global instance
namespace
{
Tkel7zCompressCodecsInfo *GGlobalCodecs = nullptr;
}

void CreateGlobalCompressCodecsInfo()
{
  if (!GGlobalCodecs)
    GGlobalCodecs = new Tkel7zCompressCodecsInfo();
}

Tkel7zCompressCodecsInfo &GlobalCompressCodecsInfo()
{
  CreateGlobalCompressCodecsInfo();
  return *GGlobalCodecs;
}

void DestroyGlobalCompressCodecsInfo()
{
  // A later GlobalCompressCodecsInfo call would build a new instance with no list, since the
  // pointer is null again.
  delete GGlobalCodecs;
  GGlobalCodecs = nullptr;
}
