// Run-time binding of the WavPack library: lazy load under the one library lock,
// binding of the entry points by name, and the call functions the codecs use.
#include "kelWavPack.h"

#include "../platform/kelDynLib.h"
#include "../platform/kelExport.h"
#include "../platform/kelLock.h"

std::string WavPackLibraryPath;

namespace
{

// Every name the binding looks up, in binding order. Only some are called; a
// name the library lacks only matters when its call function runs.
constexpr const char *kBoundNames[] = {
    "WavpackOpenRawDecoder", "WavpackOpenFileInputEx64", "WavpackOpenFileInputEx", "WavpackOpenFileInput",
    "WavpackGetMode", "WavpackVerifySingleBlock", "WavpackGetQualifyMode", "WavpackGetErrorMessage",
    "WavpackGetVersion", "WavpackGetFileExtension", "WavpackGetFileFormat", "WavpackUnpackSamples",
    "WavpackGetNumSamples", "WavpackGetNumSamples64", "WavpackGetNumSamplesInFrame", "WavpackGetSampleIndex",
    "WavpackGetSampleIndex64", "WavpackGetNumErrors", "WavpackLossyBlocks", "WavpackSeekSample",
    "WavpackSeekSample64", "WavpackCloseFile", "WavpackGetSampleRate", "WavpackGetNativeSampleRate",
    "WavpackGetBitsPerSample", "WavpackGetBytesPerSample", "WavpackGetNumChannels", "WavpackGetChannelMask",
    "WavpackGetReducedChannels", "WavpackGetFloatNormExp", "WavpackGetMD5Sum", "WavpackGetChannelIdentities",
    "WavpackGetChannelLayout", "WavpackGetWrapperBytes", "WavpackGetWrapperData", "WavpackFreeWrapper",
    "WavpackSeekTrailingWrapper", "WavpackGetProgress", "WavpackGetFileSize", "WavpackGetFileSize64",
    "WavpackGetRatio", "WavpackGetAverageBitrate", "WavpackGetInstantBitrate", "WavpackGetNumTagItems",
    "WavpackGetTagItem", "WavpackGetTagItemIndexed", "WavpackGetNumBinaryTagItems", "WavpackGetBinaryTagItem",
    "WavpackGetBinaryTagItemIndexed", "WavpackAppendTagItem", "WavpackAppendBinaryTagItem",
    "WavpackDeleteTagItem", "WavpackWriteTag", "WavpackOpenFileOutput", "WavpackSetFileInformation",
    "WavpackSetConfiguration", "WavpackSetConfiguration64", "WavpackSetChannelLayout", "WavpackAddWrapper",
    "WavpackStoreMD5Sum", "WavpackPackInit", "WavpackPackSamples", "WavpackFlushSamples",
    "WavpackUpdateNumSamples", "WavpackGetWrapperLocation", "WavpackGetEncodedNoise",
    "WavpackLittleEndianToNative", "WavpackNativeToLittleEndian", "WavpackBigEndianToNative",
    "WavpackNativeToBigEndian", "WavpackGetLibraryVersion", "WavpackGetLibraryVersionString",
};
constexpr size_t kBoundCount = sizeof(kBoundNames) / sizeof(kBoundNames[0]);
static_assert(kBoundCount == 72, "the binding looks up 72 names");

constexpr bool SameName(const char *a, const char *b)
{
  while (*a != 0 && *a == *b)
  {
    ++a;
    ++b;
  }
  return *a == *b;
}

// Position of name in kBoundNames, worked out by the compiler, so that a call
// function always reaches the entry point of its own name.
constexpr size_t BoundIndex(const char *name)
{
  for (size_t i = 0; i < kBoundCount; ++i)
    if (SameName(kBoundNames[i], name))
      return i;
  return kBoundCount;
}

// The functions the codecs call (the call functions below): a library counts as
// usable only when it exports every one of them.
constexpr size_t kCalledIndexes[] = {
    BoundIndex("WavpackOpenFileOutput"),    BoundIndex("WavpackAddWrapper"),
    BoundIndex("WavpackSetConfiguration64"), BoundIndex("WavpackSetChannelLayout"),
    BoundIndex("WavpackGetChannelLayout"),  BoundIndex("WavpackPackInit"),
    BoundIndex("WavpackPackSamples"),       BoundIndex("WavpackFlushSamples"),
    BoundIndex("WavpackGetNumChannels"),    BoundIndex("WavpackGetBytesPerSample"),
    BoundIndex("WavpackCloseFile"),         BoundIndex("WavpackGetErrorMessage"),
    BoundIndex("WavpackOpenFileInputEx64"), BoundIndex("WavpackOpenFileInputEx"),
    BoundIndex("WavpackGetQualifyMode"),    BoundIndex("WavpackUnpackSamples"),
    BoundIndex("WavpackGetNumErrors"),      BoundIndex("WavpackGetWrapperBytes"),
    BoundIndex("WavpackGetWrapperData"),    BoundIndex("WavpackFreeWrapper"),
};

constexpr bool AllBound()
{
  for (const size_t index : kCalledIndexes)
    if (index >= kBoundCount)
      return false;
  return true;
}
static_assert(AllBound(), "a called name is missing from kBoundNames");

struct TkelWavPackBinding
{
  TkelCriticalSection Lock;
  TkelLibHandle Handle = nullptr;
  int LoadCount = 0;
  void *Entries[kBoundCount] = {};
};

// Constructed on first use, so that a call made during static initialisation of
// another module still finds a working lock.
TkelWavPackBinding &Binding()
{
  static TkelWavPackBinding binding;
  return binding;
}

// Loads the library if it is not loaded yet. A failed load leaves the handle
// null, so the next call tries again (the file may appear later).
void EnsureLoaded()
{
  TkelWavPackBinding &b = Binding();
  TkelLockGuard guard(b.Lock);
  if (b.Handle)
    return;
  TkelLibHandle handle = kelLoadLibrary(WavPackLibraryPath);
  if (!handle)
    return;
  for (size_t i = 0; i < kBoundCount; ++i)
    b.Entries[i] = kelGetProcAddress(handle, kBoundNames[i]);
  b.Handle = handle;
  ++b.LoadCount;
}

// The entry point at Index, or null when the library or the name is missing.
// Entries are written only under the lock before Handle is published, and
// EnsureLoaded took the lock, so reading them here is safe.
template <size_t Index>
void *EntryPoint()
{
  static_assert(Index < kBoundCount, "a call function's name is missing from kBoundNames");
  EnsureLoaded();
  return Binding().Entries[Index];
}

// The same, as a function of type F; raises error 127 when it is missing.
template <class F, size_t Index>
F Entry()
{
  void *p = EntryPoint<Index>();
  if (!p)
    throw EOSError(ERROR_PROC_NOT_FOUND);
  return reinterpret_cast<F>(p);
}

} // namespace

