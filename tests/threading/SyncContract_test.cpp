// The contract of a lock, written once and run against every implementation
// that can serve as one: the critical section, unnamed and named mutexes, and
// unnamed and named semaphores of one unit.
#include "sync_test_support.h"
#include "threading/PosixSync.h"
#include "threading/SyncObjects.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using orvan::kernel::cl_KernelObjectsFactory;
using orvan::kernel::cl_PosixSemaphore;
using orvan::kernel::cl_SingleLock;
using orvan::kernel::i_SimpleSyncObject;

// A kind tells the fixture how to make and destroy one lock and which parts of the contract apply
// to it. Destroy must match Make, and the two flags decide which tests are skipped or adapted.
struct CriticalSection {
  static i_SimpleSyncObject* Make() { return cl_KernelObjectsFactory::CreateCriticalSection(); }
  static void Destroy(i_SimpleSyncObject* p) { cl_KernelObjectsFactory::DestroyCriticalSection(p); }
  static constexpr bool kReentrant = true;
  static constexpr bool kTimeOuts = false;  // Lock(timeout) waits as Lock()
};
struct UnnamedMutex {
  static i_SimpleSyncObject* Make() { return cl_KernelObjectsFactory::GetMutex(nullptr, false); }
  static void Destroy(i_SimpleSyncObject* p) {
    // The cast down is valid because every pointer that reaches it was made by GetMutex, which
    // returns the complex interface.
    cl_KernelObjectsFactory::ReleaseMutex(static_cast<orvan::kernel::i_ComplexSyncObject*>(p));
  }
  static constexpr bool kReentrant = true;
  static constexpr bool kTimeOuts = true;
};
// Only Make is replaced. The fixture calls it through the type, so this one hides the inherited
// one, while Destroy and both flags stay those of the unnamed mutex.
struct NamedMutex : UnnamedMutex {
  static i_SimpleSyncObject* Make() {
    // A new name for each call keeps the locks of different tests apart, so none starts with state
    // from another.
    return cl_KernelObjectsFactory::GetMutex(orvan_test::UniqueName("contract").c_str(), false);
  }
};
struct UnnamedSemaphore {
  // One unit with a maximum of one behaves like a lock: taking it leaves none for others, and
  // releasing it when it is free would pass the maximum and fails.
  static i_SimpleSyncObject* Make() { return new cl_PosixSemaphore(nullptr, 1, 1); }
  // The object is deleted through the interface pointer, which requires the interface to have a
  // virtual destructor.
  static void Destroy(i_SimpleSyncObject* p) { delete p; }
  static constexpr bool kReentrant = false;
  static constexpr bool kTimeOuts = true;
};
struct NamedSemaphore : UnnamedSemaphore {
  static i_SimpleSyncObject* Make() {
    return new cl_PosixSemaphore(orvan_test::UniqueName("contract").c_str(), 1, 1);
  }
};

template <typename Kind>
class LockContract : public testing::Test {
 protected:
  void SetUp() override { m_pLock = Kind::Make(); }
  void TearDown() override { Kind::Destroy(m_pLock); }

  /// Whether another thread can take the lock now (and gives it back). Kinds
  /// without time-outs are asked to wait, which the watchdog bounds.
  bool FreeForOthers() {
    // The question must be asked on another thread, because a re-entrant lock would let its holder
    // in again. The same thread gives the lock back, as a mutex accepts an unlock only from its
    // owner.
    return orvan_test::OnOtherThread([this] {
      bool const bTaken = Kind::kTimeOuts ? m_pLock->Lock(0) : m_pLock->Lock();
      return bTaken && m_pLock->Unlock();
    });
  }

  // The base class depends on the type parameter, so the typed tests can reach this member only
  // through this->.
  i_SimpleSyncObject* m_pLock = nullptr;
};

using Kinds =
    testing::Types<CriticalSection, UnnamedMutex, NamedMutex, UnnamedSemaphore, NamedSemaphore>;
TYPED_TEST_SUITE(LockContract, Kinds);

TYPED_TEST(LockContract, ReportsTheInterfaceNames) {
  EXPECT_STREQ(this->m_pLock->NameOfClass(), "i_SimpleSyncObject");
  EXPECT_STREQ(this->m_pLock->NameOfBaseClass(), "cl_Root");
}

TYPED_TEST(LockContract, EveryFormOfLockTakesAFreeLock) {
  for (unsigned int timeout : {0u, 1u, 100u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(timeout);
    EXPECT_TRUE(this->m_pLock->Lock(timeout));
    EXPECT_TRUE(this->m_pLock->Unlock());
  }
  EXPECT_TRUE(this->m_pLock->Lock());
  EXPECT_TRUE(this->m_pLock->Unlock());
  // This shows that each successful form was undone by one unlock; a hold left over would keep the
  // other thread out.
  EXPECT_TRUE(this->FreeForOthers());
}

TYPED_TEST(LockContract, UnlockOfAFreeLockFailsAndChangesNothing) {
  // The mutexes and the critical section refuse because the caller does not hold them, the
  // semaphores because their count is already at the maximum.
  EXPECT_FALSE(this->m_pLock->Unlock());
  EXPECT_TRUE(this->m_pLock->Lock(0));
  EXPECT_TRUE(this->m_pLock->Unlock());
  EXPECT_FALSE(this->m_pLock->Unlock());
  EXPECT_TRUE(this->FreeForOthers());
}

TYPED_TEST(LockContract, ExcludesOtherThreads) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  // Two threads inside together are caught in two ways: by exchange finding the flag already set,
  // and by updates missing from the plain counter.
  std::atomic<bool> inside{false};
  std::atomic<int> overlaps{0};
  std::atomic<int> failures{0};
  long long counter = 0;  // guarded by the lock only
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Adding the thread's index shifts the alternation, so that both forms compete with each
        // other: in round 0, thread 0 uses Lock() and thread 1 the form with a time-out.
        bool const bTaken =
            (i + t) % 2 == 0 ? this->m_pLock->Lock() : this->m_pLock->Lock(0xFFFFFFFFu);
        if (!bTaken) {
          ++failures;
          // Without the lock the thread must not touch the counter or the flag, so a failed round
          // is counted and left.
          continue;
        }
        if (inside.exchange(true)) {
          ++overlaps;
        }
        counter = counter + 1;
        // The flag has to be cleared before the unlock. The other way round, the next holder could
        // still find it set and count an overlap that did not happen.
        inside.store(false);
        if (!this->m_pLock->Unlock()) {
          ++failures;
        }
      }
    });
  }
  for (std::thread& worker : workers) {
    worker.join();
  }
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(counter, static_cast<long long>(kThreads) * kRounds);
}

