#include "smallblocks_p.h"
#include "tracedheap_p.h"

#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#define ORVAN_TRACED_HEAP_MMAP 1
#endif

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

namespace orvan::detail {
namespace {

// Block starts are recorded in a bitmap over the whole address space: one bit
// per granule of kGranule bytes, set when a live traced block starts there.
// The bitmap is a four-level radix tree (a root of 2^16 entries, then 2^16,
// then 2^12, then leaves of 2^16 bits covering 1 MiB each) whose nodes are
// made on demand and never freed, so that a lookup, given any address at
// all, only ever reads the tree's own memory, never the memory around the
// address. Blocks that the heap hands out next to each other share a leaf
// word, which keeps registration cheap and cache-friendly however many blocks
// are alive.
//
// The size of a block lives in a header right in front of its start (the last
// word of kGranule bytes, or of the alignment when that is larger), inside the
// same operator new allocation. Only FindTracedBlock reads it, and only for a
// start whose bit it saw set while frees wait for it (see FindTracedBlock).
//
// Nothing here holds a pointer to a block: the tree has bits, the header a
// size, so a leak checker that scans memory for pointers still reports leaked
// root objects.

constexpr std::size_t kGranule = __STDCPP_DEFAULT_NEW_ALIGNMENT__;
static_assert(std::has_single_bit(kGranule) && kGranule >= sizeof(std::size_t));
constexpr unsigned kGranuleShift = std::countr_zero(kGranule);

// Granule positions: leaf bits, then leaves per region, regions per area, and
// areas under the root, together the whole 64-bit address space.
constexpr unsigned kLeafBits = 16;
constexpr unsigned kRegionBits = 12;
constexpr unsigned kAreaBits = 16;
constexpr unsigned kRootBits = 64 - kGranuleShift - kLeafBits - kRegionBits - kAreaBits;

constexpr unsigned kRegionShift = kLeafBits;                 // granule position -> leaf
constexpr unsigned kAreaShift = kRegionShift + kRegionBits;  // -> region
constexpr unsigned kRootShift = kAreaShift + kAreaBits;      // -> area

constexpr std::size_t kLeafWords = (std::size_t{1} << kLeafBits) / 64;

// Nodes are plain arrays in zero-filled memory, read and written through
// std::atomic_ref: constructing atomics would touch (and commit) every page.
struct Leaf {
  std::uint64_t words[kLeafWords];
};
struct Region {
  Leaf* leaves[std::size_t{1} << kRegionBits];
};
struct Area {
  Region* regions[std::size_t{1} << kAreaBits];
};

constinit Area* g_Root[std::size_t{1} << kRootBits] = {};

// Serialises the creation of nodes (rare: once per MiB of heap at most).
constinit std::mutex g_GrowMutex;

// How many FindTracedBlock calls are reading headers; a free waits for zero
// after clearing its bit (see FindTracedBlock).
constinit std::atomic<unsigned> g_Finders{0};

template <class T>
T* Load(T*& slot, std::memory_order order = std::memory_order_acquire) {
  return std::atomic_ref<T*>(slot).load(order);
}

std::uint64_t LoadWord(std::uint64_t& word, std::memory_order order) {
  return std::atomic_ref<std::uint64_t>(word).load(order);
}

// Zero-filled memory for a node, never from operator new: a replaced global
// operator new may allocate root objects itself. Where the system maps memory
// directly, nodes come from there, where no leak checker looks for pointers
// (a bitmap word may happen to look like one); elsewhere from calloc.
template <class T>
T* MapNode() {
#ifdef ORVAN_TRACED_HEAP_MMAP
  void* memory =
      ::mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return memory == MAP_FAILED ? nullptr : static_cast<T*>(memory);
#else
  return static_cast<T*>(std::calloc(1, sizeof(T)));
#endif
}

template <class T>
T* Child(T*& slot) {
  if (T* node = Load(slot)) return node;
  std::lock_guard<std::mutex> lock(g_GrowMutex);
  if (T* node = Load(slot, std::memory_order_relaxed)) return node;
  T* node = MapNode<T>();
  if (node) std::atomic_ref<T*>(slot).store(node, std::memory_order_release);
  return node;
}

struct Position {
  std::uint64_t granule;  // the address divided by kGranule

