/*
 * Checks the class registry, the class records, object identity and kind tests through a family of
 * small classes declared at the top. Each class has a static record, and constructing that record
 * files it in the registry, so the whole tree exists before the first test runs. The tests share
 * this one registry and leave its contents as they found them, since several compare exact counts,
 * IDs and positions. Records that must be rejected are built as locals inside a test, with a
 * capture object collecting the reports. The one test that empties the registry does so in a child
 * process, so the others still find their classes.
 */
#include "Core/Core.h"
#include "Core/CoreNode.h"
#include "Property/ArrayProperty.h"
#include "Property/GraphProperty.h"
#include "Property/PropMapProperty.h"
#include "Property/Property.h"
#include "Property/PropertyHolder.h"
#include "Property/PropertyMap.h"
#include "Property/PropertyMember.h"
#include "Property/ScalarProperty.h"
#include "RefBase.h"
#include "Serialize/AutoSerialize.h"
#include "Serialize/DataStream.h"
#include "Serialize/Serialize.h"
#include "Serialize/SerializeStream.h"
#include "base.h"
#include "memory/MemDump.h"
#include "memory/memblock.h"
#include "support/capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace orvan {
namespace {

using test::AssertCapture;
using ::testing::ElementsAre;

// A registered test class: name, parent and whether it can be created by name.
#define ORVAN_TEST_CLASS(Name, Parent)                                              \
  class Name : public Parent {                                                      \
   public:                                                                          \
    static st_ObjectCreateStruct m_cs;                                              \
    static cl_Root* CreateInstance() { return new Name; }                           \
    st_ObjectCreateStruct const* GetCreateStruct() const override { return &m_cs; } \
  }
// Parent is written twice for a class, here and in ORVAN_TEST_CLASS, and both must agree: the C++
// base and the record's parent pointer are separate facts to the registry. Passing false for
// creatable stores a null create function. That alone makes a class abstract to the registry, as
// its CreateInstance exists and compiles either way.
#define ORVAN_TEST_RECORD(Name, Parent, creatable)                                       \
  st_ObjectCreateStruct Name::m_cs(#Name, (creatable) ? &Name::CreateInstance : nullptr, \
                                   &Parent::m_cs, 0)

// Deepest implementation wins: I <- A <- B.
ORVAN_TEST_CLASS(tI, cl_RootRef);
ORVAN_TEST_CLASS(tA, tI);
ORVAN_TEST_CLASS(tB, tA);
// Two implementations at one depth: J <- A2, J <- E2.
ORVAN_TEST_CLASS(tJ, cl_RootRef);
ORVAN_TEST_CLASS(tA2, tJ);
ORVAN_TEST_CLASS(tE2, tJ);
// An abstract sibling without subclasses does not tie: K <- A3, K <- D3.
ORVAN_TEST_CLASS(tK, cl_RootRef);
ORVAN_TEST_CLASS(tA3, tK);
ORVAN_TEST_CLASS(tD3, tK);
// A deeper branch after a shallow one: L <- W4, L <- X4 <- Y4 <- Z4.
ORVAN_TEST_CLASS(tL, cl_RootRef);
ORVAN_TEST_CLASS(tW4, tL);
ORVAN_TEST_CLASS(tX4, tL);
ORVAN_TEST_CLASS(tY4, tX4);
ORVAN_TEST_CLASS(tZ4, tY4);
// A tie two levels down in separate branches: M <- P5 <- Q5, M <- R5 <- S5.
ORVAN_TEST_CLASS(tM, cl_RootRef);
ORVAN_TEST_CLASS(tP5, tM);
ORVAN_TEST_CLASS(tQ5, tP5);
ORVAN_TEST_CLASS(tR5, tM);
ORVAN_TEST_CLASS(tS5, tR5);
// An abstract class with no implementation at all.
ORVAN_TEST_CLASS(tN, cl_RootRef);
ORVAN_TEST_CLASS(tN2, tN);
// Names with equal hashes (97 + 2*98 == 99 + 2*97).
ORVAN_TEST_CLASS(tHashAb, cl_Root);
ORVAN_TEST_CLASS(tHashCa, cl_Root);

// Statics of one source file are constructed in the order of their definitions, so these lines fix
// the IDs: tI gets 29, tA 30, and so on to tHashCa with 51. Inserting, removing or moving a line
// shifts the IDs after it and can change which of two equally deep classes counts as the first
// registered.
ORVAN_TEST_RECORD(tI, cl_RootRef, false);
ORVAN_TEST_RECORD(tA, tI, true);
ORVAN_TEST_RECORD(tB, tA, true);
ORVAN_TEST_RECORD(tJ, cl_RootRef, false);
ORVAN_TEST_RECORD(tA2, tJ, true);
ORVAN_TEST_RECORD(tE2, tJ, true);
ORVAN_TEST_RECORD(tK, cl_RootRef, false);
ORVAN_TEST_RECORD(tA3, tK, true);
// Without a create function tD3 is no candidate, although it sits at the same depth as tA3.
// Passing true here would turn the lookup of tK into a reported tie.
ORVAN_TEST_RECORD(tD3, tK, false);
ORVAN_TEST_RECORD(tL, cl_RootRef, false);
ORVAN_TEST_RECORD(tW4, tL, true);
// tX4 and tY4 cannot be created, so a search from tL has to pass through two such levels to reach
// tZ4 at depth 3, after it has already met tW4 at depth 1.
ORVAN_TEST_RECORD(tX4, tL, false);
ORVAN_TEST_RECORD(tY4, tX4, false);
ORVAN_TEST_RECORD(tZ4, tY4, true);
ORVAN_TEST_RECORD(tM, cl_RootRef, false);
ORVAN_TEST_RECORD(tP5, tM, false);
// tQ5 and tS5 both lie two levels below tM, each behind a parent that cannot be created, so the
// tie shows up only when depths are compared across branches.
ORVAN_TEST_RECORD(tQ5, tP5, true);
ORVAN_TEST_RECORD(tR5, tM, false);
ORVAN_TEST_RECORD(tS5, tR5, true);
ORVAN_TEST_RECORD(tN, cl_RootRef, false);
ORVAN_TEST_RECORD(tN2, tN, false);
// These two are written out by hand because the macro would use the class name as the registered
// name, and the test needs the short names whose hashes are both 293. The order matters too: "ab"
// is filed first and is expected first among equal hashes.
st_ObjectCreateStruct tHashAb::m_cs("ab", &tHashAb::CreateInstance, &cl_Root::m_cs, 0);
st_ObjectCreateStruct tHashCa::m_cs("ca", &tHashCa::CreateInstance, &cl_Root::m_cs, 0);

TEST(ClassNameHash, MatchesSignedBytePositionSum) {
  struct Case {
    char const* name;
    // The hash adds each character times its position, counted from 1, in unsigned 32-bit
    // arithmetic. A negative sum therefore shows up as 2^32 minus its size: "\xE4" is -28, which
    // gives 4294967296 - 28 = 4294967268. The empty name adds nothing and gives 0.
    unsigned int hash;
  } const cases[] = {
      {"", 0},
      {"abc", 590},  // 97 + 2*98 + 3*99
      {"cl_Root", 2961},
      {"cl_RootRef", 5546},
      {"cl_Core", 2814},
      {"\xE4", 4294967268u},  // the byte is signed: -28
      {"ab", 293},
      {"ca", 293},
      {"\xFF\xFF", 4294967293u},  // -1 + 2 * -1
  };
  for (auto const& c : cases) {
    EXPECT_EQ(st_ObjectCreateStruct::GetClassNameHash(c.name), c.hash) << '"' << c.name << '"';
  }
}

TEST(ClassNameHash, WrapsInThirtyTwoBits) {
  // 0x7F is the largest positive signed byte, so sign plays no part here. The full sum is 127 *
  // 70000 * 70001 / 2 = 311154445000, which passes 2^32 seventy-two times and leaves 1916799688.
  std::string const longName(70000, '\x7F');  // sum of 127 * i overflows 32 bits
  std::uint32_t expected = 0;
  // The loop index is the position from 1 up to and including the length, as in the hash. Unsigned
  // overflow is defined to wrap, so this sum is a valid reference value.
  for (std::uint32_t i = 1; i <= longName.size(); ++i) expected += 127u * i;
  EXPECT_EQ(st_ObjectCreateStruct::GetClassNameHash(longName.c_str()), expected);
}

// Stored streams may refer to classes by registration ID, so the library's
// own classes must come first and in this order, whatever the link order.
TEST(ClassRegistry, LibraryRecordsHaveFixedIdsInOrder) {
  // One row describes one library record, and the row's index is the ID it must have. The version
  // defaults to 0, so a row names it just where it differs, as cl_FunctionMemberProperty does with
  // 1.
  struct Expected {
    char const* name;
    st_ObjectCreateStruct* record;
    st_ObjectCreateStruct* parent;
    st_ObjectCreateStruct::t_CreateFunc create;
    unsigned int version = 0;
  } const table[] = {
      {"cl_MemBlock", &kernel::cl_MemBlock::m_cs, &cl_Root::m_cs,
       &kernel::cl_MemBlock::CreateInstance},
      {"cl_MemDump", &cl_MemDump::m_cs, &cl_Root::m_cs, &cl_Root::CreateInstance},
      {"cl_Core", &kernel::cl_Core::m_cs, &cl_Root::m_cs, &kernel::cl_Core::CreateInstance},
      {"cl_CoreNode", &kernel::cl_CoreNode::m_cs, &kernel::cl_PropertyHolder::m_cs,
       &kernel::cl_CoreNode::CreateInstance},
      {"i_DataStream", &kernel::i_DataStream::m_cs, &cl_RootRef::m_cs, nullptr},
      {"cl_Serializeable", &kernel::cl_Serializeable::m_cs, &cl_RootRef::m_cs,
       &kernel::cl_Serializeable::CreateInstance},
      {"cl_SerializeStream", &kernel::cl_SerializeStream::m_cs, &kernel::cl_PropertyHolder::m_cs,
       &kernel::cl_SerializeStream::CreateInstance},
      {"cl_FloatArrayProperty", &kernel::cl_FloatArrayProperty::m_cs, &kernel::cl_Property::m_cs,
       &kernel::cl_FloatArrayProperty::CreateInstance},
      {"cl_StringArrayProperty", &kernel::cl_StringArrayProperty::m_cs, &kernel::cl_Property::m_cs,
       &kernel::cl_StringArrayProperty::CreateInstance},
      {"cl_GraphProperty", &kernel::cl_GraphProperty::m_cs, &kernel::cl_Property::m_cs,
       &kernel::cl_GraphProperty::CreateInstance},
      {"cl_PropertyID", &kernel::cl_PropertyID::m_cs, &kernel::cl_Serializeable::m_cs,
       &kernel::cl_PropertyID::CreateInstance},
      {"cl_Property", &kernel::cl_Property::m_cs, &kernel::cl_Serializeable::m_cs,
       &kernel::cl_Property::CreateInstance},
      {"cl_IntProperty", &kernel::cl_IntProperty::m_cs, &kernel::cl_Property::m_cs,
       &kernel::cl_IntProperty::CreateInstance},
      {"cl_FloatProperty", &kernel::cl_FloatProperty::m_cs, &kernel::cl_Property::m_cs,
       &kernel::cl_FloatProperty::CreateInstance},
      {"cl_BoolProperty", &kernel::cl_BoolProperty::m_cs, &kernel::cl_Property::m_cs,
       &kernel::cl_BoolProperty::CreateInstance},
      {"cl_StringProperty", &kernel::cl_StringProperty::m_cs, &kernel::cl_Property::m_cs,
       &kernel::cl_StringProperty::CreateInstance},
      {"cl_UnicodeStringProperty", &kernel::cl_UnicodeStringProperty::m_cs,
       &kernel::cl_Property::m_cs, &kernel::cl_UnicodeStringProperty::CreateInstance},
      {"cl_BlobProperty", &kernel::cl_BlobProperty::m_cs, &kernel::cl_Property::m_cs,
       &kernel::cl_BlobProperty::CreateInstance},
      {"cl_PropMapProperty", &kernel::cl_PropMapProperty::m_cs, &kernel::cl_Property::m_cs,
       &kernel::cl_PropMapProperty::CreateInstance},
      {"cl_PropertyMap", &kernel::cl_PropertyMap::m_cs, &kernel::cl_Serializeable::m_cs,
       &kernel::cl_PropertyMap::CreateInstance},
      {"cl_PropertyHolder", &kernel::cl_PropertyHolder::m_cs, &kernel::cl_Serializeable::m_cs,
       &kernel::cl_PropertyHolder::CreateInstance},
      {"cl_PropTempHolder", &kernel::cl_PropTempHolder::m_cs, &kernel::cl_PropertyHolder::m_cs,
       &kernel::cl_PropTempHolder::CreateInstance},
      {"cl_Int32MemberProperty", &kernel::cl_Int32MemberProperty::m_cs, &kernel::cl_Property::m_cs,
       &kernel::cl_Int32MemberProperty::CreateInstance},
      {"cl_BoolMemberProperty", &kernel::cl_BoolMemberProperty::m_cs, &kernel::cl_Property::m_cs,
       &kernel::cl_BoolMemberProperty::CreateInstance},
      {"cl_StringMemberProperty", &kernel::cl_StringMemberProperty::m_cs,
       &kernel::cl_Property::m_cs, &kernel::cl_StringMemberProperty::CreateInstance},
      {"cl_UnicodeStringMemberProperty", &kernel::cl_UnicodeStringMemberProperty::m_cs,
       &kernel::cl_Property::m_cs, &kernel::cl_UnicodeStringMemberProperty::CreateInstance},
      {"cl_FunctionMemberProperty", &kernel::cl_FunctionMemberProperty::m_cs,
       &kernel::cl_Property::m_cs, &kernel::cl_FunctionMemberProperty::CreateInstance, 1},
      {"cl_Root", &cl_Root::m_cs, nullptr, &cl_Root::CreateInstance},
      {"cl_RootRef", &cl_RootRef::m_cs, &cl_Root::m_cs, &cl_RootRef::CreateInstance},
  };
  // The table is the whole list: the IDs of later modules begin right after it.
  static_assert(std::size(table) == 29);
  // A class added to the library belongs at the end of the table. A row put in between would move
  // the IDs of all rows after it, and with them the meaning of IDs in stored streams.
  for (unsigned int id = 0; id < std::size(table); ++id) {
    auto const& e = table[id];
    SCOPED_TRACE(e.name);
    // Fatal on purpose: if the name leads to another record, the comparisons below would describe
    // a record that the registry does not use for this name.
    ASSERT_EQ(cl_ClassRegistrar::FindCreateStruct(e.name), e.record);
    EXPECT_EQ(e.record->m_RegistrationID, id);
    EXPECT_EQ(cl_ClassRegistrar::GetCreateStructByID(id), e.record);
    EXPECT_STREQ(e.record->m_ClassName, e.name);
    EXPECT_EQ(e.record->m_pParentStruct, e.parent);
    EXPECT_EQ(e.record->m_pCreateFunc, e.create);
    EXPECT_EQ(e.record->m_Version, e.version);
    EXPECT_TRUE(e.record->m_AutoSerializeMembers.empty());
  }
}

TEST(ClassRegistry, LaterModulesContinueTheIdsInRegistrationOrder) {
  unsigned int const first = tI::m_cs.m_RegistrationID;
  // Equals the number of rows in the library table above, so a new library class changes both
  // numbers together.
  EXPECT_EQ(first, 29u);
  EXPECT_EQ(tA::m_cs.m_RegistrationID, first + 1);
  EXPECT_EQ(tHashCa::m_cs.m_RegistrationID, first + 22);
  EXPECT_EQ(cl_ClassRegistrar::GetCreateStructByID(tHashCa::m_cs.m_RegistrationID), &tHashCa::m_cs);
  // Every filed record has one ID, and the IDs end at the count.
  auto const count = static_cast<unsigned int>(cl_ClassRegistrar::GetClassCount());
  // IDs run from 0 without gaps, so count - 1 is the last one in use and count is the first that
  // finds nothing.
  EXPECT_NE(cl_ClassRegistrar::GetCreateStructByID(count - 1), nullptr);
  EXPECT_EQ(cl_ClassRegistrar::GetCreateStructByID(count), nullptr);
}

// A second record under a taken name is ignored, whether the name is one of
// the library's or a host's, and reported with the name: saves name their
// classes, so every save of that class would load as the first record's.
// (Constructed here rather than as a static record, so that the report can
// be captured.)
TEST(ClassRegistry, DuplicateNameIsReportedAndIgnored) {
  struct {
    char const* name;
    st_ObjectCreateStruct* first;
    char const* report;
  } const cases[] = {
      {"cl_RootRef", &cl_RootRef::m_cs,
       "cl_ClassRegistrar : Class 'cl_RootRef' is registered twice; the second record is ignored"},
      {"tB", &tB::m_cs,
       "cl_ClassRegistrar : Class 'tB' is registered twice; the second record is ignored"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken before the duplicate is constructed, because the constructor itself tries to file the
    // record.
    int const count = cl_ClassRegistrar::GetClassCount();
    // Has to exist before the next line, as the report is made while the duplicate is being
    // constructed.
    AssertCapture asserts;
    st_ObjectCreateStruct duplicate(c.name, &cl_Root::CreateInstance, &cl_Root::m_cs, 7);
    EXPECT_THAT(asserts.Texts(), ElementsAre(c.report));
    EXPECT_EQ(cl_ClassRegistrar::FindCreateStruct(c.name), c.first);
    // An ignored record stays at ID 0. That value alone does not mark a record as unfiled, because
    // cl_MemBlock is filed under ID 0.
    EXPECT_EQ(duplicate.m_RegistrationID, 0u);
    EXPECT_EQ(cl_ClassRegistrar::GetClassCount(), count);
    // The duplicate is a local that dies at the end of this pass. Walking the whole indexed view
    // shows that no pointer to it stays behind in the registry.
    for (int i = 0; i < count; ++i) {
      EXPECT_NE(cl_ClassRegistrar::GetCreateStruct(i), &duplicate);
    }
  }
}

// Filing a registered record once more is no second record: nothing changes
// and nothing is reported.
TEST(ClassRegistry, RegisteringTheSameRecordAgainIsQuiet) {
  int const count = cl_ClassRegistrar::GetClassCount();
  unsigned int const id = tB::m_cs.m_RegistrationID;
  AssertCapture asserts;
  // The registry has to tell the same record from a second one by its address, since the name is
  // taken in both cases. Compare the test above, where another record named "tB" is reported.
  tB::m_cs.Register();
  EXPECT_TRUE(asserts.Texts().empty());
  EXPECT_EQ(cl_ClassRegistrar::GetClassCount(), count);
  EXPECT_EQ(tB::m_cs.m_RegistrationID, id);
  EXPECT_EQ(cl_ClassRegistrar::FindCreateStruct("tB"), &tB::m_cs);
}

TEST(ClassRegistry, LookupIsExactAndCaseSensitive) {
  // The near misses differ from a registered name in case, by a missing last letter and by a
  // trailing space; the empty name has the valid hash 0 and still finds nothing.
  EXPECT_EQ(cl_ClassRegistrar::FindCreateStruct("cl_root"), nullptr);
  EXPECT_EQ(cl_ClassRegistrar::FindCreateStruct("cl_Roo"), nullptr);
  EXPECT_EQ(cl_ClassRegistrar::FindCreateStruct("cl_Root "), nullptr);
  EXPECT_EQ(cl_ClassRegistrar::FindCreateStruct(""), nullptr);
  EXPECT_TRUE(cl_ClassRegistrar::IsRegistered("cl_Root"));
  EXPECT_FALSE(cl_ClassRegistrar::IsRegistered("no such class"));
}

TEST(ClassRegistry, EqualHashesKeepBothClassesApart) {
  EXPECT_EQ(cl_ClassRegistrar::FindCreateStruct("ab"), &tHashAb::m_cs);
  EXPECT_EQ(cl_ClassRegistrar::FindCreateStruct("ca"), &tHashCa::m_cs);
  // In the ordered view they sit side by side, in registration order.
  int ab = -1;
  // The position is searched for rather than written down, because it depends on how many
  // registered names have a smaller hash.
  for (int i = 0; i < cl_ClassRegistrar::GetClassCount(); ++i) {
    if (cl_ClassRegistrar::GetCreateStruct(i) == &tHashAb::m_cs) ab = i;
  }
  // Without this stop an unfound "ab" would leave -1, and the next check would look at position 0
  // as if it were the neighbour.
  ASSERT_GE(ab, 0);
  EXPECT_EQ(cl_ClassRegistrar::GetCreateStruct(ab + 1), &tHashCa::m_cs);
}

TEST(ClassRegistry, IndexedViewIsInAscendingHashOrder) {
  int const count = cl_ClassRegistrar::GetClassCount();
  ASSERT_GT(count, 0);
  unsigned int previous = 0;
  for (int i = 0; i < count; ++i) {
    st_ObjectCreateStruct const* record = cl_ClassRegistrar::GetCreateStruct(i);
    ASSERT_NE(record, nullptr);
    unsigned int const hash = st_ObjectCreateStruct::GetClassNameHash(record->m_ClassName);
    // Less or equal, not less: "ab" and "ca" share the hash 293 and follow one another directly.
    EXPECT_LE(previous, hash) << record->m_ClassName;
    previous = hash;
  }
  // "tA" (116 + 2*65 = 246) has the smallest hash of all registered names.
  EXPECT_EQ(cl_ClassRegistrar::GetCreateStruct(0), &tA::m_cs);
  // The view takes a signed index, so both ends need a check: -1 and count are the nearest
  // positions outside the range, and both answer null.
  EXPECT_EQ(cl_ClassRegistrar::GetCreateStruct(-1), nullptr);
  EXPECT_EQ(cl_ClassRegistrar::GetCreateStruct(count), nullptr);
}

TEST(ClassRegistry, CreateObjectByName) {
  cl_Root* memDump = cl_ClassRegistrar::CreateObject("cl_MemDump");
  ASSERT_NE(memDump, nullptr);
  // The record of cl_MemDump names cl_Root::CreateInstance as its create function, so asking for
  // that name yields a plain cl_Root, which reports the record of cl_Root.
  EXPECT_EQ(memDump->GetCreateStruct(), &cl_Root::m_cs);
  delete memDump;

  cl_Root* block = cl_ClassRegistrar::CreateObject("cl_MemBlock");
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->GetCreateStruct(), &kernel::cl_MemBlock::m_cs);
  delete block;

  // CreateObject returns a cl_Root pointer, so the count is reached through a cast. The new object
  // starts with no references, which leaves the caller to delete it or to hand it to a smart
  // pointer.
  auto* counted = static_cast<cl_RootRef*>(cl_ClassRegistrar::CreateObject("cl_RootRef"));
  ASSERT_NE(counted, nullptr);
  EXPECT_EQ(counted->GetRefCnt(), 0);
  delete counted;

  EXPECT_EQ(cl_ClassRegistrar::CreateObject("tI"), nullptr);  // no create function
  EXPECT_EQ(cl_ClassRegistrar::CreateObject("i_DataStream"), nullptr);
  // No module of this binary implements a data stream.
  EXPECT_EQ(cl_ClassRegistrar::FindInterfaceCreateStruct("i_DataStream"), nullptr);
  EXPECT_EQ(cl_ClassRegistrar::CreateObject("unknown"), nullptr);
}

// A null class name is a failed precondition of every call that takes a
// name: it is reported once, naming the call, and answered as an unknown name.
TEST(ClassRegistry, NullNameIsReportedAndFindsNothing) {
  struct {
    char const* call;
    // A plain function pointer is enough because the lambdas capture nothing. Each one turns its
    // call's own form of "nothing found" into true: a null pointer, false, or the hash 0.
    bool (*findsNothing)();
  } const cases[] = {
      {"cl_ClassRegistrar::FindCreateStruct",
       [] { return cl_ClassRegistrar::FindCreateStruct(nullptr) == nullptr; }},
      {"cl_ClassRegistrar::IsRegistered", [] { return !cl_ClassRegistrar::IsRegistered(nullptr); }},
      {"cl_ClassRegistrar::CreateObject",
       [] { return cl_ClassRegistrar::CreateObject(nullptr) == nullptr; }},
      {"cl_ClassRegistrar::FindInterfaceCreateStruct",
       [] { return cl_ClassRegistrar::FindInterfaceCreateStruct(nullptr) == nullptr; }},
      {"cl_ClassRegistrar::CreateInterface",
       [] { return cl_ClassRegistrar::CreateInterface(nullptr) == nullptr; }},
      {"st_ObjectCreateStruct::GetClassNameHash",
       [] { return st_ObjectCreateStruct::GetClassNameHash(nullptr) == 0; }},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.call);
    AssertCapture asserts;
    EXPECT_TRUE(c.findsNothing());
    // The list must hold exactly one text. A call that passed the null name on to another checked
    // call would add a second report under that call's name and fail here.
    EXPECT_THAT(asserts.Texts(), ElementsAre(std::string(c.call) + " : the class name is null"));
  }
}

