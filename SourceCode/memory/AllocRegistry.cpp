// The allocation registry and the tracker of live blocks behind ORVAN_NEW.
//
// Portable: what it needs from the platform (seeing every free, and keeping
// its own allocations away from the hook) comes through AllocHook_p.h.
//
// Invariants, all under g_Mutex:
// - every live st_TrackedBlock is in the index under its allocation address
//   and in the age list (g_pOldest ... g_pNewest); the others are on the
//   free list g_pFreeBlocks;
// - a tracked block's record, when it has one, is in its file's list;
//   ClearAllocationRegistry takes the records away from the blocks first.
// Whoever holds g_Mutex also holds a bypass: a free of the registry's own
// memory on that thread must not come back here for the lock it holds.
#include "allocregistry_p.h"
#include "base.h"
#include "containers/Hash_p.h"
#include "debug.h"
#include "memory/AllocHook.h"
#include "memory/AllocHook_p.h"
#include "memory/AllocRegistry_p.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace orvan {
namespace {

static_assert(sizeof(void*) != 4 || sizeof(st_AllocRecord) == 32,
              "a record is 32 bytes on a 32-bit system");

constinit std::mutex g_Mutex;

// The registry proper.
constinit st_FileAlloc* g_pFiles = nullptr;
constinit st_AllocRecord* g_pFreeRecords = nullptr;
constinit unsigned int g_Sequence = 0;
constinit unsigned int g_GlobalCurrent = 0;
constinit unsigned int g_GlobalPeak = 0;
// The file record found last: call sites allocate in runs, so most lookups
// end here after one comparison instead of walking the list.
constinit st_FileAlloc* g_pLastFile = nullptr;

// The tracker.
struct st_TrackedBlock {
  st_TrackedBlock* older;
  st_TrackedBlock* newer;  // the next free block while on the free list
  void* allocation;        // the index's key
  void* user;
  std::size_t size;
  char const* file;
  int line;
  unsigned int sequence;
  st_AllocRecord* record;  // null once the registry was cleared
};

// The index of the live blocks by allocation address: open addressing over
// block pointers with linear probing, at most half full, and deletion by
// shifting the following entries back, so that no slot is ever a tombstone.
// Its slots and the blocks come from malloc (under the bypass) and are never
// given back, only reused: blocks are freed during static teardown too, after
// any destructor here would have run. A tracked allocation costs no heap
// operation of its own once the table and the free list have grown.
constinit st_TrackedBlock** g_pSlots = nullptr;
constinit std::size_t g_SlotMask = 0;  // the slot count less one, once there are slots
constinit std::size_t g_SlotsUsed = 0;
constinit st_TrackedBlock* g_pFreeBlocks = nullptr;
constexpr std::size_t kFirstSlots = 1024;
constexpr std::size_t kNoSlot = SIZE_MAX;
constinit st_TrackedBlock* g_pOldest = nullptr;
constinit st_TrackedBlock* g_pNewest = nullptr;
constinit unsigned int g_TrackSequence = 0;
// Read without the lock by every free once armed: 0 means nothing to find.
constinit std::atomic<std::size_t> g_TrackedCount{0};
constinit std::atomic<bool> g_CheckAlways{false};
constinit std::atomic<bool> g_LeakCheck{false};
constinit std::atomic<long long> g_TrackedAllocations{0};
constinit std::atomic<long long> g_TrackedBytes{0};
constinit char g_ReportFile[4096] = {};

// Damage found on this thread while its free held the lock, reported after.
struct st_Damage {
  char const* file;
  int line;
  std::size_t size;
  void const* user;
};
constexpr int kPendingDamage = 8;
constinit thread_local st_Damage t_Pending[kPendingDamage] = {};
// Read after every free once armed: initial-exec, one offset from the thread
// pointer instead of a call into the dynamic loader (the hook that calls it
// needs the library loaded with the program anyway).
[[gnu::tls_model("initial-exec")]] constinit thread_local int t_PendingCount = 0;

// Addresses in reports: all hex digits of a pointer, upper case.
constexpr int kAddressDigits = static_cast<int>(2 * sizeof(void*));
unsigned long long AddressValue(void const* address) {
  return static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(address));
}