  std::size_t Root() const { return static_cast<std::size_t>(granule >> kRootShift); }
  std::size_t InArea() const {
    return static_cast<std::size_t>(granule >> kAreaShift) & ((std::size_t{1} << kAreaBits) - 1);
  }
  std::size_t InRegion() const {
    return static_cast<std::size_t>(granule >> kRegionShift) &
           ((std::size_t{1} << kRegionBits) - 1);
  }
  std::size_t Word() const { return static_cast<std::size_t>(granule >> 6) & (kLeafWords - 1); }
  std::uint64_t Bit() const { return std::uint64_t{1} << (granule & 63); }
};

Position PositionOf(std::uintptr_t address) {
  return Position{static_cast<std::uint64_t>(address) >> kGranuleShift};
}

// The leaf holding the bit of `p`, or null when none was ever made.
Leaf* FindLeaf(Position p) {
  Area* area = Load(g_Root[p.Root()]);
  if (!area) return nullptr;
  Region* region = Load(area->regions[p.InArea()]);
  if (!region) return nullptr;
  return Load(region->leaves[p.InRegion()]);
}

// The leaf holding the bit of `p`, made on the way when missing; null only
// when the system refuses the memory.
Leaf* MakeLeaf(Position p) {
  Area* area = Child(g_Root[p.Root()]);
  if (!area) return nullptr;
  Region* region = Child(area->regions[p.InArea()]);
  if (!region) return nullptr;
  return Child(region->leaves[p.InRegion()]);
}

// The granule position of the last start at or below `limit`; false when
// there is none. Skips missing nodes whole, so it is bounded by the tree.
bool LastStartAtOrBelow(std::uint64_t limit, std::uint64_t& found) {
  std::uint64_t pos = limit;
  // Moves `pos` to the last granule below the node of 2^shift granules that
  // holds it; false when that node was the first.
  auto const skipBelow = [&pos](unsigned shift) {
    std::uint64_t const node = pos >> shift;
    if (node == 0) return false;
    pos = (node << shift) - 1;
    return true;
  };
  for (;;) {
    Position const p{pos};
    Area* area = Load(g_Root[p.Root()]);
    if (!area) {
      if (!skipBelow(kRootShift)) return false;
      continue;
    }
    Region* region = Load(area->regions[p.InArea()]);
    if (!region) {
      if (!skipBelow(kAreaShift)) return false;
      continue;
    }
    Leaf* leaf = Load(region->leaves[p.InRegion()]);
    if (leaf) {
      std::size_t word = p.Word();
      unsigned const bit = static_cast<unsigned>(pos & 63);
      std::uint64_t bits = LoadWord(leaf->words[word], std::memory_order_seq_cst);
      if (bit != 63) bits &= (std::uint64_t{2} << bit) - 1;
      for (;;) {
        if (bits) {
          std::uint64_t const leafStart = pos & ~((std::uint64_t{1} << kLeafBits) - 1);
          found = leafStart + word * 64 + static_cast<unsigned>(std::bit_width(bits) - 1);
          return true;
        }
        if (word == 0) break;
        --word;
        bits = LoadWord(leaf->words[word], std::memory_order_seq_cst);
      }
    }
    if (!skipBelow(kRegionShift)) return false;
  }
}

bool IsOverAligned(std::size_t alignment) { return alignment > __STDCPP_DEFAULT_NEW_ALIGNMENT__; }

std::size_t HeaderSize(std::size_t alignment) {
  return alignment > kGranule ? alignment : kGranule;
}

void RawFree(void* block, std::size_t alignment) noexcept {
  if (IsOverAligned(alignment)) {
    ::operator delete (block, std::align_val_t{alignment});
  } else {
    ::operator delete(block);
  }
}

std::size_t StoredSize(std::uintptr_t start) {
  std::size_t size;
  std::memcpy(&size, reinterpret_cast<void const*>(start - sizeof size), sizeof size);
  return size;
}

}  // namespace

void* AllocateTracedBlock(std::size_t size, std::size_t alignment) noexcept {
  if (size == 0) size = 1;
  if (alignment <= kSmallBlockAlignment && size <= kSmallBlockLimit) {
    if (void* block = AllocatePooledTraced(size)) return block;
  }
  return AllocateUnpooledTracedBlock(size, alignment);
}

void* AllocateUnpooledTracedBlock(std::size_t size, std::size_t alignment) noexcept {
  if (size == 0) size = 1;
  std::size_t const header = HeaderSize(alignment);
  if (size > SIZE_MAX - header) return nullptr;
  void* block = IsOverAligned(alignment)
                    ? ::operator new (header + size, std::align_val_t{alignment}, std::nothrow)
                    : ::operator new(header + size, std::nothrow);
  if (!block) return nullptr;
  auto* const startBytes = static_cast<unsigned char*>(block) + header;
  auto const start = reinterpret_cast<std::uintptr_t>(startBytes);
  // An operator new that ignored the alignment it owes would leave the start
  // between two bits; such a block cannot be recorded.
  Leaf* leaf = start % kGranule == 0 ? MakeLeaf(PositionOf(start)) : nullptr;
  if (!leaf) {
    RawFree(block, alignment);
    return nullptr;
  }
  std::memcpy(startBytes - sizeof size, &size, sizeof size);
  Position const p = PositionOf(start);
  // Release: a finder that sees the bit also sees the size in the header.
  std::atomic_ref<std::uint64_t>(leaf->words[p.Word()])
      .fetch_or(p.Bit(), std::memory_order_release);
  return startBytes;
}

void FreeTracedBlock(void* block, std::size_t alignment) noexcept {
  if (!block || FreeIfPooledBlock(block)) return;
  auto const start = reinterpret_cast<std::uintptr_t>(block);
  Position const p = PositionOf(start);
  if (Leaf* leaf = FindLeaf(p)) {
    std::atomic_ref<std::uint64_t>(leaf->words[p.Word()])
        .fetch_and(~p.Bit(), std::memory_order_seq_cst);
    // A finder that saw the bit before it went may be reading the header.
    while (g_Finders.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
  }
  RawFree(static_cast<unsigned char*>(block) - HeaderSize(alignment), alignment);
}

void* TracedBlockAllocation(void* start, std::size_t alignment) noexcept {
  if (SlabHolds(start)) return nullptr;  // part of a slab, never seen by the allocator alone
  return static_cast<unsigned char*>(start) - HeaderSize(alignment);
}

bool IsTracedBlockStart(void const* start) noexcept {
  if (SlabHolds(start)) return IsPooledTracedStart(start);
  auto const address = reinterpret_cast<std::uintptr_t>(start);
  if (address % kGranule != 0) return false;
  Position const p = PositionOf(address);
  Leaf* leaf = FindLeaf(p);
  return leaf && (LoadWord(leaf->words[p.Word()], std::memory_order_acquire) & p.Bit()) != 0;
}

bool FindTracedBlock(void const* address, void const*& start, std::size_t& size) noexcept {
  // No heap block overlaps a slab, so the bitmap has nothing to add there.
  if (SlabHolds(address)) return FindPooledTraced(address, start, size);
  auto const target = reinterpret_cast<std::uintptr_t>(address);
  // Blocks do not overlap, so only the last start at or below the address can
  // be that of a block around it. Its header is read while g_Finders counts
  // this call: a free clears its bit first and then waits for no finders, and
  // in the single order of these operations either the bit was seen cleared
  // or the free sees this finder and keeps the block until it is done.
  g_Finders.fetch_add(1, std::memory_order_seq_cst);
  std::uint64_t granule = 0;
  bool found = false;
  if (LastStartAtOrBelow(PositionOf(target).granule, granule)) {
    auto const blockStart = static_cast<std::uintptr_t>(granule << kGranuleShift);
    std::size_t const blockSize = StoredSize(blockStart);
    if (target - blockStart < blockSize) {
      start = reinterpret_cast<void const*>(blockStart);
      size = blockSize;
      found = true;
    }
  }
  g_Finders.fetch_sub(1, std::memory_order_release);
  return found;
}

}  // namespace orvan::detail
