#include "memory/memblock.h"
#include "support/capture.h"
#include "support/sanitizers.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace orvan::kernel {
namespace {

// The bytes count up from the seed, so 30 bytes from seeds 1 and 100 give 1 to 30 and 100 to 129.
// With no value in common, a misplaced copy cannot compare equal.
std::vector<unsigned char> Pattern(std::size_t count, unsigned char seed) {
  std::vector<unsigned char> bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<unsigned char>(seed + i);
  return bytes;
}

TEST(MemBlock, StartsEmptyAndInitialisesOnce) {
  cl_MemBlock block;
  EXPECT_EQ(block.GetBuffer(), nullptr);
  EXPECT_EQ(block.GetSize(), 0u);
  EXPECT_EQ(block.GetPhysicalSize(), 0u);
  EXPECT_TRUE(block.Init(4, 10, 5));
  EXPECT_EQ(block.GetPhysicalSize(), 40u);
  EXPECT_EQ(block.GetSize(), 0u);
  EXPECT_NE(block.GetBuffer(), nullptr);
  void* buffer = block.GetBuffer();
  // A second Init is refused, and the unchanged capacity and pointer show that it did not replace
  // the buffer.
  EXPECT_FALSE(block.Init(8, 100, 1));
  EXPECT_EQ(block.GetPhysicalSize(), 40u);
  EXPECT_EQ(block.GetBuffer(), buffer);
}

TEST(MemBlock, AppendGrowsInStepsAndKeepsContents) {
  cl_MemBlock block;
  ASSERT_TRUE(block.Init(4, 10, 5));
  auto const first = Pattern(30, 1);
  auto const second = Pattern(30, 100);
  ASSERT_TRUE(block.Append(first.data(), 30));
  EXPECT_EQ(block.GetPhysicalSize(), 40u);
  ASSERT_TRUE(block.Append(second.data(), 30));
  EXPECT_EQ(block.GetPhysicalSize(), 60u);  // one step of 5 elements
  EXPECT_EQ(block.GetSize(), 60u);
  auto const* bytes = static_cast<unsigned char const*>(block.GetBuffer());
  EXPECT_EQ(std::memcmp(bytes, first.data(), 30), 0);
  EXPECT_EQ(std::memcmp(bytes + 30, second.data(), 30), 0);

  // A large request takes as many whole steps as it needs.
  ASSERT_TRUE(block.Realloc(1001, true));
  // One step is 4 * 5 = 20 bytes. Going from 60 to 1001 lacks 941 bytes, which takes 48 steps, so
  // the capacity becomes 60 + 960 = 1020.
  EXPECT_EQ(block.GetPhysicalSize(), 1020u);
  EXPECT_EQ(block.GetSize(), 1001u);
  bytes = static_cast<unsigned char const*>(block.GetBuffer());
  EXPECT_EQ(std::memcmp(bytes + 30, second.data(), 30), 0);
}

TEST(MemBlock, ReallocNeverShrinksTheUsedSize) {
  cl_MemBlock block;
  ASSERT_TRUE(block.Init(1, 32, 8));
  ASSERT_TRUE(block.Realloc(20, true));
  // Realloc raises the used size to the request but does not lower it: asking for 8 after 20
  // succeeds and leaves 20.
  EXPECT_TRUE(block.Realloc(8, true));
  EXPECT_EQ(block.GetSize(), 20u);
  EXPECT_TRUE(block.Realloc(32, false));  // within capacity: no new buffer
  EXPECT_EQ(block.GetPhysicalSize(), 32u);
  EXPECT_EQ(block.GetSize(), 32u);
}

TEST(MemBlock, BlocksThatCannotGrowFail) {
  struct Case {
    char const* name;
    unsigned int elementSize, elementCount, growCount;
    bool init;
  } const cases[] = {
      {"never initialised", 0, 0, 0, false},
      {"grow count 0", 4, 2, 0, true},
      {"element size 0", 0, 2, 4, true},
      {"capacity beyond 4 GiB", 0x10000, 0x100, 0x10000, true},  // one step is 4 GiB
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    cl_MemBlock block;
    if (c.init) {
      ASSERT_TRUE(block.Init(c.elementSize, c.elementCount, c.growCount));
    }
    unsigned int const capacity = block.GetPhysicalSize();
    unsigned char const data[16] = {};
    // One byte over the capacity is the smallest request that forces growth.
    EXPECT_FALSE(block.Realloc(capacity + 1, true));
    EXPECT_EQ(block.GetSize(), 0u);
    EXPECT_EQ(block.GetPhysicalSize(), capacity);
    // The 16 MiB block has room for these 16 bytes without growing, so only the smaller blocks
    // must refuse them.
    if (capacity < 16) {
      EXPECT_FALSE(block.Append(data, 16));
    }
  }
}

TEST(MemBlock, AppendRefusesASizeThatWouldWrap) {
  cl_MemBlock block;
  ASSERT_TRUE(block.Init(1, 16, 16));
  unsigned char const data[16] = {};
  ASSERT_TRUE(block.Append(data, 16));
  // In 32 bits 16 + 0xFFFFFFF8 wraps to 8, which would seem to fit the capacity of 16. The refusal
  // must also come before any copying, as the source holds only 16 bytes.
  EXPECT_FALSE(block.Append(data, 0xFFFFFFF8u));
  EXPECT_EQ(block.GetSize(), 16u);
}

TEST(MemBlock, GrowAndFree) {
  cl_MemBlock block;
  ASSERT_TRUE(block.Init(2, 4, 4));
  auto const data = Pattern(8, 7);
  ASSERT_TRUE(block.Append(data.data(), 8));
  void* before = block.GetBuffer();
  EXPECT_TRUE(block.Grow(0, true));
  EXPECT_EQ(block.GetBuffer(), before);
  EXPECT_EQ(block.GetPhysicalSize(), 8u);
  // Grow counts elements and ignores the growth count: 3 elements of 2 bytes turn 8 bytes into 14,
  // where a whole step would give 16.
  EXPECT_TRUE(block.Grow(3, true));
  EXPECT_EQ(block.GetPhysicalSize(), 14u);
  EXPECT_EQ(std::memcmp(block.GetBuffer(), data.data(), 8), 0);

  // With true only the used size is reset and the buffer stays for reuse; with false the buffer
  // goes too.
  block.Free(true);
  EXPECT_EQ(block.GetSize(), 0u);
  EXPECT_EQ(block.GetPhysicalSize(), 14u);
  EXPECT_NE(block.GetBuffer(), nullptr);
  block.Free(false);
  EXPECT_EQ(block.GetSize(), 0u);
  EXPECT_EQ(block.GetPhysicalSize(), 0u);
  EXPECT_EQ(block.GetBuffer(), nullptr);
  block.Free(false);  // nothing left to free
  // Freeing does not undo the set-up, so Init is still refused and the element size and growth
  // count remain for the next Append.
  EXPECT_FALSE(block.Init(1, 1, 1));
  // A freed block grows again from nothing.
  ASSERT_TRUE(block.Append(data.data(), 8));
  EXPECT_EQ(block.GetPhysicalSize(), 8u);
  EXPECT_EQ(std::memcmp(block.GetBuffer(), data.data(), 8), 0);
}

TEST(MemBlock, IsARegisteredClass) {
  cl_MemBlock block;
  EXPECT_EQ(block.GetCreateStruct(), &cl_MemBlock::m_cs);
  EXPECT_STREQ(block.NameOfClass(), "cl_MemBlock");
  EXPECT_STREQ(block.NameOfBaseClass(), "cl_Root");
  EXPECT_STREQ(cl_MemBlock::m_cs.m_ClassName, "cl_MemBlock");
}

#if !defined(ORVAN_UNDER_ASAN) && !defined(ORVAN_UNDER_TSAN)
// In a child whose address space is capped, an allocation fails: the block
// reports it at its fixed source line and stays as it was.
[[noreturn]] void FailAllocation() {
  rlimit limit{512u << 20, 512u << 20};
  setrlimit(RLIMIT_AS, &limit);
  test::AssertCapture asserts;
  cl_MemBlock block;
  block.Init(1, 16, 1u << 30);
  unsigned char const data[32] = {1, 2, 3};
  block.Append(data, 16);
  bool const grew = block.Append(data, 32);  // needs a 1 GiB step
  char const* failure = nullptr;
  if (grew)
    failure = "append succeeded";
  else if (asserts.Texts() != std::vector<std::string>{"m_p_mem"})
    failure = "no m_p_mem report";
  else if (asserts.All()[0].file != "SourceCode/memory/memblock.cpp")
    failure = "wrong file";
  else if (asserts.All()[0].line != 102)
    failure = "wrong line";
  else if (block.GetSize() != 16 || block.GetPhysicalSize() != 16)
    failure = "block changed";
  else if (static_cast<unsigned char*>(block.GetBuffer())[1] != 2)
    failure = "contents lost";
  if (failure) std::fputs(failure, stderr);
  std::exit(failure ? 1 : 0);
}
#endif

TEST(MemBlockDeathTest, FailedAllocationIsReportedAndHarmless) {
#if defined(ORVAN_UNDER_ASAN) || defined(ORVAN_UNDER_TSAN)
  GTEST_SKIP() << "the sanitizer's allocator needs more address space than the cap allows";
#else
  // This style runs the test program afresh for the child instead of continuing from a bare fork,
  // which is risky when other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(FailAllocation(), ::testing::ExitedWithCode(0), "");
#endif
}

}  // namespace
}  // namespace orvan::kernel
