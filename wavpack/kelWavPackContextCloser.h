// Closes a library context on every path out of the code that opened it.
#pragma once

#include <wavpack/wavpack.h>

struct TkelWavPackContextCloser
{
  explicit TkelWavPackContextCloser(WavpackContext *context) : Context(context) {}
  TkelWavPackContextCloser(const TkelWavPackContextCloser &) = delete;
  TkelWavPackContextCloser &operator=(const TkelWavPackContextCloser &) = delete;
  // A close that fails here (a library without the function) is dropped: it
  // must not throw out of a destructor.
  ~TkelWavPackContextCloser();

  // Closes the context now; a failing close raises.
  void Close();

  WavpackContext *Context;
};
