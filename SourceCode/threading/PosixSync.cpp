// POSIX implementations of the locks; see PosixSync.h for the design of named
// objects and why it is safe. The named shared objects that hold the state of
// a named lock are in PosixSharedObject.cpp.
#include "threading/PosixSync.h"

#include "containers/Hash_p.h"
#include "threading/PosixSharedObject_p.h"
#include "threading/PosixSyncState_p.h"
#include "threading/SyncObjects_p.h"

#include <errno.h>
#include <linux/futex.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>

namespace orvan::kernel {

namespace {

using detail::en_PosixSyncKind;
using detail::MixHash64;
using detail::OpenHandle;
using detail::st_PosixSyncInit;

constexpr unsigned int kInfinite = 0xFFFFFFFFu;
// Waits re-check their condition at least this often, so that a wake-up lost
// to a process that died inside a wait delays a waiter but never strands it,
// and so that a mutex's waiters, which sleep beside its robust mutex, see
// within one slice that its holder ended.
constexpr long long kSliceNs = 50LL * 1000 * 1000;

long long NowNs(clockid_t clock);

// ---- who holds a lock ------------------------------------------------------------

// The calling thread's ID, asked of the system once per thread; it names the
// holder of a critical section, which never leaves its process. A child of
// fork starts with its parent's copy of the forking thread's value, which
// names the parent's thread: the child's fork handler forgets it.
// Initial-exec: every Lock and Unlock reads it, and in the general model each
// read is a call into the dynamic loader. The library needs to be loaded with
// the program for its allocation hook anyway; four bytes of static TLS.
[[gnu::tls_model("initial-exec")]] constinit thread_local std::int32_t t_ThisThread = 0;

std::int32_t ThisThread() {
  if (t_ThisThread == 0) {
    t_ThisThread = static_cast<std::int32_t>(gettid());
  }
  return t_ThisThread;
}

// The owner of a mutex is named by a random 64-bit token drawn once per
// thread, not by its thread ID: thread IDs are unique only within one PID
// namespace (the first process of every container is thread 1, and
// containers may share /dev/shm), and an ID is given again to a later thread
// once its thread has ended. A child of fork forgets the token it inherited,
// as it forgets the thread ID.
// Initial-exec for the same reason as the thread ID: every Lock and Unlock of
// a mutex reads it.
[[gnu::tls_model("initial-exec")]] constinit thread_local std::uint64_t t_OwnerToken = 0;

std::uint64_t DrawOwnerToken() {
  std::uint64_t token = 0;
  ssize_t got = -1;
  do {
    got = getrandom(&token, sizeof(token), 0);
  } while (got < 0 && errno == EINTR);
  if (got != static_cast<ssize_t>(sizeof(token))) {
    // No random source (a kernel without getrandom, or a filter that denies
    // it): what tells this thread from the others, mixed.
    std::uint64_t const seed[] = {
        static_cast<std::uint64_t>(NowNs(CLOCK_REALTIME)),
        static_cast<std::uint64_t>(NowNs(CLOCK_MONOTONIC)),
        static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&t_OwnerToken)),
        (static_cast<std::uint64_t>(getpid()) << 32) | static_cast<std::uint32_t>(gettid())};
    token = MixHash64(reinterpret_cast<unsigned char const*>(seed), sizeof(seed));
  }
  return token != 0 ? token : 1;  // 0 marks a free mutex
}

std::uint64_t OwnerToken() {
  if (t_OwnerToken == 0) {
    t_OwnerToken = DrawOwnerToken();
  }
  return t_OwnerToken;
}

void ForgetThreadAfterFork() {
  t_ThisThread = 0;
  t_OwnerToken = 0;
}

struct st_InstallForkHandler {
  st_InstallForkHandler() { pthread_atfork(nullptr, nullptr, &ForgetThreadAfterFork); }
} g_InstallForkHandler;

// ---- clocks and waits ----------------------------------------------------------

