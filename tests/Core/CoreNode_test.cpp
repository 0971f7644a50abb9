/*
 * Exercises cl_CoreNode through the CoreTest fixture: names and identifiers, breakpoint bits,
 * child and link slots, lookup by name, path and type, text listings, and the breaking of
 * reference cycles. Tests build small trees under Root() with the Child helper, change them, then
 * compare the slots as lists of strings in which "-" marks an empty one. Parents and links hold
 * counted references, so a test that looks at a node after its removal first takes a
 * cl_SmartPointer to it, and one that expects its death watches through a cl_WeakPointer.
 * Table-driven cases cover the slot rules, where the history of a node's slots decides where the
 * next child goes.
 */
#include "Core/Core.h"
#include "Core/CoreNode.h"
#include "Property/ScalarProperty.h"
#include "core_fixtures.h"
#include "support/sanitizers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace orvan::kernel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A node class below cl_CoreNode, for the ancestor-by-type searches.
class tZoneNode : public cl_CoreNode {
 public:
  static st_ObjectCreateStruct m_cs;
  static cl_Root* CreateInstance() { return new tZoneNode; }
  explicit tZoneNode(char const* name = nullptr) : cl_CoreNode(name) {}
  st_ObjectCreateStruct const* GetCreateStruct() const override { return &m_cs; }
};
// The third argument is the address of the base class's descriptor; together with the one in
// tCityNode it forms the chain tCityNode, tZoneNode, cl_CoreNode that the type searches are tested
// against.
st_ObjectCreateStruct tZoneNode::m_cs("tZoneNode", &tZoneNode::CreateInstance, &cl_CoreNode::m_cs,
                                      0);

// A second level of derivation, so that a search for tZoneNode can tell "this type or a subclass"
// from "exactly this type".
class tCityNode : public tZoneNode {
 public:
  static st_ObjectCreateStruct m_cs;
  static cl_Root* CreateInstance() { return new tCityNode; }
  explicit tCityNode(char const* name = nullptr) : tZoneNode(name) {}
  // Without this override a city would inherit tZoneNode's version and report itself as a plain
  // zone.
  st_ObjectCreateStruct const* GetCreateStruct() const override { return &m_cs; }
};
st_ObjectCreateStruct tCityNode::m_cs("tCityNode", &tCityNode::CreateInstance, &tZoneNode::m_cs, 0);

// The names of every child slot, "-" for an empty one.
std::vector<std::string> Slots(cl_CoreNode const& node) {
  std::vector<std::string> names;
  for (int i = 0; i < node.GetChildCnt(); ++i) {
    cl_CoreNode const* child = node.GetChildAt(i);
    // An unnamed child shows as "(null)", since GetName(true) substitutes that text, so it stays
    // distinct from the "-" of an empty slot.
    names.push_back(child ? child->GetName(true) : "-");
  }
  return names;
}

// The same picture for links. A link may point to any cl_RootRef, not just a node, so the name is
// asked for through that base class.
std::vector<std::string> LinkSlots(cl_CoreNode const& node) {
  std::vector<std::string> names;
  for (int i = 0; i < node.GetLinkCnt(); ++i) {
    cl_RootRef const* link = node.GetLinkAt(i);
    names.push_back(link ? link->GetName(true) : "-");
  }
  return names;
}

using CoreNodeIdentity = CoreTest;

TEST_F(CoreNodeIdentity, NamesAndTheirAbsence) {
  cl_SmartPointer<cl_CoreNode> node = new cl_CoreNode;
  EXPECT_STREQ(node->GetName(true), "(null)");
  EXPECT_EQ(node->GetName(false), nullptr);
  node->SetName("Keep");
  // The argument points into the storage being replaced, so SetName must not release or overwrite
  // the old text before it has taken the new one.
  node->SetName(node->GetName(false));  // its own text survives
  EXPECT_STREQ(node->GetName(false), "Keep");
  node->SetName(nullptr);
  EXPECT_EQ(node->GetName(false), nullptr);
  EXPECT_EQ(node->ProcessCustomCommand(7, nullptr), 0);
}

// Short names live in the node, longer ones in a block of their own: a name
// set from the node's own text, or from a part of it, survives the change
// between the two, and the text handed out stays put until the next SetName.
TEST_F(CoreNodeIdentity, NamesOfEveryLengthAndFromTheirOwnText) {
  std::string const fifteen(15, 'f');
  // With the terminator, fifteen characters need 16 bytes and sixteen need 17, so the two names
  // lie on either side of a 16-byte buffer.
  std::string const sixteen(16, 's');
  std::string const longer = "A name much longer than any buffer in a node";
  struct Case {
    char const* what;
    std::string first;
    // For example, the 44-character name with skip 40 becomes "node", so a long name shrinks to a
    // short one taken from its own block; with skip 10 the remaining 34 characters are still long.
    std::size_t skip;  // the new name is the old one from this character on
  } const cases[] = {
      {"short, itself", "Keep", 0},
      {"short, its tail", "Keep", 2},
      {"fifteen, itself", fifteen, 0},
      {"sixteen, itself", sixteen, 0},
      {"sixteen, its tail of 15", sixteen, 1},
      {"long, itself", longer, 0},
      {"long, a short tail", longer, 40},
      {"long, a long tail", longer, 10},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    cl_SmartPointer<cl_CoreNode> node = new cl_CoreNode(c.first.c_str());
    // Borrowed from the node: valid until the SetName below, after which only fresh GetName calls
    // are used.
    char const* const text = node->GetName(false);
    EXPECT_EQ(std::string(text), c.first);
    EXPECT_EQ(node->GetName(false), text);
    node->SetName(text + c.skip);
    EXPECT_EQ(std::string(node->GetName(false)), c.first.substr(c.skip));
    // Going to the long name and then to fifteen characters makes each case change storage in both
    // directions, whatever length it started with.
    node->SetName(longer.c_str());
    EXPECT_EQ(std::string(node->GetName(false)), longer);
    node->SetName(fifteen.c_str());
    EXPECT_EQ(std::string(node->GetName(false)), fifteen);
  }
}

