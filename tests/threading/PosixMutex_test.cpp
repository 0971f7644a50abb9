// Mutexes: names shared between objects and processes, initial ownership,
// abandonment by a thread or a process, and what named objects leave behind.
#include "sync_test_support.h"
#include "threading/PosixSync.h"
#include "threading/SyncObjects.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

using orvan::kernel::cl_KernelObjectsFactory;
using orvan::kernel::cl_PosixEvent;
using orvan::kernel::cl_PosixMutex;
using orvan::kernel::cl_PosixSemaphore;
using orvan::kernel::i_ComplexSyncObject;
using orvan::kernel::PosixObjectName;
using orvan_test::OnOtherThread;
using orvan_test::UniqueName;

// A t_Mutex gives its object back through the factory's ReleaseMutex instead of deleting it, so it
// may own only pointers that came from the factory's GetMutex.
struct st_MutexDeleter {
  void operator()(i_ComplexSyncObject* p) const { cl_KernelObjectsFactory::ReleaseMutex(p); }
};
using t_Mutex = std::unique_ptr<i_ComplexSyncObject, st_MutexDeleter>;

// An empty text is passed on as a null pointer, which asks for an unnamed mutex; any other text is
// the shared name. The result owns the object, so resetting it closes that handle.
t_Mutex GetMutex(std::string const& name, bool bInitialOwner) {
  return t_Mutex(
      cl_KernelObjectsFactory::GetMutex(name.empty() ? nullptr : name.c_str(), bInitialOwner));
}

TEST(PosixMutex, TwoObjectsOfOneNameExcludeEachOther) {
  std::string const name = UniqueName("mutex");
  t_Mutex first = GetMutex(name, false);
  t_Mutex second = GetMutex(name, false);
  ASSERT_TRUE(first->IsValid());
  ASSERT_TRUE(second->IsValid());
  ASSERT_TRUE(first->Lock());
  // These attempts have to come from another thread: the mutex is re-entrant, so the thread that
  // locked first would get in through second as well.
  EXPECT_FALSE(OnOtherThread([&] { return second->Lock(0); }));
  EXPECT_FALSE(OnOtherThread([&] { return second->Lock(20); }));
  EXPECT_TRUE(second->Lock(0));  // the same owner: re-entrant through either object
  // The two holds were taken through different objects but belong to one mutex, so two unlocks are
  // needed before another thread can take it.
  EXPECT_TRUE(second->Unlock());
  EXPECT_TRUE(first->Unlock());
  EXPECT_TRUE(OnOtherThread([&] { return second->Lock(0) && second->Unlock(); }));
}

TEST(PosixMutex, InitialOwnerOwnsANewMutex) {
  for (bool bNamed : {false, true}) {
    SCOPED_TRACE(bNamed);
    t_Mutex mutex = GetMutex(bNamed ? UniqueName("owner") : std::string(), true);
    EXPECT_FALSE(OnOtherThread([&] { return mutex->Lock(0); }));
    // Initial ownership counts as exactly one hold: the first unlock succeeds and the second has
    // nothing left to release.
    EXPECT_TRUE(mutex->Unlock());
    EXPECT_FALSE(mutex->Unlock());
    EXPECT_TRUE(OnOtherThread([&] { return mutex->Lock(0) && mutex->Unlock(); }));
  }
}

TEST(PosixMutex, InitialOwnerDoesNotOwnAnExistingMutex) {
  std::string const name = UniqueName("existing");
  t_Mutex existing = GetMutex(name, false);
  EXPECT_TRUE(OnOtherThread([&] {
    t_Mutex again = GetMutex(name, true);
    // This has to be asked first. The lock on the next line would also succeed if this thread
    // already owned the mutex, so only a failing unlock shows that asking for initial ownership
    // had no effect.
    bool const bNotOwner = !again->Unlock();
    bool const bFree = existing->Lock(0) && existing->Unlock();
    return bNotOwner && bFree;
  }));
}

TEST(PosixMutex, ThreadThatEndsHoldingItAbandonsIt) {
  // Each case pairs a kind of mutex with the time-out of the first lock after the abandonment.
  // Zero, a short wait and the largest value must all give the same report.
  struct st_Case {
    bool m_bNamed;
    unsigned int m_Timeout;
  };
  for (st_Case const c : {st_Case{false, 0xFFFFFFFFu}, st_Case{false, 0}, st_Case{false, 100},
                          st_Case{true, 0xFFFFFFFFu}, st_Case{true, 0}, st_Case{true, 100}}) {
    SCOPED_TRACE(testing::Message() << "named " << c.m_bNamed << " timeout " << c.m_Timeout);
    t_Mutex mutex = GetMutex(c.m_bNamed ? UniqueName("abandon") : std::string(), false);
    // The thread locks and ends without unlocking. Joining it first makes sure the owner is gone
    // before the next attempt, so the result does not depend on timing.
    std::thread([&] { EXPECT_TRUE(mutex->Lock()); }).join();
    EXPECT_FALSE(mutex->Lock(c.m_Timeout));  // reported as abandoned, and not held
    EXPECT_FALSE(mutex->Unlock());
    // The abandonment is reported once. The failed attempt left the mutex free, so the next one
    // takes it as usual, even with a time-out of zero.
    EXPECT_TRUE(mutex->Lock(0));
    EXPECT_TRUE(mutex->Unlock());
  }
}

