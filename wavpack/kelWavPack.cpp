// Run-time binding of the WavPack library: lazy load under the one library lock,
// binding of the entry points by name, and the call functions the codecs use.
#include "kelWavPack.h"

#include "../platform/kelDynLib.h"
#include "../platform/kelLock.h"

std::string WavPackLibraryPath;

namespace
{

// Every name the binding looks up, in binding order. Only some are called; a
// name the library lacks only matters when its call function runs.
const char *const kBoundNames[] = {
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

// Positions in kBoundNames of the entry points that are called.
enum TkelEntry : size_t
{
  epOpenFileInputEx64 = 1,
  epOpenFileInputEx = 2,
  epGetQualifyMode = 6,
  epGetErrorMessage = 7,
  epUnpackSamples = 11,
  epGetNumErrors = 17,
  epCloseFile = 21,
  epGetBytesPerSample = 25,
  epGetNumChannels = 26,
  epGetChannelLayout = 32,
  epGetWrapperBytes = 33,
  epGetWrapperData = 34,
  epFreeWrapper = 35,
  epOpenFileOutput = 53,
  epSetConfiguration64 = 56,
  epSetChannelLayout = 57,
  epAddWrapper = 58,
  epPackInit = 60,
  epPackSamples = 61,
  epFlushSamples = 62,
};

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

// The entry point of a called function; raises error 127 when the library or
// the name is missing. Entries are written only under the lock before Handle is
// published, and EnsureLoaded took the lock, so reading them here is safe.
template <class F>
F Entry(TkelEntry index)
{
  EnsureLoaded();
  void *p = Binding().Entries[index];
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

void WavPackBindingShutdown()
{
  TkelWavPackBinding &b = Binding();
  {
    TkelLockGuard guard(b.Lock);
    if (b.Handle)
      kelFreeLibrary(b.Handle);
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
#define KEL_HIDDEN __attribute__((visibility("hidden")))

extern "C" {

KEL_HIDDEN WavpackContext *WavpackOpenFileOutput(WavpackBlockOutput blockout, void *wv_id, void *wvc_id)
{
  return Entry<decltype(&WavpackOpenFileOutput)>(epOpenFileOutput)(blockout, wv_id, wvc_id);
}

KEL_HIDDEN int WavpackAddWrapper(WavpackContext *wpc, void *data, uint32_t bcount)
{
  return Entry<decltype(&WavpackAddWrapper)>(epAddWrapper)(wpc, data, bcount);
}

KEL_HIDDEN int WavpackSetConfiguration64(WavpackContext *wpc, WavpackConfig *config, int64_t total_samples,
                                         const unsigned char *chan_ids)
{
  return Entry<decltype(&WavpackSetConfiguration64)>(epSetConfiguration64)(wpc, config, total_samples, chan_ids);
}

KEL_HIDDEN int WavpackSetChannelLayout(WavpackContext *wpc, uint32_t layout_tag, const unsigned char *reorder)
{
  return Entry<decltype(&WavpackSetChannelLayout)>(epSetChannelLayout)(wpc, layout_tag, reorder);
}

KEL_HIDDEN uint32_t WavpackGetChannelLayout(WavpackContext *wpc, unsigned char *reorder)
{
  return Entry<decltype(&WavpackGetChannelLayout)>(epGetChannelLayout)(wpc, reorder);
}

KEL_HIDDEN int WavpackPackInit(WavpackContext *wpc)
{
  return Entry<decltype(&WavpackPackInit)>(epPackInit)(wpc);
}

KEL_HIDDEN int WavpackPackSamples(WavpackContext *wpc, int32_t *sample_buffer, uint32_t sample_count)
{
  return Entry<decltype(&WavpackPackSamples)>(epPackSamples)(wpc, sample_buffer, sample_count);
}

KEL_HIDDEN int WavpackFlushSamples(WavpackContext *wpc)
{
  return Entry<decltype(&WavpackFlushSamples)>(epFlushSamples)(wpc);
}

KEL_HIDDEN int WavpackGetNumChannels(WavpackContext *wpc)
{
  return Entry<decltype(&WavpackGetNumChannels)>(epGetNumChannels)(wpc);
}

KEL_HIDDEN int WavpackGetBytesPerSample(WavpackContext *wpc)
{
  return Entry<decltype(&WavpackGetBytesPerSample)>(epGetBytesPerSample)(wpc);
}

KEL_HIDDEN WavpackContext *WavpackCloseFile(WavpackContext *wpc)
{
  return Entry<decltype(&WavpackCloseFile)>(epCloseFile)(wpc);
}

// Never raises: it feeds the message of an exception being built.
KEL_HIDDEN char *WavpackGetErrorMessage(WavpackContext *wpc)
{
  EnsureLoaded();
  void *p = Binding().Entries[epGetErrorMessage];
  if (!p)
    return nullptr;
  return reinterpret_cast<decltype(&WavpackGetErrorMessage)>(p)(wpc);
}

KEL_HIDDEN WavpackContext *WavpackOpenFileInputEx64(WavpackStreamReader64 *reader, void *wv_id, void *wvc_id,
                                                    char *error, int flags, int norm_offset)
{
  return Entry<decltype(&WavpackOpenFileInputEx64)>(epOpenFileInputEx64)(reader, wv_id, wvc_id, error, flags,
                                                                         norm_offset);
}

KEL_HIDDEN WavpackContext *WavpackOpenFileInputEx(WavpackStreamReader *reader, void *wv_id, void *wvc_id,
                                                  char *error, int flags, int norm_offset)
{
  return Entry<decltype(&WavpackOpenFileInputEx)>(epOpenFileInputEx)(reader, wv_id, wvc_id, error, flags,
                                                                     norm_offset);
}

KEL_HIDDEN int WavpackGetQualifyMode(WavpackContext *wpc)
{
  return Entry<decltype(&WavpackGetQualifyMode)>(epGetQualifyMode)(wpc);
}

KEL_HIDDEN uint32_t WavpackUnpackSamples(WavpackContext *wpc, int32_t *buffer, uint32_t samples)
{
  return Entry<decltype(&WavpackUnpackSamples)>(epUnpackSamples)(wpc, buffer, samples);
}

KEL_HIDDEN int WavpackGetNumErrors(WavpackContext *wpc)
{
  return Entry<decltype(&WavpackGetNumErrors)>(epGetNumErrors)(wpc);
}

KEL_HIDDEN uint32_t WavpackGetWrapperBytes(WavpackContext *wpc)
{
  return Entry<decltype(&WavpackGetWrapperBytes)>(epGetWrapperBytes)(wpc);
}

KEL_HIDDEN unsigned char *WavpackGetWrapperData(WavpackContext *wpc)
{
  return Entry<decltype(&WavpackGetWrapperData)>(epGetWrapperData)(wpc);
}

KEL_HIDDEN void WavpackFreeWrapper(WavpackContext *wpc)
{
  Entry<decltype(&WavpackFreeWrapper)>(epFreeWrapper)(wpc);
}

} // extern "C"
