// Capture of the kernel's assertions and debug output inside tests.
//
//   AssertCapture asserts;
//   stack.Pop();
//   EXPECT_THAT(asserts.Texts(), ElementsAre("p_last_elem"));
//
// While a capture object lives, reports go to it instead of stderr; a test
// that expects nothing can check that nothing came.
#pragma once

#include "debug.h"

#include <string>
#include <vector>

namespace orvan::test {

// Holds copies of the reported text, so a report stays readable after the handler call has
// returned.
struct st_Assertion {
  std::string expression;
  std::string file;
  int line;
};

// Captures nest: reports go to the innermost live object, and its destruction hands them back to
// the one outside it. This works only if captures are destroyed in the reverse order of their
// construction, as scoped objects are.
class AssertCapture {
 public:
  AssertCapture() : m_Previous(SetAssertHandler(&Record)) {
    m_Outer = ms_pCurrent;
    ms_pCurrent = this;
  }
  // For the outermost capture the current pointer turns null while the handler is still installed,
  // which is why Record checks it.
  ~AssertCapture() {
    ms_pCurrent = m_Outer;
    SetAssertHandler(m_Previous);
  }
  // A copy would restore the handler and the outer capture a second time.
  AssertCapture(AssertCapture const&) = delete;
  AssertCapture& operator=(AssertCapture const&) = delete;

  std::vector<st_Assertion> const& All() const { return m_Reports; }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (auto const& report : m_Reports) texts.push_back(report.expression);
    return texts;
  }
  void Clear() { m_Reports.clear(); }

 private:
  // Static, because the handler carries no object pointer; the current capture is found through
  // ms_pCurrent. A null file becomes an empty text.
  static void Record(char const* expression, char const* file, int line) {
    if (ms_pCurrent) ms_pCurrent->m_Reports.push_back({expression, file ? file : "", line});
  }

  static inline AssertCapture* ms_pCurrent = nullptr;
  t_AssertHandler m_Previous;
  AssertCapture* m_Outer;
  std::vector<st_Assertion> m_Reports;
};

// Nests like AssertCapture but keeps its own current pointer, so both kinds can be live at once.
class DebugOutputCapture {
 public:
  DebugOutputCapture() : m_Previous(SetDebugOutputHandler(&Record)) {
    m_Outer = ms_pCurrent;
    ms_pCurrent = this;
  }
  ~DebugOutputCapture() {
    ms_pCurrent = m_Outer;
    SetDebugOutputHandler(m_Previous);
  }
  DebugOutputCapture(DebugOutputCapture const&) = delete;
  DebugOutputCapture& operator=(DebugOutputCapture const&) = delete;

  std::vector<std::string> const& Texts() const { return m_Texts; }
  void Clear() { m_Texts.clear(); }

 private:
  static void Record(char const* text) {
    if (ms_pCurrent) ms_pCurrent->m_Texts.emplace_back(text);
  }

  static inline DebugOutputCapture* ms_pCurrent = nullptr;
  t_DebugOutputHandler m_Previous;
  DebugOutputCapture* m_Outer;
  std::vector<std::string> m_Texts;
};

}  // namespace orvan::test
