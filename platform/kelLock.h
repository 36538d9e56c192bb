// The one kind of lock the plug-in uses (a critical section on Windows).
#pragma once

#ifdef _WIN32
#include "kelWindows.h"
#else
#include <mutex>
#endif

// Enter blocks until the lock is free, and the thread that entered must also leave. Never enter
// twice from one thread: a Windows critical section allows it, but with std::mutex it is undefined
// behaviour.
class TkelCriticalSection
{
public:
#ifdef _WIN32
  TkelCriticalSection() { InitializeCriticalSection(&FCs); }
  ~TkelCriticalSection() { DeleteCriticalSection(&FCs); }
  void Enter() { EnterCriticalSection(&FCs); }
  void Leave() { LeaveCriticalSection(&FCs); }
#else
  TkelCriticalSection() = default;
  void Enter() { FMutex.lock(); }
  void Leave() { FMutex.unlock(); }
#endif
  TkelCriticalSection(const TkelCriticalSection &) = delete;
  TkelCriticalSection &operator=(const TkelCriticalSection &) = delete;

private:
#ifdef _WIN32
  CRITICAL_SECTION FCs;
#else
  std::mutex FMutex;
#endif
};

// Releases the lock at the end of the scope, also on an early return or exception. It keeps only a
// reference, so the section must outlive the guard.
class TkelLockGuard
{
public:
  explicit TkelLockGuard(TkelCriticalSection &cs) : FCs(cs) { FCs.Enter(); }
  ~TkelLockGuard() { FCs.Leave(); }
  TkelLockGuard(const TkelLockGuard &) = delete;
  TkelLockGuard &operator=(const TkelLockGuard &) = delete;

private:
  TkelCriticalSection &FCs;
};
