/*
 * Tracks how the process's heap grows and shrinks between Open and Close. Open zeroes two counters
 * and raises a flag; while it is up, the allocation functions at the end pass each change in
 * usable size to Add, which updates the live total and its peak. Close lowers the flag and reads
 * both. The counters are atomics because allocations can come from several threads. In sanitizer
 * builds the wrappers and Add are left out, so Close returns zeros.
 */
#include "serialization_compare_heap.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORVAN_BENCH_NO_HEAP_GAUGE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define ORVAN_BENCH_NO_HEAP_GAUGE 1
#endif
#endif

namespace orvan::bench::heap {

namespace {

// Constant-initialized, so allocations made before main already find a valid false here.
std::atomic<bool> g_Counting{false};
std::atomic<long long> g_Live{0};
std::atomic<long long> g_Peak{0};

#if !defined(ORVAN_BENCH_NO_HEAP_GAUGE)
// Runs inside malloc and free, so it must not allocate. The total can fall below zero when blocks
// from before the window are freed; the peak starts at 0 and never does.
void Add(long long bytes) {
  long long const now = g_Live.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  long long peak = g_Peak.load(std::memory_order_relaxed);
  // A failed exchange reloads `peak`, so the loop ends once this thread has stored its value or
  // another has stored one at least as high.
  while (now > peak && !g_Peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}
#endif

}  // namespace

#if defined(ORVAN_BENCH_NO_HEAP_GAUGE)
bool Available() { return false; }
#else
bool Available() { return true; }
#endif

void Open() {
  g_Live.store(0, std::memory_order_relaxed);
  g_Peak.store(0, std::memory_order_relaxed);
  g_Counting.store(true, std::memory_order_seq_cst);
}

Usage Close() {
  g_Counting.store(false, std::memory_order_seq_cst);
  return {g_Live.load(std::memory_order_relaxed), g_Peak.load(std::memory_order_relaxed)};
}

}  // namespace orvan::bench::heap

#if !defined(ORVAN_BENCH_NO_HEAP_GAUGE)

// glibc's own allocator, which the functions below wrap.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void __libc_free(void* block);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void* __libc_valloc(std::size_t size);
void* __libc_pvalloc(std::size_t size);
std::size_t malloc_usable_size(void* block) noexcept;
}

namespace {

using orvan::bench::heap::Add;
using orvan::bench::heap::g_Counting;

bool Counting() { return g_Counting.load(std::memory_order_relaxed); }

// Counts the usable size, not the requested one, because free can only ask for the former and the
// two must cancel out.
void* Allocated(void* block) {
  if (block && Counting()) Add(static_cast<long long>(malloc_usable_size(block)));
  return block;
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) noexcept { return Allocated(__libc_malloc(size)); }

void* calloc(std::size_t count, std::size_t size) noexcept {
  return Allocated(__libc_calloc(count, size));
}

void* realloc(void* block, std::size_t size) noexcept {
  if (!Counting()) return __libc_realloc(block, size);
  // Read before the call, since the block may be gone afterwards. Growing from 64 to 128 usable
  // bytes adds 64; a failed call leaves the block alone and adds nothing.
  long long const before = block ? static_cast<long long>(malloc_usable_size(block)) : 0;
  void* const moved = __libc_realloc(block, size);
  if (moved) {
    Add(static_cast<long long>(malloc_usable_size(moved)) - before);
  } else if (block && size == 0) {
    Add(-before);  // glibc frees the block and returns null
  }
  return moved;
}

void free(void* block) noexcept {
  // The size has to be taken while the block is still allocated.
  if (block && Counting()) Add(-static_cast<long long>(malloc_usable_size(block)));
  __libc_free(block);
}

void* memalign(std::size_t alignment, std::size_t size) noexcept {
  return Allocated(__libc_memalign(alignment, size));
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
  return Allocated(__libc_memalign(alignment, size));
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
  // A power of two no smaller than a pointer is also a multiple of its size. 24 fails, as 24 & 23
  // is 16. Errors are returned, and `*out` stays untouched.
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* const block = Allocated(__libc_memalign(alignment, size));
  if (!block && size != 0) return ENOMEM;
  *out = block;
  return 0;
}

void* valloc(std::size_t size) noexcept { return Allocated(__libc_valloc(size)); }

void* pvalloc(std::size_t size) noexcept { return Allocated(__libc_pvalloc(size)); }

}  // extern "C"

#endif
