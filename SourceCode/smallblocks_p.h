// Layer: object model. Pooled small blocks in creation order, private to the library.
//
// Declared at the bottom of the layers, beside the traced heap that it serves,
// so that every layer above can take its small arrays from it.
//
// Blocks of up to kSmallBlockLimit bytes come from slabs of kSlabBytes, each
// aligned to its size and holding blocks of one size class. Every thread has
// its own slabs; it hands out the free block of lowest address in the slab of
// lowest address, so that what one load makes lies together in the order it
// was made, and a block freed and made again goes back to the front, never to
// wherever the last free left it (a LIFO list scatters a loaded node).
//
// A block may die on another thread than the one that made it: such a free
// goes to a list of its slab's owner, which takes it back at its next
// allocation. The slabs of a thread that ends pass to the next thread that
// starts allocating. A slab that becomes empty is kept a while (two seconds
// unless SetEmptySlabDelay says otherwise) for the allocations to come, and
// returned by its owner at the first slab it makes or empties after that; a
// thread that stops allocating keeps its empty slabs.
//
// Two kinds of slabs: traced ones, for the traced heap (root objects and slot
// arrays, see tracedheap_p.h), whose slab header keeps a bit per live block
// start and each block's size, so that the reference tracer finds a block
// from any address inside it without a header per block; and plain ones, for
// the library's own small arrays (AllocateSmall), which the tracer does not
// see.
//
// Memory statistics: slabs are malloc'ed in groups (of one, two, four, eight,
// then sixteen slabs per thread), and those groups are the heap blocks that
// the allocation hook and cl_MemoryStatistics count, not the pooled blocks
// inside them; a pooled block's birth and death make no heap event, and a
// group leaves the heap only when all of its slabs have been returned.
//
// Off in builds under AddressSanitizer or ThreadSanitizer (the same builds in
// which the allocation hook is off): there every block is a malloc of its
// own, so that the sanitizer watches each one. IsSmallBlockPoolBuilt() says
// which.
#pragma once

#include "orvan_kernel_export.h"

#include <cstddef>
#include <cstdint>

namespace orvan::detail {

/// The largest block that the pool takes; larger ones are malloc'ed.
inline constexpr std::size_t kSmallBlockLimit = 256;

/// Alignment of every pooled block (that of operator new).
inline constexpr std::size_t kSmallBlockAlignment = 16;

/// Bytes of a slab, which is aligned to them.
inline constexpr std::size_t kSlabBytes = std::size_t{1} << 14;

/// Whether small blocks are pooled in this build (not under the sanitizers).
ORVAN_KERNEL_EXPORT bool IsSmallBlockPoolBuilt() noexcept;

/// How long a slab that became empty is kept before it may be returned, in
/// milliseconds (0: at the next slab its owner makes or empties, which also
/// returns the slabs that were waiting). For tests and hosts that want memory
/// back sooner. Any thread.
ORVAN_KERNEL_EXPORT void SetEmptySlabDelay(unsigned milliseconds) noexcept;

/// `size` bytes for the library's own small arrays (names, reference lists,
/// map arrays), aligned to kSmallBlockAlignment; from the pool when `size` is
/// at most kSmallBlockLimit, else from malloc. A size of 0 counts as 1. Null
/// when memory is exhausted. Any thread.
ORVAN_KERNEL_EXPORT void* AllocateSmall(std::size_t size) noexcept;

/// The pooled blocks (traced and plain) that this thread's heap has handed out
/// and not had back, frees from other threads included once they reach it.
/// For tests: a pooled block's birth and death make no heap event, so a count
/// of live heap blocks adds this. 0 while the pool is off.
ORVAN_KERNEL_EXPORT std::size_t PooledBlocksOfThisThread() noexcept;

/// Returns every slab of this thread's heap that holds no live block now,
/// whatever the delay. For measurements of the heap that an operation takes,
/// which must not see slabs left by what ran before.
ORVAN_KERNEL_EXPORT void ReturnEmptySlabsOfThisThread() noexcept;

/// The bytes (whole size classes) of every pooled block this thread has made
/// so far, freed or not. For tests, beside the heap's own count.
ORVAN_KERNEL_EXPORT std::uint64_t PooledBytesMadeOnThisThread() noexcept;

/// Frees a block of AllocateSmall, on any thread; `size` is the one it was
/// allocated with. Null is ignored.
ORVAN_KERNEL_EXPORT void FreeSmall(void* block, std::size_t size) noexcept;

// The traced heap's side (tracedheap.cpp).

/// A traced pooled block of `size` (at most kSmallBlockLimit, not 0), or null
/// when the pool is off or the memory exhausted (the caller then mallocs).
void* AllocatePooledTraced(std::size_t size) noexcept;

/// Frees `block` if it lies in a slab (of either kind) and returns true;
/// false, touching nothing, for any other address.
bool FreeIfPooledBlock(void* block) noexcept;

/// Whether `address` lies in a slab. Reads only the pool's own map. (The
/// library's own calls; IsInSlab is the same for the tests, which cannot
/// reach symbols that the library does not export.)
bool SlabHolds(void const* address) noexcept;
ORVAN_KERNEL_EXPORT bool IsInSlab(void const* address) noexcept;

/// Whether a live traced pooled block starts exactly at `start`. REQUIRES:
/// `start` lies in a slab that no other thread is emptying at the same time
/// (true for any live object asking about itself).
bool IsPooledTracedStart(void const* start) noexcept;

/// Finds the live traced pooled block around `address` (its start and the
/// size it was allocated with). Safe against slabs being returned meanwhile.
bool FindPooledTraced(void const* address, void const*& start, std::size_t& size) noexcept;

}  // namespace orvan::detail
