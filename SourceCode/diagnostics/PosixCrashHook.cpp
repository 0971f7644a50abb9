// The crash hook on POSIX systems (Linux): handlers for the fatal signals on
// an alternate signal stack, and the reporting helper process.
//
// A process that faults may have a damaged heap and may hold any lock, so the
// signal handler does next to nothing itself: it opens the two output files,
// sends the registers and the files over a socket to a helper process that
// was started in advance, while the process was still sound, and waits. The
// helper reads the crashed process's memory (process_vm_readv), walks its
// stack with the debug information of every loaded module, and writes the
// minidump and the report. Then the handler puts back the previous handlers
// and lets the signal take its course.
//
// Both files are written under names of their own beside the final ones and
// renamed over them only once the helper has written them whole, so a crash
// that cannot be reported leaves the files of an earlier one as they were.
// The host may close descriptors it does not know of, and its own sockets may
// then take the helper's number: the handler uses the socket only while it is
// still the one the helper was started with.
//
// The helper is a grandchild of the process that loaded the library, so it
// never shows among the host's children, and it leaves the host's session so
// that a terminal's interrupt does not reach it. It ends when the last
// process holding the other end of its socket ends. Processes forked from the
// host share the helper: each request names its process.
#include "diagnostics/CrashReport_p.h"
#include "diagnostics/DwarfCrashView_p.h"
#include "diagnostics/FaultStack_p.h"
#include "diagnostics/PosixCrashRequest_p.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace orvan::kernel::detail {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
constexpr int kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);

// Instances of the reporter may nest (the library's own, then the host's
// through InitLib). Each slot keeps what one installation replaced.
constexpr int kSlotCount = 16;

struct st_Slot {
  bool used = false;
  struct sigaction previous[kSignalCount];
};

// Constant-initialised, like everything here that the load-time reporter
// touches: it may be constructed before this file's dynamic initialisers run.
constinit st_Slot g_Slots[kSlotCount] = {};

// The helper: our end of its socket and its process ID; -1 without one.
constinit std::atomic<int> g_HelperSocket{-1};
constinit std::atomic<pid_t> g_HelperPid{-1};
// The open file behind g_HelperSocket: stored before it, read after it.
constinit std::atomic<std::uint64_t> g_HelperDevice{0};
constinit std::atomic<std::uint64_t> g_HelperInode{0};

// The thread that is writing this process's report; 0 while none is.
constinit std::atomic<pid_t> g_Reporter{0};

// How long a faulting thread waits for the helper; a helper that hangs must
// not keep a dead process from ending.
constexpr int kHelperTimeoutMs = 120 * 1000;

// The request is built in static storage: the faulting thread's stack may be
// the one that overflowed, and the alternate stack is small.
constinit st_CrashRequest g_Request;

// What the helper answers: which files it wrote whole (and synced).
constexpr unsigned char kDumpWhole = 1;
constexpr unsigned char kReportWhole = 2;

// A file's name while it is being written: the final name with ".<pid>.tmp"
// behind it, so that processes forked from one host that crash together in
// one directory do not share one. Static, like the request; the report's
// final name is copied too, as the host may name another while the helper
// writes.
constexpr std::size_t kTemporarySuffixSize = 16;  // ".", 10 digits, ".tmp", terminator
constexpr std::size_t kTemporaryNameSize = kReportNameSize + kTemporarySuffixSize;
constexpr char kDumpName[] = "callstack.dmp";
constinit char g_DumpTemporary[kTemporaryNameSize] = {};
constinit char g_ReportName[kReportNameSize] = {};
constinit char g_ReportTemporary[kTemporaryNameSize] = {};
constinit char g_Directory[kReportNameSize] = {};

constexpr unsigned long kFaultStackSize = 64 * 1024;

pid_t CurrentThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

void OnFault(int signal, siginfo_t* info, void* context);

bool IsOwnHandler(struct sigaction const& action) {
  return (action.sa_flags & SA_SIGINFO) && action.sa_sigaction == &OnFault;
}

// What ran before any of our installations: the newest slot whose previous
// action is not ours. Signal-safe.
struct sigaction ChainTarget(int index) {
  for (int slot = kSlotCount - 1; slot >= 0; --slot)
    if (g_Slots[slot].used && !IsOwnHandler(g_Slots[slot].previous[index]))
      return g_Slots[slot].previous[index];
  struct sigaction fallback;
  std::memset(&fallback, 0, sizeof(fallback));
  fallback.sa_handler = SIG_DFL;
  return fallback;
}

