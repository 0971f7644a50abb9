// The timer implementation on POSIX systems, with the factory's creation of it.
#include "timer/PosixTimer.h"

#include <time.h>

namespace orvan::kernel {

i_Timer* cl_TimerFactory::CreatePlatformTimer() { return new cl_PosixTimer; }

cl_PosixTimer::~cl_PosixTimer() { cl_TimerFactory::ImplementationDestroyed(this); }

std::int64_t cl_PosixTimer::ReadClockMs() {
  timespec now{};
  // Cannot fail for CLOCK_MONOTONIC with a valid address.
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 +
         static_cast<std::int64_t>(now.tv_nsec) / 1000000;
}

void cl_PosixTimer::Init() {
  m_StartTime = ReadClockMs();
  i_Timer::Init();
}

void cl_PosixTimer::UpdateCurrentTime() { m_CurrentTime = ReadClockMs(); }

}  // namespace orvan::kernel
