#include "tracedheap_p.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

namespace orvan::detail {
namespace {

// One shard: an open-addressing hash table keyed by block start, with linear
// probing and backward-shift deletion (no tombstones, so lookups of a busy
// table never degrade). Its storage comes from malloc, not operator new, so
// that the table never recurses into a replaced global allocator.
//
// The table keeps every start inverted: a leak checker that scans memory for
// pointers must not find the live blocks here, or no leaked root object
// would ever be reported. (0 stays the empty mark: no block starts at ~0.)
class BlockShard {
 public:
  bool Insert(std::uintptr_t start, std::size_t size) {
    start = ~start;
    std::lock_guard<std::mutex> lock(m_Mutex);
    if ((m_Count + 1) * 2 > m_Capacity && !Grow()) return false;
    Place(start, size);
    ++m_Count;
    return true;
  }

  void Erase(std::uintptr_t start) {
    start = ~start;
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Capacity == 0) return;
    std::size_t const mask = m_Capacity - 1;
    std::size_t i = Slot(start);
    while (m_pEntries[i].start != start) {
      if (m_pEntries[i].start == 0) return;  // not ours
      i = (i + 1) & mask;
    }
    // Shift later members of the probe run back into the hole.
    std::size_t hole = i;
    for (std::size_t j = (i + 1) & mask; m_pEntries[j].start != 0; j = (j + 1) & mask) {
      std::size_t const home = Slot(m_pEntries[j].start);
      bool const movable = hole <= j ? (home <= hole || home > j) : (home <= hole && home > j);
      if (movable) {
        m_pEntries[hole] = m_pEntries[j];
        hole = j;
      }
    }
    m_pEntries[hole] = Entry{};
    --m_Count;
  }

  bool Contains(std::uintptr_t start) {
    start = ~start;
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Capacity == 0) return false;
    std::size_t const mask = m_Capacity - 1;
    for (std::size_t i = Slot(start); m_pEntries[i].start != 0; i = (i + 1) & mask) {
      if (m_pEntries[i].start == start) return true;
    }
    return false;
  }

  bool FindContaining(std::uintptr_t address, std::uintptr_t& start, std::size_t& size) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    for (std::size_t i = 0; i < m_Capacity; ++i) {
      Entry const& e = m_pEntries[i];
      std::uintptr_t const blockStart = ~e.start;
      if (e.start != 0 && address >= blockStart && address - blockStart < e.size) {
        start = blockStart;
        size = e.size;
        return true;
      }
    }
    return false;
  }

 private:
  struct Entry {
    std::uintptr_t start = 0;
    std::size_t size = 0;
  };

  std::size_t Slot(std::uintptr_t start) const {
    // Fibonacci hashing of the address without its always-zero low bits.
    std::uint64_t const h = static_cast<std::uint64_t>(start >> 4) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(h >> 32) & (m_Capacity - 1);
  }

  void Place(std::uintptr_t start, std::size_t size) {
    std::size_t i = Slot(start);
    while (m_pEntries[i].start != 0) i = (i + 1) & (m_Capacity - 1);
    m_pEntries[i] = Entry{start, size};
  }

  bool Grow() {
    std::size_t const newCapacity = m_Capacity ? m_Capacity * 2 : 64;
    auto* fresh = static_cast<Entry*>(std::calloc(newCapacity, sizeof(Entry)));
    if (!fresh) return false;
    Entry* old = m_pEntries;
    std::size_t const oldCapacity = m_Capacity;
    m_pEntries = fresh;
    m_Capacity = newCapacity;
    for (std::size_t i = 0; i < oldCapacity; ++i) {
      if (old[i].start != 0) Place(old[i].start, old[i].size);
    }
    std::free(old);
    return true;
  }

  std::mutex m_Mutex;
  Entry* m_pEntries = nullptr;
  std::size_t m_Capacity = 0;
  std::size_t m_Count = 0;
};

constexpr std::size_t kShardCount = 16;

std::array<BlockShard, kShardCount>& Shards() {
  // Never destroyed: root objects may be freed during static teardown, after
  // any destructor of ours would have run.
  static auto* shards = new std::array<BlockShard, kShardCount>;
  return *shards;
}

BlockShard& ShardOf(std::uintptr_t start) {
  // Neighbouring blocks usually come from different threads' arenas; mixing
  // the bits spreads both the lock and the table load.
  std::uint64_t const h = static_cast<std::uint64_t>(start >> 4) * 0xD6E8FEB86659FD93ull;
  return Shards()[static_cast<std::size_t>(h >> 60) % kShardCount];
}

bool IsOverAligned(std::size_t alignment) { return alignment > __STDCPP_DEFAULT_NEW_ALIGNMENT__; }

void RawFree(void* block, std::size_t alignment) noexcept {
  if (IsOverAligned(alignment)) {
    ::operator delete(block, std::align_val_t{alignment});
  } else {
    ::operator delete(block);
  }
}

}  // namespace

void* AllocateTracedBlock(std::size_t size, std::size_t alignment) noexcept {
  if (size == 0) size = 1;
  void* block = IsOverAligned(alignment)
                    ? ::operator new(size, std::align_val_t{alignment}, std::nothrow)
                    : ::operator new(size, std::nothrow);
  if (!block) return nullptr;
  auto const start = reinterpret_cast<std::uintptr_t>(block);
  if (!ShardOf(start).Insert(start, size)) {
    RawFree(block, alignment);
    return nullptr;
  }
  return block;
}

void FreeTracedBlock(void* block, std::size_t alignment) noexcept {
  if (!block) return;
  auto const start = reinterpret_cast<std::uintptr_t>(block);
  ShardOf(start).Erase(start);
  RawFree(block, alignment);
}

bool IsTracedBlockStart(void const* start) noexcept {
  auto const address = reinterpret_cast<std::uintptr_t>(start);
  return ShardOf(address).Contains(address);
}

bool FindTracedBlock(void const* address, void const*& start, std::size_t& size) noexcept {
  auto const target = reinterpret_cast<std::uintptr_t>(address);
  for (BlockShard& shard : Shards()) {
    std::uintptr_t blockStart = 0;
    if (shard.FindContaining(target, blockStart, size)) {
      start = reinterpret_cast<void const*>(blockStart);
      return true;
    }
  }
  return false;
}

}  // namespace orvan::detail
