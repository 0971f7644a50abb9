// Mutexes: names shared between objects and processes, initial ownership,
// abandonment by a thread or a process, and what named objects leave behind.
#include "sync_test_support.h"
#include "threading/PosixSync.h"
#include "threading/SyncObjects.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <atomic>
#include <fstream>
#include <functional>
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

// A process that ends without closing leaves its object behind; the next
// opener of the name reuses it and its last handle takes it away. A mutex
// that was held when its holder ended is abandoned, whether or not another
// process had the name open: the next wait fails and frees it.
TEST(PosixMutex, ObjectLeftByACrashIsReusedAndThenTakenAway) {
  struct st_Case {
    char const* m_What;
    bool m_bHeld;            // the process that ended held the mutex
    bool m_bOpenedAgain;     // and one more process opened the name and ended without waiting
    bool m_bInitialOwner;    // of the next opener
    unsigned int m_Timeout;  // of the next opener's first wait
    bool m_bOwnsAtOnce;      // what the next opener's Unlock right after opening gives
    bool m_bFirstWait;       // what its first wait gives
  };
  st_Case const cases[] = {
      {"free", false, false, false, 0, false, true},
      {"free, initial owner", false, false, true, 0, true, true},
      {"held", true, false, false, 0, false, false},
      {"held, waiting without limit", true, false, false, 0xFFFFFFFFu, false, false},
      {"held, waiting 50 ms", true, false, false, 50, false, false},
      {"held, initial owner", true, false, true, 0, false, false},
      {"held, opened again", true, true, false, 0, false, false},
  };
  for (st_Case const& c : cases) {
    SCOPED_TRACE(c.m_What);
    std::string const name = UniqueName("leftover");
    std::string const systemName = PosixObjectName(name.c_str());
    auto endWithoutClosing = [&](bool bHold) {
      return orvan_test::RunInChild([&]() -> int {
        auto* leaked = new cl_PosixMutex(name.c_str(), false);
        _exit(leaked->IsValid() && (!bHold || leaked->Lock(0)) ? 0 : 1);
      });
    };
    ASSERT_EQ(endWithoutClosing(c.m_bHeld), 0);
    if (c.m_bOpenedAgain) {
      ASSERT_EQ(endWithoutClosing(false), 0);
    }
    EXPECT_TRUE(orvan_test::SharedObjectExists(systemName));
    {
      t_Mutex mutex = GetMutex(name, c.m_bInitialOwner);
      ASSERT_TRUE(mutex->IsValid());
      EXPECT_EQ(mutex->Unlock(), c.m_bOwnsAtOnce);
      EXPECT_EQ(mutex->Lock(c.m_Timeout), c.m_bFirstWait);
      if (!c.m_bFirstWait) {
        EXPECT_FALSE(mutex->Unlock());  // a failed wait does not hold it
        EXPECT_TRUE(mutex->Lock(0));    // and reports the abandonment once
      }
      EXPECT_TRUE(mutex->Unlock());
      EXPECT_FALSE(mutex->Unlock());
    }
    EXPECT_FALSE(orvan_test::SharedObjectExists(systemName));
  }
}

/// Starts a child that is PID 1, with thread ID 1, of a PID namespace of its
/// own, as the first process of a container is, and runs `body` there. Its
/// process ID as this process sees it goes to `*pOuterPid` if given.
/// REQUIRES: the caller may make PID namespaces.
pid_t StartInPidNamespace(std::function<int()> const& body,
                          std::atomic<pid_t>* pOuterPid = nullptr) {
  return orvan_test::StartChild([&body, pOuterPid] {
    if (unshare(CLONE_NEWPID) != 0) {
      return 90;
    }
    pid_t const first = orvan_test::StartChild([&body] {
      // The first process of a namespace ignores the alarm that bounds a
      // child: it ends with its parent instead.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      return gettid() == 1 ? body() : 91;
    });
    if (pOuterPid != nullptr) {
      pOuterPid->store(first);
    }
    return orvan_test::WaitChild(first);
  });
}

bool MayMakePidNamespaces() {
  return orvan_test::RunInChild([] { return unshare(CLONE_NEWPID) == 0 ? 0 : 1; }) == 0;
}

