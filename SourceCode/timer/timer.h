// The engine's clock: i_Timer, cl_Timer, cl_TimerFactory and i_TimerCallback.
//
// Once per frame the game calls Update on the timer singleton; afterwards the
// timer knows the length of the frame (scaled by the multiplier, or replaced
// by a forced step), the game time without pauses and the real time since
// Init, and it has called every callback whose interval has elapsed:
//
//   cl_Timer* timer = cl_Timer::GetInstance();
//   timer->Init();
//   timer->RegisterCallback(&autosave, 60000, false, false);
//   for (;;) {
//     timer->Update();
//     Simulate(timer->GetTimeDifference());
//   }
//
// Times are whole milliseconds in 64-bit integers, handed out in seconds as
// float. i_Timer holds the whole clock and callback logic; an implementation
// only reads its clock (Init and UpdateCurrentTime). Everything here belongs
// to the game's main thread; nothing is locked.
#pragma once

#include "base.h"

#include <cstdint>
#include <vector>

namespace orvan::kernel {

/// An object that wants to be called at intervals. The timer does not own it.
class ORVAN_KERNEL_EXPORT i_TimerCallback : public cl_Root {
 public:
  char const* NameOfClass() const override { return "i_TimerCallback"; }
  char const* NameOfBaseClass() const override { return "cl_Root"; }

  virtual void OnTimer() = 0;
};

/// One registered callback.
struct st_CallbackEntry {
  i_TimerCallback* m_pCallback = nullptr;
  int m_Interval = 0;           // milliseconds
  std::int64_t m_LastCall = 0;  // pause-adjusted time of registration or last call
  bool m_bOneShot = false;
  bool m_bRunWhilePaused = false;
};

/// The timer interface and its clock and callback logic.
class ORVAN_KERNEL_EXPORT i_Timer : public cl_Root {
 public:
  i_Timer() = default;

  char const* NameOfClass() const override { return "i_Timer"; }
  char const* NameOfBaseClass() const override { return "cl_Root"; }

  /// Replaces every frame's difference by `seconds`; 0.0 switches it off.
  virtual void ForceTimeDifference(float seconds);
  /// Registers `callback` every `interval` ms; a callback registered during
  /// Update takes part from the next one. The same callback may be registered
  /// more than once.
  virtual void RegisterCallback(i_TimerCallback* callback, int interval, bool bOneShot,
                                bool bRunWhilePaused);
  /// Removes one active entry of `callback` at the start of the next Update;
  /// a callback without an active entry is ignored.
  virtual void UnregisterCallback(i_TimerCallback* callback);
  /// The last frame's length in seconds, scaled, or the forced difference.
  virtual float GetTimeDifference();
  /// Game seconds since Init as of the last time update.
  virtual float GetTime();
  /// Reads the clock and starts it: implementations end by calling this one.
  virtual void Init() = 0;
  /// The per-frame step: removals, additions, the time update, the callbacks.
  virtual void Update();
  /// Reads the clock into m_CurrentTime.
  virtual void UpdateCurrentTime() = 0;
  /// Reads the clock, then GetTime().
  virtual float GetTickCount();
  /// Reads the clock; seconds since Init with pauses included.
  virtual float GetRealTime();
  /// Init(), then every active callback's interval starts again.
  virtual void Reset();
  /// Starts (true) or ends (false) a pause; repeating either changes nothing.
  virtual void Pause(bool bPause);
  /// Stores `f`; 0.0 is reported and stored.
  virtual void SetMultiplier(float f);
  virtual float GetMultiplier();

 protected:
  /// m_CurrentTime − m_PausedTime.
  std::int64_t PauseAdjustedTime() const { return m_CurrentTime - m_PausedTime; }
  /// Calls the entry at `index` if it is due, then erases it if it is a
  /// one-shot. Returns whether the entry is still at `index`.
  bool Serve(std::size_t index, bool bDue);

  std::vector<st_CallbackEntry> m_Callbacks;
  std::vector<st_CallbackEntry> m_NewCallbacks;
  std::vector<i_TimerCallback*> m_RemovedCallbacks;
  std::int64_t m_LastTime = 0;
  std::int64_t m_CurrentTime = 0;
  std::int64_t m_StartTime = 0;
  std::int64_t m_PauseStart = 0;
  std::int64_t m_PausedTime = 0;
  float m_ForcedTimeDifference = 0.0f;
  float m_Multiplier = 1.0f;
  bool m_bUpdating = false;
  /// Whether a pause is running; m_PauseStart alone cannot tell for a pause
  /// that began at clock time 0.
  bool m_bPaused = false;
};

/// The timer singleton that the engine uses; it forwards to the implementation.
class ORVAN_KERNEL_EXPORT cl_Timer : public i_Timer {
 public:
  /// The singleton, created on the first call with the factory's
  /// implementation and registered with the singleton manager. It does not
  /// call Init. After the manager has let go of it, the next call makes a new one.
  static cl_Timer* GetInstance();

  cl_Timer(cl_Timer const&) = delete;
  cl_Timer& operator=(cl_Timer const&) = delete;
  ~cl_Timer() override;

  char const* NameOfClass() const override { return "cl_Timer"; }
  char const* NameOfBaseClass() const override { return "i_Timer"; }

  void ForceTimeDifference(float seconds) override;
  void RegisterCallback(i_TimerCallback* callback, int interval, bool bOneShot,
                        bool bRunWhilePaused) override;
  void UnregisterCallback(i_TimerCallback* callback) override;
  float GetTimeDifference() override;
  float GetTime() override;
  void Init() override;
  void Update() override;
  void UpdateCurrentTime() override;
  float GetTickCount() override;
  float GetRealTime() override;
  void Reset() override;
  void Pause(bool bPause) override;
  void SetMultiplier(float f) override;
  float GetMultiplier() override;

 protected:
  explicit cl_Timer(i_Timer* impl) : m_p_timer_impl(impl) {}

  /// Not owned: the singleton manager holds it. Null once it is gone.
  i_Timer* m_p_timer_impl;

 private:
  friend class cl_TimerFactory;
  static cl_Timer* m_instance;
};

/// Makes the single implementation object of the timer for this platform.
class ORVAN_KERNEL_EXPORT cl_TimerFactory : public cl_Root {
 public:
  char const* NameOfClass() const override { return "cl_TimerFactory"; }
  char const* NameOfBaseClass() const override { return "cl_Root"; }

  /// The implementation object, created and registered with the singleton
  /// manager on the first call. After the manager has let go of it, the next
  /// call makes a new one.
  static i_Timer* GetTimerImplementationInstance();

  /// Called by an implementation object as it dies: the factory forgets it
  /// and the timer singleton stops forwarding to it.
  static void ImplementationDestroyed(i_Timer* impl);

 protected:
  cl_TimerFactory() = default;
  ~cl_TimerFactory() override = default;

 private:
  /// A new implementation object of this platform; defined beside it.
  static i_Timer* CreatePlatformTimer();

  static i_Timer* ms_pImplementation;
};

}  // namespace orvan::kernel
