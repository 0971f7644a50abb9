/*
 * Makes real allocations and compares snapshots of the heap counters taken before and after them.
 * The shared fixture skips in a build whose heap is not watched and otherwise makes sure that the
 * counting hook is installed. Some tests put a hook of their own in front with SetAllocHook, which
 * hands back the hook it replaces; the new hook has to pass each event on to that one, or the
 * counters would stand still, and it is taken out again afterwards. The counters belong to the
 * whole process, so on a watched heap the tests rely on differences and not on absolute values.
 */
#include "memory/AllocHook.h"
#include "memory/MemoryStatistics.h"
#include "support/race.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

namespace orvan {
namespace {

// Called through volatile pointers, so that no optimiser pairs a malloc with
// its free and drops both.
void* (*volatile g_Malloc)(std::size_t) = &std::malloc;
void* (*volatile g_Realloc)(void*, std::size_t) = &std::realloc;
void (*volatile g_Free)(void*) = &std::free;
// new and delete may be paired and dropped too, unless the block is stored.
void* volatile g_Sink = nullptr;
template <class T>
T* Keep(T* block) {
  g_Sink = block;
  return block;
}

// The fields are unsigned, so a difference of two snapshots stays right even when a counter has
// wrapped in between. The four values are read one after the other, so they fit together only
// while no other thread allocates.
struct st_Counts {
  unsigned int current;
  unsigned int allocs;
  unsigned int frees;
  unsigned int total;
  static st_Counts Now() {
    return {cl_MemoryStatistics::GetCurrentMemorySize(), cl_MemoryStatistics::GetAllocCount(),
            cl_MemoryStatistics::GetFreeCount(), cl_MemoryStatistics::GetTotalAllocationSize()};
  }
};

class AllocationHook : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!IsAllocHookBuilt()) {
      GTEST_SKIP() << "this build does not watch the heap (sanitizer run-time or "
                      "ORVAN_KERNEL_ALLOC_HOOK=OFF)";
    }
    // A fatal failure in SetUp keeps the test body from running. The call is repeated for each
    // test, so it has to succeed on an installed hook too.
    ASSERT_TRUE(cl_MemoryStatistics::InstallHook());
  }
};

// The counters go by the usable size of a block, not by the size asked for. If the two blocks hold
// 104 and 152 bytes, the current size rises by 104, then stands 152 above the start, and the total
// grows by 256. The reallocation counts as one allocation and one free, which makes two of each.
TEST_F(AllocationHook, CountsAllocationReallocationAndFreeByBlockSize) {
  st_Counts const before = st_Counts::Now();
  void* block = g_Malloc(100);
  ASSERT_NE(block, nullptr);
  // Has to be asked before the realloc, which may give this block away.
  std::size_t const first = malloc_usable_size(block);
  st_Counts const allocated = st_Counts::Now();
  block = g_Realloc(block, 150);
  ASSERT_NE(block, nullptr);
  std::size_t const second = malloc_usable_size(block);
  st_Counts const reallocated = st_Counts::Now();
  g_Free(block);
  st_Counts const after = st_Counts::Now();

  EXPECT_EQ(allocated.current - before.current, first);
  EXPECT_EQ(reallocated.current - before.current, second);
  EXPECT_EQ(after.current, before.current);
  EXPECT_EQ(after.allocs - before.allocs, 2u);
  EXPECT_EQ(after.frees - before.frees, 2u);
  EXPECT_EQ(after.total - before.total, first + second);
  // Only a lower bound, as the peak may come from an earlier moment of the process.
  EXPECT_GE(cl_MemoryStatistics::GetMaximumMemorySize(), reallocated.current);
}

// Were the hook chained to itself by the second install, the one malloc below would count twice.
TEST_F(AllocationHook, InstallsOnce) {
  t_AllocHook const installed = GetAllocHook();
  EXPECT_TRUE(cl_MemoryStatistics::InstallHook());
  EXPECT_EQ(GetAllocHook(), installed);
  st_Counts const before = st_Counts::Now();
  g_Free(g_Malloc(24));
  EXPECT_EQ(st_Counts::Now().allocs - before.allocs, 1u);
}

