// The counting hook behind cl_MemoryStatistics.
//
// The current size is kept in 64 signed bits, so that frees of blocks
// allocated before the hook came do not make the maximum jump to a wrapped
// value; the getters give its low 32 bits, which is what the counters are.
//
// The current size is one shared counter: the maximum is that of the sum of
// all threads at each moment, which only a shared sum can see. The three
// counts are per thread: every thread that allocates takes a slot of its
// own, on a cache line of its own, which only it writes (a load and a store,
// no locked read-modify-write), and the getters sum the slots. A slot stays
// with its thread and keeps its counts after the thread ends; once all are
// taken, later threads share slot 0 with atomic additions. 32-bit sums wrap
// as the single counters did.
#include "memory/MemoryStatistics.h"

#include "memory/AllocHook.h"

#include <atomic>
#include <cstdint>

namespace orvan {
namespace {

constinit std::atomic<std::int64_t> g_Current{0};
constinit std::atomic<std::int64_t> g_Maximum{0};

struct alignas(64) st_Counts {
  std::atomic<unsigned int> m_Allocs{0};
  std::atomic<unsigned int> m_Frees{0};
  std::atomic<unsigned int> m_Total{0};
};
constexpr unsigned int kSlots = 256;
constinit st_Counts g_Slots[kSlots];
// How many threads have asked for a slot; slots 1 to that many (below kSlots)
// are taken.
constinit std::atomic<unsigned int> g_SlotsAsked{0};
// Initial-exec, like the hook's own flag: the hook runs inside malloc, where
// the general model's first access on a thread might allocate.
[[gnu::tls_model("initial-exec")]] constinit thread_local st_Counts* t_pCounts = nullptr;

// The calling thread's slot, and whether it is the shared slot 0.
st_Counts& ThreadCounts(bool& shared) {
  st_Counts* counts = t_pCounts;
  if (!counts) [[unlikely]] {
    unsigned int slot = 0;
    if (g_SlotsAsked.load(std::memory_order_relaxed) < kSlots - 1) {
      slot = g_SlotsAsked.fetch_add(1, std::memory_order_relaxed) + 1;
      if (slot >= kSlots) slot = 0;
    }
    counts = &g_Slots[slot];
    t_pCounts = counts;
  }
  shared = counts == &g_Slots[0];
  return *counts;
}

void Add(std::atomic<unsigned int>& counter, unsigned int value, bool shared) {
  if (shared) {
    counter.fetch_add(value, std::memory_order_relaxed);
  } else {
    counter.store(counter.load(std::memory_order_relaxed) + value, std::memory_order_relaxed);
  }
}

unsigned int Sum(std::atomic<unsigned int> st_Counts::*counter) {
  unsigned int const asked = g_SlotsAsked.load(std::memory_order_relaxed);
  unsigned int const used = asked < kSlots - 1 ? asked + 1 : kSlots;
  unsigned int sum = 0;
  for (unsigned int i = 0; i < used; ++i)
    sum += (g_Slots[i].*counter).load(std::memory_order_relaxed);
  return sum;
}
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
  bool shared = false;
  st_Counts& counts = ThreadCounts(shared);
  switch (event.m_Operation) {
    case ALLOC_OP_ALLOCATE:
      Add(counts.m_Allocs, 1, shared);
      Add(counts.m_Total, static_cast<unsigned int>(event.m_Size), shared);
      RaiseMaximum(g_Current.fetch_add(size, std::memory_order_relaxed) + size);
      break;
    case ALLOC_OP_REALLOCATE: {
      Add(counts.m_Allocs, 1, shared);
      Add(counts.m_Frees, 1, shared);
      Add(counts.m_Total, static_cast<unsigned int>(event.m_Size), shared);
      std::int64_t const change = size - static_cast<std::int64_t>(event.m_OldSize);
      RaiseMaximum(g_Current.fetch_add(change, std::memory_order_relaxed) + change);
      break;
    }
    case ALLOC_OP_FREE:
      Add(counts.m_Frees, 1, shared);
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

unsigned int cl_MemoryStatistics::GetAllocCount() { return Sum(&st_Counts::m_Allocs); }

unsigned int cl_MemoryStatistics::GetFreeCount() { return Sum(&st_Counts::m_Frees); }

unsigned int cl_MemoryStatistics::GetTotalAllocationSize() { return Sum(&st_Counts::m_Total); }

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
