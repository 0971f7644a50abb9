// Layer: memory, platform side. The allocation hook's private part, shared with the registry.
//
// What the library's own bookkeeping of allocations needs from the allocation
// hook's platform layer. Private to the library.
#pragma once

#include <cstddef>

namespace orvan::detail {

/// While a bypass is held on a thread, that thread's heap operations go
/// straight to the allocator: no hook runs and tracked blocks are not looked
/// up. The registry holds one around everything it does under its lock, so
/// that its own allocations (report files, summaries, its index) neither
/// reach the hook nor wait for the lock they already hold. Works before main
/// and during static teardown; a no-op in builds without the hook.
class cl_HookBypass {
 public:
  cl_HookBypass() noexcept;
  ~cl_HookBypass();
  cl_HookBypass(cl_HookBypass const&) = delete;
  cl_HookBypass& operator=(cl_HookBypass const&) = delete;

 private:
  bool m_bWasBypassing;
};

/// Makes every free and reallocation of the process take the path that looks
/// for tracked blocks. Called once the first block is tracked; it stays so.
void ArmFreePath() noexcept;

/// The registry's side of a free: whether `allocation` (the address the
/// allocator sees) was tracked; if so it is forgotten and its guard is
/// checked. Called by the platform layer with a bypass held, for every free
/// and reallocation once armed; cheap while no tracked block lives.
/// Damage found is kept for ReportPendingDamage.
void ForgetTrackedAllocation(void* allocation) noexcept;

/// Reports the damage that ForgetTrackedAllocation found on this thread, if
/// any, through the assertion channel. Called after the free, with no bypass
/// held, so that the assertion handler allocates like any code.
void ReportPendingDamage() noexcept;

}  // namespace orvan::detail
