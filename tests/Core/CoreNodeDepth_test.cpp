// Deep trees: a path of a million nodes, a chain of a million links, saved,
// loaded, searched, listed, cleaned up and destroyed on a thread with the
// default stack of 8 MiB; and a path stored from the top down links in time
// linear in its length.
#include "Core/CoreNode.h"
#include "Serialize/SerializeStream.h"
#include "core_fixtures.h"
#include "streams/MemStream.h"
#include "support/deep_stack.h"
#include "support/sanitizers.h"
#include "support/save_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace orvan::kernel::test {
namespace {

using ::orvan::test::FindSaveRecords;
using ::orvan::test::kDefaultThreadStack;
using ::orvan::test::ReverseRecords;
using ::orvan::test::RunOnStack;

// Under AddressSanitizer a million levels pass too but take about a minute
// per test; a quarter of them still lies far beyond the depth at which
// nested calls ran out of stack (about 65,000 levels without it).
#if defined(ORVAN_UNDER_ASAN)
constexpr int kDeep = 250000;
#else
constexpr int kDeep = 1000000;
#endif

std::vector<unsigned char> SaveOne(cl_Serializeable& top, unsigned int flags) {
  cl_SerializeStream saver;
  saver.AddSerializeable(top);
  saver.SetSerializeFlags(flags);
  cl_MemStream memory;
  EXPECT_TRUE(saver.Save(memory));
  return {memory.GetData(), memory.GetData() + memory.GetSize()};
}

cl_SmartPointer<cl_CoreNode> LoadOne(std::vector<unsigned char> const& bytes,
                                     std::uint64_t* steps = nullptr) {
  cl_MemStream memory;
  memory.SetData(bytes.data(), static_cast<int>(bytes.size()));
  cl_SerializeStream loader;
  EXPECT_TRUE(loader.Load(memory));
  if (steps) *steps = loader.GetTreeSteps();
  if (loader.GetSerializeableCnt() != 1) return nullptr;
  return KindCast<cl_CoreNode>(loader.GetSerializeable(0));
}

// A path of `levels` nodes below `top`'s place: Top, unnamed ones, Bottom.
cl_SmartPointer<cl_CoreNode> BuildPath(int levels, cl_CoreNode** bottom) {
  cl_SmartPointer<cl_CoreNode> top(new cl_CoreNode("Top"));
  cl_CoreNode* node = top;
  for (int i = 1; i < levels; ++i) {
    auto* child = new cl_CoreNode(i + 1 == levels ? "Bottom" : nullptr);
    node->AddChild(*child);
    node = child;
  }
  *bottom = node;
  return top;
}

int PathLength(cl_CoreNode const* node) {
  int length = 0;
  for (; node; node = node->GetChildAt(0)) ++length;
  return length;
}

using CoreNodeDepth = CoreTest;

TEST_F(CoreNodeDepth, AMillionLevelPathSavesLoadsListsAndGoes) {
#if defined(ORVAN_UNDER_TSAN)
  GTEST_SKIP() << "ThreadSanitizer keeps a history per node access: a million levels take minutes";
#endif
  bool done = false;
  ASSERT_TRUE(RunOnStack(kDefaultThreadStack, [&] {
    cl_CoreNode* bottom = nullptr;
    cl_SmartPointer<cl_CoreNode> top = BuildPath(kDeep, &bottom);
    cl_WeakPointer<cl_CoreNode> seenBottom(bottom);

    std::vector<unsigned char> const bytes = SaveOne(*top, SF_Versioning | SF_ObjectSizes);
    cl_SmartPointer<cl_CoreNode> loaded = LoadOne(bytes);
    ASSERT_NE(loaded.Get(), nullptr);
    EXPECT_EQ(PathLength(loaded), kDeep);

    cl_CoreNode* found = loaded->FindChildDepth("bottom");
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->GetName(false), "Bottom");
    EXPECT_EQ(found->GetChildCnt(), 0);
    EXPECT_EQ(loaded->FindChildDepth("Nowhere"), nullptr);

    // Starting at minus the path's length keeps every line free of tabs, so
    // that the listing of a million levels stays small: "Top", unnamed lines,
    // "Bottom", each ending in "\n\r".
    cl_String listing;
    loaded->OutputHierarchy(-kDeep, listing);
    EXPECT_EQ(listing.GetLength(), 2 * kDeep + 3 + 6);

    cl_WeakPointer<cl_CoreNode> loadedBottom(found);
    loaded->CleanUpHierarchy();
    EXPECT_EQ(loaded->GetChildCnt(), 1);
    EXPECT_EQ(loaded->GetChildAt(0), nullptr);
    EXPECT_EQ(loadedBottom.Get(), nullptr);
    loaded = nullptr;

    top = nullptr;  // the whole path goes with its top
    EXPECT_EQ(seenBottom.Get(), nullptr);
    done = true;
  }));
  EXPECT_TRUE(done);
}

