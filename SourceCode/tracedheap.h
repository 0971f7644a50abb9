// Layer: object model. The traced heap (blocks the reference tracer finds), public part.
//
// Internal to the library; not for hosts. The part of the traced heap that
// the library's public templates need (containers/Array.h allocates its
// blocks here), which is the only reason this header is installed. The traced
// heap itself, and what diagnostics ask of it, is described in tracedheap_p.h.
//
// Root objects allocated with `new` and the storage of slot arrays live in
// traced blocks, so that the reference tracer can find the block around the
// address of any smart pointer inside them.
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

}  // namespace orvan::detail
