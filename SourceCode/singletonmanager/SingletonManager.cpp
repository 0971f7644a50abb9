#include "singletonmanager/SingletonManager.h"

#include "RefBase.h"

namespace orvan::kernel {

cl_SingletonManager* cl_SingletonManager::GetInstance() {
  static cl_SingletonManager instance;
  return &instance;
}

cl_SingletonManager::~cl_SingletonManager() { ShutDown(); }

void cl_SingletonManager::RegisterSingleton(cl_Root* singleton) {
  if (!singleton) return;
  if (auto* counted = static_cast<cl_RootRef*>(cl_Root::DynamicCast(singleton, &cl_RootRef::m_cs))) {
    counted->AddRef(nullptr);
  }
  m_Singletons.Push(singleton);
}

void cl_SingletonManager::ShutdownSingleton(cl_Root* singleton) {
  if (!singleton) return;
  // Every matching entry is cleared before the first release, which may
  // destroy the object and run code that touches this stack.
  int matches = 0;
  for (auto it = m_Singletons.Begin(); it != m_Singletons.End(); ++it) {
    if (*it == singleton) {
      *it = nullptr;
      ++matches;
    }
  }
  auto* counted = static_cast<cl_RootRef*>(cl_Root::DynamicCast(singleton, &cl_RootRef::m_cs));
  for (int i = 0; i < matches; ++i) {
    if (counted) {
      counted->Release(nullptr);
    } else {
      delete singleton;
    }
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
  if (auto* counted = static_cast<cl_RootRef*>(cl_Root::DynamicCast(singleton, &cl_RootRef::m_cs))) {
    counted->Release(nullptr);
  } else {
    delete singleton;
  }
}

}  // namespace orvan::kernel
