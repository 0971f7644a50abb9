// cl_ExceptionReport: the crash reporter of this library. When the process
// dies of a fault (an access violation, a division by zero, a stack overflow,
// an abort and the like) it leaves two files: "callstack.dmp", a minidump for
// debuggers, in the current directory, and a text report with the exception,
// the fault address, the registers, the call stack with source lines, the
// variables of every frame and, when enabled, the global variables of the
// faulting module.
//
// There is one reporter per process: every instance shares the report file
// name and the global-variables flag. Constructing an instance installs the
// crash hook, keeping what was installed before; destroying it puts that
// back. The library constructs one instance while it loads, so a host that
// never calls InitLib is covered too; InitLib creates another through
// i_ExceptionHandler::CreateExceptionHandler.
//
// After the report the fault goes on to whatever handled it before, or to the
// system's default action: the process ends by the same signal, with a core
// dump where the system writes one.
//
// Reporters are constructed and destroyed on one thread at a time (InitLib
// and ExitLib run on the host's main thread); the hook itself serves faults
// on every thread.
#pragma once

#include "diagnostics/ExceptionHandler.h"

namespace orvan::kernel {

class ORVAN_KERNEL_EXPORT cl_ExceptionReport : public i_ExceptionHandler {
 public:
  /// Installs the crash hook. The report file name starts as the program's
  /// path with its extension replaced by "RPT" (or ".RPT" appended where the
  /// program has no such extension); it never names the program itself.
  cl_ExceptionReport();
  /// Puts back the fault handling that this instance replaced. Instances are
  /// to be destroyed in the reverse order of their construction.
  ~cl_ExceptionReport() override;
  cl_ExceptionReport(cl_ExceptionReport const&) = delete;
  cl_ExceptionReport& operator=(cl_ExceptionReport const&) = delete;

  /// Applies to every instance. Null is ignored.
  void SetReportFilename(char const* name) override;
  /// Applies to every instance; on at construction of the first one.
  void EnableGlobalVariables(bool enable) override;

  /// The report file name every instance writes to.
  static char const* GetReportFilename();

 private:
  int m_HookSlot;
};

}  // namespace orvan::kernel
