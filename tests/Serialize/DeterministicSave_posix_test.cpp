// Saves with SF_Deterministic made by other processes: each run of a program
// maps it, its libraries and its heap at other addresses, and two programs
// that link the same host classes in opposite orders hold their class
// records in opposite address order. With the flag every one of them writes
// the same bytes, and those load back into the harbour.
#include "Serialize/SerializeStream.h"
#include "harbour_compare.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace orvan::kernel::test {
namespace {

// The same program, its host classes linked crate first or barrel first.
char const* const kCrateFirst = ORVAN_HARBOUR_CHILD_CRATE_FIRST;
char const* const kBarrelFirst = ORVAN_HARBOUR_CHILD_BARREL_FIRST;

// The bytes that `program` saved with `flags`; empty (and a failure) when it
// did not exit cleanly.
std::vector<unsigned char> SavedBy(char const* program, unsigned int flags, bool scrambled) {
  static int runs = 0;
  std::string const path = ::testing::TempDir() + "harbour_" + std::to_string(::getpid()) + "_" +
                           std::to_string(++runs) + ".sav";
  std::string const flagText = std::to_string(flags);
  char const* const argv[] = {program, path.c_str(), flagText.c_str(), scrambled ? "1" : "0",
                              nullptr};
  pid_t child = 0;
  int const spawned =
      ::posix_spawn(&child, program, nullptr, nullptr, const_cast<char* const*>(argv), environ);
  if (spawned != 0) {
    ADD_FAILURE() << "posix_spawn " << program << ": error " << spawned;
    return {};
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) {
    ADD_FAILURE() << "waitpid failed";
    return {};
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << program << " ended with status " << status;
    std::remove(path.c_str());
    return {};
  }
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  EXPECT_FALSE(in.bad()) << path;
  std::remove(path.c_str());
  return bytes;
}

struct ProcessCase {
  char const* name;
  unsigned int flags;
  /// Registration IDs follow the order in which classes register, which is
  /// the link order: only runs of one program share them, and only that
  /// program loads what it saved.
  bool acrossPrograms;
};

ProcessCase const kProcessCases[] = {
    {"Default", SF_Versioning | SF_ObjectSizes, true},
    {"Plain", 0, true},
    {"CompressedWithEndPosition", SF_Versioning | SF_ObjectSizes | SF_EndPosition | SF_Compress,
     true},
    {"ClassIDs", SF_ObjectSizes | SF_ClassIDs, false},
};

class DeterministicProcesses : public ::testing::TestWithParam<ProcessCase> {};

TEST_P(DeterministicProcesses, SaveTheSameBytes) {
  unsigned int const flags = GetParam().flags | SF_Deterministic;
  std::vector<unsigned char> const first = SavedBy(kCrateFirst, flags, false);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(SavedBy(kCrateFirst, flags, true), first) << "another run, other allocations";
  if (GetParam().acrossPrograms) {
    EXPECT_EQ(SavedBy(kBarrelFirst, flags, false), first) << "another link order";
    EXPECT_EQ(SavedBy(kBarrelFirst, flags, true), first) << "another link order and allocations";
  }
  if (!GetParam().acrossPrograms) return;

  // What they saved is the harbour.
  DebugOutputCapture output;
  cl_Core core;
  t_Harbour const harbour = BuildHarbour(false);
  cl_SerializeStream loader;
  cl_MemStream memory;
  SetContents(memory, first);
  ASSERT_TRUE(loader.Load(memory)) << LastError(loader);
  t_Harbour loaded;
  for (int i = 0; i < loader.GetSerializeableCnt(); ++i)
    loaded.emplace_back(loader.GetSerializeable(i));
  ExpectSameHarbour(harbour, loaded);
}

INSTANTIATE_TEST_SUITE_P(SerializeStream, DeterministicProcesses,
                         ::testing::ValuesIn(kProcessCases),
                         [](auto const& info) { return std::string(info.param.name); });

// Without the flag the tables follow the addresses of the class records: the
// two programs write different bytes for the same graph. (This is what the
// test above would miss if the programs did not differ.)
TEST(DeterministicProcesses, WithoutTheFlagTheLinkOrderShows) {
  unsigned int const flags = SF_Versioning | SF_ObjectSizes;
  std::vector<unsigned char> const crateFirst = SavedBy(kCrateFirst, flags, false);
  std::vector<unsigned char> const barrelFirst = SavedBy(kBarrelFirst, flags, false);
  ASSERT_FALSE(crateFirst.empty());
  ASSERT_EQ(crateFirst.size(), barrelFirst.size());
  EXPECT_NE(crateFirst, barrelFirst);
}

}  // namespace
}  // namespace orvan::kernel::test