TEST_F(CoreNodeDepth, AMillionLinksInAChainSaveLoadAndGo) {
#if defined(ORVAN_UNDER_TSAN)
  GTEST_SKIP() << "ThreadSanitizer keeps a history per node access: a million levels take minutes";
#endif
  bool done = false;
  ASSERT_TRUE(RunOnStack(kDefaultThreadStack, [&] {
    cl_SmartPointer<cl_CoreNode> head(new cl_CoreNode("Head"));
    cl_CoreNode* node = head;
    for (int i = 1; i < kDeep; ++i) {
      auto* next = new cl_CoreNode(i + 1 == kDeep ? "Last" : nullptr);
      node->AddLink(*next);
      node = next;
    }
    cl_WeakPointer<cl_CoreNode> last(node);

    cl_SmartPointer<cl_CoreNode> loaded = LoadOne(SaveOne(*head, SF_ObjectSizes));
    ASSERT_NE(loaded.Get(), nullptr);
    int length = 0;
    cl_CoreNode* end = nullptr;
    for (cl_CoreNode* at = loaded; at; at = KindCast<cl_CoreNode>(at->GetLinkAt(0))) {
      ++length;
      end = at;
    }
    EXPECT_EQ(length, kDeep);
    ASSERT_NE(end, nullptr);
    EXPECT_STREQ(end->GetName(false), "Last");
    cl_WeakPointer<cl_CoreNode> loadedLast(end);
    loaded = nullptr;
    EXPECT_EQ(loadedLast.Get(), nullptr);

    head = nullptr;
    EXPECT_EQ(last.Get(), nullptr);
    done = true;
  }));
  EXPECT_TRUE(done);
}

// Records stored from the top down: each node links before its child does,
// under a parent with the whole path above it. The ancestor check takes a
// few steps per placement, not one per level above.
TEST_F(CoreNodeDepth, APathStoredTopFirstLinksInLinearSteps) {
  std::vector<std::uint64_t> steps;
  for (int const levels : {10000, 100000}) {
    cl_CoreNode* bottom = nullptr;
    cl_SmartPointer<cl_CoreNode> top = BuildPath(levels, &bottom);
    std::vector<unsigned char> const bytes = SaveOne(*top, SF_ObjectSizes);
    auto const records = FindSaveRecords(bytes);
    ASSERT_TRUE(records.m_bValid);
    ASSERT_EQ(records.m_IDs.size(), static_cast<std::size_t>(levels));
    // Saved bottom first; turned around, the top's record comes first.
    std::vector<unsigned char> const topFirst = ReverseRecords(bytes, records);
    auto const turned = FindSaveRecords(topFirst);
    ASSERT_EQ(turned.m_IDs.front(), records.m_IDs.back());

    std::uint64_t used = 0;
    cl_SmartPointer<cl_CoreNode> loaded = LoadOne(topFirst, &used);
    ASSERT_NE(loaded.Get(), nullptr);
    EXPECT_EQ(PathLength(loaded), levels);
    EXPECT_LE(used, 4u * static_cast<std::uint64_t>(levels)) << levels;
    steps.push_back(used);
    // Bottom first, the way it was saved, costs no more.
    std::uint64_t usedSaved = 0;
    EXPECT_EQ(PathLength(LoadOne(bytes, &usedSaved)), levels);
    EXPECT_LE(usedSaved, 4u * static_cast<std::uint64_t>(levels)) << levels;
  }
  // Ten times the nodes, about ten times the steps (a walk up every level
  // would make it a hundred).
  EXPECT_LE(steps[1], 12 * steps[0]);
}

// A damaged save that names one node as the child of two parents: the
// placement of the parent linked first (records are linked in stored order,
// Right's before Left's here) stands, and the tree stays a tree.
TEST_F(CoreNodeDepth, ANodeNamedUnderTwoParentsStaysWithTheFirstLinked) {
  cl_SmartPointer<cl_CoreNode> top(new cl_CoreNode("Top"));
  cl_CoreNode* left = Child(*top, "Left");
  cl_CoreNode* right = Child(*top, "Right");
  Child(*left, "Shared");
  Child(*right, "Other");
  std::vector<unsigned char> bytes = SaveOne(*top, 0);
  // Right's only child slot names Left's child instead of its own.
  auto const find = [&](char const* name) {
    std::vector<unsigned char> field(4);
    auto const length = static_cast<std::uint32_t>(std::strlen(name));
    std::memcpy(field.data(), &length, 4);
    field.insert(field.end(), name, name + length);
    auto const at = std::search(bytes.begin(), bytes.end(), field.begin(), field.end());
    return static_cast<std::size_t>(at - bytes.begin()) + field.size();
  };
  std::size_t const leftSlot = find("Left") + 4;  // after the child count
  std::size_t const rightSlot = find("Right") + 4;
  std::memcpy(bytes.data() + rightSlot, bytes.data() + leftSlot, 4);

  cl_SmartPointer<cl_CoreNode> loaded = LoadOne(bytes);
  ASSERT_NE(loaded.Get(), nullptr);
  cl_CoreNode* copyLeft = loaded->FindChild("Left");
  cl_CoreNode* copyRight = loaded->FindChild("Right");
  ASSERT_NE(copyLeft, nullptr);
  ASSERT_NE(copyRight, nullptr);
  ASSERT_NE(copyRight->GetChildAt(0), nullptr);
  EXPECT_STREQ(copyRight->GetChildAt(0)->GetName(false), "Shared");
  EXPECT_EQ(copyRight->GetChildAt(0)->GetParent(), copyRight);
  EXPECT_EQ(copyLeft->GetChildCnt(), 1);
  EXPECT_EQ(copyLeft->GetChildAt(0), nullptr);
}

}  // namespace
}  // namespace orvan::kernel::test
