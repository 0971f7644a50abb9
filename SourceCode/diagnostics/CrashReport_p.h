// The parts of the crash reporter that the portable report layout and the
// platform's crash hook share. Private to the library.
//
// The portable side (ExceptionReport.cpp) owns the process-wide reporter
// state, the table of exception names and the text layout of the report. The
// platform side installs the hook and supplies what the layout prints through
// i_CrashView: the registers, the modules, the stack frames and the variables
// of the crashed program.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__GNUC__) || defined(__clang__)
#define ORVAN_REPORT_PRINTF_FORMAT(format_index, first_argument) \
  __attribute__((format(printf, format_index, first_argument)))
#else
#define ORVAN_REPORT_PRINTF_FORMAT(format_index, first_argument)
#endif

namespace orvan::kernel::detail {

/// Longest report file name, the terminator included.
constexpr std::size_t kReportNameSize = 260;

/// The reporter's process-wide state. It lives in static storage and is read
/// by the crash hook, so it holds no pointers to the heap.
struct st_ReporterState {
  char reportFilename[kReportNameSize] = {};
  bool globalVariables = true;
  /// The text of exception codes without a name in the table.
  char messageBuffer[512] = {};
};

st_ReporterState& ReporterState();

/// The default report name for the program at `programPath`: the extension
/// after the last dot of the file name is replaced by "RPT" when it has at
/// least three characters. Where that is not possible, or would name the
/// program itself, ".RPT" is appended to the whole path instead. The result
/// is cut to `size` - 1 characters and always terminated.
void DefaultReportName(char const* programPath, char* out, std::size_t size);

/// The exception codes the report knows by name (see ExceptionCodeName).
/// Elsewhere the platform may report other numbers, such as a signal's.
enum en_ExceptionCode : std::uint32_t {
  EC_GuardPage = 0x80000001u,
  EC_DatatypeMisalignment = 0x80000002u,
  EC_Breakpoint = 0x80000003u,
  EC_SingleStep = 0x80000004u,
  EC_AccessViolation = 0xC0000005u,
  EC_InPageError = 0xC0000006u,
  EC_InvalidHandle = 0xC0000008u,
  EC_IllegalInstruction = 0xC000001Du,
  EC_NoncontinuableException = 0xC0000025u,
  EC_InvalidDisposition = 0xC0000026u,
  EC_ArrayBoundsExceeded = 0xC000008Cu,
  EC_FltDenormalOperand = 0xC000008Du,
  EC_FltDivideByZero = 0xC000008Eu,
  EC_FltInexactResult = 0xC000008Fu,
  EC_FltInvalidOperation = 0xC0000090u,
  EC_FltOverflow = 0xC0000091u,
  EC_FltStackCheck = 0xC0000092u,
  EC_FltUnderflow = 0xC0000093u,
  EC_IntDivideByZero = 0xC0000094u,
  EC_IntOverflow = 0xC0000095u,
  EC_PrivInstruction = 0xC0000096u,
  EC_StackOverflow = 0xC00000FDu,
};

/// The name of an exception code: from the table of known codes, else the
/// platform's description of the code (empty when it has none), formatted
/// into the reporter's message buffer.
char const* ExceptionCodeName(std::uint32_t code);

/// The platform's description of an exception code that is not in the table,
/// written into `out` (terminated, cut to `size` - 1). Empty if none.
void PlatformCodeText(std::uint32_t code, char* out, std::size_t size);

/// The report text on its way to the file: formatted pieces are collected in
/// one growing buffer and written out by Flush. Used only in the process that
/// writes reports, never in a damaged one.
class cl_ReportText {
 public:
  explicit cl_ReportText(int fd) : m_Fd(fd) {}
  ~cl_ReportText();
  cl_ReportText(cl_ReportText const&) = delete;
  cl_ReportText& operator=(cl_ReportText const&) = delete;

  /// Formats at most 1023 characters and appends them; longer text is cut.
  void Printf(char const* format, ...) ORVAN_REPORT_PRINTF_FORMAT(2, 3);
  /// Writes everything collected so far to the file and syncs it to disk
  /// (the platform's part). False if a write or the sync failed; the text is
  /// then incomplete.
  bool Flush();

 private:
  void Append(char const* text, std::size_t length);

  int m_Fd;
  char* m_Data = nullptr;
  std::size_t m_Size = 0;
  std::size_t m_Capacity = 0;
  bool m_Failed = false;
};

/// The growing text of one variable's description (at most 2047
/// characters, as the report keeps it).
class cl_SymbolText {
 public:
  void Printf(char const* format, ...) ORVAN_REPORT_PRINTF_FORMAT(2, 3);
  char const* Text() const { return m_Text; }
  bool Empty() const { return m_Length == 0; }