TEST(PosixMutex, ProcessThatEndsHoldingItAbandonsIt) {
  std::string const name = UniqueName("crash");
  t_Mutex mutex = GetMutex(name, false);
  int const code = orvan_test::RunInChild([&] {
    cl_PosixMutex child(name.c_str(), false);
    if (!child.Lock(0)) {
      return 1;
    }
    // Returning from the lambda would run the destructor of child. _exit skips it, so the process
    // ends with the mutex still locked and its handle never closed.
    _exit(0);  // ends holding it
  });
  ASSERT_EQ(code, 0);
  // The parent has kept its own handle open since before the child started, so the same mutex is
  // still there to report the abandonment.
  EXPECT_FALSE(mutex->Lock());
  EXPECT_TRUE(mutex->Lock(0));
  EXPECT_TRUE(mutex->Unlock());
}

TEST(PosixMutex, AnotherProcessCannotTakeItWhileHeld) {
  std::string const name = UniqueName("held");
  t_Mutex mutex = GetMutex(name, true);
  EXPECT_EQ(orvan_test::RunInChild([&] {
              // The child also asks for initial ownership. As the mutex already exists, that must
              // give it a valid object but no hold, so both of its attempts time out.
              cl_PosixMutex child(name.c_str(), true);
              return child.IsValid() && !child.Lock(0) && !child.Lock(20) ? 0 : 1;
            }),
            0);
  ASSERT_TRUE(mutex->Unlock());
  EXPECT_EQ(orvan_test::RunInChild([&] {
              cl_PosixMutex child(name.c_str(), false);
              return child.Lock(0) && child.Unlock() ? 0 : 1;
            }),
            0);
}

