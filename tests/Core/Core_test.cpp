#include "Core/Core.h"
#include "Core/CoreNode.h"
#include "Serialize/SerializeStream.h"
#include "core_fixtures.h"
#include "streams/MemStream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace orvan::kernel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Opens the identifier table for the checks of its guard, and the counter.
class tOpenCore : public cl_Core {
 public:
  using cl_Core::RegisterNodeID;
  using cl_Core::SetNextUniqueID;
  using cl_Core::UnRegisterNodeID;
};

// Remembers which core was current when it died.
class tWitnessNode : public cl_CoreNode {
 public:
  explicit tWitnessNode(cl_Core** seen) : cl_CoreNode("Witness"), m_pSeen(seen) {}
  ~tWitnessNode() override { *m_pSeen = cl_Core::GetInstance(); }

 private:
  cl_Core** m_pSeen;
};

using CoreIdentifiers = CoreTest;

TEST_F(CoreIdentifiers, TheRootTakesOneAndNodesFollow) {
  EXPECT_EQ(Root().GetUniqueID(), 1);
  cl_SmartPointer<cl_CoreNode> node = new cl_CoreNode;
  EXPECT_EQ(node->GetUniqueID(), 2);
  EXPECT_EQ(m_Core.GetNodeByID(1), &Root());
  EXPECT_EQ(m_Core.GetNodeByID(2), node.Get());
  EXPECT_EQ(m_Core.GetNodeByID(CORENODE_INVALIDID), nullptr);
  EXPECT_EQ(m_Core.GetNextUniqueID(), 3);
  EXPECT_EQ(cl_Core::GetInstance(), &m_Core);
}

TEST(CoreIdentifierTable, KeepsTheFirstEntryAndRemovesOnlyAMatch) {
  tOpenCore core;
  cl_SmartPointer<cl_CoreNode> a = new cl_CoreNode("A");
  cl_SmartPointer<cl_CoreNode> b = new cl_CoreNode("B");
  EXPECT_TRUE(core.RegisterNodeID(a->GetUniqueID(), *b));  // taken: stays A
  EXPECT_EQ(core.GetNodeByID(a->GetUniqueID()), a.Get());
  EXPECT_FALSE(core.UnRegisterNodeID(a->GetUniqueID(), *b));
  EXPECT_FALSE(core.UnRegisterNodeID(999, *a));
  EXPECT_EQ(core.GetNodeByID(a->GetUniqueID()), a.Get());
  {
    AssertCapture asserts;
    EXPECT_TRUE(core.RegisterNodeID(CORENODE_INVALIDID, *b));
    EXPECT_THAT(asserts.Texts(), ElementsAre("ID != CORENODE_INVALIDID"));
    EXPECT_EQ(asserts.All()[0].file, "SourceCode/Core/Core.cpp");
    EXPECT_EQ(asserts.All()[0].line, 333);
  }
  EXPECT_TRUE(core.UnRegisterNodeID(CORENODE_INVALIDID, *b));
}

// Identifiers entered by hand may follow any pattern; whatever their spacing,
// each stays found until it is removed, also after removals around it.
TEST(CoreIdentifierTable, IdentifiersOfAnySpacingAreFoundUntilRemoved) {
  struct Case {
    char const* what;
    int step;
  } const cases[] = {
      {"neighbours", 1}, {"a block apart", 256}, {"far apart", 65536}, {"odd spacing", 40009}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    tOpenCore core;
    cl_SmartPointer<cl_CoreNode> a = new cl_CoreNode("A");
    cl_SmartPointer<cl_CoreNode> b = new cl_CoreNode("B");
    std::vector<int> ids;
    for (int k = 0; k < 3000; ++k)
      ids.push_back(1000 + static_cast<int>((std::int64_t{k} * c.step) % (INT_MAX - 1000)));
    for (std::size_t k = 0; k < ids.size(); ++k) {
      EXPECT_TRUE(core.RegisterNodeID(ids[k], k % 2 ? *b : *a));
    }
    // Every third goes, in a scrambled order.
    for (std::size_t k = 0; k < ids.size(); ++k) {
      std::size_t const j = (k * 7919) % ids.size();
      if (j % 3 == 0) {
        EXPECT_TRUE(core.UnRegisterNodeID(ids[j], j % 2 ? *b : *a));
      }
    }
    for (std::size_t k = 0; k < ids.size(); ++k) {
      cl_CoreNode const* expected = k % 3 == 0 ? nullptr : (k % 2 ? b.Get() : a.Get());
      ASSERT_EQ(core.GetNodeByID(ids[k]), expected) << ids[k];
    }
    EXPECT_EQ(core.GetNodeByID(a->GetUniqueID()), a.Get());
  }
}

