// The allocation hook: a function that sees every heap allocation,
// reallocation and free of the process, for statistics and debugging.
//
// On Linux with glibc the library provides the process's malloc family
// (malloc, calloc, realloc, reallocarray, free, posix_memalign,
// aligned_alloc, memalign, valloc, pvalloc) and forwards each call to glibc's
// own allocator; the global operator new and delete of the C++ runtime are
// built on those and so are seen too. While no hook is installed a call
// costs one relaxed atomic load and a branch more than glibc's.
//
//   static orvan::t_AllocHook g_Next;
//   static bool Watch(orvan::st_AllocEvent const& event) {
//     ...                                   // look at the event
//     return g_Next ? g_Next(event) : true;  // then hand it on
//   }
//   g_Next = orvan::SetAllocHook(&Watch);
//
// cl_MemoryStatistics::InstallHook (called by InitLib) installs the
// library's counting hook this way.
//
// Builds without the hook (IsAllocHookBuilt() is false; a hook can be set but
// is never called): the CMake option ORVAN_KERNEL_ALLOC_HOOK=OFF, for hosts
// that bring their own allocator; builds under AddressSanitizer or
// ThreadSanitizer, whose run-times own malloc; and systems other than glibc.
// The hook sees only the allocations of a process that links the library (a
// library loaded later with dlopen cannot take over the malloc of the
// process).
#pragma once

#include "orvan_kernel_export.h"

#include <cstddef>

namespace orvan {

enum en_AllocOperation {
  ALLOC_OP_ALLOCATE = 1,
  ALLOC_OP_REALLOCATE = 2,
  ALLOC_OP_FREE = 3,
};

/// One heap operation. Sizes are the allocator's own block sizes
/// (malloc_usable_size), which may exceed what was asked for, so that an
/// allocation and its free always report the same size.
struct st_AllocEvent {
  en_AllocOperation m_Operation;
  /// The new block (allocation, reallocation) or the block being freed.
  void* m_pBlock;
  std::size_t m_Size;
  /// Reallocation only: the block handed in and its size before the call;
  /// equal to m_pBlock when it grew or shrank in place.
  void* m_pOldBlock;
  std::size_t m_OldSize;
};

/// Called after an allocation or reallocation has succeeded and before a free
/// returns the block. Returns whether the operation is allowed: false fails
/// an allocation (the block is freed again, with an event of its own, and the
/// caller gets null, or std::bad_alloc from operator new); a reallocation or
/// a free has happened already and its result is ignored. realloc of null is
/// an allocation, realloc to 0 bytes that frees the block is a free, and a
/// failed call is not reported.
///
/// Runs on whichever thread allocates, also before main and during static
/// teardown, and must not take locks that an allocating thread may hold. Heap
/// operations of the hook itself (and of the hooks it calls) go straight to
/// the allocator without events, so a hook must free what it allocates
/// inside itself, or the counts of other hooks drift.
using t_AllocHook = bool (*)(st_AllocEvent const& event);

/// Installs `hook` (null: none) and returns the one it replaces, which a hook
/// that chains calls after its own work. Safe on any thread; a call that runs
/// while the hook changes sees the old hook or the new one.
ORVAN_KERNEL_EXPORT t_AllocHook SetAllocHook(t_AllocHook hook);

/// The hook installed now, or null.
ORVAN_KERNEL_EXPORT t_AllocHook GetAllocHook();

/// Whether this build watches the heap at all (see the top of this file).
ORVAN_KERNEL_EXPORT bool IsAllocHookBuilt();

}  // namespace orvan
