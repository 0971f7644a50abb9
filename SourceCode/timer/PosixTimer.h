// cl_PosixTimer: the timer implementation on POSIX systems. It reads the
// monotonic clock (CLOCK_MONOTONIC) in whole milliseconds, truncated.
#pragma once

#include "timer/timer.h"

namespace orvan::kernel {

class ORVAN_KERNEL_EXPORT cl_PosixTimer : public i_Timer {
 public:
  cl_PosixTimer() = default;
  cl_PosixTimer(cl_PosixTimer const&) = delete;
  cl_PosixTimer& operator=(cl_PosixTimer const&) = delete;
  /// Tells the factory, so that neither it nor the timer singleton hands out
  /// or calls a dead implementation.
  ~cl_PosixTimer() override;

  char const* NameOfClass() const override { return "i_Timer"; }
  char const* NameOfBaseClass() const override { return "cl_Root"; }

  /// m_StartTime becomes the clock's time, then i_Timer::Init.
  void Init() override;
  /// m_CurrentTime becomes the clock's time.
  void UpdateCurrentTime() override;

  /// The monotonic clock in whole milliseconds.
  static std::int64_t ReadClockMs();
};

}  // namespace orvan::kernel
