// The counting hook behind cl_MemoryStatistics.
//
// The current size is kept in 64 signed bits, so that frees of blocks
// allocated before the hook came do not make the maximum jump to a wrapped
// value; the getters give its low 32 bits, which is what the counters are.
#include "memory/MemoryStatistics.h"

#include "memory/AllocHook.h"

#include <atomic>
#include <cstdint>

namespace orvan {
namespace {

constinit std::atomic<std::int64_t> g_Current{0};
constinit std::atomic<unsigned int> g_AllocCount{0};
constinit std::atomic<unsigned int> g_FreeCount{0};
constinit std::atomic<unsigned int> g_TotalSize{0};
constinit std::atomic<std::int64_t> g_Maximum{0};
constinit std::atomic<t_AllocHook> g_Previous{nullptr};
constinit std::atomic<bool> g_Installed{false};

void RaiseMaximum(std::int64_t current) {
  std::int64_t seen = g_Maximum.load(std::memory_order_relaxed);
  while (current > seen &&
         !g_Maximum.compare_exchange_weak(seen, current, std::memory_order_relaxed)) {
  }
}

bool CountingHook(st_AllocEvent const& event) {
  auto const size = static_cast<std::int64_t>(event.m_Size);
  switch (event.m_Operation) {
    case ALLOC_OP_ALLOCATE:
      g_AllocCount.fetch_add(1, std::memory_order_relaxed);
      g_TotalSize.fetch_add(static_cast<unsigned int>(event.m_Size), std::memory_order_relaxed);
      RaiseMaximum(g_Current.fetch_add(size, std::memory_order_relaxed) + size);
      break;
    case ALLOC_OP_REALLOCATE: {
      g_AllocCount.fetch_add(1, std::memory_order_relaxed);
      g_FreeCount.fetch_add(1, std::memory_order_relaxed);
      g_TotalSize.fetch_add(static_cast<unsigned int>(event.m_Size), std::memory_order_relaxed);
      std::int64_t const change = size - static_cast<std::int64_t>(event.m_OldSize);
      RaiseMaximum(g_Current.fetch_add(change, std::memory_order_relaxed) + change);
      break;
    }
    case ALLOC_OP_FREE:
      g_FreeCount.fetch_add(1, std::memory_order_relaxed);
      g_Current.fetch_sub(size, std::memory_order_relaxed);
      break;
  }
  t_AllocHook const previous = g_Previous.load(std::memory_order_acquire);
  return previous ? previous(event) : true;
}

}  // namespace

unsigned int cl_MemoryStatistics::GetCurrentMemorySize() {
  return static_cast<unsigned int>(
      static_cast<std::uint64_t>(g_Current.load(std::memory_order_relaxed)));
}

unsigned int cl_MemoryStatistics::GetAllocCount() {
  return g_AllocCount.load(std::memory_order_relaxed);
}

unsigned int cl_MemoryStatistics::GetFreeCount() {
  return g_FreeCount.load(std::memory_order_relaxed);
}

unsigned int cl_MemoryStatistics::GetTotalAllocationSize() {
  return g_TotalSize.load(std::memory_order_relaxed);
}

unsigned int cl_MemoryStatistics::GetMaximumMemorySize() {
  return static_cast<unsigned int>(
      static_cast<std::uint64_t>(g_Maximum.load(std::memory_order_relaxed)));
}

bool cl_MemoryStatistics::InstallHook() {
  if (!IsAllocHookBuilt()) return false;
  bool expected = false;
  if (g_Installed.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
    // Between these two steps an event on another thread may run without the
    // earlier hook; InitLib installs on the main thread at the start.
    g_Previous.store(SetAllocHook(&CountingHook), std::memory_order_release);
  }
  return true;
}

bool cl_MemoryStatistics::IsHookInstalled() { return g_Installed.load(std::memory_order_acquire); }

}  // namespace orvan
