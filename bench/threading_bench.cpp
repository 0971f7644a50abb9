// Uncontended lock and unlock of the library's locks against the standard
// library's mutexes, a named mutex, and the cost of a cl_SingleLock around one.
#include "threading/SyncObjects.h"

#include <benchmark/benchmark.h>

#include <pthread.h>
#include <unistd.h>

#include <mutex>
#include <string>

namespace {

using orvan::kernel::cl_KernelObjectsFactory;
using orvan::kernel::cl_SingleLock;
using orvan::kernel::i_ComplexSyncObject;
using orvan::kernel::i_SimpleSyncObject;

// The baseline for a lock that does not recurse. Each round unlocks before the next locks, which
// is required: locking a std::mutex twice from one thread is undefined.
void BM_StdMutex(benchmark::State& state) {
  std::mutex mutex;
  for (auto _ : state) {
    mutex.lock();
    mutex.unlock();
  }
}
BENCHMARK(BM_StdMutex);

// A recursive mutex also has to track its owner and depth, so its distance from BM_StdMutex shows
// the price of that.
void BM_StdRecursiveMutex(benchmark::State& state) {
  std::recursive_mutex mutex;
  for (auto _ : state) {
    mutex.lock();
    mutex.unlock();
  }
}
BENCHMARK(BM_StdRecursiveMutex);

// What the library's mutexes are built on: a robust pthread mutex, taken with
// trylock as their waiters take it. Robustness (the next waiter learns that
// a holder ended) is what std::recursive_mutex does not have, and the floor
// of BM_UnnamedMutex and BM_NamedMutex.
void BM_PthreadRobustMutex(benchmark::State& state) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_t mutex;
  if (pthread_mutex_init(&mutex, &attr) != 0) state.SkipWithError("no robust mutex");
  // The attributes are only read by pthread_mutex_init, so destroying them here leaves the mutex
  // robust.
  pthread_mutexattr_destroy(&attr);
  for (auto _ : state) {
    if (pthread_mutex_trylock(&mutex) != 0) state.SkipWithError("trylock failed");
    pthread_mutex_unlock(&mutex);
  }
  pthread_mutex_destroy(&mutex);
}
BENCHMARK(BM_PthreadRobustMutex);

void BM_CriticalSection(benchmark::State& state) {
  // Created before the loop and destroyed after it, so only Lock and Unlock are timed.
  i_SimpleSyncObject* section = cl_KernelObjectsFactory::CreateCriticalSection();
  for (auto _ : state) {
    section->Lock();
    section->Unlock();
  }
  cl_KernelObjectsFactory::DestroyCriticalSection(section);
}
BENCHMARK(BM_CriticalSection);

void BM_UnnamedMutex(benchmark::State& state) {
  // The same factory call as in BM_NamedMutex but with null for the name, so the two results
  // differ by the name alone.
  i_ComplexSyncObject* mutex = cl_KernelObjectsFactory::GetMutex(nullptr, false);
  for (auto _ : state) {
    mutex->Lock();
    mutex->Unlock();
  }
  cl_KernelObjectsFactory::ReleaseMutex(mutex);
}
BENCHMARK(BM_UnnamedMutex);

void BM_UnnamedMutexTimed(benchmark::State& state) {
  i_ComplexSyncObject* mutex = cl_KernelObjectsFactory::GetMutex(nullptr, false);
  for (auto _ : state) {
    // Differs from BM_UnnamedMutex only in the argument to Lock. No other thread here holds the
    // mutex, so this is the cost of the call and not of waiting.
    mutex->Lock(100);
    mutex->Unlock();
  }
  cl_KernelObjectsFactory::ReleaseMutex(mutex);
}
BENCHMARK(BM_UnnamedMutexTimed);

void BM_NamedMutex(benchmark::State& state) {
  // The process id keeps simultaneous runs from sharing, and so contending for, one mutex: process
  // 4711 uses orvan-bench-4711.
  std::string const name = "orvan-bench-" + std::to_string(getpid());
  i_ComplexSyncObject* mutex = cl_KernelObjectsFactory::GetMutex(name.c_str(), false);
  for (auto _ : state) {
    mutex->Lock();
    mutex->Unlock();
  }
  cl_KernelObjectsFactory::ReleaseMutex(mutex);
}
BENCHMARK(BM_NamedMutex);

void BM_NamedMutexOpenClose(benchmark::State& state) {
  std::string const name = "orvan-bench-open-" + std::to_string(getpid());
  for (auto _ : state) {
    // Here getting and releasing the mutex is the measured work, so both stand inside the loop and
    // no lock is taken.
    i_ComplexSyncObject* mutex = cl_KernelObjectsFactory::GetMutex(name.c_str(), false);
    benchmark::DoNotOptimize(mutex);
    cl_KernelObjectsFactory::ReleaseMutex(mutex);
  }
}
BENCHMARK(BM_NamedMutexOpenClose);

void BM_SingleLockOnCriticalSection(benchmark::State& state) {
  i_SimpleSyncObject* section = cl_KernelObjectsFactory::CreateCriticalSection();
  for (auto _ : state) {
    // The guard lives for one round, so it is gone before the next one starts and before the
    // section is destroyed.
    cl_SingleLock guard(section, true);
    benchmark::DoNotOptimize(guard.IsLocked());
  }
  cl_KernelObjectsFactory::DestroyCriticalSection(section);
}
BENCHMARK(BM_SingleLockOnCriticalSection);

void BM_StdLockGuardOnRecursiveMutex(benchmark::State& state) {
  std::recursive_mutex mutex;
  for (auto _ : state) {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    // Taking the guard's address keeps the otherwise unused object from being optimised away.
    benchmark::DoNotOptimize(&guard);
  }
}
BENCHMARK(BM_StdLockGuardOnRecursiveMutex);

}  // namespace

BENCHMARK_MAIN();
