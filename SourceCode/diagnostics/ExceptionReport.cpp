// The reporter's process-wide state and the text layout of the report. Only
// system-independent code belongs here; the hook, the stack walk and the
// symbol reading are the platform's (see CrashReport_p.h).
#include "diagnostics/ExceptionReport.h"

#include "diagnostics/CrashReport_p.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace orvan::kernel {

namespace detail {

namespace {

// Constant initialization puts the state in place before any constructor runs, so a reporter that
// is itself a static object can fill it whatever the order of initialization. All reporters in the
// process share it.
constinit st_ReporterState g_State;

// Cuts the text to fit and terminates it: with size 4, "abcdef" becomes "abc". The size must be at
// least 1, because size - 1 would wrap around at 0, and the text must not be null.
void CopyText(char* out, std::size_t size, char const* text) {
  std::size_t length = std::strlen(text);
  if (length >= size) length = size - 1;
  std::memcpy(out, text, length);
  out[length] = '\0';
}

struct st_CodeName {
  std::uint32_t code;
  char const* name;
};

// Searched from the top by ExceptionCodeName; a code without an entry gets its text from
// PlatformCodeText instead.
constexpr st_CodeName kCodeNames[] = {
    {EC_GuardPage, "GUARD_PAGE"},
    {EC_DatatypeMisalignment, "DATATYPE_MISALIGNMENT"},
    {EC_Breakpoint, "BREAKPOINT"},
    {EC_SingleStep, "SINGLE_STEP"},
    {EC_AccessViolation, "ACCESS_VIOLATION"},
    {EC_InPageError, "IN_PAGE_ERROR"},
    {EC_InvalidHandle, "INVALID_HANDLE"},
    {EC_IllegalInstruction, "ILLEGAL_INSTRUCTION"},
    {EC_NoncontinuableException, "NONCONTINUABLE_EXCEPTION"},
    {EC_InvalidDisposition, "INVALID_DISPOSITION"},
    {EC_ArrayBoundsExceeded, "ARRAY_BOUNDS_EXCEEDED"},
    {EC_FltDenormalOperand, "FLT_DENORMAL_OPERAND"},
    {EC_FltDivideByZero, "FLT_DIVIDE_BY_ZERO"},
    {EC_FltInexactResult, "FLT_INEXACT_RESULT"},
    {EC_FltInvalidOperation, "FLT_INVALID_OPERATION"},
    {EC_FltOverflow, "FLT_OVERFLOW"},
    {EC_FltStackCheck, "FLT_STACK_CHECK"},
    {EC_FltUnderflow, "FLT_UNDERFLOW"},
    {EC_IntDivideByZero, "INT_DIVIDE_BY_ZERO"},
    {EC_IntOverflow, "INT_OVERFLOW"},
    {EC_PrivInstruction, "PRIV_INSTRUCTION"},
    {EC_StackOverflow, "STACK_OVERFLOW"},
};

}  // namespace

// The one way for code outside this file's unnamed namespace to reach the shared state. It returns
// a reference, so changes take effect for all users at once.
st_ReporterState& ReporterState() { return g_State; }

// Derives the report's name from the program's path by replacing an extension of three or more
// characters, or else appending one: "/opt/app.exe" gives "/opt/app.RPT", while "/opt/app" gives
// "/opt/app.RPT" and "/opt/lib.so" gives "/opt/lib.so.RPT". A null or empty path leaves the name
// empty.
void DefaultReportName(char const* programPath, char* out, std::size_t size) {
  if (size == 0) return;
  out[0] = '\0';
  if (!programPath || !*programPath) return;
  char path[kReportNameSize * 2];
  CopyText(path, sizeof(path), programPath);
  // Only a dot in the file name itself starts an extension; a dot in a
  // directory name does not.
  char* slash = std::strrchr(path, '/');
  char* dot = std::strrchr(slash ? slash + 1 : path, '.');
  // The minimum of three characters guarantees that "RPT" fits over the old extension in place. A
  // program already ending in ".RPT" is left to the appending branch, so that the report does not
  // take the program's own name.
  if (dot && std::strlen(dot + 1) >= 3 && std::strcmp(dot + 1, "RPT") != 0) {
    std::strcpy(dot + 1, "RPT");
    CopyText(out, size, path);
    if (std::strcmp(out, programPath) != 0) return;
  }
  // The path is copied afresh because the branch above may have edited it.
  CopyText(path, sizeof(path), programPath);
  std::size_t const length = std::strlen(path);
  // The 5 bytes are the four characters of the suffix and its terminator, hence the strict
  // comparison with length + 4.
  if (length + 4 < sizeof(path)) std::memcpy(path + length, ".RPT", 5);
  CopyText(out, size, path);
}

// For a code outside the table the result points into the shared message buffer, so the next
// unlisted code overwrites it. Use or copy the text before asking again.
char const* ExceptionCodeName(std::uint32_t code) {
  for (st_CodeName const& entry : kCodeNames)
    if (entry.code == code) return entry.name;
  PlatformCodeText(code, g_State.messageBuffer, sizeof(g_State.messageBuffer));
  return g_State.messageBuffer;
}

// ---- report text ----------------------------------------------------------

cl_ReportText::~cl_ReportText() { std::free(m_Data); }

// Grows by doubling from 64 KiB: 65,000 bytes held plus 1,000 more exceed 65,536, so the capacity
// becomes 131,072. The bytes are stored without a terminator; m_Size alone marks the end.
void cl_ReportText::Append(char const* text, std::size_t length) {
  if (m_Failed) return;
  if (m_Size + length > m_Capacity) {
    std::size_t capacity = m_Capacity ? m_Capacity * 2 : 64 * 1024;
    while (capacity < m_Size + length) capacity *= 2;
    char* data = static_cast<char*>(std::realloc(m_Data, capacity));
    // A failed realloc leaves the old block valid, so m_Data keeps the text gathered so far. The
    // flag makes later appends do nothing, which keeps the report a clean prefix rather than one
    // with gaps.
    if (!data) {
      m_Failed = true;
      return;
    }
    m_Data = data;
    m_Capacity = capacity;
  }
  std::memcpy(m_Data + m_Size, text, length);
  m_Size += length;
}

// Formats on the stack first, so one call adds at most 1,023 characters; longer output is cut.
void cl_ReportText::Printf(char const* format, ...) {
  char buffer[1024];
  va_list arguments;
  va_start(arguments, format);
  int const length = std::vsnprintf(buffer, sizeof(buffer), format, arguments);
  va_end(arguments);
  if (length < 0) return;
  // vsnprintf returns the length the full text would have had, not what it stored, so the count is
  // limited to what the buffer really holds.
  Append(buffer, static_cast<std::size_t>(length) < sizeof(buffer)
                     ? static_cast<std::size_t>(length)
                     : sizeof(buffer) - 1);
}

// Appends to a fixed array and needs no heap. Once the text is full, further calls return at once.
void cl_SymbolText::Printf(char const* format, ...) {
  if (m_Length + 1 >= sizeof(m_Text)) return;
  va_list arguments;
  va_start(arguments, format);
  int const length =
      std::vsnprintf(m_Text + m_Length, sizeof(m_Text) - m_Length, format, arguments);
  va_end(arguments);
  if (length < 0) return;
  m_Length += static_cast<std::size_t>(length);
  // After a cut, m_Length has counted characters that were not stored. Pulling it back to the
  // terminator's position keeps the next call's offset and remaining size within the array.
  if (m_Length >= sizeof(m_Text)) m_Length = sizeof(m_Text) - 1;
}

// Writes " = value" according to size first and kind second: one and two bytes are shown in
// hexadecimal whatever their kind, so a byte of 10 gives " = A". Sizes other than 1, 2, 4 and 8
// add nothing. Values are copied out with memcpy because the bytes need not be aligned for their
// type.
void AppendValue(cl_SymbolText& text, en_ValueKind kind, std::size_t size,
                 unsigned char const* bytes, t_ReadMemory read, void* context) {
  switch (size) {
    case 1:
      text.Printf(" = %X", bytes[0]);
      return;
    case 2: {
      std::uint16_t value;
      std::memcpy(&value, bytes, sizeof(value));
      text.Printf(" = %X", value);
      return;
    }
    default:
      break;
  }
  // A pointer to characters shows its text if the first 32 characters, or
  // all of them up to the terminator, can be read.
  if (kind == VK_CharPointer && size == sizeof(void*)) {
    std::uint64_t pointer = 0;
    if (size == 8) {
      std::memcpy(&pointer, bytes, 8);
    } else {
      std::uint32_t narrow;
      std::memcpy(&narrow, bytes, 4);
      pointer = narrow;
    }
    char characters[33] = {};
    // A null pointer skips the reading and is printed as " = 0".
    bool readable = pointer != 0;
    for (std::size_t i = 0; readable && i < 32; ++i) {
      // Reading one character at a time lets a short string at the very end of readable memory
      // still be shown: for "abc" the loop stops at the fourth byte and does not touch the one
      // after it.
      if (!read(context, pointer + i, characters + i, 1)) readable = false;
      if (characters[i] == '\0') break;
    }
    if (readable) {
      text.Printf(" = \"%.31s\"", characters);
      return;
    }
    text.Printf(" = %llX", static_cast<unsigned long long>(pointer));
    return;
  }
  if (size == 4) {
    if (kind == VK_Float) {
      float value;
      std::memcpy(&value, bytes, sizeof(value));
      text.Printf(" = %f", static_cast<double>(value));
    } else {
      std::uint32_t value;
      std::memcpy(&value, bytes, sizeof(value));
      text.Printf(" = %X", value);
    }
    return;
  }
  if (size == 8) {
    if (kind == VK_Float) {
      double value;
      std::memcpy(&value, bytes, sizeof(value));
      text.Printf(" = %lf", value);
    } else {
      std::uint64_t value;
      std::memcpy(&value, bytes, sizeof(value));
      text.Printf(" = %llX", static_cast<unsigned long long>(value));
    }
  }
}

// ---- report layout --------------------------------------------------------

namespace {

// Writes one line per frame, and with `variables` set also the frame's variables below it.
// WriteReport calls it twice, so the bare stack comes before the longer listing.
void WriteCallStack(i_CrashView& view, cl_ReportText& text, bool variables) {
  text.Printf("\r\nCall stack:\r\n");
  text.Printf("Address   Frame     Function            SourceFile\r\n");
  std::size_t const count = view.FrameCount();
  for (std::size_t i = 0; i < count; ++i) {
    st_StackFrame const frame = view.Frame(i);
    text.Printf("%0*llX  %0*llX  ", static_cast<int>(2 * sizeof(void*)),
                static_cast<unsigned long long>(frame.address), static_cast<int>(2 * sizeof(void*)),
                static_cast<unsigned long long>(frame.frame));
    cl_SymbolText function;
    if (view.DescribeFunction(i, function)) {
      text.Printf("%s", function.Text());
    } else {
      // Without a function name the frame is still located by section, offset and module path,
      // which can be looked up later.
      st_ModuleAddress const where = view.ResolveModuleAddress(frame.address);
      text.Printf("%04X:%08llX %s", where.section, static_cast<unsigned long long>(where.offset),
                  where.path);
    }
    char const* file = nullptr;
    unsigned int line = 0;
    if (view.SourceLine(i, &file, &line)) text.Printf("  %s line %u", file, line);
    text.Printf("\r\n");
    if (variables) {
      view.WriteFrameVariables(i, text);
      text.Printf("\r\n");
    }
  }
}

}  // namespace

// Goes from the facts that need no symbols to those that do. The code, the address and the
// registers are in the text before LoadSymbols is tried, so a failure there still leaves a usable
// short report.
void WriteReport(i_CrashView& view, cl_ReportText& text, bool globalVariables) {
  std::uint32_t const code = view.ExceptionCode();
  text.Printf("//=====================================================\r\n");
  text.Printf("Exception code: %08X %s\r\n", code, ExceptionCodeName(code));
  std::uint64_t const address = view.ExceptionAddress();
  st_ModuleAddress const where = view.ResolveModuleAddress(address);
  text.Printf("Fault address:  %0*llX %02X:%08llX %s\r\n", static_cast<int>(2 * sizeof(void*)),
              static_cast<unsigned long long>(address), where.section,
              static_cast<unsigned long long>(where.offset), where.path);
  view.WriteRegisters(text);
  if (!view.LoadSymbols()) return;
  WriteCallStack(view, text, false);
  text.Printf("========================\r\n");
  text.Printf("Local Variables And Parameters\r\n");
  WriteCallStack(view, text, true);
  if (globalVariables) {
    text.Printf("========================\r\n");
    text.Printf("Global Variables\r\n");
    view.WriteGlobalVariables(address, text);
  }
  text.Printf("\r\n");
}

}  // namespace detail

