// The one kind of lock the plug-in uses (a critical section on Windows).
#pragma once

#include <mutex>

class TkelCriticalSection
{
public:
  void Enter() { FMutex.lock(); }
  void Leave() { FMutex.unlock(); }

private:
  std::mutex FMutex;
};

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