/// Whether process `pid` sleeps in a futex wait, as a thread does that waits
/// for a lock.
bool SleepsInFutexWait(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  if (!(file >> number)) {
    return false;  // "running", or gone
  }
#ifdef SYS_futex_time64
  if (number == SYS_futex_time64) {
    return true;
  }
#endif
  return number == SYS_futex;
}

// Processes of separate PID namespaces that share /dev/shm (containers,
// sandboxes) have the same thread IDs: the first process of each is thread 1.
TEST(PosixMutex, HoldersInSeparatePidNamespacesExcludeEachOther) {
  if (!MayMakePidNamespaces()) {
    GTEST_SKIP() << "making a PID namespace needs CAP_SYS_ADMIN (run the test as root)";
  }
  std::string const name = UniqueName("pidns");
  void* page = mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE,
                    MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  auto* step = new (page) std::atomic<int>(0);
  auto waitFor = [step](int value) {
    while (step->load() < value) {
      std::this_thread::yield();
    }
  };
  pid_t const holder = StartInPidNamespace([&] {
    cl_PosixMutex mutex(name.c_str(), false);
    bool const bLocked = mutex.Lock(0);
    step->store(1);
    waitFor(2);
    bool const bUnlocked = bLocked && mutex.Unlock();
    step->store(3);
    return bUnlocked ? 0 : 1;
  });
  pid_t const other = StartInPidNamespace([&] {
    waitFor(1);
    cl_PosixMutex mutex(name.c_str(), false);
    bool const bExcluded = !mutex.Lock(0) && !mutex.Unlock();
    step->store(2);
    waitFor(3);
    bool const bFreeAgain = mutex.Lock(0) && mutex.Unlock();
    return !bExcluded ? 1 : bFreeAgain ? 0 : 2;
  });
  EXPECT_EQ(orvan_test::WaitChild(other), 0) << "1: it took or released the held mutex";
  EXPECT_EQ(orvan_test::WaitChild(holder), 0);
  munmap(page, sizeof(std::atomic<int>));
}

// The kernel tells a robust mutex that its holder ended by comparing thread
// IDs; a waiter that is killed in its wait must not make the mutex of a
// holder of the same thread ID in another namespace count as abandoned.
TEST(PosixMutex, WaiterKilledInAnotherPidNamespaceLeavesItHeld) {
  if (!MayMakePidNamespaces()) {
    GTEST_SKIP() << "making a PID namespace needs CAP_SYS_ADMIN (run the test as root)";
  }
  std::string const name = UniqueName("pidns-kill");
  struct st_Shared {
    std::atomic<int> m_Step;
    std::atomic<pid_t> m_Waiter;
  };
  void* page =
      mmap(nullptr, sizeof(st_Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  auto* shared = new (page) st_Shared{};
  auto waitFor = [shared](int value) {
    while (shared->m_Step.load() < value) {
      std::this_thread::yield();
    }
  };
  pid_t const holder = StartInPidNamespace([&] {
    cl_PosixMutex mutex(name.c_str(), false);
    bool const bLocked = mutex.Lock(0);
    shared->m_Step.store(1);
    waitFor(2);
    return bLocked && mutex.Unlock() ? 0 : 1;
  });
  pid_t const waiter = StartInPidNamespace(
      [&] {
        waitFor(1);
        cl_PosixMutex mutex(name.c_str(), false);
        mutex.Lock();  // killed while it waits
        return 0;
      },
      &shared->m_Waiter);
  waitFor(1);
  int status = 0;
  pid_t ended = 0;
  while (shared->m_Waiter.load() == 0 || !SleepsInFutexWait(shared->m_Waiter.load())) {
    ended = waitpid(waiter, &status, WNOHANG);
    if (ended != 0) {
      break;
    }
    std::this_thread::yield();
  }
  EXPECT_EQ(ended, 0) << "the waiter did not wait";
  if (ended == 0) {
    kill(shared->m_Waiter.load(), SIGKILL);
    orvan_test::WaitChild(waiter);
  }
  {
    t_Mutex mutex = GetMutex(name, false);
    bool const bFirst = mutex->Lock(0);
    bool const bSecond = mutex->Lock(0);
    EXPECT_FALSE(bFirst);
    EXPECT_FALSE(bSecond) << "the killed waiter made the held mutex free";
  }
  shared->m_Step.store(2);
  EXPECT_EQ(orvan_test::WaitChild(holder), 0) << "1: the holder lost the mutex";
  munmap(page, sizeof(st_Shared));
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
