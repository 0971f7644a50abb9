// Layer: object model. The allocation registry (tracked blocks), the object model's entry.
//
// The entry of tracked allocations into the allocation registry, for the
// allocation forms that know their caller's source file and line (ORVAN_NEW:
// cl_Root's tracked operator new and the global ones of memory/TrackedNew.h).
// Private to the library. Declared at the bottom of the layers so that the
// object model's own allocation forms can use it; the registry itself lives
// in memory/AllocRegistry.cpp.
#pragma once

#include "orvan_kernel_export.h"

#include <cstddef>

namespace orvan {
struct st_AllocSite;
}

namespace orvan::detail {

/// Bytes of guard behind every tracked block, and their value. A tracked
/// allocation of n bytes takes n + kTrackGuardBytes from the allocator; the
/// guard is checked when the block is freed and by cl_MemDump::CheckMemory.
inline constexpr std::size_t kTrackGuardBytes = 16;
inline constexpr unsigned char kTrackGuardByte = 0xFD;

/// Enters a fresh block into the registry and the list of live tracked
/// blocks and writes its guard. `allocation` is the address that the
/// allocator handed out and will see again at the free (for a traced block
/// the start of its header); `user` is the caller's start, `size` the
/// caller's bytes, followed by kTrackGuardBytes of guard inside the
/// allocation. `root` says whether the block holds root objects (the
/// record's flag). Does nothing in a build without the allocation hook, which
/// could not see the block go. Thread-safe.
ORVAN_KERNEL_EXPORT void TrackBlock(void* allocation, void* user, std::size_t size,
                                    st_AllocSite const& site, bool root) noexcept;

}  // namespace orvan::detail
