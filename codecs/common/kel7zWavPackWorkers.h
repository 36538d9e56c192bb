// Worker threads started as work arrives, for the parallel packer and unpacker.
#pragma once

#include <thread>
#include <utility>
#include <vector>

// Starts one more worker running body while there are fewer than limit. A
// thread the system cannot start is no failure while other workers take the
// queue; with none, the run fails.
template <class TBody>
void kelStartWorker(std::vector<std::thread> &workers, size_t limit, TBody &&body)
{
  if (workers.size() >= limit)
    return;
  try
  {
    workers.emplace_back(std::forward<TBody>(body));
  }
  catch (...)
  {
    if (workers.empty())
      throw;
  }
}
