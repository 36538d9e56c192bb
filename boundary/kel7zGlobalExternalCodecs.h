// Holder of the host's codec list (handed over through the exported SetCodecs),
// and the lookups the codecs use to borrow host coders such as the Delta filter.
#pragma once

#include "kel7zUtils.h"

class Tkel7zCompressCodecsInfo
{
public:
  Tkel7zCompressCodecsInfo() = default;
  Tkel7zCompressCodecsInfo(const Tkel7zCompressCodecsInfo &) = delete;
  Tkel7zCompressCodecsInfo &operator=(const Tkel7zCompressCodecsInfo &) = delete;

  // Replaces the current list; null empties it. Keeps the object's IHashers too.
  void SetCodecsInfo(ICompressCodecsInfo *codecsInfo);

  // 0 without a list or when the host cannot count its methods.
  UInt32 GetMethodCount();
  // Method ID of the host's codec at index; 0 when the host cannot tell it.
  // Only valid while a list is present.
  UInt64 GetCodecID(UInt32 index);
  UInt64 CodecIDs(UInt32 index) { return GetCodecID(index); }

  // Index of the first host codec with the method ID, or -1.
  Int32 FindMethod(UInt64 methodID);

  // A coder for the host's codec at index; a host method that comes only as a
  // filter is wrapped in a filter coder adapter. Raises on failure.
  void CreateDecoder(UInt32 index, TkelComPtr<ICompressCoder> &coder);
  void CreateEncoder(UInt32 index, TkelComPtr<ICompressCoder> &coder, bool &wrapped);
  void CreateEncoder(UInt32 index, TkelComPtr<ICompressCoder> &coder);

  ICompressCodecsInfo *Codecs() const { return FCodecs.Get(); }
  IHashers *Hashers() const { return FHashers.Get(); }

private:
  TkelComPtr<ICompressCodecsInfo> FCodecs;
  TkelComPtr<IHashers> FHashers;
};

// The library's one instance; created at start-up (on first use when the
// start-up code did not run, as in tests linking the modules directly).
Tkel7zCompressCodecsInfo &GlobalCompressCodecsInfo();
void CreateGlobalCompressCodecsInfo();
// Releases the host's list and destroys the instance (shut-down).
void DestroyGlobalCompressCodecsInfo();
