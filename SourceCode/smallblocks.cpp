#include "smallblocks_p.h"

#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#define ORVAN_SMALL_BLOCKS_MMAP 1
#endif

#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#ifndef ORVAN_KERNEL_POOL_SMALL_BLOCKS
#define ORVAN_KERNEL_POOL_SMALL_BLOCKS 1
#endif

namespace orvan::detail {
namespace {

constexpr bool kPooled = ORVAN_KERNEL_POOL_SMALL_BLOCKS != 0;

// A slab is kSlabBytes aligned to kSlabBytes, so the slab of any address in it
// is the address rounded down. Its header is followed by the owner's bitmap of
// free blocks, the bitmap of live block starts (traced slabs: read by any
// thread), one byte per block with its size less one (traced slabs), and the
// blocks.
constexpr unsigned kSlabShift = 14;
static_assert(kSlabBytes == std::size_t{1} << kSlabShift);

constexpr std::uint32_t kClassSizes[] = {16, 32, 48, 64, 80, 96, 112, 128, 160, 192, 224, 256};
constexpr unsigned kClasses = sizeof kClassSizes / sizeof kClassSizes[0];
static_assert(kClassSizes[kClasses - 1] == kSmallBlockLimit);

// How long a slab that became empty is kept for the allocations to come, in
// milliseconds (SetEmptySlabDelay). Returning at once would hand the memory
// back to malloc, which trims it to the system, only to fault it in again at
// the next load.
constinit std::atomic<unsigned> g_EmptySlabDelay{2000};
// Counts changes of the delay, so that each heap applies a new one at its next
// emptied slab rather than at its next reading of the clock.
constinit std::atomic<unsigned> g_DelayChanges{0};

std::uint64_t NowMilliseconds() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

unsigned ClassOf(std::size_t size) {
  return size <= 128 ? static_cast<unsigned>((size - 1) >> 4)
                     : 8 + static_cast<unsigned>((size - 129) >> 5);
}

struct ThreadHeap;

// Slabs come from malloc in groups (the first groups of a heap of one, two,
// four and eight slabs, then sixteen), so that one heap's slabs lie together
// instead of each between the remnants that malloc's alignment leaves; a
// group goes back to malloc when none of its slabs is left.
constexpr unsigned kMaxSlabsPerGroup = 16;

struct SlabGroup {
  unsigned char* memory;
  std::uint32_t unused;    // slots without a slab, a bit each
  std::uint32_t allSlots;  // the bits of all its slots
  SlabGroup* prev;         // the owner's groups with an unused slot
  SlabGroup* next;
};

struct Slab {
  ThreadHeap* heap;  // the owner; heaps live for the whole process
  SlabGroup* group;
  std::uint32_t place;  // owner only; index in its class's heap of slabs with a free block
  std::uint32_t blockSize;
  std::uint32_t blockCount;
  std::uint32_t used;      // owner only; blocks freed remotely count until taken back
  std::uint32_t scanWord;  // owner only; no free block below this bitmap word
  std::uint16_t sizeClass;
  bool traced;
  bool listed;  // in its class's heap of slabs with a free block
  // Owner only: the heap's slabs without a live block, oldest first, and
  // since when this one is empty.
  Slab* olderEmpty;
  Slab* newerEmpty;
  std::uint64_t emptySince;
};

constexpr std::size_t AlignUp(std::size_t n, std::size_t a) { return (n + a - 1) / a * a; }

constexpr std::size_t kBitsOffset = AlignUp(sizeof(Slab), 8);

struct Layout {
  std::uint32_t count;  // blocks per slab
  std::uint32_t words;  // bitmap words of each bitmap
  std::uint32_t first;  // offset of the first block
};

constexpr Layout LayoutOf(std::uint32_t blockSize) {
  std::uint32_t count = static_cast<std::uint32_t>(kSlabBytes / blockSize);
  for (;; --count) {
    std::uint32_t const words = (count + 63) / 64;
    auto const first = static_cast<std::uint32_t>(
        AlignUp(kBitsOffset + 2 * 8 * std::size_t{words} + count, kSmallBlockAlignment));
    if (first + std::size_t{count} * blockSize <= kSlabBytes) return Layout{count, words, first};
  }
}

constexpr auto kLayouts = [] {
  struct {
    Layout of[kClasses];
  } table{};
  for (unsigned c = 0; c < kClasses; ++c) table.of[c] = LayoutOf(kClassSizes[c]);
  return table;
}();

std::uint64_t* FreeBits(Slab* s) {
  return reinterpret_cast<std::uint64_t*>(reinterpret_cast<unsigned char*>(s) + kBitsOffset);
}
std::uint64_t* LiveBits(Slab* s) { return FreeBits(s) + kLayouts.of[s->sizeClass].words; }
unsigned char* Sizes(Slab* s) {
  return reinterpret_cast<unsigned char*>(LiveBits(s) + kLayouts.of[s->sizeClass].words);
}
unsigned char* Blocks(Slab* s) {
  return reinterpret_cast<unsigned char*>(s) + kLayouts.of[s->sizeClass].first;
}
Slab* SlabOf(void const* address) {
  return reinterpret_cast<Slab*>(reinterpret_cast<std::uintptr_t>(address) & ~(kSlabBytes - 1));
}

// The map of slabs: one bit per kSlabBytes of address space, in leaves of
// 2^18 bits made on demand and never freed, so that asking about any address
// reads only the map. Addresses beyond kAddressBits never hold a slab (a
// slab that the system places there is given back).
constexpr unsigned kAddressBits = sizeof(void*) == 8 ? 48 : 32;
constexpr unsigned kMapLeafBits = 18;
constexpr unsigned kMapRootBits = kAddressBits - kSlabShift - kMapLeafBits;

struct MapLeaf {
  std::uint64_t words[(std::size_t{1} << kMapLeafBits) / 64];
};

constinit MapLeaf* g_SlabMap[std::size_t{1} << kMapRootBits] = {};
constinit std::mutex g_MapMutex;

// Counts FindPooledTraced calls reading a slab header; a slab is returned
// only after its map bit is clear and no finder is left.
constinit std::atomic<unsigned> g_Finders{0};

struct MapPosition {
  std::size_t root;
  std::size_t word;
  std::uint64_t bit;
};

bool PositionInMap(std::uintptr_t address, MapPosition& p) {
  if constexpr (sizeof(std::uintptr_t) > 4) {
    if ((static_cast<std::uint64_t>(address) >> kAddressBits) != 0) return false;
  }
  std::size_t const index = static_cast<std::size_t>(address >> kSlabShift);
  p.root = index >> kMapLeafBits;
  p.word = (index & ((std::size_t{1} << kMapLeafBits) - 1)) >> 6;
  p.bit = std::uint64_t{1} << (index & 63);
  return true;
}

MapLeaf* LoadLeaf(std::size_t root) {
  return std::atomic_ref<MapLeaf*>(g_SlabMap[root]).load(std::memory_order_acquire);
}

// Zero-filled memory straight from the system where it maps memory, so that
// neither the allocation hook nor a replaced operator new runs inside the
// pool; elsewhere from calloc.
void* MapZeroed(std::size_t bytes) {
#ifdef ORVAN_SMALL_BLOCKS_MMAP
  void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return memory == MAP_FAILED ? nullptr : memory;
#else
  return std::calloc(1, bytes);
#endif
}

void UnmapZeroed(void* memory, std::size_t bytes) {
  if (!memory) return;
#ifdef ORVAN_SMALL_BLOCKS_MMAP
  ::munmap(memory, bytes);
#else
  (void)bytes;
  std::free(memory);
#endif
}

bool MarkSlab(Slab* s, bool present) {
  MapPosition p;
  if (!PositionInMap(reinterpret_cast<std::uintptr_t>(s), p)) return false;
  MapLeaf* leaf = LoadLeaf(p.root);
  if (!leaf) {
    if (!present) return false;
    std::lock_guard<std::mutex> lock(g_MapMutex);
    leaf = LoadLeaf(p.root);
    if (!leaf) {
      leaf = static_cast<MapLeaf*>(MapZeroed(sizeof(MapLeaf)));
      if (!leaf) return false;
      std::atomic_ref<MapLeaf*>(g_SlabMap[p.root]).store(leaf, std::memory_order_release);
    }
  }
  std::atomic_ref<std::uint64_t> word(leaf->words[p.word]);
  if (present) {
    // Release: whoever sees the bit sees the initialised header.
    word.fetch_or(p.bit, std::memory_order_release);
  } else {
    word.fetch_and(~p.bit, std::memory_order_seq_cst);
  }
  return true;
}

// ---- Thread heaps

// The slabs of one class and kind that have a free block, as a binary
// min-heap by address: the lowest is at the top, and a slab enters or leaves
// in a logarithmic number of steps however the blocks die (a list sorted by
// address costs a walk per slab that regains a free block).
struct ClassList {
  Slab** slabs;
  std::uint32_t count;
  std::uint32_t capacity;

