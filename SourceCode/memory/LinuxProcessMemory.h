// cl_LinuxProcessMemory: the working-set sampler on Linux, made by
// cl_ProcessMemoryFactory. A sample is the resident set size, the second
// number of /proc/self/statm (resident pages) times the page size: one short
// line of numbers, read fresh from the kernel's accounting of the process
// (the same count that /proc/self/status shows as VmRSS, without the text to
// parse). Its class names are those of i_ProcessMemory.
#pragma once

#include "memory/ProcessMemory.h"

namespace orvan::kernel {

class ORVAN_KERNEL_EXPORT cl_LinuxProcessMemory : public i_ProcessMemory {
 public:
  void Update() override;

  /// The resident set size in bytes now, or false when it cannot be read.
  static bool ReadResidentSize(unsigned long long& bytes);
};

}  // namespace orvan::kernel
