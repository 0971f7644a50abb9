// i_ExceptionHandler: the crash reporter as the host sees it. InitLib creates
// one through CreateExceptionHandler, names its report file and switches the
// global-variables section on; ExitLib destroys it, which puts back whatever
// fault handling was installed before.
#pragma once

#include "base.h"

namespace orvan::kernel {

class ORVAN_KERNEL_EXPORT i_ExceptionHandler : public cl_Root {
 public:
  /// A new reporter, owned by the caller and destroyed through the virtual
  /// destructor. Null where this build has no crash reporter; callers go on
  /// without one.
  static i_ExceptionHandler* CreateExceptionHandler();

  /// The text report's file; longer names are cut to 259 characters.
  virtual void SetReportFilename(char const* name) = 0;
  /// Whether the report lists the global variables of the faulting module.
  virtual void EnableGlobalVariables(bool enable) = 0;
};

}  // namespace orvan::kernel
