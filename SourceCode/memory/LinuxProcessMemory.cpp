/*
 * Reads the resident page count, scales it to bytes and feeds it to the base class's running
 * statistics.
 */
#include "memory/LinuxProcessMemory.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <new>

namespace orvan::kernel {
namespace {
unsigned long long PageSize() {
  long const size = ::sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<unsigned long long>(size) : 4096;
}
}  // namespace

bool cl_LinuxProcessMemory::ReadResidentSize(unsigned long long& bytes) {
  std::FILE* file = std::fopen("/proc/self/statm", "r");
  if (!file) return false;
  unsigned long long total = 0;
  unsigned long long resident = 0;
  // The first number is parsed only to reach the second; on failure bytes stays untouched.
  int const read = std::fscanf(file, "%llu %llu", &total, &resident);
  std::fclose(file);
  if (read != 2) return false;
  bytes = resident * PageSize();
  return true;
}

void cl_LinuxProcessMemory::Update() {
  unsigned long long bytes = 0;
  if (!ReadResidentSize(bytes)) return;
  // Clamped because a plain cast would wrap: 5 GiB would be recorded as 1 GiB.
  AddSample(bytes > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(bytes));
}

// The allocation is tried once; if it fails, later calls return null too.
i_ProcessMemory* cl_ProcessMemoryFactory::GetProcessMemory() {
  // Kept to the end of the process, as the factory promises; never deleted.
  static i_ProcessMemory* const memory = new (std::nothrow) cl_LinuxProcessMemory;
  return memory;
}

}  // namespace orvan::kernel
