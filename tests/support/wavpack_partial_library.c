/* A stand-in WavPack library for the binding tests: it exports the twenty
 * functions the plug-in calls, or some of them, and forwards each one to the
 * real library, which it loads privately (RTLD_LOCAL), so the real library's
 * own internal calls stay its own.
 *
 * Build: cc -shared -fPIC -DKEL_REAL_LIBRARY='"/path/libwavpack.so.1"'
 *           [-DKEL_OMIT_<Name>]... -o libpartial.so wavpack_partial_library.c -ldl
 * Every name for which KEL_OMIT_<Name> is defined is left out of the exports. */
#include <dlfcn.h>
#include <stdlib.h>

#include <wavpack/wavpack.h>

#ifndef KEL_REAL_LIBRARY
#error KEL_REAL_LIBRARY must name the real library file
#endif

/* Looks a function up by name in the real library. It never returns null, so the forwarders call
   the result without checking it. */
static void *real_entry(const char *name)
{
  /* Static, so the library is loaded by the first forwarded call and shared by the later ones. It
     is not closed again, which keeps the addresses handed out valid. */
  static void *handle;
  /* RTLD_NOW resolves the library's own undefined functions at load time, so a broken library
     shows up here and not halfway through a test. */
  if (!handle)
    handle = dlopen(KEL_REAL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  /* Searching through this handle finds the real function. A lookup in the global scope could find
     the forwarder of the same name, which would then call itself without end. */
  void *p = handle ? dlsym(handle, name) : NULL;
  if (!p)
    abort(); /* the test set-up is broken, not the code under test */
  return p;
}

/* Defines one exported function. params is used twice, as the parameter list and inside the
   function pointer type, and args must name the same parameters in the same order. FORWARD(int,
   WavpackPackInit, (WavpackContext * wpc), (wpc)) becomes a function that casts
   real_entry("WavpackPackInit") to int (*)(WavpackContext *wpc) and returns its result for wpc.
   Because the body returns a value, a void function such as WavpackFreeWrapper has to be written
   out by hand. */
#define FORWARD(ret, name, params, args)                                \
  ret name params                                                       \
  {                                                                     \
    return ((ret(*) params)real_entry(#name))args;                      \
  }

#ifndef KEL_OMIT_WavpackOpenFileInputEx
/* The included wavpack.h declares these names too, so a signature that differs from the library's
   is a compile error and not a bad call at run time. */
FORWARD(WavpackContext *, WavpackOpenFileInputEx,
        (WavpackStreamReader * reader, void *wv_id, void *wvc_id, char *error, int flags, int norm_offset),
        (reader, wv_id, wvc_id, error, flags, norm_offset))
#endif
#ifndef KEL_OMIT_WavpackOpenFileInputEx64
FORWARD(WavpackContext *, WavpackOpenFileInputEx64,
        (WavpackStreamReader64 * reader, void *wv_id, void *wvc_id, char *error, int flags, int norm_offset),
        (reader, wv_id, wvc_id, error, flags, norm_offset))
#endif
#ifndef KEL_OMIT_WavpackOpenFileOutput
FORWARD(WavpackContext *, WavpackOpenFileOutput, (WavpackBlockOutput blockout, void *wv_id, void *wvc_id),
        (blockout, wv_id, wvc_id))
#endif
#ifndef KEL_OMIT_WavpackCloseFile
FORWARD(WavpackContext *, WavpackCloseFile, (WavpackContext * wpc), (wpc))
#endif
#ifndef KEL_OMIT_WavpackGetErrorMessage
FORWARD(char *, WavpackGetErrorMessage, (WavpackContext * wpc), (wpc))
#endif
#ifndef KEL_OMIT_WavpackGetQualifyMode
FORWARD(int, WavpackGetQualifyMode, (WavpackContext * wpc), (wpc))
#endif
#ifndef KEL_OMIT_WavpackGetNumChannels
FORWARD(int, WavpackGetNumChannels, (WavpackContext * wpc), (wpc))
#endif
#ifndef KEL_OMIT_WavpackGetBytesPerSample
FORWARD(int, WavpackGetBytesPerSample, (WavpackContext * wpc), (wpc))
#endif
#ifndef KEL_OMIT_WavpackGetNumErrors
FORWARD(int, WavpackGetNumErrors, (WavpackContext * wpc), (wpc))
#endif
#ifndef KEL_OMIT_WavpackUnpackSamples
FORWARD(uint32_t, WavpackUnpackSamples, (WavpackContext * wpc, int32_t *buffer, uint32_t samples),
        (wpc, buffer, samples))
#endif
#ifndef KEL_OMIT_WavpackGetWrapperBytes
FORWARD(uint32_t, WavpackGetWrapperBytes, (WavpackContext * wpc), (wpc))
#endif
#ifndef KEL_OMIT_WavpackGetWrapperData
FORWARD(unsigned char *, WavpackGetWrapperData, (WavpackContext * wpc), (wpc))
#endif
#ifndef KEL_OMIT_WavpackFreeWrapper
void WavpackFreeWrapper(WavpackContext *wpc) { ((void (*)(WavpackContext *))real_entry("WavpackFreeWrapper"))(wpc); }
#endif
#ifndef KEL_OMIT_WavpackSetConfiguration64
/* Pointers pass through as given, without a copy, so the real library works directly on the
   caller's configuration and channel identities. */
FORWARD(int, WavpackSetConfiguration64,
        (WavpackContext * wpc, WavpackConfig *config, int64_t total_samples, const unsigned char *chan_ids),
        (wpc, config, total_samples, chan_ids))
#endif
#ifndef KEL_OMIT_WavpackPackInit
FORWARD(int, WavpackPackInit, (WavpackContext * wpc), (wpc))
#endif
#ifndef KEL_OMIT_WavpackAddWrapper
FORWARD(int, WavpackAddWrapper, (WavpackContext * wpc, void *data, uint32_t bcount), (wpc, data, bcount))
#endif
#ifndef KEL_OMIT_WavpackSetChannelLayout
FORWARD(int, WavpackSetChannelLayout, (WavpackContext * wpc, uint32_t layout_tag, const unsigned char *reorder),
        (wpc, layout_tag, reorder))
#endif
#ifndef KEL_OMIT_WavpackGetChannelLayout
FORWARD(uint32_t, WavpackGetChannelLayout, (WavpackContext * wpc, unsigned char *reorder), (wpc, reorder))
#endif
#ifndef KEL_OMIT_WavpackPackSamples
FORWARD(int, WavpackPackSamples, (WavpackContext * wpc, int32_t *sample_buffer, uint32_t sample_count),
        (wpc, sample_buffer, sample_count))
#endif
#ifndef KEL_OMIT_WavpackFlushSamples
FORWARD(int, WavpackFlushSamples, (WavpackContext * wpc), (wpc))
#endif