// Whether `socket` is still the socket the helper was started with: the same
// open file, not only the same number. Signal-safe.
bool IsHelperSocket(int socket) {
  struct stat status;
  if (::fstat(socket, &status) != 0 || !S_ISSOCK(status.st_mode)) return false;
  return static_cast<std::uint64_t>(status.st_dev) == g_HelperDevice.load() &&
         static_cast<std::uint64_t>(status.st_ino) == g_HelperInode.load();
}

// Whether the other end of the helper's socket is still open. A socket pair
// names its creator as the peer (SO_PEERCRED), never the helper, so what is
// checked is that the peer has not hung up: the helper holds the only other
// end, and its going away hangs ours up. Signal-safe.
bool HelperListens(int socket) {
  struct pollfd peer = {socket, 0, 0};  // hang-ups and errors are always reported
  int ready;
  do {
    ready = ::poll(&peer, 1, 0);
  } while (ready < 0 && errno == EINTR);
  return ready == 0;
}

// ---- the helper process ---------------------------------------------------

bool ReceiveRequest(int socket, st_CrashRequest& request, int fds[3], int* fdCount) {
  alignas(struct cmsghdr) char control[CMSG_SPACE(3 * sizeof(int))];
  struct iovec part = {&request, sizeof(request)};
  struct msghdr message = {};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof(control);
  ssize_t received;
  do {
    received = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
  } while (received < 0 && errno == EINTR);
  if (received <= 0) return false;  // every process with the other end has gone
  *fdCount = 0;
  for (struct cmsghdr* header = CMSG_FIRSTHDR(&message); header;
       header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    std::size_t const count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count && *fdCount < 3; ++i)
      std::memcpy(&fds[(*fdCount)++], CMSG_DATA(header) + i * sizeof(int), sizeof(int));
  }
  if (static_cast<std::size_t>(received) != sizeof(request) ||
      request.magic != st_CrashRequest::kMagic) {
    for (int i = 0; i < *fdCount; ++i) ::close(fds[i]);
    *fdCount = -1;  // ignore the message
  }
  return true;
}

[[noreturn]] void HelperMain(int socket) {
  // Nothing of the host's stays open here but the socket: a helper holding a
  // pipe of the host's would keep its reader waiting.
  int const null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
  }
  if (socket != 3) {
    ::dup2(socket, 3);
    socket = 3;
  }
  if (::syscall(SYS_close_range, 4u, ~0u, 0u) != 0)
    for (int fd = 4; fd < 65536; ++fd) ::close(fd);
  ::setsid();
  for (int signal : kSignals) ::signal(signal, SIG_DFL);
  ::signal(SIGPIPE, SIG_IGN);
  ::prctl(PR_SET_NAME, "orvan-crash");
  // The symbols come from the files on this machine, never from a network.
  ::unsetenv("DEBUGINFOD_URLS");

  for (;;) {
    st_CrashRequest request;
    int fds[3] = {-1, -1, -1};
    int count = 0;
    if (!ReceiveRequest(socket, request, fds, &count)) ::_exit(0);
    if (count < 0) continue;
    int next = 0;
    int const dumpFd = request.hasDump && next < count ? fds[next++] : -1;
    int const reportFd = request.hasReport && next < count ? fds[next++] : -1;
    int const replyFd = next < count ? fds[next++] : -1;
    unsigned char const whole = replyFd >= 0 ? ServeCrashRequest(request, dumpFd, reportFd) : 0;
    if (dumpFd >= 0) ::close(dumpFd);
    if (reportFd >= 0) ::close(reportFd);
    if (replyFd >= 0) {
      [[maybe_unused]] ssize_t const ignored = ::write(replyFd, &whole, 1);
      ::close(replyFd);
    }
  }
}

