// The locks on POSIX systems (Linux): pthread mutexes and condition variables,
// and for named objects the same in POSIX shared memory.
//
// Named objects. Every named mutex, event or semaphore of one name, in any
// process of the same user, is one system object:
//
// - Name mapping. A name becomes the shared-memory object PosixObjectName(name):
//   "/orvan-kernel-x" and the hex digits of its bytes for names of up to 112
//   bytes, and "/orvan-kernel-h<length>-" and two different 64-bit hashes of
//   its bytes for longer ones. Any bytes (slashes, dots, non-ASCII) give one
//   valid name of at most 255 bytes with a single leading slash, so no name
//   reaches outside the library's own objects. Short names map one to one;
//   long names differ by length or by both hashes, and the two forms differ in
//   their first letter. The objects are created with mode 0600: other users
//   cannot open them.
// - Kinds share one name space: a name opened as a mutex cannot be opened as
//   an event or a semaphore (that object is not valid).
// - Creation. Each shared object is one page guarded by two open-file-
//   description locks of its file: a gate byte, held exclusively while a
//   process opens or closes a handle, and a handle byte, which every process
//   with an open handle holds shared. Whoever passes the gate and finds no
//   handle holder (re)initialises the page; the others find it initialised.
//   Both locks vanish with a process that ends, so a crash in the middle of a
//   creation leaves nothing half-made behind: the next opener initialises.
//   A mutex page that it reinitialises keeps one thing: that the mutex was
//   abandoned, if its holder ended holding it (see below).
// - Clean-up. The process whose last handle closes finds, behind the gate, no
//   other handle holder and unlinks the object. If every process that used a
//   name ended without closing (a crash), one page of that name stays in
//   /dev/shm until that name is opened again, which reuses it afresh, and
//   closed; the leftovers are bounded by the number of such names.
// - Within a process, all handles of one name share one mapping.
// - fork: a child may use the handles it inherited only while the parent keeps
//   them open; it opens its own objects for anything longer.
//
// Mutexes are robust: when the thread or process that held one ends, the next
// wait fails (the mutex was abandoned) and the mutex is free again; it does
// not leave the failed waiter holding it. That holds also when no other
// process had the name open: the next opener finds the page left behind. The
// owner is named by a random 64-bit token of its thread, not by its thread
// ID, which processes of separate PID namespaces (containers sharing
// /dev/shm) have in common; for the same reason a waiter sleeps beside the
// robust mutex, never inside it, so that the kernel cannot take a waiter
// killed in its wait for the holder. A holder's end is seen by a waiter
// within 50 ms. Waits with a time-out are measured on the monotonic clock.
#pragma once

#include "threading/SyncObjects.h"

#include <pthread.h>

#include <atomic>
#include <string>

namespace orvan::kernel {

struct st_PosixSyncState;
struct st_PosixMapping;

/// The shared-memory object name for `name` (see above); "" for null or "",
/// which make unnamed objects.
ORVAN_KERNEL_EXPORT std::string PosixObjectName(char const* name);

/// A process-local, re-entrant critical section.
class ORVAN_KERNEL_EXPORT cl_PosixCriticalSection : public i_SimpleSyncObject {
 public:
  cl_PosixCriticalSection();
  /// REQUIRES: no thread holds or waits for the section.
  ~cl_PosixCriticalSection() override;

  /// Waits as long as Lock(): the time-out is not supported.
  bool Lock(unsigned int timeout) override;
  bool Lock() override;
  /// False, changing nothing, when the calling thread does not hold it.
  bool Unlock() override;