// REQUIRES (all below up to the public functions): g_Mutex held, and a bypass
// for those that allocate.

// Fibonacci hashing: the low bits of an address are its alignment, the
// multiplication carries the others into the top bits that are kept.
std::size_t HomeSlot(void const* allocation) {
  auto const address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(allocation));
  return static_cast<std::size_t>((address * kernel::detail::kGoldenRatio64) >> 32) & g_SlotMask;
}

std::size_t FindSlot(void const* allocation) {
  if (!g_pSlots) return kNoSlot;
  for (std::size_t slot = HomeSlot(allocation);; slot = (slot + 1) & g_SlotMask) {
    st_TrackedBlock const* const block = g_pSlots[slot];
    if (!block) return kNoSlot;
    if (block->allocation == allocation) return slot;
  }
}

void PlaceInSlots(st_TrackedBlock* block) {
  std::size_t slot = HomeSlot(block->allocation);
  while (g_pSlots[slot]) slot = (slot + 1) & g_SlotMask;
  g_pSlots[slot] = block;
}

// Makes room for one more block; false (nothing changed) without memory.
bool RoomForOneMore() {
  if (g_pSlots && (g_SlotsUsed + 1) * 2 <= g_SlotMask + 1) return true;
  std::size_t const oldCount = g_pSlots ? g_SlotMask + 1 : 0;
  std::size_t const count = oldCount ? oldCount * 2 : kFirstSlots;
  auto** const slots = static_cast<st_TrackedBlock**>(std::calloc(count, sizeof(st_TrackedBlock*)));
  if (!slots) return false;
  st_TrackedBlock** const old = g_pSlots;
  g_pSlots = slots;
  g_SlotMask = count - 1;
  for (std::size_t i = 0; i < oldCount; ++i) {
    if (old[i]) PlaceInSlots(old[i]);
  }
  std::free(old);
  return true;
}

// Empties `slot` and moves back each following entry of the run that may
// stand there, so that every entry stays reachable from its home slot.
void EraseSlot(std::size_t slot) {
  for (std::size_t next = (slot + 1) & g_SlotMask;; next = (next + 1) & g_SlotMask) {
    st_TrackedBlock* const block = g_pSlots[next];
    if (!block) break;
    // It may fill the hole when its home lies cyclically at or before the
    // hole, i.e. it is at least as far from home as the hole is from it.
    std::size_t const home = HomeSlot(block->allocation);
    if (((next - home) & g_SlotMask) >= ((next - slot) & g_SlotMask)) {
      g_pSlots[slot] = block;
      slot = next;
    }
  }
  g_pSlots[slot] = nullptr;
  --g_SlotsUsed;
}

// A block for the index, from the free list or the heap; null without memory.
st_TrackedBlock* TakeBlock() {
  st_TrackedBlock* block = g_pFreeBlocks;
  if (block) {
    g_pFreeBlocks = block->newer;
    return block;
  }
  return static_cast<st_TrackedBlock*>(std::malloc(sizeof(st_TrackedBlock)));
}

// Written only under g_Mutex; read without it by every free once armed.
void AddToTrackedCount(std::size_t value, bool add) {
  std::size_t const count = g_TrackedCount.load(std::memory_order_relaxed);
  g_TrackedCount.store(add ? count + value : count - value, std::memory_order_release);
}

void RaiseGlobal(unsigned int size) {
  g_GlobalCurrent += size;
  if (g_GlobalCurrent > g_GlobalPeak) g_GlobalPeak = g_GlobalCurrent;
}

