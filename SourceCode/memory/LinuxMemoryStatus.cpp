// cl_MemDump::GetMemoryStats on Linux.
//
// What the fields mean here:
//   m_TotalPhys, m_AvailPhys     MemTotal and MemAvailable of /proc/meminfo
//                                (MemAvailable counts the caches the kernel
//                                can give back, as "available" means to a
//                                user; MemFree would leave them out);
//   m_MemoryLoad                 the share of m_TotalPhys not available, in
//                                percent;
//   m_TotalPageFile, m_AvailPageFile  CommitLimit, and CommitLimit less
//                                Committed_AS (0 when overcommitted): like a
//                                page file's commit charge, what may still be
//                                promised to processes;
//   m_TotalVirtual, m_AvailVirtual  the process's address-space limit
//                                (RLIMIT_AS), or the user address space when
//                                there is none, and that less VmSize of
//                                /proc/self/status.
// Should /proc be missing, sysinfo(2) gives the physical and swap totals.
#include "memory/MemDump.h"

#include <sys/resource.h>
#include <sys/sysinfo.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace orvan {
namespace {

// Reads "Name: <n> kB" lines; each wanted name's value in bytes, or false
// when the file cannot be read.
struct st_Field {
  char const* name;
  unsigned long long* bytes;
};

bool ReadKibFields(char const* path, st_Field const* fields, int count) {
  std::FILE* file = std::fopen(path, "r");
  if (!file) return false;
  char line[256];
  while (std::fgets(line, sizeof line, file)) {
    for (int i = 0; i < count; ++i) {
      std::size_t const length = std::strlen(fields[i].name);
      if (std::strncmp(line, fields[i].name, length) != 0 || line[length] != ':') continue;
      unsigned long long kib = 0;
      if (std::sscanf(line + length + 1, "%llu", &kib) == 1) *fields[i].bytes = kib * 1024;
    }
  }
  std::fclose(file);
  return true;
}

unsigned long long UserAddressSpace() {
  // 47 bits on x86-64 and AArch64 with four-level page tables; 3 GiB on the
  // usual 32-bit split.
  return sizeof(void*) == 8 ? (1ull << 47) : (3ull << 30);
}

}  // namespace

void cl_MemDump::GetMemoryStats(st_MemoryStats& stats) {
  stats = st_MemoryStats{};
  unsigned long long commitLimit = 0;
  unsigned long long committed = 0;
  st_Field const meminfo[] = {{"MemTotal", &stats.m_TotalPhys},
                              {"MemAvailable", &stats.m_AvailPhys},
                              {"CommitLimit", &commitLimit},
                              {"Committed_AS", &committed}};
  if (!ReadKibFields("/proc/meminfo", meminfo, 4)) {
    struct sysinfo info {};
    if (::sysinfo(&info) == 0) {
      unsigned long long const unit = info.mem_unit ? info.mem_unit : 1;
      stats.m_TotalPhys = info.totalram * unit;
      stats.m_AvailPhys = (info.freeram + info.bufferram) * unit;
      commitLimit = (info.totalram + info.totalswap) * unit;
      committed = (info.totalram - info.freeram + info.totalswap - info.freeswap) * unit;
    }
  }
  if (stats.m_AvailPhys > stats.m_TotalPhys) stats.m_AvailPhys = stats.m_TotalPhys;
  if (stats.m_TotalPhys != 0) {
    stats.m_MemoryLoad = static_cast<unsigned int>((stats.m_TotalPhys - stats.m_AvailPhys) * 100 /
                                                   stats.m_TotalPhys);
  }
  stats.m_TotalPageFile = commitLimit;
  stats.m_AvailPageFile = committed < commitLimit ? commitLimit - committed : 0;

  rlimit limit{};
  stats.m_TotalVirtual = ::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                             ? static_cast<unsigned long long>(limit.rlim_cur)
                             : UserAddressSpace();
  unsigned long long used = 0;
  st_Field const status[] = {{"VmSize", &used}};
  ReadKibFields("/proc/self/status", status, 1);
  stats.m_AvailVirtual = used < stats.m_TotalVirtual ? stats.m_TotalVirtual - used : 0;
}

}  // namespace orvan
