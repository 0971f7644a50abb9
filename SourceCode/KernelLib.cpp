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

#include <atomic>
#include <thread>

namespace orvan::kernel {
namespace {
// The crash reporter that InitLib made; null before it and after ExitLib.
i_ExceptionHandler* g_pExceptionHandler = nullptr;

// InitLib and ExitLib belong to the host's main thread. Two threads that
// call them at once would delete one crash reporter twice and tear the
// registry apart while it is filled, so a call that finds another one
// running, or the library started by another thread, is refused.
std::atomic<bool> g_InCall{false};
// The thread that started the library, from InitLib to ExitLib; read and
// written only inside a call (g_InCall).
std::thread::id g_StartedBy;

struct st_CallTexts {
  char const* running;
  char const* elsewhere;
};
constexpr st_CallTexts kInitLibTexts = {
    "InitLib : InitLib or ExitLib is running already; this call did nothing",
    "InitLib : the library was started on another thread, which alone may call InitLib and "
    "ExitLib until its ExitLib; this call did nothing"};
constexpr st_CallTexts kExitLibTexts = {
    "ExitLib : InitLib or ExitLib is running already; this call did nothing",
    "ExitLib : the library was started on another thread, which alone may call InitLib and "
    "ExitLib until its ExitLib; this call did nothing"};

// The one InitLib or ExitLib that may run, for its duration.
class cl_Call {
 public:
  explicit cl_Call(st_CallTexts const& texts) {
    if (g_InCall.exchange(true, std::memory_order_acquire)) {
      ReportAssertion(texts.running, __FILE__, __LINE__);
      return;
    }
    if (g_StartedBy != std::thread::id() && g_StartedBy != std::this_thread::get_id()) {
      ReportAssertion(texts.elsewhere, __FILE__, __LINE__);
      g_InCall.store(false, std::memory_order_release);
      return;
    }
    m_Entered = true;
  }
  ~cl_Call() {
    if (m_Entered) g_InCall.store(false, std::memory_order_release);
  }
  cl_Call(cl_Call const&) = delete;
  cl_Call& operator=(cl_Call const&) = delete;

  bool Entered() const { return m_Entered; }

 private:
  bool m_Entered = false;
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
