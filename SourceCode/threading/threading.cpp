// cl_Thread forwards to its implementation object; cl_ThreadFactory disposes
// of them. The platform's thread class and GetThreadImplementationInstance
// live in a file of their own.
#include "threading/threading.h"

#include "debug.h"

#include <chrono>
#include <thread>

namespace orvan::kernel {

namespace {
// Hosts' logs know these checks by these lines.
constexpr int kCreateLine = 26;
constexpr int kDestroyLine = 32;
constexpr int kResumeLine = 38;
constexpr int kGetPriorityLine = 44;
constexpr int kSetPriorityLine = 50;
}  // namespace

cl_Thread::~cl_Thread() {
  if (m_p_thread_impl) cl_ThreadFactory::KillThreadImplementationInstance(m_p_thread_impl);
}

// Each call starts with a fresh implementation object. If starting the thread fails, that object
// stays in place, so later calls pass the assertion and get the implementation's own answer for a
// missing thread.
bool cl_Thread::Create(bool bSuspended, unsigned int stackSize) {
  if (m_p_thread_impl) {
    cl_ThreadFactory::KillThreadImplementationInstance(m_p_thread_impl);
    // Cleared before the factory runs: if the allocation threw, the destructor would otherwise
    // delete the old object a second time.
    m_p_thread_impl = nullptr;
  }
  m_p_thread_impl = cl_ThreadFactory::GetThreadImplementationInstance(this);
  ORVAN_ASSERT_AT(m_p_thread_impl, "m_p_thread_impl", kCreateLine);
  if (!m_p_thread_impl) return false;
  return m_p_thread_impl->Create(bSuspended, stackSize);
}

void cl_Thread::Destroy() {
  ORVAN_ASSERT_AT(m_p_thread_impl, "m_p_thread_impl", kDestroyLine);
  // The implementation object is kept after its thread is given up; the next Create or the
  // destructor deletes it.
  if (m_p_thread_impl) m_p_thread_impl->Destroy();
}

bool cl_Thread::Resume() {
  ORVAN_ASSERT_AT(m_p_thread_impl, "m_p_thread_impl", kResumeLine);
  // The null test repeats the assertion's condition, so a call before Create fails with false even
  // where the assertion lets execution go on.
  return m_p_thread_impl ? m_p_thread_impl->Resume() : false;
}

i_Thread::en_Priority cl_Thread::GetPriority() {
  ORVAN_ASSERT_AT(m_p_thread_impl, "m_p_thread_impl", kGetPriorityLine);
  return m_p_thread_impl ? m_p_thread_impl->GetPriority() : PR_Undefined;
}

bool cl_Thread::SetPriority(en_Priority priority) {
  ORVAN_ASSERT_AT(m_p_thread_impl, "m_p_thread_impl", kSetPriorityLine);
  return m_p_thread_impl ? m_p_thread_impl->SetPriority(priority) : false;
}

void cl_Thread::Sleep(int milliseconds) {
  if (milliseconds <= 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void cl_ThreadFactory::KillThreadImplementationInstance(i_Thread* impl) { delete impl; }

}  // namespace orvan::kernel
