// InitLib and ExitLib tie the layers together: the core tree, the crash
// reporter and the allocation statistics, so this file may include any of
// them (tools/check_layers.cmake).
#include "KernelLib.h"

#include "ClassRegistrar_p.h"
#include "Core/Core.h"
#include "base.h"
#include "debug.h"
#include "diagnostics/ExceptionHandler.h"
#include "memory/MemoryStatistics.h"

#include <mutex>
#include <thread>
#include <utility>

namespace orvan::kernel {
namespace {
// The crash reporter that InitLib made; null before it and after ExitLib.
i_ExceptionHandler* g_pExceptionHandler = nullptr;

// InitLib and ExitLib belong to the host's main thread. Two threads that
// called them at once would delete one crash reporter twice and tear the
// registry apart while it is being filled. So the calls take turns, and a
// call from a thread other than the one that started the library, or one
// made from inside InitLib or ExitLib (by a handler they call), is refused.
constinit std::mutex g_CallLock;
// The thread that started the library, from InitLib to ExitLib; guarded by
// g_CallLock.
std::thread::id g_StartedBy;
// This thread is inside InitLib or ExitLib, and holds g_CallLock.
thread_local bool t_InCall = false;

struct st_CallTexts {
  char const* nested;
  char const* elsewhere;
};
constexpr st_CallTexts kInitLibTexts = {
    "InitLib : called from inside InitLib or ExitLib; this call did nothing",
    "InitLib : the library was started on another thread, which alone may call InitLib and "
    "ExitLib until its ExitLib; this call did nothing"};
constexpr st_CallTexts kExitLibTexts = {
    "ExitLib : called from inside InitLib or ExitLib; this call did nothing",
    "ExitLib : the library was started on another thread, which alone may call InitLib and "
    "ExitLib until its ExitLib; this call did nothing"};

// The turn of one InitLib or ExitLib. A refused call reports after it has
// let the lock go, as the assertion handler may call in again.
class cl_Call {
 public:
  explicit cl_Call(st_CallTexts const& texts) {
    if (t_InCall) {
      ReportAssertion(texts.nested, __FILE__, __LINE__);
      return;
    }
    std::unique_lock<std::mutex> turn(g_CallLock);
    if (g_StartedBy != std::thread::id() && g_StartedBy != std::this_thread::get_id()) {
      turn.unlock();
      ReportAssertion(texts.elsewhere, __FILE__, __LINE__);
      return;
    }
    m_Turn = std::move(turn);
    t_InCall = true;
  }
  ~cl_Call() {
    if (m_Turn.owns_lock()) t_InCall = false;
  }
  cl_Call(cl_Call const&) = delete;
  cl_Call& operator=(cl_Call const&) = delete;

  bool Entered() const { return m_Turn.owns_lock(); }

 private:
  std::unique_lock<std::mutex> m_Turn;
};

}  // namespace

bool InitLib(cl_Core& core) {
  cl_Call const call(kInitLibTexts);
  if (!call.Entered()) return false;
  g_StartedBy = std::this_thread::get_id();
  // After an ExitLib: every class that is still loaded can be created by
  // name again, at the registration ID it had.
  ::orvan::detail::FileClassRecordsAgain();
  cl_Core::SetInstance(core);
  // A second InitLib replaces the reporter rather than leaking the first.
  delete g_pExceptionHandler;
  g_pExceptionHandler = i_ExceptionHandler::CreateExceptionHandler();
  if (g_pExceptionHandler) {
    g_pExceptionHandler->SetReportFilename("Callstack.log");
    g_pExceptionHandler->EnableGlobalVariables(true);
  }
  cl_MemoryStatistics::InstallHook();
  return true;
}

bool ExitLib() {
  cl_Call const call(kExitLibTexts);
  if (!call.Entered()) return false;
  delete g_pExceptionHandler;
  g_pExceptionHandler = nullptr;
  cl_ClassRegistrar::CleanUp();
  g_StartedBy = std::thread::id();
  return true;
}

}  // namespace orvan::kernel
