// InitLib and ExitLib tie the layers together: the core tree, the crash
// reporter and the allocation statistics, so this file may include any of
// them (tools/check_layers.cmake).
#include "KernelLib.h"

#include "Core/Core.h"
#include "base.h"
#include "diagnostics/ExceptionHandler.h"
#include "memory/MemoryStatistics.h"

namespace orvan::kernel {
namespace {
// The crash reporter that InitLib made; null before it and after ExitLib.
i_ExceptionHandler* g_pExceptionHandler = nullptr;
}  // namespace

bool InitLib(cl_Core& core) {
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
  delete g_pExceptionHandler;
  g_pExceptionHandler = nullptr;
  cl_ClassRegistrar::CleanUp();
  return true;
}

}  // namespace orvan::kernel
