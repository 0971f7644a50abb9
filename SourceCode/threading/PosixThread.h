// cl_PosixThread: the thread implementation object on POSIX systems (Linux).
//
// A thread is a joinable pthread, the counterpart of a thread handle: Destroy
// detaches it. Suspended start is a gate that the new thread waits at before
// its body until Resume opens it. Priorities are nice values of the thread,
// as far as an unprivileged process may set them; GetPriority answers the
// level that SetPriority last accepted.
#pragma once

#include "threading/threading.h"

#include <pthread.h>

#include <memory>

namespace orvan::kernel {

class ORVAN_KERNEL_EXPORT cl_PosixThread : public i_Thread {
 public:
  explicit cl_PosixThread(cl_Thread* owner);
  cl_PosixThread(cl_PosixThread const&) = delete;
  cl_PosixThread& operator=(cl_PosixThread const&) = delete;
  ~cl_PosixThread() override;

  char const* NameOfClass() const override { return "i_Thread"; }
  char const* NameOfBaseClass() const override { return "cl_Root"; }

  /// Starts a pthread that names itself after its owner's class and, when
  /// `bSuspended`, waits at the start gate. A stack size below the system's
  /// minimum is raised to it, and every size is rounded up to whole pages.
  /// Returns once the new thread is known to the system, false if it could not
  /// be started or this object already has a thread.
  bool Create(bool bSuspended, unsigned int stackSize) override;
  /// Detaches the thread. A thread still at the start gate can never be
  /// resumed after this, so it ends there without running its body.
  void Destroy() override;
  /// Opens the start gate; true for a running thread too. False without a thread.
  bool Resume() override;
  /// The level SetPriority last accepted (PR_Normal from the start);
  /// PR_Undefined without a thread.
  en_Priority GetPriority() override;
  /// Gives the thread the nice value of `priority`, or the closest one that
  /// the process may set. False without a thread, for a level outside 1 to 7,
  /// or when the system refuses every value.
  bool SetPriority(en_Priority priority) override;

  /// Waits at most `timeoutMs` for the body to return; true and its exit code
  /// in `*pExitCode` (if not null) when it has, false otherwise. For hosts and
  /// tests on this platform that must know a thread has ended.
  bool WaitForExit(unsigned int timeoutMs, unsigned int* pExitCode);

  /// The system's thread identifier, or -1 (all bits set) without a thread.
  unsigned int GetThreadId() const { return m_ThreadId; }

  struct st_Shared;

 private:
  unsigned int m_ThreadId = ~0u;
  pthread_t m_Handle{};
  bool m_bHandle = false;
  en_Priority m_Priority = PR_Undefined;
  int m_BaseNice = 0;
  std::shared_ptr<st_Shared> m_spShared;
};

}  // namespace orvan::kernel