st_AllocRecord* Record(char const* file, int line, unsigned int size, void* address, bool flag) {
  if (!file) file = "unknown";
  st_AllocRecord* record = g_pFreeRecords;
  if (record) {
    g_pFreeRecords = record->next;
  } else {
    record = static_cast<st_AllocRecord*>(std::malloc(sizeof(st_AllocRecord)));
    if (!record) return nullptr;
  }
  // Compared as stored, cut to 255 characters, so that a longer name finds
  // its own cut form: strncmp over 255 characters is that comparison.
  constexpr std::size_t kNameLength = sizeof st_FileAlloc::name - 1;
  st_FileAlloc* owner = g_pLastFile;
  if (!owner || std::strncmp(owner->name, file, kNameLength) != 0) {
    owner = g_pFiles;
    while (owner && std::strncmp(owner->name, file, kNameLength) != 0) owner = owner->next;
  }
  if (!owner) {
    owner = static_cast<st_FileAlloc*>(std::malloc(sizeof(st_FileAlloc)));
    if (!owner) {
      record->next = g_pFreeRecords;
      g_pFreeRecords = record;
      return nullptr;
    }
    std::size_t const length = strnlen(file, kNameLength);
    std::memcpy(owner->name, file, length);
    owner->name[length] = '\0';
    owner->current = 0;
    owner->peak = 0;
    owner->allocations = nullptr;
    owner->next = g_pFiles;
    g_pFiles = owner;
  }
  g_pLastFile = owner;
  record->previous = nullptr;
  record->next = owner->allocations;
  if (record->next) record->next->previous = record;
  owner->allocations = record;
  record->file = owner;
  record->sequence = g_Sequence++;
  record->line = line;
  record->size = size;
  record->address = address;
  record->flag = flag;
  owner->current += size;
  if (owner->current > owner->peak) owner->peak = owner->current;
  RaiseGlobal(size);
  return record;
}

void Unrecord(st_AllocRecord* record) {
  st_FileAlloc* owner = record->file;
  owner->current -= record->size;
  g_GlobalCurrent -= record->size;
  if (record->previous) {
    record->previous->next = record->next;
  } else {
    owner->allocations = record->next;
  }
  if (record->next) record->next->previous = record->previous;
  record->next = g_pFreeRecords;
  g_pFreeRecords = record;
}

bool GuardIntact(st_TrackedBlock const& block) {
  auto const* guard = static_cast<unsigned char const*>(block.user) + block.size;
  for (std::size_t i = 0; i < detail::kTrackGuardBytes; ++i) {
    if (guard[i] != detail::kTrackGuardByte) return false;
  }
  return true;
}

void NotePending(st_TrackedBlock const& block) {
  if (t_PendingCount < kPendingDamage) {
    t_Pending[t_PendingCount++] = st_Damage{block.file, block.line, block.size, block.user};
  }
}

unsigned int CheckAllLocked() {
  unsigned int damaged = 0;
  for (st_TrackedBlock const* block = g_pOldest; block; block = block->newer) {
    if (!GuardIntact(*block)) {
      NotePending(*block);
      ++damaged;
    }
  }
  return damaged;
}

void AppendToReportFile(char const* text) {
  if (g_ReportFile[0] == '\0') return;
  std::FILE* file = std::fopen(g_ReportFile, "ab");
  if (!file) return;
  std::fputs(text, file);
  std::fclose(file);
}

class cl_Locked {
 public:
  cl_Locked() : m_Lock(g_Mutex) {}

 private:
  // The bypass first: taking the lock may not allocate, but what follows does.
  detail::cl_HookBypass m_Bypass;
  std::lock_guard<std::mutex> m_Lock;
};

// Writes the leak report when the process ends. Constructed while the library
// loads, so it is destroyed after everything made later: the singletons and
// the host's static objects have freed what they own by then.
struct st_LeakReporter {
  constexpr st_LeakReporter() = default;
  ~st_LeakReporter();
};

void WriteLeak(detail::st_TrackedBlockView const& block, void* context) {
  auto* file = static_cast<std::FILE*>(context);
  std::fprintf(file, "%s(%d) : {%u} normal block at 0x%0*llX, %u bytes long.\r\n",
               block.file ? block.file : "unknown", block.line, block.sequence, kAddressDigits,
               AddressValue(block.user), static_cast<unsigned int>(block.size));
}

