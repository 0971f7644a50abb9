#include "base.h"
#include "smallblocks_p.h"
#include "support/traced_blocks.h"
#include "tracedheap_p.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace orvan {
namespace {

using detail::kSlabBytes;

std::uintptr_t SlabOf(void const* block) {
  return reinterpret_cast<std::uintptr_t>(block) & ~(kSlabBytes - 1);
}

using test::Finds;
using test::FindsAny;

class SmallBlocks : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!detail::IsSmallBlockPoolBuilt()) GTEST_SKIP() << "every block is a malloc of its own";
  }
};

// The edges of each size class: its smallest and largest size, both traced
// (found from their first and last byte, not one past) and plain (never
// seen by the tracer).
TEST_F(SmallBlocks, EverySizeClassKeepsItsBlocksApart) {
  std::vector<std::size_t> sizes = {1};
  for (std::size_t classSize : {16, 32, 48, 64, 80, 96, 112, 128, 160, 192, 224, 256}) {
    sizes.push_back(classSize - 1);
    sizes.push_back(classSize);
  }
  for (std::size_t const size : sizes) {
    SCOPED_TRACE(size);
    auto* traced = static_cast<char*>(detail::AllocateTracedBlock(size, 16));
    auto* next = static_cast<char*>(detail::AllocateTracedBlock(size, 16));
    auto* plain = static_cast<char*>(detail::AllocateSmall(size));
    ASSERT_TRUE(traced && next && plain);
    EXPECT_TRUE(detail::IsInSlab(traced) && detail::IsInSlab(plain));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(traced) % detail::kSmallBlockAlignment, 0u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(plain) % detail::kSmallBlockAlignment, 0u);
    std::memset(traced, 0xA5, size);
    std::memset(plain, 0x5A, size);
    EXPECT_TRUE(detail::IsTracedBlockStart(traced));
    EXPECT_TRUE(Finds(traced, traced, size));
    EXPECT_TRUE(Finds(traced + size - 1, traced, size));
    EXPECT_FALSE(Finds(traced + size, traced, size));  // past its bytes
    EXPECT_TRUE(Finds(next, next, size));
    EXPECT_FALSE(detail::IsTracedBlockStart(plain));
    EXPECT_FALSE(FindsAny(plain));
    EXPECT_EQ(detail::TracedBlockAllocation(traced, 16), nullptr);  // no allocator block
    detail::FreeTracedBlock(traced, 16);
    EXPECT_FALSE(detail::IsTracedBlockStart(traced));
    EXPECT_FALSE(FindsAny(traced));
    detail::FreeTracedBlock(next, 16);
    detail::FreeSmall(plain, size);
  }
  // Past the pool's limit, and over-aligned: blocks of their own.
  void* large = detail::AllocateSmall(detail::kSmallBlockLimit + 1);
  void* largeTraced = detail::AllocateTracedBlock(detail::kSmallBlockLimit + 1, 16);
  void* aligned = detail::AllocateTracedBlock(40, 64);
  EXPECT_FALSE(detail::IsInSlab(large) || detail::IsInSlab(largeTraced) ||
               detail::IsInSlab(aligned));
  EXPECT_TRUE(detail::IsTracedBlockStart(largeTraced) && detail::IsTracedBlockStart(aligned));
  detail::FreeSmall(large, detail::kSmallBlockLimit + 1);
  detail::FreeTracedBlock(largeTraced, 16);
  detail::FreeTracedBlock(aligned, 64);
}

