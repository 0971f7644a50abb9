// The crash reporter: child processes crash on purpose (crash_child.cpp) in
// a directory of their own; the tests read the report and the minidump they
// leave and check how they ended.
#include "diagnostics/ExceptionReport.h"
#include "support/sanitizers.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using orvan::kernel::cl_ExceptionReport;
using orvan::kernel::i_ExceptionHandler;

#if defined(ORVAN_NO_CRASH_REPORTER)
// Both skip macros stream this text, so it exists just in the builds where at least one of them
// really skips.
constexpr char const* kSkipReason = "this platform's build has no crash reporter";
#define ORVAN_SKIP_UNDER_SANITIZERS() GTEST_SKIP() << kSkipReason
#elif defined(ORVAN_UNDER_ASAN) || defined(ORVAN_UNDER_TSAN)
constexpr char const* kSkipReason =
    "the sanitizer runtime owns the fatal signals of this build and reports faults itself";
// GTEST_SKIP returns from the function it stands in, so the macro has to be used directly in a
// test body, ahead of any work; in a helper it would leave the helper alone.
#define ORVAN_SKIP_UNDER_SANITIZERS() GTEST_SKIP() << kSkipReason
#else
#define ORVAN_SKIP_UNDER_SANITIZERS() static_cast<void>(0)
#endif
#if defined(ORVAN_NO_CRASH_REPORTER)
#define ORVAN_SKIP_WITHOUT_REPORTER() GTEST_SKIP() << kSkipReason
#else
// Narrower than the macro above: it lets a test run under the sanitizers. That suits tests that
// create, name or delete a reporter without raising a fault.
#define ORVAN_SKIP_WITHOUT_REPORTER() static_cast<void>(0)
#endif

// A file that is missing or can't be opened gives an empty string, not an error. The tests build
// on this: an empty report or dump means that none was left.
std::string ReadFile(std::string const& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

// The lines of crash_child.cpp that carry `marker`, in order.
std::vector<unsigned int> SourceLinesOf(char const* marker) {
  // Looking up marked lines here keeps the expected line numbers right when crash_child.cpp is
  // edited. If the source can't be opened the result is empty, which callers have to check.
  std::ifstream in(ORVAN_CRASH_CHILD_SOURCE);
  std::string line;
  std::vector<unsigned int> numbers;
  for (unsigned int number = 1; std::getline(in, line); ++number)
    if (line.find(marker) != std::string::npos) numbers.push_back(number);
  return numbers;
}

// The first line of crash_child.cpp that carries `marker`, or 0.
unsigned int SourceLineOf(char const* marker) {
  std::vector<unsigned int> const numbers = SourceLinesOf(marker);
  return numbers.empty() ? 0 : numbers.front();
}

// Splits at CR LF and drops the separators. A terminated last line adds no empty entry, so
// "a\r\n\r\n" gives "a" and "", while text after the last CR LF is kept as a line of its own.
// Checks that count lines from the end depend on this.
std::vector<std::string> SplitLines(std::string const& text) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  for (;;) {
    std::size_t const end = text.find("\r\n", begin);
    if (end == std::string::npos) {
      if (begin < text.size()) lines.push_back(text.substr(begin));
      return lines;
    }
    lines.push_back(text.substr(begin, end - begin));
    begin = end + 2;
  }
}

// What is left of one child after it ended. The pid stays -1 if no directory could be made or the
// fork failed, hence the tests' check for a pid above 0. The contents are copies, so they outlive
// the directory.
struct st_CrashRun {
  pid_t pid = -1;
  int status = 0;
  bool killed = false;  // it outlived its bound
  std::string directory;
  std::string report;
  std::string dump;
  std::vector<std::string> files;  // what the directory held afterwards, sorted
};

struct st_RunOptions {
  // Files in the directory before the child starts: name and contents.
  std::vector<std::pair<std::string, std::string>> files;
  // RLIMIT_FSIZE of the child, and so of the helper it starts while it loads
  // (SIGXFSZ ignored: writes past it fail); 0 for none.
  rlim_t fileSizeLimit = 0;
  // Seconds after which the child is killed; 0 waits for it.
  int boundSeconds = 0;
};

std::vector<std::string> FilesIn(std::string const& directory) {
  std::vector<std::string> names;
  if (DIR* listing = ::opendir(directory.c_str())) {
    while (dirent const* entry = ::readdir(listing))
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
        names.push_back(entry->d_name);
    ::closedir(listing);
  }
  // readdir promises no order; sorting lets a test compare the whole list with a fixed one.
  std::sort(names.begin(), names.end());
  return names;
}

