/*
 * Checks the allocation registry and the reports written from it. Recording and removing
 * allocations changes one registry shared by the whole process, and a dump object turns it into
 * text in a file whose name was set before. The tests compare that text, or walk the registry's
 * lists directly under its lock. The recorded sizes and addresses are made up, so the real heap
 * plays no part in the expected sums. Totals, peaks and record numbers carry over until the
 * registry is cleared.
 */
#include "memory/AllocRegistry_p.h"
#include "memory/MemDump.h"
#include "support/capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace orvan {
namespace {

// Binary mode keeps the mix of "\r\n" and "\n" as written. A file that does not exist reads as an
// empty string, so "" stands for "nothing was written" in the tests below.
std::string ReadFile(std::string const& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The protected parts, for the tests.
class TestDump : public cl_MemDump {
 public:
  ~TestDump() override = default;
  using cl_MemDump::AddMemSum;
  using cl_MemDump::DumpString;
  using cl_MemDump::EndMemSum;
  using cl_MemDump::FindMemSum;
  using cl_MemDump::m_bDumpOnExit;
  using cl_MemDump::m_Filename;
};

// The registry outlives a test, so it is cleared on both sides of a case: before, against
// leftovers, and after, so that no record keeps the address of a member of a destroyed fixture.
class MemoryReports : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearAllocationRegistry();
    // Unique per test and process: ctest runs the cases side by side.
    m_Path = ::testing::TempDir() + "memory_report_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
             std::to_string(::getpid()) + ".txt";
    // Reports are appended to the file, as the tests with two dumps show, so an old file of the
    // same name would put its text in front of the expected one.
    std::remove(m_Path.c_str());
    m_Dump.SetMemDumpFilename(m_Path.c_str());
  }
  void TearDown() override {
    ClearAllocationRegistry();
    std::remove(m_Path.c_str());
  }
  std::string Report() const { return ReadFile(m_Path); }

  TestDump m_Dump;
  std::string m_Path;
  // Only the addresses of these members matter: they are distinct keys for the records, and the
  // sizes recorded with them have nothing to do with sizeof(int).
  int m_A = 0, m_B = 0, m_C = 0, m_D = 0;
};

TEST_F(MemoryReports, EmptyRegistry) {
  m_Dump.DumpAllocsBySourceFile("start");
  EXPECT_EQ(Report(),
            "******* Begin Memory Dump (start) *******\r\n"
            "Sum Of All File Allocations: 0 (0) bytes.\r\n"
            "Peak Of All Allocations: 0 bytes.\n\r\n"
            "******* End Memory Dump (start) *******\n\n\r\n");
}

TEST_F(MemoryReports, TwoAllocationsAtOneLineAndTheRemovalOfOne) {
  RecordAllocation("game.cpp", 10, 16, &m_A, false);
  RecordAllocation("game.cpp", 10, 32, &m_B, true);
  m_Dump.DumpAllocsBySourceFile("two");
  RemoveAllocation(&m_A);
  m_Dump.DumpAllocsBySourceFile(nullptr);
  EXPECT_EQ(Report(),
            "******* Begin Memory Dump (two) *******\r\n"
            "\nFile: game.cpp ---- Current Usage: 48 bytes ---- Peak Usage: 48 bytes.\r\n"
            "   Line:     10 ---- Size (All Calls):     48 Bytes ---- Called     2 Times.\r\n"
            "Total Bytes Allocated:       48.\r\n"
            "Sum Of All File Allocations: 48 (48) bytes.\r\n"
            "Peak Of All Allocations: 48 bytes.\n\r\n"
            "******* End Memory Dump (two) *******\n\n\r\n"
            "******* Begin Memory Dump (No Context) *******\r\n"
            "\nFile: game.cpp ---- Current Usage: 32 bytes ---- Peak Usage: 48 bytes.\r\n"
            "   Line:     10 ---- Size (All Calls):     32 Bytes ---- Called     1 Times.\r\n"
            "Total Bytes Allocated:       32.\r\n"
            "Sum Of All File Allocations: 32 (32) bytes.\r\n"
            "Peak Of All Allocations: 48 bytes.\n\r\n"
            "******* End Memory Dump (No Context) *******\n\n\r\n");
}

TEST_F(MemoryReports, FilesNewestFirstLinesByTheirLatestAllocationAndEmptyFilesLeftOut) {
  RecordAllocation("a.cpp", 10, 1, &m_A, false);
  RecordAllocation("a.cpp", 20, 2, &m_B, false);
  RecordAllocation("a.cpp", 10, 4, &m_C, false);  // line 10 is now the latest
  RecordAllocation("gone.cpp", 5, 8, &m_D, false);
  // The address one past m_D is a fifth distinct key; it is not dereferenced here.
  RecordAllocation("b.cpp", 7, 100, &m_D + 1, false);
  RemoveAllocation(&m_D);  // gone.cpp falls back to 0
  m_Dump.DumpAllocsBySourceFile("order");
  EXPECT_EQ(Report(),
            "******* Begin Memory Dump (order) *******\r\n"
            "\nFile: b.cpp ---- Current Usage: 100 bytes ---- Peak Usage: 100 bytes.\r\n"
            "   Line:      7 ---- Size (All Calls):    100 Bytes ---- Called     1 Times.\r\n"
            "Total Bytes Allocated:      100.\r\n"
            "\nFile: a.cpp ---- Current Usage: 7 bytes ---- Peak Usage: 7 bytes.\r\n"
            "   Line:     20 ---- Size (All Calls):      2 Bytes ---- Called     1 Times.\r\n"
            "   Line:     10 ---- Size (All Calls):      5 Bytes ---- Called     2 Times.\r\n"
            "Total Bytes Allocated:        7.\r\n"
            "Sum Of All File Allocations: 107 (107) bytes.\r\n"
            "Peak Of All Allocations: 115 bytes.\n\r\n"
            "******* End Memory Dump (order) *******\n\n\r\n");
}