// Fills whole slabs of one class and looks at the first and the last block
// of one of them and at the bytes around them.
TEST_F(SmallBlocks, TheTracerFindsBlocksUpToTheSlabsEdges) {
  constexpr std::size_t kSize = 96;
  std::vector<char*> blocks;
  for (std::size_t i = 0; i < 3 * kSlabBytes / kSize; ++i) {
    blocks.push_back(static_cast<char*>(detail::AllocateTracedBlock(kSize, 16)));
    ASSERT_NE(blocks.back(), nullptr);
  }
  // The slab of the middle block is full: every block of it is ours.
  std::uintptr_t const slab = SlabOf(blocks[blocks.size() / 2]);
  std::vector<char*> inSlab;
  for (char* b : blocks) {
    if (SlabOf(b) == slab) inSlab.push_back(b);
  }
  std::sort(inSlab.begin(), inSlab.end());
  ASSERT_GT(inSlab.size(), 100u);
  char* first = inSlab.front();
  char* last = inSlab.back();
  EXPECT_TRUE(Finds(first, first, kSize));
  EXPECT_FALSE(FindsAny(first - 1));  // the slab's header
  EXPECT_FALSE(FindsAny(reinterpret_cast<void const*>(slab)));
  EXPECT_FALSE(detail::IsTracedBlockStart(reinterpret_cast<void const*>(slab)));
  EXPECT_TRUE(Finds(last + kSize - 1, last, kSize));
  EXPECT_LE(reinterpret_cast<std::uintptr_t>(last) + kSize, slab + kSlabBytes);
  char* middle = inSlab[inSlab.size() / 2];
  EXPECT_TRUE(Finds(middle + kSize / 2, middle, kSize));
  EXPECT_TRUE(detail::IsTracedBlockStart(middle));
  EXPECT_FALSE(detail::IsTracedBlockStart(middle + 16));
  for (std::size_t i = 1; i < inSlab.size(); ++i) {
    ASSERT_EQ(inSlab[i] - inSlab[i - 1], static_cast<std::ptrdiff_t>(kSize));  // handed out densely
  }
  for (char* b : blocks) detail::FreeTracedBlock(b, 16);
  EXPECT_FALSE(FindsAny(middle + kSize / 2));
}

// Blocks freed in any order come back lowest address first, across slabs.
TEST_F(SmallBlocks, AnEmptiedSlabIsRefilledFromItsLowestAddress) {
  constexpr std::size_t kSize = 200;
  std::size_t const count = 2 * kSlabBytes / kSize;
  std::vector<void*> blocks;
  for (std::size_t i = 0; i < count; ++i) blocks.push_back(detail::AllocateSmall(kSize));
  std::vector<void*> sorted = blocks;
  std::sort(sorted.begin(), sorted.end());
  std::shuffle(blocks.begin(), blocks.end(), std::mt19937(7));
  for (void* b : blocks) detail::FreeSmall(b, kSize);
  std::vector<void*> again;
  for (std::size_t i = 0; i < count; ++i) again.push_back(detail::AllocateSmall(kSize));
  EXPECT_EQ(again, sorted);
  // Three freed in scattered order: the lowest is handed out first.
  detail::FreeSmall(again[40], kSize);
  detail::FreeSmall(again[3], kSize);
  detail::FreeSmall(again[17], kSize);
  EXPECT_EQ(detail::AllocateSmall(kSize), sorted[3]);
  EXPECT_EQ(detail::AllocateSmall(kSize), sorted[17]);
  EXPECT_EQ(detail::AllocateSmall(kSize), sorted[40]);
  for (void* b : again) detail::FreeSmall(b, kSize);
}

// Emptied slabs stay for the next allocations until the delay has passed;
// once it has, the next slab emptied returns them all.
TEST_F(SmallBlocks, EmptySlabsAreKeptAWhileThenReturned) {
  constexpr std::size_t kSize = 180;
  std::vector<void*> blocks;
  for (std::size_t i = 0; i < 12 * kSlabBytes / kSize; ++i) {
    blocks.push_back(detail::AllocateSmall(kSize));
  }
  std::set<std::uintptr_t> slabs;
  for (void* b : blocks) slabs.insert(SlabOf(b));
  ASSERT_GE(slabs.size(), 12u);
  auto const kept = [&slabs] {
    std::size_t count = 0;
    for (std::uintptr_t s : slabs) count += detail::IsInSlab(reinterpret_cast<void const*>(s));
    return count;
  };
  for (void* b : blocks) detail::FreeSmall(b, kSize);
  EXPECT_EQ(kept(), slabs.size());
  // Refilled from the kept slabs, lowest first.
  void* again = detail::AllocateSmall(kSize);
  EXPECT_EQ(SlabOf(again), *slabs.begin());
  detail::SetEmptySlabDelay(0);
  detail::FreeSmall(again, kSize);
  EXPECT_EQ(kept(), 0u);
  detail::SetEmptySlabDelay(2000);
}

