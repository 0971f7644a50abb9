// The crash hook where the library has none for the platform: nothing is
// installed, and CreateExceptionHandler hands out no reporter.
#include "diagnostics/CrashReport_p.h"
#include "diagnostics/FaultStack_p.h"

namespace orvan::kernel::detail {

bool CrashHookAvailable() { return false; }
int InstallCrashHook() { return -1; }
void RemoveCrashHook(int) {}
void ProgramPath(char* out, std::size_t size) {
  if (size) out[0] = '\0';
}
void PlatformCodeText(std::uint32_t, char* out, std::size_t size) {
  if (size) out[0] = '\0';
}
cl_FaultStack::cl_FaultStack() = default;
cl_FaultStack::~cl_FaultStack() = default;
void KeepFaultStack() {}
bool cl_ReportText::Flush() { return false; }

}  // namespace orvan::kernel::detail
