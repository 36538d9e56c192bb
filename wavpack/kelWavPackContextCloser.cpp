/*
 * Closes the held context through Close, or else on destruction.
 */
#include "kelWavPackContextCloser.h"

#include "kelWavPack.h"

TkelWavPackContextCloser::~TkelWavPackContextCloser()
{
  if (!Context)
    return;
  try
  {
    WavpackCloseFile(Context);
  }
  catch (...)
  {
  }
}

void TkelWavPackContextCloser::Close()
{
  WavpackContext *context = Context;
  // Cleared first, so the destructor won't retry a close that raised.
  Context = nullptr;
  if (context)
    WavpackCloseFile(context);
}
