// The one pool of worker threads of the parallel packer and unpacker, and the
// one cap on their threads and memory.
//
// A pool takes the host's thread count, cut to kelMaxWorkers and to what the
// address space of the process holds: each worker costs its thread (stack,
// and with glibc a malloc arena of its own: about 72 MiB of address space on
// 64-bit Linux) and what the caller says one worker needs. So a host's -mmt=64
// under a 2 GB address limit, or in the x86 Windows build, runs with fewer
// workers instead of failing. The archive never depends on the count.
//
// Threads start as work comes: Submit starts one more only when none is idle.
// Each worker has a fixed index 0..Workers()-1, for buffers of its own.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "../../platform/kelComTypes.h"

// A host may ask for any number of threads; more workers than this only cost memory.
constexpr UInt32 kelMaxWorkers = 64;
// The bytes in flight (read ahead, made and not yet written) a run may hold
// per worker.
constexpr size_t kelBytesInFlightPerWorker = size_t(8) << 20;

// Of the address space left when a pool starts, the share its workers may
// take: the rest stays for the host's own threads and buffers, the caller's
// calling thread and what the library maps besides.
constexpr UInt32 kelPoolAddressSharePercent = 75;

// The workers of threads asked for that fit: at most kelMaxWorkers, at most
// kelPoolAddressSharePercent of available bytes of address space divided by
// threadBytes + bytesPerWorker each, never fewer than 1 (one worker is needed
// whatever the memory; kelUnboundedAddressSpace bounds nothing).
UInt32 kelWorkersThatFit(UInt32 threads, UInt64 bytesPerWorker, UInt64 available, UInt64 threadBytes);

class TkelWorkerPool
{
public:
  using TTask = std::function<void(UInt32 worker)>;

  // Threads as the host asked, cut by kelWorkersThatFit to what the process's
  // address space holds now (bytesPerWorker: what one worker of the caller
  // needs besides its thread: its buffers, library context, share of the
  // budget). No thread starts before the first Submit.
  TkelWorkerPool(UInt32 threads, UInt64 bytesPerWorker);
  TkelWorkerPool(const TkelWorkerPool &) = delete;
  TkelWorkerPool &operator=(const TkelWorkerPool &) = delete;
  // Drops tasks not yet started, waits for the running ones to return, joins
  // the threads. An owner whose tasks may wait on its own condition variables
  // sets its stop flag and notifies them before the pool goes (declare the
  // pool as the owner's LAST member, so that it goes first).
  ~TkelWorkerPool();

  // The thread count after the cut (threads that could not be started are
  // still counted).
  UInt32 Workers() const { return FWorkers; }
  // Workers() * kelBytesInFlightPerWorker: the bytes in flight of a run.
  size_t Budget() const { return size_t(FWorkers) * kelBytesInFlightPerWorker; }

  // Queues task; a worker runs it with its index. Starts one more thread when
  // none is idle and fewer than Workers() run; a thread the system cannot
  // start is no failure while another runs (with none, Submit raises what the
  // start raised and task is not queued). Tasks run in the order submitted,
  // each on one thread; a task must not let an exception out (as with
  // std::thread, that ends the process): it hands its errors to its owner.
  void Submit(TTask task);

private:
  void WorkerMain(UInt32 index);

  const UInt32 FWorkers;
  std::mutex FLock;
  std::condition_variable FWorkReady;
  // Under FLock.
  std::deque<TTask> FQueue;
  std::vector<std::thread> FThreads;
  UInt32 FIdle = 0; // threads waiting for a task
  bool FStop = false;
};
