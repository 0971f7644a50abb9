#include "RefBase.h"
#include "memory/AllocHook.h"
#include "memory/AllocRegistry_p.h"
#include "memory/MemDump.h"
#include "memory/TrackedNew.h"
#include "singletonmanager/SingletonManager.h"
#include "support/capture.h"
#include "tracedheap_p.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace orvan {
namespace {

using test::AssertCapture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::string ReadFile(std::string const& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class cl_Crate : public cl_RootRef {
 public:
  int m_Gold[6] = {};
};

struct st_Snapshot {
  unsigned int globalCurrent;
  std::vector<detail::st_TrackedBlockView> blocks;
};

st_Snapshot Snapshot() {
  st_Snapshot snapshot;
  detail::cl_RegistryLock lock;
  snapshot.globalCurrent = detail::GlobalCurrent();
  detail::VisitTrackedBlocks(
      [](detail::st_TrackedBlockView const& block, void* context) {
        static_cast<std::vector<detail::st_TrackedBlockView>*>(context)->push_back(block);
      },
      &snapshot.blocks);
  return snapshot;
}

class TrackedNew : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!IsAllocHookBuilt()) {
      GTEST_SKIP() << "tracking needs the allocation hook, which this build leaves out "
                      "(sanitizer run-time or ORVAN_KERNEL_ALLOC_HOOK=OFF)";
    }
    ClearAllocationRegistry();
    ASSERT_TRUE(Snapshot().blocks.empty()) << "a tracked block of another test is alive";
  }
  void TearDown() override {
    cl_MemDump::SetMemoryCheck(false);
    ClearAllocationRegistry();
  }
};

TEST_F(TrackedNew, RecordsFileAndLineUntilAnyDeleteFreesTheBlock) {
  int const line = __LINE__ + 1;
  auto* numbers = ORVAN_NEW int[10];
  auto* crate = ORVAN_NEW cl_Crate;
  st_Snapshot const live = Snapshot();
  ASSERT_EQ(live.blocks.size(), 2u);
  EXPECT_EQ(live.blocks[0].user, numbers);
  EXPECT_EQ(live.blocks[0].size, 10 * sizeof(int));
  EXPECT_STREQ(live.blocks[0].file, __FILE__);
  EXPECT_EQ(live.blocks[0].line, line);
  EXPECT_EQ(live.blocks[1].user, crate);
  EXPECT_EQ(live.blocks[1].line, line + 1);
  EXPECT_EQ(live.globalCurrent, 10 * sizeof(int) + sizeof(cl_Crate));
  // A root object stays a traced block that the reference tracer knows.
  EXPECT_TRUE(detail::IsTracedBlockStart(crate));
  {
    detail::cl_RegistryLock lock;
    st_FileAlloc const* file = detail::FirstFileAlloc();
    ASSERT_NE(file, nullptr);
    EXPECT_STREQ(file->name, __FILE__);
    ASSERT_NE(file->allocations, nullptr);
    EXPECT_EQ(file->allocations->address, crate);
    EXPECT_TRUE(file->allocations->flag);  // a root object
    EXPECT_FALSE(file->allocations->next->flag);
  }
  delete[] numbers;
  {
    cl_SmartPointer<cl_Crate> held(crate);  // freed by the last release
  }
  st_Snapshot const after = Snapshot();
  EXPECT_TRUE(after.blocks.empty());
  EXPECT_EQ(after.globalCurrent, 0u);
}

// Over-aligned, so that a tracked form that ignored the alignment shows.
class alignas(64) cl_WideCrate : public cl_RootRef {
 public:
  char m_Bytes[40] = {};
};

TEST_F(TrackedNew, OverAlignedRootObjectsKeepTheirAlignment) {
  std::vector<cl_WideCrate*> crates;
  for (int i = 0; i < 4; ++i) crates.push_back(ORVAN_NEW cl_WideCrate);
  for (cl_WideCrate* crate : crates) {
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(crate) % 64, 0u);
    EXPECT_TRUE(detail::IsTracedBlockStart(crate));
  }
  EXPECT_EQ(Snapshot().blocks.size(), 4u);
  for (cl_WideCrate* crate : crates) {
    cl_SmartPointer<cl_WideCrate> last(crate);
  }
  EXPECT_TRUE(Snapshot().blocks.empty());
}

