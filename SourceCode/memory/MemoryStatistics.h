// cl_MemoryStatistics: the process's heap traffic, counted by the library's
// allocation hook (see AllocHook.h) from the moment InitLib installs it.
//
//   orvan::kernel::InitLib(core);             // installs the counting hook
//   unsigned int live = orvan::cl_MemoryStatistics::GetCurrentMemorySize();
//
// Sizes are the allocator's block sizes (malloc_usable_size), so they can
// exceed the bytes asked for. The counters are 32-bit and wrap around; no
// update is lost on any thread. A read while other threads allocate gives,
// for the current and maximum sizes, a value that was true a moment ago, and
// for the three counts (kept per thread and summed by the read) a value
// between the ones before and after the read. Blocks allocated before
// the hook was installed and freed after it lower the current size below
// what was counted: it wraps then, like any 32-bit counter, while the
// maximum stays the highest size that was actually counted. In builds
// without the hook every counter stays 0.
#pragma once

#include "orvan_kernel_export.h"

namespace orvan {

class ORVAN_KERNEL_EXPORT cl_MemoryStatistics {
 public:
  cl_MemoryStatistics() = delete;

  /// Bytes of the blocks allocated minus those freed.
  static unsigned int GetCurrentMemorySize();
  /// Allocations and reallocations seen.
  static unsigned int GetAllocCount();
  /// Frees and reallocations seen.
  static unsigned int GetFreeCount();
  /// The sum of the sizes of all blocks allocated, a reallocation counting
  /// with its new size.
  static unsigned int GetTotalAllocationSize();
  /// The highest current size seen.
  static unsigned int GetMaximumMemorySize();

  /// Installs the counting hook, chained in front of the hook installed
  /// before it, once: later calls change nothing. False in a build without
  /// the hook (nothing is counted there). InitLib calls it.
  static bool InstallHook();
  /// Whether InstallHook has installed the counting hook.
  static bool IsHookInstalled();
};

}  // namespace orvan