// Runs crash_child with `arguments` in a fresh directory and waits for it.
st_CrashRun RunCrash(std::vector<std::string> const& arguments, st_RunOptions const& options = {}) {
  st_CrashRun run;
  char directory[] = "/tmp/orvan-crash-XXXXXX";
  // The early return leaves pid at -1 and the directory name empty, and RemoveRun takes the empty
  // name as nothing to delete.
  if (!::mkdtemp(directory)) return run;
  run.directory = directory;
  for (auto const& [name, contents] : options.files)
    std::ofstream(run.directory + "/" + name, std::ios::binary) << contents;
  // The pointers refer into `program` and `copies`, so neither may change between here and execv.
  // Everything is built before the fork, which leaves the child with plain system calls and no
  // allocation.
  std::vector<char*> argv;
  std::string program = ORVAN_CRASH_CHILD;
  argv.push_back(program.data());
  std::vector<std::string> copies = arguments;
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  run.pid = ::fork();
  if (run.pid == 0) {
    // The codes 120 to 122 mark a setup that failed in the child. It then exits instead of dying
    // by a signal, so the tests' WIFSIGNALED check fails and does not mistake it for a crash.
    if (::chdir(directory) != 0) ::_exit(120);
    int const null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (options.fileSizeLimit != 0) {
      // Soft and hard limit are equal, so the program can't raise its limit again without
      // privileges. Both the limit and the ignored SIGXFSZ survive execv, which is why they can be
      // set here, before crash_child runs.
      struct rlimit const limit = {options.fileSizeLimit, options.fileSizeLimit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(122);
      ::signal(SIGXFSZ, SIG_IGN);
    }
    ::execv(argv[0], argv.data());
    ::_exit(121);
  }
  if (options.boundSeconds == 0) {
    // A signal that arrives in this process may interrupt the wait; without the retry the status
    // would be read before the child had ended.
    while (::waitpid(run.pid, &run.status, 0) < 0 && errno == EINTR) {
    }
  } else {
    auto const deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(options.boundSeconds);
    // With WNOHANG the call returns 0 while the child still runs, so the loop looks every 10 ms.
    // It ends when the child is reaped or when waitpid fails.
    while (::waitpid(run.pid, &run.status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(run.pid, SIGKILL);
        // The status will show a death by signal just as a real crash does; this flag tells the
        // two apart. The blocking wait that follows collects the killed child, so no zombie
        // remains.
        run.killed = true;
        while (::waitpid(run.pid, &run.status, 0) < 0 && errno == EINTR) {
        }
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Read only once the child has been waited for. These two names are fixed, so a run that reports
  // under another name leaves `report` empty here.
  run.report = ReadFile(run.directory + "/Callstack.log");
  run.dump = ReadFile(run.directory + "/callstack.dmp");
  run.files = FilesIn(run.directory);
  return run;
}

// Empties the directory first, because rmdir refuses one that still holds files. Many tests call
// this before their checks: a failing ASSERT returns from the test and would otherwise leave the
// directory behind.
void RemoveRun(st_CrashRun const& run) {
  if (run.directory.empty()) return;
  for (std::string const& name : FilesIn(run.directory))
    std::remove((run.directory + "/" + name).c_str());
  ::rmdir(run.directory.c_str());
}

// ---- minidump reading ------------------------------------------------------

std::uint32_t Get32(std::string const& bytes, std::size_t at) {
  // A read past the end gives 0 instead of failing, so a truncated dump shows up as zero counts
  // and sizes in the checks. The bytes are little-endian: 02 01 00 00 gives 0x102.
  if (at + 4 > bytes.size()) return 0;
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

std::uint64_t Get64(std::string const& bytes, std::size_t at) {
  // The low half comes first in the file. The high half is widened before the shift, since
  // shifting a 32-bit value by 32 is undefined.
  return Get32(bytes, at) | (static_cast<std::uint64_t>(Get32(bytes, at + 4)) << 32);
}

struct st_Stream {
  std::uint32_t size = 0;
  std::uint32_t rva = 0;
};

// The stream of `type`, or a zero-sized one.
st_Stream FindStream(std::string const& dump, std::uint32_t type) {
  // The header holds the stream count at offset 8 and the directory's position at 12. Each
  // directory entry takes 12 bytes: type, size, position. An empty dump reads as a count of 0, so
  // the loop does not run and the zero-sized stream is returned.
  std::uint32_t const count = Get32(dump, 8);
  std::uint32_t const directory = Get32(dump, 12);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::size_t const entry = directory + i * 12u;
    if (Get32(dump, entry) == type) return {Get32(dump, entry + 4), Get32(dump, entry + 8)};
  }
  return {};
}

std::string MinidumpString(std::string const& dump, std::uint32_t rva) {
  // The length counts bytes of UTF-16 without the terminator, so a value of 8 means four units.
  std::uint32_t const length = Get32(dump, rva);
  std::string text;
  for (std::uint32_t i = 0; i < length / 2; ++i) {
    // Each unit is read as four bytes and cut to its lower two. For the last unit the other two
    // are the terminator; if they were absent, Get32 would give 0.
    std::uint32_t const unit = Get32(dump, rva + 4 + i * 2) & 0xFFFF;
    text.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
  }
  return text;
}

// The GNU build ID of an ELF file: from its PT_NOTE segments.
std::string BuildIdOf(std::string const& path) {
  std::string const elf = ReadFile(path);
  if (elf.size() < 64 || elf.compare(0, 4,
                                     "\x7f"
                                     "ELF") != 0)
    return {};
  // These are offsets of the 64-bit ELF header: the program header table's position at 32, the
  // size of an entry at 54 and their number at 56. The last two are 16-bit fields, so the
  // neighbouring field read with them is masked off.
  std::uint64_t const phoff = Get64(elf, 32);
  std::uint32_t const phentsize = Get32(elf, 54) & 0xFFFF;
  std::uint32_t const phnum = Get32(elf, 56) & 0xFFFF;
  for (std::uint32_t i = 0; i < phnum; ++i) {
    std::size_t const header = phoff + i * phentsize;
    if (Get32(elf, header) != 4) continue;  // PT_NOTE
    // Within a program header, offset 8 holds the segment's position in the file and 32 its size
    // there. The file itself is read, not a loaded image, so the memory address plays no part.
    std::uint64_t at = Get64(elf, header + 8);
    std::uint64_t const end = at + Get64(elf, header + 32);
    while (at + 12 <= end) {
      std::uint32_t const nameSize = Get32(elf, at);
      std::uint32_t const descSize = Get32(elf, at + 4);
      std::uint32_t const type = Get32(elf, at + 8);
      // Name and description are each padded to a multiple of 4 after a 12-byte note header. For
      // "GNU" with its terminator, nameSize is 4 and the description starts at `at` + 16; a
      // nameSize of 5 would be rounded up to 8.
      std::uint64_t const desc = at + 12 + ((nameSize + 3) & ~3u);
      if (type == 3 && nameSize == 4 && elf.compare(at + 12, 3, "GNU") == 0)
        return elf.substr(desc, descSize);
      // Rounds up in the same way to reach the next note: a description of 20 bytes moves on by
      // 20, one of 18 also by 20. Without the rounding the next header would be read from the
      // padding.
      at = desc + ((descSize + 3) & ~3u);
    }
  }
  return {};
}

// ---- the faults -------------------------------------------------------------

struct st_FaultCase {
  // Becomes part of the test's name, so it has to be unique in the table and use letters, digits
  // or underscores.
  char const* name;
  char const* fault;  // crash_child's argument
  int signal;         // the signal the child must end by
  // The report's whole second line. It is put into a regular expression between ^ and $, so a
  // character with a special meaning there would need escaping.
  char const* codeLine;
  // Null skips the check of the innermost frame's function and source line, and then lineMarker is
  // not read either.
  char const* function;    // the function of the innermost frame
  char const* lineMarker;  // the comment on its faulting line (or lines)
  char const* caller;      // a function that must appear in a later frame
};

constexpr st_FaultCase kFaultCases[] = {
    {"NullWrite", "null", SIGSEGV, "Exception code: C0000005 ACCESS_VIOLATION", "WriteThroughNull",
     "// the null write", "main"},
    {"IntegerDivisionByZero", "divide", SIGFPE, "Exception code: C0000094 INT_DIVIDE_BY_ZERO",
     "DivideByZero", "// the division", "main"},
    {"StackOverflow", "overflow", SIGSEGV, "Exception code: C00000FD STACK_OVERFLOW", "Recurse",
     "// the overflow faults", "Recurse"},
    {"Abort", "abort", SIGABRT, "Exception code: 00000006 Aborted", nullptr, nullptr, "AbortNow"},
    {"FaultOnSecondThread", "thread", SIGSEGV, "Exception code: C0000005 ACCESS_VIOLATION",
     "WriteThroughNull", "// the null write", "cl_FaultingThread::Run"},
    {"StackOverflowOnSecondThread", "thread-overflow", SIGSEGV,
     "Exception code: C00000FD STACK_OVERFLOW", "Recurse", "// the overflow faults", "Recurse"},
    {"FaultAfterHeapCorruption", "heap", SIGSEGV, "Exception code: C0000005 ACCESS_VIOLATION",
     "WriteThroughNull", "// the null write", "CorruptHeapThenFault"},
};

// Test names in CTest show the case's name, not its bytes.
void PrintTo(st_FaultCase const& fault, std::ostream* out) { *out << fault.name; }

// The run is kept in the fixture so that TearDown deletes its directory even when a failed ASSERT
// leaves the test early.
class CrashReportFaults : public ::testing::TestWithParam<st_FaultCase> {
 protected:
  void TearDown() override { RemoveRun(m_Run); }
  st_CrashRun m_Run;
};

// Every line of the report, in order and in its format, for every fault.
TEST_P(CrashReportFaults, ReportLayoutCodeAndFaultingFrame) {
  ORVAN_SKIP_UNDER_SANITIZERS();
  st_FaultCase const& fault = GetParam();
  m_Run = RunCrash({fault.fault});
  ASSERT_GT(m_Run.pid, 0);
  ASSERT_TRUE(WIFSIGNALED(m_Run.status)) << "status " << m_Run.status;
  // The report must not swallow the fault: the child still has to end by the signal that a parent
  // process would see without a reporter.
  EXPECT_EQ(WTERMSIG(m_Run.status), fault.signal);
  ASSERT_FALSE(m_Run.report.empty());

  // Every line ends in CR LF: no bare line feed anywhere.
  for (std::size_t at = m_Run.report.find('\n'); at != std::string::npos;
       at = m_Run.report.find('\n', at + 1))
    ASSERT_TRUE(at > 0 && m_Run.report[at - 1] == '\r') << "bare line feed at " << at;
  ASSERT_EQ(m_Run.report.substr(m_Run.report.size() - 2), "\r\n");

  std::vector<std::string> const lines = SplitLines(m_Run.report);
  // Makes the indexing below valid: the fixed part takes 18 lines, and the lines compared by
  // number lie within it.
  ASSERT_GT(lines.size(), 20u);
  std::string const hex16 = "[0-9A-F]{16}";
  // One pattern for each leading line, in order. The first entry is plain text: the loop replaces
  // it with a looser pattern, and the exact text is compared afterwards.
  std::string const fixed[] = {
      "//=====================================================",
      std::string("^") + fault.codeLine + "$",
      "^Fault address:  " + hex16 + " [0-9A-F]{2}:[0-9A-F]{8,} /.+$",
      "^$",
      "^Registers:$",
      "^RAX:" + hex16 + "$",
      "^RBX:" + hex16 + "$",
      "^RCX:" + hex16 + "$",
      "^RDX:" + hex16 + "$",
      "^RSI:" + hex16 + "$",
      "^RDI:" + hex16 + "$",
      "^CS:RIP:[0-9A-F]{4}:" + hex16 + "$",
      "^SS:RSP:[0-9A-F]{4}:" + hex16 + "  RBP:" + hex16 + "$",
      "^DS:[0-9A-F]{4}  ES:[0-9A-F]{4}  FS:[0-9A-F]{4}  GS:[0-9A-F]{4}$",
      "^Flags:[0-9A-F]{8}$",
      "^$",
      "^Call stack:$",
      "^Address   Frame     Function            SourceFile$",
  };
  for (std::size_t i = 0; i < std::size(fixed); ++i)
    EXPECT_TRUE(std::regex_match(lines[i], std::regex(i == 0 ? "^//=+$" : fixed[i])))
        << "line " << i << ": " << lines[i];
  EXPECT_EQ(lines[0], "//=====================================================");

  // The fault address is the instruction pointer.
  EXPECT_EQ(lines[2].substr(16, 16), lines[11].substr(12, 16));

  // The first call stack: frame lines up to the separator.
  std::size_t i = std::size(fixed);
  // Two 16-digit numbers, each followed by two spaces, then the function. The function therefore
  // starts at column 16 + 2 + 16 + 2 = 36.
  std::regex const frameLine("^" + hex16 + "  " + hex16 + "  \\S.*$");
  std::vector<std::string> frames;
  for (; i < lines.size() && lines[i] != "========================"; ++i) {
    EXPECT_TRUE(std::regex_match(lines[i], frameLine)) << lines[i];
    frames.push_back(lines[i]);
  }
  ASSERT_FALSE(frames.empty());
  // A report cut off within the frames has no separator, so the loop would stop at the end of the
  // lines; this keeps the four lines after it from being read out of range.
  ASSERT_LT(i + 4, lines.size());
  EXPECT_EQ(lines[i + 1], "Local Variables And Parameters");
  EXPECT_EQ(lines[i + 2], "");
  EXPECT_EQ(lines[i + 3], "Call stack:");
  EXPECT_EQ(lines[i + 4], "Address   Frame     Function            SourceFile");
  // The second call stack repeats the frames, each followed by its variables.
  EXPECT_EQ(lines[i + 5], frames[0]);

  // The faulting function, with its displacement and its source line.
  if (fault.function) {
    // Column 36 is where the function's name starts. The "+" after it begins the displacement and
    // also rules out a longer name that merely starts with the expected one.
    std::string const function = frames[0].substr(36);
    EXPECT_EQ(function.rfind(std::string(fault.function) + "+", 0), 0u) << frames[0];
    std::vector<unsigned int> const lines = SourceLinesOf(fault.lineMarker);
    ASSERT_FALSE(lines.empty());
    // The faulting statement may carry its marker on several source lines, and whichever of them
    // the debug information names is accepted.
    bool const atAFaultingLine = std::any_of(lines.begin(), lines.end(), [&](unsigned int line) {
      return frames[0].find("crash_child.cpp line " + std::to_string(line)) != std::string::npos;
    });
    EXPECT_TRUE(atAFaultingLine) << frames[0];
  }
  // The search starts at the second frame. For the overflow cases the caller is Recurse itself, so
  // a stack that holds just the faulting call does not pass.
  bool callerFound = false;
  for (std::size_t k = 1; k < frames.size(); ++k)
    callerFound = callerFound || frames[k].find(fault.caller) != std::string::npos;
  EXPECT_TRUE(callerFound) << fault.caller << " in\n" << m_Run.report.substr(0, 3000);

  // The minidump: the header, the streams, the faulting thread.
  ASSERT_GE(m_Run.dump.size(), 32u);
  EXPECT_EQ(m_Run.dump.substr(0, 4), "MDMP");
  // Only the low 16 bits are the format's version; the upper half is left to whoever writes the
  // dump.
  EXPECT_EQ(Get32(m_Run.dump, 4) & 0xFFFF, 0xA793u);
  // In the minidump format these are the thread list, module list, memory list, exception and
  // system information.
  for (std::uint32_t type : {3u, 4u, 5u, 6u, 7u})
    EXPECT_GT(FindStream(m_Run.dump, type).size, 0u) << "stream " << type;
  st_Stream const exception = FindStream(m_Run.dump, 6);
  // The two files name the fault differently: the report gives a Windows-style code such as
  // C0000005, while the dump holds the Linux signal number, 11 for SIGSEGV.
  EXPECT_EQ(Get32(m_Run.dump, exception.rva + 8), static_cast<std::uint32_t>(fault.signal));
  st_Stream const threads = FindStream(m_Run.dump, 3);
  // The list begins with its count, so the thread's record starts 4 bytes in, with the thread ID
  // first. The stack's size lies 32 bytes into that record, after the ID, three 32-bit fields, the
  // TEB and the stack's start address.
  ASSERT_EQ(Get32(m_Run.dump, threads.rva), 1u);
  std::uint32_t const tid = Get32(m_Run.dump, threads.rva + 4);
  EXPECT_EQ(Get32(m_Run.dump, exception.rva), tid);
  // The prefix matches both "thread" and "thread-overflow". On Linux the main thread's ID equals
  // the process ID, so comparing the two tells which thread the dump describes.
  bool const secondThread = std::string(fault.fault).rfind("thread", 0) == 0;
  if (secondThread)
    EXPECT_NE(tid, static_cast<std::uint32_t>(m_Run.pid));
  else
    EXPECT_EQ(tid, static_cast<std::uint32_t>(m_Run.pid));
  // Its stack memory is in the dump.
  EXPECT_GT(Get32(m_Run.dump, threads.rva + 4 + 32), 0u);
}

INSTANTIATE_TEST_SUITE_P(Faults, CrashReportFaults, ::testing::ValuesIn(kFaultCases),
                         [](::testing::TestParamInfo<st_FaultCase> const& info) {
                           return std::string(info.param.name);
                         });

// ---- variables ---------------------------------------------------------------

// The report text from the first `from` up to and including the next `to`.
std::string Section(std::string const& report, std::string const& from, std::string const& to) {
  std::size_t const begin = report.find(from);
  if (begin == std::string::npos) return {};
  // Searching behind `from` keeps an end mark that also occurs in `from` itself from closing the
  // section at once. If `to` is not found, the rest of the report is returned.
  std::size_t const end = report.find(to, begin + from.size());
  return report.substr(begin,
                       end == std::string::npos ? std::string::npos : end + to.size() - begin);
}

TEST(CrashReportVariables, ParametersLocalsAndMembersOfTheFaultingFrame) {
  ORVAN_SKIP_UNDER_SANITIZERS();
  st_CrashRun const run = RunCrash({"null"});
  // Cuts out the innermost frame with its variables. An empty line followed by 0000 marks the next
  // frame, whose 16-digit address starts with zeros in user space. The first frame does not match,
  // as it follows the column headings without an empty line.
  std::string const locals = Section(run.report, "Local Variables And Parameters", "\r\n\r\n0000");
  RemoveRun(run);
  ASSERT_FALSE(locals.empty()) << run.report;
  // A char* to readable text: at most 31 of its characters, in quotes.
  EXPECT_NE(locals.find("\r\n\tParameter 'message' = \"a message longer than thirty-on\"\r\n"),
            std::string::npos)
      << locals;
  // A char* that points nowhere readable: the pointer as a number.
  EXPECT_NE(locals.find("\r\n\tLocal 'unreadable' = 10\r\n"), std::string::npos) << locals;
  // A structure: its type name, then a line per member.
  EXPECT_NE(locals.find("\r\n\tLocal 'point' st_Point\r\n\t\t x = 3\r\n\t\t y = 4\r\n\r\n"),
            std::string::npos)
      << locals;
  EXPECT_NE(locals.find("\r\n\tLocal 'ratio' = 0.500000\r\n"), std::string::npos) << locals;
  EXPECT_NE(locals.find("\r\n\tLocal 'target' = 0\r\n"), std::string::npos) << locals;
  // No function is listed as a variable.
  EXPECT_EQ(locals.find("'WriteThroughNull'"), std::string::npos) << locals;
}

TEST(CrashReportVariables, AnUnreadableVariableIsPuntedOn) {
  ORVAN_SKIP_UNDER_SANITIZERS();
  st_CrashRun const run = RunCrash({"unreadable-parameter"});
  std::string const locals = Section(run.report, "Local Variables And Parameters", "\r\n\r\n0000");
  RemoveRun(run);
  // Makes sure that the section belongs to the function with the unreadable parameter; otherwise
  // the checks below would look at another frame's variables.
  ASSERT_NE(locals.find("TakesGuarded+"), std::string::npos) << run.report;
  EXPECT_NE(locals.find("\r\npunting on symbol guarded\r\n"), std::string::npos) << locals;
  EXPECT_EQ(locals.find("'guarded'"), std::string::npos) << locals;
  // One variable that can't be read does not end the frame's list: the readable local is still
  // printed.
  EXPECT_NE(locals.find("\r\n\tLocal 'target' = 0\r\n"), std::string::npos) << locals;
}

TEST(CrashReportVariables, GlobalsOnlyWhenEnabled) {
  ORVAN_SKIP_UNDER_SANITIZERS();
  st_CrashRun const with = RunCrash({"null"});
  st_CrashRun const without = RunCrash({"null", "--no-globals"});
  RemoveRun(with);
  RemoveRun(without);
  std::string const globals =
      Section(with.report, "========================\r\nGlobal Variables\r\n", "\r\n\r\n");
  EXPECT_NE(globals.find("\r\n\t'g_CrashCounter' = 1234\r\n"), std::string::npos) << globals;
  EXPECT_NE(globals.find("\r\n\t'g_CrashGreeting' = \"greetings from the crashed prog\""),
            std::string::npos)
      << globals;
  // The globals section closes the report, followed by the final empty line.
  EXPECT_EQ(with.report.substr(with.report.size() - 4), "\r\n\r\n");

  // An empty report would pass both of the following checks, since nothing can be found in it.
  ASSERT_FALSE(without.report.empty());
  EXPECT_EQ(without.report.find("Global Variables"), std::string::npos);
  EXPECT_EQ(without.report.find("g_CrashCounter"), std::string::npos);
  // Without globals the report ends after the last frame's variables (an
  // empty line) and the final empty line.
  std::vector<std::string> const lines = SplitLines(without.report);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 1], "");
  // The last lines are the frame of _start, the empty line that ends its variables, and the final
  // empty line. SplitLines adds no entry after the last CR LF, so the frame is third from the end.
  EXPECT_NE(lines[lines.size() - 3].find("_start"), std::string::npos) << lines[lines.size() - 3];
}

// ---- the minidump in a debugger ----------------------------------------------

TEST(CrashMinidump, ModuleListNamesTheProgramWithItsBuildId) {
  ORVAN_SKIP_UNDER_SANITIZERS();
  st_CrashRun const run = RunCrash({"null"});
  RemoveRun(run);
  st_Stream const modules = FindStream(run.dump, 4);
  // The module count alone takes 4 bytes, so a larger size means that there is at least some
  // module data.
  ASSERT_GT(modules.size, 4u);
  std::uint32_t const count = Get32(run.dump, modules.rva);
  // Read from the program file itself, so the dump is compared with a source that doesn't depend
  // on the reporter.
  std::string const expected = BuildIdOf(ORVAN_CRASH_CHILD);
  ASSERT_FALSE(expected.empty());
  bool found = false;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Module records are 108 bytes each and follow the 4-byte count, so the third starts 4 + 216
    // bytes into the stream. Offset 20 holds the name's position, 76 and 80 the size and position
    // of the CodeView record.
    std::size_t const entry = modules.rva + 4 + i * 108u;
    if (MinidumpString(run.dump, Get32(run.dump, entry + 20)) != ORVAN_CRASH_CHILD) continue;
    found = true;
    std::uint32_t const cvSize = Get32(run.dump, entry + 76);
    std::uint32_t const cvRva = Get32(run.dump, entry + 80);
    // Must hold before the record's bytes are compared: four for the signature, the rest for the
    // build ID.
    ASSERT_EQ(cvSize, 4 + expected.size());
    EXPECT_EQ(run.dump.substr(cvRva, 4), "LEpB");  // "BpEL", little-endian
    EXPECT_EQ(run.dump.substr(cvRva + 4, expected.size()), expected);
  }
  EXPECT_TRUE(found);
}

std::string RunLldb(std::string const& directory) {
  // The ORVAN_ names have to be string literals, as they are joined at compile time. The command
  // changes into the run's directory because the dump is named without a path, and 2>&1 brings
  // Python's errors into the text that the test searches.
  std::string const command = std::string("cd '") + directory +
                              "' && PYTHONPATH='" ORVAN_LLDB_PYTHONPATH "' '" ORVAN_LLDB
                              "' --batch --no-lldbinit -c callstack.dmp '" ORVAN_CRASH_CHILD
                              "' -o bt 2>&1";
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, got);
    ::pclose(pipe);
  }
  return output;
}

