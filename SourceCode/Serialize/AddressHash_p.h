// The hash of object addresses that the serializer's open-addressing tables
// share (the collected objects of a save, the placements of a load's link
// pass). Private to the serializer.
#pragma once

#include "containers/Hash_p.h"

#include <cstddef>
#include <cstdint>

namespace orvan::kernel::detail {

/// Objects of one 4 KiB page of memory land in one block of 256 slots (a table
/// page), at consecutive places: the passes meet objects roughly in the order
/// they were allocated, and so walk a table a page at a time instead of
/// missing cache and TLB on every object. The pages are spread over the blocks
/// by a multiplicative hash; the place within the block is the object's offset
/// in its page turned by the page's hash, so that objects at the same offset
/// of many pages (large, page-aligned blocks) do not all pile up at a block's
/// first slot. Mask the result with the table's size less one.
inline std::size_t HashAddress(void const* object) {
  auto const bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(object));
  return HashInRuns(bits >> 12, bits >> 4);
}

}  // namespace orvan::kernel::detail
