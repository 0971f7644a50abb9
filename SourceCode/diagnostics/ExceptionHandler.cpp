/*
 * Makes the host's crash reporter, handed over as its interface: null without a hook or when
 * memory runs out.
 */
#include "diagnostics/ExceptionHandler.h"

#include "diagnostics/CrashReport_p.h"
#include "diagnostics/ExceptionReport.h"

#include <new>

namespace orvan::kernel {

i_ExceptionHandler* i_ExceptionHandler::CreateExceptionHandler() {
  if (!detail::CrashHookAvailable()) return nullptr;
  return new (std::nothrow) cl_ExceptionReport();
}

}  // namespace orvan::kernel
