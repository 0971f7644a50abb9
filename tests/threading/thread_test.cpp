/*
 * Drives cl_Thread through a subclass whose body records what it sees from inside the new thread:
 * its name, its stack size and how often it ran. The tests create it suspended or running, resume,
 * stop or destroy it, wait for its end with a bound, and then compare the recorded values. Apart
 * from the atomic run counter, the records are plain fields, so they are read only once the wait
 * has reported the thread's end.
 */
#include "support/capture.h"
#include "support/sanitizers.h"
#include "threading/PosixThread.h"
#include "threading/threading.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace orvan::kernel {
namespace {

using ::testing::ElementsAre;

// Long enough for any machine under any sanitizer; a deadlock fails instead
// of hanging.
constexpr unsigned int kBoundMs = 20000;

class Probe : public cl_Thread {
 public:
  // Records everything before the optional loop, so a probe told to loop has the same data as one
  // that returns at once. The loop ends only through MustTerminate.
  unsigned int Run() override {
    m_Runs.fetch_add(1);
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    m_SeenName = name;
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
      pthread_attr_getstacksize(&attributes, &m_SeenStack);
      pthread_attr_destroy(&attributes);
    }
    // Sleeping between checks keeps the loop from spinning; a stop request is seen after about a
    // millisecond.
    if (m_bLoop) {
      while (!MustTerminate()) Sleep(1);
    }
    return m_ExitCode;
  }

  // Null before Create. After Destroy the pointer is still usable, which the tests rely on to read
  // the exit code and thread id.
  cl_PosixThread* Impl() const { return static_cast<cl_PosixThread*>(m_p_thread_impl); }
  // False both when there is no implementation and when the thread outlives the bound, so a test
  // asserting this also catches a thread that never ends.
  bool Finished(unsigned int* pExitCode = nullptr) {
    return Impl() && Impl()->WaitForExit(kBoundMs, pExitCode);
  }

  // Atomic because a test reads it while the thread may still be about to run.
  std::atomic<int> m_Runs{0};
  // This and the exit code are set before Create, as the new thread reads them without a lock.
  bool m_bLoop = false;
  unsigned int m_ExitCode = 7;
  std::string m_SeenName;
  std::size_t m_SeenStack = 0;
};

class LongNamedProbe : public Probe {
 public:
  char const* NameOfClass() const override { return "cl_StreamingLoaderThread"; }
};

// The probe does not override the name methods, so the names are those inherited from cl_Thread.
TEST(Thread, ClassTreeIsUnregisteredWithItsNames) {
  Probe thread;
  EXPECT_STREQ(thread.NameOfClass(), "cl_Thread");
  EXPECT_STREQ(thread.NameOfBaseClass(), "cl_Root");
  EXPECT_EQ(thread.GetCreateStruct(), &cl_Root::m_cs);
  ASSERT_TRUE(thread.Create(false, 0));
  EXPECT_STREQ(thread.Impl()->NameOfClass(), "i_Thread");
  EXPECT_STREQ(thread.Impl()->NameOfBaseClass(), "cl_Root");
  EXPECT_TRUE(thread.Finished());
}

TEST(Thread, CallsBeforeCreateReportTheirLines) {
  test::AssertCapture asserts;
  Probe thread;
  thread.Destroy();
  EXPECT_FALSE(thread.Resume());
  EXPECT_EQ(thread.GetPriority(), i_Thread::PR_Undefined);
  EXPECT_FALSE(thread.SetPriority(i_Thread::PR_Normal));
  ASSERT_EQ(asserts.All().size(), 4u);
  // Source lines of the assertions in threading.cpp, in the order of the four calls above; moving
  // code there means updating this table.
  int const lines[] = {32, 38, 44, 50};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(asserts.All()[i].expression, "m_p_thread_impl");
    EXPECT_EQ(asserts.All()[i].line, lines[i]);
    EXPECT_THAT(asserts.All()[i].file, ::testing::EndsWith("threading.cpp"));
  }
}

