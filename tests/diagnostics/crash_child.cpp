// A program that crashes on purpose, in the way its first argument names,
// for the crash reporter's tests. Built with debug information and without
// optimisation, so that every function and variable below is where the
// source says.
//
//   crash_child <fault> [--no-globals] [--no-handler] [--chain]
//               [--steal-helper-socket | --hang-up-helper] [--early]
//
// --no-handler leaves the reporter to the one the library installs while it
// loads (report named after the program); otherwise the program creates one
// as InitLib does, names the report "Callstack.log" and lists globals unless
// --no-globals is given. --chain first installs a handler of the program's
// own for SIGSEGV, which ends the process with exit code 42.
// --steal-helper-socket closes the reporter's socket to its helper and puts a
// socket pair of the program's own on its number, as a host does that closes
// the descriptors it does not know and then opens its own; --hang-up-helper
// shuts that socket down, and the helper goes. Both happen after the reporter
// is created, or with --early before.
#include "diagnostics/ExceptionHandler.h"
#include "threading/threading.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Globals of the faulting module, for the report's last section.
int g_CrashCounter = 0x1234;
char const* g_CrashGreeting = "greetings from the crashed program";

namespace {

struct st_Point {
  int x;
  int y;
};

extern "C" __attribute__((noinline)) void WriteThroughNull(char const* message) {
  char const* unreadable = reinterpret_cast<char const*>(0x10);
  st_Point point = {3, 4};
  double ratio = 0.5;
  int* volatile target = nullptr;
  std::printf("%s %p %d %f\n", message, static_cast<void const*>(unreadable), point.x, ratio);
  std::fflush(stdout);
  *target = 42;  // the null write
}

extern "C" __attribute__((noinline)) int DivideByZero(int dividend) {
  int volatile divisor = 0;
  return dividend / divisor;  // the division
}

// Always true, but the compiler cannot know: the recursion has an end in
// its eyes.
int volatile g_KeepRecursing = 1;

// Where the guard page meets a frame depends on where the stack began, which
// the system randomizes: the overflow faults on entry, at the first store into
// the frame, or where the call pushes its return address.
extern "C" __attribute__((noinline)) int Recurse(int depth) {  // the overflow faults on entry
  char volatile padding[512];
  padding[0] = static_cast<char>(depth);  // the overflow faults at the store
  if (!g_KeepRecursing) return 0;
  return Recurse(depth + 1) + padding[0];  // the overflow faults at the call
}

extern "C" __attribute__((noinline)) void AbortNow() {
  std::abort();  // the abort
}

extern "C" __attribute__((noinline)) void CorruptHeapThenFault() {
  // Overwrites the allocator's bookkeeping around a block and its
  // neighbours; any use of the heap after this may crash or hang.
  char* blocks[8];
  for (char*& block : blocks) block = static_cast<char*>(std::malloc(48));
  std::memset(blocks[3] - 32, 0xA5, 512);
  WriteThroughNull("after the heap");
}

// Passed by invisible reference (it has a destructor): the parameter's
// location is a pointer on the stack, here one to unreadable memory.
struct st_Guarded {
  int value;
  ~st_Guarded() { g_CrashCounter += value; }
};

extern "C" __attribute__((noinline)) void TakesGuarded(st_Guarded guarded) {
  int* volatile target = nullptr;
  *target = 7;  // the null write with an unreadable parameter
  g_CrashCounter += guarded.value;
}

extern "C" __attribute__((noinline)) void PassUnreadableParameter() {
  // The call passes an address where the function expects its argument's.
  using t_Raw = void (*)(void*);
  void (*typed)(st_Guarded) = &TakesGuarded;
  t_Raw raw;
  std::memcpy(&raw, &typed, sizeof(raw));
  raw(reinterpret_cast<void*>(0x20));
}

class cl_FaultingThread : public orvan::kernel::cl_Thread {
 public:
  char const* NameOfClass() const override { return "cl_FaultingThread"; }
  unsigned int Run() override {
    WriteThroughNull("on the second thread");
    return 0;
  }
};

extern "C" __attribute__((noinline)) void FaultOnSecondThread() {
  static cl_FaultingThread thread;
  if (!thread.Create(false, 256 * 1024)) std::exit(3);
  for (;;) orvan::kernel::cl_Thread::Sleep(1000);
}

extern "C" __attribute__((noinline)) void OverflowOnSecondThread() {
  struct cl_Overflowing : orvan::kernel::cl_Thread {
    unsigned int Run() override { return static_cast<unsigned int>(Recurse(0)); }
  };
  static cl_Overflowing thread;
  if (!thread.Create(false, 256 * 1024)) std::exit(3);
  for (;;) orvan::kernel::cl_Thread::Sleep(1000);
}

// The reporter's socket to its helper: the program's only Unix socket of
// sequenced packets. -1 unless there is exactly one.
int HelperSocket() {
  int found = -1;
  for (int fd = 0; fd < 1024; ++fd) {
    int domain = 0;
    int type = 0;
    socklen_t length = sizeof(domain);
    if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0) continue;
    length = sizeof(type);
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0) continue;
    if (domain != AF_UNIX || type != SOCK_SEQPACKET) continue;
    if (found >= 0) return -1;
    found = fd;
  }
  return found;
}