TEST_F(MemoryReports, SummarizedPeakAndCurrent) {
  RecordAllocation("a.cpp", 1, 10, &m_A, false);
  RecordAllocation("b.cpp", 2, 20, &m_B, false);
  RemoveAllocation(&m_B);
  RecordAllocation("c.cpp", 3, 5, &m_C, false);
  m_Dump.DumpAllocsBySourceFileSummarized("sum");
  m_Dump.DumpPeakUsage();
  m_Dump.DumpCurrentUsage();
  // The peak is 10 + 20 = 30, from the time when a.cpp and b.cpp were both live. Taking off 20 and
  // adding 5 gives 15. b.cpp is back at 0 and left out, and the summarized form has no line for
  // the overall peak.
  EXPECT_EQ(Report(),
            "******* Begin Memory Dump (sum) *******\r\n"
            "\nFile: c.cpp ---- Current Usage: 5 bytes ---- Peak Usage: 5 bytes.\r\n"
            "\nFile: a.cpp ---- Current Usage: 10 bytes ---- Peak Usage: 10 bytes.\r\n"
            "Sum Of All File Allocations: 15 (15) bytes.\r\n"
            "******* End Memory Dump (sum) *******\n\n\r\n"
            "Peak Memory Usage: 30 bytes.\r\n"
            "Current Memory Usage: 15 bytes.\r\n");
}

TEST_F(MemoryReports, RemovingAnUnknownAddressChangesNothing) {
  RecordAllocation("a.cpp", 1, 10, &m_A, false);
  RemoveAllocation(&m_B);
  RemoveAllocation(nullptr);
  // The lock lasts to the end of the test body, so it covers the reads and is gone before TearDown
  // clears the registry.
  detail::cl_RegistryLock lock;
  st_FileAlloc const* file = detail::FirstFileAlloc();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->current, 10u);
  EXPECT_EQ(detail::GlobalCurrent(), 10u);
}

TEST_F(MemoryReports, RecordsAreRecycledAndNumberedAndClearingEmptiesEverything) {
  RecordAllocation("a.cpp", 1, 10, &m_A, true);
  RecordAllocation("a.cpp", 2, 10, &m_B, false);
  st_AllocRecord const* first = nullptr;
  {
    detail::cl_RegistryLock lock;
    st_FileAlloc const* file = detail::FirstFileAlloc();
    ASSERT_NE(file, nullptr);
    ASSERT_NE(file->allocations, nullptr);
    // New records go in at the front: the second allocation, numbered 1, is the head, and the
    // first, numbered 0, follows it.
    EXPECT_EQ(file->allocations->sequence, 1u);
    EXPECT_EQ(file->allocations->next->sequence, 0u);
    EXPECT_TRUE(file->allocations->next->flag);
    EXPECT_EQ(file->allocations->next->file, file);
    first = file->allocations->next;
  }
  RemoveAllocation(&m_A);
  // Another file name shows that a freed record is not tied to its old file. The reused record
  // gets the next number, 2, not its old 0.
  RecordAllocation("b.cpp", 3, 1, &m_C, false);
  {
    detail::cl_RegistryLock lock;
    // The freed record comes back from the free list.
    EXPECT_EQ(detail::FirstFileAlloc()->allocations, first);
    EXPECT_EQ(detail::FirstFileAlloc()->allocations->sequence, 2u);
  }
  ClearAllocationRegistry();
  {
    detail::cl_RegistryLock lock;
    EXPECT_EQ(detail::FirstFileAlloc(), nullptr);
    EXPECT_EQ(detail::GlobalCurrent(), 0u);
    EXPECT_EQ(detail::GlobalPeak(), 0u);
  }
  RecordAllocation("a.cpp", 1, 1, &m_A, false);
  detail::cl_RegistryLock lock;
  // Clearing resets the record counter too, so numbering starts at 0 again instead of going on
  // with 3.
  EXPECT_EQ(detail::FirstFileAlloc()->allocations->sequence, 0u);
}

