// Assertions through a handler of the host, debug output, memory statistics,
// ORVAN_NEW with a report by source file, and the crash reporter: with the
// argument "crash" it ends by writing through a null pointer. Every file it
// writes goes into the directory it is given.
#include "Kernel.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

using namespace orvan;
using namespace orvan::kernel;

namespace {

int g_Assertions = 0;

void CountAssertion(char const* expression, char const* file, int line) {
  ++g_Assertions;
  std::printf("assertion \"%s\" in %s at line %d\n", expression,
              std::filesystem::path(file).filename().c_str(), line);
}

void ToLog(char const* text) { std::printf("debug output: %s\n", text); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && !(argc == 3 && std::strcmp(argv[2], "crash") == 0)) {
    std::fprintf(stderr, "usage: %s DIRECTORY [crash]\n", argv[0]);
    return 2;
  }
  std::filesystem::current_path(argv[1]);  // MemLeaks.txt goes to the working directory

  cl_Core core;
  InitLib(core);  // installs the crash reporter ("Callstack.log") and the counting hook

  // Failed checks go to the assertion handler, and execution goes on.
  t_AssertHandler const oldAssert = SetAssertHandler(&CountAssertion);
  t_DebugOutputHandler const oldOutput = SetDebugOutputHandler(&ToLog);
  int const slot = -1;
  ORVAN_ASSERT_MSG(slot >= 0, "slot must not be negative");
  DebugOutput("level loaded");
  SetDebugOutputHandler(oldOutput);
  SetAssertHandler(oldAssert);

  // Heap counters (0 in builds without the allocation hook).
  unsigned int const before = cl_MemoryStatistics::GetAllocCount();
  std::string* text = new std::string(100, 'x');
  bool const counted = cl_MemoryStatistics::GetAllocCount() > before;
  delete text;
  std::printf("allocation hook built: %s, allocations counted: %s\n",
              IsAllocHookBuilt() ? "yes" : "no", counted ? "yes" : "no");

  // Tracked allocations and the report by source file.
  cl_MemDump* dump = cl_MemDump::GetInstance();  // creates MemLeaks.txt here
  auto* buffer = ORVAN_NEW unsigned char[256];
  dump->SetMemDumpFilename("Memory.txt");
  dump->DumpAllocsBySourceFile("after the buffer");
  cl_MemDump::CheckMemory();  // guard bytes intact: reports nothing
  delete[] buffer;
  std::ifstream report("Memory.txt");
  std::string line;
  bool mentions = false;
  while (std::getline(report, line)) mentions |= line.find("diagnostics.cpp") != std::string::npos;
  std::printf("Memory.txt names this source: %s\n", mentions ? "yes" : "no");

  // A reporter of the host's own (null where the build has none).
  if (i_ExceptionHandler* reporter = i_ExceptionHandler::CreateExceptionHandler()) {
    reporter->SetReportFilename("Crash.log");
    reporter->EnableGlobalVariables(false);
    std::printf("crash reports go to %s\n", cl_ExceptionReport::GetReportFilename());
    delete reporter;  // puts back the handling from before it; the name stays
  } else {
    std::printf("no crash reporter in this build\n");
  }
  if (argc == 3) {
    std::fflush(stdout);
    int* volatile nowhere = nullptr;
    *nowhere = 1;  // the process ends here, leaving Crash.log and callstack.dmp
  }

  ExitLib();
  // Without the hook nothing is counted or tracked; with it, both must be.
  bool const tracked = counted == IsAllocHookBuilt() && mentions == IsAllocHookBuilt();
  return g_Assertions == 1 && tracked ? 0 : 1;
}