// Trees made and dropped in turn leave most of the table erased, in runs
// that are partly alive: every live node stays found under its identifier,
// no dead one is, and the count goes on without handing out a live one.
TEST(CoreIdentifierTable, StaysExactAfterManyErasures) {
  tOpenCore core;
  std::vector<cl_SmartPointer<cl_CoreNode>> kept;
  std::vector<int> dead;
  for (int round = 0; round < 12; ++round) {
    std::vector<cl_SmartPointer<cl_CoreNode>> batch;
    for (int i = 0; i < 1500; ++i) batch.push_back(new cl_CoreNode);
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (i % 7 == static_cast<std::size_t>(round % 7)) {
        kept.push_back(batch[i]);
      } else if (i % 100 == 0) {
        dead.push_back(batch[i]->GetUniqueID());
      }
    }
  }
  for (int id : dead) ASSERT_EQ(core.GetNodeByID(id), nullptr) << id;
  std::vector<int> ids;
  for (auto const& node : kept) {
    ASSERT_EQ(core.GetNodeByID(node->GetUniqueID()), node.Get());
    ids.push_back(node->GetUniqueID());
  }
  // Counted from 2 again: past every live identifier, into the erased ones.
  core.SetNextUniqueID(2);
  for (int i = 0; i < 2000; ++i) {
    kept.push_back(new cl_CoreNode);
    ASSERT_EQ(core.GetNodeByID(kept.back()->GetUniqueID()), kept.back().Get());
    ids.push_back(kept.back()->GetUniqueID());
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "an identifier twice";
  for (auto const& node : kept) ASSERT_EQ(core.GetNodeByID(node->GetUniqueID()), node.Get());
}

// After INT_MAX the count starts again at 1, past the identifiers that live
// nodes carry: the root's 1, and any other still in use.
TEST(CoreIdentifierCounter, WrapsPastIntMaxToTheLowestFreeIdentifier) {
  tOpenCore core;
  cl_SmartPointer<cl_CoreNode> two = new cl_CoreNode("Two");
  cl_SmartPointer<cl_CoreNode> four = new cl_CoreNode("Four");
  { cl_SmartPointer<cl_CoreNode> gone = new cl_CoreNode("Gone"); }
  ASSERT_EQ(two->GetUniqueID(), 2);
  ASSERT_EQ(four->GetUniqueID(), 3);
  core.SetNextUniqueID(INT_MAX - 1);
  std::vector<cl_SmartPointer<cl_CoreNode>> nodes;
  std::vector<int> ids;
  for (int i = 0; i < 4; ++i) {
    nodes.push_back(new cl_CoreNode);
    ids.push_back(nodes.back()->GetUniqueID());
    EXPECT_EQ(core.GetNodeByID(ids.back()), nodes.back().Get());
  }
  EXPECT_EQ(ids, (std::vector<int>{INT_MAX - 1, INT_MAX, 4, 5}));
  EXPECT_EQ(core.GetNextUniqueID(), 6);
  EXPECT_EQ(core.GetNodeByID(1), core.GetRoot());
  EXPECT_EQ(core.GetNodeByID(2), two.Get());
  EXPECT_EQ(core.GetNodeByID(3), four.Get());
}

TEST(CoreIdentifierCounter, NeverHandsOutTheInvalidIdentifier) {
  tOpenCore core;
  AssertCapture asserts;
  core.SetNextUniqueID(CORENODE_INVALIDID);
  EXPECT_THAT(asserts.Texts(), ElementsAre("id > CORENODE_INVALIDID"));
  EXPECT_EQ(core.GetNextUniqueID(), 2);  // 1 is the root's
  asserts.Clear();
  core.SetNextUniqueID(INT_MIN);
  EXPECT_THAT(asserts.Texts(), ElementsAre("id > CORENODE_INVALIDID"));
  EXPECT_EQ(core.GetNextUniqueID(), 2);
}