class CrashMinidumpInLldb : public ::testing::TestWithParam<char const*> {};

TEST_P(CrashMinidumpInLldb, BacktraceStartsInTheFaultingFunction) {
  ORVAN_SKIP_UNDER_SANITIZERS();
  if (std::strlen(ORVAN_LLDB) == 0) GTEST_SKIP() << "lldb is not installed";
  st_CrashRun const run = RunCrash({GetParam()});
  // The debugger opens the dump from the run's directory, so here the directory may be removed
  // only after this call.
  std::string const output = RunLldb(run.directory);
  RemoveRun(run);
  EXPECT_EQ(output.find("Traceback"), std::string::npos) << output;
  std::size_t const frame0 = output.find("frame #0:");
  ASSERT_NE(frame0, std::string::npos) << output;
  std::string const line = output.substr(frame0, output.find('\n', frame0) - frame0);
  EXPECT_NE(line.find("WriteThroughNull"), std::string::npos) << output;
  EXPECT_NE(line.find("crash_child.cpp:" + std::to_string(SourceLineOf("// the null write"))),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("stop reason = signal SIGSEGV"), std::string::npos) << output;
}

// Both faults end in the same function, once on the main thread and once on a second one, so the
// debugger must pick the thread that faulted.
INSTANTIATE_TEST_SUITE_P(Faults, CrashMinidumpInLldb, ::testing::Values("null", "thread"));

