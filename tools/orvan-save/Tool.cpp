// The command line: dispatch, argument parsing and help texts.
#include "Commands.h"
#include "Progress.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <new>

namespace orvan::save {

namespace {

// Turns a command line into one call of a command function and gives the commands their common
// first steps. RunTool looks the first argument up in kCommands and passes on the rest; HelpText
// reads the same table. A command then calls StartCommand, which runs ParseArguments and settles
// help and the file count, and goes on to OpenForCommand and ReportProblems. The helpers write
// their own messages to the context, so a caller only has to return an exit status when one of
// them fails.
struct st_Command {
  char const* name;
  int (*run)(std::vector<std::string> const&, st_Context&);
  char const* help;
};

// A row here is enough for dispatch and for `COMMAND --help`, but the command list in kToolHelp is
// separate text and has to be kept in step by hand.
st_Command const kCommands[] = {
    {"info", &RunInfo,
     "usage: orvan-save info FILE\n"
     "\n"
     "The header of a save: its flags by name, the format version, the end\n"
     "position and whether the file's size matches it (a shorter file is\n"
     "truncated), the metadata size, the compression, and the counts of classes,\n"
     "objects and top-level entries.\n"},
    {"dump", &RunDump,
     "usage: orvan-save dump FILE [--json] [--bytes N]\n"
     "\n"
     "Everything a save stores: the class table, the versioning table (every\n"
     "class with its version and members, their names and compare sizes), the\n"
     "object collection, each record (ID, class, size and, for the library's\n"
     "classes, the decoded fields: core nodes with their name, children, links\n"
     "and properties, property maps, identifiers, properties) and the top-level\n"
     "list. Records of other classes are shown by their automatic members as the\n"
     "versioning table lays them out, or as raw bytes.\n"
     "\n"
     "  --json     one JSON document instead of text (schema: docs/orvan-save.md)\n"
     "  --bytes N  show at most N bytes of each raw value (default 64; 0 shows all)\n"},
    {"verify", &RunVerify,
     "usage: orvan-save verify FILE\n"
     "\n"
     "Loads the save with the library's own loader, with no classes registered\n"
     "beyond the library's, and prints every error and warning the loader\n"
     "reports, each with an explanation in plain words. Exit status 0 only when\n"
     "the loader reported nothing, 1 otherwise.\n"},
    {"diff", &RunDiff,
     "usage: orvan-save diff A B\n"
     "\n"
     "The structural differences of two saves: header, classes, versioning,\n"
     "core nodes matched by their paths (names, properties, children, links) and\n"
     "the other objects matched by their position in the record order (class and\n"
     "decoded members). Exit status 0 when they hold the same, 1 when they\n"
     "differ or one is damaged.\n"},
    {"stats", &RunStats,
     "usage: orvan-save stats FILE [--top N]\n"
     "\n"
     "Bytes and object counts per class, the largest records, the sizes of the\n"
     "tables and the compression ratio.\n"
     "\n"
     "  --top N  how many of the largest records to list (default 10)\n"},
    {"graph", &RunGraph,
     "usage: orvan-save graph FILE [--dot] [--root PATH] [--depth N] [--all]\n"
     "\n"
     "The object graph: core nodes by their paths, with their children and\n"
     "links, and the other objects. Without --dot a tree listing; with --dot\n"
     "Graphviz DOT (draw it with `dot -Tsvg`): children are solid edges, links\n"
     "dashed ones, other references dotted.\n"
     "\n"
     "  --dot        Graphviz DOT output\n"
     "  --root PATH  only the subtree under the node with this path\n"
     "  --depth N    only N levels of children below the root(s)\n"
     "  --all        also property maps, identifiers and the properties of maps\n"},
};

char const kToolHelp[] =
    "usage: orvan-save COMMAND ARGS...\n"
    "\n"
    "Inspects save files written by the Orvan Kernel library, also of games whose\n"
    "classes it does not have: it reads only what the save itself stores.\n"
    "\n"
    "commands:\n"
    "  info FILE                 header, sizes and counts\n"
    "  dump FILE [--json]        every table and record, decoded\n"
    "  verify FILE               load with the library's loader and explain its messages\n"
    "  diff A B                  structural differences of two saves\n"
    "  stats FILE                bytes and objects per class, largest records\n"
    "  graph FILE [--dot]        the object graph, as a tree or as Graphviz DOT\n"
    "\n"
    "`orvan-save COMMAND --help` describes a command. Exit status: 0 success, 1 the\n"
    "file is damaged (or, for verify, did not load cleanly; for diff, the saves\n"
    "differ), 2 usage or I/O errors (running out of memory among them).\n";

}  // namespace

// An unknown name falls back to the general help, so `help nosuch` prints that and still succeeds.
std::string HelpText(std::string const& command) {
  for (st_Command const& entry : kCommands) {
    if (command == entry.name) return entry.help;
  }
  return kToolHelp;
}

bool st_Arguments::Has(char const* name) const {
  for (auto const& option : options) {
    if (option.first == name) return true;
  }
  return false;
}

// The first occurrence wins: ParseArguments appends options in order, so `--top 5 --top 7` gives
// 5.
std::string st_Arguments::Value(char const* name, std::string const& fallback) const {
  for (auto const& option : options) {
    if (option.first == name) return option.second;
  }
  return fallback;
}

bool ParseCount(std::string const& text, std::size_t& value) {
  // Nine digits at most, so the largest result is 999999999 and the sum below cannot overflow even
  // a 32-bit size.
  if (text.empty() || text.size() > 9) return false;
  value = 0;
  for (char c : text) {
    // Signs and spaces are refused here as well. `value` has already been overwritten by then, so
    // callers must not use it after a false return.
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  return true;
}

// Sorts the arguments into options and files in one pass, so the two may be mixed in any order.
// `flags` lists the options without a value, `valued` those that need one; both hold names without
// the dashes.
bool ParseArguments(std::vector<std::string> const& args, char const* command,
                    std::vector<std::string> const& flags, std::vector<std::string> const& valued,
                    st_Arguments& parsed, st_Context& context) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string const& arg = args[i];
    // Scanning goes on after a help request, so an unknown option later in the line is still
    // reported as an error.
    if (arg == "--help" || arg == "-h") {
      parsed.help = true;
      continue;
    }
    if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      std::string name = arg.substr(2);
      std::string value;
      bool hasValue = false;
      // Splits at the first equals sign only: `--root=a=b` gives the name "root" and the value
      // "a=b". The value is copied out before the name is cut, as the cut drops it.
      if (std::size_t const equals = name.find('='); equals != std::string::npos) {
        value = name.substr(equals + 1);
        name.resize(equals);
        hasValue = true;
      }
      bool const isFlag = std::find(flags.begin(), flags.end(), name) != flags.end();
      bool const isValued = std::find(valued.begin(), valued.end(), name) != valued.end();
      // A flag given a value, such as `--json=1`, matches neither this case nor the next and ends
      // as an unknown option.
      if (isFlag && !hasValue) {
        parsed.options.emplace_back(name, "");
        continue;
      }
      if (isValued) {
        if (!hasValue) {
          if (i + 1 >= args.size()) {
            context.err << "orvan-save " << command << ": --" << name << " needs a value\n";
            return false;
          }
          // Takes the next argument whatever it looks like, even one starting with dashes, and
          // steps past it so that it is not read again as a file or option.
          value = args[++i];
        }
        parsed.options.emplace_back(name, value);
        continue;
      }
      context.err << "orvan-save " << command << ": unknown option '" << arg << "' (see orvan-save "
                  << command << " --help)\n";
      return false;
    }
    // A lone "-" has size 1 and passes as a file name, while "--" is too short for the branch
    // above and is refused here.
    if (arg.size() > 1 && arg[0] == '-') {
      context.err << "orvan-save " << command << ": unknown option '" << arg << "'\n";
      return false;
    }
    parsed.files.push_back(arg);
  }
  return true;
}