long long NowNs(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

timespec ToTimespec(long long ns) {
  timespec result{};
  result.tv_sec = static_cast<time_t>(ns / 1000000000LL);
  result.tv_nsec = static_cast<long>(ns % 1000000000LL);
  return result;
}

/// The monotonic deadline of a wait of `timeout` ms; -1 for no limit.
long long DeadlineOf(unsigned int timeout) {
  if (timeout == kInfinite) {
    return -1;
  }
  return NowNs(CLOCK_MONOTONIC) + static_cast<long long>(timeout) * 1000000LL;
}

bool InitRobustMutex(pthread_mutex_t* mutex, bool bShared) {
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) {
    return false;
  }
  bool ok = pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
            pthread_mutexattr_setpshared(
                &attr, bShared ? PTHREAD_PROCESS_SHARED : PTHREAD_PROCESS_PRIVATE) == 0 &&
            pthread_mutex_init(mutex, &attr) == 0;
  pthread_mutexattr_destroy(&attr);
  return ok;
}

bool InitCondition(pthread_cond_t* cond, bool bShared) {
  pthread_condattr_t attr;
  if (pthread_condattr_init(&attr) != 0) {
    return false;
  }
  bool ok = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0 &&
            pthread_condattr_setpshared(
                &attr, bShared ? PTHREAD_PROCESS_SHARED : PTHREAD_PROCESS_PRIVATE) == 0 &&
            pthread_cond_init(cond, &attr) == 0;
  pthread_condattr_destroy(&attr);
  return ok;
}

// SYS_futex takes the kernel's timespec of two longs, which is the C
// library's only while time_t is a long.
static_assert(sizeof(timespec) == 2 * sizeof(long), "SYS_futex needs a timespec of longs");

/// Sleeps while m_Sleeping is 1, at most `ns` nanoseconds (measured on the
/// monotonic clock); may also end early.
void SleepOnMutex(st_PosixSyncState* state, long long ns) {
  timespec const limit = ToTimespec(ns);
  long const rc = syscall(SYS_futex, static_cast<void*>(&state->m_Sleeping),
                          FUTEX_WAIT | state->m_FutexPrivate, 1u, &limit, nullptr, 0);
  // Woken, timed out, the word changed or a signal came: the caller tries
  // again. Any other failure must not turn the wait into a busy loop.
  if (rc != 0 && errno != EAGAIN && errno != ETIMEDOUT && errno != EINTR) {
    timespec const pause = ToTimespec(std::min(ns, 1000LL * 1000));
    nanosleep(&pause, nullptr);
  }
}

/// Releases the robust mutex of a mutex object and wakes one sleeping waiter.
void UnlockMutex(st_PosixSyncState* state) {
  pthread_mutex_unlock(&state->m_Lock);
  // Both this and a waiter's announcement are read-modify-writes of
  // m_Sleeping, so one comes first: either the waiter's try after it sees
  // this release, or this sees the waiter announced.
  if (state->m_Sleeping.exchange(0, std::memory_order_acq_rel) != 0) {
    // Nothing to do if it fails: a sleeper tries again after one slice.
    syscall(SYS_futex, static_cast<void*>(&state->m_Sleeping), FUTEX_WAKE | state->m_FutexPrivate,
            1, nullptr, nullptr, 0);
  }
}

/// Acquires the mutex of a mutex object. A mutex whose owner ended while
/// holding it is made consistent and released again: the wait reports the
/// abandonment as a failure, and the mutex is usable afterwards.
///
/// A waiter only ever tries the robust mutex and sleeps beside it, on
/// m_Sleeping. Sleeping inside it (pthread_mutex_lock) would leave it named as
/// the thread's pending robust operation, and when a thread dies so, the
/// kernel marks the mutex abandoned if its futex word holds the dying
/// thread's ID: across PID namespaces that may be the ID of a live holder.
/// A waiter announces itself before each try and leaves the announcement
/// standing when it takes the mutex or gives up, since others may sleep
/// still; a waiter that dies after its wake-up delays the others by one slice.
bool AcquireMutex(st_PosixSyncState* state, unsigned int timeout) {
  std::uint64_t const self = OwnerToken();
  if (state->m_Owner.load(std::memory_order_relaxed) == self) {
    ++state->m_Depth;
    return true;
  }
  pthread_mutex_t* mutex = &state->m_Lock;
  int rc = pthread_mutex_trylock(mutex);
  if (rc == EBUSY && timeout != 0) {
    long long const deadline = DeadlineOf(timeout);
    for (;;) {
      state->m_Sleeping.exchange(1, std::memory_order_acq_rel);
      rc = pthread_mutex_trylock(mutex);
      if (rc != EBUSY) {
        break;
      }
      // A waiter that slept tries once more, also at its deadline: it may
      // have been woken to take the mutex.
      long long const remaining = deadline < 0 ? kSliceNs : deadline - NowNs(CLOCK_MONOTONIC);
      if (remaining <= 0) {
        break;
      }
      SleepOnMutex(state, std::min(remaining, kSliceNs));
    }
  }
  if (rc == 0 && state->m_Abandoned != 0) {
    state->m_Abandoned = 0;
    UnlockMutex(state);
    return false;
  }
  if (rc == 0) {
    state->m_Owner.store(self, std::memory_order_relaxed);
    state->m_Depth = 1;
    return true;
  }
  if (rc == EOWNERDEAD) {
    // One report for an abandonment not yet reported and this one.
    state->m_Abandoned = 0;
    state->m_Owner.store(0, std::memory_order_relaxed);
    state->m_Depth = 0;
    pthread_mutex_consistent(mutex);
    UnlockMutex(state);
  }
  return false;
}

