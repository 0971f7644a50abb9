// The traced heap: a registry of live heap blocks that lets diagnostics find
// the block around any address without touching memory that may not exist.
//
// The reference tracer (cl_RootRef::TraceSmartpointer) needs, for the address
// of a smart pointer, the start of the heap block that contains it, so that it
// can recognise the block as a root object (its magic word) or as the storage
// of a slot array (its guard word). Root objects allocated with `new` and the
// slot arrays' storage are allocated here; every other block is unknown to the
// tracer, which then names the holder "(unknown)".
//
// Registration costs one hash-table insert under a lock shared by a sixteenth
// of the address space, and so does asking whether a block starts at a given
// address; finding the block around an address scans every live block and is
// meant for diagnostics only. Safe to use from any thread.
#pragma once

#include "orvan_kernel_export.h"

#include <cstddef>
#include <cstdint>

namespace orvan::detail {

/// The word that marks a block as the storage of a slot array. Such a block
/// starts with the address of the cl_Array that owns it, and this word follows
/// at offset sizeof(void*); a root object has its cl_Root::kMagic at the same
/// place, behind its vtable pointer, and the reference tracer tells the two
/// apart by it. Hosts compile the word into their own instantiations of
/// cl_Array, so a library built with another value would not know their blocks.
inline constexpr std::uint32_t kSlotArrayGuard = 0xBA4711ADu;

/// Allocates `size` bytes aligned to `alignment` and records the block.
/// Null when memory is exhausted.
ORVAN_KERNEL_EXPORT void* AllocateTracedBlock(std::size_t size, std::size_t alignment) noexcept;

/// Forgets and frees a block of AllocateTracedBlock; `alignment` must be the
/// one it was allocated with. Null is ignored.
ORVAN_KERNEL_EXPORT void FreeTracedBlock(void* block, std::size_t alignment) noexcept;

/// Whether a live traced block starts exactly at `start`: one hash probe, cheap
/// enough for every object death (cl_RootRef::Release asks it before deleting).
ORVAN_KERNEL_EXPORT bool IsTracedBlockStart(void const* start) noexcept;

/// Finds the live traced block that contains `address`. On success stores its
/// start and size and returns true.
ORVAN_KERNEL_EXPORT bool FindTracedBlock(void const* address, void const*& start,
                                         std::size_t& size) noexcept;

}  // namespace orvan::detail