  Slab* Lowest() const { return count ? slabs[0] : nullptr; }
};

struct ThreadHeap {
  ClassList lists[2][kClasses];  // [traced][size class]
  std::atomic<void*> remote{
      nullptr};  // blocks freed by other threads, linked through their first word
  ThreadHeap* nextAbandoned = nullptr;
  Slab* oldestEmpty = nullptr;
  Slab* newestEmpty = nullptr;
  // The clock as last read, and slabs emptied since: a block that comes and
  // goes alone empties its slab every time, too often to read the clock.
  std::uint64_t now = 0;
  unsigned eventsSinceClock = 0;
  unsigned delayChangesSeen = 0;
  SlabGroup* openGroups = nullptr;
  unsigned groupsMade = 0;
  // Pooled blocks made here and not yet taken back, for the tests' block
  // counts (which the allocation hook no longer sees one by one).
  std::size_t live = 0;
  // Bytes of the blocks handed out here, ever: what the tests' allocation
  // counts add to the heap's.
  std::uint64_t madeBytes = 0;
};

// Heaps of threads that ended, waiting for a thread that starts allocating.
constinit std::mutex g_AbandonMutex;
constinit ThreadHeap* g_Abandoned = nullptr;

// Initial-exec: read at a fixed offset from the thread pointer, not through
// __tls_get_addr at every allocation and free. A few bytes of the static TLS
// that the C library keeps spare, also for a library loaded with dlopen.
[[gnu::tls_model("initial-exec")]] constinit thread_local ThreadHeap* t_Heap = nullptr;
// This thread's heap was handed on at its end.
[[gnu::tls_model("initial-exec")]] constinit thread_local bool t_HeapGone = false;

struct HeapHolder {
  ThreadHeap* heap = nullptr;
  ~HeapHolder() {
    t_Heap = nullptr;
    t_HeapGone = true;
    std::lock_guard<std::mutex> lock(g_AbandonMutex);
    heap->nextAbandoned = g_Abandoned;
    g_Abandoned = heap;
  }
};

ThreadHeap* CreateHeap() {
  if (t_HeapGone) return nullptr;  // in this thread's own teardown
  ThreadHeap* heap = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_AbandonMutex);
    if (g_Abandoned) {
      heap = g_Abandoned;
      g_Abandoned = heap->nextAbandoned;
      heap->nextAbandoned = nullptr;
    }
  }
  if (!heap) {
    void* memory = MapZeroed(sizeof(ThreadHeap));
    if (!memory) return nullptr;
    heap = new (memory) ThreadHeap();
  }
  // Registers the handing on at the thread's end (the first use of the
  // holder on this thread).
  thread_local HeapHolder holder;
  holder.heap = heap;
  t_Heap = heap;
  return heap;
}

