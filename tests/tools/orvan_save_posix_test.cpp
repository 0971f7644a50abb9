// orvan-save as a program, in child processes: the memory it takes for
// hostile saves (under an address-space limit, and by its peak resident
// size), its status and message when memory runs out or a file cannot be
// read, and how it ends on a fault: never with a dump in its folder.
#include "support/sanitizers.h"
#include "tools/hostile_saves.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#ifndef ORVAN_SAVE_TOOL
#error "the build passes the path of orvan-save"
#endif

namespace orvan::test {
namespace {

using ::testing::HasSubstr;

// A directory of the test's own, removed with what it holds.
class TempDir {
 public:
  TempDir() {
    std::string pattern = ::testing::TempDir() + "orvan_save_process_XXXXXX";
    if (::mkdtemp(pattern.data())) m_Path = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!m_Path.empty()) std::filesystem::remove_all(m_Path, ignored);
  }
  TempDir(TempDir const&) = delete;
  TempDir& operator=(TempDir const&) = delete;
  std::string const& Path() const { return m_Path; }
  std::string File(char const* name) const { return m_Path + "/" + name; }
  bool Holds(char const* name) const { return std::filesystem::exists(File(name)); }

 private:
  std::string m_Path;
};

struct st_Exit {
  bool exited = false;
  int status = -1;  ///< the exit status, when it exited
  int signal = 0;   ///< else the signal that ended it
  long peakKiB = 0;
  std::string err;
};

struct st_Started {
  pid_t pid = -1;
  int err = -1;
};

// Starts orvan-save with `args` in `directory`: no core file, stdout to
// /dev/null, stderr into a pipe, and at most `addressSpace` bytes of address
// space when that is not RLIM_INFINITY.
st_Started Start(std::vector<std::string> args, std::string const& directory,
                 rlim_t addressSpace = RLIM_INFINITY) {
  st_Started started;
  std::string tool = ORVAN_SAVE_TOOL;
  std::vector<char*> argv = {tool.data()};
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) return started;
  started.pid = ::fork();
  if (started.pid == 0) {
    struct rlimit const none = {0, 0};
    struct rlimit const space = {addressSpace, addressSpace};
    int const null = ::open("/dev/null", O_RDWR);
    if (::chdir(directory.c_str()) != 0 || ::setrlimit(RLIMIT_CORE, &none) != 0 ||
        (addressSpace != RLIM_INFINITY && ::setrlimit(RLIMIT_AS, &space) != 0) || null < 0 ||
        ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(pipe[1], 2) < 0)
      ::_exit(120);
    ::execv(argv[0], argv.data());
    ::_exit(121);
  }
  ::close(pipe[1]);
  started.err = pipe[0];
  if (started.pid < 0) ::close(pipe[0]);
  return started;
}