// ---- installation ------------------------------------------------------------

TEST(CrashReportHook, PreviousHandlerRunsAfterTheReport) {
  ORVAN_SKIP_UNDER_SANITIZERS();
  st_CrashRun const run = RunCrash({"null", "--chain"});
  RemoveRun(run);
  // The host's own handler ran after the report and ended the process.
  ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
  // 42 differs from the codes RunCrash uses for a failed setup, so this exit can't be confused
  // with a child that never ran.
  EXPECT_EQ(WEXITSTATUS(run.status), 42);
  EXPECT_NE(run.report.find("ACCESS_VIOLATION"), std::string::npos);
}

TEST(CrashReportHook, LibraryLoadInstallsTheReporterNamedAfterTheProgram) {
  ORVAN_SKIP_UNDER_SANITIZERS();
  // This report lies beside the program, not in the run's directory, so RemoveRun does not reach
  // it. It is deleted beforehand, so that a leftover can't pass for a new report, and again after
  // reading.
  std::string const report = std::string(ORVAN_CRASH_CHILD) + ".RPT";
  std::remove(report.c_str());
  st_CrashRun const run = RunCrash({"null", "--no-handler"});
  RemoveRun(run);
  std::string const text = ReadFile(report);
  std::remove(report.c_str());
  EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGSEGV);
  EXPECT_NE(text.find("Exception code: C0000005 ACCESS_VIOLATION"), std::string::npos);
  // Only the report takes its name from the program; the minidump is still found as callstack.dmp
  // in the run's directory.
  EXPECT_EQ(run.dump.substr(0, 4), "MDMP");
}