TEST_F(CoreNodeIdentity, EveryNodeIsFoundByItsIdentifierUntilItDies) {
  // Declared outside the block so that it can be asked after the node's only strong reference has
  // gone; it does not keep the node alive itself.
  cl_WeakPointer<cl_CoreNode> seen;
  int id = 0;
  {
    cl_SmartPointer<cl_CoreNode> node = new cl_CoreNode("Temp");
    id = node->GetUniqueID();
    seen = node.Get();
    EXPECT_NE(id, CORENODE_INVALIDID);
    EXPECT_EQ(m_Core.GetNodeByID(id), node.Get());
  }
  EXPECT_EQ(seen.Get(), nullptr);
  EXPECT_EQ(m_Core.GetNodeByID(id), nullptr);
}

TEST_F(CoreNodeIdentity, BreakpointsOnlyExistForBitsZeroTo31) {
  cl_SmartPointer<cl_CoreNode> named = new cl_CoreNode("Named");
  cl_SmartPointer<cl_CoreNode> unnamed = new cl_CoreNode;
  for (int i = -1; i <= 32; ++i) {
    EXPECT_FALSE(named->IsBreakpoint(i)) << i;
    EXPECT_FALSE(unnamed->IsBreakpoint(i)) << i;
  }
  // The values -1 and 32 must be ignored rather than wrapped: a shift count taken modulo 32 would
  // turn them into bits 31 and 0. The loop below checks that exactly 0, 5 and 31 read as set.
  for (int i : {-1, 0, 5, 31, 32}) named->SetBreakpoint(i);
  for (int i = -1; i <= 32; ++i) {
    EXPECT_EQ(named->IsBreakpoint(i), i == 0 || i == 5 || i == 31) << i;
  }
  named->ClearBreakpoint(5);
  // Out of range again, so it must leave bit 0 alone, which the check on bit 0 below confirms.
  named->ClearBreakpoint(32);
  EXPECT_FALSE(named->IsBreakpoint(5));
  EXPECT_TRUE(named->IsBreakpoint(0));
  EXPECT_TRUE(named->IsBreakpoint(31));
}

using CoreNodeChildren = CoreTest;

TEST_F(CoreNodeChildren, RemovingLeavesASlotThatAddChildReusesAndResizeDrops) {
  cl_CoreNode& root = Root();
  cl_CoreNode* a = Child(root, "A");
  // Held by a smart pointer because RemoveChild gives up the parent's reference, and b is still
  // used afterwards. The raw pointer a is not touched once its node has been removed.
  cl_SmartPointer<cl_CoreNode> b = Child(root, "B");
  Child(root, "C");
  EXPECT_TRUE(root.RemoveChild(*b));
  EXPECT_EQ(b->GetParent(), nullptr);
  EXPECT_FALSE(root.RemoveChild(*b));
  EXPECT_THAT(Slots(root), ElementsAre("A", "-", "C"));
  EXPECT_EQ(root.GetChildPos("c"), 2);  // positions count the empty slot
  EXPECT_EQ(root.GetChildPos(a), 0);
  // The casts pick the overload, by name or by node; a bare nullptr would fit both and not
  // compile.
  EXPECT_EQ(root.GetChildPos(static_cast<char const*>(nullptr)), -1);
  EXPECT_EQ(root.GetChildPos(static_cast<cl_CoreNode*>(nullptr)), -1);
  EXPECT_EQ(root.GetChildPos(b.Get()), -1);

  Child(root, "D");
  EXPECT_THAT(Slots(root), ElementsAre("A", "D", "C"));
  root.RemoveChild(*a);
  // Removing A left [-, D, C]; Resize closes the gap and keeps the order of the rest.
  root.Resize();
  EXPECT_THAT(Slots(root), ElementsAre("D", "C"));
  root.RemoveAllChilds();
  EXPECT_EQ(root.GetChildCnt(), 0);
}

TEST_F(CoreNodeChildren, AddChildMovesANodeFromItsParent) {
  cl_CoreNode* left = Child(Root(), "Left");
  cl_CoreNode* right = Child(Root(), "Right");
  cl_CoreNode* x = Child(*left, "X");
  Child(*left, "Y");

  // AddChild has to secure its own reference before the old slot lets go, or the node would be
  // destroyed halfway through the move.
  right->AddChild(*x);  // the old parent held the only reference
  EXPECT_EQ(x->GetParent(), right);
  EXPECT_THAT(Slots(*left), ElementsAre("-", "Y"));
  EXPECT_THAT(Slots(*right), ElementsAre("X"));

  // A child of this very node goes to the first empty slot: the one it left.
  Child(*right, "Z");
  // From here on x dangles, so the test reaches the remaining child through its slot instead.
  right->RemoveChild(*right->GetChildAt(0));  // X dies; slot 0 is empty
  cl_CoreNode* z = right->GetChildAt(1);
  // The slots go from [-, Z] to [Z, -]: the move fills slot 0 and leaves the vacated last slot in
  // place, as AddChild does not trim.
  right->AddChild(*z);
  EXPECT_THAT(Slots(*right), ElementsAre("Z", "-"));
  EXPECT_EQ(z->GetParent(), right);
}

