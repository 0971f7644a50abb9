// Debug channels of the kernel: assertions and the debug output sink.
//
// Precondition checks of the library are debug assertions. They are active in
// every build type because what they report is part of the library's behaviour:
// a failed check reports its text, the source file and the line through the
// assertion handler, and then execution goes on. Diagnostic messages (for
// example serialization errors) go to the debug output handler.
//
// Both handlers are process-wide and replaceable, so that hosts can route them
// into their own logs and tests can capture them:
//
//   static void Capture(char const* expression, char const* file, int line) { ... }
//   orvan::t_AssertHandler previous = orvan::SetAssertHandler(&Capture);
//   ...
//   orvan::SetAssertHandler(previous);
#pragma once

#include "orvan_kernel_export.h"

namespace orvan {

using t_AssertHandler = void (*)(char const* expression, char const* file, int line);
using t_DebugOutputHandler = void (*)(char const* text);

/// Installs `handler` for failed assertions and returns the one it replaces.
/// Null restores the default, which writes "file(line): Assertion failed: text"
/// and a line feed to stderr. Safe to call from any thread.
ORVAN_KERNEL_EXPORT t_AssertHandler SetAssertHandler(t_AssertHandler handler);

/// Installs `handler` for debug output and returns the one it replaces. Null
/// restores the default, which writes the text unchanged to stderr.
ORVAN_KERNEL_EXPORT t_DebugOutputHandler SetDebugOutputHandler(t_DebugOutputHandler handler);

/// Reports a failed assertion through the current handler. `expression` is the
/// text shown to the user: the checked expression, or a message.
ORVAN_KERNEL_EXPORT void ReportAssertion(char const* expression, char const* file, int line);

/// Sends `text` to the current debug output handler. A null text is ignored.
ORVAN_KERNEL_EXPORT void DebugOutput(char const* text);

}  // namespace orvan

/// Checks `condition` and reports its own spelling when it is false.
#define ORVAN_ASSERT(condition) \
  ((condition) ? static_cast<void>(0) : ::orvan::ReportAssertion(#condition, __FILE__, __LINE__))

/// Checks `condition` and reports `text` when it is false.
#define ORVAN_ASSERT_MSG(condition, text) \
  ((condition) ? static_cast<void>(0) : ::orvan::ReportAssertion(text, __FILE__, __LINE__))

/// Checks `condition` and reports `text` at `line` of this file when it is
/// false. For the checks whose reports hosts' logs know by a fixed line: name
/// the line once beside the check (`constexpr int kAllocFailedLine = 102;`),
/// and the code around it may then move freely. Otherwise as ORVAN_ASSERT_MSG.
#define ORVAN_ASSERT_AT(condition, text, line) \
  ((condition) ? static_cast<void>(0) : ::orvan::ReportAssertion(text, __FILE__, line))
