/*
 * Checks the registry of traced heap blocks by allocating blocks, asking about addresses in and
 * around them, and freeing them again. Finds expects a given block start and size around an
 * address, FindsAny asks whether some block holds it, and IsTracedBlockStart accepts the first
 * byte alone. Blocks are freed with the alignment they were allocated with. After a free the old
 * pointers serve only as addresses to look up and are never dereferenced. Later tests add threads,
 * root objects made with new and, under AddressSanitizer, the leak report.
 */
#include "base.h"
#include "support/traced_blocks.h"
#include "tracedheap_p.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

namespace orvan {
namespace {

struct Block {
  char* start;
  std::size_t size;
};

using test::Finds;
using test::FindsAny;

TEST(TracedHeap, FindsTheBlockAroundEveryInteriorAddress) {
  auto* block = static_cast<char*>(detail::AllocateTracedBlock(40, alignof(std::max_align_t)));
  ASSERT_NE(block, nullptr);
  // First byte, two inner ones and the last: 39 is the highest offset inside 40 bytes.
  for (std::size_t offset : {0u, 1u, 8u, 39u}) {
    EXPECT_TRUE(Finds(block + offset, block, 40)) << offset;
  }
  EXPECT_FALSE(Finds(block + 40, block, 40));  // one past the end is not inside
  int onStack = 0;
  EXPECT_FALSE(FindsAny(&onStack));
  detail::FreeTracedBlock(block, alignof(std::max_align_t));
  EXPECT_FALSE(FindsAny(block));
}

TEST(TracedHeap, KnowsBlockStartsExactly) {
  auto* block = static_cast<char*>(detail::AllocateTracedBlock(40, alignof(std::max_align_t)));
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(detail::IsTracedBlockStart(block));
  EXPECT_FALSE(detail::IsTracedBlockStart(block + 1));  // inside, but not its start
  EXPECT_FALSE(detail::IsTracedBlockStart(block + 39));
  int onStack = 0;
  EXPECT_FALSE(detail::IsTracedBlockStart(&onStack));
  EXPECT_FALSE(detail::IsTracedBlockStart(nullptr));
  detail::FreeTracedBlock(block, alignof(std::max_align_t));
  EXPECT_FALSE(detail::IsTracedBlockStart(block));
}

// Random inserts and removals exercise the probe runs of the table, where a
// removal must not lose the blocks behind it.
TEST(TracedHeap, StaysExactUnderChurn) {
  // The fixed seed repeats the same sequence of sizes and victims on every run.
  std::mt19937 random(12345);
  std::vector<Block> live;
  for (int round = 0; round < 20000; ++round) {
    // Allocates about two times in three, so `live` grows to roughly 6,700 blocks over the 20000
    // rounds. The empty check also keeps `random() % live.size()` from dividing by zero.
    if (live.empty() || random() % 3 != 0) {
      std::size_t const size = 1 + random() % 200;
      auto* start = static_cast<char*>(detail::AllocateTracedBlock(size, 16));
      ASSERT_NE(start, nullptr);
      live.push_back({start, size});
    } else {
      std::size_t const victim = random() % live.size();
      detail::FreeTracedBlock(live[victim].start, 16);
      // The last entry fills the gap, so a removal moves one element; the order of `live` does not
      // matter.
      live[victim] = live.back();
      live.pop_back();
    }
  }
  for (Block const& b : live) {
    ASSERT_TRUE(Finds(b.start + b.size - 1, b.start, b.size));
    ASSERT_TRUE(detail::IsTracedBlockStart(b.start));  // found along its probe run
  }
  // All blocks go before the first check, so the two loops below look into a table that should
  // hold none of them.
  for (Block const& b : live) detail::FreeTracedBlock(b.start, 16);
  for (Block const& b : live) EXPECT_FALSE(FindsAny(b.start));
  for (Block const& b : live) EXPECT_FALSE(detail::IsTracedBlockStart(b.start));
}

TEST(TracedHeap, ThreadsAllocateAndFreeConcurrently) {
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  // Sized before the threads start and not resized later: each thread appends only to its own
  // `kept[t]`, so no lock is needed.
  std::vector<std::vector<Block>> kept(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&kept, t] {
      for (int i = 0; i < 5000; ++i) {
        auto* a = static_cast<char*>(detail::AllocateTracedBlock(24, 16));
        auto* b = static_cast<char*>(detail::AllocateTracedBlock(48, 16));
        detail::FreeTracedBlock(a, 16);
        // Keeps every tenth block, 500 per thread and 2000 in all, to be checked after the
        // concurrent frees around them.
        if (i % 10 == 0) {
          kept[t].push_back({b, 48});
        } else {
          detail::FreeTracedBlock(b, 16);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (auto& blocks : kept) {
    for (Block const& b : blocks) {
      EXPECT_TRUE(Finds(b.start + 47, b.start, 48));
      detail::FreeTracedBlock(b.start, 16);
    }
  }
}

// A block larger than the stretch of address space one bitmap word, or one
// page of the bitmap, covers: the search for its start walks back over many.
TEST(TracedHeap, FindsTheStartOfALargeBlockFromDeepInside) {
  // 5 * 1048576 + 3 = 5242883 bytes, so the block ends off any 16-byte boundary.
  constexpr std::size_t kSize = (5u << 20) + 3;
  auto* block = static_cast<char*>(detail::AllocateTracedBlock(kSize, 16));
  ASSERT_NE(block, nullptr);
  for (std::size_t offset :
       {std::size_t{0}, std::size_t{4096}, std::size_t{(2u << 20) + 7}, kSize - 1}) {
    EXPECT_TRUE(Finds(block + offset, block, kSize)) << offset;
    // Offset 4096 is aligned just as a real start would be, yet only offset 0 may count as one.
    EXPECT_EQ(detail::IsTracedBlockStart(block + offset), offset == 0) << offset;
  }
  EXPECT_FALSE(Finds(block + kSize, block, kSize));
  detail::FreeTracedBlock(block, 16);
  EXPECT_FALSE(FindsAny(block + (2u << 20)));
}

TEST(TracedHeap, KeepsLargeAlignments) {
  for (std::size_t alignment : {32u, 256u, 4096u}) {
    auto* block = static_cast<char*>(detail::AllocateTracedBlock(100, alignment));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignment, 0u) << alignment;
    EXPECT_TRUE(detail::IsTracedBlockStart(block));
    // 100 is no multiple of these alignments, so the registry must report the size asked for, not
    // a rounded one.
    EXPECT_TRUE(Finds(block + 99, block, 100));
    detail::FreeTracedBlock(block, alignment);
  }
}

// Diagnostics may look for blocks while other threads free theirs.
TEST(TracedHeap, FindsWhileOtherThreadsFree) {
  constexpr int kThreads = 3;
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([] {
      std::vector<Block> blocks;
      for (int i = 0; i < 3000; ++i) {
        // Sizes run from 16 to 160 in steps of 24.
        std::size_t const size = 16 + static_cast<std::size_t>(i % 7) * 24;
        auto* start = static_cast<char*>(detail::AllocateTracedBlock(size, 16));
        ASSERT_NE(start, nullptr);
        blocks.push_back({start, size});
        // From the 65th block on, each allocation is paired with freeing the oldest, so frees go
        // on throughout the finder's lookups.
        if (blocks.size() > 64) {
          detail::FreeTracedBlock(blocks.front().start, 16);
          blocks.erase(blocks.begin());
        }
      }
      for (Block const& b : blocks) detail::FreeTracedBlock(b.start, 16);
    });
  }
  std::thread finder([&done] {
    auto* mine = static_cast<char*>(detail::AllocateTracedBlock(64, 16));
    while (!done.load()) {
      EXPECT_TRUE(Finds(mine + 63, mine, 64));
      int onStack = 0;
      EXPECT_FALSE(FindsAny(&onStack));
      auto* scratch = new char[48];
      EXPECT_FALSE(FindsAny(scratch + 8));  // between traced blocks, in none
      delete[] scratch;
    }
    detail::FreeTracedBlock(mine, 16);
  });
  for (auto& thread : threads) thread.join();
  // Set only after the workers are joined, so the finder keeps looking while they free. It must be
  // joined too before `done`, which it holds by reference, goes away.
  done.store(true);
  finder.join();
}

// 64 is above the usual default alignment of new, so the object needs the aligned form of operator
// new.
struct alignas(64) OverAligned : cl_Root {
  char payload[10];
};

TEST(TracedHeap, RootObjectsKeepTheirAlignmentAndAreTraced) {
  auto* object = new OverAligned;
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(object) % 64, 0u);
  EXPECT_TRUE(Finds(&object->payload[9], object, sizeof(OverAligned)));
  delete object;

  auto* plain = new cl_Root;
  EXPECT_TRUE(Finds(plain, plain, sizeof(cl_Root)));
  delete plain;
  EXPECT_FALSE(FindsAny(plain));

  alignas(cl_Root) unsigned char storage[sizeof(cl_Root)];
  auto* placed = new (storage) cl_Root;  // placement new stays untraced
  EXPECT_FALSE(FindsAny(placed));
  // The storage is on the stack, so only the destructor is run; delete would try to free it.
  placed->~cl_Root();
}

#if defined(__SANITIZE_ADDRESS__)
#define ORVAN_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang answers through __has_feature. The test is nested because a compiler without __has_feature
// could not parse it in the #elif itself.
#define ORVAN_UNDER_ASAN 1
#endif
#endif

#ifdef ORVAN_UNDER_ASAN
// The registry must not keep leaked root objects reachable for a leak checker.
cl_Root* volatile g_pLeakSink = nullptr;

// Each store overwrites the only kept pointer to the object before, and the final null drops the
// last one. The leak check runs during std::exit.
[[noreturn]] void LeakRootObjects() {
  for (int i = 0; i < 8; ++i) g_pLeakSink = new cl_Root;
  g_pLeakSink = nullptr;
  std::exit(0);
}

TEST(TracedHeapDeathTest, LeakedRootObjectsAreStillReported) {
  // The threadsafe style runs the test binary anew for the child, which therefore does not inherit
  // the state of this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // LeakSanitizer turns the exit status 0 into a nonzero one when it finds leaks; death by a
  // signal does not count.
  auto const failed = [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; };
  EXPECT_EXIT(LeakRootObjects(), failed, "LeakSanitizer: detected memory leaks");
}
#endif

}  // namespace
}  // namespace orvan
