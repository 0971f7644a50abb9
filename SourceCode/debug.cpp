#include "debug.h"

#include <atomic>
#include <cstdio>

namespace orvan {
namespace {

void DefaultAssertHandler(char const* expression, char const* file, int line) {
  std::fprintf(stderr, "%s(%d): Assertion failed: %s\n", file ? file : "?", line,
               expression ? expression : "");
}

void DefaultDebugOutputHandler(char const* text) { std::fputs(text, stderr); }

// Handlers are swapped atomically: an assertion on one thread while a test on
// another installs its capture must see one handler or the other, never a torn one.
std::atomic<t_AssertHandler> g_AssertHandler{&DefaultAssertHandler};
std::atomic<t_DebugOutputHandler> g_DebugOutputHandler{&DefaultDebugOutputHandler};

}  // namespace

t_AssertHandler SetAssertHandler(t_AssertHandler handler) {
  return g_AssertHandler.exchange(handler ? handler : &DefaultAssertHandler);
}

t_DebugOutputHandler SetDebugOutputHandler(t_DebugOutputHandler handler) {
  return g_DebugOutputHandler.exchange(handler ? handler : &DefaultDebugOutputHandler);
}

void ReportAssertion(char const* expression, char const* file, int line) {
  g_AssertHandler.load()(expression, file, line);
}

void DebugOutput(char const* text) {
  if (text) g_DebugOutputHandler.load()(text);
}

}  // namespace orvan
