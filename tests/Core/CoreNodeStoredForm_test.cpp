#include "Core/Core.h"
#include "Core/CoreNode.h"
#include "Property/ScalarProperty.h"
#include "Serialize/SerializeStream.h"
#include "core_fixtures.h"
#include "streams/MemStream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace orvan::kernel::test {
namespace {

// A node class whose instances are constructed with a name, as engine
// classes often are.
class tGateNode : public cl_CoreNode {
 public:
  static st_ObjectCreateStruct m_cs;
  static cl_Root* CreateInstance() { return new tGateNode; }
  tGateNode() : cl_CoreNode("Gate") {}
  st_ObjectCreateStruct const* GetCreateStruct() const override { return &m_cs; }
};
st_ObjectCreateStruct tGateNode::m_cs("tGateNode", &tGateNode::CreateInstance, &cl_CoreNode::m_cs,
                                      0);

// A node class that builds a child of its own, which someone else holds too.
class tCampNode : public cl_CoreNode {
 public:
  static st_ObjectCreateStruct m_cs;
  static cl_Root* CreateInstance() { return new tCampNode; }
  // Shared by all instances and overwritten by each constructor run. After a load it refers to the
  // tent of the camp the loader built, not to that of the camp that was saved.
  static inline cl_SmartPointer<cl_CoreNode> ms_spLastTent;
  tCampNode() : cl_CoreNode("Camp") {
    ms_spLastTent = new cl_CoreNode("Tent");
    AddChild(*ms_spLastTent);
  }
  st_ObjectCreateStruct const* GetCreateStruct() const override { return &m_cs; }
};
st_ObjectCreateStruct tCampNode::m_cs("tCampNode", &tCampNode::CreateInstance, &cl_CoreNode::m_cs,
                                      0);

// A node class whose instances hang themselves below a shelf node when they
// are made, as engine classes that register themselves do.
class tShelvedNode : public cl_CoreNode {
 public:
  static st_ObjectCreateStruct m_cs;
  static cl_Root* CreateInstance() { return new tShelvedNode; }
  static inline cl_SmartPointer<cl_CoreNode> ms_spShelf;
  tShelvedNode() : cl_CoreNode("Shelved") {
    if (ms_spShelf) ms_spShelf->AddChild(*this);
  }
  st_ObjectCreateStruct const* GetCreateStruct() const override { return &m_cs; }
};
st_ObjectCreateStruct tShelvedNode::m_cs("tShelvedNode", &tShelvedNode::CreateInstance,
                                         &cl_CoreNode::m_cs, 0);

// Registered, but not serializeable: a node can link to it, not save it.
class tSignpost : public cl_RootRef {
 public:
  static st_ObjectCreateStruct m_cs;
  static cl_Root* CreateInstance() { return new tSignpost; }
  st_ObjectCreateStruct const* GetCreateStruct() const override { return &m_cs; }
};
st_ObjectCreateStruct tSignpost::m_cs("tSignpost", &tSignpost::CreateInstance, &cl_RootRef::m_cs,
                                      0);

// Saves `tops` in order, which is also the order in which a load hands them back. The bytes are
// copied out because `memory` ends with the call. EXPECT is used since ASSERT cannot return from a
// function with a result.
std::vector<unsigned char> SaveNodes(std::vector<cl_CoreNode*> const& tops, unsigned int flags) {
  cl_SerializeStream saver;
  for (cl_CoreNode* top : tops) saver.AddSerializeable(*top);
  saver.SetSerializeFlags(flags);
  cl_MemStream memory;
  EXPECT_TRUE(saver.Save(memory));
  return {memory.GetData(), memory.GetData() + memory.GetSize()};
}

// Loads `bytes`; the loaded top-level nodes stay alive in `keep`.
bool LoadNodes(std::vector<unsigned char> const& bytes,
               std::vector<cl_SmartPointer<cl_CoreNode>>& keep) {
  cl_MemStream memory;
  memory.SetData(bytes.data(), static_cast<int>(bytes.size()));
  cl_SerializeStream loader;
  bool const loaded = loader.Load(memory);
  // Runs whatever Load returned, so `keep` may receive nodes even after a failure. The smart
  // pointers take hold of the nodes before `loader` goes out of scope.
  for (int i = 0; i < loader.GetSerializeableCnt(); ++i) {
    keep.push_back(KindCast<cl_CoreNode>(loader.GetSerializeable(i)));
  }
  return loaded;
}

// Where the stored form of the node named `name` begins: its name field,
// then its child count.
std::size_t FindNameField(std::vector<unsigned char> const& bytes, std::string const& name) {
  // The pattern is a 4-byte length and then the characters without a terminator: for "Alpha" the
  // number 5 and five letters, 9 bytes in all. With the length included, "Alpha" cannot match the
  // beginning of a longer stored name. The first match wins, so a test needs a name that is stored
  // once.
  std::vector<unsigned char> field(4);
  auto const length = static_cast<std::uint32_t>(name.size());
  std::memcpy(field.data(), &length, 4);
  field.insert(field.end(), name.begin(), name.end());
  auto const at = std::search(bytes.begin(), bytes.end(), field.begin(), field.end());
  return at == bytes.end() ? std::string::npos : static_cast<std::size_t>(at - bytes.begin());
}

// Copies instead of casting the pointer, because fields follow names of any length and need not be
// aligned. There is no bounds check: `at` + 4 must not exceed the size.
std::uint32_t Read32(std::vector<unsigned char> const& bytes, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

// Overwrites in place, so the size and every offset found earlier stay valid.
void Write32(std::vector<unsigned char>& bytes, std::size_t at, std::uint32_t v) {
  std::memcpy(bytes.data() + at, &v, 4);
}

// Structure, names, properties and links (by path) of two subtrees.
void ExpectSameTree(cl_CoreNode const& saved, cl_CoreNode const& loaded, std::string const& at) {
  // A failed ASSERT leaves only this call; the comparison goes on with the caller's next child.
  // The counts are compared first because the loops below use the saved tree's counts to index the
  // loaded one.
  EXPECT_STREQ(saved.GetName(true), loaded.GetName(true)) << at;
  ASSERT_EQ(saved.GetChildCnt(), loaded.GetChildCnt()) << at;
  ASSERT_EQ(saved.GetLinkCnt(), loaded.GetLinkCnt()) << at;
  ASSERT_EQ(saved.GetPropertyCount(), loaded.GetPropertyCount()) << at;
  for (auto it = saved.PropertyMapConstBegin(); it != saved.PropertyMapConstEnd(); ++it) {
    // Looked up by name, so the two maps may differ in order. Together with the equal counts, this
    // also rules out extra properties in the copy.
    char const* name = it->second->GetName()->GetBuffer();
    cl_Property const* other = loaded.GetProperty(name);
    ASSERT_NE(other, nullptr) << at << " " << name;
    EXPECT_EQ(other->GetCreateStruct(), it->second->GetCreateStruct()) << at << " " << name;
    cl_String a;
    cl_String b;
    it->second->GetValueString(a);
    other->GetValueString(b);
    EXPECT_STREQ(a.GetBuffer(), b.GetBuffer()) << at << " " << name;
  }
  for (int i = 0; i < saved.GetChildCnt(); ++i) {
    cl_CoreNode const* s = saved.GetChildAt(i);
    cl_CoreNode const* l = loaded.GetChildAt(i);
    ASSERT_EQ(s == nullptr, l == nullptr) << at << " child " << i;
    // Both slots are empty here, since the line above has already required them to agree.
    if (!s) continue;
    EXPECT_EQ(l->GetParent(), &loaded);
    // `at` grows with the descent, for instance to "\World\Town0", so that a failure names the
    // node it happened at.
    ExpectSameTree(*s, *l, at + "\\" + s->GetName(true));
  }
  for (int i = 0; i < saved.GetLinkCnt(); ++i) {
    // Links are compared by the path of their target and never followed. BuildWorld links towns
    // back to the world and the world to itself, so a recursion through links would not end.
    auto const* s = KindCast<cl_CoreNode>(saved.GetLinkAt(i));
    auto const* l = KindCast<cl_CoreNode>(loaded.GetLinkAt(i));
    ASSERT_EQ(s == nullptr, l == nullptr) << at << " link " << i;
    if (s) {
      EXPECT_EQ(CoreTest::Path(*s), CoreTest::Path(*l)) << at << " link " << i;
    }
  }
}

using CoreNodeStoredForm = CoreTest;

TEST_F(CoreNodeStoredForm, ChildSlotsAreStoredWithTheEmptyOnes) {
  cl_CoreNode* top = Child(Root(), "Alpha");
  Child(*top, "First");
  top->SetChildAt(new cl_CoreNode("Third"), 2);
  cl_SmartPointer<cl_RootRef> plain = new cl_RootRef;  // cannot be saved
  top->AddLink(*plain);
  top->AddLink(*top->GetChildAt(2));

  DebugOutputCapture output;  // the plain link is reported (see below)
  std::vector<unsigned char> const bytes = SaveNodes({top}, 0);
  EXPECT_EQ(output.Texts().size(), 1u);
  std::size_t const at = FindNameField(bytes, "Alpha");
  ASSERT_NE(at, std::string::npos);
  std::size_t p = at + 4 + 5;       // name: length 5, "Alpha"
  EXPECT_EQ(Read32(bytes, p), 3u);  // child slot count
  std::uint32_t const first = Read32(bytes, p + 4);
  EXPECT_NE(first, 0u);                 // slot 0: First
  EXPECT_EQ(Read32(bytes, p + 8), 0u);  // slot 1: empty
  std::uint32_t const third = Read32(bytes, p + 12);
  EXPECT_NE(third, 0u);  // slot 2: Third
  EXPECT_NE(third, first);
  p += 16;
  EXPECT_EQ(Read32(bytes, p), 2u);         // link slot count
  EXPECT_EQ(Read32(bytes, p + 4), 0u);     // a plain cl_RootRef: null
  EXPECT_EQ(Read32(bytes, p + 8), third);  // the same object as child slot 2

  std::vector<cl_SmartPointer<cl_CoreNode>> loaded;
  ASSERT_TRUE(LoadNodes(bytes, loaded));
  ASSERT_EQ(loaded.size(), 1u);
  cl_CoreNode& copy = *loaded[0];
  ASSERT_EQ(copy.GetChildCnt(), 3);
  EXPECT_EQ(copy.GetChildAt(1), nullptr);
  EXPECT_STREQ(Name(copy.GetChildAt(0)).c_str(), "First");
  EXPECT_STREQ(Name(copy.GetChildAt(2)).c_str(), "Third");
  EXPECT_EQ(copy.GetChildAt(0)->GetParent(), &copy);
  EXPECT_EQ(copy.GetChildAt(2)->GetParent(), &copy);
  ASSERT_EQ(copy.GetLinkCnt(), 2);
  EXPECT_EQ(copy.GetLinkAt(0), nullptr);
  EXPECT_EQ(copy.GetLinkAt(1), copy.GetChildAt(2));
  // Loaded nodes draw fresh identifiers from the current core.
  EXPECT_EQ(m_Core.GetNodeByID(copy.GetUniqueID()), &copy);
  // The loaded empty slot is the one AddChild fills.
  Child(copy, "Second");
  EXPECT_EQ(Name(copy.GetChildAt(1)), "Second");
}

// A link to an object that cannot be saved is stored as an empty slot. The
// save says so for each such slot, naming the node's class and the linked
// object's, and still succeeds: the rest of the graph is whole.
TEST_F(CoreNodeStoredForm, ALinkThatCannotBeSavedIsReportedAndStoredEmpty) {
  auto* gate = new tGateNode;
  Root().AddChild(*gate);
  cl_SmartPointer<cl_RootRef> plain = new cl_RootRef;
  cl_SmartPointer<cl_RootRef> sign = new tSignpost;
  gate->AddLink(*plain);
  gate->AddLink(*Child(*gate, "Tower"));
  gate->AddLink(*sign);

  cl_SerializeStream saver;
  saver.AddSerializeable(*gate);
  saver.SetSerializeFlags(0);
  cl_MemStream memory;
  DebugOutputCapture output;
  EXPECT_TRUE(saver.Save(memory));
  cl_String text;
  EXPECT_EQ(saver.GetLastError(text), SE_None);
  EXPECT_THAT(output.Texts(),
              ::testing::ElementsAre("\ncl_SerializeStream Error:Link 0 of node 'Gate' (class "
                                     "'tGateNode') holds an object of class 'cl_RootRef', which "
                                     "is not serializeable; the link is saved empty\n",
                                     "\ncl_SerializeStream Error:Link 2 of node 'Gate' (class "
                                     "'tGateNode') holds an object of class 'tSignpost', which "
                                     "is not serializeable; the link is saved empty\n"));

  std::vector<unsigned char> const bytes(memory.GetData(), memory.GetData() + memory.GetSize());
  std::size_t const at = FindNameField(bytes, "Gate");
  ASSERT_NE(at, std::string::npos);
  std::size_t const links = at + 4 + 4 + 4 + 4;  // name "Gate", one child slot
  EXPECT_EQ(Read32(bytes, links), 3u);
  EXPECT_EQ(Read32(bytes, links + 4), 0u);
  EXPECT_EQ(Read32(bytes, links + 8), Read32(bytes, at + 12));  // Tower, also the child
  EXPECT_EQ(Read32(bytes, links + 12), 0u);
}

TEST_F(CoreNodeStoredForm, AnEmptyStoredNameKeepsTheConstructedOne) {
  cl_SmartPointer<tGateNode> unnamed = new tGateNode;
  // Clears the name the constructor gave, so the stored name is empty. The loader's new instance
  // is again called "Gate" by its constructor, and the empty stored name must not wipe that out.
  unnamed->SetName(nullptr);
  cl_SmartPointer<tGateNode> named = new tGateNode;
  named->SetName("North");
  std::vector<cl_SmartPointer<cl_CoreNode>> loaded;
  ASSERT_TRUE(LoadNodes(SaveNodes({unnamed, named}, 0), loaded));
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[0]->GetCreateStruct(), &tGateNode::m_cs);
  EXPECT_STREQ(loaded[0]->GetName(false), "Gate");
  EXPECT_STREQ(loaded[1]->GetName(false), "North");
}

TEST_F(CoreNodeStoredForm, ChildrenALoadReplacesLoseTheirParent) {
  cl_SmartPointer<tCampNode> camp = new tCampNode;
  // Takes out the tent built by this camp's constructor, so that Fire is the only child in the
  // save. The loaded camp still starts with a tent of its own, which the stored children have to
  // displace.
  camp->RemoveAllChilds();
  Child(*camp, "Fire");
  std::vector<unsigned char> const bytes = SaveNodes({camp}, 0);
  std::vector<cl_SmartPointer<cl_CoreNode>> loaded;
  ASSERT_TRUE(LoadNodes(bytes, loaded));
  ASSERT_EQ(loaded.size(), 1u);
  ASSERT_EQ(loaded[0]->GetChildCnt(), 1);
  EXPECT_STREQ(loaded[0]->GetChildAt(0)->GetName(false), "Fire");
  // The tent the loaded camp built in its constructor is no longer its child.
  EXPECT_EQ(tCampNode::ms_spLastTent->GetParent(), nullptr);
  // A static outlives the test; without this reset it would keep the tent alive after the fixture
  // is gone.
  tCampNode::ms_spLastTent = nullptr;
}

// A leaf stores two counts of 0 and comes back without slots; its slots grow
// from nothing when it gets a child or a link, and the tracer follows them to
// the loaded node.
TEST_F(CoreNodeStoredForm, ALeafComesBackWithoutSlotsAndGrowsThem) {
  cl_CoreNode* leaf = Child(Root(), "Leaf");
  std::vector<unsigned char> const bytes = SaveNodes({leaf}, 0);
  std::size_t const at = FindNameField(bytes, "Leaf");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(Read32(bytes, at + 4 + 4), 0u);      // child slots
  EXPECT_EQ(Read32(bytes, at + 4 + 4 + 4), 0u);  // link slots

  std::vector<cl_SmartPointer<cl_CoreNode>> loaded;
  ASSERT_TRUE(LoadNodes(bytes, loaded));
  ASSERT_EQ(loaded.size(), 1u);
  cl_CoreNode& copy = *loaded[0];
  EXPECT_EQ(copy.GetChildCnt(), 0);
  EXPECT_EQ(copy.GetLinkCnt(), 0);
  EXPECT_EQ(copy.GetChildAt(0), nullptr);
  EXPECT_EQ(copy.Children().begin(), copy.Children().end());

  cl_CoreNode* child = Child(copy, "Bud");
  copy.AddLink(*leaf);
  ASSERT_EQ(copy.GetChildCnt(), 1);
  EXPECT_EQ(copy.GetChildAt(0), child);
  EXPECT_EQ(copy.GetLinkAt(0), leaf);
  EXPECT_EQ(child->GetRefCnt(), 1);
  EXPECT_STREQ(child->TraceSmartpointer(),
               "Bud:Ref: cl_CoreNode::Leaf \n"
               "    Leaf:Ref: (unknown)::(unknown) ");
  // And back to no slots: a saved copy stores two counts of 0 again.
  copy.SetChildAt(nullptr, 0);
  copy.SetLinkAt(0, nullptr);
  EXPECT_EQ(copy.GetChildCnt(), 0);
  EXPECT_EQ(copy.GetLinkCnt(), 0);
  std::vector<unsigned char> const again = SaveNodes({&copy}, 0);
  std::size_t const atAgain = FindNameField(again, "Leaf");
  ASSERT_NE(atAgain, std::string::npos);
  EXPECT_EQ(Read32(again, atAgain + 4 + 4), 0u);
  EXPECT_EQ(Read32(again, atAgain + 4 + 4 + 4), 0u);
  EXPECT_EQ(again.size(), bytes.size());
}

// A loaded child that its constructor placed elsewhere moves to the slot the
// save gives it: the other parent loses it, and only the loaded parent holds it.
TEST_F(CoreNodeStoredForm, ALoadedChildLeavesTheParentItsConstructorChose) {
  cl_CoreNode* top = Child(Root(), "Top");
  top->SetChildAt(new tShelvedNode, 1);
  std::vector<unsigned char> const bytes = SaveNodes({top}, 0);
  tShelvedNode::ms_spShelf = new cl_CoreNode("Shelf");
  std::vector<cl_SmartPointer<cl_CoreNode>> loaded;
  ASSERT_TRUE(LoadNodes(bytes, loaded));
  ASSERT_EQ(loaded.size(), 1u);
  cl_CoreNode& copy = *loaded[0];
  ASSERT_EQ(copy.GetChildCnt(), 2);
  EXPECT_EQ(copy.GetChildAt(0), nullptr);
  cl_CoreNode* shelved = copy.GetChildAt(1);
  ASSERT_NE(shelved, nullptr);
  EXPECT_EQ(shelved->GetCreateStruct(), &tShelvedNode::m_cs);
  EXPECT_EQ(shelved->GetParent(), &copy);
  EXPECT_EQ(shelved->GetRefCnt(), 1);
  EXPECT_EQ(tShelvedNode::ms_spShelf->GetChildAt(0), nullptr);
  // The slot AddChild fills is the empty one before it.
  Child(copy, "Filler");
  EXPECT_EQ(Name(copy.GetChildAt(0)), "Filler");
  tShelvedNode::ms_spShelf = nullptr;
}

// A small world with every kind of content the stored form has.
cl_CoreNode* BuildWorld(cl_CoreNode& root) {
  auto* world = new cl_CoreNode("World");
  root.AddChild(*world);
  world->SetValueInt("Year", 1400);
  world->SetValueFloat("Gravity", 9.81f);
  world->AddProperty(*new cl_BoolProperty("Peaceful", true));
  world->SetValueString("Title", "Kingdom of Ash");
  cl_CoreNode* previous = nullptr;
  for (int t = 0; t < 4; ++t) {
    auto* town = new cl_CoreNode(("Town" + std::to_string(t)).c_str());
    world->SetChildAt(town, 2 * t);  // odd slots stay empty
    town->SetValueInt("Population", 100 * t);
    for (int h = 0; h < 3; ++h) {
      auto* house = new cl_CoreNode(("House" + std::to_string(h)).c_str());
      town->AddChild(*house);
      house->SetValueString("Owner", h == 1 ? "" : "Smith");
      if (previous) house->AddLink(*previous);  // across subtrees
      previous = house;
    }
    town->AddLink(*world);                    // up the tree: a cycle through a link
    town->SetLinkAt(3, town->GetChildAt(0));  // slots 1 and 2 stay empty
  }
  world->AddLink(*world);             // to itself
  world->AddChild(*new cl_CoreNode);  // an unnamed node
  return world;
}

struct st_FlagCase {
  char const* name;
  unsigned int flags;
};

// GoogleTest finds this overload through the parameter's namespace and prints the case's name
// instead of its raw bytes.
void PrintTo(st_FlagCase const& c, std::ostream* os) { *os << c.name; }

class CoreNodeRoundTrip : public CoreTest, public ::testing::WithParamInterface<st_FlagCase> {};

TEST_P(CoreNodeRoundTrip, AWholeTreeSurvivesSaveAndLoad) {
  cl_CoreNode* world = BuildWorld(Root());
  std::vector<unsigned char> const bytes = SaveNodes({world}, GetParam().flags);

  cl_SmartPointer<cl_CoreNode> copyRoot = new cl_CoreNode;
  {
    // The inner block drops the references in `loaded`, leaving the copy to be held through
    // `copyRoot` alone.
    std::vector<cl_SmartPointer<cl_CoreNode>> loaded;
    ASSERT_TRUE(LoadNodes(bytes, loaded));
    ASSERT_EQ(loaded.size(), 1u);
    copyRoot->AddChild(*loaded[0]);
  }
  // Paths of links are compared below an unnamed root on both sides.
  ExpectSameTree(*world, *copyRoot->GetChildAt(0), "\\World");
  cl_String original;
  cl_String copy;
  world->OutputHierarchy(0, original);
  copyRoot->GetChildAt(0)->OutputHierarchy(0, copy);
  EXPECT_STREQ(original.GetBuffer(), copy.GetBuffer());
  // Cross-links make cycles: both trees are taken apart explicitly.
  copyRoot->CleanUpHierarchy();
  world->CleanUpHierarchy();
}

// Each name becomes the suffix of a test name, so it must be unique and made of letters, digits or
// underscores.
st_FlagCase const kFlagCases[] = {
    {"Plain", 0},
    {"Versioning", SF_Versioning},
    {"ObjectSizes", SF_ObjectSizes},
    {"EndPosition", SF_ObjectSizes | SF_EndPosition},
    {"ClassIDs", SF_ClassIDs},
    {"Everything", SF_Versioning | SF_ObjectSizes | SF_EndPosition | SF_ClassIDs},
    {"Compressed", SF_Compress},
    {"CompressedVersioning", SF_Compress | SF_Versioning},
    {"CompressedSizes", SF_Compress | SF_ObjectSizes | SF_EndPosition},
    {"CompressedClassIDs", SF_Compress | SF_ClassIDs},
    {"CompressedEverything",
     SF_Compress | SF_Versioning | SF_ObjectSizes | SF_EndPosition | SF_ClassIDs},
};

INSTANTIATE_TEST_SUITE_P(Flags, CoreNodeRoundTrip, ::testing::ValuesIn(kFlagCases),
                         [](auto const& info) { return std::string(info.param.name); });

using CoreNodeDamagedLoad = CoreTest;

TEST_F(CoreNodeDamagedLoad, ImpossibleSlotCountsFailWithoutAllocating) {
  cl_CoreNode* top = Child(Root(), "Alpha");
  Child(*top, "First");
  std::vector<unsigned char> const bytes = SaveNodes({top}, 0);
  // 4 bytes of length and 5 letters lead to the child count. From there, slot 0 is at +4 and the
  // link count at +8, as there is one child.
  std::size_t const counts = FindNameField(bytes, "Alpha") + 9;
  ASSERT_EQ(Read32(bytes, counts), 1u);

  // The largest positive int; a count whose size at 4 bytes per slot is exactly 2^32 and would
  // wrap to 0 in 32 bits; and a modest 16, which looks plausible but needs 64 bytes of slots.
  for (std::uint32_t bad : {0x7FFFFFFFu, 0x40000000u, 0x00000010u}) {
    std::vector<unsigned char> damaged = bytes;
    Write32(damaged, counts, bad);
    DebugOutputCapture output;
    std::vector<cl_SmartPointer<cl_CoreNode>> loaded;
    EXPECT_FALSE(LoadNodes(damaged, loaded)) << bad;
    // A refused load must also be reported in the debug output, not just return false.
    EXPECT_FALSE(output.Texts().empty()) << bad;
  }
  {
    std::vector<unsigned char> damaged = bytes;
    Write32(damaged, counts + 8, 0x7FFFFFFFu);  // the link count
    DebugOutputCapture output;
    std::vector<cl_SmartPointer<cl_CoreNode>> loaded;
    EXPECT_FALSE(LoadNodes(damaged, loaded));
  }
  {
    // A negative count is no slots, as for every count the stream reads.
    std::vector<unsigned char> damaged = bytes;
    Write32(damaged, counts, 0xFFFFFFFFu);
    DebugOutputCapture output;
    std::vector<cl_SmartPointer<cl_CoreNode>> loaded;
    // Either result is accepted. With the count taken as zero, the ID left in slot 0 is read next,
    // as the link count, so the load may still fail. Only a node that does come back is checked.
    if (LoadNodes(damaged, loaded) && !loaded.empty() && loaded[0]) {
      EXPECT_EQ(loaded[0]->GetChildCnt(), 0);
    }
  }
  // Cut short anywhere in the node's record.
  for (std::size_t end = counts - 9; end < bytes.size(); ++end) {
    // Keeps the first `end` bytes, from none of Alpha's name field up to all but the last byte of
    // the save. Every one of these lengths must fail.
    std::vector<unsigned char> const cut(bytes.begin(), bytes.begin() + static_cast<long>(end));
    DebugOutputCapture output;
    std::vector<cl_SmartPointer<cl_CoreNode>> loaded;
    EXPECT_FALSE(LoadNodes(cut, loaded)) << end;
  }
}

TEST_F(CoreNodeDamagedLoad, AChildThatIsAnAncestorStaysOut) {
  cl_CoreNode* top = Child(Root(), "Alpha");
  cl_CoreNode* inner = Child(*top, "Inner");
  Child(*inner, "Leaf");
  std::vector<unsigned char> bytes = SaveNodes({top}, 0);
  std::size_t const topCounts = FindNameField(bytes, "Alpha") + 9;
  std::size_t const innerCounts = FindNameField(bytes, "Inner") + 9;
  // Alpha's slot 0 holds the ID of Inner. Writing it over Inner's slot 0, which held Leaf's, makes
  // Inner its own child.
  std::uint32_t const innerID = Read32(bytes, topCounts + 4);
  // Inner names itself as its only child.
  Write32(bytes, innerCounts + 4, innerID);

  std::vector<cl_SmartPointer<cl_CoreNode>> loaded;
  ASSERT_TRUE(LoadNodes(bytes, loaded));
  ASSERT_EQ(loaded.size(), 1u);
  cl_CoreNode* copyInner = loaded[0]->GetChildAt(0);
  ASSERT_NE(copyInner, nullptr);
  // The load succeeds and the slot itself survives, but empty. Inner keeps its place under Alpha,
  // so walking up from it still ends.
  EXPECT_EQ(copyInner->GetChildCnt(), 1);
  EXPECT_EQ(copyInner->GetChildAt(0), nullptr);
  EXPECT_EQ(copyInner->GetParent(), loaded[0].Get());
  EXPECT_EQ(Path(*copyInner), "Alpha\\Inner");
}

}  // namespace
}  // namespace orvan::kernel::test