// Starts the helper, or does nothing if this process already has one that
// still listens on the socket it was started with.
void StartHelper() {
  int const current = g_HelperSocket.load();
  if (current >= 0) {
    bool const own = IsHelperSocket(current);
    if (own && HelperListens(current)) return;
    // The helper has gone, or the host closed our end and the number may be
    // one of its own now, which is not ours to close. A new helper takes over.
    g_HelperSocket.store(-1);
    g_HelperPid.store(-1);
    if (own) ::close(current);
  }
  int sockets[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0) return;
  pid_t const middle = ::fork();
  if (middle < 0) {
    ::close(sockets[0]);
    ::close(sockets[1]);
    return;
  }
  if (middle == 0) {
    ::close(sockets[0]);
    pid_t const helper = ::fork();
    if (helper == 0) HelperMain(sockets[1]);
    // The helper's ID goes back to the host through the socket.
    pid_t const sent = helper;
    [[maybe_unused]] ssize_t const ignored = ::send(sockets[1], &sent, sizeof(sent), 0);
    ::_exit(helper > 0 ? 0 : 1);
  }
  ::close(sockets[1]);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  pid_t helper = -1;
  struct pollfd wait = {sockets[0], POLLIN, 0};
  struct stat identity;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && ::poll(&wait, 1, 5000) == 1 &&
      ::recv(sockets[0], &helper, sizeof(helper), 0) == sizeof(helper) && helper > 0 &&
      ::fstat(sockets[0], &identity) == 0) {
    g_HelperDevice.store(static_cast<std::uint64_t>(identity.st_dev));
    g_HelperInode.store(static_cast<std::uint64_t>(identity.st_ino));
    g_HelperPid.store(helper);
    g_HelperSocket.store(sockets[0]);
    // Where ptrace is restricted to ancestors, the helper still may read us.
    ::prctl(PR_SET_PTRACER, static_cast<unsigned long>(helper), 0, 0, 0);
  } else {
    ::close(sockets[0]);
  }
}

void StopHelperIfUnused() {
  for (st_Slot const& slot : g_Slots)
    if (slot.used) return;
  int const socket = g_HelperSocket.exchange(-1);
  g_HelperPid.store(-1);
  // The helper ends once no process holds this end any more. A number that
  // the host has closed and reused is the host's now, not ours to close.
  if (socket >= 0 && IsHelperSocket(socket)) ::close(socket);
}

// ---- the signal handler ---------------------------------------------------

