// Heap accounting for the side-by-side save/load benchmark.
//
// The benchmark binary replaces malloc, calloc, realloc, free and the aligned
// allocation functions of the C library with thin wrappers around glibc's own
// (__libc_malloc and friends). Every allocation of the process goes through
// them, operator new included (libstdc++ builds it on malloc), and so do the
// kernel library's, zlib's, cereal's and Boost's. While a window is open the
// wrappers add the usable size of each block allocated (malloc_usable_size)
// and subtract that of each block freed, and keep the highest value reached.
// Outside a window they only forward, so the timed runs pay one predictable
// branch per call.
//
// Under AddressSanitizer or ThreadSanitizer, which replace malloc themselves,
// nothing is replaced and Available() is false.
#pragma once

namespace orvan::bench::heap {

/// What a window saw, in bytes, relative to the heap in use when it opened.
struct Usage {
  /// The heap in use when the window closed, minus when it opened.
  long long end = 0;
  /// The highest heap in use while the window was open, minus when it opened.
  long long peak = 0;
};

bool Available();
/// Opens a window. Windows do not nest.
void Open();
Usage Close();

}  // namespace orvan::bench::heap
