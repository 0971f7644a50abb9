// What the traced heap answers for an address, in the form the heap tests
// compare: the block found around it, or whether any is.
#pragma once

#include "tracedheap_p.h"

#include <cstddef>

namespace orvan::test {

/// Whether the traced block around `address` starts at `expectedStart` and
/// has `expectedSize` bytes.
inline bool Finds(void const* address, void const* expectedStart, std::size_t expectedSize) {
  void const* start = nullptr;
  std::size_t size = 0;
  return detail::FindTracedBlock(address, start, size) && start == expectedStart &&
         size == expectedSize;
}

/// Whether any live traced block contains `address`.
inline bool FindsAny(void const* address) {
  void const* start = nullptr;
  std::size_t size = 0;
  return detail::FindTracedBlock(address, start, size);
}

}  // namespace orvan::test