void Put(ClassList& list, std::uint32_t place, Slab* s) {
  list.slabs[place] = s;
  s->place = place;
}

void SiftUp(ClassList& list, std::uint32_t place) {
  Slab* const s = list.slabs[place];
  while (place > 0) {
    std::uint32_t const parent = (place - 1) / 2;
    if (list.slabs[parent] < s) break;
    Put(list, place, list.slabs[parent]);
    place = parent;
  }
  Put(list, place, s);
}

void SiftDown(ClassList& list, std::uint32_t place) {
  Slab* const s = list.slabs[place];
  for (;;) {
    std::uint32_t child = 2 * place + 1;
    if (child >= list.count) break;
    if (child + 1 < list.count && list.slabs[child + 1] < list.slabs[child]) ++child;
    if (s < list.slabs[child]) break;
    Put(list, place, list.slabs[child]);
    place = child;
  }
  Put(list, place, s);
}

void Unlink(ClassList& list, Slab* s) {
  std::uint32_t const place = s->place;
  Slab* const last = list.slabs[--list.count];
  s->listed = false;
  if (place == list.count) return;
  Put(list, place, last);
  SiftDown(list, place);
  SiftUp(list, last->place);
}

// False when the heap's array cannot grow; the slab then stays unlisted (its
// free blocks wait until the next of its blocks dies).
bool Link(ClassList& list, Slab* s) {
  if (list.count == list.capacity) {
    std::uint32_t const capacity = list.capacity ? 2 * list.capacity : 64;
    void* grown = MapZeroed(std::size_t{capacity} * sizeof(Slab*));
    if (!grown) return false;
    if (list.count) std::memcpy(grown, list.slabs, std::size_t{list.count} * sizeof(Slab*));
    UnmapZeroed(list.slabs, std::size_t{list.capacity} * sizeof(Slab*));
    list.slabs = static_cast<Slab**>(grown);
    list.capacity = capacity;
  }
  s->listed = true;
  Put(list, list.count++, s);
  SiftUp(list, s->place);
  return true;
}