// Registering files a record under its name: a record without one is
// reported and left out, like a duplicate.
TEST(ClassRegistry, RecordWithoutNameIsReportedAndIgnored) {
  int const count = cl_ClassRegistrar::GetClassCount();
  AssertCapture asserts;
  st_ObjectCreateStruct nameless(nullptr, &cl_Root::CreateInstance, &cl_Root::m_cs, 0);
  // Exactly one report is expected, so the null name must be caught before it is hashed or looked
  // up; those calls would report it as well.
  EXPECT_THAT(asserts.Texts(),
              ElementsAre("cl_ClassRegistrar : A class record without a name is ignored"));
  EXPECT_EQ(nameless.m_RegistrationID, 0u);
  EXPECT_EQ(cl_ClassRegistrar::GetClassCount(), count);
}

// One lookup by name: expected is the record to be found, or null where nothing can be created,
// and tieReports is how many tie reports that single lookup makes.
struct InterfaceCase {
  char const* name;
  st_ObjectCreateStruct* expected;
  int tieReports;
};

class InterfaceResolution : public ::testing::TestWithParam<InterfaceCase> {};

TEST_P(InterfaceResolution, FindsTheDeepestImplementation) {
  auto const& c = GetParam();
  AssertCapture asserts;
  EXPECT_EQ(cl_ClassRegistrar::FindInterfaceCreateStruct(c.name), c.expected);
  // Builds a list of tieReports copies of the text, so 0 demands an empty list and 1 demands
  // exactly one report.
  EXPECT_EQ(asserts.Texts(),
            std::vector<std::string>(
                c.tieReports, "cl_ClassRegistrar : Two implementations of the same depth. "));

  asserts.Clear();
  cl_Root* object = cl_ClassRegistrar::CreateInterface(c.name);
  // The object must carry the record that the lookup returned, so finding and creating agree on
  // the winner. It comes back without an owner and is deleted here; a name without an
  // implementation gives null instead.
  if (c.expected) {
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->GetCreateStruct(), c.expected);
    delete object;
  } else {
    EXPECT_EQ(object, nullptr);
  }
}