TEST_F(TrackedNew, PlainAndOverAlignedFormsAreTrackedToo) {
  struct alignas(64) Wide {
    char bytes[100];
  };
  auto* wide = ORVAN_NEW Wide;
  auto* text = ORVAN_NEW std::string("kept");
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(wide) % 64, 0u);
  EXPECT_EQ(Snapshot().blocks.size(), 2u);
  delete wide;
  delete text;
  EXPECT_TRUE(Snapshot().blocks.empty());
}

TEST_F(TrackedNew, FreedFromAnotherThreadAndReleasedByFree) {
  auto* bytes = ORVAN_NEW unsigned char[40];
  std::thread([bytes] { delete[] bytes; }).join();
  EXPECT_TRUE(Snapshot().blocks.empty());
  void* raw = ::operator new(8);  // not tracked: a free leaves the others alone
  auto* kept = ORVAN_NEW char[8];
  ::operator delete(raw);
  EXPECT_EQ(Snapshot().blocks.size(), 1u);
  delete[] kept;
}

struct st_Damage {
  char const* name;
  bool checkAlways;
  bool byCheckMemory;
};

class TrackedNewDamage : public TrackedNew, public ::testing::WithParamInterface<st_Damage> {};

TEST_P(TrackedNewDamage, AnOverrunIsReportedAtTheBlocksFileAndLine) {
  cl_MemDump::SetMemoryCheck(GetParam().checkAlways);
  AssertCapture asserts;
  int const line = __LINE__ + 1;
  auto* bytes = ORVAN_NEW char[24];
  auto* neighbour = ORVAN_NEW char[8];
  std::memset(bytes, 'x', 25);  // one byte too many
  if (GetParam().byCheckMemory) {
    cl_MemDump::CheckMemory();
    ASSERT_EQ(asserts.All().size(), 1u);
  }
  delete[] neighbour;  // with the check always on, this free finds it
  delete[] bytes;
  ASSERT_FALSE(asserts.All().empty());
  test::st_Assertion const& report = asserts.All().front();
  EXPECT_THAT(report.expression, HasSubstr("cl_MemDump : Damage behind a block of 24 bytes at 0x"));
  EXPECT_EQ(report.file, __FILE__);
  EXPECT_EQ(report.line, line);
  if (GetParam().checkAlways) {
    EXPECT_EQ(asserts.All().size(), GetParam().byCheckMemory ? 3u : 2u);
  } else {
    EXPECT_EQ(asserts.All().size(), GetParam().byCheckMemory ? 2u : 1u);
  }
}

st_Damage const kDamage[] = {
    {"AtItsFree", false, false},
    {"ByCheckMemory", false, true},
    {"AtEveryFreeWithTheCheckOn", true, false},
    {"ByCheckMemoryWithTheCheckOn", true, true},
};
INSTANTIATE_TEST_SUITE_P(Guards, TrackedNewDamage, ::testing::ValuesIn(kDamage),
                         [](auto const& info) { return std::string(info.param.name); });

TEST_F(TrackedNew, AnIntactHeapReportsNothing) {
  cl_MemDump::SetMemoryCheck(true);
  AssertCapture asserts;
  auto* bytes = ORVAN_NEW char[24];
  std::memset(bytes, 'x', 24);
  cl_MemDump::CheckMemory();
  delete[] bytes;
  EXPECT_TRUE(asserts.All().empty());
}

// Every form, freed by the delete that matches it. An allocator that tells
// array storage from single storage (AddressSanitizer's, in the builds that
// leave the hook out) ends the child with a report at a mismatch.
struct alignas(64) st_Wide {
  char m_Bytes[64];
};
[[noreturn]] void AllocateAndFreeEveryForm() {
  auto* bytes = ORVAN_NEW unsigned char[64];
  delete[] bytes;
  auto* number = ORVAN_NEW long(7);
  delete number;
  auto* wides = ORVAN_NEW st_Wide[3];
  delete[] wides;
  auto* wide = ORVAN_NEW st_Wide;
  delete wide;
  std::exit(0);
}

