#include "kel7zLibrary.h"

#include "../boundary/kel7zCreateObject.h"
#include "../boundary/kel7zGlobalExternalCodecs.h"
#include "../codecs/kel7zWavPackStartup.h"
#include "../framework/kel7zCodecTable.h"
#include "../platform/kelDynLib.h"
#include "../wavpack/kelWavPack.h"

namespace
{
// Start-up runs on the first call of an export that needs the registries, so
// that it comes after the static initialisation of every module (whose order
// across modules the loader does not fix); shut-down runs when the library is
// unloaded, before those modules' statics are destroyed. It leaves the WavPack
// library loaded (see WavPackBindingShutdown).
//
// Start-up is all or nothing: one that fails part-way (memory short) undoes
// what it did, and the next export call starts again from empty registries,
// instead of registering the classes a second time.
class TkelLibrary
{
public:
  TkelLibrary()
  {
    try
    {
      // The registries start empty; allocation is always thread-safe here.
      WavPackBindingStartup();
      CreateGlobalCompressCodecsInfo();
      WavPackLibraryPath =
          kelModuleFolderOf(reinterpret_cast<const void *>(&AnchorInPlugin)) + kelWavPackLibraryFile;
      // The codecs are offered only when the library loads and has all they call:
      // otherwise every use would fail at its first library call.
      if (WavPackLibraryComplete())
        kel7zWavPackStartup();
    }
    catch (...)
    {
      Shutdown();
      throw;
    }
  }

  ~TkelLibrary() { Shutdown(); }

  static void AnchorInPlugin() {}

private:
  static void Shutdown()
  {
    kel7zWavPackShutdown();
    ClearCodecTable();
    ClearObjectRegistry();
    WavPackBindingShutdown();
    DestroyGlobalCompressCodecsInfo();
  }
};
} // namespace

void StartLibrary()
{
  static TkelLibrary library;
  (void)library;
}