bool StartCommand(std::vector<std::string> const& args, st_CommandLine const& line,
                  st_Arguments& parsed, int& status, st_Context& context) {
  // Set before anything can fail, so each error path only returns false; help is the one case that
  // changes it.
  status = kExitUsage;
  if (!ParseArguments(args, line.command, line.flags, line.valued, parsed, context)) return false;
  // Tested before the file count, so that `stats --help` works without a file.
  if (parsed.help) {
    context.out << HelpText(line.command);
    status = kExitOK;
    return false;
  }
  if (parsed.files.size() != line.fileCount) {
    context.err << "orvan-save " << line.command << ": expects " << line.files
                << " (see orvan-save " << line.command << " --help)\n";
    return false;
  }
  return true;
}

bool CountOption(st_Arguments const& parsed, char const* command, char const* name,
                 std::size_t& value, st_Context& context) {
  // An absent option counts as success and leaves the caller's default in `value`, such as the 10
  // that RunStats sets. An empty value, as in `--top=`, fails in ParseCount.
  if (!parsed.Has(name) || ParseCount(parsed.Value(name, ""), value)) return true;
  context.err << "orvan-save " << command << ": --" << name << " takes a whole number\n";
  return false;
}

bool OpenForCommand(std::string const& path, st_Context& context, st_SaveFile& save) {
  // Declared in this scope because the options hold a plain pointer to it, which has to stay valid
  // throughout OpenSave.
  cl_Progress progress(context.err, context.progress, context.progressDelay);
  st_OpenOptions options;
  options.progress = &progress;
  std::string error;
  if (!OpenSave(path, options, save, error)) {
    context.err << "orvan-save: " << path << ": " << error << '\n';
    return false;
  }
  return true;
}

