// cl_Progress: one line on stderr that says how far a long step has come.
//
// Shown only when stderr is a terminal (the caller decides, see Terminal.h)
// and a step has lasted a moment (small files never show one), redrawn at
// most every 100 ms, and erased when the step is done, so that nothing of it
// is left in what the terminal shows or a pipe receives.
#pragma once

#include <chrono>
#include <cstddef>
#include <ostream>
#include <string>

namespace orvan::save {

class cl_Progress {
 public:
  /// Draws on `out` when `enabled`, once a step has lasted `delay`;
  /// otherwise every call does nothing.
  cl_Progress(std::ostream& out, bool enabled,
              std::chrono::milliseconds delay = std::chrono::milliseconds(300))
      : m_Out(out), m_bEnabled(enabled), m_Delay(delay) {}
  ~cl_Progress() { Done(); }
  cl_Progress(cl_Progress const&) = delete;
  cl_Progress& operator=(cl_Progress const&) = delete;

  /// `done` of `total` units of the step named `what` (a record count, bytes).
  void Update(char const* what, std::size_t done, std::size_t total);
  /// Erases the line, if one is shown.
  void Done();
  bool Enabled() const { return m_bEnabled; }

 private:
  std::ostream& m_Out;
  bool m_bEnabled;
  bool m_bShown = false;
  std::size_t m_Width = 0;
  std::chrono::milliseconds m_Delay;
  bool m_bStarted = false;
  std::chrono::steady_clock::time_point m_Start{};
  std::chrono::steady_clock::time_point m_Last{};
};

}  // namespace orvan::save