TEST(CoreInstance, EachNewCoreBecomesCurrentAndItsDeathLeavesNone) {
  cl_Core first;
  EXPECT_EQ(cl_Core::GetInstance(), &first);
  {
    cl_Core second;
    EXPECT_EQ(cl_Core::GetInstance(), &second);
    cl_Core::SetInstance(first);
    EXPECT_EQ(cl_Core::GetInstance(), &first);
    cl_Core::SetInstance(second);
  }
  // No current core: the next request creates one for the singleton manager.
  cl_Core* made = cl_Core::GetInstance();
  ASSERT_NE(made, nullptr);
  EXPECT_NE(made, &first);
  EXPECT_EQ(cl_Core::GetInstance(), made);
  EXPECT_EQ(made->GetRoot()->GetUniqueID(), 1);
  cl_Core::SetInstance(first);
}

TEST(CoreInstance, NodesReleasedByTheFastPathsWithdrawFromTheirOwnCore) {
  cl_Core* seen = nullptr;
  cl_WeakPointer<cl_CoreNode> witness;
  cl_Core* core = new cl_Core;
  {
    auto* node = new tWitnessNode(&seen);
    witness = node;
    core->RegisterNode(*node, "\\Keep", true);
    core->GetRoot()->RemoveChild(*node);  // only the fast path holds it now
  }
  ASSERT_NE(witness.Get(), nullptr);
  delete core;
  EXPECT_EQ(witness.Get(), nullptr);
  EXPECT_EQ(seen, core);  // still current when the entry let go
}

TEST(CoreInstance, ACoreThatIsNotCurrentTearsDownAsItsOwnAndLeavesTheCurrentOne) {
  cl_Core current;
  cl_SmartPointer<cl_CoreNode> local = new cl_CoreNode("Local");
  ASSERT_EQ(local->GetUniqueID(), 2);

  cl_Core* seen = nullptr;
  cl_WeakPointer<cl_CoreNode> inTree;
  cl_WeakPointer<cl_CoreNode> onlyFastPath;
  auto* other = new cl_Core;  // current until SetInstance below
  // Held from outside: it outlives its core, with the same number as Local.
  cl_SmartPointer<cl_CoreNode> stranger = new cl_CoreNode("Stranger");
  ASSERT_EQ(stranger->GetUniqueID(), 2);
  {
    auto* node = new tWitnessNode(&seen);
    onlyFastPath = node;
    other->RegisterNode(*node, "\\Keep", true);
    other->GetRoot()->RemoveChild(*node);
    inTree = new cl_CoreNode("Tree");
    other->RegisterNode(*inTree.Get(), "\\Tree", false);
  }
  cl_Core::SetInstance(current);
  delete other;
  EXPECT_EQ(inTree.Get(), nullptr);
  EXPECT_EQ(onlyFastPath.Get(), nullptr);
  EXPECT_EQ(seen, other);  // withdrawn from the core that issued it
  EXPECT_EQ(cl_Core::GetInstance(), &current);

  // It dies under the current core, which never issued its number and keeps
  // Local's entry of the same number.
  stranger = nullptr;
  EXPECT_EQ(current.GetNodeByID(2), local.Get());
}

using CoreRegistration = CoreTest;

TEST_F(CoreRegistration, AbsolutePathsNeedTheLeadingBackslash) {
  cl_SmartPointer<cl_CoreNode> node = new cl_CoreNode;
  EXPECT_FALSE(m_Core.RegisterNode(*node, "World", false));
  EXPECT_FALSE(m_Core.RegisterNode(*node, nullptr, false));
  EXPECT_EQ(Root().GetChildCnt(), 0);
  EXPECT_EQ(node->GetParent(), nullptr);

  for (char const* path : {"World", "\\World"}) {
    cl_SmartPointer<cl_CoreNode> relative = new cl_CoreNode;
    EXPECT_TRUE(m_Core.RegisterNode(Root(), *relative, path, false)) << path;
    EXPECT_EQ(relative->GetParent(), &Root()) << path;
    EXPECT_STREQ(relative->GetName(false), "World") << path;
    Root().RemoveAllChilds();
  }
}

