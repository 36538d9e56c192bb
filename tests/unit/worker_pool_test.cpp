// The worker pool: every task runs once, on a worker of its own index, no more
// threads than the cut allows, tasks not yet started are dropped when the
// pool goes; the cut by address space, as arithmetic and under a real
// RLIMIT_AS in a child process.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "codecs/common/kel7zWavPackWorkerPool.h"
#include "platform/kelAddressSpace.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace
{

constexpr UInt64 MiB = UInt64(1) << 20;

// A gate tasks wait at until the test opens it.
class TGate
{
public:
  void Wait()
  {
    std::unique_lock<std::mutex> lock(FLock);
    FWaiting++;
    FChanged.notify_all();
    FChanged.wait(lock, [this] { return FOpen; });
  }
  // Waits until count tasks wait at the gate, or ten seconds have passed (a
  // loaded machine under a sanitizer starts threads slowly); returns how many wait.
  int AwaitWaiting(int count)
  {
    std::unique_lock<std::mutex> lock(FLock);
    FChanged.wait_for(lock, std::chrono::seconds(10), [&] { return FWaiting >= count; });
    return FWaiting;
  }
  void Open()
  {
    std::lock_guard<std::mutex> lock(FLock);
    FOpen = true;
    FChanged.notify_all();
  }

private:
  std::mutex FLock;
  std::condition_variable FChanged;
  int FWaiting = 0;
  bool FOpen = false;
};

struct TFitCase
{
  UInt32 Threads;
  UInt64 BytesPerWorker, Available, ThreadBytes;
  UInt32 Expected;
};

TEST(WorkerPool, WorkersThatFit)
{
  const TFitCase cases[] = {
      {0, 0, kelUnboundedAddressSpace, 72 * MiB, 1},     // no thread count: one
      {8, 16 * MiB, kelUnboundedAddressSpace, 72 * MiB, 8},
      {200, 16 * MiB, kelUnboundedAddressSpace, 72 * MiB, 64}, // the one cap
      // 75 % of 1000 MiB is 750 MiB, 75 MiB a worker: 10 fit.
      {64, 5 * MiB, 1000 * MiB, 70 * MiB, 10},
      {8, 5 * MiB, 1000 * MiB, 70 * MiB, 8},
      {10, 5 * MiB, 1000 * MiB, 70 * MiB, 10},
      {11, 5 * MiB, 1000 * MiB, 70 * MiB, 10},
      // 2 GB limit with 150 MB mapped, 64-bit Linux threads, the unpacker's share.
      {64, 9 * MiB, 1850000 * 1024, (72 * MiB) + 4096, 16},
      // Nothing left: still one worker.
      {32, 8 * MiB, 0, 72 * MiB, 1},
      {32, 8 * MiB, 50 * MiB, 72 * MiB, 1},
      // Huge per-worker needs do not wrap.
      {32, ~UInt64(0) / 2, 4000 * MiB, 1 * MiB, 1},
  };
  for (const TFitCase &c : cases)
    EXPECT_EQ(kelWorkersThatFit(c.Threads, c.BytesPerWorker, c.Available, c.ThreadBytes), c.Expected)
        << "threads " << c.Threads << ", per worker " << c.BytesPerWorker << ", available " << c.Available;
}

TEST(WorkerPool, BudgetFollowsWorkers)
{
  TkelWorkerPool pool(3, 0);
  if (kelAvailableAddressSpace() == kelUnboundedAddressSpace)
  {
    EXPECT_EQ(pool.Workers(), 3u);
  }
  EXPECT_EQ(pool.Budget(), size_t(pool.Workers()) * kelBytesInFlightPerWorker);
}

// Many short tasks from one thread: each runs once, on indices below Workers().
TEST(WorkerPool, EveryTaskRunsOnce)
{
  constexpr int kTasks = 2000;
  for (UInt32 threads : {1u, 4u})
  {
    std::vector<std::atomic<int>> runs(kTasks);
    std::atomic<UInt32> badIndex{0};
    {
      TkelWorkerPool pool(threads, 0);
      for (int i = 0; i < kTasks; i++)
        pool.Submit([&runs, &badIndex, &pool, i](UInt32 worker) {
          if (worker >= pool.Workers())
            badIndex++;
          runs[i]++;
        });
      // The pool's end waits for what was started; wait for all here first.
      for (int spins = 0; spins < 5000; spins++)
      {
        int done = 0;
        for (const std::atomic<int> &r : runs)
          done += r.load() ? 1 : 0;
        if (done == kTasks)
          break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    for (int i = 0; i < kTasks; i++)
      ASSERT_EQ(runs[i].load(), 1) << "task " << i << " with " << threads << " threads";
    EXPECT_EQ(badIndex.load(), 0u);
  }
}

// Tasks that all wait at once: as many threads start as the pool has workers,
// each with an index of its own, and no more.
TEST(WorkerPool, ThreadsUpToWorkers)
{
  constexpr UInt32 kThreads = 6;
  TGate gate;
  std::mutex lock;
  std::multiset<UInt32> indices;
  std::atomic<int> ran{0};
  {
    TkelWorkerPool pool(kThreads, 0);
    ASSERT_EQ(pool.Workers(), kThreads);
    for (UInt32 i = 0; i < 2 * kThreads; i++)
      pool.Submit([&](UInt32 worker) {
        {
          std::lock_guard<std::mutex> guard(lock);
          indices.insert(worker);
        }
        gate.Wait();
        ran++;
      });
    EXPECT_EQ(gate.AwaitWaiting(kThreads), int(kThreads));
    {
      std::lock_guard<std::mutex> guard(lock);
      EXPECT_EQ(indices.size(), kThreads);
      EXPECT_EQ(std::set<UInt32>(indices.begin(), indices.end()).size(), kThreads);
      EXPECT_LT(*indices.rbegin(), kThreads);
    }
    gate.Open();
    while (ran.load() < int(2 * kThreads))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(ran.load(), int(2 * kThreads));
}

// The pool's end waits for the running task and drops the queued ones.
TEST(WorkerPool, EndDropsQueuedTasks)
{
  TGate gate;
  std::atomic<bool> firstDone{false}, secondRan{false};
  std::unique_ptr<TkelWorkerPool> pool(new TkelWorkerPool(1, 0));
  pool->Submit([&](UInt32) {
    gate.Wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    firstDone = true;
  });
  pool->Submit([&](UInt32) { secondRan = true; });
  ASSERT_EQ(gate.AwaitWaiting(1), 1);
  std::thread ender([&] { pool.reset(); });
  // The end has begun (it drops the queue at once) before the running task
  // may return.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(firstDone.load());
  gate.Open();
  ender.join();
  EXPECT_TRUE(firstDone.load());
  EXPECT_FALSE(secondRan.load());
}

#if !defined(_WIN32) && !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
// Under a real address limit of what is mapped now plus 1 GiB, a pool asked for
// 64 threads takes what fits, and every one of its threads starts and
// allocates (a malloc arena of its own each) while all run at once.
void RunUnderAddressLimit()
{
  const UInt64 before = kelAvailableAddressSpace();
  if (before != kelUnboundedAddressSpace)
    std::exit(3); // the test runs without a limit of its own
  std::FILE *statm = std::fopen("/proc/self/statm", "r");
  unsigned long long pages = 0;
  if (!statm || std::fscanf(statm, "%llu", &pages) != 1)
    std::exit(4);
  std::fclose(statm);
  const UInt64 mapped = UInt64(pages) * UInt64(sysconf(_SC_PAGESIZE));
  struct rlimit limit;
  limit.rlim_cur = limit.rlim_max = rlim_t(mapped + 1024 * MiB);
  if (setrlimit(RLIMIT_AS, &limit) != 0)
    std::exit(5);
  const UInt64 available = kelAvailableAddressSpace();
  if (available > 1024 * MiB || available < 900 * MiB)
  {
    std::fprintf(stderr, "available %llu of 1024 MiB\n", (unsigned long long)available);
    std::exit(6);
  }
  constexpr UInt64 kPerWorker = 8 * MiB;
  std::atomic<int> started{0}, allocated{0};
  TGate gate;
  UInt32 workers = 0;
  {
    TkelWorkerPool pool(64, kPerWorker);
    workers = pool.Workers();
    if (workers >= 64 || workers < 2)
    {
      std::fprintf(stderr, "%u workers under 1 GiB\n", workers);
      std::exit(7);
    }
    for (UInt32 i = 0; i < workers; i++)
      pool.Submit([&](UInt32) {
        started++;
        std::vector<Byte> buffer(kPerWorker, 1);
        allocated += buffer[kPerWorker - 1];
        gate.Wait();
      });
    if (gate.AwaitWaiting(int(workers)) != int(workers))
    {
      std::fprintf(stderr, "%d of %u workers started\n", started.load(), workers);
      std::exit(8);
    }
    gate.Open();
  }
  if (allocated.load() != int(workers))
    std::exit(9);
  std::fprintf(stderr, "%u workers\n", workers);
  std::exit(0);
}

TEST(WorkerPoolDeathTest, CutToAddressLimit)
{
  EXPECT_EXIT(RunUnderAddressLimit(), ::testing::ExitedWithCode(0), "[0-9]+ workers");
}
#endif

} // namespace
