// ORVAN_NEW: a `new` that knows its caller's source file and line.
//
//   auto* door = ORVAN_NEW cl_Door;          // a root object (traced block)
//   auto* bytes = ORVAN_NEW unsigned char[64];
//   ...
//   delete door;                             // plain delete frees either
//   delete[] bytes;
//
// Each block is recorded in the allocation registry under __FILE__ and
// __LINE__ (the by-source-file reports of cl_MemDump), is listed among the
// live tracked blocks (cl_MemDump::DumpMemoryLog, the leak report at exit)
// and carries 16 guard bytes behind it, which its free and
// cl_MemDump::CheckMemory check; damage is reported through the assertion
// channel at the block's file and line. A free of any kind removes the block
// again; realloc on a tracked block ends its tracking.
//
// Builds without the allocation hook (see AllocHook.h) cannot see the free
// and so track nothing: ORVAN_NEW then allocates as plain `new` does, without
// a record (root objects keep the guard's room, other blocks get exactly their
// size, so that a sized delete of them names it).
#pragma once

#include "base.h"

#include <cstddef>
#include <new>

/// The file-and-line `new`; write it where `new` would go.
#define ORVAN_NEW new (::orvan::st_AllocSite{__FILE__, __LINE__})

// The global tracked forms, for everything that is not a root object (root
// objects have their own in cl_Root). Storage comes from the global operator
// new of the same alignment, so the matching plain delete frees it.
ORVAN_KERNEL_EXPORT void* operator new(std::size_t size, orvan::st_AllocSite const& site);
ORVAN_KERNEL_EXPORT void* operator new[](std::size_t size, orvan::st_AllocSite const& site);
ORVAN_KERNEL_EXPORT void* operator new(std::size_t size, std::align_val_t alignment,
                                       orvan::st_AllocSite const& site);
ORVAN_KERNEL_EXPORT void* operator new[](std::size_t size, std::align_val_t alignment,
                                         orvan::st_AllocSite const& site);
// Called only when a constructor of a tracked allocation throws.
ORVAN_KERNEL_EXPORT void operator delete(void* block, orvan::st_AllocSite const& site) noexcept;
ORVAN_KERNEL_EXPORT void operator delete[](void* block, orvan::st_AllocSite const& site) noexcept;
ORVAN_KERNEL_EXPORT void operator delete(void* block, std::align_val_t alignment,
                                         orvan::st_AllocSite const& site) noexcept;
ORVAN_KERNEL_EXPORT void operator delete[](void* block, std::align_val_t alignment,
                                           orvan::st_AllocSite const& site) noexcept;