// ---- a helper that is gone ---------------------------------------------------

struct st_LostHelperCase {
  char const* name;
  char const* loss;      // crash_child's option that loses the helper, or null
  bool early;            // the loss happens before the reporter is created
  rlim_t fileSizeLimit;  // see st_RunOptions
  bool reported;         // a new report replaces the earlier files
};

// A limit of 64 bytes is too small for either file: a dump with the five streams checked above
// needs 32 bytes of header and 5 * 12 of directory, 92 in all, before any data.
constexpr st_LostHelperCase kLostHelperCases[] = {
    {"HelperAnswers", nullptr, false, 0, true},
    {"SocketNumberReused", "--steal-helper-socket", false, 0, false},
    {"HelperHungUp", "--hang-up-helper", false, 0, false},
    {"HelperCannotWriteTheFiles", nullptr, false, 64, false},
    // A reporter created afterwards starts a helper of its own.
    {"SocketNumberReusedBeforeTheReporter", "--steal-helper-socket", true, 0, true},
    {"HelperHungUpBeforeTheReporter", "--hang-up-helper", true, 0, true},
};

void PrintTo(st_LostHelperCase const& lost, std::ostream* out) { *out << lost.name; }

class CrashReportLostHelper : public ::testing::TestWithParam<st_LostHelperCase> {
 protected:
  void TearDown() override { RemoveRun(m_Run); }
  st_CrashRun m_Run;
};

