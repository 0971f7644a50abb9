// The allocation hook on glibc: the process's malloc family, forwarded to
// glibc's own allocator through its __libc_* entry points.
//
// Why these entry points: a replacement malloc that finds the real one with
// dlsym(RTLD_NEXT) must survive dlsym allocating before it knows the answer;
// glibc exports its allocator under second names for exactly this use, so
// nothing here has to be looked up and the first malloc of the process (in
// the dynamic loader, before any constructor) already works. glibc calls
// these functions through their public names from inside itself too
// (strdup, fopen, the C++ run-time's operator new), so those are seen as
// well. malloc_usable_size is glibc's: every block comes from its heap.
//
// Traps:
// - Nothing here may allocate through the public names, take a lock or run
//   a constructor: this code runs before main, during static teardown and
//   inside glibc with its own locks held.
// - The bypass flag is thread-local in the initial-exec model: reaching it is
//   one offset from the thread pointer, with no call into the dynamic loader
//   that might allocate (which the general model may do). It therefore
//   needs the library to be loaded with the program, as the hook does anyway.
// - The fast paths read one atomic with relaxed order: a hook set on another
//   thread is seen a little later, which SetAllocHook allows.
#include "memory/AllocHook.h"
#include "memory/AllocHook_p.h"

#include <malloc.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" {
void* __libc_malloc(std::size_t size) noexcept;
void* __libc_calloc(std::size_t count, std::size_t size) noexcept;
void* __libc_realloc(void* block, std::size_t size) noexcept;
void __libc_free(void* block) noexcept;
void* __libc_memalign(std::size_t alignment, std::size_t size) noexcept;
void* __libc_valloc(std::size_t size) noexcept;
void* __libc_pvalloc(std::size_t size) noexcept;
}

// The replacements must be visible to the whole process, also from a static
// build of the library whose other symbols are hidden.
#define ORVAN_ALLOC_API extern "C" __attribute__((visibility("default")))

namespace orvan {
namespace {

constinit std::atomic<t_AllocHook> g_Hook{nullptr};
// Set once any hook was installed or any block tracked: frees and
// reallocations then take the slow path. Never cleared, so that a block
// tracked once is always forgotten again.
constinit std::atomic<bool> g_FreePathArmed{false};

[[gnu::tls_model("initial-exec")]] constinit thread_local bool t_Bypass = false;

std::size_t UsableSize(void* block) { return block ? ::malloc_usable_size(block) : 0; }

// Reports a fresh block. Returns the block, or null when a hook refused it
// (the block is then freed with an event of its own).
[[gnu::noinline]] void* Allocated(void* block) noexcept {
  if (!block || t_Bypass) return block;
  t_AllocHook const hook = g_Hook.load(std::memory_order_acquire);
  if (!hook) return block;
  t_Bypass = true;
  st_AllocEvent const event{ALLOC_OP_ALLOCATE, block, UsableSize(block), nullptr, 0};
  if (!hook(event)) {
    hook(st_AllocEvent{ALLOC_OP_FREE, block, event.m_Size, nullptr, 0});
    __libc_free(block);
    block = nullptr;
    errno = ENOMEM;
  }
  t_Bypass = false;
  return block;
}

inline void* AfterAllocation(void* block) noexcept {
  if (g_Hook.load(std::memory_order_relaxed) == nullptr) [[likely]]
    return block;
  return Allocated(block);
}

[[gnu::noinline]] void FreeSlow(void* block) noexcept {
  if (t_Bypass) {
    __libc_free(block);
    return;
  }
  t_Bypass = true;
  detail::ForgetTrackedAllocation(block);
  if (t_AllocHook const hook = g_Hook.load(std::memory_order_acquire)) {
    hook(st_AllocEvent{ALLOC_OP_FREE, block, UsableSize(block), nullptr, 0});
  }
  __libc_free(block);
  t_Bypass = false;
  detail::ReportPendingDamage();
}

[[gnu::noinline]] void* ReallocSlow(void* block, std::size_t size) noexcept {
  if (t_Bypass) return __libc_realloc(block, size);
  if (!block) return Allocated(__libc_realloc(nullptr, size));
  t_Bypass = true;
  // Forgotten before the call: once the block is gone its address may come
  // back to another thread at once. A tracked block that is reallocated
  // stays untracked, whether the call succeeds or not.
  detail::ForgetTrackedAllocation(block);
  std::size_t const oldSize = UsableSize(block);
  void* const result = __libc_realloc(block, size);
  if (t_AllocHook const hook = g_Hook.load(std::memory_order_acquire)) {
    if (result) {
      hook(st_AllocEvent{ALLOC_OP_REALLOCATE, result, UsableSize(result), block, oldSize});
    } else if (size == 0) {
      // glibc frees the block for a size of 0 and returns null.
      hook(st_AllocEvent{ALLOC_OP_FREE, block, oldSize, nullptr, 0});
    }
  }
  t_Bypass = false;
  detail::ReportPendingDamage();
  return result;
}

}  // namespace

t_AllocHook SetAllocHook(t_AllocHook hook) {
  if (hook) g_FreePathArmed.store(true, std::memory_order_release);
  return g_Hook.exchange(hook, std::memory_order_acq_rel);
}

t_AllocHook GetAllocHook() { return g_Hook.load(std::memory_order_acquire); }

bool IsAllocHookBuilt() { return true; }

namespace detail {

cl_HookBypass::cl_HookBypass() noexcept : m_bWasBypassing(t_Bypass) { t_Bypass = true; }
cl_HookBypass::~cl_HookBypass() { t_Bypass = m_bWasBypassing; }

void ArmFreePath() noexcept { g_FreePathArmed.store(true, std::memory_order_release); }

}  // namespace detail
}  // namespace orvan