/// Releases a mutex once; false when the calling thread does not own it.
bool ReleaseMutexOnce(st_PosixSyncState* state) {
  if (state->m_Owner.load(std::memory_order_relaxed) != OwnerToken()) {
    return false;
  }
  if (--state->m_Depth == 0) {
    state->m_Owner.store(0, std::memory_order_relaxed);
    UnlockMutex(state);
  }
  return true;
}

/// Enters the guard of an event or a semaphore. Its fields are written whole
/// under the guard, so a guard whose holder died is consistent at once.
bool EnterGuard(st_PosixSyncState* state) {
  int const rc = pthread_mutex_lock(&state->m_Lock);
  if (rc == EOWNERDEAD) {
    pthread_mutex_consistent(&state->m_Lock);
    return true;
  }
  return rc == 0;
}

void LeaveGuard(st_PosixSyncState* state) { pthread_mutex_unlock(&state->m_Lock); }

/// Waits on the condition for one slice or up to `deadline`; false once the
/// deadline has passed. REQUIRES: the guard is held.
bool WaitSlice(st_PosixSyncState* state, long long deadline) {
  long long const now = NowNs(CLOCK_MONOTONIC);
  if (deadline >= 0 && now >= deadline) {
    return false;
  }
  long long until = now + kSliceNs;
  if (deadline >= 0) {
    until = std::min(until, deadline);
  }
  timespec const limit = ToTimespec(until);
  if (pthread_cond_timedwait(&state->m_Changed, &state->m_Lock, &limit) == EOWNERDEAD) {
    pthread_mutex_consistent(&state->m_Lock);
  }
  return true;
}

}  // namespace

bool detail::InitState(st_PosixSyncState* state, st_PosixSyncInit const& args, bool bShared) {
  std::memset(static_cast<void*>(state), 0, sizeof(*state));
  bool const bMutex = args.m_Kind == en_PosixSyncKind::Mutex;
  if (!InitRobustMutex(&state->m_Lock, bShared)) {
    return false;
  }
  if (!bMutex && !InitCondition(&state->m_Changed, bShared)) {
    pthread_mutex_destroy(&state->m_Lock);
    return false;
  }
  state->m_Count = args.m_InitialCount;
  state->m_Maximum = args.m_MaximumCount;
  state->m_Signalled = args.m_bInitialState ? 1 : 0;
  state->m_ManualReset = args.m_bManualReset ? 1 : 0;
  state->m_FutexPrivate = bShared ? 0 : FUTEX_PRIVATE_FLAG;
  if (bMutex && args.m_bInitialOwner) {
    // Fresh: it cannot be held, so trying is taking it.
    if (pthread_mutex_trylock(&state->m_Lock) == 0) {
      state->m_Owner.store(OwnerToken(), std::memory_order_relaxed);
      state->m_Depth = 1;
    }
  }
  return true;
}

bool detail::WasAbandoned(st_PosixSyncState* state) {
  pthread_mutex_t* const mutex = &state->m_Lock;
  int const rc = pthread_mutex_trylock(mutex);
  if (rc == EOWNERDEAD) {
    pthread_mutex_consistent(mutex);
    pthread_mutex_unlock(mutex);
    return true;
  }
  if (rc == 0) {
    bool const bAbandoned = state->m_Abandoned != 0;
    pthread_mutex_unlock(mutex);
    return bAbandoned;
  }
  return false;  // held by nobody that the system knows of: made afresh
}