TYPED_TEST(LockContract, AHeldLockTimesOutForOthers) {
  // For the critical section a time-out does not end the wait, so the other thread would block on
  // a lock that this one holds.
  if (!TypeParam::kTimeOuts) {
    GTEST_SKIP() << "waits without limit by contract";
  }
  ASSERT_TRUE(this->m_pLock->Lock());
  for (unsigned int timeout : {0u, 1u, 30u}) {
    SCOPED_TRACE(timeout);
    EXPECT_FALSE(orvan_test::OnOtherThread([&] { return this->m_pLock->Lock(timeout); }));
  }
  EXPECT_TRUE(this->m_pLock->Unlock());
  EXPECT_TRUE(this->FreeForOthers());
}

TYPED_TEST(LockContract, IsReentrantForItsHolder) {
  if (!TypeParam::kReentrant) {
    GTEST_SKIP() << "a unit of a semaphore is not re-entrant";
  }
  EXPECT_TRUE(this->m_pLock->Lock());
  EXPECT_TRUE(this->m_pLock->Lock(0));
  EXPECT_TRUE(this->m_pLock->Lock(10));
  // held is the number of holds still open. Others are kept out at 3, 2 and 1, so only the third
  // unlock frees the lock.
  for (int held = 3; held > 0; --held) {
    SCOPED_TRACE(held);
    if (TypeParam::kTimeOuts) {
      EXPECT_FALSE(orvan_test::OnOtherThread([&] { return this->m_pLock->Lock(0); }));
    }
    EXPECT_TRUE(this->m_pLock->Unlock());
  }
  EXPECT_FALSE(this->m_pLock->Unlock());
  EXPECT_TRUE(this->FreeForOthers());
}

TYPED_TEST(LockContract, OnlyItsHolderCanUnlockIt) {
  if (!TypeParam::kReentrant) {
    GTEST_SKIP() << "any thread gives back a unit of a semaphore";
  }
  ASSERT_TRUE(this->m_pLock->Lock());
  // The refused unlock must not disturb the hold either, which the holder's own successful unlock
  // shows next.
  EXPECT_FALSE(orvan_test::OnOtherThread([&] { return this->m_pLock->Unlock(); }));
  EXPECT_TRUE(this->m_pLock->Unlock());
  EXPECT_TRUE(this->FreeForOthers());
}

// cl_SingleLock over each real lock: what it leaves behind.
TYPED_TEST(LockContract, SingleLockReleasesWhatItTook) {
  {
    cl_SingleLock guard(this->m_pLock, true);
    EXPECT_TRUE(guard.IsLocked());
    EXPECT_TRUE(guard.IsValid());
    // The guard must refuse by itself. Passed on to a semaphore of one unit, the call would wait
    // for a unit that only this thread could give back.
    EXPECT_FALSE(guard.Lock());  // not entered a second time
  }
  EXPECT_TRUE(this->FreeForOthers());
  {
    cl_SingleLock guard(this->m_pLock, false);
    EXPECT_FALSE(guard.IsLocked());
    EXPECT_FALSE(guard.Unlock());
  }
  EXPECT_TRUE(this->FreeForOthers());
  {
    cl_SingleLock guard(this->m_pLock, false);
    EXPECT_TRUE(guard.Lock());
    EXPECT_FALSE(guard.Lock());
    EXPECT_TRUE(guard.Unlock());  // one release frees it: it was entered once
    // Asked while the guard still exists, this shows that Unlock itself frees the lock and not the
    // destructor.
    EXPECT_TRUE(this->FreeForOthers());
    EXPECT_FALSE(guard.Unlock());
  }
  EXPECT_TRUE(this->FreeForOthers());
}

TYPED_TEST(LockContract, SingleLockDoesNotReleaseTwice) {
  if (!TypeParam::kReentrant) {
    GTEST_SKIP() << "needs the holder to hold the lock twice";
  }
  ASSERT_TRUE(this->m_pLock->Lock());  // the test's own hold
  {
    // The guard adds a second hold to the test's own, and its Unlock takes that one away again. If
    // its destructor released once more, the test's own unlock below would fail.
    cl_SingleLock guard(this->m_pLock, true);
    EXPECT_TRUE(guard.Unlock());
  }
  // Exactly the test's own hold is left.
  EXPECT_TRUE(this->m_pLock->Unlock());
  EXPECT_FALSE(this->m_pLock->Unlock());
}

}  // namespace