// The lock lives as long as the process (see Binding), so that a call racing a
// shut-down still finds it; start-up only marks the library as not loaded yet.
void WavPackBindingStartup()
{
  TkelWavPackBinding &b = Binding();
  TkelLockGuard guard(b.Lock);
  if (!b.Handle)
    b.LoadCount = 0;
}

bool WavPackLibraryComplete()
{
  EnsureLoaded();
  TkelWavPackBinding &b = Binding();
  TkelLockGuard guard(b.Lock);
  if (!b.Handle)
    return false;
  bool complete = true;
  for (const size_t index : kCalledIndexes)
    complete = complete && b.Entries[index] != nullptr;
  if (!complete)
  {
    kelFreeLibrary(b.Handle);
    b.Handle = nullptr;
    for (void *&entry : b.Entries)
      entry = nullptr;
  }
  return complete;
}

// Shut-down runs while the plug-in itself is being unloaded: on Windows inside
// its DLL_PROCESS_DETACH notification, where releasing another library is not
// safe (it may run another DLL's detach code under the loader lock, and at
// process exit, code of a library already shut down). So the library is not
// released here: it stays mapped until the process ends, and a plug-in loaded
// again in the same process gets the same library back from the loader.
void WavPackBindingShutdown()
{
  TkelWavPackBinding &b = Binding();
  {
    TkelLockGuard guard(b.Lock);
    b.Handle = nullptr;
    for (void *&entry : b.Entries)
      entry = nullptr;
  }
  WavPackLibraryPath.clear();
}

bool WavPackLibraryLoaded()
{
  TkelWavPackBinding &b = Binding();
  TkelLockGuard guard(b.Lock);
  return b.Handle != nullptr;
}

int WavPackLibraryLoadCount()
{
  TkelWavPackBinding &b = Binding();
  TkelLockGuard guard(b.Lock);
  return b.LoadCount;
}

namespace
{
std::string WavPackErrorText(const char *functionName, WavpackContext *context)
{
  std::string message(functionName ? functionName : "");
  message += " failed with error : ";
  if (const char *text = WavpackGetErrorMessage(context))
    message += text;
  return message;
}
} // namespace

EWavPackException::EWavPackException(const char *functionName, WavpackContext *context)
    : Exception(WavPackErrorText(functionName, context))
{
}

// ---------------------------------------------------------------- call functions
// Same names and signatures as <wavpack/wavpack.h>; hidden, so that neither the
// host nor the library itself (whose internal calls go through its own PLT) can
// bind to them instead of the real ones.
// The library's entry point for the call function name, typed as that function.
#define KEL_ENTRY(name) Entry<decltype(&name), BoundIndex(#name)>()

