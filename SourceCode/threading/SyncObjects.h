// Locks behind two small interfaces, so that engine code never names an
// operating-system primitive.
//
//   i_SimpleSyncObject* section = cl_KernelObjectsFactory::CreateCriticalSection();
//   {
//     cl_SingleLock guard(section, true);   // locked here ...
//     ...
//   }                                       // ... and unlocked here
//   cl_KernelObjectsFactory::DestroyCriticalSection(section);
//
//   // One lock for every process of the machine that asks for this name.
//   i_ComplexSyncObject* shared = cl_KernelObjectsFactory::GetMutex("SaveSlots", false);
//   if (shared->IsValid() && shared->Lock(1000)) { ...; shared->Unlock(); }
//   cl_KernelObjectsFactory::ReleaseMutex(shared);
//
// i_SimpleSyncObject can be locked and unlocked; i_ComplexSyncObject is a
// waitable system object that adds a counted release and a validity test.
// Every operation returns true on success and false on failure; nothing throws
// and nothing is reported in text. The implementations of this platform are
// chosen by the build (on POSIX systems: threading/PosixSync.h).
#pragma once

#include "base.h"

namespace orvan::kernel {

/// A lock: acquire, acquire with a time-out, release. The operations keep
/// slots 7 to 9 in every implementation.
class ORVAN_KERNEL_EXPORT i_SimpleSyncObject : public cl_Root {
 public:
  i_SimpleSyncObject() = default;
  // A lock is a system object with an identity; a copy would be a second lock.
  i_SimpleSyncObject(i_SimpleSyncObject const&) = delete;
  i_SimpleSyncObject& operator=(i_SimpleSyncObject const&) = delete;
  ~i_SimpleSyncObject() override;

  char const* NameOfClass() const override { return "i_SimpleSyncObject"; }
  char const* NameOfBaseClass() const override { return "cl_Root"; }

  /// Acquires, waiting at most `timeout` milliseconds (0xFFFFFFFF: without
  /// limit). True if the caller now holds the object.
  virtual bool Lock(unsigned int timeout) = 0;
  /// Acquires, waiting without limit. True if the caller now holds the object.
  virtual bool Lock() = 0;
  /// Releases once. False if there was nothing to release.
  virtual bool Unlock() = 0;
};

/// A waitable system object (mutex, event, semaphore).
class ORVAN_KERNEL_EXPORT i_ComplexSyncObject : public i_SimpleSyncObject {
 public:
  using i_SimpleSyncObject::Unlock;

  /// Releases `count` times at once and stores the count before the release
  /// in `*pPrevious` when that is not null. Only counting objects implement
  /// it; the default does nothing and returns true.
  virtual bool Unlock(int count, int* pPrevious);
  /// Whether the system object exists. The default returns true.
  virtual bool IsValid();
};

/// Holds a lock for the extent of one guarded block. Not owned; may be null,
/// in which case every operation does nothing and fails. Used by one thread
/// only: its own flag is not protected. Never takes a time-out.
class ORVAN_KERNEL_EXPORT cl_SingleLock : public cl_Root {
 public:
  /// With `bInitialLock` and an object, locks it at once (Lock()).
  cl_SingleLock(i_SimpleSyncObject* object, bool bInitialLock);
  cl_SingleLock(cl_SingleLock const&) = delete;
  cl_SingleLock& operator=(cl_SingleLock const&) = delete;
  /// Releases the object once if this lock holds it.
  ~cl_SingleLock() override;

  char const* NameOfClass() const override { return "cl_SingleLock"; }
  char const* NameOfBaseClass() const override { return "cl_Root"; }

  /// False without an object or when this lock already holds it (the object
  /// is not entered again); otherwise the result of the object's Lock().
  bool Lock();
  /// False without an object or when this lock does not hold it; otherwise
  /// the result of the object's Unlock(). A failed release leaves the object
  /// counted as held.
  bool Unlock();
  bool IsLocked() const { return m_bLocked; }
  /// Whether there is an object.
  bool IsValid() const { return m_pSyncObject != nullptr; }

 private:
  i_SimpleSyncObject* m_pSyncObject;
  bool m_bLocked;
};

/// Creates the locks that the engine may ask for. The objects belong to the
/// caller, who gives them back to the matching destroy operation.
class ORVAN_KERNEL_EXPORT cl_KernelObjectsFactory : public cl_Root {
 public:
  char const* NameOfClass() const override { return "cl_KernelObjectsFactory"; }
  char const* NameOfBaseClass() const override { return "cl_Root"; }

  /// A new process-local, re-entrant critical section. Its time-out is not
  /// supported: Lock(timeout) waits as long as Lock().
  static i_SimpleSyncObject* CreateCriticalSection();
  /// Destroys `object`; null is ignored.
  static void DestroyCriticalSection(i_SimpleSyncObject* object);
  /// A new re-entrant mutex. Null or "" makes an unnamed one; every mutex of
  /// the same name, in this process or another, is the same system mutex.
  /// With `bInitialOwner` the calling thread owns it at once, unless a mutex
  /// of that name already existed. Check IsValid() for creation failures.
  static i_ComplexSyncObject* GetMutex(char const* name, bool bInitialOwner);
  /// Destroys `object` without releasing its ownership first; null is ignored.
  static void ReleaseMutex(i_ComplexSyncObject* object);
};

}  // namespace orvan::kernel
