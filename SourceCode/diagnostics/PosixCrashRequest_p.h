// What the crash hook of a faulting process hands to the reporting helper
// process, and the helper's entry points. Private to the library.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/ucontext.h>

#include <cstdint>

namespace orvan::kernel::detail {

/// One crash, as the faulting thread saw it. Plain bytes, filled in a
/// signal handler from static storage and sent whole over the helper's
/// socket; the helper reads everything else from the crashed process.
struct st_CrashRequest {
  static constexpr std::uint32_t kMagic = 0x4F52434Bu;  // "ORCK"
  std::uint32_t magic = kMagic;
  pid_t pid = 0;  // the crashed process
  pid_t tid = 0;  // its faulting thread
  int signal = 0;
  int code = 0;                    // si_code
  std::uint64_t faultAddress = 0;  // si_addr
  std::uint64_t stackPointer = 0;  // for the stack-overflow test
  bool globalVariables = false;    // the reporter's flag at the time of the fault
  bool hasDump = false;            // a minidump file descriptor comes along
  bool hasReport = false;          // a report file descriptor comes along
  bool hasFloatState = false;      // floatState holds the saved FPU/SSE state
  mcontext_t machine{};            // the registers; fpregs points into the crashed process
  unsigned char floatState[512] = {};
};

/// Writes the minidump and the report for `request` into the given files
/// (-1 where there is none). Returns which of them were written whole and
/// synced: bit 0 the minidump, bit 1 the report; the crash hook renames only
/// those over the files of an earlier crash. Runs in the helper process,
/// never in the one that crashed.
unsigned char ServeCrashRequest(st_CrashRequest const& request, int dumpFd, int reportFd);

}  // namespace orvan::kernel::detail