// Reads what the child writes on stderr to its end, and waits for it.
st_Exit Wait(st_Started const& started) {
  st_Exit result;
  if (started.pid < 0) return result;
  char buffer[4096];
  for (;;) {
    ssize_t const got = ::read(started.err, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (result.err.size() < (1u << 20)) result.err.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(started.err);
  int status = 0;
  struct rusage usage {};
  while (::wait4(started.pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  result.exited = WIFEXITED(status);
  result.status = result.exited ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  result.peakKiB = usage.ru_maxrss;
  return result;
}

st_Exit RunTool(std::vector<std::string> args, std::string const& directory,
                rlim_t addressSpace = RLIM_INFINITY) {
  return Wait(Start(std::move(args), directory, addressSpace));
}

std::string Describe(st_Exit const& run) {
  std::string text = run.exited ? "exit status " + std::to_string(run.status)
                                : "signal " + std::to_string(run.signal);
  return text + ", peak " + std::to_string(run.peakKiB / 1024) +
         " MiB, stderr: " + run.err.substr(0, 400);
}

// Writes the bytes `make` gives into `path` from a child process: the peak
// resident size of a child counts what it held before it ran the tool, so
// this process never holds a large save itself. The size of the file and of
// the body it inflates to come back.
struct st_Written {
  std::size_t file = 0;
  std::size_t body = 0;
};
st_Written WriteInChild(std::string const& path, std::size_t body,
                        std::function<Bytes()> const& make) {
  pid_t const child = ::fork();
  if (child == 0) {
    Bytes const bytes = make();
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<char const*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    ::_exit(!bytes.empty() && out.good() ? 0 : 1);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  std::error_code ignored;
  st_Written written;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
    written.file = static_cast<std::size_t>(std::filesystem::file_size(path, ignored));
  written.body = body;
  return written;
}

constexpr rlim_t kMiB = 1 << 20;
// The limit the hostile saves run under, where a sanitizer allows one.
constexpr rlim_t kAddressSpace = 512 * kMiB;

#if defined(ORVAN_UNDER_ASAN) || defined(ORVAN_UNDER_TSAN)
// The sanitizers reserve terabytes of address space and keep freed blocks
// for a while: no limit, and more room for what they add.
constexpr rlim_t kLimit = RLIM_INFINITY;
constexpr std::size_t kBaseMiB = 320;
#else
constexpr rlim_t kLimit = kAddressSpace;
constexpr std::size_t kBaseMiB = 64;
#endif

// ---------------------------------------------------------------------------
// Memory

struct st_Hostile {
  char const* name;
  /// Bytes of the inflated body.
  std::size_t body;
  std::function<Bytes()> make;
  /// The status every command exits with.
  int status;
};

// Saves of a few kilobytes whose bodies state a million entries (4 to 8 MB
// of them), each read by the commands that decode it in a child: the
// peak resident size stays within a small multiple of the bytes that back it
// (decoded one value each, they took hundreds of megabytes), and under an
// address-space limit the commands finish as they do on any save.
TEST(SaveInspectorProcess, HostileCountsTakeOnlyTheMemoryTheirBytesBack) {
#if defined(ORVAN_UNDER_TSAN)
  GTEST_SKIP() << "the tool runs on one thread: ThreadSanitizer finds nothing here and takes "
                  "minutes; the plain and AddressSanitizer builds measure this";
#endif
  std::vector<st_Hostile> const cases = {
      {"child slots", 4 * 1000000, [] { return NodeWithChildSlots(1000000); }, 0},
      {"map entries naming one identifier", 9 * 200000,
       [] { return MapNamingOneIdentifier(200000); }, 0},
      {"float array", 4 * 1000000, [] { return FloatArray(1000000); }, 0},
      // Every entry but the first is damage.
      {"collection naming one ID", 6 * 1300000, [] { return CollectionNamingOneID(1300000); }, 1},
  };
  std::vector<std::vector<std::string>> const commands = {
      {"info"},
      {"dump"},
      {"dump", "--json"},
      {"graph"},
  };
  TempDir dir;
  ASSERT_FALSE(dir.Path().empty());
  for (st_Hostile const& hostile : cases) {
    std::string const path = dir.File("hostile.sav");
    st_Written const written = WriteInChild(path, hostile.body, hostile.make);
    ASSERT_GT(written.file, 0u) << hostile.name;
    ASSERT_LT(written.file, 512u * 1024) << hostile.name;
    // A child's peak counts the pages of this process it was forked from
    // (large after other tests, under a sanitizer): a run that reads no file
    // shows that floor, which may grow a little while the case runs; only a
    // peak above it is the tool's own.
    st_Exit const floor = RunTool({"--help"}, dir.Path());
    std::size_t const boundKiB =
        std::max<std::size_t>(static_cast<std::size_t>(floor.peakKiB) + (32 << 10),
                              (kBaseMiB << 10) + 4 * (written.file + written.body) / 1024);
    for (std::vector<std::string> command : commands) {
      std::string const what = std::string(hostile.name) + ": " + command[0] +
                               (command.size() > 1 ? " " + command[1] : "");
      command.push_back(path);
      st_Exit const run = RunTool(command, dir.Path(), kLimit);
      EXPECT_TRUE(run.exited && run.status == hostile.status) << what << ": " << Describe(run);
      EXPECT_LE(static_cast<std::size_t>(run.peakKiB), boundKiB) << what << ": " << Describe(run);
    }
    EXPECT_FALSE(dir.Holds("callstack.dmp")) << hostile.name;
  }
}

// A body that cannot fit in the address space the tool has: every command
// says it ran out of memory and exits with status 2; nothing crashes and
// nothing is left in the folder it ran in.
TEST(SaveInspectorProcess, ASaveThatNeedsMoreMemoryThanThereIsIsRefused) {
#if defined(ORVAN_UNDER_ASAN) || defined(ORVAN_UNDER_TSAN)
  GTEST_SKIP() << "an address-space limit leaves a sanitizer no room to start";
#endif
  TempDir dir;
  ASSERT_FALSE(dir.Path().empty());
  // 600 MB of child slots in under a megabyte.
  std::string const path = dir.File("hostile.sav");
  st_Written const written =
      WriteInChild(path, 600000000, [] { return NodeWithChildSlots(150000000); });
  ASSERT_GT(written.file, 0u);
  ASSERT_LT(written.file, 1u << 20);
  for (char const* command : {"info", "dump", "stats", "graph"}) {
    st_Exit const run = RunTool({command, path}, dir.Path(), kAddressSpace);
    EXPECT_TRUE(run.exited && run.status == 2) << command << ": " << Describe(run);
    EXPECT_THAT(run.err, HasSubstr(std::string("orvan-save ") + command + ": out of memory"));
  }
  // The library's loader reports the load as failed or runs out of memory
  // the same way; either way the tool ends with a status of its own.
  st_Exit const verify = RunTool({"verify", path}, dir.Path(), kAddressSpace);
  EXPECT_TRUE(verify.exited && (verify.status == 1 || verify.status == 2)) << Describe(verify);
  EXPECT_FALSE(dir.Holds("callstack.dmp"));
}

// ---------------------------------------------------------------------------
// Files that cannot be read

TEST(SaveInspectorProcess, AFileThatCannotBeReadIsNamedWithTheSystemsReason) {
  TempDir dir;
  ASSERT_FALSE(dir.Path().empty());
  struct st_Case {
    std::string path;
    std::string message;
  };
  std::vector<st_Case> const cases = {
      {dir.File("missing.sav"), std::string("cannot open the file: ") + std::strerror(ENOENT)},
      {dir.Path(), std::string("cannot read the file: ") + std::strerror(EISDIR)},
      {"/dev/null/save.sav", std::string("cannot open the file: ") + std::strerror(ENOTDIR)},
  };
  std::vector<std::vector<std::string>> const commands = {
      {"info"}, {"dump"}, {"dump", "--json"}, {"verify"}, {"stats"}, {"graph"},
  };
  for (st_Case const& c : cases) {
    for (std::vector<std::string> command : commands) {
      command.push_back(c.path);
      st_Exit const run = RunTool(command, dir.Path());
      EXPECT_TRUE(run.exited && run.status == 2)
          << command[0] << " " << c.path << ": " << Describe(run);
      EXPECT_THAT(run.err, HasSubstr("orvan-save: " + c.path + ": " + c.message)) << command[0];
    }
    st_Exit const diff = RunTool({"diff", c.path, c.path}, dir.Path());
    EXPECT_TRUE(diff.exited && diff.status == 2) << Describe(diff);
    EXPECT_THAT(diff.err, HasSubstr("orvan-save: " + c.path + ": " + c.message));
  }
  EXPECT_FALSE(dir.Holds("callstack.dmp"));
}

// ---------------------------------------------------------------------------
// Faults

// A fault the tool cannot catch ends it as the system ends any program, by
// the signal: the library's crash reporter, which writes callstack.dmp into
// the current folder, is not left in place. The tool is stopped while it
// waits for a named pipe to be written, so the signal finds it in main.
TEST(SaveInspectorProcess, AFaultEndsTheToolWithoutADumpInItsFolder) {
  TempDir dir;
  ASSERT_FALSE(dir.Path().empty());
  std::string const fifo = dir.File("pipe.sav");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  st_Started const started = Start({"info", fifo}, dir.Path());
  ASSERT_GT(started.pid, 0);
  // Opening the writing end succeeds once the tool has the reading end open.
  int writer = -1;
  while (writer < 0) {
    writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) break;
    ASSERT_EQ(errno, ENXIO) << std::strerror(errno);
    int status = 0;
    ASSERT_EQ(::waitpid(started.pid, &status, WNOHANG), 0) << "the tool ended before reading";
    struct timespec const pause = {0, 1000000};
    ::nanosleep(&pause, nullptr);
  }
  ASSERT_EQ(::kill(started.pid, SIGABRT), 0);
  st_Exit const run = Wait(started);
  ::close(writer);
  EXPECT_FALSE(run.exited) << Describe(run);
  EXPECT_EQ(run.signal, SIGABRT) << Describe(run);
  EXPECT_FALSE(dir.Holds("callstack.dmp"));
}

}  // namespace
}  // namespace orvan::test