// Every entry of the malloc family and of operator new is counted, and each
// free balances its allocation.
struct st_Form {
  char const* name;
  void (*run)();
};

st_Form const kForms[] = {
    {"calloc", [] { g_Free(std::calloc(3, 40)); }},
    {"posix_memalign",
     [] {
       void* block = nullptr;
       // A fatal check returns from this lambda alone, which is why it must return void; the test
       // that runs it still goes on to its comparisons.
       ASSERT_EQ(posix_memalign(&block, 64, 100), 0);
       g_Free(block);
     }},
    {"aligned_alloc", [] { g_Free(std::aligned_alloc(128, 256)); }},
    {"memalign", [] { g_Free(memalign(32, 70)); }},
    {"valloc", [] { g_Free(valloc(10)); }},
    {"reallocarray",
     [] {
       // With a null block this allocates, and the second call resizes, so this form counts two
       // allocations and two frees.
       void* block = reallocarray(nullptr, 4, 25);
       ASSERT_NE(block, nullptr);
       g_Free(reallocarray(block, 8, 25));
     }},
    {"operator new", [] { delete Keep(new (std::nothrow) long long(5)); }},
    {"operator new[]", [] { delete[] Keep(new char[77]); }},
    {"aligned operator new",
     [] {
       // An alignment above the default one of operator new selects its aligned overload.
       struct alignas(64) Wide {
         char bytes[64];
       };
       delete Keep(new Wide);
     }},
};

class AllocationHookForms : public AllocationHook, public ::testing::WithParamInterface<st_Form> {};

TEST_P(AllocationHookForms, CountsAndBalances) {
  st_Counts const before = st_Counts::Now();
  GetParam().run();
  st_Counts const after = st_Counts::Now();
  EXPECT_EQ(after.current, before.current);
  // Without this check a form that is not watched at all would pass, with no allocations and no
  // frees.
  EXPECT_GE(after.allocs - before.allocs, 1u);
  EXPECT_EQ(after.allocs - before.allocs, after.frees - before.frees);
}

// Test names may not hold spaces or brackets: "operator new[]" becomes "operator_new__", still
// distinct from "operator_new".
INSTANTIATE_TEST_SUITE_P(Forms, AllocationHookForms, ::testing::ValuesIn(kForms),
                         [](auto const& info) {
                           std::string name = info.param.name;
                           for (char& c : name) {
                             if (c == ' ' || c == '[' || c == ']') c = '_';
                           }
                           return name;
                         });

// A hook of the test's own, chained in front of the counting hook. It
// allocates nothing: what a hook allocates is not seen by any hook.
struct st_Seen {
  en_AllocOperation operation;
  void* block;
  std::size_t size;
  void* oldBlock;
  std::size_t oldSize;
};
constexpr std::size_t kRefusedSize = 12345;
t_AllocHook g_Next = nullptr;
st_Seen g_Seen[8];
std::atomic<int> g_SeenCount{0};
std::atomic<bool> g_Recording{false};

bool Recorder(st_AllocEvent const& event) {
  bool allow = true;
  if (g_Recording.load()) {
    // Gives each event an index of its own, also across threads. Events past the eighth are
    // counted but not stored.
    int const n = g_SeenCount.fetch_add(1);
    if (n < 8) {
      g_Seen[n] = {event.m_Operation, event.m_pBlock, event.m_Size, event.m_pOldBlock,
                   event.m_OldSize};
    }
    // The hook is told the block's usable size, which may be rounded up: 12345 bytes asked for may
    // arrive as 12360. Hence a range and not an exact match.
    allow = !(event.m_Operation == ALLOC_OP_ALLOCATE && event.m_Size >= kRefusedSize &&
              event.m_Size < kRefusedSize + 64);
  }
  // Called before the verdicts are joined, so that the next hook sees a refused allocation too. A
  // short-circuit would hide it, and the free that follows would then unbalance the counters.
  bool const next = g_Next ? g_Next(event) : true;
  return allow && next;
}

