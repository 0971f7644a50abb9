/*
 * Replaces the program's global new and delete with versions over malloc and free, and keeps the
 * largest requested size while a probe lives. The plain, array and nothrow forms of new all pass
 * through Allocate, which does the recording. A probe's constructor and destructor switch the
 * recording on and off through two shared atomics.
 */
#include "allocation_probe.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Both have constant initial values, so allocations made during static initialization already find
// them ready.
std::atomic<bool> g_Watching{false};
std::atomic<std::size_t> g_Largest{0};

void* Allocate(std::size_t size) noexcept {
  if (g_Watching.load(std::memory_order_relaxed)) {
    std::size_t seen = g_Largest.load(std::memory_order_relaxed);
    // A failed exchange reloads seen, so the loop ends once this size is stored or a size at least
    // as large is there.
    while (size > seen && !g_Largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
  }
  // malloc(0) may return null; operator new must not.
  return std::malloc(size == 0 ? 1 : size);
}

void* AllocateOrThrow(std::size_t size) {
  void* const block = Allocate(size);
  if (!block) throw std::bad_alloc();
  return block;
}

}  // namespace

namespace orvan::test {

AllocationProbe::AllocationProbe() {
  // Cleared before watching starts, so an earlier probe's maximum can't carry over.
  g_Largest.store(0, std::memory_order_relaxed);
  g_Watching.store(true, std::memory_order_relaxed);
}

AllocationProbe::~AllocationProbe() { g_Watching.store(false, std::memory_order_relaxed); }

std::size_t AllocationProbe::Largest() const { return g_Largest.load(std::memory_order_relaxed); }

}  // namespace orvan::test

// The replaced global allocation functions. The aligned forms keep their
// defaults, which pair with their own delete forms.
void* operator new(std::size_t size) { return AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size); }
void* operator new(std::size_t size, std::nothrow_t const&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, std::nothrow_t const&) noexcept { return Allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, std::nothrow_t const&) noexcept { std::free(block); }
void operator delete[](void* block, std::nothrow_t const&) noexcept { std::free(block); }
