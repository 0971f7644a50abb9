// Bytes that the process allocates while a piece of a test runs, counted by
// the library's allocation hook, for tests that bound what an operation may
// cost in memory without timing it. The library's pooled small blocks make
// no heap event of their own (only their slabs do), so what this thread's
// pool hands out meanwhile is added.
//
//   unsigned int allocated = 0;
//   if (CountAllocated([&] { stream.Load(memory); }, allocated)) {
//     EXPECT_LT(allocated, 1u << 20);
//   }
#pragma once

#include "memory/MemoryStatistics.h"
#include "smallblocks_p.h"

namespace orvan::test {

/// Runs `run` and sets `allocated` to the bytes allocated meanwhile (freed or
/// not). False when the build has no hook (under the sanitizers), where
/// `allocated` means nothing.
template <class Run>
bool CountAllocated(Run run, unsigned int& allocated) {
  using ::orvan::cl_MemoryStatistics;
  bool const counted = cl_MemoryStatistics::InstallHook() || cl_MemoryStatistics::IsHookInstalled();
  unsigned int const before = cl_MemoryStatistics::GetTotalAllocationSize();
  auto const pooledBefore = ::orvan::detail::PooledBytesMadeOnThisThread();
  run();
  allocated =
      cl_MemoryStatistics::GetTotalAllocationSize() - before +
      static_cast<unsigned int>(::orvan::detail::PooledBytesMadeOnThisThread() - pooledBefore);
  return counted;
}

}  // namespace orvan::test
