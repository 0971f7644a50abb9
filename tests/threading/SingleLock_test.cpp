// cl_SingleLock and the factory against a recording stand-in: which operation
// of the object each call uses, and what a failed operation leaves behind.
#include "threading/SyncObjects.h"

#include <gtest/gtest.h>

namespace {

using orvan::kernel::cl_KernelObjectsFactory;
using orvan::kernel::cl_SingleLock;
using orvan::kernel::i_ComplexSyncObject;
using orvan::kernel::i_SimpleSyncObject;

// Each form of lock has its own counter, so a test can tell which one was called. Nothing here
// blocks or tracks ownership: the calls return the preset results, even for an unlock without a
// lock.
class cl_RecordingLock : public i_SimpleSyncObject {
 public:
  bool Lock(unsigned int) override {
    ++m_TimedLocks;
    return m_bLockResult;
  }
  bool Lock() override {
    ++m_Locks;
    return m_bLockResult;
  }
  bool Unlock() override {
    ++m_Unlocks;
    return m_bUnlockResult;
  }

  bool m_bLockResult = true;
  bool m_bUnlockResult = true;
  int m_Locks = 0;
  int m_TimedLocks = 0;
  int m_Unlocks = 0;
};

struct st_Case {
  char const* m_Name;
  bool m_bInitialLock;
  bool m_bLockResult;
  bool m_bUnlockResult;
  int m_ExpectedLocks;  // after construction and destruction
  int m_ExpectedUnlocks;
};

class SingleLockLifetime : public testing::TestWithParam<st_Case> {};

TEST_P(SingleLockLifetime, LocksAndReleasesAtMostOnce) {
  st_Case const& c = GetParam();
  cl_RecordingLock object;
  object.m_bLockResult = c.m_bLockResult;
  object.m_bUnlockResult = c.m_bUnlockResult;
  {
    // The inner scope ends the guard before the counters are read, so they include the release
    // made by its destructor.
    cl_SingleLock guard(&object, c.m_bInitialLock);
    EXPECT_EQ(guard.IsLocked(), c.m_bInitialLock && c.m_bLockResult);
  }
  EXPECT_EQ(object.m_Locks, c.m_ExpectedLocks);
  EXPECT_EQ(object.m_TimedLocks, 0);  // a single lock never takes a time-out
  EXPECT_EQ(object.m_Unlocks, c.m_ExpectedUnlocks);
}

// The case lock_failed expects no unlock, because a guard must not release what it failed to take.
// In unlock_fails_at_end the destructor tries once and does not repeat the failed release.
INSTANTIATE_TEST_SUITE_P(Cases, SingleLockLifetime,
                         testing::Values(st_Case{"locked", true, true, true, 1, 1},
                                         st_Case{"not_locked", false, true, true, 0, 0},
                                         st_Case{"lock_failed", true, false, true, 1, 0},
                                         st_Case{"unlock_fails_at_end", true, true, false, 1, 1}),
                         [](testing::TestParamInfo<st_Case> const& info) {
                           return std::string(info.param.m_Name);
                         });

TEST(SingleLock, SecondLockFailsWithoutEnteringAgain) {
  cl_RecordingLock object;
  cl_SingleLock guard(&object, false);
  EXPECT_TRUE(guard.Lock());
  // The object would have answered true, so this refusal comes from the guard itself, and the
  // count of 1 shows that the object was not asked again.
  EXPECT_FALSE(guard.Lock());
  EXPECT_EQ(object.m_Locks, 1);
}

TEST(SingleLock, FailedLockIsNotHeld) {
  cl_RecordingLock object;
  object.m_bLockResult = false;
  cl_SingleLock guard(&object, false);
  EXPECT_FALSE(guard.Lock());
  EXPECT_FALSE(guard.IsLocked());
  // The guard refuses without passing the call on, which is why the object has counted no unlock.
  EXPECT_FALSE(guard.Unlock());
  EXPECT_EQ(object.m_Unlocks, 0);
}

TEST(SingleLock, FailedUnlockStaysHeldAndIsRetriedAtTheEnd) {
  cl_RecordingLock object;
  {
    cl_SingleLock guard(&object, true);
    // The result is changed only after the guard has taken the lock. The first unlock then fails
    // and the guard still counts as locked, so its destructor tries again: two calls in all.
    object.m_bUnlockResult = false;
    EXPECT_FALSE(guard.Unlock());
    EXPECT_TRUE(guard.IsLocked());
    object.m_bUnlockResult = true;
  }
  EXPECT_EQ(object.m_Unlocks, 2);
}

TEST(SingleLock, UnlockedLockIsNotReleasedAgain) {
  cl_RecordingLock object;
  {
    cl_SingleLock guard(&object, true);
    EXPECT_TRUE(guard.Unlock());
    EXPECT_FALSE(guard.IsLocked());
    // Neither this call nor the destructor reaches the object, so the count stays at 1. With a
    // re-entrant lock, a further release would take away a hold that belongs to someone else.
    EXPECT_FALSE(guard.Unlock());
  }
  EXPECT_EQ(object.m_Unlocks, 1);
}

TEST(SingleLock, WithoutObjectEverythingFails) {
  // Asking for the initial lock without an object must leave the guard unlocked instead of using
  // the null pointer.
  cl_SingleLock guard(nullptr, true);
  EXPECT_FALSE(guard.IsValid());
  EXPECT_FALSE(guard.IsLocked());
  EXPECT_FALSE(guard.Lock());
  EXPECT_FALSE(guard.Unlock());
}

TEST(SingleLock, ReportsItsNames) {
  cl_SingleLock guard(nullptr, false);
  EXPECT_STREQ(guard.NameOfClass(), "cl_SingleLock");
  EXPECT_STREQ(guard.NameOfBaseClass(), "cl_Root");
}

TEST(KernelObjectsFactory, DestroyingNullDoesNothing) {
  // There is nothing to compare here: the test passes if both calls return.
  cl_KernelObjectsFactory::DestroyCriticalSection(nullptr);
  cl_KernelObjectsFactory::ReleaseMutex(nullptr);
}

TEST(KernelObjectsFactory, EachCallMakesANewValidObject) {
  i_ComplexSyncObject* first = cl_KernelObjectsFactory::GetMutex("", false);
  i_ComplexSyncObject* second = cl_KernelObjectsFactory::GetMutex("", false);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_TRUE(first->IsValid());
  // The object reports the name of the simple interface, not that of its concrete class.
  EXPECT_STREQ(first->NameOfClass(), "i_SimpleSyncObject");
  // "" makes unnamed mutexes: holding one leaves the other free.
  ASSERT_TRUE(first->Lock());
  EXPECT_TRUE(second->Lock(0));
  EXPECT_TRUE(second->Unlock());
  EXPECT_TRUE(first->Unlock());
  // These are raw pointers without an owner, so each must be released by hand, here after its last
  // unlock.
  cl_KernelObjectsFactory::ReleaseMutex(first);
  cl_KernelObjectsFactory::ReleaseMutex(second);
  orvan::kernel::cl_KernelObjectsFactory factory;
  EXPECT_STREQ(factory.NameOfClass(), "cl_KernelObjectsFactory");
  EXPECT_STREQ(factory.NameOfBaseClass(), "cl_Root");
}

TEST(ComplexSyncObject, DefaultsOfTheInterface) {
  // Only the three plain operations are supplied, so the counted Unlock and IsValid used below are
  // those of the interface.
  struct cl_Plain : i_ComplexSyncObject {
    bool Lock(unsigned int) override { return true; }
    bool Lock() override { return true; }
    using i_ComplexSyncObject::Unlock;
    // Declaring this form hides the inherited overloads of the same name; the using line above
    // makes the counted one callable on plain again.
    bool Unlock() override { return true; }
  } plain;
  int previous = -7;
  // The default form reports success without writing to previous, the same behaviour that the
  // mutex tests expect of a real mutex.
  EXPECT_TRUE(plain.Unlock(3, &previous));
  EXPECT_EQ(previous, -7);
  EXPECT_TRUE(plain.IsValid());
}

}  // namespace