bool SendRequest(int socket, int const* fds, int count) {
  alignas(struct cmsghdr) char control[CMSG_SPACE(3 * sizeof(int))];
  std::memset(control, 0, sizeof(control));
  struct iovec part = {&g_Request, sizeof(g_Request)};
  struct msghdr message = {};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = CMSG_SPACE(static_cast<unsigned int>(count) * sizeof(int));
  struct cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(static_cast<unsigned int>(count) * sizeof(int));
  std::memcpy(CMSG_DATA(header), fds, static_cast<std::size_t>(count) * sizeof(int));
  ssize_t sent;
  do {
    sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent == static_cast<ssize_t>(sizeof(g_Request));
}

// `name` with ".<pid>.tmp" behind it, into `out` (kTemporaryNameSize bytes).
// The file name part is cut where the whole would pass NAME_MAX. Signal-safe.
void TemporaryName(char const* name, pid_t pid, char* out) {
  char digits[10];
  std::size_t digitCount = 0;
  unsigned int value = static_cast<unsigned int>(pid);
  do {
    digits[digitCount++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 && digitCount < sizeof(digits));
  char suffix[kTemporarySuffixSize];
  std::size_t suffixLength = 0;
  suffix[suffixLength++] = '.';
  while (digitCount > 0) suffix[suffixLength++] = digits[--digitCount];
  std::memcpy(suffix + suffixLength, ".tmp", 4);
  suffixLength += 4;

  std::size_t length = std::strlen(name);
  if (length > kReportNameSize - 1) length = kReportNameSize - 1;
  std::size_t base = 0;
  for (std::size_t i = 0; i < length; ++i)
    if (name[i] == '/') base = i + 1;
  if (length - base + suffixLength > NAME_MAX) length = base + (NAME_MAX - suffixLength);
  std::memcpy(out, name, length);
  std::memcpy(out + length, suffix, suffixLength);
  out[length + suffixLength] = '\0';
}

// Puts the file `temporary` in the place of `name` if it is whole, and makes
// the new name last (the helper synced the file itself). A file that is not
// whole goes; a whole one that cannot take the name stays where it is rather
// than being lost. Signal-safe.
void Publish(char const* temporary, char const* name, bool whole) {
  if (!whole) {
    ::unlink(temporary);
    return;
  }
  if (::rename(temporary, name) != 0) return;
  std::size_t const length = std::strlen(name);
  std::size_t slash = length;
  for (std::size_t i = 0; i < length; ++i)
    if (name[i] == '/') slash = i;
  if (slash == length) {
    g_Directory[0] = '.';
    g_Directory[1] = '\0';
  } else {
    std::size_t const kept = slash == 0 ? 1 : slash;  // the root keeps its slash
    std::memcpy(g_Directory, name, kept);
    g_Directory[kept] = '\0';
  }
  int const directory = ::open(g_Directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return;
  ::fsync(directory);
  ::close(directory);
}

// Signal-safe: only system calls and memory copies.
void Report(int signal, siginfo_t* info, ucontext_t* context, pid_t tid) {
  int const socket = g_HelperSocket.load();
  // Without a helper nothing is written, and the files of an earlier crash
  // stay as they are. A number that names another socket now would take the
  // request and never answer.
  if (socket < 0 || !IsHelperSocket(socket) || !HelperListens(socket)) return;
  st_ReporterState const& state = ReporterState();

  g_Request = st_CrashRequest{};
  g_Request.pid = static_cast<pid_t>(::syscall(SYS_getpid));
  g_Request.tid = tid;
  g_Request.signal = signal;
  g_Request.code = info ? info->si_code : 0;
  g_Request.faultAddress = info ? reinterpret_cast<std::uintptr_t>(info->si_addr) : 0;
  g_Request.globalVariables = state.globalVariables;
  if (context) {
    g_Request.machine = context->uc_mcontext;
    if (context->uc_mcontext.fpregs) {
      std::memcpy(g_Request.floatState, context->uc_mcontext.fpregs, sizeof(g_Request.floatState));
      g_Request.hasFloatState = true;
    }
    g_Request.stackPointer = static_cast<std::uint64_t>(context->uc_mcontext.gregs[REG_RSP]);
  }

  int fds[3];
  int count = 0;
  TemporaryName(kDumpName, g_Request.pid, g_DumpTemporary);
  int const dump = ::open(g_DumpTemporary, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (dump >= 0) {
    fds[count++] = dump;
    g_Request.hasDump = true;
  }
  // A new report replaces an older one whole, however long that was.
  std::memcpy(g_ReportName, state.reportFilename, sizeof(g_ReportName));
  g_ReportName[sizeof(g_ReportName) - 1] = '\0';
  int report = -1;
  if (g_ReportName[0]) {
    TemporaryName(g_ReportName, g_Request.pid, g_ReportTemporary);
    report = ::open(g_ReportTemporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  }
  if (report >= 0) {
    fds[count++] = report;
    g_Request.hasReport = true;
  }
  int reply[2];
  bool const haveReply = ::pipe2(reply, O_CLOEXEC) == 0;
  if (haveReply) fds[count++] = reply[1];

  // A process forked from the one that started the helper names it again:
  // the permission does not pass to children.
  pid_t const helper = g_HelperPid.load();
  if (helper > 0) ::prctl(PR_SET_PTRACER, static_cast<unsigned long>(helper), 0, 0, 0);

  bool const sent = haveReply && SendRequest(socket, fds, count);
  for (int i = 0; i < count; ++i) ::close(fds[i]);
  unsigned char whole = 0;
  if (sent) {
    // Done when the helper answers, or has gone (end of file: nothing whole).
    struct pollfd wait = {reply[0], POLLIN, 0};
    int ready;
    do {
      ready = ::poll(&wait, 1, kHelperTimeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready == 1) {
      unsigned char answer = 0;
      ssize_t got;
      do {
        got = ::read(reply[0], &answer, 1);
      } while (got < 0 && errno == EINTR);
      if (got == 1) whole = answer;
    }
  }
  if (haveReply) ::close(reply[0]);
  if (dump >= 0) Publish(g_DumpTemporary, kDumpName, (whole & kDumpWhole) != 0);
  if (report >= 0) Publish(g_ReportTemporary, g_ReportName, (whole & kReportWhole) != 0);
}

// Faults that the processor raises again when the handler returns: the same
// instruction runs once more and meets the restored handler.
bool FaultRepeats(int signal, siginfo_t const* info) {
  if (!info || info->si_code <= 0) return false;
  return signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE;
}

void OnFault(int signal, siginfo_t* info, void* context) {
  int const savedErrno = errno;
  pid_t const tid = CurrentThreadId();
  pid_t expected = 0;
  if (!g_Reporter.compare_exchange_strong(expected, tid) && expected != tid) {
    // Another thread is reporting: one report per process. It ends the
    // process when it is done; if it never does, this fault goes on.
    struct timespec const pause = {0, 10 * 1000 * 1000};
    for (int i = 0; i < kHelperTimeoutMs / 10 && g_Reporter.load() != 0; ++i)
      ::nanosleep(&pause, nullptr);
  }
  // The previous handlers first, so that a fault inside the reporter goes to
  // them. A fault of the reporting thread itself (expected == tid) reports
  // nothing more.
  for (int i = 0; i < kSignalCount; ++i) {
    struct sigaction const target = ChainTarget(i);
    ::sigaction(kSignals[i], &target, nullptr);
  }
  if (expected == 0) Report(signal, info, static_cast<ucontext_t*>(context), tid);

  if (!FaultRepeats(signal, info)) {
    // Blocked while this handler runs, delivered when it returns.
    ::syscall(SYS_tgkill, static_cast<pid_t>(::syscall(SYS_getpid)), tid, signal);
  }
  errno = savedErrno;
}

}  // namespace

// ---- the helper's work ----------------------------------------------------

bool cl_ReportText::Flush() {
  std::size_t done = 0;
  while (done < m_Size) {
    ssize_t const written = ::write(m_Fd, m_Data + done, m_Size - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<std::size_t>(written);
  }
  m_Size = 0;
  // The report is for after the crash: it goes through to the disk.
  return !m_Failed && ::fsync(m_Fd) == 0;
}

unsigned char ServeCrashRequest(st_CrashRequest const& request, int dumpFd, int reportFd) {
  cl_DwarfCrashView view(request);
  unsigned char whole = 0;
  if (dumpFd >= 0 && WriteMinidump(view, dumpFd)) whole |= kDumpWhole;
  if (reportFd >= 0) {
    cl_ReportText text(reportFd);
    WriteReport(view, text, request.globalVariables);
    if (text.Flush()) whole |= kReportWhole;
  }
  return whole;
}

// ---- the platform interface -----------------------------------------------

bool CrashHookAvailable() { return true; }

int InstallCrashHook() {
  int slot = 0;
  while (slot < kSlotCount && g_Slots[slot].used) ++slot;
  if (slot == kSlotCount) return -1;
  StartHelper();
  KeepFaultStack();

  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_sigaction = &OnFault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < kSignalCount; ++i)
    ::sigaction(kSignals[i], &action, &g_Slots[slot].previous[i]);
  g_Slots[slot].used = true;
  return slot;
}

void RemoveCrashHook(int slot) {
  if (slot < 0 || slot >= kSlotCount || !g_Slots[slot].used) return;
  for (int i = 0; i < kSignalCount; ++i)
    ::sigaction(kSignals[i], &g_Slots[slot].previous[i], nullptr);
  g_Slots[slot].used = false;
  StopHelperIfUnused();
}

void ProgramPath(char* out, std::size_t size) {
  if (size == 0) return;
  ssize_t const length = ::readlink("/proc/self/exe", out, size - 1);
  out[length > 0 ? length : 0] = '\0';
}

void PlatformCodeText(std::uint32_t code, char* out, std::size_t size) {
  if (size == 0) return;
  out[0] = '\0';
  // Signals without an exception code of their own report the signal number
  // as the code.
  char const* text = code > 0 && code < static_cast<std::uint32_t>(NSIG)
                         ? ::sigdescr_np(static_cast<int>(code))
                         : nullptr;
  if (!text) return;
  std::size_t length = std::strlen(text);
  if (length >= size) length = size - 1;
  std::memcpy(out, text, length);
  out[length] = '\0';
}

// ---- alternate signal stacks -----------------------------------------------

namespace {

// Gives the calling thread an alternate signal stack unless it has one; the
// memory, or null if the thread had one already or none could be made.
void* GiveFaultStack(unsigned long* mappedSize) {
  stack_t current;
  if (::sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE)) return nullptr;
  long const page = ::sysconf(_SC_PAGESIZE);
  unsigned long const guard = page > 0 ? static_cast<unsigned long>(page) : 4096;
  unsigned long const size = kFaultStackSize + guard;
  void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  // The lowest page stays inaccessible: a handler that overruns its stack
  // faults instead of writing over whatever lies below.
  ::mprotect(memory, guard, PROT_NONE);
  stack_t stack = {};
  stack.ss_sp = static_cast<char*>(memory) + guard;
  stack.ss_size = kFaultStackSize;
  if (::sigaltstack(&stack, nullptr) != 0) {
    ::munmap(memory, size);
    return nullptr;
  }
  *mappedSize = size;
  return memory;
}

}  // namespace

cl_FaultStack::cl_FaultStack() { m_Memory = GiveFaultStack(&m_Size); }

cl_FaultStack::~cl_FaultStack() {
  if (!m_Memory) return;
  stack_t off = {};
  off.ss_flags = SS_DISABLE;
  ::sigaltstack(&off, nullptr);
  ::munmap(m_Memory, m_Size);
}

void KeepFaultStack() {
  // Never unmapped: the thread keeps it to its end.
  unsigned long size = 0;
  GiveFaultStack(&size);
}

}  // namespace orvan::kernel::detail
