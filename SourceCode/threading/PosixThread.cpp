// The thread implementation on POSIX systems, with the thread factory's
// creation of it. Thread identifiers and per-thread nice values are Linux's.
#include "threading/PosixThread.h"

#include "debug.h"
#include "diagnostics/FaultStack_p.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace orvan::kernel {

namespace {
// Hosts' logs know this check by this line.
constexpr int kEntryLine = 22;

// Names visible to debuggers hold 15 bytes and the terminator.
constexpr std::size_t kNameBytes = 15;

constexpr int kNiceMin = -20;
constexpr int kNiceMax = 19;
}  // namespace

// What the controlling thread and the new thread share. It outlives whichever
// of the two lets go of it last, so a detached thread never touches a dead
// implementation object.
struct cl_PosixThread::st_Shared {
  std::mutex mutex;
  std::condition_variable changed;
  cl_Thread* owner = nullptr;
  char name[kNameBytes + 1] = {};
  bool started = false;    // the thread has published its identifier
  bool released = false;   // the start gate is open
  bool abandoned = false;  // the gate will never open: end without the body
  bool finished = false;   // the body has returned (or was skipped)
  unsigned int exitCode = 0;
  pid_t tid = 0;
};

namespace {

void* ThreadEntry(void* argument) {
  using st_Shared = cl_PosixThread::st_Shared;
  std::shared_ptr<st_Shared> shared =
      std::move(*static_cast<std::shared_ptr<st_Shared>*>(argument));
  delete static_cast<std::shared_ptr<st_Shared>*>(argument);
  // The crash hook runs on it when this thread's own stack overflows.
  detail::cl_FaultStack const faultStack;

  pthread_setname_np(pthread_self(), shared->name);
  cl_Thread* p_thread = nullptr;
  bool runBody = false;
  {
    std::unique_lock lock(shared->mutex);
    shared->tid = gettid();
    shared->started = true;
    shared->changed.notify_all();
    shared->changed.wait(lock, [&] { return shared->released || shared->abandoned; });
    runBody = !shared->abandoned;
    p_thread = shared->owner;
  }
  unsigned int exitCode = 0;
  if (runBody) {
    ORVAN_ASSERT_AT(p_thread, "p_thread", kEntryLine);
    if (p_thread) exitCode = p_thread->Run();
  }
  {
    std::lock_guard lock(shared->mutex);
    shared->exitCode = exitCode;
    shared->finished = true;
  }
  shared->changed.notify_all();
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(exitCode));
}

int NiceOf(i_Thread::en_Priority priority, int base) {
  int nice = base;
  switch (priority) {
    case i_Thread::PR_Idle:
      nice = kNiceMax;
      break;
    case i_Thread::PR_Lowest:
      nice = base + 4;
      break;
    case i_Thread::PR_BelowNormal:
      nice = base + 2;
      break;
    case i_Thread::PR_Normal:
      nice = base;
      break;
    case i_Thread::PR_AboveNormal:
      nice = base - 2;
      break;
    case i_Thread::PR_Highest:
      nice = base - 4;
      break;
    case i_Thread::PR_TimeCritical:
      nice = kNiceMin;
      break;
    case i_Thread::PR_Undefined:
      break;
  }
  return std::clamp(nice, kNiceMin, kNiceMax);
}

// The lowest nice value this process may give a thread whose value is now
// `current`: its own or better, as far as RLIMIT_NICE allows.
int LowestReachableNice(int current) {
  rlimit limit{};
  int floor = kNiceMax;
  if (getrlimit(RLIMIT_NICE, &limit) == 0) {
    rlim_t const allowed = std::min<rlim_t>(limit.rlim_cur, 40);
    floor = 20 - static_cast<int>(allowed);
  }
  return std::clamp(std::min(current, floor), kNiceMin, kNiceMax);
}

}  // namespace

i_Thread* cl_ThreadFactory::GetThreadImplementationInstance(cl_Thread* owner) {
  return new cl_PosixThread(owner);
}