TEST_F(CoreRegistration, MissingComponentsBecomePlainNodes) {
  auto* market = new cl_CoreNode("Own");
  EXPECT_TRUE(m_Core.RegisterNode(*market, "\\Land\\City\\Market", false));
  EXPECT_EQ(Path(*market), "\\Land\\City\\Market");
  cl_CoreNode* city = market->GetParent();
  ASSERT_NE(city, nullptr);
  EXPECT_EQ(city->GetChildCnt(), 1);
  EXPECT_EQ(city->GetParent()->GetParent(), &Root());

  // The whole path exists: the second node goes below Market, keeping its name.
  auto* stall = new cl_CoreNode("Stall");
  EXPECT_TRUE(m_Core.RegisterNode(*stall, "\\Land\\City\\Market", false));
  EXPECT_EQ(stall->GetParent(), market);
  EXPECT_STREQ(stall->GetName(false), "Stall");

  // A trailing backslash adds below the named node, creating it if needed.
  auto* well = new cl_CoreNode("Well");
  EXPECT_TRUE(m_Core.RegisterNode(*well, "\\Land\\Village\\", false));
  EXPECT_EQ(Path(*well), "\\Land\\Village\\Well");

  // The node-side form is relative to the node.
  auto* gate = new cl_CoreNode("Gate");
  EXPECT_TRUE(city->RegisterNode(*gate, "Wall\\East", false));
  EXPECT_EQ(Path(*gate), "\\Land\\City\\Wall\\East");

  // Registering moves a node from its previous parent.
  EXPECT_TRUE(m_Core.RegisterNode(*stall, "\\Land\\", false));
  EXPECT_EQ(stall->GetParent(), city->GetParent());
  EXPECT_EQ(market->GetChildAt(0), nullptr);
}

using CoreFastPaths = CoreTest;

TEST_F(CoreFastPaths, MatchTheExactTextWhileWalkingIgnoresCase) {
  auto* town = new cl_CoreNode;
  ASSERT_TRUE(m_Core.RegisterNode(*town, "\\World\\Town", true));
  EXPECT_EQ(m_Core.FindNodeFastPath("\\World\\Town"), town);
  EXPECT_EQ(m_Core.FindNodeFastPath("\\WORLD\\TOWN"), nullptr);
  EXPECT_EQ(m_Core.FindNodeFastPath("World\\Town"), nullptr);
  EXPECT_EQ(m_Core.FindNodeFastPath(nullptr), nullptr);
  EXPECT_EQ(m_Core.FindNode("\\WORLD\\TOWN", false), town);
  EXPECT_EQ(m_Core.FindNode("World\\Town", false), nullptr);  // not absolute, no fast path
  EXPECT_EQ(m_Core.FindNode("\\", false), &Root());
  EXPECT_EQ(m_Core.FindNode(nullptr, false), nullptr);
}

TEST_F(CoreFastPaths, TheLatestEntryWinsAndTheOldKeySticks) {
  cl_SmartPointer<cl_CoreNode> first = new cl_CoreNode("Town");
  cl_SmartPointer<cl_CoreNode> second = new cl_CoreNode("Town");
  m_Core.RegisterNode(*first, "\\World\\Town", true);
  cl_CoreNode* world = first->GetParent();
  world->RemoveChild(*first);
  m_Core.RegisterNode(*second, "\\World\\Town", true);
  EXPECT_EQ(m_Core.FindNodeFastPath("\\World\\Town"), second.Get());
  EXPECT_TRUE(m_Core.UnregisterFastPath(*second));
  EXPECT_FALSE(m_Core.UnregisterFastPath(*second));
  EXPECT_EQ(m_Core.FindNodeFastPath("\\World\\Town"), first.Get());

  // Moved after its registration: the old text still finds it, the new one
  // only by walking.
  m_Core.RegisterNode(*first, "\\Elsewhere\\", false);
  EXPECT_EQ(m_Core.FindNodeFastPath("\\World\\Town"), first.Get());
  EXPECT_EQ(m_Core.FindNodeFastPath("\\Elsewhere\\Town"), nullptr);
  EXPECT_EQ(m_Core.FindNode("\\Elsewhere\\Town", false), first.Get());
  // FindNode asks the fast path first, whatever the tree says now.
  EXPECT_EQ(m_Core.FindNode("\\World\\Town", false), first.Get());
}

TEST_F(CoreFastPaths, OnlyTheHashIsCompared) {
  // "ab" and "bR" have the same hash: 97 * 16 + 98 == 98 * 16 + 82.
  auto* ab = new cl_CoreNode("ab");
  m_Core.RegisterNode(*ab, "\\ab", true);
  EXPECT_EQ(m_Core.FindNodeFastPath("\\bR"), ab);
  EXPECT_EQ(m_Core.FindNode("\\bR", false), ab);  // the fast path answers first
}