// Exit codes 6 and 7: the socket was not found, or could not be taken.
void LoseHelper(bool steal) {
  int const socket = HelperSocket();
  if (socket < 0) std::exit(6);
  if (!steal) {
    if (::shutdown(socket, SHUT_RDWR) != 0) std::exit(7);
    return;
  }
  ::close(socket);
  int own[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, own) != 0) std::exit(7);
  if (own[0] != socket && (::dup2(own[0], socket) != socket || ::close(own[0]) != 0)) std::exit(7);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  bool globals = true;
  bool handler = true;
  bool steal = false;
  bool hangUp = false;
  bool early = false;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-globals") == 0) globals = false;
    if (std::strcmp(argv[i], "--no-handler") == 0) handler = false;
    if (std::strcmp(argv[i], "--steal-helper-socket") == 0) steal = true;
    if (std::strcmp(argv[i], "--hang-up-helper") == 0) hangUp = true;
    if (std::strcmp(argv[i], "--early") == 0) early = true;
    if (std::strcmp(argv[i], "--chain") == 0) {
      struct sigaction own = {};
      own.sa_handler = [](int) { ::_exit(42); };
      ::sigaction(SIGSEGV, &own, nullptr);
    }
  }
  bool const loseHelper = steal || hangUp;
  if (loseHelper && early) LoseHelper(steal);
  if (handler) {
    orvan::kernel::i_ExceptionHandler* reporter =
        orvan::kernel::i_ExceptionHandler::CreateExceptionHandler();
    if (!reporter) return 4;
    reporter->SetReportFilename("Callstack.log");
    reporter->EnableGlobalVariables(globals);
  }
  if (loseHelper && !early) LoseHelper(steal);
  std::printf("%d %s\n", g_CrashCounter, g_CrashGreeting);
  char const* const fault = argv[1];
  if (std::strcmp(fault, "null") == 0)
    WriteThroughNull("a message longer than thirty-one characters");
  if (std::strcmp(fault, "divide") == 0) return DivideByZero(argc);
  if (std::strcmp(fault, "overflow") == 0) return Recurse(0);
  if (std::strcmp(fault, "abort") == 0) AbortNow();
  if (std::strcmp(fault, "heap") == 0) CorruptHeapThenFault();
  if (std::strcmp(fault, "unreadable-parameter") == 0) PassUnreadableParameter();
  if (std::strcmp(fault, "thread") == 0) FaultOnSecondThread();
  if (std::strcmp(fault, "thread-overflow") == 0) OverflowOnSecondThread();
  return 1;
}