// The fault ends the process at once, and files of an earlier crash give way
// only to whole new ones; nothing is left under another name.
TEST_P(CrashReportLostHelper, EndsAtOnceAndKeepsEarlierFilesUnlessReplaced) {
  ORVAN_SKIP_UNDER_SANITIZERS();
  st_LostHelperCase const& lost = GetParam();
  // Neither text begins as a real report or dump does, so the checks can tell a kept file from a
  // replaced one.
  std::string const earlierReport = "an earlier report\r\n";
  std::string const earlierDump = "an earlier minidump";
  std::vector<std::string> arguments = {"null"};
  if (lost.loss) arguments.push_back(lost.loss);
  if (lost.early) arguments.push_back("--early");
  st_RunOptions options;
  options.files = {{"Callstack.log", earlierReport}, {"callstack.dmp", earlierDump}};
  options.fileSizeLimit = lost.fileSizeLimit;
  // A crashed child that waited for a lost helper would otherwise block the test for good; the
  // bound turns that into a failure.
  options.boundSeconds = 10;
  m_Run = RunCrash(arguments, options);
  ASSERT_GT(m_Run.pid, 0);
  ASSERT_FALSE(m_Run.killed) << "the crashed child still ran after 10 s";
  ASSERT_TRUE(WIFSIGNALED(m_Run.status)) << "status " << m_Run.status;
  EXPECT_EQ(WTERMSIG(m_Run.status), SIGSEGV);
  // Compares the complete list, so a temporary file left behind would fail here. Capitals sort
  // before small letters, which puts Callstack.log first.
  EXPECT_EQ(m_Run.files, (std::vector<std::string>{"Callstack.log", "callstack.dmp"}));
  if (lost.reported) {
    EXPECT_EQ(m_Run.report.rfind("//=====", 0), 0u) << m_Run.report.substr(0, 200);
    EXPECT_NE(m_Run.report.find("Exception code: C0000005 ACCESS_VIOLATION"), std::string::npos);
    EXPECT_EQ(m_Run.dump.substr(0, 4), "MDMP");
  } else {
    EXPECT_EQ(m_Run.report, earlierReport);
    EXPECT_EQ(m_Run.dump, earlierDump);
  }
}

