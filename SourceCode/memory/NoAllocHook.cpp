// The allocation hook in builds that do not watch the heap (see AllocHook.h):
// a hook can be set and read back but is never called, and nothing is ever
// bypassed because nothing is intercepted.
#include "memory/AllocHook.h"
#include "memory/AllocHook_p.h"

#include <atomic>

namespace orvan {
namespace {
constinit std::atomic<t_AllocHook> g_Hook{nullptr};
}

t_AllocHook SetAllocHook(t_AllocHook hook) {
  return g_Hook.exchange(hook, std::memory_order_acq_rel);
}

t_AllocHook GetAllocHook() { return g_Hook.load(std::memory_order_acquire); }

bool IsAllocHookBuilt() { return false; }

namespace detail {

cl_HookBypass::cl_HookBypass() noexcept : m_bWasBypassing(false) {}
cl_HookBypass::~cl_HookBypass() { static_cast<void>(m_bWasBypassing); }

void ArmFreePath() noexcept {}

}  // namespace detail
}  // namespace orvan