// Depth is counted from the class asked for. From tI, tB at depth 2 beats tA at depth 1, but tA
// asked for by its own name is creatable and answers itself, although tB lies below it. The cases
// hold just addresses of records, so they do not depend on those records being constructed yet.
INSTANTIATE_TEST_SUITE_P(
    ClassRegistry, InterfaceResolution,
    ::testing::Values(InterfaceCase{"tI", &tB::m_cs, 0},   // deepest of a chain
                      InterfaceCase{"tA", &tA::m_cs, 0},   // creatable: itself
                      InterfaceCase{"tJ", &tA2::m_cs, 1},  // tie: first registered
                      InterfaceCase{"tK", &tA3::m_cs, 0},  // abstract leaf is no rival
                      InterfaceCase{"tL", &tZ4::m_cs, 0},  // deeper later branch
                      InterfaceCase{"tM", &tQ5::m_cs, 1},  // tie two levels down
                      InterfaceCase{"tN", nullptr, 0},     // no implementation at all
                      InterfaceCase{"unknown", nullptr, 0}));

TEST(ClassKind, KindTestsFollowTheParentChain) {
  // The first argument is the class of the object, the second the possible ancestor. From tB the
  // parents lead over tA, tI and cl_RootRef to cl_Root, and a class counts as its own kind.
  // Swapping the arguments gives false, as does a sibling tree such as tJ.
  EXPECT_TRUE(cl_Root::IsKindOf(&tB::m_cs, &tI::m_cs));
  EXPECT_TRUE(cl_Root::IsKindOf(&tB::m_cs, &cl_Root::m_cs));
  EXPECT_TRUE(cl_Root::IsKindOf(&tB::m_cs, &tB::m_cs));
  EXPECT_FALSE(cl_Root::IsKindOf(&tI::m_cs, &tB::m_cs));
  EXPECT_FALSE(cl_Root::IsKindOf(&tB::m_cs, &tJ::m_cs));
  EXPECT_FALSE(cl_Root::IsKindOf(nullptr, &cl_Root::m_cs));
  EXPECT_TRUE(cl_Root::IsExactKindOf(&tA::m_cs, &tA::m_cs));
  EXPECT_FALSE(cl_Root::IsExactKindOf(&tB::m_cs, &tA::m_cs));
}