// ---- the reporter ---------------------------------------------------------

namespace detail {

// Fills in the default name and options before installing the hook, so that a crash right
// afterwards finds them ready. Starting another reporter resets both settings to their defaults,
// because the state is shared.
int StartReporter() {
  st_ReporterState& state = ReporterState();
  char program[kReportNameSize] = {};
  ProgramPath(program, sizeof(program));
  DefaultReportName(program, state.reportFilename, sizeof(state.reportFilename));
  state.globalVariables = true;
  return InstallCrashHook();
}

// Keeps the slot that InstallCrashHook returned, since the destructor must hand the same one to
// RemoveCrashHook.
cl_LoadTimeReporter::cl_LoadTimeReporter() : m_HookSlot(StartReporter()) {}

cl_LoadTimeReporter::~cl_LoadTimeReporter() { RemoveCrashHook(m_HookSlot); }

}  // namespace detail

cl_ExceptionReport::cl_ExceptionReport() : m_HookSlot(detail::StartReporter()) {}

// Removes the hook only; the file name and the options stay in the shared state.
cl_ExceptionReport::~cl_ExceptionReport() { detail::RemoveCrashHook(m_HookSlot); }

// Null keeps the current name. The text is copied, so the caller's string need not outlive the
// call.
void cl_ExceptionReport::SetReportFilename(char const* name) {
  if (!name) return;
  detail::st_ReporterState& state = detail::ReporterState();
  detail::CopyText(state.reportFilename, sizeof(state.reportFilename), name);
}

void cl_ExceptionReport::EnableGlobalVariables(bool enable) {
  detail::ReporterState().globalVariables = enable;
}

// Returns the shared buffer itself, not a copy: a later SetReportFilename or a newly started
// reporter changes the text behind the pointer.
char const* cl_ExceptionReport::GetReportFilename() {
  return detail::ReporterState().reportFilename;
}

}  // namespace orvan::kernel