TEST(Thread, SuspendedStartRunsOnlyAfterResume) {
  Probe thread;
  ASSERT_TRUE(thread.Create(true, 0));
  // Gives a thread that wrongly ignores the suspended start time to run its body and raise the
  // counter.
  cl_Thread::Sleep(20);
  EXPECT_EQ(thread.m_Runs.load(), 0);
  // A bound of 0 only polls: the suspended thread has not ended.
  EXPECT_FALSE(thread.Impl()->WaitForExit(0, nullptr));
  EXPECT_TRUE(thread.Resume());
  unsigned int exitCode = 0;
  ASSERT_TRUE(thread.Finished(&exitCode));
  EXPECT_EQ(thread.m_Runs.load(), 1);
  EXPECT_EQ(exitCode, 7u);
}

TEST(Thread, UnsuspendedStartRunsAtOnce) {
  Probe thread;
  ASSERT_TRUE(thread.Create(false, 0));
  ASSERT_TRUE(thread.Finished());
  EXPECT_EQ(thread.m_Runs.load(), 1);
  EXPECT_TRUE(thread.Resume());  // a running thread resumes without complaint
}

TEST(Thread, CooperativeStopEndsTheBodyWithItsExitCode) {
  Probe thread;
  thread.m_bLoop = true;
  thread.m_ExitCode = 42;
  ASSERT_TRUE(thread.Create(false, 0));
  // The wait running out shows that the body is still looping before Terminate asks it to stop.
  EXPECT_FALSE(thread.Impl()->WaitForExit(10, nullptr));
  thread.Terminate();
  unsigned int exitCode = 0;
  ASSERT_TRUE(thread.Finished(&exitCode));
  EXPECT_EQ(exitCode, 42u);
}

TEST(Thread, StackSizeIsTheRequestedOne) {
  Probe thread;
  constexpr unsigned int kStack = 512 * 1024;
  ASSERT_TRUE(thread.Create(false, kStack));
  ASSERT_TRUE(thread.Finished());
  // With 512 KiB requested, the size must lie from 524288 up to, but not including, 589824 bytes.
  EXPECT_GE(thread.m_SeenStack, kStack);
#if !defined(ORVAN_UNDER_TSAN)
  // ThreadSanitizer enlarges every stack that a thread is created with.
  EXPECT_LT(thread.m_SeenStack, kStack + 64 * 1024);
#endif
}

TEST(Thread, TinyStackIsRaisedToTheSystemMinimum) {
  Probe thread;
  // One byte is below what pthread_attr_setstacksize accepts, so creation succeeds only if the
  // size is raised first.
  ASSERT_TRUE(thread.Create(false, 1));
  ASSERT_TRUE(thread.Finished());
  EXPECT_GE(thread.m_SeenStack, static_cast<std::size_t>(PTHREAD_STACK_MIN));
}

// A nice value of -1 is valid, so errno is cleared first and tells that answer from a failure.
int NiceOf(unsigned int tid) {
  errno = 0;
  return getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
}

TEST(Thread, GetPriorityAnswersWhatSetPrioritySet) {
  Probe thread;
  ASSERT_TRUE(thread.Create(true, 0));
  EXPECT_EQ(thread.GetPriority(), i_Thread::PR_Normal);
  for (auto level :
       {i_Thread::PR_AboveNormal, i_Thread::PR_Highest, i_Thread::PR_TimeCritical,
        i_Thread::PR_Normal, i_Thread::PR_BelowNormal, i_Thread::PR_Lowest, i_Thread::PR_Idle}) {
    EXPECT_TRUE(thread.SetPriority(level)) << level;
    EXPECT_EQ(thread.GetPriority(), level);
  }
  // Values outside the levels are refused and leave the last accepted one, PR_Idle, in place.
  EXPECT_FALSE(thread.SetPriority(static_cast<i_Thread::en_Priority>(0)));
  EXPECT_FALSE(thread.SetPriority(static_cast<i_Thread::en_Priority>(8)));
  EXPECT_EQ(thread.GetPriority(), i_Thread::PR_Idle);
  EXPECT_EQ(NiceOf(thread.Impl()->GetThreadId()), 19);
  EXPECT_TRUE(thread.Resume());
  EXPECT_TRUE(thread.Finished());
}

