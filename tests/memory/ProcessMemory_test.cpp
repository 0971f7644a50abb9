/*
 * Checks a memory sampler in two ways: a derived class feeds chosen numbers into the base class's
 * bookkeeping, and the factory's sampler measures the running process while a large mapping comes
 * and goes. Both take samples with Update and then read the figures kept from them.
 */
#include "memory/LinuxProcessMemory.h"
#include "memory/ProcessMemory.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>

namespace orvan::kernel {
namespace {

// Samples chosen by the test, for the bookkeeping of the base class.
class Scripted : public i_ProcessMemory {
 public:
  void Update() override { AddSample(m_Next); }
  unsigned int m_Next = 0;
};

TEST(ProcessMemory, TracksTheSmallestLargestLastAndAverageSample) {
  Scripted memory;
  // The figures read 0 before the first sample, yet that 0 must not count as one: 300 has to
  // become the minimum.
  EXPECT_EQ(memory.GetAvgSize(), 0u);
  EXPECT_EQ(memory.GetMinSize(), 0u);
  EXPECT_EQ(memory.GetMaxSize(), 0u);
  struct {
    // The average covers all samples so far: after the fourth it is (300 + 100 + 500 + 200) / 4 =
    // 275.
    unsigned int sample, min, max, avg;
  } const steps[] = {
      {300, 300, 300, 300}, {100, 100, 300, 200}, {500, 100, 500, 300}, {200, 100, 500, 275}};
  for (auto const& step : steps) {
    memory.m_Next = step.sample;
    memory.Update();
    EXPECT_EQ(memory.GetCurrentSize(), step.sample);
    EXPECT_EQ(memory.GetMinSize(), step.min);
    EXPECT_EQ(memory.GetMaxSize(), step.max);
    EXPECT_EQ(memory.GetAvgSize(), step.avg);
  }
  EXPECT_STREQ(memory.NameOfClass(), "i_ProcessMemory");
}

TEST(ProcessMemory, TheFactoryKeepsOneSamplerOfTheResidentSet) {
  i_ProcessMemory* memory = cl_ProcessMemoryFactory::GetProcessMemory();
  ASSERT_NE(memory, nullptr);
  EXPECT_EQ(cl_ProcessMemoryFactory::GetProcessMemory(), memory);
  EXPECT_STREQ(memory->NameOfClass(), "i_ProcessMemory");
  EXPECT_STREQ(memory->NameOfBaseClass(), "cl_Root");

  memory->Update();
  unsigned int const before = memory->GetCurrentSize();
  EXPECT_GT(before, 0u);
  // 64 MiB touched page by page are resident at once, whatever the heap does.
  constexpr std::size_t kBytes = 64u << 20;
  void* pages = ::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  std::memset(pages, 1, kBytes);
  memory->Update();
  unsigned int const touched = memory->GetCurrentSize();
  ::munmap(pages, kBytes);
  memory->Update();
  // Half the mapping, 32 MiB, is demanded because other pages of the process may leave the
  // resident set meanwhile.
  EXPECT_GE(touched, before + kBytes / 2);
  EXPECT_LT(memory->GetCurrentSize(), touched);
  // The sampler is shared within the process, so earlier samples may have set wider bounds than
  // these.
  EXPECT_GE(memory->GetMaxSize(), touched);
  EXPECT_LE(memory->GetMinSize(), before);
}

TEST(ProcessMemory, ReadsTheResidentSetSize) {
  unsigned long long bytes = 0;
  ASSERT_TRUE(cl_LinuxProcessMemory::ReadResidentSize(bytes));
  EXPECT_GT(bytes, 0u);
}

}  // namespace
}  // namespace orvan::kernel