 private:
  pthread_mutex_t m_Section;
  // The holder's thread ID (0: free) and how often it entered. Only the
  // holder writes them, so a thread that reads its own ID holds the section.
  std::atomic<int> m_Owner{0};
  int m_Depth = 0;
};

/// The state behind one handle: its own for an unnamed object, a shared page
/// for a named one. Null when the system object could not be made.
class ORVAN_KERNEL_EXPORT cl_PosixSyncHandle {
 public:
  cl_PosixSyncHandle() = default;
  cl_PosixSyncHandle(cl_PosixSyncHandle const&) = delete;
  cl_PosixSyncHandle& operator=(cl_PosixSyncHandle const&) = delete;
  ~cl_PosixSyncHandle();

  st_PosixSyncState* m_pState = nullptr;
  st_PosixMapping* m_pMapping = nullptr;
  /// The caller's name, or "" for an unnamed object.
  std::string m_Name;
  /// Which kind of object the state belongs to (private to the implementation).
  unsigned int m_Kind = 0;
};

/// A re-entrant mutex, named (machine-wide) or unnamed.
class ORVAN_KERNEL_EXPORT cl_PosixMutex : public i_ComplexSyncObject {
 public:
  /// With `bInitialOwner` the calling thread owns the mutex, unless the named
  /// mutex existed already.
  cl_PosixMutex(char const* name, bool bInitialOwner);
  /// Closes this handle; it does not release ownership.
  ~cl_PosixMutex() override;

  using i_ComplexSyncObject::Unlock;
  /// False on time-out, without a system object, and when the previous owner
  /// ended while holding the mutex (which is then free again).
  bool Lock(unsigned int timeout) override;
  bool Lock() override;
  /// False when the calling thread does not own the mutex.
  bool Unlock() override;
  /// Not a counting object: true with a system object, else false.
  bool Unlock(int count, int* pPrevious) override;
  bool IsValid() override { return m_Handle.m_pState != nullptr; }

 private:
  cl_PosixSyncHandle m_Handle;
};

/// An event with automatic or manual reset, named or unnamed.
class ORVAN_KERNEL_EXPORT cl_PosixEvent : public i_ComplexSyncObject {
 public:
  /// The flags apply only when this call creates the event.
  cl_PosixEvent(char const* name, bool bManualReset, bool bInitialState);
  ~cl_PosixEvent() override;

  using i_ComplexSyncObject::Unlock;
  /// Waits until the event is signalled (an automatic-reset event then returns
  /// to non-signalled) or a Pulse releases this waiter.
  bool Lock(unsigned int timeout) override;
  bool Lock() override;
  /// Does nothing: true with a system object, else false.
  bool Unlock() override;
  bool Unlock(int count, int* pPrevious) override;
  bool IsValid() override { return m_Handle.m_pState != nullptr; }

  bool Set();
  bool Reset();
  /// Releases the threads waiting at this moment (all of them with manual
  /// reset, one with automatic reset) and leaves the event non-signalled.
  bool Pulse();
  /// How many threads wait on the event at this moment, in every process.
  int WaitingThreads();

 private:
  cl_PosixSyncHandle m_Handle;
};

/// A counting semaphore between 0 and its maximum, named or unnamed.
class ORVAN_KERNEL_EXPORT cl_PosixSemaphore : public i_ComplexSyncObject {
 public:
  /// Not valid unless 0 <= initialCount <= maximumCount and 0 < maximumCount.
  /// The counts apply only when this call creates the semaphore.
  cl_PosixSemaphore(char const* name, int initialCount, int maximumCount);
  ~cl_PosixSemaphore() override;

  using i_ComplexSyncObject::Unlock;
  /// Takes one unit, waiting for one.
  bool Lock(unsigned int timeout) override;
  bool Lock() override;
  /// Gives one unit back; false, changing nothing, at the maximum.
  bool Unlock() override;
  /// Gives `count` (> 0) units back; false, changing nothing, past the
  /// maximum. Stores the count before the release in `*pPrevious`.
  bool Unlock(int count, int* pPrevious) override;
  bool IsValid() override { return m_Handle.m_pState != nullptr; }

 private:
  cl_PosixSyncHandle m_Handle;
};

}  // namespace orvan::kernel
