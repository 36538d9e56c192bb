// The error of a callback the WavPack library calls (block output, stream
// reader). No exception may cross the library: the callback keeps what it
// caught here and reports failure to the library, and its owner raises it
// once the library call has returned.
#pragma once

#include <exception>

class TkelHeldError
{
public:
  // Inside a catch block: keeps the exception being handled, unless one is
  // held already (the first failure is the one that ended the work).
  void HoldCurrent() noexcept
  {
    if (!FError)
      FError = std::current_exception();
  }

  bool Held() const { return bool(FError); }
  void Clear() { FError = nullptr; }

  // Raises the held exception, if there is one, and forgets it.
  void Raise()
  {
    if (!FError)
      return;
    std::exception_ptr e = FError;
    FError = nullptr;
    std::rethrow_exception(e);
  }

private:
  std::exception_ptr FError;
};
