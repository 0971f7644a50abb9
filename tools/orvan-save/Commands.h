// The commands of orvan-save and what they share.
//
// Every command writes its result to `out` and its messages to `err`, each
// message naming the file and, for damage, the byte offset. Exit statuses:
// kExitOK, kExitDamaged (the file is damaged, the load was not clean, or the
// two saves differ) and kExitUsage (a usage or I/O error).
#pragma once

#include "PrintableOutput.h"
#include "SaveFile.h"

#include <chrono>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace orvan::save {

constexpr int kExitOK = 0;
constexpr int kExitDamaged = 1;
constexpr int kExitUsage = 2;

struct st_Context {
  std::ostream& out;
  std::ostream& err;
  /// Show the progress line (stderr is a terminal).
  bool progress = false;
  /// How long a step runs before its progress line appears.
  std::chrono::milliseconds progressDelay{300};
};

/// `raw` with both streams passed through cl_PrintableBuffer, so that what
/// a file says reaches the terminal only as printable text.
class cl_PrintableContext {
 public:
  explicit cl_PrintableContext(st_Context const& raw)
      : m_OutBuffer(raw.out.rdbuf()),
        m_ErrBuffer(raw.err.rdbuf()),
        m_Out(&m_OutBuffer),
        m_Err(&m_ErrBuffer),
        m_Context{m_Out, m_Err, raw.progress, raw.progressDelay} {}
  st_Context& Get() { return m_Context; }

 private:
  cl_PrintableBuffer m_OutBuffer;
  cl_PrintableBuffer m_ErrBuffer;
  std::ostream m_Out;
  std::ostream m_Err;
  st_Context m_Context;
};

/// Runs the command line `args` (without the program name), writing through
/// a cl_PrintableContext of `context`.
int RunTool(std::vector<std::string> const& args, st_Context& context);

// One per command; `args` are the command's own arguments.
int RunInfo(std::vector<std::string> const& args, st_Context& context);
int RunDump(std::vector<std::string> const& args, st_Context& context);
int RunVerify(std::vector<std::string> const& args, st_Context& context);
int RunDiff(std::vector<std::string> const& args, st_Context& context);
int RunStats(std::vector<std::string> const& args, st_Context& context);
int RunGraph(std::vector<std::string> const& args, st_Context& context);

/// What info and dump write for a save already read (the commands after
/// their arguments), so that other callers (the fuzzer) drive them on bytes
/// in memory. `maxBytes` is the --bytes option; `json` chooses the JSON dump.
int WriteInfo(st_SaveFile const& save, st_Context& context);
int WriteDump(st_SaveFile const& save, st_Context& context, std::size_t maxBytes, bool json);

// Shared by the commands.

/// The parsed arguments of one command: positional files and options.
struct st_Arguments {
  std::vector<std::string> files;
  std::vector<std::pair<std::string, std::string>> options;
  bool help = false;
  bool Has(char const* name) const;
  /// The value of an option given as --name=VALUE or --name VALUE.
  std::string Value(char const* name, std::string const& fallback) const;
};
/// Parses `args`; options not in `flags` (no value) or `valued` (with a value)
/// are usage errors, reported on `err` with the command's name.
bool ParseArguments(std::vector<std::string> const& args, char const* command,
                    std::vector<std::string> const& flags, std::vector<std::string> const& valued,
                    st_Arguments& parsed, st_Context& context);
/// What a command takes on its command line.
struct st_CommandLine {
  char const* command;
  std::vector<std::string> flags;
  std::vector<std::string> valued;
  /// How many files it names, and how its usage error says so ("one FILE").
  std::size_t fileCount = 1;
  char const* files = "one FILE";
};
/// The start every command shares: parses `args` as `line` describes, writes
/// the command's help for --help and checks the number of files. True when
/// the command goes on; false when it ends here with `status` (kExitOK after
/// the help, kExitUsage after a usage error, already reported on `err`).
bool StartCommand(std::vector<std::string> const& args, st_CommandLine const& line,
                  st_Arguments& parsed, int& status, st_Context& context);
/// Reads a count option: a whole number from 0 up.
bool ParseCount(std::string const& text, std::size_t& value);
/// Reads the count option `name` into `value` when it is given (else leaves
/// `value` as it is); false after reporting a usage error when it is not a
/// whole number.
bool CountOption(st_Arguments const& parsed, char const* command, char const* name,
                 std::size_t& value, st_Context& context);
/// Opens and indexes a save; reports an I/O error and returns false.
bool OpenForCommand(std::string const& path, st_Context& context, st_SaveFile& save);
/// Writes every problem and note to `err` as "FILE: offset N: text". True
/// when the save has problems (it is damaged).
bool ReportProblems(st_SaveFile const& save, st_Context& context);
/// The help text of a command, or of the tool when `command` is empty.
std::string HelpText(std::string const& command);

}  // namespace orvan::save
