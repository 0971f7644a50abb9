// Layer: object model. The traced heap (blocks the reference tracer finds), private part.
//
// The traced heap: a bitmap of live heap blocks that lets diagnostics find
// the block around any address without touching memory that may not exist.
// Private to the library: not installed, not for callers.
//
// Not the allocation registry (memory/AllocRegistry_p.h), whose tracked blocks
// record where they were allocated; a root object made with ORVAN_NEW is a
// traced block that is also tracked (in builds with the allocation hook).
//
// The reference tracer (cl_RootRef::TraceSmartpointer) needs, for the address
// of a smart pointer, the start of the heap block that contains it, so that it
// can recognise the block as a root object (its magic word) or as the storage
// of a slot array (its guard word, kSlotArrayGuard). Root objects allocated
// with `new` and the slot arrays' storage are allocated here; every other
// block is unknown to the tracer, which then names the holder "(unknown)".
//
// Registration sets one bit in a bitmap of block starts, and asking whether a
// block starts at a given address reads one; neither takes a lock, and both
// stay cheap however many blocks are alive. Finding the block around an
// address walks the bitmap back to the nearest start and is meant for
// diagnostics only. Safe to use from any thread.
//
// Blocks of up to kSmallBlockLimit bytes at the default alignment come from
// the traced slabs of the small-block pool (smallblocks_p.h): their
// starts are bits in their slab's header, not in the bitmap, and they are not
// malloc blocks of their own, so the allocation hook and the memory statistics
// see the slabs around them, not them. Larger or over-aligned blocks, and
// every block under the sanitizers, are operator new blocks with a header as
// described above.
//
// Allocation, freeing and the guard word are declared in tracedheap.h, which
// the public slot array needs; the queries below are the library's own.
#pragma once

#include "orvan_kernel_export.h"
#include "tracedheap.h"

#include <cstddef>

namespace orvan::detail {

// Exported for the library's tests, which link a shared build like any host.

/// Whether a live traced block starts exactly at `start`: one bitmap read, cheap
/// enough for every object death (cl_RootRef::Release asks it before deleting).
ORVAN_KERNEL_EXPORT bool IsTracedBlockStart(void const* start) noexcept;

/// As AllocateTracedBlock, but always a block of operator new of its own, never
/// a pooled one: for blocks that allocation trackers key by the allocator's
/// address (ORVAN_NEW's root objects).
void* AllocateUnpooledTracedBlock(std::size_t size, std::size_t alignment) noexcept;

/// The address that the allocator handed out for the traced block starting at
/// `start` (allocated with `alignment`): the one it sees again when the block
/// is freed. Allocation trackers that watch the allocator key blocks by it.
/// Null for a pooled block, which the allocator never sees alone.
ORVAN_KERNEL_EXPORT void* TracedBlockAllocation(void* start, std::size_t alignment) noexcept;

/// Finds the live traced block that contains `address`. On success stores its
/// start and size and returns true.
ORVAN_KERNEL_EXPORT bool FindTracedBlock(void const* address, void const*& start,
                                         std::size_t& size) noexcept;

}  // namespace orvan::detail