st_LeakReporter::~st_LeakReporter() {
  if (!g_LeakCheck.load(std::memory_order_acquire)) return;
  cl_Locked locked;
  if (!g_pOldest || g_ReportFile[0] == '\0') return;
  std::FILE* file = std::fopen(g_ReportFile, "ab");
  if (!file) return;
  std::fputs("Detected memory leaks!\r\nDumping objects ->\r\n", file);
  detail::VisitTrackedBlocks(&WriteLeak, file);
  std::fputs("Object dump complete.\r\n", file);
  std::fclose(file);
}

constinit st_LeakReporter g_LeakReporter;

}  // namespace

void RecordAllocation(char const* file, int line, unsigned int size, void* address, bool flag) {
  cl_Locked locked;
  Record(file, line, size, address, flag);
}

void RemoveAllocation(void* address) {
  cl_Locked locked;
  for (st_FileAlloc* owner = g_pFiles; owner; owner = owner->next) {
    for (st_AllocRecord* record = owner->allocations; record; record = record->next) {
      if (record->address != address) continue;
      // A tracked block keeps its place in the tracker, without a record.
      for (st_TrackedBlock* block = g_pOldest; block; block = block->newer) {
        if (block->record == record) block->record = nullptr;
      }
      Unrecord(record);
      return;
    }
  }
}

void ClearAllocationRegistry() {
  cl_Locked locked;
  for (st_TrackedBlock* block = g_pOldest; block; block = block->newer) block->record = nullptr;
  while (st_AllocRecord* record = g_pFreeRecords) {
    g_pFreeRecords = record->next;
    std::free(record);
  }
  while (st_FileAlloc* owner = g_pFiles) {
    g_pFiles = owner->next;
    while (st_AllocRecord* record = owner->allocations) {
      owner->allocations = record->next;
      std::free(record);
    }
    std::free(owner);
  }
  g_pLastFile = nullptr;
  g_Sequence = 0;
  g_GlobalCurrent = 0;
  g_GlobalPeak = 0;
}