class AllocationHookChain : public AllocationHook {
 protected:
  void SetUp() override {
    AllocationHook::SetUp();
    // A skip in the base SetUp only returns from that function, so it has to be asked for here.
    // TearDown runs after a skip as well and must not remove a hook that was never set.
    if (IsSkipped()) return;
    g_SeenCount = 0;
    g_Next = SetAllocHook(&Recorder);
  }
  void TearDown() override {
    if (IsSkipped()) return;
    g_Recording = false;
    EXPECT_EQ(SetAllocHook(g_Next), &Recorder);
  }
};

TEST_F(AllocationHookChain, ReportsEachOperationWithItsBlocksAndSizes) {
  st_Counts const before = st_Counts::Now();
  // Recording covers just the three calls, so that allocations of the test framework do not
  // disturb the exact count.
  g_Recording = true;
  void* block = g_Malloc(100);
  void* grown = g_Realloc(block, 4000);
  g_Free(grown);
  g_Recording = false;
  ASSERT_EQ(g_SeenCount.load(), 3);
  EXPECT_EQ(g_Seen[0].operation, ALLOC_OP_ALLOCATE);
  EXPECT_EQ(g_Seen[0].block, block);
  EXPECT_GE(g_Seen[0].size, 100u);
  EXPECT_EQ(g_Seen[1].operation, ALLOC_OP_REALLOCATE);
  EXPECT_EQ(g_Seen[1].block, grown);
  EXPECT_GE(g_Seen[1].size, 4000u);
  EXPECT_EQ(g_Seen[1].oldBlock, block);
  EXPECT_EQ(g_Seen[1].oldSize, g_Seen[0].size);
  EXPECT_EQ(g_Seen[2].operation, ALLOC_OP_FREE);
  EXPECT_EQ(g_Seen[2].block, grown);
  EXPECT_EQ(g_Seen[2].size, g_Seen[1].size);
  // The counting hook behind it saw the same.
  st_Counts const after = st_Counts::Now();
  EXPECT_EQ(after.allocs - before.allocs, 2u);
  EXPECT_EQ(after.current, before.current);
}

// The C library may free the block and return null, or return a new small block; either is
// accepted if the event matches. The block is then found in a different field of the event.
TEST_F(AllocationHookChain, ReallocToZeroIsAFree) {
  void* block = g_Malloc(64);
  g_Recording = true;
  void* result = g_Realloc(block, 0);
  g_Recording = false;
  g_Free(result);
  ASSERT_GE(g_SeenCount.load(), 1);
  EXPECT_EQ(g_Seen[0].operation, result ? ALLOC_OP_REALLOCATE : ALLOC_OP_FREE);
  EXPECT_EQ(result ? g_Seen[0].oldBlock : g_Seen[0].block, block);
}

TEST_F(AllocationHookChain, ARefusedAllocationFailsAndIsFreedAgain) {
  st_Counts const before = st_Counts::Now();
  g_Recording = true;
  // Cleared first, so that ENOMEM must come from the refused call, and read right after it, before
  // another call can change it.
  errno = 0;
  void* block = g_Malloc(kRefusedSize);
  int const error = errno;
  bool threw = false;
  try {
    delete[] Keep(new char[kRefusedSize]);
  } catch (std::bad_alloc const&) {
    threw = true;
  }
  g_Recording = false;
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(error, ENOMEM);
  EXPECT_TRUE(threw);
  // Only the two events of the malloc are looked at; the operator new that follows adds more.
  ASSERT_GE(g_SeenCount.load(), 2);
  EXPECT_EQ(g_Seen[0].operation, ALLOC_OP_ALLOCATE);
  EXPECT_EQ(g_Seen[1].operation, ALLOC_OP_FREE);
  EXPECT_EQ(g_Seen[1].block, g_Seen[0].block);
  EXPECT_EQ(st_Counts::Now().current, before.current);
}

// No update of the counting hook is lost while threads allocate and free at
// once: against a reference count kept by a second hook over the same
// events, with eight threads, and with more threads than the counting hook
// has slots of their own (the later ones share one).
std::atomic<long long> g_RefCurrent{0};
std::atomic<unsigned int> g_RefAllocs{0};
std::atomic<unsigned int> g_RefFrees{0};
std::atomic<unsigned int> g_RefTotal{0};
t_AllocHook g_RefNext = nullptr;