TEST_F(MemoryReports, LongFileNamesAreCutTo255AndStillMatch) {
  std::string const name(300, 'x');
  RecordAllocation(name.c_str(), 1, 1, &m_A, false);
  // The lookup has to work with the cut name. Comparing all 300 characters with the stored 255
  // would miss the entry and make a second one.
  RecordAllocation(name.c_str(), 2, 1, &m_B, false);
  RecordAllocation(nullptr, 3, 1, &m_C, false);
  detail::cl_RegistryLock lock;
  st_FileAlloc const* unknown = detail::FirstFileAlloc();
  ASSERT_NE(unknown, nullptr);
  EXPECT_STREQ(unknown->name, "unknown");
  ASSERT_NE(unknown->next, nullptr);
  EXPECT_EQ(std::string(unknown->next->name), name.substr(0, 255));
  EXPECT_EQ(unknown->next->current, 2u);
  EXPECT_EQ(unknown->next->next, nullptr);
}

TEST_F(MemoryReports, WithoutAFileNameNothingIsWritten) {
  RecordAllocation("a.cpp", 1, 10, &m_A, false);
  // An empty name and a null name both switch writing off; neither falls back to the name set in
  // SetUp.
  m_Dump.SetMemDumpFilename("");
  m_Dump.DumpAllocsBySourceFile("x");
  m_Dump.DumpPeakUsage();
  m_Dump.SetMemDumpFilename(nullptr);
  m_Dump.DumpCurrentUsage();
  EXPECT_EQ(Report(), "");
  std::string const longName(300, 'n');
  m_Dump.SetMemDumpFilename(longName.c_str());
  EXPECT_EQ(std::string(m_Dump.m_Filename), longName.substr(0, 255));
}

TEST_F(MemoryReports, TheLogFormsWriteNothing) {
  RecordAllocation("a.cpp", 1, 10, &m_A, false);
  m_Dump.LogAllocsBySourceFile("x");
  m_Dump.LogAllocsBySourceFileSummarized("x");
  m_Dump.DumpAllAllocsByAllocOrder("x");
  EXPECT_EQ(Report(), "");
}

TEST_F(MemoryReports, SummariesAddUpPerLineNewestAtTheFront) {
  m_Dump.AddMemSum(10, 16);
  m_Dump.AddMemSum(20, 1);
  m_Dump.AddMemSum(10, 32);
  cl_MemDump::st_MemSum const* sum = m_Dump.FindMemSum(10);
  ASSERT_NE(sum, nullptr);
  EXPECT_EQ(sum->count, 2u);
  EXPECT_EQ(sum->size, 48u);
  EXPECT_EQ(m_Dump.FindMemSum(30), nullptr);
  m_Dump.EndMemSum();
  EXPECT_EQ(m_Dump.FindMemSum(10), nullptr);
}

// The report on exit is written during destruction, so each object lives in a block of its own and
// the file is read after that block ends.
TEST_F(MemoryReports, ADumpOnExitNeedsBothTheFlagAndAFileName) {
  RecordAllocation("a.cpp", 1, 10, &m_A, false);
  {
    TestDump quiet;  // a name, but no dump on exit
    quiet.SetMemDumpFilename(m_Path.c_str());
  }
  EXPECT_EQ(Report(), "");
  {
    TestDump leaving;
    leaving.SetMemDumpFilename(m_Path.c_str());
    leaving.EnableDumpOnExit(true);
  }
  EXPECT_THAT(Report(),
              ::testing::StartsWith("******* Begin Memory Dump (~cl_MemDump()) *******\r\n"
                                    "\nFile: a.cpp"));
}

TEST(MemDump, IsOneSingletonThatCreatesTheLeakFile) {
  std::remove("MemLeaks.txt");
  cl_MemDump* dump = cl_MemDump::GetInstance();
  ASSERT_NE(dump, nullptr);
  EXPECT_EQ(cl_MemDump::GetInstance(), dump);
  EXPECT_STREQ(dump->NameOfClass(), "cl_MemDump");
  EXPECT_EQ(dump->GetCreateStruct(), &cl_MemDump::m_cs);
  EXPECT_TRUE(detail::IsLeakCheckOn());
  // Made before this test's remove, the file is made anew only by a new
  // singleton; a fresh object of the class makes it at once.
  TestDump fresh;
  std::ifstream leaks("MemLeaks.txt", std::ios::binary);
  EXPECT_TRUE(leaks.good());
}

TEST(MemDump, MemoryStatusIsPlausible) {
  cl_MemDump::st_MemoryStats stats{};
  cl_MemDump::GetMemoryStats(stats);
  // The values depend on the machine and its load, so only bounds are checked.
  EXPECT_GT(stats.m_TotalPhys, 0u);
  EXPECT_LE(stats.m_AvailPhys, stats.m_TotalPhys);
  EXPECT_LE(stats.m_MemoryLoad, 100u);
  EXPECT_GT(stats.m_TotalPageFile, 0u);
  EXPECT_LE(stats.m_AvailPageFile, stats.m_TotalPageFile);
  EXPECT_GT(stats.m_TotalVirtual, 0u);
  // Strictly less, unlike the pairs above, because the running process itself takes up address
  // space.
  EXPECT_LT(stats.m_AvailVirtual, stats.m_TotalVirtual);
}

}  // namespace
}  // namespace orvan