 private:
  char m_Text[2048] = {};
  std::size_t m_Length = 0;
};

/// How a variable's value is shown (see AppendValue).
enum en_ValueKind {
  VK_Other,        // shown as a hexadecimal number of its size
  VK_Float,        // a floating-point number of 4 or 8 bytes
  VK_Pointer,      // an address, shown as a hexadecimal number
  VK_CharPointer,  // a pointer to 8-bit characters: the text if readable
};

/// Reads `size` bytes of the crashed program at `address` into `out`. False
/// if any of them cannot be read.
using t_ReadMemory = bool (*)(void* context, std::uint64_t address, void* out, std::size_t size);

/// Appends the value of a variable of `size` bytes whose memory is `bytes`.
/// Character pointers are followed through `read` for up to 32 characters.
void AppendValue(cl_SymbolText& text, en_ValueKind kind, std::size_t size,
                 unsigned char const* bytes, t_ReadMemory read, void* context);

/// A module address as the report shows it.
struct st_ModuleAddress {
  char path[kReportNameSize] = {};  // empty when unresolved
  unsigned int section = 0;         // counted from 1; 0 when unresolved
  std::uint64_t offset = 0;         // within that section
};

/// One frame of the crashed thread's call stack.
struct st_StackFrame {
  std::uint64_t address = 0;  // the frame's instruction address
  std::uint64_t frame = 0;    // the frame's base (its canonical frame address)
};

/// What the report layout asks of the platform about the crashed program.
class i_CrashView {
 public:
  virtual ~i_CrashView() = default;

  virtual std::uint32_t ExceptionCode() const = 0;
  /// The address of the faulting instruction.
  virtual std::uint64_t ExceptionAddress() const = 0;
  virtual st_ModuleAddress ResolveModuleAddress(std::uint64_t address) = 0;
  /// The register lines of the report, from "\r\nRegisters:\r\n" on to the
  /// flags line.
  virtual void WriteRegisters(cl_ReportText& text) = 0;
  /// Prepares the symbols of every loaded module; false ends the report.
  virtual bool LoadSymbols() = 0;

  /// The call stack of the crashed thread, innermost first.
  virtual std::size_t FrameCount() const = 0;
  virtual st_StackFrame Frame(std::size_t index) const = 0;
  /// The function at a frame, as "name+displacement" (displacement in
  /// hexadecimal). False when no symbol covers the address.
  virtual bool DescribeFunction(std::size_t index, cl_SymbolText& text) = 0;
  /// The frame's source file and line. False when there is no line record.
  virtual bool SourceLine(std::size_t index, char const** file, unsigned int* line) = 0;
  /// Writes one "\t%s\r\n" line (or "punting on symbol %s\r\n") per
  /// parameter and local variable in scope at the frame.
  virtual void WriteFrameVariables(std::size_t index, cl_ReportText& text) = 0;
  /// The same for the global variables of the module that holds `address`.
  virtual void WriteGlobalVariables(std::uint64_t address, cl_ReportText& text) = 0;
};

/// Writes the whole text report of the crash described by `view`.
void WriteReport(i_CrashView& view, cl_ReportText& text, bool globalVariables);

/// The reporter the library installs while it loads: what constructing a
/// cl_ExceptionReport does (default report name, global variables on, the
/// hook installed) and what destroying one does, without an object of the
/// class registry, so that object IDs still count from 1 after loading.
class cl_LoadTimeReporter {
 public:
  cl_LoadTimeReporter();
  ~cl_LoadTimeReporter();
  cl_LoadTimeReporter(cl_LoadTimeReporter const&) = delete;
  cl_LoadTimeReporter& operator=(cl_LoadTimeReporter const&) = delete;

 private:
  int m_HookSlot;
};

/// Sets the default report name and the global-variables flag and installs
/// the hook: the construction of every reporter. Returns the hook slot.
int StartReporter();

/// The platform hook. Install returns the slot that remembers what this
/// installation replaced (negative if nothing was installed); Remove with
/// that slot puts it back. Called by the reporter's constructor and
/// destructor only.
int InstallCrashHook();
void RemoveCrashHook(int slot);
/// Whether this build can report crashes at all.
bool CrashHookAvailable();
/// The path of the running program, or an empty text.
void ProgramPath(char* out, std::size_t size);

}  // namespace orvan::kernel::detail
