#include "memory/TrackedNew.h"

#include "alloctracking_p.h"

#include <cstdint>
#include <new>

namespace {

void* Allocate(std::size_t size, std::align_val_t const* alignment,
               orvan::st_AllocSite const& site) {
  if (size > SIZE_MAX - orvan::detail::kTrackGuardBytes) throw std::bad_alloc();
  std::size_t const bytes = size + orvan::detail::kTrackGuardBytes;
  void* block = alignment ? ::operator new(bytes, *alignment) : ::operator new(bytes);
  orvan::detail::TrackBlock(block, block, size, site, false);
  return block;
}

}  // namespace

void* operator new(std::size_t size, orvan::st_AllocSite const& site) {
  return Allocate(size, nullptr, site);
}
void* operator new[](std::size_t size, orvan::st_AllocSite const& site) {
  return Allocate(size, nullptr, site);
}
void* operator new(std::size_t size, std::align_val_t alignment, orvan::st_AllocSite const& site) {
  return Allocate(size, &alignment, site);
}
void* operator new[](std::size_t size, std::align_val_t alignment,
                     orvan::st_AllocSite const& site) {
  return Allocate(size, &alignment, site);
}
void operator delete(void* block, orvan::st_AllocSite const&) noexcept { ::operator delete(block); }
void operator delete[](void* block, orvan::st_AllocSite const&) noexcept {
  ::operator delete[](block);
}
void operator delete(void* block, std::align_val_t alignment, orvan::st_AllocSite const&) noexcept {
  ::operator delete(block, alignment);
}
void operator delete[](void* block, std::align_val_t alignment,
                       orvan::st_AllocSite const&) noexcept {
  ::operator delete[](block, alignment);
}