void MarkEmpty(ThreadHeap* heap, Slab* s) {
  s->emptySince = heap->now;
  s->olderEmpty = heap->newestEmpty;
  s->newerEmpty = nullptr;
  (heap->newestEmpty ? heap->newestEmpty->newerEmpty : heap->oldestEmpty) = s;
  heap->newestEmpty = s;
}

void UnmarkEmpty(ThreadHeap* heap, Slab* s) {
  (s->olderEmpty ? s->olderEmpty->newerEmpty : heap->oldestEmpty) = s->newerEmpty;
  (s->newerEmpty ? s->newerEmpty->olderEmpty : heap->newestEmpty) = s->olderEmpty;
  s->olderEmpty = s->newerEmpty = nullptr;
}

void ReturnSlab(Slab* s);

constexpr unsigned kEventsPerClockRead = 64;

// Returns the slabs that have been empty for longer than the delay, by the
// clock read at every slab made and every kEventsPerClockRead slabs emptied
// (a slab's time of emptying is the last reading before it).
void ReturnStaleSlabs(ThreadHeap* heap, bool madeSlab) {
  unsigned const delayChanges = g_DelayChanges.load(std::memory_order_relaxed);
  if (!madeSlab && ++heap->eventsSinceClock < kEventsPerClockRead &&
      delayChanges == heap->delayChangesSeen) {
    return;
  }
  heap->eventsSinceClock = 0;
  heap->delayChangesSeen = delayChanges;
  heap->now = NowMilliseconds();
  std::uint64_t const delay = g_EmptySlabDelay.load(std::memory_order_relaxed);
  while (Slab* s = heap->oldestEmpty) {
    if (heap->now - s->emptySince < delay) break;
    UnmarkEmpty(heap, s);
    if (s->listed) Unlink(heap->lists[s->traced][s->sizeClass], s);
    ReturnSlab(s);
  }
}