// A block freed on another thread is no longer traced at once, and its owner
// hands it out again.
TEST_F(SmallBlocks, ABlockFreedOnAnotherThreadReturnsToItsOwner) {
  auto* block = static_cast<char*>(detail::AllocateTracedBlock(64, 16));
  ASSERT_NE(block, nullptr);
  std::thread([block] { detail::FreeTracedBlock(block, 16); }).join();
  EXPECT_FALSE(detail::IsTracedBlockStart(block));
  EXPECT_FALSE(FindsAny(block));
  auto* again = static_cast<char*>(detail::AllocateTracedBlock(64, 16));
  EXPECT_EQ(again, block);
  EXPECT_TRUE(Finds(again + 63, again, 64));
  detail::FreeTracedBlock(again, 16);
}

// Threads allocate, hand half of their blocks to a neighbour to free, and
// end, so that their heaps pass to the threads of the next round; every
// block keeps the bytes its maker wrote until it is freed.
TEST_F(SmallBlocks, ManyThreadsAllocateAndFreeEachOthersBlocks) {
  constexpr int kThreads = 6;
  constexpr int kBlocks = 3000;
  struct Mailbox {
    std::mutex mutex;
    std::vector<std::pair<unsigned char*, std::size_t>> blocks;
  };
  for (int round = 0; round < 3; ++round) {
    std::vector<Mailbox> boxes(kThreads);
    std::atomic<int> damaged{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        std::mt19937 random(static_cast<unsigned>(t * 31 + round));
        std::vector<std::pair<unsigned char*, std::size_t>> mine;
        for (int i = 0; i < kBlocks; ++i) {
          std::size_t const size = 1 + random() % detail::kSmallBlockLimit;
          auto* b = static_cast<unsigned char*>(i % 2 ? detail::AllocateSmall(size)
                                                      : detail::AllocateTracedBlock(size, 16));
          if (!b) {
            ++damaged;
            continue;
          }
          std::memset(b, static_cast<unsigned char>(size), size);
          if (i % 3 == 0) {
            Mailbox& box = boxes[static_cast<std::size_t>((t + 1) % kThreads)];
            std::lock_guard<std::mutex> lock(box.mutex);
            box.blocks.emplace_back(b, size);
          } else {
            mine.emplace_back(b, size);
          }
          if (mine.size() > 64) {
            auto [victim, victimSize] = mine[random() % mine.size()];
            if (victim[victimSize - 1] != static_cast<unsigned char>(victimSize)) ++damaged;
            std::swap(mine[random() % mine.size()], mine.back());
          }
        }
        std::this_thread::yield();
        std::vector<std::pair<unsigned char*, std::size_t>> received;
        {
          Mailbox& box = boxes[static_cast<std::size_t>(t)];
          std::lock_guard<std::mutex> lock(box.mutex);
          received.swap(box.blocks);
        }
        mine.insert(mine.end(), received.begin(), received.end());
        for (auto [b, size] : mine) {
          if (b[0] != static_cast<unsigned char>(size) ||
              b[size - 1] != static_cast<unsigned char>(size)) {
            ++damaged;
          }
          detail::FreeSmall(b, size);  // either kind: the slab knows
        }
      });
    }
    for (auto& thread : threads) thread.join();
    // What no thread took from its mailbox in time is freed here.
    for (Mailbox& box : boxes) {
      for (auto [b, size] : box.blocks) detail::FreeSmall(b, size);
    }
    EXPECT_EQ(damaged.load(), 0) << "round " << round;
  }
}

// A child of fork frees the root objects its parent made before and makes new
// ones.
TEST_F(SmallBlocks, AForkedChildFreesAndMakesPooledObjects) {
  std::vector<cl_Root*> objects;
  for (int i = 0; i < 100; ++i) objects.push_back(new cl_Root);
  std::thread([] { delete new cl_Root; }).join();  // another thread's heap, passed on
  pid_t const child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    bool ok = true;
    for (cl_Root* object : objects) {
      ok = ok && detail::IsTracedBlockStart(object);
      delete object;
    }
    for (int i = 0; i < 100; ++i) {
      auto* fresh = new cl_Root;
      ok = ok && detail::IsTracedBlockStart(fresh);
      delete fresh;
    }
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (cl_Root* object : objects) delete object;
}

}  // namespace
}  // namespace orvan