void detail::ReleaseOwnership(st_PosixSyncState* state, en_PosixSyncKind kind) {
  if (kind == en_PosixSyncKind::Mutex &&
      state->m_Owner.load(std::memory_order_relaxed) == OwnerToken()) {
    state->m_Depth = 1;
    ReleaseMutexOnce(state);
  }
}

void detail::DestroyState(st_PosixSyncState* state, en_PosixSyncKind kind) {
  if (kind != en_PosixSyncKind::Mutex) {
    pthread_cond_destroy(&state->m_Changed);
  }
  pthread_mutex_destroy(&state->m_Lock);
}

// ---- critical section ------------------------------------------------------------

cl_PosixCriticalSection::cl_PosixCriticalSection() { pthread_mutex_init(&m_Section, nullptr); }

cl_PosixCriticalSection::~cl_PosixCriticalSection() { pthread_mutex_destroy(&m_Section); }

bool cl_PosixCriticalSection::Lock(unsigned int /*timeout*/) { return Lock(); }

bool cl_PosixCriticalSection::Lock() {
  std::int32_t const self = ThisThread();
  if (m_Owner.load(std::memory_order_relaxed) == self) {
    ++m_Depth;
    return true;
  }
  if (pthread_mutex_lock(&m_Section) != 0) {
    return false;
  }
  m_Owner.store(self, std::memory_order_relaxed);
  m_Depth = 1;
  return true;
}

bool cl_PosixCriticalSection::Unlock() {
  if (m_Owner.load(std::memory_order_relaxed) != ThisThread()) {
    return false;
  }
  if (--m_Depth == 0) {
    m_Owner.store(0, std::memory_order_relaxed);
    pthread_mutex_unlock(&m_Section);
  }
  return true;
}

// ---- mutex -----------------------------------------------------------------------

cl_PosixMutex::cl_PosixMutex(char const* name, bool bInitialOwner) {
  st_PosixSyncInit const args{en_PosixSyncKind::Mutex, bInitialOwner, false, false, 0, 0};
  m_Handle.m_pState = OpenHandle(m_Handle, name, args);
}

cl_PosixMutex::~cl_PosixMutex() = default;

bool cl_PosixMutex::Lock(unsigned int timeout) {
  return m_Handle.m_pState != nullptr && AcquireMutex(m_Handle.m_pState, timeout);
}

bool cl_PosixMutex::Lock() { return Lock(kInfinite); }

bool cl_PosixMutex::Unlock() {
  return m_Handle.m_pState != nullptr && ReleaseMutexOnce(m_Handle.m_pState);
}

bool cl_PosixMutex::Unlock(int /*count*/, int* /*pPrevious*/) {
  return m_Handle.m_pState != nullptr;
}

// ---- event -----------------------------------------------------------------------

cl_PosixEvent::cl_PosixEvent(char const* name, bool bManualReset, bool bInitialState) {
  st_PosixSyncInit const args{en_PosixSyncKind::Event, false, bManualReset, bInitialState, 0, 0};
  m_Handle.m_pState = OpenHandle(m_Handle, name, args);
}

cl_PosixEvent::~cl_PosixEvent() = default;

/// Takes the signal if the event is signalled; an automatic-reset event
/// returns to non-signalled. REQUIRES: the guard is held.
static bool TakeSignal(st_PosixSyncState* state) {
  if (state->m_Signalled == 0) {
    return false;
  }
  if (state->m_ManualReset == 0) {
    state->m_Signalled = 0;
  }
  return true;
}

bool cl_PosixEvent::Lock(unsigned int timeout) {
  st_PosixSyncState* const state = m_Handle.m_pState;
  if (state == nullptr || !EnterGuard(state)) {
    return false;
  }
  bool bReleased = TakeSignal(state);
  if (!bReleased && timeout != 0) {
    long long const deadline = DeadlineOf(timeout);
    std::uint32_t const generation = state->m_Generation;
    ++state->m_Waiters;
    for (;;) {
      if (TakeSignal(state)) {
        bReleased = true;
        break;
      }
      // A pulse since this wait began leaves tokens for the waiters it found.
      if (state->m_Generation != generation && state->m_PulseTokens > 0) {
        --state->m_PulseTokens;
        bReleased = true;
        break;
      }
      if (!WaitSlice(state, deadline)) {
        break;
      }
    }
    --state->m_Waiters;
  }
  LeaveGuard(state);
  return bReleased;
}

