// The clock and callback logic of i_Timer, the forwarding singleton cl_Timer
// and the part of cl_TimerFactory that every platform shares. Reading the
// clock is the platform implementation's, in a file of its own.
#include "timer/timer.h"

#include "debug.h"
#include "singletonmanager/SingletonManager.h"

namespace orvan::kernel {

namespace {
// Hosts' logs know these checks by these lines.
constexpr int kSetMultiplierLine = 46;
constexpr int kInitLine = 239;
constexpr int kRegisterCallbackLine = 247;
constexpr int kUnregisterCallbackLine = 253;
constexpr int kUpdateCurrentTimeLine = 259;
constexpr int kUpdateLine = 276;
constexpr int kGetTimeDifferenceLine = 282;
constexpr int kGetTimeLine = 288;
constexpr int kResetLine = 294;
constexpr int kPauseLine = 300;
constexpr int kForceTimeDifferenceLine = 306;
constexpr int kGetTickCountLine = 312;
constexpr int kSetMultiplierForwardLine = 318;
constexpr int kGetMultiplierLine = 324;
constexpr int kGetRealTimeLine = 330;

constexpr float kSecondsPerMs = 0.001f;
}  // namespace

// --- i_Timer ------------------------------------------------------------------

void i_Timer::ForceTimeDifference(float seconds) { m_ForcedTimeDifference = seconds; }

void i_Timer::RegisterCallback(i_TimerCallback* callback, int interval, bool bOneShot,
                               bool bRunWhilePaused) {
  // A null entry would be called at its first due update.
  if (!callback) return;
  // While an update runs, the finished entry goes to m_NewCallbacks, so that the list being served
  // does not grow under its loop; the next Update appends it. Duplicates are not checked:
  // registering a callback twice makes two entries.
  st_CallbackEntry entry;
  entry.m_pCallback = callback;
  entry.m_Interval = interval;
  // The interval counts from registration. With a multiplier of 1 and no forced difference, an
  // interval of 500 registered at adjusted time 2000 falls due at 2500.
  entry.m_LastCall = PauseAdjustedTime();
  entry.m_bOneShot = bOneShot;
  entry.m_bRunWhilePaused = bRunWhilePaused;
  (m_bUpdating ? m_NewCallbacks : m_Callbacks).push_back(entry);
}

// Only queues the removal; the entry leaves the list at the start of the next Update that is not
// nested in another. A callback unregistered during an update can still be called by it, so its
// object must stay alive until the removal is done.
void i_Timer::UnregisterCallback(i_TimerCallback* callback) {
  for (st_CallbackEntry const& entry : m_Callbacks) {
    if (entry.m_pCallback == callback) {
      m_RemovedCallbacks.push_back(callback);
      return;
    }
  }
}

float i_Timer::GetTimeDifference() {
  // Zero means that nothing is forced. A forced value is returned as it is, without the
  // multiplier.
  if (m_ForcedTimeDifference != 0.0f) return m_ForcedTimeDifference;
  // The subtraction comes before the conversion to float, so a large clock value does not cost the
  // small difference its precision. From 1000 to 1020 with a multiplier of 2, the result is 0.04
  // seconds.
  return static_cast<float>(PauseAdjustedTime() - m_LastTime) * kSecondsPerMs * m_Multiplier;
}

float i_Timer::GetTime() {
  return static_cast<float>(PauseAdjustedTime() - m_StartTime) * kSecondsPerMs;
}

// Works from m_StartTime, which the platform's Init must set before it calls this one. The
// callback lists, the multiplier and the forced difference are left as they were.
void i_Timer::Init() {
  m_CurrentTime = m_StartTime;
  m_LastTime = m_StartTime;
  m_PauseStart = 0;
  m_PausedTime = 0;
  m_bPaused = false;
}

// Returns whether the entry is still at `index`. After false the next entry has moved into that
// place, so the caller must not advance, or it would skip one.
bool i_Timer::Serve(std::size_t index, bool bDue) {
  if (!bDue) return true;
  // Registrations and removals made inside OnTimer wait for the next update,
  // so the entry is still at `index` afterwards.
  m_Callbacks[index].m_pCallback->OnTimer();
  st_CallbackEntry& entry = m_Callbacks[index];
  // Counts from the time of this call, not from when it was due, so lateness is not made up: an
  // interval of 100 served at 130 is next due at 230.
  entry.m_LastCall = PauseAdjustedTime();
  if (!entry.m_bOneShot) return true;
  m_Callbacks.erase(m_Callbacks.begin() + static_cast<std::ptrdiff_t>(index));
  return false;
}

void i_Timer::Update() {
  // An Update from inside a callback would change the list being served.
  if (m_bUpdating) return;
  m_bUpdating = true;

  // Each request erases the first matching entry only, so a callback registered twice needs two
  // removals. Removals come before the additions below, so a callback that was unregistered and
  // registered again during the last update keeps its new entry.
  for (i_TimerCallback* removed : m_RemovedCallbacks) {
    for (auto it = m_Callbacks.begin(); it != m_Callbacks.end(); ++it) {
      if (it->m_pCallback == removed) {
        m_Callbacks.erase(it);
        break;
      }
    }
  }
  m_RemovedCallbacks.clear();
  m_Callbacks.insert(m_Callbacks.end(), m_NewCallbacks.begin(), m_NewCallbacks.end());
  m_NewCallbacks.clear();

  // Must come before the clock is read: m_LastTime keeps the previous reading, and
  // GetTimeDifference then spans the step between the two. In the opposite order that step would
  // be lost.
  m_LastTime = PauseAdjustedTime();
  UpdateCurrentTime();

  if (!m_bPaused) {
    float const scale =
        (m_ForcedTimeDifference != 0.0f) ? m_ForcedTimeDifference * 1000.0f : m_Multiplier;
    for (std::size_t i = 0; i < m_Callbacks.size();) {
      // A negative value means that the adjusted time has fallen behind the last call. Such an
      // entry counts as due at once, and serving it sets m_LastCall to the present time again.
      std::int64_t const elapsed = PauseAdjustedTime() - m_Callbacks[i].m_LastCall;
      bool const due =
          static_cast<float>(m_Callbacks[i].m_Interval) * scale <= static_cast<float>(elapsed) ||
          elapsed < 0;
      if (Serve(i, due)) ++i;
    }
  } else {
    // While paused, entries without m_bRunWhilePaused are passed over but stay in the list. The
    // others compare their interval unscaled, so neither the multiplier nor a forced difference
    // affects them.
    for (std::size_t i = 0; i < m_Callbacks.size();) {
      if (!m_Callbacks[i].m_bRunWhilePaused) {
        ++i;
        continue;
      }
      std::int64_t const elapsed = PauseAdjustedTime() - m_Callbacks[i].m_LastCall;
      if (Serve(i, elapsed >= m_Callbacks[i].m_Interval)) ++i;
    }
  }

  m_bUpdating = false;
}

float i_Timer::GetTickCount() {
  UpdateCurrentTime();
  return GetTime();
}

// Measures from the raw clock reading, so paused time is included: with a start at 1000, a reading
// of 6000 and 2000 ms spent paused, the result is still 5 seconds.
float i_Timer::GetRealTime() {
  UpdateCurrentTime();
  return static_cast<float>(m_CurrentTime - m_StartTime) * kSecondsPerMs;
}

// Init is virtual, so the platform's version takes a new start time first. The entries must then
// restart from the new time, as their old m_LastCall values belong to the time before the reset. A
// pause in progress ends here.
void i_Timer::Reset() {
  Init();
  for (st_CallbackEntry& entry : m_Callbacks) entry.m_LastCall = PauseAdjustedTime();
}

void i_Timer::Pause(bool bPause) {
  if (bPause) {
    // Pauses do not nest: a repeated request keeps the first m_PauseStart, and a single
    // Pause(false) ends the pause.
    if (m_bPaused) return;
    m_bPaused = true;
    m_PauseStart = m_CurrentTime;
    return;
  }
  if (!m_bPaused) return;
  // The clock is read afresh so that the whole pause is counted, even if no update ran meanwhile.
  // Paused at 5000 and resumed at 8000, m_PausedTime grows by 3000.
  UpdateCurrentTime();
  m_PausedTime += m_CurrentTime - m_PauseStart;
  m_PauseStart = 0;
  m_bPaused = false;
}

void i_Timer::SetMultiplier(float f) {
  ORVAN_ASSERT_AT(f != 0.0f, "f", kSetMultiplierLine);
  m_Multiplier = f;
}

float i_Timer::GetMultiplier() { return m_Multiplier; }

// --- cl_Timer -----------------------------------------------------------------

cl_Timer* cl_Timer::m_instance = nullptr;

cl_Timer* cl_Timer::GetInstance() {
  if (!m_instance) {
    i_Timer* impl = cl_TimerFactory::GetTimerImplementationInstance();
    m_instance = new cl_Timer(impl);
    cl_SingletonManager::GetInstance()->RegisterSingleton(m_instance);
  }
  return m_instance;
}

cl_Timer::~cl_Timer() {
  // The comparison keeps the destruction of any other cl_Timer from clearing the current instance.
  // Once cleared, the next GetInstance builds a new one.
  if (m_instance == this) m_instance = nullptr;
}

// This and the forwarding methods below do nothing, or return zero, once ImplementationDestroyed
// has cleared the pointer.
void cl_Timer::Init() {
  ORVAN_ASSERT_AT(m_p_timer_impl, "m_p_timer_impl", kInitLine);
  if (m_p_timer_impl) m_p_timer_impl->Init();
}

void cl_Timer::RegisterCallback(i_TimerCallback* callback, int interval, bool bOneShot,
                                bool bRunWhilePaused) {
  ORVAN_ASSERT_AT(m_p_timer_impl, "m_p_timer_impl", kRegisterCallbackLine);
  if (m_p_timer_impl)
    m_p_timer_impl->RegisterCallback(callback, interval, bOneShot, bRunWhilePaused);
}

void cl_Timer::UnregisterCallback(i_TimerCallback* callback) {
  ORVAN_ASSERT_AT(m_p_timer_impl, "m_p_timer_impl", kUnregisterCallbackLine);
  if (m_p_timer_impl) m_p_timer_impl->UnregisterCallback(callback);
}

void cl_Timer::UpdateCurrentTime() {
  ORVAN_ASSERT_AT(m_p_timer_impl, "m_p_timer_impl", kUpdateCurrentTimeLine);
  if (m_p_timer_impl) m_p_timer_impl->UpdateCurrentTime();
}

void cl_Timer::Update() {
  ORVAN_ASSERT_AT(m_p_timer_impl, "m_p_timer_impl", kUpdateLine);
  if (m_p_timer_impl) m_p_timer_impl->Update();
}

float cl_Timer::GetTimeDifference() {
  ORVAN_ASSERT_AT(m_p_timer_impl, "m_p_timer_impl", kGetTimeDifferenceLine);
  return m_p_timer_impl ? m_p_timer_impl->GetTimeDifference() : 0.0f;
}

float cl_Timer::GetTime() {
  ORVAN_ASSERT_AT(m_p_timer_impl, "m_p_timer_impl", kGetTimeLine);
  return m_p_timer_impl ? m_p_timer_impl->GetTime() : 0.0f;
}

void cl_Timer::Reset() {
  ORVAN_ASSERT_AT(m_p_timer_impl, "m_p_timer_impl", kResetLine);
  if (m_p_timer_impl) m_p_timer_impl->Reset();
}

void cl_Timer::Pause(bool bPause) {
  ORVAN_ASSERT_AT(m_p_timer_impl, "m_p_timer_impl", kPauseLine);
  if (m_p_timer_impl) m_p_timer_impl->Pause(bPause);
}

void cl_Timer::ForceTimeDifference(float seconds) {
  ORVAN_ASSERT_AT(m_p_timer_impl, "m_p_timer_impl", kForceTimeDifferenceLine);
  if (m_p_timer_impl) m_p_timer_impl->ForceTimeDifference(seconds);
}

float cl_Timer::GetTickCount() {
  ORVAN_ASSERT_AT(m_p_timer_impl, "m_p_timer_impl", kGetTickCountLine);
  return m_p_timer_impl ? m_p_timer_impl->GetTickCount() : 0.0f;
}

void cl_Timer::SetMultiplier(float f) {
  ORVAN_ASSERT_AT(m_p_timer_impl, "m_p_timer_impl", kSetMultiplierForwardLine);
  if (m_p_timer_impl) m_p_timer_impl->SetMultiplier(f);
}

float cl_Timer::GetMultiplier() {
  ORVAN_ASSERT_AT(m_p_timer_impl, "m_p_timer_impl", kGetMultiplierLine);
  return m_p_timer_impl ? m_p_timer_impl->GetMultiplier() : 0.0f;
}

float cl_Timer::GetRealTime() {
  ORVAN_ASSERT_AT(m_p_timer_impl, "m_p_timer_impl", kGetRealTimeLine);
  return m_p_timer_impl ? m_p_timer_impl->GetRealTime() : 0.0f;
}

// --- cl_TimerFactory ------------------------------------------------------------

i_Timer* cl_TimerFactory::ms_pImplementation = nullptr;

i_Timer* cl_TimerFactory::GetTimerImplementationInstance() {
  if (!ms_pImplementation) {
    ms_pImplementation = CreatePlatformTimer();
    cl_SingletonManager::GetInstance()->RegisterSingleton(ms_pImplementation);
  }
  return ms_pImplementation;
}

// Called from the platform timer's destructor. Clears both pointers to `impl`, so the order in
// which the two singletons are destroyed does not matter. A later request makes a new
// implementation, but a cl_Timer that still exists is not connected to it.
void cl_TimerFactory::ImplementationDestroyed(i_Timer* impl) {
  if (ms_pImplementation == impl) ms_pImplementation = nullptr;
  if (cl_Timer::m_instance && cl_Timer::m_instance->m_p_timer_impl == impl)
    cl_Timer::m_instance->m_p_timer_impl = nullptr;
}

}  // namespace orvan::kernel
