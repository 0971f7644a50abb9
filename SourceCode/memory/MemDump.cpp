// The reports of cl_MemDump. Every text is formatted into a local buffer and
// written as one DumpString (or LogString) line; the formats are fixed,
// because hosts' tools read these files.
#include "memory/MemDump.h"

#include "memory/AllocRegistry_p.h"
#include "singletonmanager/SingletonManager.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <utility>

namespace orvan {
namespace {

// The singleton; cleared by its destructor, so that a call after the library
// went down makes a new one instead of returning a dead one.
cl_MemDump* g_pInstance = nullptr;

constexpr char kLeakFileName[] = "MemLeaks.txt";

int AsInt(unsigned int value) { return static_cast<int>(value); }

// The report line of one of the registry's totals ("Peak Memory Usage: N
// bytes."), read under the registry's lock.
struct st_UsageLine {
  st_UsageLine(char const* which, unsigned int (*read)()) {
    unsigned int bytes = 0;
    {
      detail::cl_RegistryLock lock;
      bytes = read();
    }
    std::snprintf(text, sizeof text, "%s Memory Usage: %d bytes.", which, AsInt(bytes));
  }
  char text[64];
};

}  // namespace

cl_MemDump* cl_MemDump::GetInstance() {
  if (!g_pInstance) {
    g_pInstance = new cl_MemDump;
    kernel::cl_SingletonManager::GetInstance()->RegisterSingleton(g_pInstance);
  }
  return g_pInstance;
}

cl_MemDump::cl_MemDump() : m_Filename{}, m_bDumpOnExit(false), m_pMemSums(nullptr) {
  detail::SetLeakCheck(true);
  // The leak report comes at the very end, whatever the working directory is
  // by then: the file is remembered by its full path.
  std::error_code error;
  std::filesystem::path const path = std::filesystem::absolute(kLeakFileName, error);
  std::string const name = error ? std::string(kLeakFileName) : path.string();
  if (std::FILE* file = std::fopen(name.c_str(), "wb")) {
    if (std::fclose(file) == 0) detail::SetReportFile(name.c_str());
  }
}

cl_MemDump::~cl_MemDump() {
  if (m_Filename[0] != '\0' && m_bDumpOnExit) DumpAllocsBySourceFile("~cl_MemDump()");
  EndMemSum();
  if (g_pInstance == this) g_pInstance = nullptr;
}

void cl_MemDump::CheckMemory() { detail::CheckTrackedBlocks(); }

void cl_MemDump::SetMemoryCheck(bool bCheck) {
  detail::SetLeakCheck(true);
  detail::SetCheckAlways(bCheck);
}

void cl_MemDump::ResetMemoryPerformace() { detail::ResetTrackingCounters(); }

void cl_MemDump::GetMemoryPerformace(long long& allocations, long long& bytes) {
  detail::GetTrackingCounters(allocations, bytes);
}

void cl_MemDump::SetMemDumpFilename(char const* name) {
  std::snprintf(m_Filename, sizeof m_Filename, "%s", name ? name : "");
}

void cl_MemDump::DumpString(char const* text) {
  std::FILE* file = std::fopen(m_Filename, "ab");
  if (!file) return;
  // A line that does not get out whole is not worth a report of its own:
  // the file is closed either way.
  if (std::fputs(text, file) >= 0) std::fputs("\r\n", file);
  std::fclose(file);
}

void cl_MemDump::LogString(char const*) {}

cl_MemDump::st_MemSum* cl_MemDump::FindMemSum(int line) {
  for (st_MemSum* sum = m_pMemSums; sum; sum = sum->next) {
    if (sum->line == line) return sum;
  }
  return nullptr;
}

void cl_MemDump::AddMemSum(int line, unsigned int size) {
  if (st_MemSum* sum = FindMemSum(line)) {
    ++sum->count;
    sum->size += size;
    return;
  }
  auto* sum = static_cast<st_MemSum*>(std::malloc(sizeof(st_MemSum)));
  if (!sum) return;
  *sum = st_MemSum{m_pMemSums, line, 1, size};
  m_pMemSums = sum;
}

void cl_MemDump::BeginMemSum() { EndMemSum(); }

void cl_MemDump::EndMemSum() {
  while (st_MemSum* sum = m_pMemSums) {
    m_pMemSums = sum->next;
    std::free(sum);
  }
}

void cl_MemDump::DumpMemSum(st_FileAlloc* file) { WriteMemSum(file, &cl_MemDump::DumpString); }

void cl_MemDump::LogMemSum(st_FileAlloc* file) { WriteMemSum(file, &cl_MemDump::LogString); }

void cl_MemDump::WriteMemSum(st_FileAlloc* file, t_Writer write) {
  char text[512];
  std::snprintf(text, sizeof text,
                "\nFile: %s ---- Current Usage: %d bytes ---- Peak Usage: %d bytes.", file->name,
                AsInt(file->current), AsInt(file->peak));
  (this->*write)(text);
  unsigned int total = 0;
  for (st_MemSum const* sum = m_pMemSums; sum; sum = sum->next) {
    std::snprintf(text, sizeof text,
                  "   Line: %6d ---- Size (All Calls): %6d Bytes ---- Called %5d Times.", sum->line,
                  AsInt(sum->size), AsInt(sum->count));
    (this->*write)(text);
    total += sum->size;
  }
  std::snprintf(text, sizeof text, "Total Bytes Allocated: %8d.", AsInt(total));
  (this->*write)(text);
}

// The summarized report lists each file's usage line alone and sums the
// files' current usage; the full one adds the per-line sums under each file,
// sums the recorded blocks and ends with the global peak.
void cl_MemDump::WriteBySourceFile(char const* context, t_Writer write, bool summarized) {
  if (!context) context = "No Context";
  char text[512];
  std::snprintf(text, sizeof text, "******* Begin Memory Dump (%s) *******", context);
  (this->*write)(text);
  unsigned int total = 0;
  unsigned int current = 0;
  unsigned int peak = 0;
  {
    detail::cl_RegistryLock lock;
    for (st_FileAlloc* file = detail::FirstFileAlloc(); file; file = file->next) {
      if (file->current == 0) continue;
      if (summarized) {
        std::snprintf(text, sizeof text,
                      "\nFile: %s ---- Current Usage: %d bytes ---- Peak Usage: %d bytes.",
                      file->name, AsInt(file->current), AsInt(file->peak));
        (this->*write)(text);
        total += file->current;
        continue;
      }
      EndMemSum();
      for (st_AllocRecord const* record = file->allocations; record; record = record->next) {
        total += record->size;
        AddMemSum(record->line, record->size);
      }
      WriteMemSum(file, write);
      EndMemSum();
    }
    current = detail::GlobalCurrent();
    peak = detail::GlobalPeak();
  }
  std::snprintf(text, sizeof text, "Sum Of All File Allocations: %d (%d) bytes.", AsInt(total),
                AsInt(current));
  (this->*write)(text);
  if (!summarized) {
    std::snprintf(text, sizeof text, "Peak Of All Allocations: %d bytes.\n", AsInt(peak));
    (this->*write)(text);
  }
  std::snprintf(text, sizeof text, "******* End Memory Dump (%s) *******\n\n", context);
  (this->*write)(text);
}

void cl_MemDump::DumpAllocsBySourceFile(char const* context) {
  WriteBySourceFile(context, &cl_MemDump::DumpString, false);
}

void cl_MemDump::DumpAllocsBySourceFileSummarized(char const* context) {
  WriteBySourceFile(context, &cl_MemDump::DumpString, true);
}

void cl_MemDump::LogAllocsBySourceFile(char const* context) {
  WriteBySourceFile(context, &cl_MemDump::LogString, false);
}

void cl_MemDump::LogAllocsBySourceFileSummarized(char const* context) {
  WriteBySourceFile(context, &cl_MemDump::LogString, true);
}

void cl_MemDump::DumpAllAllocsByAllocOrder(char const*) {}

void cl_MemDump::DumpPeakUsage() { DumpString(st_UsageLine("Peak", &detail::GlobalPeak).text); }

void cl_MemDump::DumpCurrentUsage() {
  DumpString(st_UsageLine("Current", &detail::GlobalCurrent).text);
}

namespace {

// One call site of the heap log. The key is the address of the file-name
// text, then the line: the order of the log, not the order of the names.
// (A single 64-bit number of address × 2^32 + line would lose the upper half
// of a 64-bit address.)
struct st_Site {
  std::uintptr_t file;
  int line;
  bool operator<(st_Site const& other) const {
    return file != other.file
               ? file < other.file
               : static_cast<unsigned int>(line) < static_cast<unsigned int>(other.line);
  }
};
struct st_SiteTotals {
  detail::st_TrackedBlockView first;
  unsigned int count;
  unsigned int size;
};
using t_Sites = std::map<st_Site, st_SiteTotals>;

void AddToSite(detail::st_TrackedBlockView const& block, void* context) {
  auto& sites = *static_cast<t_Sites*>(context);
  auto const size = static_cast<unsigned int>(block.size);
  auto const [where, fresh] =
      sites.try_emplace(st_Site{reinterpret_cast<std::uintptr_t>(block.file), block.line},
                        st_SiteTotals{block, 0, 0});
  ++where->second.count;
  where->second.size += size;
}

}  // namespace

void cl_MemDump::DumpMemoryLog(char const* name) {
  if (!name) return;
  // Everything happens under the registry's lock, the map included: its
  // nodes come and go while the hook is bypassed, so they are not counted.
  detail::cl_RegistryLock lock;
  t_Sites sites;
  detail::VisitTrackedBlocks(&AddToSite, &sites);
  std::FILE* file = std::fopen(name, "wb");
  if (!file) return;
  for (auto const& [site, totals] : sites) {
    auto const firstSize = static_cast<unsigned int>(totals.first.size);
    if (totals.count * firstSize == 0) continue;
    std::fprintf(file, "FullSize;%10i; Size; %8i; Count; %8i; %s (%i)\n", AsInt(totals.size),
                 AsInt(firstSize), AsInt(totals.count),
                 totals.first.file ? totals.first.file : "unknown", totals.first.line);
  }
  std::fclose(file);
}

}  // namespace orvan