TEST_F(CoreFastPaths, FindNodeReportsAMissingNodeOnlyWhenItMustExist) {
  Child(Root(), "World");
  struct {
    char const* path;
    bool mustExist;
    bool reported;
  } const cases[] = {
      {"\\Nowhere\\Town", true, true},
      {"\\World\\Nowhere", true, true},
      {"\\Nowhere\\Town", false, false},
      {"Nowhere", true, false},  // not absolute: null without walking
  };
  for (auto const& c : cases) {
    AssertCapture asserts;
    EXPECT_EQ(m_Core.FindNode(c.path, c.mustExist), nullptr) << c.path;
    if (c.reported) {
      ASSERT_EQ(asserts.All().size(), 1u) << c.path;
      EXPECT_EQ(asserts.All()[0].expression, "0 && \"CORE : Specified Corenode not found\"");
      EXPECT_EQ(asserts.All()[0].file, "SourceCode/Core/Core.cpp");
      EXPECT_EQ(asserts.All()[0].line, 234);
    } else {
      EXPECT_TRUE(asserts.All().empty()) << c.path;
    }
  }
}

using CoreRemoval = CoreTest;

TEST_F(CoreRemoval, UnregisterNodeDropsTheFastPathAndTheTreeSlot) {
  cl_WeakPointer<cl_CoreNode> seen = new cl_CoreNode("Town");
  int const id = seen.Get()->GetUniqueID();
  m_Core.RegisterNode(*seen.Get(), "\\Town", true);
  EXPECT_TRUE(m_Core.UnregisterNode("\\Town"));
  EXPECT_EQ(seen.Get(), nullptr);
  EXPECT_EQ(m_Core.GetNodeByID(id), nullptr);
  EXPECT_EQ(m_Core.FindNodeFastPath("\\Town"), nullptr);
  EXPECT_FALSE(m_Core.UnregisterNode("\\Town"));
  EXPECT_EQ(Root().GetChildCnt(), 1);  // the slot stays
}

TEST_F(CoreRemoval, UnregisterNodeOfANodeHeldOnlyByItsFastPath) {
  cl_WeakPointer<cl_CoreNode> seen = new cl_CoreNode("Lone");
  m_Core.RegisterNode(*seen.Get(), "\\Lone", true);
  Root().RemoveChild(*seen.Get());
  ASSERT_NE(seen.Get(), nullptr);
  EXPECT_TRUE(m_Core.UnregisterNode(*seen.Get()));
  EXPECT_EQ(seen.Get(), nullptr);
}

TEST_F(CoreRemoval, CleanUpHierarchyEmptiesTheTreeAndTheFastPaths) {
  cl_WeakPointer<cl_CoreNode> a = new cl_CoreNode("A");
  cl_WeakPointer<cl_CoreNode> b = new cl_CoreNode("B");
  cl_WeakPointer<cl_CoreNode> detached = new cl_CoreNode("Detached");
  m_Core.RegisterNode(*a.Get(), "\\X\\A", true);
  m_Core.RegisterNode(*b.Get(), "\\Y\\B", false);
  m_Core.RegisterNode(*detached.Get(), "\\D", true);
  Root().RemoveChild(*detached.Get());
  a.Get()->AddLink(*b.Get());
  b.Get()->AddLink(*a.Get());  // a cycle that only the clean-up breaks

  m_Core.CleanUpHierarchy();
  EXPECT_EQ(a.Get(), nullptr);
  EXPECT_EQ(b.Get(), nullptr);
  EXPECT_EQ(detached.Get(), nullptr);
  EXPECT_EQ(m_Core.FindNodeFastPath("\\X\\A"), nullptr);
  EXPECT_EQ(m_Core.GetRoot(), &Root());
  EXPECT_EQ(Root().GetChildCnt(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Root().GetChildAt(i), nullptr);
}

}  // namespace
}  // namespace orvan::kernel::test

