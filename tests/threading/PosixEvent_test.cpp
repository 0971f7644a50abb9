// Events: automatic and manual reset, Set, Reset and Pulse, shared by name
// between objects and processes.
#include "sync_test_support.h"
#include "threading/PosixSync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using orvan::kernel::cl_PosixEvent;
using orvan_test::UniqueName;

/// Yields until `count` threads wait on `event`; the watchdog bounds it.
void AwaitWaiters(cl_PosixEvent& event, int count) {
  // Testing for inequality serves both directions: waiting for threads to arrive and waiting for
  // released ones to leave.
  while (event.WaitingThreads() != count) {
    std::this_thread::yield();
  }
}

// The last two fields are the expected results of two successive Lock(0) calls on the new event.
struct st_StateCase {
  char const* m_Name;
  bool m_bManualReset;
  bool m_bInitialState;
  bool m_bFirstWait;
  bool m_bSecondWait;
};

class EventStates : public testing::TestWithParam<std::tuple<st_StateCase, bool>> {};

TEST_P(EventStates, WaitsFollowTheResetMode) {
  auto const& [c, bNamed] = GetParam();
  // The temporary name lives until the constructor returns, so its c_str() stays valid for the
  // call.
  cl_PosixEvent event(bNamed ? UniqueName("event").c_str() : nullptr, c.m_bManualReset,
                      c.m_bInitialState);
  ASSERT_TRUE(event.IsValid());
  EXPECT_EQ(event.Lock(0), c.m_bFirstWait);
  // With automatic reset the first successful wait uses up the signal, so auto_set expects true,
  // then false; manual_set expects true twice.
  EXPECT_EQ(event.Lock(0), c.m_bSecondWait);
  // Brings every case to the same non-signalled state, whatever the waits above left.
  EXPECT_TRUE(event.Reset());
  EXPECT_FALSE(event.Lock(0));
  EXPECT_FALSE(event.Lock(10));
  EXPECT_TRUE(event.Set());
  EXPECT_TRUE(event.Lock(0));
  // The wait above took the signal of an automatic event; a manual one keeps it, so the expected
  // result is the mode flag itself.
  EXPECT_EQ(event.Lock(0), c.m_bManualReset);
  EXPECT_TRUE(event.Unlock());  // does nothing
  EXPECT_EQ(event.Lock(0), c.m_bManualReset);
}

// Four states, each unnamed and named, give eight tests, such as auto_set_named.
INSTANTIATE_TEST_SUITE_P(
    Cases, EventStates,
    testing::Combine(testing::Values(st_StateCase{"auto_set", false, true, true, false},
                                     st_StateCase{"auto_clear", false, false, false, false},
                                     st_StateCase{"manual_set", true, true, true, true},
                                     st_StateCase{"manual_clear", true, false, false, false}),
                     testing::Bool()),
    [](testing::TestParamInfo<std::tuple<st_StateCase, bool>> const& info) {
      return std::string(std::get<0>(info.param).m_Name) +
             (std::get<1>(info.param) ? "_named" : "_unnamed");
    });

TEST(PosixEvent, PulseWithoutWaitersLeavesItNonSignalled) {
  for (bool bManual : {false, true}) {
    // Starts signalled, so the failing wait below shows that Pulse clears the event even with
    // nobody to release.
    cl_PosixEvent event(nullptr, bManual, true);
    EXPECT_TRUE(event.Pulse());
    EXPECT_FALSE(event.Lock(0));
  }
}

TEST(PosixEvent, ManualPulseReleasesEveryWaiterOfThatMoment) {
  constexpr int kWaiters = 3;
  cl_PosixEvent event(nullptr, true, false);
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&] { released += event.Lock() ? 1 : 0; });
  }
  // A pulse leaves no signal behind, so a thread that began waiting after it would block in Lock()
  // and the join would never return.
  AwaitWaiters(event, kWaiters);
  EXPECT_TRUE(event.Pulse());
  for (std::thread& waiter : waiters) {
    waiter.join();
  }
  EXPECT_EQ(released.load(), kWaiters);
  EXPECT_FALSE(event.Lock(0));
}

TEST(PosixEvent, AutomaticPulseAndSetReleaseOneWaiterEach) {
  constexpr int kWaiters = 3;
  cl_PosixEvent event(nullptr, false, false);
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&] { released += event.Lock() ? 1 : 0; });
  }
  AwaitWaiters(event, kWaiters);
  EXPECT_TRUE(event.Pulse());
  // The count falling from 3 to 2 shows that the pulse released a single waiter.
  AwaitWaiters(event, kWaiters - 1);
  EXPECT_FALSE(event.Lock(0));  // non-signalled after the pulse
  for (int left = kWaiters - 1; left > 0; --left) {
    EXPECT_TRUE(event.Set());
    // Each release must be seen before the next Set: a second Set on a still signalled event would
    // add nothing, and one waiter would stay blocked.
    AwaitWaiters(event, left - 1);
  }
  for (std::thread& waiter : waiters) {
    waiter.join();
  }
  EXPECT_EQ(released.load(), kWaiters);
  EXPECT_FALSE(event.Lock(0));
}

TEST(PosixEvent, AWaiterThatCameAfterAPulseIsNotReleasedByIt) {
  cl_PosixEvent event(nullptr, true, false);
  std::thread early([&] { EXPECT_TRUE(event.Lock()); });
  AwaitWaiters(event, 1);
  EXPECT_TRUE(event.Pulse());
  early.join();
  EXPECT_FALSE(event.Lock(20));  // arrives after the pulse: times out
}

TEST(PosixEvent, OneNameIsOneEventAcrossObjectsAndProcesses) {
  std::string const name = UniqueName("shared-event");
  cl_PosixEvent first(name.c_str(), false, false);
  // Asks for a manual, signalled event, yet the next wait fails because the existing state holds.
  cl_PosixEvent second(name.c_str(), true, true);  // flags of an existing event are ignored
  EXPECT_FALSE(second.Lock(0));
  EXPECT_TRUE(first.Set());
  EXPECT_TRUE(second.Lock(0));
  // The wait through second used up the signal that both objects share.
  EXPECT_FALSE(first.Lock(0));  // automatic reset, as created
  pid_t const child = orvan_test::StartChild([&] {
    cl_PosixEvent own(name.c_str(), false, false);
    // The bounded wait lets the child exit with 1 instead of hanging if no signal reaches it.
    return own.Lock(20000) ? 0 : 1;
  });
  // The child's wait is counted through the parent's object, so the waiter count is shared between
  // processes too.
  AwaitWaiters(first, 1);
  EXPECT_TRUE(first.Set());
  EXPECT_EQ(orvan_test::WaitChild(child), 0);
}

}  // namespace