bool Reference(st_AllocEvent const& event) {
  auto const size = static_cast<long long>(event.m_Size);
  switch (event.m_Operation) {
    case ALLOC_OP_ALLOCATE:
      g_RefAllocs.fetch_add(1);
      g_RefTotal.fetch_add(static_cast<unsigned int>(event.m_Size));
      g_RefCurrent.fetch_add(size);
      break;
    case ALLOC_OP_REALLOCATE:
      g_RefAllocs.fetch_add(1);
      g_RefFrees.fetch_add(1);
      g_RefTotal.fetch_add(static_cast<unsigned int>(event.m_Size));
      // Only the change in size counts: from 104 to 152 bytes adds 48, and a shrinking block
      // subtracts.
      g_RefCurrent.fetch_add(size - static_cast<long long>(event.m_OldSize));
      break;
    case ALLOC_OP_FREE:
      g_RefFrees.fetch_add(1);
      g_RefCurrent.fetch_sub(size);
      break;
  }
  return g_RefNext ? g_RefNext(event) : true;
}

TEST_F(AllocationHook, CountsFromManyThreadsAtOnce) {
  struct st_Run {
    int threads;
    int rounds;
  };
  for (st_Run const run : {st_Run{8, 20000}, st_Run{300, 200}}) {
    SCOPED_TRACE(run.threads);
    // Set before the first snapshot, so that both counts cover the same events. The reference
    // knows nothing of blocks made earlier, so only its differences mean something.
    g_RefNext = SetAllocHook(&Reference);
    st_Counts const before = st_Counts::Now();
    long long const refBefore = g_RefCurrent.load();
    unsigned int const refAllocsBefore = g_RefAllocs.load();
    unsigned int const refFreesBefore = g_RefFrees.load();
    unsigned int const refTotalBefore = g_RefTotal.load();
    int const rounds = run.rounds;
    test::RunTogether(run.threads, [rounds](int thread) {
      for (int i = 0; i < rounds; ++i) {
        // The sizes run from 16 to 215 and then from 32 to 331, so blocks both grow and shrink.
        void* block = g_Malloc(static_cast<std::size_t>(16 + (i + thread) % 200));
        block = g_Realloc(block, static_cast<std::size_t>(32 + i % 300));
        g_Free(block);
      }
    });
    EXPECT_EQ(SetAllocHook(g_RefNext), &Reference);
    st_Counts const after = st_Counts::Now();
    // Eight threads of 20000 rounds make at least 320000 allocations. Starting threads may add
    // some, which the reference sees as well, so the comparisons below are exact.
    EXPECT_GE(after.allocs - before.allocs, 2u * static_cast<unsigned int>(run.threads * rounds));
    EXPECT_EQ(after.allocs - before.allocs, g_RefAllocs.load() - refAllocsBefore);
    EXPECT_EQ(after.frees - before.frees, g_RefFrees.load() - refFreesBefore);
    EXPECT_EQ(after.total - before.total, g_RefTotal.load() - refTotalBefore);
    // The unsigned difference is read as signed, since the current size may have fallen: 40 bytes
    // less gives 4294967256, which becomes -40 like the reference.
    EXPECT_EQ(static_cast<long long>(static_cast<int>(after.current - before.current)),
              g_RefCurrent.load() - refBefore);
  }
}

// Stands outside the fixture, which would skip in just the builds this test is for. No hook has
// ever counted there, so the count can be compared with zero itself.
TEST(AllocationHookAbsent, IsNeverCalledWhereTheHeapIsNotWatched) {
  if (IsAllocHookBuilt()) GTEST_SKIP() << "this build watches the heap";
  EXPECT_FALSE(cl_MemoryStatistics::InstallHook());
  EXPECT_EQ(cl_MemoryStatistics::GetAllocCount(), 0u);
  g_Free(g_Malloc(10));
  EXPECT_EQ(cl_MemoryStatistics::GetAllocCount(), 0u);
}

}  // namespace
}  // namespace orvan