TEST_F(CoreNodeChildren, ParentDeathClearsTheParentOfSurvivingChildren) {
  cl_SmartPointer<cl_CoreNode> kept;
  {
    cl_SmartPointer<cl_CoreNode> parent = new cl_CoreNode("Parent");
    // This second reference lets the child survive the parent, which must then clear the child's
    // back pointer so that it does not refer to a dead node.
    kept = Child(*parent, "Kept");
    EXPECT_EQ(kept->GetParent(), parent.Get());
  }
  EXPECT_EQ(kept->GetParent(), nullptr);
  // A path that starts at a named top node has no leading backslash, unlike one that starts at the
  // unnamed root.
  EXPECT_EQ(Path(*kept), "Kept");
}

// A node made on the stack is no heap object: when its parent dies and the
// last reference goes, it is reported and kept, and its own scope ends it.
TEST_F(CoreNodeChildren, AChildOnTheStackOutlivesItsParentWithAReport) {
  AssertCapture asserts;
  cl_CoreNode child("Child");
  int const id = child.GetUniqueID();
  {
    cl_SmartPointer<cl_CoreNode> parent = new cl_CoreNode("Parent");
    // The parent now holds the only counted reference to the child. Its death brings the count to
    // zero, the point at which a heap node would be deleted.
    parent->AddChild(child);
  }
  EXPECT_THAT(
      asserts.Texts(),
      ElementsAre("cl_RootRef : object 'cl_CoreNode' is not on the heap; it is not deleted"));
  EXPECT_STREQ(child.GetName(false), "Child");
  EXPECT_EQ(child.GetParent(), nullptr);
  EXPECT_EQ(child.GetRefCnt(), 0);
  EXPECT_EQ(m_Core.GetNodeByID(id), &child);

  // Empties the captured reports so that the last check sees only what the further use of the
  // child causes.
  asserts.Clear();
  Child(child, "Grandchild");  // still a working node
  EXPECT_EQ(Path(*child.FindChild("Grandchild")), "Child\\Grandchild");
  EXPECT_THAT(asserts.Texts(), IsEmpty());
}

// One call of SetChildAt: the slots before it, its arguments, and the result and slot count
// expected after it.
struct st_SetChildCase {
  char const* name;
  std::vector<int> filled;  // slots that hold a child before the call
  int index;
  bool withChild;  // place a new child, or null
  bool result;
  int count;  // slot count afterwards
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(st_SetChildCase const& c, std::ostream* os) { *os << c.name; }

class CoreNodeSetChildAt : public CoreTest,
                           public ::testing::WithParamInterface<st_SetChildCase> {};

TEST_P(CoreNodeSetChildAt, KeepsTheSlotRules) {
  st_SetChildCase const& c = GetParam();
  cl_CoreNode& root = Root();
  // Filling by index leaves gaps where the list has them: {0, 5} gives six slots, with 1 to 4
  // empty.
  for (int slot : c.filled) root.SetChildAt(new cl_CoreNode(std::to_string(slot).c_str()), slot);
  // Read before the call, and held so that a replaced child lives long enough to have its parent
  // checked. For an index outside the slots, such as -1 or 10, this relies on GetChildAt giving
  // null.
  cl_SmartPointer<cl_CoreNode> displaced = root.GetChildAt(c.index);
  // The test's own reference keeps the new node alive when the call refuses it, as with the
  // negative index.
  cl_SmartPointer<cl_CoreNode> child = c.withChild ? new cl_CoreNode("New") : nullptr;

  EXPECT_EQ(root.SetChildAt(child, c.index), c.result);
  EXPECT_EQ(root.GetChildCnt(), c.count);
  if (c.result) {
    // This also holds after a trim: clearing slot 3 of {3} leaves no slots, and both sides are
    // null.
    EXPECT_EQ(root.GetChildAt(c.index), child.Get());
  }
  if (child && c.result) {
    EXPECT_EQ(child->GetParent(), &root);
  }
  if (displaced) {
    EXPECT_EQ(displaced->GetParent(), nullptr);
  }
  // Whatever the call did, each child still in a slot must name this node as its parent.
  for (int i = 0; i < root.GetChildCnt(); ++i) {
    if (cl_CoreNode* node = root.GetChildAt(i)) {
      EXPECT_EQ(node->GetParent(), &root);
    }
  }
}

// Placing a child at index 10 gives 11 slots. Clearing the last filled slot also drops the empty
// ones before it: with {0, 5}, clearing 5 leaves only slot 0, so the count is 1. Clearing slot 1
// of {0, 1, 2} keeps 3 because slot 2 is still filled.
st_SetChildCase const kSetChildCases[] = {
    {"NegativeIndex", {0}, -1, true, false, 1},
    {"BeyondTheEndGrows", {0, 1}, 10, true, true, 11},
    {"ReplacesAndOrphansTheOldChild", {0, 1}, 1, true, true, 2},
    {"ClearingTheOnlyFilledLastSlotEmptiesAll", {3}, 3, false, true, 0},
    {"ClearingTheLastDropsTrailingEmpties", {0, 5}, 5, false, true, 1},
    {"ClearingAMiddleSlotKeepsTheCount", {0, 1, 2}, 1, false, true, 3},
    {"ClearingBeyondTheEndLeavesNoTrailingEmpties", {0}, 4, false, true, 1},
};

// The case name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, CoreNodeSetChildAt, ::testing::ValuesIn(kSetChildCases),
                         [](auto const& info) { return std::string(info.param.name); });

