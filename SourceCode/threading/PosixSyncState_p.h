// The state of one POSIX lock (mutex, event or semaphore) and the operations
// on it that the named shared objects (PosixSharedObject.cpp) need to make,
// test and end the state in their pages. The locks themselves are in
// PosixSync.cpp. Private to the library.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace orvan::kernel {

/// The state of one mutex, event or semaphore; in a shared page for a named
/// object. A mutex is m_Lock (robust) with its owner's token (OwnerToken) and
/// the depth of its re-entry beside it, so that a release by a thread that
/// does not own it fails before it reaches the system; an event or a
/// semaphore guards its fields with m_Lock and waits on m_Changed.
struct st_PosixSyncState {
  pthread_mutex_t m_Lock;
  // 0 while free. Only the owner writes its own token here, so a thread that
  // reads its own token is the owner; any other value means it is not.
  std::atomic<std::uint64_t> m_Owner;
  std::int32_t m_Depth;  // written by the owner only
  // A mutex whose holder ended while no other process had it open: the page
  // was reused with this set, and the next wait reports the abandonment.
  // Read and cleared by the thread that took m_Lock.
  std::int32_t m_Abandoned;
  // 1 while waiters for a mutex may sleep on this word (see AcquireMutex);
  // a release that finds it 1 makes it 0 and wakes one of them.
  std::atomic<std::uint32_t> m_Sleeping;
  std::int32_t m_FutexPrivate;  // FUTEX_PRIVATE_FLAG for an unnamed mutex, else 0
  pthread_cond_t m_Changed;
  std::int32_t m_Count;    // semaphore
  std::int32_t m_Maximum;  // semaphore
  std::int32_t m_Signalled;
  std::int32_t m_ManualReset;
  std::uint32_t m_Generation;  // counts pulses
  std::int32_t m_PulseTokens;  // waiters of an earlier generation that may still go
  std::int32_t m_Waiters;
};

namespace detail {

enum class en_PosixSyncKind : std::uint32_t { Mutex = 1, Event = 2, Semaphore = 3 };

/// How a fresh state is made.
struct st_PosixSyncInit {
  en_PosixSyncKind m_Kind;
  bool m_bInitialOwner;
  bool m_bManualReset;
  bool m_bInitialState;
  int m_InitialCount;
  int m_MaximumCount;
};

/// Makes `*state` afresh; shared between processes with `bShared`. False when
/// the system refused a lock or a condition (nothing is left to destroy).
bool InitState(st_PosixSyncState* state, st_PosixSyncInit const& args, bool bShared);

/// Whether the mutex of a page that no process has open was left held by a
/// holder that ended, or was abandoned so and not yet reported. Leaves it free.
/// REQUIRES: the page is initialised as a mutex, and the gate is held.
bool WasAbandoned(st_PosixSyncState* state);

/// Releases a mutex as often as the calling thread holds it. A robust mutex
/// stays linked into its owner's list of robust mutexes while held; freeing
/// or unmapping it then would let that list write into memory that is gone.
void ReleaseOwnership(st_PosixSyncState* state, en_PosixSyncKind kind);

void DestroyState(st_PosixSyncState* state, en_PosixSyncKind kind);

}  // namespace detail
}  // namespace orvan::kernel
