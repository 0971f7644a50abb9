// Semaphores: the counts they accept, counted releases that fit or change
// nothing, and one count shared by name.
#include "sync_test_support.h"
#include "threading/PosixSync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using orvan::kernel::cl_PosixSemaphore;
using orvan_test::UniqueName;

struct st_CreateCase {
  int m_Initial;
  int m_Maximum;
  bool m_bValid;
};

TEST(PosixSemaphore, AcceptsOnlyPossibleCounts) {
  // The cases follow one rule: the maximum is at least 1 and the initial count lies between 0 and
  // the maximum, both included. So 2/2 passes, while 3/2, -1/2 and 0/0 fail.
  for (st_CreateCase const c :
       {st_CreateCase{0, 2, true}, st_CreateCase{2, 2, true}, st_CreateCase{0, 1, true},
        st_CreateCase{3, 2, false}, st_CreateCase{-1, 2, false}, st_CreateCase{0, 0, false},
        st_CreateCase{0, -5, false}}) {
    SCOPED_TRACE(testing::Message() << c.m_Initial << "/" << c.m_Maximum);
    EXPECT_EQ(cl_PosixSemaphore(nullptr, c.m_Initial, c.m_Maximum).IsValid(), c.m_bValid);
    EXPECT_EQ(cl_PosixSemaphore(UniqueName("create").c_str(), c.m_Initial, c.m_Maximum).IsValid(),
              c.m_bValid);
  }
}

// One step: Unlock(count) (count 0 means Lock(0)), its result and the
// previous count it reports (-7: untouched).
struct st_Step {
  int m_Count;
  bool m_bResult;
  // This is not looked at in steps with count 0, because Lock(0) reports no previous count.
  int m_Previous;
};
struct st_SequenceCase {
  char const* m_Name;
  int m_Initial;
  int m_Maximum;
  std::vector<st_Step> m_Steps;
};

class SemaphoreSequences : public testing::TestWithParam<std::tuple<st_SequenceCase, bool>> {};

TEST_P(SemaphoreSequences, CountsStayBetweenZeroAndTheMaximum) {
  auto const& [c, bNamed] = GetParam();
  // The temporary string lives until the whole declaration has been evaluated, so the name is
  // valid while the constructor runs but not afterwards.
  cl_PosixSemaphore semaphore(bNamed ? UniqueName("sequence").c_str() : nullptr, c.m_Initial,
                              c.m_Maximum);
  ASSERT_TRUE(semaphore.IsValid());
  int index = 0;
  for (st_Step const& step : c.m_Steps) {
    SCOPED_TRACE(index++);
    if (step.m_Count == 0) {
      EXPECT_EQ(semaphore.Lock(0), step.m_bResult);
      continue;
    }
    // The marker is set again for every step, so a refused release that writes to previous is
    // noticed.
    int previous = -7;
    EXPECT_EQ(semaphore.Unlock(step.m_Count, &previous), step.m_bResult);
    EXPECT_EQ(previous, step.m_Previous);
  }
}

// Combine runs each of the four sequences unnamed and named. In fill_from_empty, releasing 2
// reports 0 and fills the count to its maximum of 2, one more is refused, two locks empty it and a
// third fails. In the last sequence the count is 1: adding 0x7FFFFFFF would overflow an int and is
// refused, while 0x7FFFFFFE reaches the maximum exactly.
INSTANTIATE_TEST_SUITE_P(
    Cases, SemaphoreSequences,
    testing::Combine(
        testing::Values(
            st_SequenceCase{
                "fill_from_empty",
                0,
                2,
                {{2, true, 0}, {1, false, -7}, {0, true, 0}, {0, true, 0}, {0, false, 0}}},
            st_SequenceCase{"past_maximum_changes_nothing",
                            0,
                            2,
                            {{3, false, -7},
                             {0, false, 0},
                             {1, true, 0},
                             {2, false, -7},
                             {1, true, 1},
                             {0, true, 0}}},
            st_SequenceCase{
                "no_release_of_nothing",
                1,
                3,
                {{0, true, 0}, {-1, false, -7}, {1, true, 0}, {2, true, 1}, {1, false, -7}}},
            st_SequenceCase{"huge_count_does_not_overflow",
                            1,
                            0x7FFFFFFF,
                            {{0x7FFFFFFF, false, -7}, {0x7FFFFFFE, true, 1}, {1, false, -7}}}),
        testing::Bool()),
    [](testing::TestParamInfo<std::tuple<st_SequenceCase, bool>> const& info) {
      // Test names must be unique within the suite, so the suffix keeps the two runs of one
      // sequence apart.
      return std::string(std::get<0>(info.param).m_Name) +
             (std::get<1>(info.param) ? "_named" : "_unnamed");
    });

TEST(PosixSemaphore, UnlockReleasesWaitingThreads) {
  constexpr int kWaiters = 4;
  cl_PosixSemaphore semaphore(nullptr, 0, kWaiters);
  std::atomic<int> taken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&] { taken += semaphore.Lock() ? 1 : 0; });
  }
  int previous = -7;
  // There is no need to wait until the threads are blocked. No unit exists before this call, so
  // previous is 0 either way, and a thread that comes late finds its unit waiting.
  EXPECT_TRUE(semaphore.Unlock(kWaiters, &previous));
  EXPECT_EQ(previous, 0);
  for (std::thread& waiter : waiters) {
    waiter.join();
  }
  EXPECT_EQ(taken.load(), kWaiters);
  // Four releases and four successful locks leave nothing over; a unit still here would mean that
  // one was counted twice.
  EXPECT_FALSE(semaphore.Lock(0));
}

TEST(PosixSemaphore, OneNameIsOneCountAcrossObjectsAndProcesses) {
  std::string const name = UniqueName("shared-semaphore");
  cl_PosixSemaphore first(name.c_str(), 0, 2);
  cl_PosixSemaphore second(name.c_str(), 2, 2);  // counts of an existing one are ignored
  // It fails because second joined the count of 0 that first had made; its own initial count of 2
  // would have let it through.
  EXPECT_FALSE(second.Lock(0));
  EXPECT_TRUE(first.Unlock());
  EXPECT_EQ(orvan_test::RunInChild([&] {
              // The child's counts are ignored as well. It can take the single unit that first
              // released, and its second attempt finds none.
              cl_PosixSemaphore own(name.c_str(), 0, 1);
              return own.Lock(0) && !own.Lock(0) ? 0 : 1;
            }),
            0);
  // Unlike a held mutex, a unit taken by a process that has ended is neither given back nor
  // reported.
  EXPECT_FALSE(first.Lock(0));  // the child took the one unit
}

}  // namespace