namespace detail {

cl_RegistryLock::cl_RegistryLock() { g_Mutex.lock(); }
cl_RegistryLock::~cl_RegistryLock() { g_Mutex.unlock(); }

st_FileAlloc* FirstFileAlloc() { return g_pFiles; }
unsigned int GlobalCurrent() { return g_GlobalCurrent; }
unsigned int GlobalPeak() { return g_GlobalPeak; }

void VisitTrackedBlocks(void (*visit)(st_TrackedBlockView const& block, void* context),
                        void* context) {
  for (st_TrackedBlock const* block = g_pOldest; block; block = block->newer) {
    visit(st_TrackedBlockView{block->user, block->size, block->file, block->line, block->sequence},
          context);
  }
}

unsigned int CheckTrackedBlocks() {
  unsigned int damaged = 0;
  {
    cl_Locked locked;
    damaged = CheckAllLocked();
  }
  ReportPendingDamage();
  return damaged;
}

void SetCheckAlways(bool always) { g_CheckAlways.store(always, std::memory_order_release); }
void SetLeakCheck(bool on) { g_LeakCheck.store(on, std::memory_order_release); }
bool IsLeakCheckOn() { return g_LeakCheck.load(std::memory_order_acquire); }

void SetReportFile(char const* path) {
  cl_Locked locked;
  std::snprintf(g_ReportFile, sizeof g_ReportFile, "%s", path ? path : "");
}

void GetTrackingCounters(long long& allocations, long long& bytes) {
  allocations = g_TrackedAllocations.load(std::memory_order_relaxed);
  bytes = g_TrackedBytes.load(std::memory_order_relaxed);
}

void ResetTrackingCounters() {
  // Under the lock, as every write of the counters is.
  cl_Locked locked;
  g_TrackedAllocations.store(0, std::memory_order_relaxed);
  g_TrackedBytes.store(0, std::memory_order_relaxed);
}

void TrackBlock(void* allocation, void* user, std::size_t size, st_AllocSite const& site,
                bool root) noexcept {
  if (!IsAllocHookBuilt()) return;
  std::memset(static_cast<unsigned char*>(user) + size, kTrackGuardByte, kTrackGuardBytes);
  {
    cl_Locked locked;
    // An allocation address is live once; a stale entry would mean a free
    // went by unseen, and the fresh block replaces it. Without memory for
    // the entry the block stays untracked, as a plain allocation.
    st_TrackedBlock* block = nullptr;
    if (std::size_t const slot = FindSlot(allocation); slot != kNoSlot) {
      block = g_pSlots[slot];
      if (block->record) Unrecord(block->record);
      (block->older ? block->older->newer : g_pOldest) = block->newer;
      (block->newer ? block->newer->older : g_pNewest) = block->older;
      AddToTrackedCount(1, false);
    } else {
      if (!RoomForOneMore()) return;
      block = TakeBlock();
      if (!block) return;
      block->allocation = allocation;
      PlaceInSlots(block);
      ++g_SlotsUsed;
    }
    block->user = user;
    block->size = size;
    block->file = site.m_File;
    block->line = site.m_Line;
    block->sequence = g_TrackSequence++;
    block->record = Record(site.m_File, site.m_Line, static_cast<unsigned int>(size), user, root);
    block->newer = nullptr;
    block->older = g_pNewest;
    (g_pNewest ? g_pNewest->newer : g_pOldest) = block;
    g_pNewest = block;
    AddToTrackedCount(1, true);
    ArmFreePath();
    // Written under the lock only (Reset takes it too): no read-modify-write.
    g_TrackedAllocations.store(g_TrackedAllocations.load(std::memory_order_relaxed) + 1,
                               std::memory_order_relaxed);
    g_TrackedBytes.store(
        g_TrackedBytes.load(std::memory_order_relaxed) + static_cast<long long>(size),
        std::memory_order_relaxed);
    if (g_CheckAlways.load(std::memory_order_relaxed)) CheckAllLocked();
  }
  ReportPendingDamage();
}

void ForgetTrackedAllocation(void* allocation) noexcept {
  if (g_TrackedCount.load(std::memory_order_acquire) == 0) return;
  std::lock_guard<std::mutex> lock(g_Mutex);
  std::size_t const slot = FindSlot(allocation);
  if (slot == kNoSlot) return;
  st_TrackedBlock& block = *g_pSlots[slot];
  bool const checkAll = g_CheckAlways.load(std::memory_order_relaxed);
  if (!checkAll && !GuardIntact(block)) NotePending(block);
  if (block.record) Unrecord(block.record);
  (block.older ? block.older->newer : g_pOldest) = block.newer;
  (block.newer ? block.newer->older : g_pNewest) = block.older;
  if (checkAll) {
    // The freed block last, so that a damaged one is named once.
    if (!GuardIntact(block)) NotePending(block);
    CheckAllLocked();
  }
  EraseSlot(slot);
  block.newer = g_pFreeBlocks;
  g_pFreeBlocks = &block;
  AddToTrackedCount(1, false);
}

void ReportPendingDamage() noexcept {
  int const count = t_PendingCount;
  if (count == 0) return;
  t_PendingCount = 0;
  for (int i = 0; i < count; ++i) {
    st_Damage const damage = t_Pending[i];
    char text[256];
    std::snprintf(text, sizeof text,
                  "cl_MemDump : Damage behind a block of %u bytes at 0x%0*llX: its guard bytes "
                  "were overwritten",
                  static_cast<unsigned int>(damage.size), kAddressDigits,
                  AddressValue(damage.user));
    ReportAssertion(text, damage.file ? damage.file : "unknown", damage.line);
    char line[512];
    std::snprintf(line, sizeof line, "%s(%d) : %s\r\n", damage.file ? damage.file : "unknown",
                  damage.line, text);
    cl_Locked locked;
    AppendToReportFile(line);
  }
}

}  // namespace detail
}  // namespace orvan
