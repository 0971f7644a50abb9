/*
 * Checks the time arithmetic and callback scheduling of i_Timer against a clock moved by hand,
 * then the cl_Timer singleton that forwards to an implementation. Most tests register counting
 * callbacks, move the clock by a known number of milliseconds with an update, and compare the call
 * counts, so the results do not depend on machine speed. Registrations made or withdrawn take
 * effect at an update, which is why many checks come in pairs around one. The singleton tests
 * share process-wide objects and shut the manager down after each test.
 */
#include "singletonmanager/SingletonManager.h"
#include "support/capture.h"
#include "timer/PosixTimer.h"
#include "timer/timer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orvan::kernel {
namespace {

using ::testing::ElementsAre;

// A timer whose clock the test sets, in milliseconds.
class ClockTimer : public i_Timer {
 public:
  // Takes the start time from the hand-set clock, so elapsed time counts from the moment of Init
  // and not from clock zero.
  void Init() override {
    m_StartTime = m_Clock;
    i_Timer::Init();
  }
  void UpdateCurrentTime() override { m_CurrentTime = m_Clock; }

  // Moves the clock without an update, so no callback is served; tests use it to let time pass
  // between two calls.
  void Advance(std::int64_t ms) { m_Clock += ms; }
  // One frame of a program: time passes first, then the update serves what has become due.
  // Frame(0) updates without any time passing.
  void Frame(std::int64_t ms) {
    Advance(ms);
    Update();
  }
  // Includes entries already unregistered but not yet removed, since removal waits for the next
  // update.
  std::size_t ActiveEntries() const { return m_Callbacks.size(); }