TEST(ClassKind, DynamicCastUsesTheObjectsRecord) {
  tB b;
  cl_Root* root = &b;
  // A successful cast returns the same pointer, a failed one null; the answer rests on the record
  // that the object returns from GetCreateStruct, not on the pointer's static type.
  EXPECT_EQ(cl_Root::DynamicCast(root, &tA::m_cs), root);
  EXPECT_EQ(cl_Root::DynamicCast(root, &cl_RootRef::m_cs), root);
  EXPECT_EQ(cl_Root::DynamicCast(root, &tJ::m_cs), nullptr);
  EXPECT_EQ(cl_Root::DynamicCast(nullptr, &cl_Root::m_cs), nullptr);
  cl_Root const* constRoot = &b;
  EXPECT_EQ(cl_Root::DynamicCastConst(constRoot, &tI::m_cs), constRoot);
  EXPECT_EQ(cl_Root::DynamicCastConst(nullptr, &tI::m_cs), nullptr);
  // A class that does not override GetCreateStruct is its nearest ancestor.
  struct Unregistered : tA {};
  Unregistered u;
  // The registry sees u as a tA, so a cast to the derived tB fails. A class of its own needs both
  // a record and the override that returns it.
  EXPECT_EQ(u.GetCreateStruct(), &tA::m_cs);
  EXPECT_EQ(cl_Root::DynamicCast(&u, &tB::m_cs), nullptr);
}

