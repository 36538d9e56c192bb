// Windows: GlobalMemoryStatusEx's free user address space; the stack reserve
// of the host's program file.
#include "../kelAddressSpace.h"

#include "../kelWindows.h"

UInt64 kelAvailableAddressSpace()
{
  MEMORYSTATUSEX status;
  status.dwLength = sizeof(status);
  if (!GlobalMemoryStatusEx(&status))
    return kelUnboundedAddressSpace;
  return UInt64(status.ullAvailVirtual);
}

UInt64 kelThreadAddressSpace()
{
  // A thread started without a stack size reserves what the program file's
  // header asks for (the heap is shared by all threads).
  UInt64 reserve = UInt64(1) << 20;
  const Byte *image = reinterpret_cast<const Byte *>(GetModuleHandleW(nullptr));
  if (image)
  {
    const IMAGE_DOS_HEADER *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(image);
    if (dos->e_magic == IMAGE_DOS_SIGNATURE)
    {
      const IMAGE_NT_HEADERS *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(image + dos->e_lfanew);
      if (nt->Signature == IMAGE_NT_SIGNATURE && nt->OptionalHeader.SizeOfStackReserve > 0)
        reserve = UInt64(nt->OptionalHeader.SizeOfStackReserve);
    }
  }
  // The guard pages and the thread's own blocks (TEB, its share of the heap's bookkeeping).
  return reserve + (UInt64(64) << 10);
}