void OpenGroup(ThreadHeap* heap, SlabGroup* g) {
  g->prev = nullptr;
  g->next = heap->openGroups;
  if (g->next) g->next->prev = g;
  heap->openGroups = g;
}

void CloseGroup(ThreadHeap* heap, SlabGroup* g) {
  (g->prev ? g->prev->next : heap->openGroups) = g->next;
  if (g->next) g->next->prev = g->prev;
  g->prev = g->next = nullptr;
}

// Memory for a slab from the heap's groups, or null.
void* TakeSlabSlot(ThreadHeap* heap, SlabGroup*& group) {
  SlabGroup* g = heap->openGroups;
  if (!g) {
    unsigned const shift = heap->groupsMade < 4 ? heap->groupsMade : 4;
    unsigned const slots = 1u << shift;
    static_assert(kMaxSlabsPerGroup == 1u << 4);
    void* memory = std::aligned_alloc(kSlabBytes, slots * kSlabBytes);
    if (!memory) return nullptr;
    g = static_cast<SlabGroup*>(std::malloc(sizeof(SlabGroup)));
    if (!g) {
      std::free(memory);
      return nullptr;
    }
    std::uint32_t const all = (std::uint32_t{1} << slots) - 1;
    *g = SlabGroup{static_cast<unsigned char*>(memory), all, all, nullptr, nullptr};
    ++heap->groupsMade;
    OpenGroup(heap, g);
  }
  auto const slot = static_cast<unsigned>(std::countr_zero(g->unused));
  g->unused &= g->unused - 1;
  if (!g->unused) CloseGroup(heap, g);
  group = g;
  return g->memory + std::size_t{slot} * kSlabBytes;
}

void GiveBackSlabSlot(ThreadHeap* heap, SlabGroup* g, void* memory) {
  auto const slot =
      static_cast<unsigned>((static_cast<unsigned char*>(memory) - g->memory) / kSlabBytes);
  if (!g->unused) OpenGroup(heap, g);
  g->unused |= std::uint32_t{1} << slot;
  if (g->unused == g->allSlots) {
    CloseGroup(heap, g);
    std::free(g->memory);
    std::free(g);
  }
}

void ReturnSlab(Slab* s) {
  MarkSlab(s, false);
  // A finder that saw the bit before it went may be reading the header.
  while (g_Finders.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
  GiveBackSlabSlot(s->heap, s->group, s);
}

Slab* NewSlab(ThreadHeap* heap, bool traced, unsigned sizeClass) {
  ReturnStaleSlabs(heap, true);
  SlabGroup* group = nullptr;
  void* memory = TakeSlabSlot(heap, group);
  if (!memory) return nullptr;
  auto* s = static_cast<Slab*>(memory);
  Layout const layout = kLayouts.of[sizeClass];
  *s = Slab{};
  s->heap = heap;
  s->group = group;
  s->blockSize = kClassSizes[sizeClass];
  s->blockCount = layout.count;
  s->sizeClass = static_cast<std::uint16_t>(sizeClass);
  s->traced = traced;
  std::uint64_t* free = FreeBits(s);
  std::memset(free, 0, 2 * 8 * std::size_t{layout.words});
  for (std::uint32_t w = 0; w < layout.words; ++w) {
    std::uint32_t const inWord = layout.count - w * 64;
    free[w] = inWord >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << inWord) - 1;
  }
  ClassList& list = heap->lists[traced][sizeClass];
  if (!Link(list, s)) {
    GiveBackSlabSlot(heap, group, memory);
    return nullptr;
  }
  if (!MarkSlab(s, true)) {
    Unlink(list, s);
    GiveBackSlabSlot(heap, group, memory);
    return nullptr;
  }
  MarkEmpty(heap, s);
  return s;
}