// Writes notes, then the place where reading stopped, then the problems, all to the error stream
// so the command's own output stays separate. Notes do not affect the result.
bool ReportProblems(st_SaveFile const& save, st_Context& context) {
  for (st_Problem const& note : save.notes) {
    context.err << save.path << ": " << PositionText(note) << ": note: " << note.text << '\n';
  }
  if (save.stopped) {
    context.err << save.path << ": " << PositionText(save.stop) << ": " << save.stop.text << '\n';
  }
  for (st_Problem const& problem : save.problems) {
    context.err << save.path << ": " << PositionText(problem) << ": " << problem.text << '\n';
  }
  return !save.problems.empty();
}

int RunTool(std::vector<std::string> const& args, st_Context& raw) {
  cl_PrintableContext printable(raw);
  // From here on all output goes through the wrapped context; writing to `raw` directly would
  // bypass it.
  st_Context& context = printable.Get();
  // With no arguments the help goes to the error stream with a usage status, unlike a requested
  // `--help`, which goes to the normal output and succeeds.
  if (args.empty()) {
    context.err << kToolHelp;
    return kExitUsage;
  }
  std::string const& command = args[0];
  if (command == "--help" || command == "-h" || command == "help") {
    if (args.size() > 1) {
      context.out << HelpText(args[1]);
    } else {
      context.out << kToolHelp;
    }
    return kExitOK;
  }
  for (st_Command const& entry : kCommands) {
    if (command != entry.name) continue;
    // A command holds the file, the inflated body and its index; a file that
    // needs more memory than the process may have is refused, not a crash.
    // Unwinding has released what the command held before this is written.
    try {
      return entry.run(std::vector<std::string>(args.begin() + 1, args.end()), context);
    } catch (std::bad_alloc const&) {
      context.err << "orvan-save " << command
                  << ": out of memory: reading this save needs more memory than the process "
                     "may have\n";
    } catch (std::exception const& error) {
      context.err << "orvan-save " << command << ": " << error.what() << '\n';
    }
    // Reached only after one of the handlers above: a command that returns normally has already
    // left with its own status.
    return kExitUsage;
  }
  context.err << "orvan-save: unknown command '" << command << "'\n\n" << kToolHelp;
  return kExitUsage;
}

}  // namespace orvan::save
