// cl_SingletonManager: the owner of the singletons that the library creates on
// demand.
//
// A singleton's GetInstance creates the object on its first call and registers
// it here; when the library is unloaded the manager destroys the singletons,
// last registered first. Reference-counted singletons are held by a bare
// reference, so one that someone else still holds outlives the manager's
// release:
//
//   cl_Timer* timer = new cl_Timer;
//   cl_SingletonManager::GetInstance()->RegisterSingleton(timer);
//
// Nothing here is locked: singletons are created from one thread at a time.
#pragma once

#include "base.h"
#include "containers/stack.h"

namespace orvan::kernel {

class ORVAN_KERNEL_EXPORT cl_SingletonManager : public cl_Root {
 public:
  /// The one manager, constructed on the first call and destroyed in the
  /// library's static teardown.
  static cl_SingletonManager* GetInstance();

  ~cl_SingletonManager() override;

  char const* NameOfClass() const override { return "cl_SingletonManager"; }
  char const* NameOfBaseClass() const override { return "cl_Root"; }

  /// Pushes `singleton`, taking a bare reference on a cl_RootRef; each
  /// registration of a cl_RootRef holds one more. Null is ignored. A singleton
  /// that is not reference counted must be registered once: a second
  /// registration while it is held is reported and ignored, so it is deleted
  /// only once.
  void RegisterSingleton(cl_Root* singleton);
  /// Lets go of every entry that holds `singleton` at once: a cl_RootRef gives
  /// up one reference per entry, anything else is deleted. Null and a pointer
  /// that no entry holds (never registered, or let go of before, even one
  /// that is gone) are ignored without any call on the object.
  void ShutdownSingleton(cl_Root* singleton);
  /// Lets go of every registered singleton, last registered first.
  void ShutDown();

 private:
  cl_SingletonManager() = default;
  cl_SingletonManager(cl_SingletonManager const&) = delete;
  cl_SingletonManager& operator=(cl_SingletonManager const&) = delete;

  /// Compares pointers only; the object is not touched.
  bool Holds(cl_Root const* singleton) const;
  static void LetGo(cl_Root* singleton);

  cl_Stack<cl_Root*> m_Singletons;
};

}  // namespace orvan::kernel