// However a slot became empty, AddChild fills the first empty one, then the
// next, then appends.
struct st_EmptySlotCase {
  char const* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything; they work only
  // on the node passed in.
  void (*prepare)(cl_CoreNode& node);
  std::vector<std::string> slots;  // after AddChild of X and then of Y
};

void PrintTo(st_EmptySlotCase const& c, std::ostream* os) { *os << c.name; }

class CoreNodeEmptySlots : public CoreTest,
                           public ::testing::WithParamInterface<st_EmptySlotCase> {};

TEST_P(CoreNodeEmptySlots, AddChildFillsTheFirstEmptySlot) {
  // Two children are added afterwards because the first shows where the search for an empty slot
  // begins and the second shows that it moves on correctly.
  GetParam().prepare(Root());
  Child(Root(), "X");
  Child(Root(), "Y");
  EXPECT_EQ(Slots(Root()), GetParam().slots);
}

// A free function outside the fixture, hence the qualified call to the static CoreTest::Child.
void ABC(cl_CoreNode& node) {
  for (char const* name : {"A", "B", "C"}) CoreTest::Child(node, name);
}

st_EmptySlotCase const kEmptySlotCases[] = {
    {"RemoveChild",
     [](cl_CoreNode& node) {
       ABC(node);
       node.RemoveChild(*node.GetChildAt(1));
     },
     {"A", "X", "C", "Y"}},
    {"MovedToAnotherParent",
     [](cl_CoreNode& node) {
       ABC(node);
       // "Other" is appended in slot 3 before A leaves slot 0, giving [-, B, C, Other]; X then
       // takes slot 0 and Y is appended.
       CoreTest::Child(node, "Other")->AddChild(*node.GetChildAt(0));
     },
     {"X", "B", "C", "Other", "Y"}},
    {"MovedIntoItsOwnFirstEmptySlot",
     [](cl_CoreNode& node) {
       ABC(node);
       node.RemoveChild(*node.GetChildAt(0));
       // C moves from slot 2 to the empty slot 0, giving [C, B, -]. The first empty slot is now 2,
       // so X goes there and Y is appended.
       node.AddChild(*node.GetChildAt(2));
     },
     {"C", "B", "X", "Y"}},
    {"SetChildAtClearsOne",
     [](cl_CoreNode& node) {
       ABC(node);
       node.SetChildAt(nullptr, 0);
     },
     {"X", "B", "C", "Y"}},
    {"SetChildAtBeyondTheEnd",
     [](cl_CoreNode& node) {
       CoreTest::Child(node, "A");
       // Growing to index 3 creates two empty slots at once, [A, -, -, B], and X and Y fill them
       // in order without growing the node.
       node.SetChildAt(new cl_CoreNode("B"), 3);
     },
     {"A", "X", "Y", "B"}},
    {"SetChildAtMovesOneFurther",
     [](cl_CoreNode& node) {
       ABC(node);
       // A leaves slot 0 and lands in slot 4, giving [-, B, C, -, A]. The empty slots are 0 and 3,
       // one made by the move and one by the growth.
       node.SetChildAt(node.GetChildAt(0), 4);
     },
     {"X", "B", "C", "Y", "A"}},
    {"SetChildAtDropsTheEmptyEnd",
     [](cl_CoreNode& node) {
       CoreTest::Child(node, "A");
       node.SetChildAt(new cl_CoreNode("D"), 3);
       // The trim removes slots 1 to 3 together, so X and Y are appended after A and no gap
       // remains.
       node.SetChildAt(nullptr, 3);
     },
     {"A", "X", "Y"}},
    {"Resize",
     [](cl_CoreNode& node) {
       ABC(node);
       node.RemoveChild(*node.GetChildAt(1));
       node.Resize();
     },
     {"A", "C", "X", "Y"}},
    {"RemoveAllChilds",
     [](cl_CoreNode& node) {
       ABC(node);
       node.RemoveAllChilds();
     },
     {"X", "Y"}},
    {"CleanUpHierarchy",
     [](cl_CoreNode& node) {
       ABC(node);
       // Unlike RemoveAllChilds, this keeps the three slots and empties them, so a third slot is
       // still empty after X and Y.
       node.CleanUpHierarchy();
     },
     {"X", "Y", "-"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, CoreNodeEmptySlots, ::testing::ValuesIn(kEmptySlotCases),
                         [](auto const& info) { return std::string(info.param.name); });

TEST_F(CoreNodeChildren, SetChildAtMovesAChildWithinTheSameNode) {
  cl_CoreNode& root = Root();
  cl_CoreNode* a = Child(root, "A");
  Child(root, "B");
  // The node's own slot holds the only counted reference to A, so the call must keep A alive while
  // it moves from slot 0 to slot 3. Slot 2 is created empty by the growth.
  EXPECT_TRUE(root.SetChildAt(a, 3));
  EXPECT_THAT(Slots(root), ElementsAre("-", "B", "-", "A"));
  EXPECT_EQ(a->GetParent(), &root);
}

using CoreNodeLinks = CoreTest;

TEST_F(CoreNodeLinks, SlotsAreReusedRemovedAndCopied) {
  cl_CoreNode* a = Child(Root(), "A");
  cl_CoreNode* b = Child(Root(), "B");
  cl_SmartPointer<cl_CoreNode> node = new cl_CoreNode("Node");

  node->AddLink(*a);
  node->AddLink(*b);
  node->AddLink(*a);  // linked twice
  EXPECT_TRUE(node->IsLink(*a));
  // Removes both links to A, in slots 0 and 2, and keeps the emptied slots, even the one at the
  // end.
  EXPECT_TRUE(node->RemoveLink(*a));
  EXPECT_FALSE(node->IsLink(*a));
  EXPECT_THAT(LinkSlots(*node), ElementsAre("-", "B", "-"));
  node->AddLink(*a);
  EXPECT_THAT(LinkSlots(*node), ElementsAre("A", "B", "-"));
  // The count stays 3 after this, so 3 is the first index outside the slots and is refused below.
  EXPECT_TRUE(node->RemoveLinkAt(1));
  EXPECT_FALSE(node->RemoveLinkAt(3));
  EXPECT_FALSE(node->RemoveLinkAt(-1));
  EXPECT_EQ(node->GetLinkAt(-1), nullptr);
  EXPECT_EQ(node->GetLinkAt(3), nullptr);

  node->SetLinkAt(2, b);  // [A, -, B]
  cl_SmartPointer<cl_CoreNode> copy = new cl_CoreNode("Copy");
  copy->AddLink(*b);
  // Appends to the links already there and copies empty slots too: [B] followed by [A, -, B] gives
  // four slots.
  copy->CopyAllLinks(*node);
  EXPECT_THAT(LinkSlots(*copy), ElementsAre("B", "A", "-", "B"));
  // Source and target are the same list, which grows while it is read. The copy must stop at the
  // three slots present at the start; a loop against the live count would never end.
  node->CopyAllLinks(*node);
  EXPECT_THAT(LinkSlots(*node), ElementsAre("A", "-", "B", "A", "-", "B"));

  EXPECT_TRUE(node->RemoveAllLinks());
  EXPECT_EQ(node->GetLinkCnt(), 0);
}

TEST_F(CoreNodeLinks, SetLinkAtGrowsAndTrimsLikeChildSlots) {
  cl_CoreNode* a = Child(Root(), "A");
  cl_SmartPointer<cl_CoreNode> node = new cl_CoreNode("Node");
  // A negative index is ignored and creates no slot.
  node->SetLinkAt(-1, a);
  EXPECT_EQ(node->GetLinkCnt(), 0);
  node->SetLinkAt(0, a);
  node->SetLinkAt(5, a);
  EXPECT_EQ(node->GetLinkCnt(), 6);
  // Slots 1 to 4 were never filled, so clearing slot 5 trims the list from six back to one.
  node->SetLinkAt(5, nullptr);
  EXPECT_THAT(LinkSlots(*node), ElementsAre("A"));
  node->SetLinkAt(0, nullptr);
  EXPECT_EQ(node->GetLinkCnt(), 0);
}

TEST_F(CoreNodeLinks, FindLinkSeesNamedNodesOnly) {
  // A bare cl_RootRef is not a cl_CoreNode, so the search has to pass over it, and over the
  // unnamed node, before it reaches Town.
  cl_SmartPointer<cl_RootRef> plain = new cl_RootRef;
  cl_SmartPointer<cl_CoreNode> unnamed = new cl_CoreNode;
  cl_CoreNode* town = Child(Root(), "Town");
  cl_SmartPointer<cl_CoreNode> node = new cl_CoreNode("Node");
  node->AddLink(*plain);
  node->AddLink(*unnamed);
  node->AddLink(*town);
  EXPECT_EQ(node->FindLink("TOWN"), town);
  EXPECT_EQ(node->FindLink("Village"), nullptr);
  EXPECT_EQ(node->FindLink(nullptr), nullptr);
  // A link keeps its object alive, but does not make it a child.
  EXPECT_EQ(node->FindChild("Town"), nullptr);
}

using CoreNodeLookup = CoreTest;

TEST_F(CoreNodeLookup, ChildNamesIgnoreCaseAncestorNamesDoNot) {
  cl_CoreNode* world = Child(Root(), "World");
  cl_CoreNode* town = Child(*world, "Town");
  // An unnamed child must match neither a null name nor an empty one, which the two null results
  // below check.
  Child(Root(), nullptr);  // unnamed children never match
  EXPECT_EQ(Root().FindChild("world"), world);
  EXPECT_EQ(Root().FindChild(nullptr), nullptr);
  EXPECT_EQ(Root().FindChild(""), nullptr);
  EXPECT_EQ(town->GetNearestAncestorByName("World"), world);
  EXPECT_EQ(town->GetNearestAncestorByName("world"), nullptr);
  EXPECT_EQ(town->GetNearestAncestorByName("Town"), nullptr);  // never the node itself
  EXPECT_EQ(town->GetNearestAncestorByName(nullptr), nullptr);
}

// Only A to Z fold, whatever locale the host has set: a byte of 0x80 and
// above, and a sign 32 away from another (@ and `, [ and {), matches only
// itself, in Latin-1 and UTF-8 names alike. (In a Latin-1 locale the C
// library's own case folding would match 0xC4 with 0xE4.)
TEST_F(CoreNodeLookup, ChildNamesFoldOnlyTheLettersAToZ) {
  // Copied into a string because the text setlocale returns may be overwritten by the next call to
  // it.
  std::string const previousLocale = std::setlocale(LC_ALL, nullptr);
  for (char const* name : {"de_DE.ISO-8859-1", "de_DE", "de_DE.UTF-8", "de_DE.utf8"}) {
    // A locale that is not installed yields null and leaves the current one in force; if none is
    // installed, the cases run unchanged under the host's own locale.
    if (std::setlocale(LC_ALL, name)) break;
  }
  // A hex escape runs on for as long as hex digits follow. Here a "-" ends it, and in the names
  // below an "r" or "R", so each stands for a single byte.
  cl_CoreNode* mixed = Child(Root(), "Gro\xC3\x9F-Tor");  // UTF-8 sharp s
  cl_CoreNode* latin = Child(Root(), "\xC4rger");         // Latin-1 capital A umlaut
  cl_CoreNode* utf8 = Child(Root(), "\xC3\x84rger");      // UTF-8 capital A umlaut
  cl_CoreNode* signs = Child(Root(), "@[");
  struct {
    char const* name;
    cl_CoreNode* expected;
  } const cases[] = {
      {"GRO\xC3\x9F-TOR", mixed},  // the letters fold, the two bytes stay
      {"gro\xC3\x9F-tor", mixed},
      {"\xC4RGER", latin},
      {"\xE4rger", nullptr},      // Latin-1 small a umlaut: 0x20 above, not a letter here
      {"\xC3\xA4rger", nullptr},  // UTF-8 small a umlaut
      {"\xC3\x84RGER", utf8},
      {"@[", signs},
      {"`{", nullptr},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Root().FindChild(c.name), c.expected);
    // Searching for the position by name must agree with searching for it by node, including -1
    // where nothing matches.
    EXPECT_EQ(Root().GetChildPos(c.name), c.expected ? Root().GetChildPos(c.expected) : -1);
  }
  // The locale belongs to the whole process, so it is put back for the tests that run later.
  std::setlocale(LC_ALL, previousLocale.c_str());
}

TEST_F(CoreNodeLookup, FindNodeFollowsRelativePaths) {
  cl_CoreNode* world = Child(Root(), "World");
  cl_CoreNode* town = Child(*world, "Town");
  // One leading backslash is optional, and a doubled one between two names is accepted. A trailing
  // backslash or two leading ones find nothing, while an empty path, a lone backslash and null
  // give the starting node itself.
  struct {
    char const* path;
    cl_CoreNode* expected;
  } const cases[] = {
      {"\\World\\Town", town},
      {"World\\Town", town},
      {"world\\TOWN", town},
      {"World\\\\Town", town},
      {"", &Root()},
      {"\\", &Root()},
      {"World", world},
      {"World\\", nullptr},
      {"Town", nullptr},
      {"\\\\World", nullptr},
      {"World\\Town\\Hall", nullptr},
      {nullptr, &Root()},
  };
  for (auto const& c : cases) EXPECT_EQ(Root().FindNode(c.path), c.expected) << c.path;
  EXPECT_EQ(world->FindNode("Town"), town);
}

TEST_F(CoreNodeLookup, FindChildDepthComparesAllChildrenBeforeGrandchildren) {
  cl_CoreNode* a = Child(Root(), "A");
  cl_CoreNode* deep = Child(*Child(*a, "Inner"), "Target");
  cl_CoreNode* b = Child(Root(), "B");
  cl_CoreNode* second = Child(*b, "Target");
  // Neither A nor B matches, so the search goes down into A and finds the Target three levels
  // below the root, before the one only two levels down under B. It is therefore not a
  // level-by-level search.
  EXPECT_EQ(Root().FindChildDepth("target"), deep);  // A's subtree is searched first
  Child(Root(), "Target");
  // A direct child now has the name, and it wins although it sits in the last slot, after A's
  // subtree.
  EXPECT_EQ(Root().FindChildDepth("Target"), Root().GetChildAt(2));
  EXPECT_EQ(b->FindChildDepth("Target"), second);
  EXPECT_EQ(Root().FindChildDepth("Nowhere"), nullptr);
  EXPECT_EQ(Root().FindChildDepth(nullptr), nullptr);
}

TEST_F(CoreNodeLookup, AncestorsByTypeAndByExactType) {
  cl_CoreNode* plain = Child(Root(), "Plain");
  // Created with new and handed to the parent, whose reference owns it from then on. The chain is
  // root, Plain, City, Zone, Leaf.
  auto* city = new tCityNode("City");
  plain->AddChild(*city);
  auto* zone = new tZoneNode("Zone");
  city->AddChild(*zone);
  cl_CoreNode* leaf = Child(*zone, "Leaf");

  auto const zoneType = static_cast<std::intptr_t>(tZoneNode::m_cs);
  auto const cityType = static_cast<std::intptr_t>(tCityNode::m_cs);
  auto const nodeType = static_cast<std::intptr_t>(cl_CoreNode::m_cs);
  EXPECT_EQ(leaf->GetNearestAncestorByType(zoneType), zone);
  EXPECT_EQ(zone->GetNearestAncestorByType(zoneType), city);  // a subclass counts
  // The search starts above the node, so Zone does not find itself, and City is a subclass rather
  // than an exact match.
  EXPECT_EQ(zone->GetNearestAncestorByTypeExact(zoneType), nullptr);
  EXPECT_EQ(leaf->GetNearestAncestorByTypeExact(cityType), city);
  // Zone and City derive from cl_CoreNode but are passed over; Plain is the nearest node of
  // exactly that type.
  EXPECT_EQ(leaf->GetNearestAncestorByTypeExact(nodeType), plain);
  EXPECT_EQ(plain->GetNearestAncestorByType(cityType), nullptr);
}

TEST_F(CoreNodeLookup, PathsStartAtTheUnnamedRoot) {
  cl_CoreNode* world = Child(Root(), "World");
  cl_CoreNode* town = Child(*world, "Town");
  cl_CoreNode* unnamed = Child(*town, nullptr);
  EXPECT_EQ(Path(Root()), "");
  EXPECT_EQ(Path(*world), "\\World");
  EXPECT_EQ(Path(*town), "\\World\\Town");
  // Each node below the root adds a backslash and its name. An unnamed one adds just the
  // backslash, which is why the path of its child "Deep" has two in a row.
  EXPECT_EQ(Path(*unnamed), "\\World\\Town\\");
  EXPECT_EQ(Path(*Child(*unnamed, "Deep")), "\\World\\Town\\\\Deep");
}

using CoreNodeHierarchy = CoreTest;

TEST_F(CoreNodeHierarchy, ListsTheWorkedExampleExactly) {
  cl_CoreNode* world = Child(Root(), "World");
  world->SetValueInt("Year", 1400);
  cl_CoreNode* town = Child(*world, "Town");
  world->AddLink(*town);
  cl_SmartPointer<cl_RootRef> plain = new cl_RootRef;
  world->AddLink(*plain);  // not a node: not listed

  cl_String out("before:");
  m_Core.OutputHierarchy(out);
  // The listing is appended to the existing text. The root's own line is empty because it has no
  // name, then each node gives its values, its children one tab deeper, and last its links. The
  // integer 1400 is printed with six decimals.
  EXPECT_EQ(std::string(out.GetBuffer()),
            "before:\n\r"
            "\tWorld\n\r"
            "\t +Year:1400.000000\n\r"
            "\t\tTown\n\r"
            "\t ->Town\n\r");
}

TEST_F(CoreNodeHierarchy, ShowsTextValuesAndUnnamedNodes) {
  cl_CoreNode* shop = Child(Root(), "Shop");
  shop->SetValueString("Owner", "Ada");
  shop->SetValueFloat("Price", 2.5f);
  cl_CoreNode* unnamed = Child(*shop, nullptr);
  shop->AddLink(*unnamed);

  cl_String out;
  // The first argument is the depth of the starting node: 2 puts two tabs before its values and
  // links and three before its child.
  shop->OutputHierarchy(2, out);
  std::string const text = out.GetBuffer();
  EXPECT_NE(text.find("\t\t +Owner:Ada\n\r"), std::string::npos) << text;
  EXPECT_NE(text.find("\t\t +Price:2.500000\n\r"), std::string::npos) << text;
  // The child's empty line and the link to it must be the last thing in the text; that ending is
  // 12 characters long, 5 for the child's line and 7 for the link's.
  EXPECT_EQ(text.rfind("\t\t\t\n\r\t\t ->\n\r"), text.size() - 12) << text;
}

// A listing can need more than the longest string: a node may link itself any
// number of times, each link a line with its whole name. Here a chain of 16
// nodes with 16 KiB names, each linking itself 8 times, lists 2.3 MiB into a
// string that has 1 MiB of room left below INT_MAX characters. Reserve gives
// that string its length without writing it (3.2 GB of untouched address
// space), which AddressSanitizer would shadow at great cost.
TEST_F(CoreNodeHierarchy, StopsWithANoticeWhereTheOutputWouldBeTooLong) {
#ifdef ORVAN_UNDER_ASAN
  GTEST_SKIP() << "gigabyte reservations are costly under AddressSanitizer";
#endif
  // Each of the 16 levels prints its name once for itself and 8 times for its links: 16 x 9 x
  // 16384 = 2359296 characters before tabs and line ends, more than twice the room of 1048576.
  constexpr int kDepth = 16;
  constexpr std::size_t kNameLength = 16 * 1024;
  constexpr int kSelfLinks = 8;
  constexpr int kRoom = 1024 * 1024;
  std::string const notice = "(listing cut: longer than a string can hold)\n\r";

  cl_CoreNode* top = nullptr;
  cl_CoreNode* parent = &Root();
  for (int level = 0; level < kDepth; ++level) {
    // A different letter at each level, from a to p, lets the comparison with the full listing
    // notice a line that is missing or out of place.
    std::string const name(kNameLength, static_cast<char>('a' + level));
    parent = Child(*parent, name.c_str());
    if (!top) top = parent;
    for (int i = 0; i < kSelfLinks; ++i) parent->AddLink(*parent);
  }
  cl_String whole;
  top->OutputHierarchy(0, whole);
  std::string const full(whole.GetBuffer(), static_cast<std::size_t>(whole.GetLength()));
  ASSERT_GT(full.size(), 2u * kRoom);

  AssertCapture asserts;
  cl_String out;
  out.Reserve(INT_MAX - kRoom);
  // A reservation that could not be made shows as a length short of the request. The self-links
  // must be broken on this way out as well.
  if (out.GetLength() != INT_MAX - kRoom) {
    top->CleanUpHierarchy();
    GTEST_SKIP() << "no address space for a string of INT_MAX characters";
  }
  top->OutputHierarchy(0, out);
  EXPECT_THAT(asserts.Texts(), IsEmpty());
  // Guards the subtraction below, which would go negative if the string had become shorter.
  ASSERT_GE(out.GetLength(), INT_MAX - kRoom);
  // Copies only the characters added after the reserved part, which was never written.
  std::string const tail(out.GetBuffer() + (INT_MAX - kRoom),
                         static_cast<std::size_t>(out.GetLength() - (INT_MAX - kRoom)));

  // Whole lines of the listing, as many as leave room for the notice, then
  // the notice and nothing more.
  ASSERT_GE(tail.size(), notice.size());
  EXPECT_EQ(tail.substr(tail.size() - notice.size()), notice);
  std::string const listed = tail.substr(0, tail.size() - notice.size());
  EXPECT_EQ(full.compare(0, listed.size(), listed), 0) << "not the start of the listing";
  ASSERT_GE(listed.size(), 2u);
  EXPECT_EQ(listed.substr(listed.size() - 2), "\n\r");
  std::size_t const next_end = full.find("\n\r", listed.size());
  ASSERT_NE(next_end, std::string::npos);
  // The cut must not come too early: the first unlisted line, including its 2 characters of line
  // end, and the 46 characters of the notice must together exceed the room there was.
  EXPECT_GT(next_end + 2 + notice.size(), static_cast<std::size_t>(kRoom))
      << "the next line would have fitted";

  top->CleanUpHierarchy();  // the self-links would keep every node alive
}

using CoreNodeCleanUp = CoreTest;

TEST_F(CoreNodeCleanUp, BreaksCyclesWithinTheSubtree) {
  cl_WeakPointer<cl_CoreNode> a;
  cl_WeakPointer<cl_CoreNode> b;
  {
    cl_SmartPointer<cl_CoreNode> top = new cl_CoreNode("Top");
    a = Child(*top, "A");
    b = Child(*a.Get(), "B");
    // B now holds a counted reference to Top, which holds A, which holds B. Without the clean-up,
    // letting go of the smart pointer would free none of the three.
    b.Get()->AddLink(*top);  // a cycle through a link
    a.Get()->AddLink(*b.Get());
    top->CleanUpHierarchy();
    EXPECT_EQ(top->GetChildCnt(), 1);  // the slots stay, empty
    EXPECT_EQ(top->GetChildAt(0), nullptr);
  }
  // Asked outside the block, once the last outside reference has gone, so null here means that no
  // link or slot still held the nodes.
  EXPECT_EQ(a.Get(), nullptr);
  EXPECT_EQ(b.Get(), nullptr);
}

}  // namespace
}  // namespace orvan::kernel::test