namespace orvan::kernel::test {
namespace {

// A save can name any registered class. A core is not serializeable: a load
// that named one must refuse it before it is made, since making one makes it
// current and destroying it leaves no current core.
using CoreAndLoading = CoreTest;

std::vector<unsigned char> LittleEndian(std::initializer_list<std::uint32_t> words32) {
  std::vector<unsigned char> bytes;
  for (std::uint32_t w : words32)
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>(w >> (8 * i)));
  return bytes;
}

TEST_F(CoreAndLoading, ASaveNamingTheCoreNeverTouchesTheCurrentCore) {
  cl_CoreNode* const child = Child(Root(), "Kept");
  int const id = child->GetUniqueID();
  // Flags without versioning, format 1, one class "cl_Core", one object of it.
  auto const words = [](std::vector<unsigned char> b, std::initializer_list<unsigned char> more) {
    b.insert(b.end(), more);
    return b;
  };
  std::vector<unsigned char> inCollection = LittleEndian({0xE0000000u, 1});
  inCollection = words(inCollection, {1, 0, 0, 0, 7, 0, 0, 0, 'c', 'l', '_', 'C', 'o', 'r', 'e'});
  inCollection = words(inCollection, {1, 0, 0, 0, 1, 0, 0, 0, 0, 0});  // 1 object: ID 1, class 0
  inCollection =
      words(inCollection, {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0, 0});  // record, top level
  // With versioning: no object, "cl_Core" only in the versioning table.
  std::vector<unsigned char> inVersioning = LittleEndian({0xE0000001u, 1});
  inVersioning = words(inVersioning, {0, 0});
  inVersioning = words(inVersioning, {0x78, 0x56, 0x34, 0x12, 1, 0, 0, 0});
  inVersioning = words(inVersioning, {7, 0, 0, 0, 'c', 'l', '_', 'C', 'o', 'r', 'e'});
  inVersioning = words(inVersioning, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  inVersioning = words(inVersioning, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0});

  struct Case {
    std::vector<unsigned char> bytes;
    bool fails;
  };
  for (Case const& c : {Case{inCollection, true}, Case{inVersioning, false}}) {
    auto const& bytes = c.bytes;
    cl_MemStream memory;
    memory.SetData(bytes.data(), static_cast<int>(bytes.size()));
    cl_SerializeStream stream;
    ::orvan::test::DebugOutputCapture output;
    bool const ok = stream.Load(memory);
    EXPECT_EQ(cl_Core::GetInstance(), &m_Core);
    EXPECT_EQ(m_Core.GetNodeByID(id), child);
    if (c.fails) {
      EXPECT_FALSE(ok);
      cl_String text;
      EXPECT_EQ(stream.GetLastError(text), SE_BadClass);
      EXPECT_STREQ(text.GetBuffer(), "class 'cl_Core' is not subclass of cl_Serializeable!");
    }
  }
  // Nodes made now still draw their identifiers from the host's core.
  cl_SmartPointer<cl_CoreNode> later = new cl_CoreNode;
  EXPECT_EQ(m_Core.GetNodeByID(later->GetUniqueID()), later.Get());
}

// Nodes of a save that link back to their ancestors hold each other; a load
// that stopped, or whose top-level list does not reach them, must not keep
// them alive.
TEST_F(CoreAndLoading, NodesALoadLetsGoOfDieEvenInCycles) {
  cl_CoreNode* const a = Child(Root(), "A");
  cl_CoreNode* const b = Child(*a, "B");
  cl_CoreNode* const c = Child(*b, "C");
  c->AddLink(*a);
  b->AddLink(*a);
  cl_SerializeStream saver;
  saver.AddSerializeable(*a);
  cl_MemStream memory;
  ASSERT_TRUE(saver.Save(memory));
  std::vector<unsigned char> const full(memory.GetData(), memory.GetData() + memory.GetSize());
  auto cut = full;
  cut.resize(full.size() - 3);  // the top-level list is cut short
  auto empty = full;
  empty.resize(full.size() - 4);  // no top-level entry at all
  empty[empty.size() - 2] = 0;

  for (auto const* bytes : {&cut, &empty}) {
    int const before = cl_SmartPointer<cl_CoreNode>(new cl_CoreNode)->GetUniqueID();
    {
      cl_MemStream input;
      input.SetData(bytes->data(), static_cast<int>(bytes->size()));
      cl_SerializeStream loader;
      ::orvan::test::DebugOutputCapture output;
      EXPECT_EQ(loader.Load(input), bytes == &empty);
      EXPECT_EQ(loader.GetSerializeableCnt(), 0);
    }
    int const after = cl_SmartPointer<cl_CoreNode>(new cl_CoreNode)->GetUniqueID();
    ASSERT_GT(after, before + 3);  // the load made the three nodes in between
    for (int id = before + 1; id < after; ++id) EXPECT_EQ(m_Core.GetNodeByID(id), nullptr) << id;
  }
  // The originals' own cycle is the test's to break.
  b->RemoveLinkAt(0);
  c->RemoveLinkAt(0);
}

}  // namespace
}  // namespace orvan::kernel::test