TEST(Thread, LowerLevelsAreHigherNiceValues) {
  Probe thread;
  ASSERT_TRUE(thread.Create(true, 0));
  unsigned int const tid = thread.Impl()->GetThreadId();
  int const base = NiceOf(tid);
  ASSERT_EQ(errno, 0);
  // The lowest level adds 4 and nice values stop at 19, so a base above 15 would be clamped and
  // break the sums below.
  if (base > 15) GTEST_SKIP() << "the process runs at nice " << base;
  EXPECT_TRUE(thread.SetPriority(i_Thread::PR_BelowNormal));
  EXPECT_EQ(NiceOf(tid), base + 2);
  EXPECT_TRUE(thread.SetPriority(i_Thread::PR_Lowest));
  EXPECT_EQ(NiceOf(tid), base + 4);
  EXPECT_TRUE(thread.Resume());
  EXPECT_TRUE(thread.Finished());
}

TEST(Thread, SleepReturns) {
  cl_Thread::Sleep(0);
  cl_Thread::Sleep(1);
  cl_Thread::Sleep(-5);
  SUCCEED();
}

TEST(Thread, DestroyTwiceGivesTheThreadUpOnce) {
  Probe thread;
  ASSERT_TRUE(thread.Create(false, 0));
  ASSERT_TRUE(thread.Finished());
  // ~0u is the id reported once the thread has been given up; a finished thread keeps its real id
  // until Destroy.
  EXPECT_NE(thread.Impl()->GetThreadId(), ~0u);
  thread.Destroy();
  thread.Destroy();
  EXPECT_EQ(thread.Impl()->GetThreadId(), ~0u);
  EXPECT_FALSE(thread.Resume());
  EXPECT_EQ(thread.GetPriority(), i_Thread::PR_Undefined);
  EXPECT_FALSE(thread.SetPriority(i_Thread::PR_Normal));
}

TEST(Thread, ThreadDestroyedWhileSuspendedNeverRunsItsBody) {
  Probe thread;
  ASSERT_TRUE(thread.Create(true, 0));
  thread.Destroy();
  // Neither 99 nor the probe's own 7 may come back: 0 shows that the wait wrote a code and that
  // Run did not supply it.
  unsigned int exitCode = 99;
  ASSERT_TRUE(thread.Finished(&exitCode));
  EXPECT_EQ(exitCode, 0u);
  EXPECT_EQ(thread.m_Runs.load(), 0);
}

TEST(Thread, SecondCreateGivesUpTheFirstImplementation) {
  Probe thread;
  // The first thread is still suspended when the second Create replaces it, so the single run
  // counted below belongs to the second.
  ASSERT_TRUE(thread.Create(true, 0));
  ASSERT_TRUE(thread.Create(false, 0));
  ASSERT_TRUE(thread.Finished());
  EXPECT_EQ(thread.m_Runs.load(), 1);
}

// Linux thread names hold 16 bytes with the terminator. The 24-character class name is therefore
// cut to 15, while "cl_Thread" fits whole.
TEST(Thread, NameForDebuggersIsTheClassNameCutToFifteenBytes) {
  LongNamedProbe longNamed;
  ASSERT_TRUE(longNamed.Create(false, 0));
  ASSERT_TRUE(longNamed.Finished());
  EXPECT_EQ(longNamed.m_SeenName, "cl_StreamingLoa");

  Probe plain;
  ASSERT_TRUE(plain.Create(false, 0));
  ASSERT_TRUE(plain.Finished());
  EXPECT_EQ(plain.m_SeenName, "cl_Thread");
}

}  // namespace
}  // namespace orvan::kernel