namespace orvan::kernel::test {
namespace {

// Range-for over a node's slots skips the empty ones.
TEST_F(CoreTest, ChildrenAndLinksAreWalkedWithoutTheirEmptySlots) {
  cl_CoreNode* const parent = Child(Root(), "Parent");
  cl_CoreNode* const first = Child(*parent, "First");
  cl_CoreNode* const gap = Child(*parent, "Gap");
  cl_CoreNode* const last = Child(*parent, "Last");
  parent->RemoveChild(*gap);  // leaves an empty slot between the two
  parent->AddLink(*last);
  parent->AddLink(*first);
  // Removes the link to Last and leaves slot 0 empty, so the walk over the links has to skip an
  // empty slot at the very start.
  parent->RemoveLinkAt(0);
  ASSERT_EQ(parent->GetChildCnt(), 3);
  std::vector<std::string> names;
  for (cl_CoreNode* child : parent->Children()) names.push_back(child->GetName(false));
  EXPECT_EQ(names, (std::vector<std::string>{"First", "Last"}));
  cl_CoreNode const& constant = *parent;
  int count = 0;
  // A null handed out by the loop would add 100, so a skipped child and a visited empty slot could
  // not cancel out to the expected 2.
  for (cl_CoreNode const* child : constant.Children()) count += child ? 1 : 100;
  EXPECT_EQ(count, 2);
  std::vector<cl_RootRef*> links;
  for (cl_RootRef* link : parent->Links()) links.push_back(link);
  EXPECT_EQ(links, (std::vector<cl_RootRef*>{first}));
  cl_CoreNode empty("Empty");
  // With no slots at all the range must be empty at once, so that a loop over it never reads an
  // element.
  EXPECT_EQ(empty.Children().begin(), empty.Children().end());
}

}  // namespace
}  // namespace orvan::kernel::test
