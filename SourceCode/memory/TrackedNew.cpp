#include "memory/TrackedNew.h"

#include "allocregistry_p.h"
#include "memory/AllocHook.h"

#include <cstdint>
#include <new>

namespace {

// The storage matches the delete that will free it, for allocators that check
// (AddressSanitizer's, in the builds that leave the hook out): the array forms
// take it from the global array new, and without the hook, which tracks
// nothing, a block has no guard, so that a sized delete names its size.
void* Allocate(std::size_t size, std::align_val_t const* alignment, bool array,
               orvan::st_AllocSite const& site) {
  std::size_t const guard = orvan::IsAllocHookBuilt() ? orvan::detail::kTrackGuardBytes : 0;
  if (size > SIZE_MAX - guard) throw std::bad_alloc();
  std::size_t const bytes = size + guard;
  void* block = nullptr;
  if (array) {
    block = alignment ? ::operator new[](bytes, *alignment) : ::operator new[](bytes);
  } else {
    block = alignment ? ::operator new(bytes, *alignment) : ::operator new(bytes);
  }
  orvan::detail::TrackBlock(block, block, size, site, false);
  return block;
}

}  // namespace

void* operator new(std::size_t size, orvan::st_AllocSite const& site) {
  return Allocate(size, nullptr, false, site);
}
void* operator new[](std::size_t size, orvan::st_AllocSite const& site) {
  return Allocate(size, nullptr, true, site);
}
void* operator new(std::size_t size, std::align_val_t alignment, orvan::st_AllocSite const& site) {
  return Allocate(size, &alignment, false, site);
}
void* operator new[](std::size_t size, std::align_val_t alignment,
                     orvan::st_AllocSite const& site) {
  return Allocate(size, &alignment, true, site);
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