  // Starting away from zero makes a result that forgot to subtract the start time stand out by ten
  // seconds.
  std::int64_t m_Clock = 10000;
};

class Counter : public i_TimerCallback {
 public:
  // Counts before acting, so an action can test for its own first call with m_Calls == 1.
  void OnTimer() override {
    ++m_Calls;
    if (m_Action) m_Action();
  }
  int m_Calls = 0;
  std::function<void()> m_Action;
};

TEST(Timer, ClassNames) {
  ClockTimer timer;
  Counter callback;
  EXPECT_STREQ(timer.NameOfClass(), "i_Timer");
  EXPECT_STREQ(timer.NameOfBaseClass(), "cl_Root");
  EXPECT_STREQ(callback.NameOfClass(), "i_TimerCallback");
  EXPECT_STREQ(callback.NameOfBaseClass(), "cl_Root");
  cl_PosixTimer posix;
  EXPECT_STREQ(posix.NameOfClass(), "i_Timer");
  EXPECT_STREQ(posix.NameOfBaseClass(), "cl_Root");
  EXPECT_EQ(posix.GetCreateStruct(), &cl_Root::m_cs);
}

TEST(Timer, TimesAreZeroRightAfterInit) {
  ClockTimer timer;
  timer.Init();
  EXPECT_EQ(timer.GetTime(), 0.0f);
  EXPECT_EQ(timer.GetTimeDifference(), 0.0f);
  EXPECT_EQ(timer.GetMultiplier(), 1.0f);
}

// The multiplier scales the difference but not the time: frames of 16, 16 and 57 ms give 0.089 s
// in all, although the second difference reads 0.032. A forced difference replaces the measured
// one; forcing 0 lifts it, and the last frame reads 57 ms * 2 = 0.114 s.
TEST(Timer, DifferenceIsScaledOrForced) {
  ClockTimer timer;
  timer.Init();
  timer.Frame(16);
  EXPECT_FLOAT_EQ(timer.GetTimeDifference(), 0.016f);
  EXPECT_FLOAT_EQ(timer.GetTime(), 0.016f);
  timer.SetMultiplier(2.0f);
  timer.Frame(16);
  EXPECT_FLOAT_EQ(timer.GetTimeDifference(), 0.032f);
  timer.ForceTimeDifference(0.02f);
  timer.Frame(57);
  EXPECT_EQ(timer.GetTimeDifference(), 0.02f);
  timer.ForceTimeDifference(0.0f);
  EXPECT_FLOAT_EQ(timer.GetTimeDifference(), 0.114f);
  EXPECT_FLOAT_EQ(timer.GetTime(), 0.089f);
}

TEST(Timer, TickCountAndRealTimeReadTheClock) {
  ClockTimer timer;
  timer.Init();
  // Only the clock moves here, with no update, so both getters must read the clock themselves to
  // see the change.
  timer.Advance(250);
  EXPECT_FLOAT_EQ(timer.GetTickCount(), 0.25f);
  timer.Advance(250);
  EXPECT_FLOAT_EQ(timer.GetRealTime(), 0.5f);
}

// One setting of the timer and the real milliseconds after which a callback with a 100 ms interval
// must be due under it.
struct DueCase {
  float multiplier;
  float forced;
  std::int64_t dueAfter;
};

class DueRule : public ::testing::TestWithParam<DueCase> {};

// Steps to one millisecond before the due time and then onto it, twice: the second round shows
// that the interval restarts at the call. A multiplier of 2 stretches 100 ms to 200, and a forced
// step of 0.02 s stretches it to 2000.
TEST_P(DueRule, IntervalIsScaled) {
  ClockTimer timer;
  timer.Init();
  timer.SetMultiplier(GetParam().multiplier);
  timer.ForceTimeDifference(GetParam().forced);
  Counter callback;
  timer.RegisterCallback(&callback, 100, false, false);
  timer.Frame(GetParam().dueAfter - 1);
  EXPECT_EQ(callback.m_Calls, 0);
  timer.Frame(1);
  EXPECT_EQ(callback.m_Calls, 1);
  timer.Frame(GetParam().dueAfter - 1);
  EXPECT_EQ(callback.m_Calls, 1);
  timer.Frame(1);
  EXPECT_EQ(callback.m_Calls, 2);
}

INSTANTIATE_TEST_SUITE_P(Timer, DueRule,
                         ::testing::Values(DueCase{1.0f, 0.0f, 100}, DueCase{2.0f, 0.0f, 200},
                                           DueCase{1.0f, 0.02f, 2000}),
                         [](::testing::TestParamInfo<DueCase> const& info) {
                           // Parameter names must be unique within the suite, so a new case needs
                           // a dueAfter of its own or a different naming scheme.
                           return "DueAfter" + std::to_string(info.param.dueAfter) + "ms";
                         });

// Both entries are due in each of the two frames; the one-shot leaves the list after its first
// call, and the other is called again.
TEST(Timer, OneShotIsCalledOnceAndGone) {
  ClockTimer timer;
  timer.Init();
  Counter once, kept;
  timer.RegisterCallback(&once, 10, true, false);
  timer.RegisterCallback(&kept, 10, false, false);
  timer.Frame(10);
  timer.Frame(10);
  EXPECT_EQ(once.m_Calls, 1);
  EXPECT_EQ(kept.m_Calls, 2);
  EXPECT_EQ(timer.ActiveEntries(), 1u);
}

// Each registration is an entry of its own. The first frame makes 2 calls; one unregistration
// drops one entry before the next frame serves, which adds 1 and gives 3.
TEST(Timer, TwiceRegisteredIsCalledTwiceAndUnregisteredOnceAtATime) {
  ClockTimer timer;
  timer.Init();
  Counter callback;
  timer.RegisterCallback(&callback, 10, false, false);
  timer.RegisterCallback(&callback, 10, false, false);
  timer.Frame(10);
  EXPECT_EQ(callback.m_Calls, 2);
  timer.UnregisterCallback(&callback);
  EXPECT_EQ(timer.ActiveEntries(), 2u);  // the entry goes at the next update
  timer.Frame(10);
  EXPECT_EQ(callback.m_Calls, 3);
  EXPECT_EQ(timer.ActiveEntries(), 1u);
}

// Intervals of 0 make each active entry due at every update, so the counts show exactly which
// entries were active in which update.
TEST(Timer, ChangesFromInsideACallbackTakeEffectNextUpdate) {
  ClockTimer timer;
  timer.Init();
  Counter first, later, added;
  first.m_Action = [&] {
    // Without this guard the second update would change the registrations again.
    if (first.m_Calls == 1) {
      timer.RegisterCallback(&added, 0, false, false);
      timer.UnregisterCallback(&later);
      timer.UnregisterCallback(&added);  // not active yet: ignored
    }
  };
  timer.RegisterCallback(&first, 0, false, false);
  timer.RegisterCallback(&later, 0, false, false);
  timer.Frame(1);
  EXPECT_EQ(later.m_Calls, 1);  // still served in this update
  EXPECT_EQ(added.m_Calls, 0);
  timer.Frame(1);
  EXPECT_EQ(first.m_Calls, 2);
  EXPECT_EQ(later.m_Calls, 1);
  EXPECT_EQ(added.m_Calls, 1);
}

TEST(Timer, UnregisteringAnUnknownCallbackDoesNothing) {
  ClockTimer timer;
  timer.Init();
  Counter known, unknown;
  timer.RegisterCallback(&known, 0, false, false);
  timer.UnregisterCallback(&unknown);
  // A null callback must not become an entry: the count below stays at 1.
  timer.RegisterCallback(nullptr, 0, false, false);
  timer.Frame(1);
  EXPECT_EQ(known.m_Calls, 1);
  EXPECT_EQ(timer.ActiveEntries(), 1u);
}

TEST(Timer, UpdateFromInsideACallbackIsIgnored) {
  ClockTimer timer;
  timer.Init();
  Counter callback;
  // The entry has an interval of 0, so a nested update that was not ignored would call it again
  // from inside itself.
  callback.m_Action = [&] { timer.Update(); };
  timer.RegisterCallback(&callback, 0, false, false);
  timer.Frame(1);
  EXPECT_EQ(callback.m_Calls, 1);
}

// Both entries ask for 100 ms under a multiplier of 2. While paused, the run-while-paused one is
// due after a plain 100 ms, and the other not at all. The 300 ms frame brings one call, not three:
// missed intervals are not made up.
TEST(Timer, WhilePausedOnlyRunWhilePausedEntriesOnTheUnscaledInterval) {
  ClockTimer timer;
  timer.Init();
  timer.SetMultiplier(2.0f);
  Counter waits, runs;
  timer.RegisterCallback(&waits, 100, false, false);
  timer.RegisterCallback(&runs, 100, false, true);
  timer.Pause(true);
  timer.Frame(99);
  EXPECT_EQ(runs.m_Calls, 0);
  timer.Frame(1);
  EXPECT_EQ(runs.m_Calls, 1);
  timer.Frame(300);
  EXPECT_EQ(runs.m_Calls, 2);
  EXPECT_EQ(waits.m_Calls, 0);
  // Resuming drops the pause-adjusted time below the last call, so the
  // elapsed time is negative and the entry is due at once.
  timer.Pause(false);
  timer.Frame(0);
  EXPECT_EQ(runs.m_Calls, 3);
  EXPECT_EQ(waits.m_Calls, 0);
}

// In clock values: start 10000, pause at 10500, resume at 11200. The time after resuming is 11200
// - 10000 - 700 = 500 ms, while real time keeps the full 1200. The entry has used 500 of its 1000
// ms before the pause, so it falls due 500 ms after it.
TEST(Timer, PauseArithmetic) {
  ClockTimer timer;
  timer.Init();  // start 10000
  Counter waits;
  timer.RegisterCallback(&waits, 1000, false, false);
  timer.Frame(500);
  timer.Pause(true);
  timer.Frame(500);
  EXPECT_FLOAT_EQ(timer.GetTime(), 1.0f);  // follows real time while paused
  EXPECT_FLOAT_EQ(timer.GetTimeDifference(), 0.5f);
  EXPECT_EQ(waits.m_Calls, 0);
  timer.Advance(200);
  timer.Pause(false);                      // the pause lasted 700 ms
  EXPECT_FLOAT_EQ(timer.GetTime(), 0.5f);  // falls back by the pause
  EXPECT_FLOAT_EQ(timer.GetRealTime(), 1.2f);
  timer.Frame(0);
  EXPECT_EQ(waits.m_Calls, 0);  // the pause does not count against the interval
  timer.Frame(499);
  EXPECT_EQ(waits.m_Calls, 0);
  timer.Frame(1);
  EXPECT_EQ(waits.m_Calls, 1);
}

TEST(Timer, RepeatedPauseAndResumeChangeNothing) {
  ClockTimer timer;
  timer.Init();
  // Resuming a timer that is not paused must leave its time alone.
  timer.Pause(false);
  timer.Frame(100);
  EXPECT_FLOAT_EQ(timer.GetTime(), 0.1f);
  timer.Pause(true);
  timer.Advance(100);
  // The second pause must not move the start of the first. The pause then lasts 200 ms and the
  // time stays at 0.1 s; restarting it here would count only 100 ms and give 0.2.
  timer.Pause(true);
  timer.Advance(100);
  timer.Pause(false);
  EXPECT_FLOAT_EQ(timer.GetTime(), 0.1f);
  timer.Advance(100);
  timer.Pause(false);
  // Copies the clock into the current time without serving callbacks.
  timer.UpdateCurrentTime();
  EXPECT_FLOAT_EQ(timer.GetTime(), 0.2f);
}

TEST(Timer, PauseStartingAtClockZeroIsAPause) {
  ClockTimer timer;
  // The pause begins at clock value 0, so a pause start of 0 cannot double as the mark for "not
  // paused".
  timer.m_Clock = 0;
  timer.Init();
  Counter waits;
  timer.RegisterCallback(&waits, 10, false, false);
  timer.Pause(true);
  timer.Frame(50);
  EXPECT_EQ(waits.m_Calls, 0);
  timer.Pause(false);
  EXPECT_FLOAT_EQ(timer.GetTime(), 0.0f);
}

// When Reset is called the entry has long been due. It must then wait a full 100 ms again, so 99
// ms bring no call and one more does.
TEST(Timer, ResetRestartsTheClockAndEveryInterval) {
  ClockTimer timer;
  timer.Init();
  Counter callback;
  timer.RegisterCallback(&callback, 100, false, false);
  timer.Frame(90);
  timer.Advance(5000);
  timer.Reset();
  EXPECT_EQ(timer.GetTime(), 0.0f);
  timer.Frame(99);
  EXPECT_EQ(callback.m_Calls, 0);
  timer.Frame(1);
  EXPECT_EQ(callback.m_Calls, 1);
}

// The zero is reported but still stored. It scales the 1000 ms interval to 0, so both 1 ms frames
// call the entry, and it scales the time difference to 0 as well.
TEST(Timer, ZeroMultiplierIsReportedStoredAndMakesEveryEntryDue) {
  ClockTimer timer;
  timer.Init();
  Counter callback;
  timer.RegisterCallback(&callback, 1000, false, false);
  test::AssertCapture asserts;
  timer.SetMultiplier(0.0f);
  ASSERT_EQ(asserts.All().size(), 1u);
  EXPECT_EQ(asserts.All()[0].expression, "f");
  // The assertion's line in timer.cpp, to be updated when code above it moves.
  EXPECT_EQ(asserts.All()[0].line, 46);
  EXPECT_THAT(asserts.All()[0].file, ::testing::EndsWith("timer.cpp"));
  EXPECT_EQ(timer.GetMultiplier(), 0.0f);
  timer.Frame(1);
  timer.Frame(1);
  EXPECT_EQ(callback.m_Calls, 2);
  EXPECT_EQ(timer.GetTimeDifference(), 0.0f);
}

// The real clock runs on during the test, so its readings are only bounded from below.
TEST(Timer, PosixTimerReadsTheMonotonicClock) {
  cl_PosixTimer timer;
  std::int64_t const before = cl_PosixTimer::ReadClockMs();
  timer.Init();
  EXPECT_EQ(timer.GetTime(), 0.0f);
  EXPECT_EQ(timer.GetTimeDifference(), 0.0f);
  EXPECT_GE(timer.GetRealTime(), 0.0f);
  EXPECT_GE(cl_PosixTimer::ReadClockMs(), before);
}

// --- the singleton ---------------------------------------------------------------

class NullTimer : public cl_Timer {
 public:
  // Passing null gives a forwarding timer with nothing to forward to, without touching the
  // singleton.
  NullTimer() : cl_Timer(nullptr) {}
};

// Each of the 14 calls must report once and return without reaching an implementation; those with
// a result answer 0, even the multiplier set just before.
TEST(TimerForwarding, WithoutImplementationEveryOperationReportsItsLine) {
  test::AssertCapture asserts;
  NullTimer timer;
  Counter callback;
  timer.Init();
  timer.RegisterCallback(&callback, 1, false, false);
  timer.UnregisterCallback(&callback);
  timer.UpdateCurrentTime();
  timer.Update();
  EXPECT_EQ(timer.GetTimeDifference(), 0.0f);
  EXPECT_EQ(timer.GetTime(), 0.0f);
  timer.Reset();
  timer.Pause(true);
  timer.ForceTimeDifference(1.0f);
  EXPECT_EQ(timer.GetTickCount(), 0.0f);
  timer.SetMultiplier(2.0f);
  EXPECT_EQ(timer.GetMultiplier(), 0.0f);
  EXPECT_EQ(timer.GetRealTime(), 0.0f);
  std::vector<int> lines;
  for (auto const& report : asserts.All()) {
    EXPECT_EQ(report.expression, "m_p_timer_impl");
    lines.push_back(report.line);
  }
  // Assertion lines in the timer source, in the order of the calls above. Reordering the calls or
  // moving that code means changing this list.
  EXPECT_THAT(lines,
              ElementsAre(239, 247, 253, 259, 276, 282, 288, 294, 300, 306, 312, 318, 324, 330));
  EXPECT_STREQ(timer.NameOfClass(), "cl_Timer");
  EXPECT_STREQ(timer.NameOfBaseClass(), "i_Timer");
}

class TimerSingleton : public ::testing::Test {
 protected:
  // Lets go of the shared objects, so the next test starts with new ones and no leftover entries
  // or settings.
  void TearDown() override { cl_SingletonManager::GetInstance()->ShutDown(); }
};

TEST_F(TimerSingleton, IsOneObjectForwardingToTheFactorysImplementation) {
  cl_Timer* timer = cl_Timer::GetInstance();
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(cl_Timer::GetInstance(), timer);
  i_Timer* impl = cl_TimerFactory::GetTimerImplementationInstance();
  EXPECT_EQ(cl_TimerFactory::GetTimerImplementationInstance(), impl);
  timer->Init();
  timer->SetMultiplier(3.0f);
  // Reading the value from the implementation proves that the call went through the forwarding
  // object.
  EXPECT_EQ(impl->GetMultiplier(), 3.0f);
  Counter callback;
  timer->RegisterCallback(&callback, 0, false, false);
  impl->Update();
  EXPECT_EQ(callback.m_Calls, 1);
  timer->UnregisterCallback(&callback);
  // The entry is removed only at an update. Without this one the implementation would still hold a
  // pointer to the local callback after the test returns.
  timer->Update();
}

TEST_F(TimerSingleton, ManagerLetsGoOfTheTimerBeforeItsImplementation) {
  cl_Timer* timer = cl_Timer::GetInstance();
  i_Timer* impl = cl_TimerFactory::GetTimerImplementationInstance();
  // The timer is registered last, so it is on top: letting it go alone leaves
  // the implementation in place for the next timer.
  cl_SingletonManager::GetInstance()->ShutdownSingleton(timer);
  cl_Timer* next = cl_Timer::GetInstance();
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(cl_TimerFactory::GetTimerImplementationInstance(), impl);
  test::AssertCapture asserts;
  // Init would report an assertion if the new timer had no implementation behind it.
  next->Init();
  EXPECT_TRUE(asserts.All().empty());
}

TEST_F(TimerSingleton, AfterShutDownTheNextCallsMakeNewObjects) {
  cl_Timer::GetInstance()->Init();
  cl_SingletonManager::GetInstance()->ShutDown();
  test::AssertCapture asserts;
  cl_Timer* timer = cl_Timer::GetInstance();
  timer->Init();
  timer->Update();
  EXPECT_EQ(timer->GetTime(), 0.0f);
  EXPECT_TRUE(asserts.All().empty());
}

// The timer outlives its implementation here. Its pointer must read as null by then, so that
// Update reports the missing implementation once instead of using a dead object.
TEST_F(TimerSingleton, ATimerWhoseImplementationIsGoneReportsInsteadOfCallingIt) {
  cl_Timer* timer = cl_Timer::GetInstance();
  cl_SingletonManager::GetInstance()->ShutdownSingleton(
      cl_TimerFactory::GetTimerImplementationInstance());
  test::AssertCapture asserts;
  timer->Update();
  EXPECT_THAT(asserts.Texts(), ElementsAre("m_p_timer_impl"));
}

}  // namespace
}  // namespace orvan::kernel