void FreeOwn(ThreadHeap* heap, Slab* s, void* block) {
  auto const index =
      static_cast<std::uint32_t>((static_cast<unsigned char*>(block) - Blocks(s)) / s->blockSize);
  std::uint32_t const word = index / 64;
  FreeBits(s)[word] |= std::uint64_t{1} << (index % 64);
  if (word < s->scanWord) s->scanWord = word;
  ClassList& list = heap->lists[s->traced][s->sizeClass];
  if (!s->listed) Link(list, s);
  --heap->live;
  if (--s->used == 0) {
    MarkEmpty(heap, s);
    ReturnStaleSlabs(heap, false);
  }
}

void TakeBackRemoteFrees(ThreadHeap* heap) {
  void* block = heap->remote.exchange(nullptr, std::memory_order_acquire);
  while (block) {
    void* next;
    std::memcpy(&next, block, sizeof next);
    FreeOwn(heap, SlabOf(block), block);
    block = next;
  }
}

void* AllocatePooled(std::size_t size, bool traced) noexcept {
  ThreadHeap* heap = t_Heap;
  if (!heap && !(heap = CreateHeap())) return nullptr;
  if (heap->remote.load(std::memory_order_relaxed)) TakeBackRemoteFrees(heap);
  unsigned const sizeClass = ClassOf(size);
  ClassList& list = heap->lists[traced][sizeClass];
  Slab* s = list.Lowest();
  if (!s && !(s = NewSlab(heap, traced, sizeClass))) return nullptr;
  std::uint64_t* free = FreeBits(s);
  std::uint32_t word = s->scanWord;
  while (free[word] == 0) ++word;  // a listed slab has a free block
  auto const bit = static_cast<unsigned>(std::countr_zero(free[word]));
  free[word] &= free[word] - 1;
  s->scanWord = word;
  ++heap->live;
  heap->madeBytes += s->blockSize;
  if (s->used++ == 0) UnmarkEmpty(heap, s);
  if (s->used == s->blockCount) Unlink(list, s);
  std::uint32_t const index = word * 64 + bit;
  unsigned char* block = Blocks(s) + std::size_t{index} * s->blockSize;
  if (traced) {
    std::atomic_ref<unsigned char>(Sizes(s)[index])
        .store(static_cast<unsigned char>(size - 1), std::memory_order_relaxed);
    // Release: a finder that sees the bit sees the size.
    std::atomic_ref<std::uint64_t>(LiveBits(s)[word])
        .fetch_or(std::uint64_t{1} << bit, std::memory_order_release);
  }
  return block;
}

}  // namespace

bool IsSmallBlockPoolBuilt() noexcept { return kPooled; }

void SetEmptySlabDelay(unsigned milliseconds) noexcept {
  g_EmptySlabDelay.store(milliseconds, std::memory_order_relaxed);
  g_DelayChanges.fetch_add(1, std::memory_order_relaxed);
}

bool SlabHolds(void const* address) noexcept {
  MapPosition p;
  if (!PositionInMap(reinterpret_cast<std::uintptr_t>(address), p)) return false;
  MapLeaf* leaf = LoadLeaf(p.root);
  return leaf &&
         (std::atomic_ref<std::uint64_t>(leaf->words[p.word]).load(std::memory_order_acquire) &
          p.bit) != 0;
}

bool IsInSlab(void const* address) noexcept { return SlabHolds(address); }

std::size_t PooledBlocksOfThisThread() noexcept {
  ThreadHeap* const heap = t_Heap;
  if (!heap) return 0;
  if (heap->remote.load(std::memory_order_relaxed)) TakeBackRemoteFrees(heap);
  return heap->live;
}

void ReturnEmptySlabsOfThisThread() noexcept {
  ThreadHeap* const heap = t_Heap;
  if (!heap) return;
  if (heap->remote.load(std::memory_order_relaxed)) TakeBackRemoteFrees(heap);
  while (Slab* s = heap->oldestEmpty) {
    UnmarkEmpty(heap, s);
    if (s->listed) Unlink(heap->lists[s->traced][s->sizeClass], s);
    ReturnSlab(s);
  }
}

