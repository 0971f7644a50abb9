/*
 * Redraws one status line in place with a carriage return, holding it back until a step has lasted
 * m_Delay. Update remembers the width of its last line, so that Done can overwrite that many
 * columns with spaces and reset the state for the next step.
 */
#include "Progress.h"

namespace orvan::save {

void cl_Progress::Update(char const* what, std::size_t done, std::size_t total) {
  if (!m_bEnabled) return;
  auto const now = std::chrono::steady_clock::now();
  if (!m_bStarted) {
    m_bStarted = true;
    m_Start = now;
  }
  if (!m_bShown && now - m_Start < m_Delay) return;
  // An update with done == total skips the 100 ms wait, so a shown line can reach 100%.
  if (m_bShown && now - m_Last < std::chrono::milliseconds(100) && done < total) return;
  m_Last = now;
  unsigned const percent =
      total == 0 ? 100u : static_cast<unsigned>((static_cast<double>(done) * 100.0) / total);
  std::string line = "orvan-save: " + std::string(what) + " " + std::to_string(percent) + "% (" +
                     std::to_string(done) + " / " + std::to_string(total) + ")";
  std::size_t const width = line.size();
  // Pad over what a longer line before left on the screen.
  if (line.size() < m_Width) line.append(m_Width - line.size(), ' ');
  m_Width = width;
  m_Out << '\r' << line << std::flush;
  m_bShown = true;
}

void cl_Progress::Done() {
  // The next step waits its own moment.
  m_bStarted = false;
  if (!m_bShown) return;
  m_Out << '\r' << std::string(m_Width, ' ') << '\r' << std::flush;
  m_bShown = false;
  m_Width = 0;
}

}  // namespace orvan::save
