#include "kel7zWavPackWorkerPool.h"

#include <algorithm>
#include <utility>

#include "../../platform/kelAddressSpace.h"

UInt32 kelWorkersThatFit(UInt32 threads, UInt64 bytesPerWorker, UInt64 available, UInt64 threadBytes)
{
  UInt32 workers = std::min(std::max(threads, 1u), kelMaxWorkers);
  if (available == kelUnboundedAddressSpace)
    return workers;
  const UInt64 perWorker = std::max<UInt64>(threadBytes + bytesPerWorker, 1);
  const UInt64 share = available / 100 * kelPoolAddressSharePercent;
  const UInt64 fit = share / perWorker;
  if (fit < workers)
    workers = std::max<UInt32>(UInt32(fit), 1);
  return workers;
}

TkelWorkerPool::TkelWorkerPool(UInt32 threads, UInt64 bytesPerWorker)
    : FWorkers(kelWorkersThatFit(threads, bytesPerWorker, kelAvailableAddressSpace(), kelThreadAddressSpace()))
{
  FThreads.reserve(FWorkers);
}

TkelWorkerPool::~TkelWorkerPool()
{
  std::deque<TTask> dropped; // destroyed outside the lock
  {
    std::lock_guard<std::mutex> lock(FLock);
    FStop = true;
    dropped.swap(FQueue);
  }
  FWorkReady.notify_all();
  for (std::thread &thread : FThreads)
    thread.join();
}

void TkelWorkerPool::Submit(TTask task)
{
  {
    std::lock_guard<std::mutex> lock(FLock);
    FQueue.push_back(std::move(task));
    // A new thread starts under the lock: its index is its place in FThreads,
    // and it waits for the lock before it looks at the queue.
    if (FQueue.size() > FIdle && FThreads.size() < FWorkers)
    {
      try
      {
        const UInt32 index = UInt32(FThreads.size());
        FThreads.emplace_back([this, index] { WorkerMain(index); });
      }
      catch (...)
      {
        if (FThreads.empty())
        {
          FQueue.pop_back();
          throw;
        }
      }
    }
  }
  FWorkReady.notify_one();
}

void TkelWorkerPool::WorkerMain(UInt32 index)
{
  std::unique_lock<std::mutex> lock(FLock);
  for (;;)
  {
    FIdle++;
    FWorkReady.wait(lock, [this] { return FStop || !FQueue.empty(); });
    FIdle--;
    if (FStop)
      return;
    TTask task = std::move(FQueue.front());
    FQueue.pop_front();
    lock.unlock();
    task(index);
    // The task's captures go before the lock is taken again.
    task = nullptr;
    lock.lock();
  }
}