// Gives the test access to the inherited m_Magic. It does not override GetCreateStruct, so its
// objects report the record of cl_Root.
class MagicReader : public cl_Root {
 public:
  std::uint32_t Magic() const { return m_Magic; }
};

TEST(RootObject, FixedTextsAndIdentity) {
  MagicReader a;
  MagicReader b;
  EXPECT_EQ(a.Magic(), 0x08AFFE15u);
  EXPECT_STREQ(a.GetName(false), "'simply-cl_Root'");
  EXPECT_STREQ(a.GetName(true), "'simply-cl_Root'");
  EXPECT_STREQ(a.NameOfClass(), "cl_Root");
  EXPECT_STREQ(a.NameOfBaseClass(), "Null");
  EXPECT_EQ(a.GetCreateStruct(), &cl_Root::m_cs);
  // Holds because a and b are constructed one right after the other, with no other object drawing
  // an ID in between.
  EXPECT_EQ(b.GetOID(), a.GetOID() + 1);
  EXPECT_TRUE(a != b);
  EXPECT_FALSE(a == b);

  // Copying takes over the ID instead of drawing a new one, so a copy compares equal to its
  // source. Assignment does the same below: b gives up its own ID and becomes equal to a.
  MagicReader copy(a);
  EXPECT_EQ(copy.GetOID(), a.GetOID());
  EXPECT_TRUE(copy == a);
  b = a;
  EXPECT_TRUE(b == a);
  EXPECT_EQ(b.Magic(), 0x08AFFE15u);
}