// Processes that open one new name at the same moment all get one mutex,
// which excludes them from each other.
TEST(PosixMutex, ProcessesOpeningANewNameAtOnceShareOneMutex) {
  constexpr int kChildren = 4;
  constexpr int kRounds = 500;
  std::string const name = UniqueName("race");
  // This block lies in memory that the parent and all children see. m_Ready and m_Go form the
  // starting gate, m_Inside is 1 while a process holds the mutex, and m_Counter is deliberately
  // not atomic, so that lost updates show up in the total.
  struct st_Shared {
    std::atomic<int> m_Ready;
    std::atomic<int> m_Go;
    std::atomic<int> m_Inside;
    long long m_Counter;
  };
  // The mapping must be shared and must exist before the children start. With a private one each
  // process would change its own copy, and the parent would wait for m_Ready without end.
  void* page =
      mmap(nullptr, sizeof(st_Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  auto* shared = new (page) st_Shared{};
  std::vector<pid_t> children;
  for (int i = 0; i < kChildren; ++i) {
    children.push_back(orvan_test::StartChild([&] {
      // Each child reports in and then spins until the gate opens. The mutex is constructed only
      // after that, so the children create or open the new name as close together as possible.
      ++shared->m_Ready;
      while (shared->m_Go.load() == 0) {
      }
      cl_PosixMutex mutex(name.c_str(), false);
      // The exit codes tell the failures apart: 2 for no valid object, 3 for a failed lock, 4 for
      // two processes inside at once.
      if (!mutex.IsValid()) {
        return 2;
      }
      for (int round = 0; round < kRounds; ++round) {
        if (!mutex.Lock()) {
          return 3;
        }
        // exchange returns the old value, so anything but 0 means another process is between its
        // own lock and unlock.
        if (shared->m_Inside.exchange(1) != 0) {
          return 4;
        }
        shared->m_Counter = shared->m_Counter + 1;
        shared->m_Inside.store(0);
        mutex.Unlock();
      }
      return 0;
    }));
  }
  while (shared->m_Ready.load() < kChildren) {
  }
  shared->m_Go.store(1);
  for (pid_t child : children) {
    EXPECT_EQ(orvan_test::WaitChild(child), 0);
  }
  // Four children with 500 rounds each must give 2000. A smaller total means that updates were
  // lost or that a child stopped early.
  EXPECT_EQ(shared->m_Counter, static_cast<long long>(kChildren) * kRounds);
  // Every handle closed: the object is gone.
  EXPECT_FALSE(orvan_test::SharedObjectExists(PosixObjectName(name.c_str())));
  munmap(page, sizeof(st_Shared));
}

TEST(PosixMutex, LastHandleTakesTheObjectAway) {
  std::string const name = UniqueName("cleanup");
  std::string const systemName = PosixObjectName(name.c_str());
  t_Mutex first = GetMutex(name, false);
  t_Mutex second = GetMutex(name, false);
  EXPECT_TRUE(orvan_test::SharedObjectExists(systemName));
  first.reset();
  EXPECT_TRUE(orvan_test::SharedObjectExists(systemName));
  second.reset();
  EXPECT_FALSE(orvan_test::SharedObjectExists(systemName));
  // The name makes a fresh mutex afterwards.
  t_Mutex again = GetMutex(name, true);
  // The unlock succeeds only if this call made the mutex, since initial ownership has no effect on
  // an existing one.
  EXPECT_TRUE(again->Unlock());
}

TEST(PosixMutex, ObjectLeftByACrashIsReusedAfreshAndThenTakenAway) {
  std::string const name = UniqueName("leftover");
  std::string const systemName = PosixObjectName(name.c_str());
  ASSERT_EQ(orvan_test::RunInChild([&]() -> int {
              auto* leaked = new cl_PosixMutex(name.c_str(), true);
              _exit(leaked->IsValid() ? 0 : 1);  // ends without closing
            }),
            0);
  EXPECT_TRUE(orvan_test::SharedObjectExists(systemName));
  {
    t_Mutex mutex = GetMutex(name, false);
    ASSERT_TRUE(mutex->IsValid());
    // The child ended as owner, yet no abandonment is reported here. Unlike in
    // ProcessThatEndsHoldingItAbandonsIt, no handle was open when this one was made, so the old
    // state is not carried over.
    EXPECT_TRUE(mutex->Lock(0));  // a fresh mutex: nobody held a handle
    EXPECT_TRUE(mutex->Unlock());
  }
  EXPECT_FALSE(orvan_test::SharedObjectExists(systemName));
}

TEST(PosixMutex, ReleasingAnOwnedMutexIsSafe) {
  // The owning thread goes on and ends after the mutex is gone.
  std::thread([] {
    for (bool bNamed : {false, true}) {
      t_Mutex mutex = GetMutex(bNamed ? UniqueName("owned") : std::string(), true);
      // With initial ownership this is the second hold, so the mutex is destroyed while it is held
      // twice.
      EXPECT_TRUE(mutex->Lock());
      mutex.reset();
      // These small allocations are likely to reuse memory that was just freed, so a late access
      // to the destroyed mutex would have something to damage.
      std::vector<std::unique_ptr<int>> churn;
      for (int i = 0; i < 100; ++i) {
        churn.push_back(std::make_unique<int>(i));
      }
    }
  }).join();
}

TEST(PosixMutex, NameOfAnotherKindGivesNoObject) {
  std::string const name = UniqueName("kind");
  {
    t_Mutex mutex = GetMutex(name, false);
    cl_PosixEvent event(name.c_str(), false, false);
    cl_PosixSemaphore semaphore(name.c_str(), 0, 1);
    EXPECT_FALSE(event.IsValid());
    EXPECT_FALSE(semaphore.IsValid());
    // Also from a process of its own.
    EXPECT_EQ(orvan_test::RunInChild(
                  [&] { return cl_PosixEvent(name.c_str(), true, true).IsValid() ? 1 : 0; }),
              0);
  }
  // The inner scope has closed the mutex, so the name is free again and may now belong to an
  // event. From here on a mutex of that name is refused.
  cl_PosixEvent event(name.c_str(), false, false);
  EXPECT_TRUE(event.IsValid());
  EXPECT_FALSE(GetMutex(name, false)->IsValid());
}

TEST(PosixMutex, InvalidObjectsFailEveryOperation) {
  std::string const name = UniqueName("invalid");
  cl_PosixEvent holder(name.c_str(), false, false);
  // The two objects are invalid for different reasons: the mutex because an event already has its
  // name, the semaphore because its initial count of 3 exceeds its maximum of 2.
  cl_PosixMutex mutex(name.c_str(), true);
  cl_PosixSemaphore semaphore(nullptr, 3, 2);
  i_ComplexSyncObject* const invalid[] = {&mutex, &semaphore};
  for (i_ComplexSyncObject* object : invalid) {
    int previous = -7;
    EXPECT_FALSE(object->IsValid());
    // The form without a time-out must return at once too; on an invalid object there is nothing
    // to wait for.
    EXPECT_FALSE(object->Lock());
    EXPECT_FALSE(object->Lock(0));
    EXPECT_FALSE(object->Lock(10));
    EXPECT_FALSE(object->Unlock());
    EXPECT_FALSE(object->Unlock(1, &previous));
    EXPECT_EQ(previous, -7);
  }
}

TEST(PosixMutex, CountedUnlockIsNotOfferedButSucceeds) {
  t_Mutex mutex = GetMutex(std::string(), true);
  int previous = -7;
  // The call reports success but leaves previous at its marker value, so a true result here does
  // not mean that a hold was released.
  EXPECT_TRUE(mutex->Unlock(2, &previous));
  EXPECT_EQ(previous, -7);
  EXPECT_TRUE(mutex->Unlock());  // still held once: the counted form changed nothing
  EXPECT_FALSE(mutex->Unlock());
}

}  // namespace