INSTANTIATE_TEST_SUITE_P(Losses, CrashReportLostHelper, ::testing::ValuesIn(kLostHelperCases),
                         [](::testing::TestParamInfo<st_LostHelperCase> const& info) {
                           return std::string(info.param.name);
                         });

TEST(CrashReportHook, DestructionPutsBackThePreviousHandler) {
  ORVAN_SKIP_WITHOUT_REPORTER();
  // Signal handlers belong to the whole process, so the changes are made in a forked child. It
  // leaves through _exit, which runs no exit handlers and flushes no output buffers copied from
  // the test program; codes 3 to 5 tell which step failed.
  pid_t const child = ::fork();
  if (child == 0) {
    struct sigaction mine = {};
    mine.sa_handler = [](int) {};
    ::sigaction(SIGBUS, &mine, nullptr);
    i_ExceptionHandler* reporter = i_ExceptionHandler::CreateExceptionHandler();
    if (!reporter) ::_exit(3);
    struct sigaction during = {};
    ::sigaction(SIGBUS, nullptr, &during);
    // The reporter has to have replaced the handler; without this check one that installs nothing
    // would pass the comparison after the delete.
    if (during.sa_handler == mine.sa_handler) ::_exit(4);
    delete reporter;
    struct sigaction after = {};
    ::sigaction(SIGBUS, nullptr, &after);
    ::_exit(after.sa_handler == mine.sa_handler ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(CrashReportFactory, GivesAReporterWhereTheBuildHasOne) {
  i_ExceptionHandler* const handler = i_ExceptionHandler::CreateExceptionHandler();
#if defined(ORVAN_NO_CRASH_REPORTER)
  EXPECT_EQ(handler, nullptr);
#else
  EXPECT_NE(handler, nullptr);
#endif
  // Deleting null does nothing, so this line serves both kinds of build.
  delete handler;
}

TEST(CrashReportName, DefaultsToTheProgramPathWithRptAndIsCut) {
  ORVAN_SKIP_WITHOUT_REPORTER();
  i_ExceptionHandler* reporter = i_ExceptionHandler::CreateExceptionHandler();
  ASSERT_NE(reporter, nullptr);
  // readlink writes no terminator. The zeroed array and the length reduced by one guarantee that
  // the path ends in a zero byte.
  char program[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", program, sizeof(program) - 1), 0);
  // The test program has no extension: ".RPT" is appended, never the
  // program's own path.
  EXPECT_EQ(std::string(cl_ExceptionReport::GetReportFilename()), std::string(program) + ".RPT");
  // A name of 300 characters is cut to its first 259, not refused.
  reporter->SetReportFilename(std::string(300, 'n').c_str());
  EXPECT_EQ(std::string(cl_ExceptionReport::GetReportFilename()), std::string(259, 'n'));
  // Set after the long name on purpose: nothing of the 259 characters may show behind the shorter
  // one.
  reporter->SetReportFilename("Callstack.log");
  EXPECT_STREQ(cl_ExceptionReport::GetReportFilename(), "Callstack.log");
  delete reporter;
}

}  // namespace