TEST(RootObject, ObjectIdsAreUniqueAcrossThreads) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 20000;
  // The outer vector gets its full size before a thread starts and each thread appends to its own
  // inner vector, so the test needs no lock and CreateOID is the one thing the threads contend
  // for.
  std::vector<std::vector<unsigned int>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run; a reference could
    // send two threads to the same vector.
    threads.emplace_back([&ids, t] {
      for (int i = 0; i < kPerThread; ++i) ids[t].push_back(cl_Root::CreateOID());
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<unsigned int> all;
  for (auto const& v : ids) all.insert(all.end(), v.begin(), v.end());
  // Sorting brings equal IDs side by side, where adjacent_find detects them. With 80000 distinct
  // IDs the last minus the first plus one is 80000 exactly when none was skipped, which also needs
  // nothing else to draw IDs meanwhile.
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  // Consecutive: nothing skipped either.
  EXPECT_EQ(all.back() - all.front() + 1, all.size());
}

// The default constructor of a record is protected, so a derived type is needed to build one that
// does not file itself.
struct RecordProbe : st_ObjectCreateStruct {
  RecordProbe() = default;  // the protected unregistered form
};

TEST(ClassRecord, CopiesAndDefaultRecordsAreNotRegistered) {
  RecordProbe unknown;
  EXPECT_STREQ(unknown.m_ClassName, "<unknown class>");
  EXPECT_EQ(unknown.m_pCreateFunc, nullptr);
  EXPECT_EQ(unknown.m_pParentStruct, nullptr);
  EXPECT_EQ(unknown.m_Version, 0u);
  EXPECT_EQ(cl_ClassRegistrar::FindCreateStruct("<unknown class>"), nullptr);

  // Counted just before the copy is made, so the comparison isolates the copy constructor. The
  // copy shares name and ID with tB's record, yet the registry keeps answering with the original's
  // address.
  int const before = cl_ClassRegistrar::GetClassCount();
  st_ObjectCreateStruct copy(tB::m_cs);
  EXPECT_EQ(cl_ClassRegistrar::GetClassCount(), before);
  EXPECT_EQ(copy.m_ClassName, tB::m_cs.m_ClassName);  // the pointer, not a copy of the text
  EXPECT_EQ(copy.m_RegistrationID, tB::m_cs.m_RegistrationID);
  EXPECT_EQ(cl_ClassRegistrar::FindCreateStruct("tB"), &tB::m_cs);
}

TEST(ClassRecord, ConvertsToItsAddress) {
  st_ObjectCreateStruct const& record = cl_RootRef::m_cs;
  // The cast goes through the record's own conversion, and the resulting number can be turned back
  // into a pointer to the same record. It identifies a record by where it lives, so a copy of the
  // record would have another value.
  auto const token = static_cast<std::intptr_t>(record);
  EXPECT_EQ(token, reinterpret_cast<std::intptr_t>(&cl_RootRef::m_cs));
  EXPECT_EQ(reinterpret_cast<st_ObjectCreateStruct const*>(token), &record);
}

// Counts the destruction of member descriptors.
int g_DescriptorsDeleted = 0;

// Stands in for a real member descriptor and does no serializing. Three are created, and the third
// destruction writes the text that the death test waits for.
class CountingDescriptor : public kernel::cl_AutoSerialize {
 public:
  CountingDescriptor() : cl_AutoSerialize("m_Member", 4) {}
  // Runs during static destruction at exit. The records belong to different source files, whose
  // destruction order is not fixed, so the descriptors are counted and no order among them is
  // assumed. The counter is a plain int and stays usable that late.
  ~CountingDescriptor() override {
    // Kept by the clean-up for the next InitLib, deleted with its record.
    if (++g_DescriptorsDeleted == 3) std::fputs("descriptors deleted;", stderr);
  }
  bool CollectObjects(kernel::cl_Serializeable*, kernel::cl_SerializeStream&) override {
    return true;
  }
  bool Save(kernel::cl_Serializeable*, kernel::cl_SerializeStream&) override { return true; }
  bool Load(kernel::cl_Serializeable*, kernel::cl_SerializeStream&) override { return true; }
  bool LinkObjects(kernel::cl_Serializeable*, kernel::cl_SerializeStream&) override { return true; }
};

// Runs in a child process: the clean-up empties the registry until the next
// InitLib, which this process never calls.
[[noreturn]] void CleanUpAndCheck() {
  // The record's list takes ownership of the descriptor. A test class and a library class are both
  // used, so three deletions show that records of either kind free their lists.
  tA::m_cs.m_AutoSerializeMembers.push_back(new CountingDescriptor);
  tA::m_cs.m_AutoSerializeMembers.push_back(new CountingDescriptor);
  cl_RootRef::m_cs.m_AutoSerializeMembers.push_back(new CountingDescriptor);
  // Kept for the last check: the clean-up empties the registry but leaves the ID stored in the
  // record as it was.
  unsigned int const idBefore = tA::m_cs.m_RegistrationID;

  cl_ClassRegistrar::CleanUp();

  char const* failure = nullptr;
  if (g_DescriptorsDeleted != 0)
    failure = "descriptors deleted";
  else if (!tA::m_cs.m_AutoSerializeMembers.empty())
    failure = "member list not emptied";
  else if (cl_ClassRegistrar::IsRegistered("cl_Root"))
    failure = "cl_Root still registered";
  else if (cl_ClassRegistrar::CreateObject("cl_RootRef"))
    failure = "created after clean-up";
  else if (cl_ClassRegistrar::GetClassCount() != 0)
    failure = "class count not 0";
  else if (cl_ClassRegistrar::GetCreateStruct(0))
    failure = "indexed record after clean-up";
  else if (cl_ClassRegistrar::GetCreateStructByID(0))
    failure = "record by ID after clean-up";
  else if (cl_ClassRegistrar::FindInterfaceCreateStruct("tI"))
    failure = "interface after clean-up";
  else if (tA::m_cs.m_RegistrationID != idBefore)
    failure = "registration ID reset";
  // The first check that fails supplies the text, so a mismatch in the parent process shows which
  // step went wrong.
  std::fputs(failure ? failure : "cleaned;", stderr);
  // std::exit runs the destructors of static objects, and with them those of the records that own
  // the descriptors. An abrupt end such as std::abort would skip them, and the second half of the
  // expected output would be missing.
  std::exit(failure ? 1 : 0);
}

TEST(ClassRegistryDeathTest, CleanUpEmptiesEverythingAndTheRecordsDeleteTheirDescriptors) {
  // In this style the child starts the test program afresh and runs up to the statement below, so
  // it has a fully built registry of its own and the parent's stays intact.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pattern is anchored at both ends and so fixes the order: "cleaned;" is written while the
  // checks finish, and the deletions follow at exit. A descriptor deleted by the clean-up itself
  // would be caught earlier and end the child with code 1.
  EXPECT_EXIT(CleanUpAndCheck(), ::testing::ExitedWithCode(0), "^cleaned;descriptors deleted;$");
}

}  // namespace
}  // namespace orvan