std::uint64_t PooledBytesMadeOnThisThread() noexcept {
  ThreadHeap* const heap = t_Heap;
  return heap ? heap->madeBytes : 0;
}

void* AllocateSmall(std::size_t size) noexcept {
  if (size == 0) size = 1;
  if (kPooled && size <= kSmallBlockLimit) {
    if (void* block = AllocatePooled(size, false)) return block;
  }
  return std::malloc(size);
}

void FreeSmall(void* block, std::size_t) noexcept {
  if (block && !FreeIfPooledBlock(block)) std::free(block);
}

void* AllocatePooledTraced(std::size_t size) noexcept {
  if (!kPooled || size == 0 || size > kSmallBlockLimit) return nullptr;
  return AllocatePooled(size, true);
}

bool FreeIfPooledBlock(void* block) noexcept {
  if (!SlabHolds(block)) return false;
  Slab* s = SlabOf(block);
  if (s->traced) {
    auto const index =
        static_cast<std::uint32_t>((static_cast<unsigned char*>(block) - Blocks(s)) / s->blockSize);
    std::atomic_ref<std::uint64_t>(LiveBits(s)[index / 64])
        .fetch_and(~(std::uint64_t{1} << (index % 64)), std::memory_order_release);
  }
  ThreadHeap* heap = s->heap;
  if (heap == t_Heap) {
    FreeOwn(heap, s, block);
    return true;
  }
  // Another thread's block (or this thread's heap is gone): the owner takes
  // it back at its next allocation.
  void* head = heap->remote.load(std::memory_order_relaxed);
  do {
    std::memcpy(block, &head, sizeof head);
  } while (!heap->remote.compare_exchange_weak(head, block, std::memory_order_release,
                                               std::memory_order_relaxed));
  return true;
}

bool IsPooledTracedStart(void const* start) noexcept {
  Slab* s = SlabOf(start);
  if (!s->traced) return false;
  auto const* bytes = static_cast<unsigned char const*>(start);
  if (bytes < Blocks(s)) return false;
  auto const offset = static_cast<std::size_t>(bytes - Blocks(s));
  if (offset % s->blockSize != 0) return false;
  auto const index = static_cast<std::uint32_t>(offset / s->blockSize);
  if (index >= s->blockCount) return false;
  return (std::atomic_ref<std::uint64_t>(LiveBits(s)[index / 64]).load(std::memory_order_acquire) >>
          (index % 64)) &
         1u;
}

bool FindPooledTraced(void const* address, void const*& start, std::size_t& size) noexcept {
  g_Finders.fetch_add(1, std::memory_order_seq_cst);
  bool found = false;
  if (SlabHolds(address)) {
    Slab* s = SlabOf(address);
    auto const* bytes = static_cast<unsigned char const*>(address);
    if (s->traced && bytes >= Blocks(s)) {
      auto const index =
          static_cast<std::uint32_t>(static_cast<std::size_t>(bytes - Blocks(s)) / s->blockSize);
      if (index < s->blockCount && ((std::atomic_ref<std::uint64_t>(LiveBits(s)[index / 64])
                                         .load(std::memory_order_acquire) >>
                                     (index % 64)) &
                                    1u)) {
        unsigned char const* blockStart = Blocks(s) + std::size_t{index} * s->blockSize;
        std::size_t const blockSize =
            std::size_t{
                std::atomic_ref<unsigned char>(Sizes(s)[index]).load(std::memory_order_relaxed)} +
            1;
        if (static_cast<std::size_t>(bytes - blockStart) < blockSize) {
          start = blockStart;
          size = blockSize;
          found = true;
        }
      }
    }
  }
  g_Finders.fetch_sub(1, std::memory_order_release);
  return found;
}

}  // namespace orvan::detail
