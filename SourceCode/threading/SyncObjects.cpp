/*
 * Implements the scoped guard and hands the making of locks on to the platform's two functions.
 * The guard's flag records whether its own acquisition succeeded, and both Unlock and the
 * destructor test it, so the guard releases only what it took itself.
 */
#include "threading/SyncObjects.h"

#include "threading/SyncObjects_p.h"

namespace orvan::kernel {

i_SimpleSyncObject::~i_SimpleSyncObject() = default;

bool i_ComplexSyncObject::Unlock(int /*count*/, int* /*pPrevious*/) { return true; }

bool i_ComplexSyncObject::IsValid() { return true; }

cl_SingleLock::cl_SingleLock(i_SimpleSyncObject* object, bool bInitialLock)
    : m_pSyncObject(object), m_bLocked(false) {
  if (bInitialLock && m_pSyncObject != nullptr) {
    m_bLocked = m_pSyncObject->Lock();
  }
}

cl_SingleLock::~cl_SingleLock() {
  if (m_bLocked && m_pSyncObject != nullptr) {
    m_pSyncObject->Unlock();
  }
}

bool cl_SingleLock::Lock() {
  if (m_pSyncObject == nullptr || m_bLocked) {
    return false;
  }
  m_bLocked = m_pSyncObject->Lock();
  return m_bLocked;
}

bool cl_SingleLock::Unlock() {
  if (m_pSyncObject == nullptr || !m_bLocked) {
    return false;
  }
  // The flag is cleared only after a successful release, so after a failed one the destructor
  // tries once more.
  if (!m_pSyncObject->Unlock()) {
    return false;
  }
  m_bLocked = false;
  return true;
}

i_SimpleSyncObject* cl_KernelObjectsFactory::CreateCriticalSection() {
  return NewPlatformCriticalSection();
}

// The interface's virtual destructor lets this delete whichever platform class the factory made.
void cl_KernelObjectsFactory::DestroyCriticalSection(i_SimpleSyncObject* object) { delete object; }

i_ComplexSyncObject* cl_KernelObjectsFactory::GetMutex(char const* name, bool bInitialOwner) {
  return NewPlatformMutex(name, bInitialOwner);
}

void cl_KernelObjectsFactory::ReleaseMutex(i_ComplexSyncObject* object) { delete object; }

}  // namespace orvan::kernel
