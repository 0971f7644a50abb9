// Uncontended lock and unlock of the library's locks against the standard
// library's mutexes, a named mutex, and the cost of a cl_SingleLock around one.
#include "threading/SyncObjects.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <mutex>
#include <string>

namespace {

using orvan::kernel::cl_KernelObjectsFactory;
using orvan::kernel::cl_SingleLock;
using orvan::kernel::i_ComplexSyncObject;
using orvan::kernel::i_SimpleSyncObject;

// Each function sets up its own lock before the timed loop and gives it back afterwards, which
// leaves only the lock and unlock pair, or the life of a guard, in the measurement.
// BM_NamedMutexOpenClose instead times getting and releasing the mutex itself. No benchmark asks
// for more than one thread, so no other thread here competes for a lock.
void BM_StdMutex(benchmark::State& state) {
  std::mutex mutex;
  for (auto _ : state) {
    mutex.lock();
    mutex.unlock();
  }
}
BENCHMARK(BM_StdMutex);

void BM_StdRecursiveMutex(benchmark::State& state) {
  std::recursive_mutex mutex;
  for (auto _ : state) {
    mutex.lock();
    mutex.unlock();
  }
}
BENCHMARK(BM_StdRecursiveMutex);

void BM_CriticalSection(benchmark::State& state) {
  i_SimpleSyncObject* section = cl_KernelObjectsFactory::CreateCriticalSection();
  for (auto _ : state) {
    section->Lock();
    section->Unlock();
  }
  cl_KernelObjectsFactory::DestroyCriticalSection(section);
}
BENCHMARK(BM_CriticalSection);

void BM_UnnamedMutex(benchmark::State& state) {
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
    // Same mutex as in BM_UnnamedMutex, so the difference between the two rows is the price of
    // passing a time limit.
    mutex->Lock(100);
    mutex->Unlock();
  }
  cl_KernelObjectsFactory::ReleaseMutex(mutex);
}
BENCHMARK(BM_UnnamedMutexTimed);

void BM_NamedMutex(benchmark::State& state) {
  // The process id keeps two runs at the same time from meeting on one name, which would add
  // contention.
  std::string const name = "orvan-bench-" + std::to_string(getpid());
  i_ComplexSyncObject* mutex = cl_KernelObjectsFactory::GetMutex(name.c_str(), false);
  for (auto _ : state) {
    mutex->Lock();
    mutex->Unlock();
  }
  // The benchmark library may call this function several times while it settles the iteration
  // count, so every call must release what it took.
  cl_KernelObjectsFactory::ReleaseMutex(mutex);
}
BENCHMARK(BM_NamedMutex);

void BM_NamedMutexOpenClose(benchmark::State& state) {
  std::string const name = "orvan-bench-open-" + std::to_string(getpid());
  for (auto _ : state) {
    i_ComplexSyncObject* mutex = cl_KernelObjectsFactory::GetMutex(name.c_str(), false);
    benchmark::DoNotOptimize(mutex);
    cl_KernelObjectsFactory::ReleaseMutex(mutex);
  }
}
BENCHMARK(BM_NamedMutexOpenClose);

void BM_SingleLockOnCriticalSection(benchmark::State& state) {
  i_SimpleSyncObject* section = cl_KernelObjectsFactory::CreateCriticalSection();
  for (auto _ : state) {
    // The guard ends with each pass, so the section is no longer guarded when it is destroyed
    // below.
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
    benchmark::DoNotOptimize(&guard);
  }
}
BENCHMARK(BM_StdLockGuardOnRecursiveMutex);

}  // namespace

BENCHMARK_MAIN();