extern "C" {

KEL_HIDDEN WavpackContext *WavpackOpenFileOutput(WavpackBlockOutput blockout, void *wv_id, void *wvc_id)
{
  return KEL_ENTRY(WavpackOpenFileOutput)(blockout, wv_id, wvc_id);
}

KEL_HIDDEN int WavpackAddWrapper(WavpackContext *wpc, void *data, uint32_t bcount)
{
  return KEL_ENTRY(WavpackAddWrapper)(wpc, data, bcount);
}

KEL_HIDDEN int WavpackSetConfiguration64(WavpackContext *wpc, WavpackConfig *config, int64_t total_samples,
                                         const unsigned char *chan_ids)
{
  return KEL_ENTRY(WavpackSetConfiguration64)(wpc, config, total_samples, chan_ids);
}

KEL_HIDDEN int WavpackSetChannelLayout(WavpackContext *wpc, uint32_t layout_tag, const unsigned char *reorder)
{
  return KEL_ENTRY(WavpackSetChannelLayout)(wpc, layout_tag, reorder);
}

KEL_HIDDEN uint32_t WavpackGetChannelLayout(WavpackContext *wpc, unsigned char *reorder)
{
  return KEL_ENTRY(WavpackGetChannelLayout)(wpc, reorder);
}

KEL_HIDDEN int WavpackPackInit(WavpackContext *wpc)
{
  return KEL_ENTRY(WavpackPackInit)(wpc);
}

KEL_HIDDEN int WavpackPackSamples(WavpackContext *wpc, int32_t *sample_buffer, uint32_t sample_count)
{
  return KEL_ENTRY(WavpackPackSamples)(wpc, sample_buffer, sample_count);
}

KEL_HIDDEN int WavpackFlushSamples(WavpackContext *wpc)
{
  return KEL_ENTRY(WavpackFlushSamples)(wpc);
}

KEL_HIDDEN int WavpackGetNumChannels(WavpackContext *wpc)
{
  return KEL_ENTRY(WavpackGetNumChannels)(wpc);
}

KEL_HIDDEN int WavpackGetBytesPerSample(WavpackContext *wpc)
{
  return KEL_ENTRY(WavpackGetBytesPerSample)(wpc);
}

KEL_HIDDEN WavpackContext *WavpackCloseFile(WavpackContext *wpc)
{
  return KEL_ENTRY(WavpackCloseFile)(wpc);
}

// Never raises: it feeds the message of an exception being built.
KEL_HIDDEN char *WavpackGetErrorMessage(WavpackContext *wpc)
{
  void *p = EntryPoint<BoundIndex("WavpackGetErrorMessage")>();
  if (!p)
    return nullptr;
  return reinterpret_cast<decltype(&WavpackGetErrorMessage)>(p)(wpc);
}

KEL_HIDDEN WavpackContext *WavpackOpenFileInputEx64(WavpackStreamReader64 *reader, void *wv_id, void *wvc_id,
                                                    char *error, int flags, int norm_offset)
{
  return KEL_ENTRY(WavpackOpenFileInputEx64)(reader, wv_id, wvc_id, error, flags, norm_offset);
}

KEL_HIDDEN WavpackContext *WavpackOpenFileInputEx(WavpackStreamReader *reader, void *wv_id, void *wvc_id,
                                                  char *error, int flags, int norm_offset)
{
  return KEL_ENTRY(WavpackOpenFileInputEx)(reader, wv_id, wvc_id, error, flags, norm_offset);
}

KEL_HIDDEN int WavpackGetQualifyMode(WavpackContext *wpc)
{
  return KEL_ENTRY(WavpackGetQualifyMode)(wpc);
}

KEL_HIDDEN uint32_t WavpackUnpackSamples(WavpackContext *wpc, int32_t *buffer, uint32_t samples)
{
  return KEL_ENTRY(WavpackUnpackSamples)(wpc, buffer, samples);
}

KEL_HIDDEN int WavpackGetNumErrors(WavpackContext *wpc)
{
  return KEL_ENTRY(WavpackGetNumErrors)(wpc);
}

KEL_HIDDEN uint32_t WavpackGetWrapperBytes(WavpackContext *wpc)
{
  return KEL_ENTRY(WavpackGetWrapperBytes)(wpc);
}

KEL_HIDDEN unsigned char *WavpackGetWrapperData(WavpackContext *wpc)
{
  return KEL_ENTRY(WavpackGetWrapperData)(wpc);
}

KEL_HIDDEN void WavpackFreeWrapper(WavpackContext *wpc)
{
  KEL_ENTRY(WavpackFreeWrapper)(wpc);
}

} // extern "C"