// Not in the fixture: this holds in builds without the hook too.
TEST(TrackedNewForms, EachIsFreedByItsOwnDelete) {
  EXPECT_EXIT(AllocateAndFreeEveryForm(), ::testing::ExitedWithCode(0), "");
}

// Two call sites of the heap log. The sites are
// ordered by the address of the file-name text, then by line; both of them
// here name one text, as ORVAN_NEW's __FILE__ does once a compiler has merged
// its copies.
char const kThisFile[] = __FILE__;
constexpr int kSiteA = 500;
constexpr int kSiteB = 600;
char* AllocateAtSiteA(std::size_t size) { return new (st_AllocSite{kThisFile, kSiteA}) char[size]; }
char* AllocateAtSiteB(std::size_t size) { return new (st_AllocSite{kThisFile, kSiteB}) char[size]; }

TEST_F(TrackedNew, HeapLogHasOneLinePerCallSite) {
  std::string const path = ::testing::TempDir() + "heap_log_" + std::to_string(::getpid()) + ".txt";
  std::vector<char*> blocks = {AllocateAtSiteB(10), AllocateAtSiteA(7), AllocateAtSiteB(20),
                               AllocateAtSiteA(7)};
  char* emptyFirst = AllocateAtSiteA(0);  // its site still has a first block of 7 bytes
  // A site whose first block has 0 bytes is left out, whatever follows.
  static char const kOtherFile[] = "other.cpp";
  auto* zero = new (st_AllocSite{kOtherFile, 99}) char[0];
  auto* after = new (st_AllocSite{kOtherFile, 99}) char[50];
  cl_MemDump::DumpMemoryLog(path.c_str());
  std::string const log = ReadFile(path);

  char expectedA[512];
  char expectedB[512];
  std::snprintf(expectedA, sizeof expectedA, "FullSize;%10i; Size; %8i; Count; %8i; %s (%i)\n", 14,
                7, 3, kThisFile, kSiteA);
  std::snprintf(expectedB, sizeof expectedB, "FullSize;%10i; Size; %8i; Count; %8i; %s (%i)\n", 30,
                10, 2, kThisFile, kSiteB);
  EXPECT_EQ(log, std::string(expectedA) + expectedB);
  EXPECT_EQ(std::string(expectedA), "FullSize;        14; Size;        7; Count;        3; " +
                                        std::string(kThisFile) + " (" + std::to_string(kSiteA) +
                                        ")\n");

  for (char* block : blocks) delete[] block;
  delete[] emptyFirst;
  delete[] zero;
  delete[] after;
  cl_MemDump::DumpMemoryLog(path.c_str());
  EXPECT_EQ(ReadFile(path), "");
  std::remove(path.c_str());
}

