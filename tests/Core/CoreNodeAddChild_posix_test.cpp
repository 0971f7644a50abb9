// AddChild stores into the first empty child slot, and it must find that slot
// without reading the slots below it, or adding N children costs N * N / 2
// reads. Here the pages that hold those slots are made unreadable: a read
// there ends the child process with a report instead of merely taking long.
#include "Core/Core.h"
#include "Core/CoreNode.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace orvan::kernel::test {
namespace {

// Below the capacity that this many appends grow the slot array to (4,096
// slots), so that no add of a case moves the slots into a new block.
constexpr int kChildren = 3000;

void ReportTheRead(int) {
  constexpr char kText[] = "read a slot below the one it fills;";
  [[maybe_unused]] auto const written = write(STDERR_FILENO, kText, sizeof kText - 1);
  _exit(1);
}

struct st_AddCase {
  char const* name;
  std::vector<int> emptied;   // slots emptied before the adds
  std::vector<int> expected;  // the slot of each add, in order
};

void PrintTo(st_AddCase const& c, std::ostream* os) { *os << c.name; }

[[noreturn]] void AddWithTheLowerSlotsUnreadable(st_AddCase const& c) {
  cl_Core core;
  cl_CoreNode& node = *core.GetRoot();
  std::vector<cl_CoreNode*> children;
  for (int i = 0; i < kChildren; ++i) {
    children.push_back(new cl_CoreNode);
    node.AddChild(*children.back());
  }
  // A child's only hard reference is its slot.
  auto* const slots = static_cast<char*>(children[0]->GetHardRef(0));
  auto const slotOf = [&](cl_CoreNode const& child) {
    return static_cast<int>((static_cast<char*>(child.GetHardRef(0)) - slots) /
                            static_cast<std::ptrdiff_t>(sizeof(cl_SmartPointer<cl_CoreNode>)));
  };
  for (int slot : c.emptied) node.RemoveChild(*children[static_cast<std::size_t>(slot)]);

  // Every whole page below the first slot that an add may store into.
  int const lowest = *std::min_element(c.expected.begin(), c.expected.end());
  auto const page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  std::uintptr_t const from = (reinterpret_cast<std::uintptr_t>(slots) + page - 1) / page * page;
  std::uintptr_t const to =
      reinterpret_cast<std::uintptr_t>(slots + static_cast<std::size_t>(lowest) *
                                                   sizeof(cl_SmartPointer<cl_CoreNode>)) /
      page * page;
  struct sigaction onFault = {};
  onFault.sa_handler = &ReportTheRead;
  sigaction(SIGSEGV, &onFault, nullptr);
  sigaction(SIGBUS, &onFault, nullptr);
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the pages of the slot block
  auto* const guarded = reinterpret_cast<void*>(from);
  if (to <= from || mprotect(guarded, to - from, PROT_NONE) != 0) {
    std::fputs("no page to guard;", stderr);
    std::exit(2);
  }
  std::vector<int> stored;
  for (std::size_t i = 0; i < c.expected.size(); ++i) {
    auto* const added = new cl_CoreNode;
    node.AddChild(*added);
    stored.push_back(slotOf(*added));
  }
  mprotect(guarded, to - from, PROT_READ | PROT_WRITE);

  if (stored != c.expected) {
    std::fputs("stored in slots", stderr);
    for (int slot : stored) std::fprintf(stderr, " %d", slot);
    std::fputs(";", stderr);
  }
  std::fputs("done;", stderr);
  std::exit(0);
}

class CoreNodeAddChildDeathTest : public ::testing::TestWithParam<st_AddCase> {};

TEST_P(CoreNodeAddChildDeathTest, ReadsNoSlotBelowTheOneItFills) {
  EXPECT_EXIT(AddWithTheLowerSlotsUnreadable(GetParam()), ::testing::ExitedWithCode(0), "^done;$");
}

st_AddCase const kAddCases[] = {
    {"AppendsBehindFullSlots", {}, {kChildren, kChildren + 1}},
    {"FillsTheEmptySlotThenAppends", {2900}, {2900, kChildren}},
    {"FillsTheEmptySlotsFromTheFirstUp", {2950, 2900}, {2900, 2950, kChildren}},
};

INSTANTIATE_TEST_SUITE_P(Cases, CoreNodeAddChildDeathTest, ::testing::ValuesIn(kAddCases),
                         [](auto const& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvan::kernel::test