cl_PosixThread::cl_PosixThread(cl_Thread* owner)
    : i_Thread(owner), m_spShared(std::make_shared<st_Shared>()) {}

cl_PosixThread::~cl_PosixThread() { Destroy(); }

bool cl_PosixThread::Create(bool bSuspended, unsigned int stackSize) {
  if (m_bHandle) return false;

  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  if (stackSize != 0) {
    long const page = sysconf(_SC_PAGESIZE);
    std::size_t size =
        std::max<std::size_t>(stackSize, static_cast<std::size_t>(PTHREAD_STACK_MIN));
    if (page > 0) {
      std::size_t const pageSize = static_cast<std::size_t>(page);
      size = (size + pageSize - 1) / pageSize * pageSize;
    }
    if (pthread_attr_setstacksize(&attributes, size) != 0) {
      pthread_attr_destroy(&attributes);
      return false;
    }
  }

  // A fresh record for every thread, so that an abandoned one keeps its own.
  m_spShared = std::make_shared<st_Shared>();
  m_spShared->owner = m_pOwner;
  m_spShared->released = !bSuspended;
  if (m_pOwner) {
    char const* name = m_pOwner->NameOfClass();
    if (name) std::strncpy(m_spShared->name, name, kNameBytes);
  }

  auto* argument = new std::shared_ptr<st_Shared>(m_spShared);
  int const result = pthread_create(&m_Handle, &attributes, &ThreadEntry, argument);
  pthread_attr_destroy(&attributes);
  if (result != 0) {
    delete argument;
    return false;
  }
  m_bHandle = true;

  pid_t tid = 0;
  {
    std::unique_lock lock(m_spShared->mutex);
    m_spShared->changed.wait(lock, [&] { return m_spShared->started; });
    tid = m_spShared->tid;
  }
  m_ThreadId = static_cast<unsigned int>(tid);
  errno = 0;
  int const nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  m_BaseNice = (errno == 0) ? nice : 0;
  m_Priority = PR_Normal;
  return true;
}

void cl_PosixThread::Destroy() {
  if (!m_bHandle) return;
  {
    std::lock_guard lock(m_spShared->mutex);
    if (!m_spShared->released) m_spShared->abandoned = true;
  }
  m_spShared->changed.notify_all();
  pthread_detach(m_Handle);
  m_bHandle = false;
  m_ThreadId = ~0u;
  m_Priority = PR_Undefined;
}

bool cl_PosixThread::Resume() {
  if (!m_bHandle) return false;
  {
    std::lock_guard lock(m_spShared->mutex);
    m_spShared->released = true;
  }
  m_spShared->changed.notify_all();
  return true;
}

i_Thread::en_Priority cl_PosixThread::GetPriority() {
  return m_bHandle ? m_Priority : PR_Undefined;
}

bool cl_PosixThread::SetPriority(en_Priority priority) {
  if (!m_bHandle || priority < PR_Idle || priority > PR_TimeCritical) return false;
  // Held while the system call runs: a thread that has not finished cannot
  // exit meanwhile, so its identifier is not someone else's yet.
  std::lock_guard lock(m_spShared->mutex);
  if (!m_spShared->finished) {
    id_t const tid = static_cast<id_t>(m_spShared->tid);
    int const target = NiceOf(priority, m_BaseNice);
    if (setpriority(PRIO_PROCESS, tid, target) != 0) {
      if (errno != EACCES && errno != EPERM) return false;
      errno = 0;
      int const current = getpriority(PRIO_PROCESS, tid);
      if (errno != 0) return false;
      int const reachable = std::max(target, LowestReachableNice(current));
      if (setpriority(PRIO_PROCESS, tid, reachable) != 0) return false;
    }
  }
  m_Priority = priority;
  return true;
}

bool cl_PosixThread::WaitForExit(unsigned int timeoutMs, unsigned int* pExitCode) {
  std::unique_lock lock(m_spShared->mutex);
  bool const finished = m_spShared->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                                     [&] { return m_spShared->finished; });
  if (finished && pExitCode) *pExitCode = m_spShared->exitCode;
  return finished;
}

}  // namespace orvan::kernel
