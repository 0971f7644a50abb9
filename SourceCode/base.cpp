// cl_Root: object IDs, kind tests and casts along the class records, and the
// allocation of root objects in the traced heap. The records and the registry
// that files them are in ClassRegistrar.cpp.
#include "base.h"

#include "allocregistry_p.h"
#include "oidreserve_p.h"
#include "tracedheap_p.h"

#include <atomic>
#include <cstdint>
#include <new>

namespace orvan {

namespace {
std::atomic<std::uint32_t> g_LastOID{0};
// Threads inside a cl_ReservedOIDScope: while there are none, handing out an
// ID reads no thread-local state. A thread sees its own count in order.
std::atomic<int> g_ReservingThreads{0};
thread_local std::uint32_t t_NextReserved = 0;
thread_local std::uint32_t t_ReservedLeft = 0;
}  // namespace

// Only this constructor draws an ID; the defaulted copy constructor bypasses it and takes over the
// original's ID.
cl_Root::cl_Root() : m_Magic(kMagic), m_OID(CreateOID()) {}

cl_Root::~cl_Root() = default;

char const* cl_Root::GetName(bool) const { return "'simply-cl_Root'"; }

bool cl_Root::operator==(cl_Root const& other) const { return m_OID == other.m_OID; }

// Compares the IDs itself instead of negating operator==, so a class that overrides one of the two
// must override the other to keep them consistent.
bool cl_Root::operator!=(cl_Root const& other) const { return m_OID != other.m_OID; }

char const* cl_Root::NameOfClass() const { return "cl_Root"; }

char const* cl_Root::NameOfBaseClass() const { return "Null"; }

st_ObjectCreateStruct const* cl_Root::GetCreateStruct() const { return &m_cs; }

unsigned int cl_Root::CreateOID() {
  if (g_ReservingThreads.load(std::memory_order_relaxed) != 0 && t_ReservedLeft != 0) {
    --t_ReservedLeft;
    return t_NextReserved++;
  }
  return g_LastOID.fetch_add(1, std::memory_order_relaxed) + 1;
}

namespace detail {

std::uint32_t ReserveOIDs(std::uint32_t count) noexcept {
  return g_LastOID.fetch_add(count, std::memory_order_relaxed) + 1;
}

cl_ReservedOIDScope::cl_ReservedOIDScope(std::uint32_t first, std::uint32_t count) noexcept {
  t_NextReserved = first;
  t_ReservedLeft = count;
  g_ReservingThreads.fetch_add(1, std::memory_order_relaxed);
}

cl_ReservedOIDScope::~cl_ReservedOIDScope() {
  t_ReservedLeft = 0;
  g_ReservingThreads.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace detail

cl_Root* cl_Root::CreateInstance() { return new cl_Root; }

namespace {
// Classes aligned more strictly than this make the compiler choose the std::align_val_t overloads.
// The forms without an alignment argument, new and delete alike, must all use this one value.
constexpr std::size_t kDefaultAlignment = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

// A throwing operator new must not return null, because the new expression would run the
// constructor on it unchecked.
void* AllocateOrThrow(std::size_t size, std::size_t alignment) {
  void* block = detail::AllocateTracedBlock(size, alignment);
  if (!block) throw std::bad_alloc();
  return block;
}
}  // namespace

void* cl_Root::operator new(std::size_t size) { return AllocateOrThrow(size, kDefaultAlignment); }
void* cl_Root::operator new(std::size_t size, std::align_val_t alignment) {
  return AllocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* cl_Root::operator new(std::size_t size, std::nothrow_t const&) noexcept {
  return detail::AllocateTracedBlock(size, kDefaultAlignment);
}
void* cl_Root::operator new[](std::size_t size) { return AllocateOrThrow(size, kDefaultAlignment); }
void* cl_Root::operator new[](std::size_t size, std::align_val_t alignment) {
  return AllocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* cl_Root::operator new[](std::size_t size, std::nothrow_t const&) noexcept {
  return detail::AllocateTracedBlock(size, kDefaultAlignment);
}
namespace {
// The guard bytes follow the object inside the traced block, so the block
// still starts at the object, where the reference tracer looks for its magic.
void* AllocateTracked(std::size_t size, std::size_t alignment, st_AllocSite const& site) {
  if (size > SIZE_MAX - detail::kTrackGuardBytes) throw std::bad_alloc();
  // Never pooled: the registry keys the block by the allocator's own address
  // and looks for it at the allocator's free.
  void* block = detail::AllocateUnpooledTracedBlock(size + detail::kTrackGuardBytes, alignment);
  if (!block) throw std::bad_alloc();
  detail::TrackBlock(detail::TracedBlockAllocation(block, alignment), block, size, site, true);
  return block;
}
}  // namespace

void* cl_Root::operator new(std::size_t size, st_AllocSite const& site) {
  return AllocateTracked(size, kDefaultAlignment, site);
}
void* cl_Root::operator new[](std::size_t size, st_AllocSite const& site) {
  return AllocateTracked(size, kDefaultAlignment, site);
}
void* cl_Root::operator new(std::size_t size, std::align_val_t alignment,
                            st_AllocSite const& site) {
  return AllocateTracked(size, static_cast<std::size_t>(alignment), site);
}
void* cl_Root::operator new[](std::size_t size, std::align_val_t alignment,
                              st_AllocSite const& site) {
  return AllocateTracked(size, static_cast<std::size_t>(alignment), site);
}
// The extra parameters mirror the tracked new, which is how the language finds the matching
// delete. The site is not needed to free the block, but the alignment must be the one it was
// allocated with.
void cl_Root::operator delete(void* block, std::align_val_t alignment,
                              st_AllocSite const&) noexcept {
  detail::FreeTracedBlock(block, static_cast<std::size_t>(alignment));
}
void cl_Root::operator delete[](void* block, std::align_val_t alignment,
                                st_AllocSite const&) noexcept {
  detail::FreeTracedBlock(block, static_cast<std::size_t>(alignment));
}
void cl_Root::operator delete(void* block, st_AllocSite const&) noexcept {
  detail::FreeTracedBlock(block, kDefaultAlignment);
}
void cl_Root::operator delete[](void* block, st_AllocSite const&) noexcept {
  detail::FreeTracedBlock(block, kDefaultAlignment);
}
// Serves plain and tracked blocks alike, since both were allocated with the default alignment.
void cl_Root::operator delete(void* block) noexcept {
  detail::FreeTracedBlock(block, kDefaultAlignment);
}
void cl_Root::operator delete(void* block, std::align_val_t alignment) noexcept {
  detail::FreeTracedBlock(block, static_cast<std::size_t>(alignment));
}
// Runs only when a constructor throws after new (std::nothrow); an ordinary delete expression uses
// the forms above.
void cl_Root::operator delete(void* block, std::nothrow_t const&) noexcept {
  detail::FreeTracedBlock(block, kDefaultAlignment);
}
void cl_Root::operator delete[](void* block) noexcept {
  detail::FreeTracedBlock(block, kDefaultAlignment);
}
void cl_Root::operator delete[](void* block, std::align_val_t alignment) noexcept {
  detail::FreeTracedBlock(block, static_cast<std::size_t>(alignment));
}
void cl_Root::operator delete[](void* block, std::nothrow_t const&) noexcept {
  detail::FreeTracedBlock(block, kDefaultAlignment);
}

}  // namespace orvan