using orvan::AfterAllocation;

// The two commonest calls test for a hook before they allocate, so that
// without one they end in a plain jump to glibc.
ORVAN_ALLOC_API void* malloc(std::size_t size) noexcept {
  if (orvan::g_Hook.load(std::memory_order_relaxed) == nullptr) [[likely]]
    return __libc_malloc(size);
  return orvan::Allocated(__libc_malloc(size));
}

ORVAN_ALLOC_API void* calloc(std::size_t count, std::size_t size) noexcept {
  return AfterAllocation(__libc_calloc(count, size));
}

ORVAN_ALLOC_API void* realloc(void* block, std::size_t size) noexcept {
  if (!orvan::g_FreePathArmed.load(std::memory_order_relaxed)) [[likely]]
    return __libc_realloc(block, size);
  return orvan::ReallocSlow(block, size);
}

ORVAN_ALLOC_API void* reallocarray(void* block, std::size_t count, std::size_t size) noexcept {
  // glibc's own reallocarray would reach its allocator without passing here.
  std::size_t bytes = 0;
  if (__builtin_mul_overflow(count, size, &bytes)) {
    errno = ENOMEM;
    return nullptr;
  }
  return realloc(block, bytes);
}

ORVAN_ALLOC_API void free(void* block) noexcept {
  if (!orvan::g_FreePathArmed.load(std::memory_order_relaxed)) [[likely]]
    return __libc_free(block);
  if (block) orvan::FreeSlow(block);
}

ORVAN_ALLOC_API int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
  if (alignment % sizeof(void*) != 0 || !std::has_single_bit(alignment)) return EINVAL;
  int const saved = errno;  // posix_memalign reports by its result, not errno
  void* const block = AfterAllocation(__libc_memalign(alignment, size));
  errno = saved;
  if (!block) return ENOMEM;
  *out = block;
  return 0;
}

ORVAN_ALLOC_API void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
  if (!std::has_single_bit(alignment)) {
    errno = EINVAL;
    return nullptr;
  }
  return AfterAllocation(__libc_memalign(alignment, size));
}

ORVAN_ALLOC_API void* memalign(std::size_t alignment, std::size_t size) noexcept {
  return AfterAllocation(__libc_memalign(alignment, size));
}

ORVAN_ALLOC_API void* valloc(std::size_t size) noexcept {
  return AfterAllocation(__libc_valloc(size));
}

ORVAN_ALLOC_API void* pvalloc(std::size_t size) noexcept {
  return AfterAllocation(__libc_pvalloc(size));
}