// Thousands of live blocks, past several growths of the tracker's index,
// freed in a scrambled order: each free finds its own block, the others stay
// listed oldest first, and the files are told apart by their names, not by
// the pointers that name them.
TEST_F(TrackedNew, ThousandsOfBlocksAreFoundAgainInAnyOrder) {
  constexpr std::size_t kBlocks = 5000;
  std::string const secondName = "second.cpp";
  st_AllocSite const sites[] = {{"first.cpp", 1}, {"second.cpp", 2}, {secondName.c_str(), 3}};
  std::vector<char*> blocks(kBlocks);
  std::vector<std::size_t> sizes(kBlocks);
  for (std::size_t i = 0; i < kBlocks; ++i) {
    sizes[i] = i % 50 + 1;
    blocks[i] = new (sites[i % 3]) char[sizes[i]];
  }
  auto const expectLive = [&](std::vector<bool> const& live) {
    st_Snapshot const snapshot = Snapshot();
    std::vector<void const*> expected;
    unsigned int bytes = 0;
    for (std::size_t i = 0; i < kBlocks; ++i) {
      if (!live[i]) continue;
      expected.push_back(blocks[i]);
      bytes += static_cast<unsigned int>(sizes[i]);
    }
    std::vector<void const*> listed;
    for (auto const& block : snapshot.blocks) listed.push_back(block.user);
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(snapshot.globalCurrent, bytes);
  };
  std::vector<bool> live(kBlocks, true);
  expectLive(live);
  {
    detail::cl_RegistryLock lock;
    std::vector<std::string> files;
    for (st_FileAlloc const* file = detail::FirstFileAlloc(); file; file = file->next) {
      files.emplace_back(file->name);
    }
    EXPECT_THAT(files, ElementsAre("second.cpp", "first.cpp"));
  }
  // 7919 is prime to 5000: every block once, neighbours far apart.
  std::size_t at = 0;
  for (std::size_t n = 0; n < kBlocks; ++n) {
    at = (at + 7919) % kBlocks;
    delete[] blocks[at];
    live[at] = false;
    if (n == kBlocks / 2 || n == kBlocks - 10) expectLive(live);
  }
  expectLive(live);
  EXPECT_EQ(detail::CheckTrackedBlocks(), 0u);
}

TEST_F(TrackedNew, PerformanceCountersCountTrackedAllocations) {
  cl_MemDump::ResetMemoryPerformace();
  long long allocations = -1;
  long long bytes = -1;
  cl_MemDump::GetMemoryPerformace(allocations, bytes);
  EXPECT_EQ(allocations, 0);
  EXPECT_EQ(bytes, 0);
  delete[] ORVAN_NEW char[30];
  delete[] ORVAN_NEW char[12];
  cl_MemDump::GetMemoryPerformace(allocations, bytes);
  EXPECT_EQ(allocations, 2);
  EXPECT_EQ(bytes, 42);
}

TEST_F(TrackedNew, ClearingTheRegistryKeepsTheBlocksTracked) {
  auto* bytes = ORVAN_NEW char[16];
  ClearAllocationRegistry();
  EXPECT_EQ(Snapshot().blocks.size(), 1u);
  delete[] bytes;  // no record left to remove: nothing breaks
  EXPECT_TRUE(Snapshot().blocks.empty());
  {
    detail::cl_RegistryLock lock;
    EXPECT_EQ(detail::FirstFileAlloc(), nullptr);
  }
}

// In a child process: a block left alive on purpose is in the leak report
// that "MemLeaks.txt" receives when the process ends.
[[noreturn]] void LeakAndExit(std::string const& directory, int line) {
  if (::chdir(directory.c_str()) != 0) std::_Exit(3);
  // The singleton of this process may have been made elsewhere before; a new
  // one makes the file here.
  kernel::cl_SingletonManager::GetInstance()->ShutdownSingleton(cl_MemDump::GetInstance());
  cl_MemDump::GetInstance();
  auto* leaked = new (st_AllocSite{__FILE__, line}) char[24];
  std::fprintf(stderr, "leaked %p;", static_cast<void*>(leaked));
  std::exit(0);
}

TEST_F(TrackedNew, LeakReportNamesTheFileAndLineOfALiveBlock) {
  std::string pattern = ::testing::TempDir() + "leaks_XXXXXX";
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  std::string const directory = pattern;
  std::string const file = directory + "/MemLeaks.txt";
  EXPECT_EXIT(LeakAndExit(directory, 4242), ::testing::ExitedWithCode(0), "leaked");
  std::string const report = ReadFile(file);
  std::regex const expected(
      "Detected memory leaks!\r\n"
      "Dumping objects ->\r\n" +
      std::regex_replace(std::string(__FILE__), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
      R"(\(4242\) : \{[0-9]+\} normal block at 0x[0-9A-F]+, 24 bytes long\.)"
      "\r\n"
      "Object dump complete.\r\n");
  EXPECT_TRUE(std::regex_match(report, expected)) << report;
  std::remove(file.c_str());
  ::rmdir(directory.c_str());
}

}  // namespace
}  // namespace orvan
