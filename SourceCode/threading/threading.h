// Threads of the engine: i_Thread, cl_Thread and cl_ThreadFactory.
//
// An engine thread derives from cl_Thread and implements Run; the body polls
// MustTerminate and returns its exit code:
//
//   class cl_Loader : public cl_Thread {
//     unsigned int Run() override {
//       while (!MustTerminate()) LoadNext();
//       return 0;
//     }
//   };
//   cl_Loader loader;
//   loader.Create(true, 256 * 1024);  // suspended, 256 KiB of stack
//   loader.SetPriority(i_Thread::PR_BelowNormal);
//   loader.Resume();
//   ...
//   loader.Terminate();               // a request; the body decides when to stop
//
// The operating-system work is done by an implementation object that
// cl_ThreadFactory makes for the platform the library is built for. The
// cl_Thread object must outlive its thread's Run: destroying it gives up the
// system thread but neither stops nor waits for it.
#pragma once

#include "base.h"

#include <atomic>

namespace orvan::kernel {

class cl_Thread;

/// The interface of a thread: the public class and its implementation object.
class ORVAN_KERNEL_EXPORT i_Thread : public cl_Root {
 public:
  enum en_Priority {
    PR_Undefined = 0,  // no thread, or a level that is none of the others
    PR_Idle = 1,
    PR_Lowest = 2,
    PR_BelowNormal = 3,
    PR_Normal = 4,
    PR_AboveNormal = 5,
    PR_Highest = 6,
    PR_TimeCritical = 7
  };

  i_Thread() = default;

  char const* NameOfClass() const override { return "i_Thread"; }
  char const* NameOfBaseClass() const override { return "cl_Root"; }

  /// Starts the thread, held before its body if `bSuspended`, with a stack of
  /// `stackSize` bytes (0: the system's default).
  virtual bool Create(bool bSuspended, unsigned int stackSize) = 0;
  /// Gives up the system thread; the thread itself keeps running.
  virtual void Destroy() = 0;
  /// Lets a suspended thread run.
  virtual bool Resume() = 0;
  virtual en_Priority GetPriority() = 0;
  virtual bool SetPriority(en_Priority priority) = 0;

 protected:
  explicit i_Thread(cl_Thread* owner) : m_pOwner(owner) {}

  /// For an implementation object, the thread that it runs; null otherwise.
  cl_Thread* m_pOwner = nullptr;
};

/// The base class of every engine thread.
class ORVAN_KERNEL_EXPORT cl_Thread : public i_Thread {
 public:
  cl_Thread() = default;
  cl_Thread(cl_Thread const&) = delete;
  cl_Thread& operator=(cl_Thread const&) = delete;
  ~cl_Thread() override;

  char const* NameOfClass() const override { return "cl_Thread"; }
  char const* NameOfBaseClass() const override { return "cl_Root"; }

  /// Makes the implementation object and starts the thread through it. The
  /// thread carries the first 15 bytes of NameOfClass as its name for
  /// debuggers. A second call gives up the first implementation (its thread
  /// keeps running, as after Destroy) before it starts another.
  bool Create(bool bSuspended, unsigned int stackSize) override;
  void Destroy() override;
  bool Resume() override;
  en_Priority GetPriority() override;
  bool SetPriority(en_Priority priority) override;

  /// The thread body, run on the new thread; its result is the exit code.
  virtual unsigned int Run() = 0;

  /// Asks the body to stop; the thread is not interrupted.
  void Terminate() { m_bTerminate.store(true, std::memory_order_release); }

  /// Suspends the calling thread for `milliseconds`; 0 (or less) gives up the
  /// rest of the time slice.
  static void Sleep(int milliseconds);

 protected:
  bool MustTerminate() const { return m_bTerminate.load(std::memory_order_acquire); }

  /// Owned; null until Create.
  i_Thread* m_p_thread_impl = nullptr;
  /// Written by the controlling thread, read by the running one.
  std::atomic<bool> m_bTerminate{false};
};

/// Makes the implementation objects of cl_Thread for this platform.
class ORVAN_KERNEL_EXPORT cl_ThreadFactory : public cl_Root {
 public:
  char const* NameOfClass() const override { return "cl_ThreadFactory"; }
  char const* NameOfBaseClass() const override { return "cl_Root"; }

 protected:
  friend class cl_Thread;

  cl_ThreadFactory() = default;
  ~cl_ThreadFactory() override = default;

  /// A new implementation object that runs `owner`; defined by the platform.
  static i_Thread* GetThreadImplementationInstance(cl_Thread* owner);
  /// Destroys `impl` through its virtual destructor; null is ignored.
  static void KillThreadImplementationInstance(i_Thread* impl);
};

}  // namespace orvan::kernel
