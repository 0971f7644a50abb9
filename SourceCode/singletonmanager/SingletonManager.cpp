#include "singletonmanager/SingletonManager.h"

#include "RefBase.h"
#include "debug.h"

namespace orvan::kernel {

cl_SingletonManager* cl_SingletonManager::GetInstance() {
  static cl_SingletonManager instance;
  return &instance;
}

cl_SingletonManager::~cl_SingletonManager() { ShutDown(); }

bool cl_SingletonManager::Holds(cl_Root const* singleton) const {
  for (auto it = m_Singletons.Begin(); it != m_Singletons.End(); ++it) {
    if (*it == singleton) return true;
  }
  return false;
}

void cl_SingletonManager::RegisterSingleton(cl_Root* singleton) {
  if (!singleton) return;
  if (auto* counted = KindCast<cl_RootRef>(singleton)) {
    counted->AddRef(nullptr);
  } else if (Holds(singleton)) {
    // A second entry would make the manager delete the object twice.
    ORVAN_ASSERT_MSG(false,
                     "cl_SingletonManager : A singleton that is not reference counted is "
                     "registered twice; the second registration is ignored");
    return;
  }
  m_Singletons.Push(singleton);
}

void cl_SingletonManager::ShutdownSingleton(cl_Root* singleton) {
  if (!singleton) return;
  // Only pointers are compared until an entry is found: a host that tears
  // down twice hands in objects that were let go of before and may be gone.
  // Every matching entry is cleared before the first release, which may
  // destroy the object and run code that touches this stack.
  int matches = 0;
  for (auto it = m_Singletons.Begin(); it != m_Singletons.End(); ++it) {
    if (*it == singleton) {
      *it = nullptr;
      ++matches;
    }
  }
  if (matches == 0) return;
  // Held, so alive: each entry of a counted object holds one of its references.
  if (auto* counted = KindCast<cl_RootRef>(singleton)) {
    for (int i = 0; i < matches; ++i) counted->Release(nullptr);
  } else {
    // RegisterSingleton keeps a plain object in one entry; should it ever
    // hold more, they still own only one object.
    delete singleton;
  }
}

void cl_SingletonManager::ShutDown() {
  // A singleton's destructor may create and register another one; it is
  // pushed on top and destroyed in turn.
  while (m_Singletons.GetCount() > 0) {
    if (cl_Root* singleton = m_Singletons.Pop()) LetGo(singleton);
  }
}

void cl_SingletonManager::LetGo(cl_Root* singleton) {
  if (auto* counted = KindCast<cl_RootRef>(singleton)) {
    counted->Release(nullptr);
  } else {
    delete singleton;
  }
}

}  // namespace orvan::kernel