bool cl_PosixEvent::Lock() { return Lock(kInfinite); }

bool cl_PosixEvent::Unlock() { return m_Handle.m_pState != nullptr; }

bool cl_PosixEvent::Unlock(int /*count*/, int* /*pPrevious*/) {
  return m_Handle.m_pState != nullptr;
}

bool cl_PosixEvent::Set() {
  st_PosixSyncState* const state = m_Handle.m_pState;
  if (state == nullptr || !EnterGuard(state)) {
    return false;
  }
  state->m_Signalled = 1;
  pthread_cond_broadcast(&state->m_Changed);
  LeaveGuard(state);
  return true;
}

bool cl_PosixEvent::Reset() {
  st_PosixSyncState* const state = m_Handle.m_pState;
  if (state == nullptr || !EnterGuard(state)) {
    return false;
  }
  state->m_Signalled = 0;
  LeaveGuard(state);
  return true;
}

bool cl_PosixEvent::Pulse() {
  st_PosixSyncState* const state = m_Handle.m_pState;
  if (state == nullptr || !EnterGuard(state)) {
    return false;
  }
  state->m_Signalled = 0;
  if (state->m_Waiters > 0) {
    ++state->m_Generation;
    state->m_PulseTokens = state->m_ManualReset != 0 ? state->m_Waiters : 1;
    pthread_cond_broadcast(&state->m_Changed);
  }
  LeaveGuard(state);
  return true;
}

int cl_PosixEvent::WaitingThreads() {
  st_PosixSyncState* const state = m_Handle.m_pState;
  if (state == nullptr || !EnterGuard(state)) {
    return 0;
  }
  int const waiters = state->m_Waiters;
  LeaveGuard(state);
  return waiters;
}

// ---- semaphore -------------------------------------------------------------------

cl_PosixSemaphore::cl_PosixSemaphore(char const* name, int initialCount, int maximumCount) {
  if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
    return;  // no system object for impossible counts
  }
  st_PosixSyncInit const args{
      en_PosixSyncKind::Semaphore, false, false, false, initialCount, maximumCount};
  m_Handle.m_pState = OpenHandle(m_Handle, name, args);
}

cl_PosixSemaphore::~cl_PosixSemaphore() = default;

bool cl_PosixSemaphore::Lock(unsigned int timeout) {
  st_PosixSyncState* const state = m_Handle.m_pState;
  if (state == nullptr || !EnterGuard(state)) {
    return false;
  }
  long long const deadline = timeout == 0 ? 0 : DeadlineOf(timeout);
  bool bTaken = false;
  for (;;) {
    if (state->m_Count > 0) {
      --state->m_Count;
      bTaken = true;
      break;
    }
    if (timeout == 0 || !WaitSlice(state, deadline)) {
      break;
    }
  }
  LeaveGuard(state);
  return bTaken;
}

bool cl_PosixSemaphore::Lock() { return Lock(kInfinite); }

bool cl_PosixSemaphore::Unlock() { return Unlock(1, nullptr); }

bool cl_PosixSemaphore::Unlock(int count, int* pPrevious) {
  st_PosixSyncState* const state = m_Handle.m_pState;
  if (state == nullptr || count <= 0 || !EnterGuard(state)) {
    return false;
  }
  bool const bFits = static_cast<long long>(state->m_Count) + count <= state->m_Maximum;
  if (bFits) {
    if (pPrevious != nullptr) {
      *pPrevious = state->m_Count;
    }
    state->m_Count += count;
    pthread_cond_broadcast(&state->m_Changed);
  }
  LeaveGuard(state);
  return bFits;
}

// ---- the factory's platform part ---------------------------------------------------

i_SimpleSyncObject* NewPlatformCriticalSection() { return new cl_PosixCriticalSection; }

i_ComplexSyncObject* NewPlatformMutex(char const* name, bool bInitialOwner) {
  return new cl_PosixMutex(name, bInitialOwner);
}

}  // namespace orvan::kernel
