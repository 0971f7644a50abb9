/*
 * Pins down the graph property: a value text, the name of an update property, named curves and
 * named constant lines. SalesGraph builds the common sample and SalesBody writes the bytes it must
 * produce, so a change to one needs the matching change in the other. Stored data is checked as a
 * bare body, as a whole save with one damaged count, and as an object inside a property map.
 * Equality ignores the update name and the identifier, which is why tests that copy or load a
 * graph check the update name separately.
 */
#include "Property/ArrayProperty.h"
#include "Property/GraphProperty.h"
#include "Property/PropertyMember.h"
#include "body_fixtures.h"
#include "property_fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace orvan::kernel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Held = cl_SmartPointer<cl_Property>;

// The factory gives the same pointer for the same name, so tests can compare identifiers by
// address.
cl_PropertyID const* Id(char const* name) {
  return cl_PropertyIDFactory::GetInstance()->GetPropertyID(name);
}

/// The graph of the stored-form tests: the value text sales, two curves and
/// one constant line.
Held SalesGraph(char const* name = "graph.sales") {
  // The order of the Add calls is the order of the indexes and of the stored entries, and
  // SalesBody repeats it.
  auto* graph = new cl_GraphProperty(name, "sales");
  std::vector<float> north = {1.0f, 2.5f};
  std::vector<float> south = {-4.0f};
  graph->AddGraphY("north", north);
  graph->AddGraphY("south", south);
  graph->AddConstantY("target", 2.0f);
  return Held(graph);
}

// The cast is not checked, so the caller must pass a Held that contains a graph. The reference is
// good only while something still holds the object.
cl_GraphProperty& Graph(Held const& p) { return *static_cast<cl_GraphProperty*>(p.Get()); }

/// The stored body of SalesGraph with the update property name `update`.
Bytes SalesBody(char const* update) {
  // Each name is a four-byte length and its bytes. With an empty update name the curve count
  // starts at offset 13: 4 + 5 for "sales" and 4 for the empty name. The test that damages a whole
  // save depends on this layout.
  Bytes b;
  b.name("sales")             // value text
      .name(update)           // update property name
      .i32(2)                 // curve count
      .name("north")          // curve 1: name
      .i32(2)                 //   value count
      .i32(FloatBits(1.0f))   //   values
      .i32(FloatBits(2.5f))   //
      .name("south")          // curve 2: name
      .i32(1)                 //   value count
      .i32(FloatBits(-4.0f))  //   value
      .i32(1)                 // constant count
      .name("target")         // constant: name
      .i32(FloatBits(2.0f));  //   value
  return b;
}

TEST(GraphStoredForm, TextUpdateNameCurvesAndConstantsByteForByte) {
  cl_FunctionMemberProperty refresh("graph.refresh", cl_FunctionMemberProperty::st_Value());
  for (bool const withUpdate : {false, true}) {
    SCOPED_TRACE(withUpdate ? "with update property" : "without update property");
    Held graph = SalesGraph();
    // Only the name of this property reaches the stored body, as a plain text.
    if (withUpdate) Graph(graph).SetUpdateProperty(&refresh);
    Bytes const expected = SalesBody(withUpdate ? "graph.refresh" : "");
    EXPECT_EQ(SaveBody(*graph), expected.data());

    // The target starts without curves or constants, so what the checks find in it came from the
    // bytes.
    cl_GraphProperty loaded;
    tBodyLoad const result = LoadBody(loaded, expected.data());
    EXPECT_TRUE(result.ok);
    EXPECT_FALSE(result.readFailed);
    EXPECT_TRUE(result.consumedAll);
    EXPECT_TRUE(loaded == graph.Get());
    // Equality does not cover the update name, so the comparison above would pass even if it were
    // lost.
    EXPECT_EQ(loaded.GetUpdateProperty(), withUpdate ? "graph.refresh" : "");
    ASSERT_EQ(loaded.GetAxisYCount(), 2);
    EXPECT_EQ(loaded.GetAxisY(1)->m_Name, "south");
    EXPECT_EQ(loaded.GetAxisY(1)->m_Values, (std::vector<float>{-4.0f}));
    ASSERT_EQ(loaded.GetConstantYCount(), 1);
    EXPECT_EQ(loaded.GetConstantY(0)->m_Value, 2.0f);
  }
}

// All four fields are zero words, 16 bytes together. The identifier "graph.empty" is not part of
// the body.
TEST(GraphStoredForm, EmptyGraphIsTwoTextsAndTwoZeroCounts) {
  cl_GraphProperty graph("graph.empty", "");
  Bytes const expected = Bytes().name("").name("").i32(0).i32(0);
  EXPECT_EQ(SaveBody(graph), expected.data());
}

// Each of the three counts is checked against the remaining data. A curve that claims 1000 values
// would need 4000 bytes and has 4; two constants are claimed with 5 bytes left, fewer than their
// two name lengths alone would take.
TEST(GraphStoredForm, DamagedCountsFailBeforeAllocating) {
  struct Case {
    char const* label;
    Bytes bytes;
    char const* error;  // part of the recorded error; empty: a short read
  } const cases[] = {
      {"curve count far beyond the data", Bytes().name("t").name("").i32(0x7FFFFFFF).i32(0),
       "Count 2147483647 of graph curves"},
      {"value count of a curve beyond the data",
       Bytes().name("t").name("").i32(1).name("c").i32(1000).i32(0), "Count 1000 of curve values"},
      {"constant count beyond the data", Bytes().name("t").name("").i32(0).i32(2).name("k"),
       "Count 2 of graph constants"},
      {"constant value cut short", Bytes().name("t").name("").i32(0).i32(1).name("k").raw({0, 0}),
       ""},
      {"update name cut short", Bytes().name("t").i32(4).raw({'a'}), ""},
      {"constant count missing", Bytes().name("t").name("").i32(1).name("c").i32(0), ""},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.label);
    // Loading into a filled graph shows that a failed load also removes the curves and constants
    // that were there before.
    Held graph = SalesGraph();
    tBodyLoad const result = LoadBody(*graph, c.bytes.data());
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.readFailed);
    // A check of a count reports itself; a short read is reported by the
    // load that drives this one.
    if (*c.error) {
      EXPECT_EQ(result.error, SE_BadObject);
      EXPECT_THAT(result.text, HasSubstr(c.error));
    }
    // In the last case curve "c" has been read completely before the missing constant count stops
    // the load, and it must be gone too. A failed load leaves neither old nor new entries.
    EXPECT_EQ(Graph(graph).GetAxisYCount(), 0);
    EXPECT_EQ(Graph(graph).GetConstantYCount(), 0);
  }
}

// A whole save whose graph record claims more curves than the data holds:
// the load fails with the count's report and allocates nothing for it.
TEST(GraphStoredForm, ImplausibleCurveCountFailsAWholeLoad) {
  Held graph = SalesGraph();
  bool ok = false;
  // The save is not compressed, so the graph's body appears in it as plain bytes and can be
  // searched for.
  std::vector<unsigned char> bytes = SaveBytes({graph}, SF_ObjectSizes, &ok);
  ASSERT_TRUE(ok);
  std::vector<unsigned char> const body = SalesBody("").data();
  auto const at = std::search(bytes.begin(), bytes.end(), body.begin(), body.end());
  ASSERT_NE(at, bytes.end());
  // The body starts with "sales" (4 + 5 = 9 bytes) and the empty update name (4 bytes), which puts
  // the curve count 13 bytes after the match.
  std::size_t const curveCount = static_cast<std::size_t>(at - bytes.begin()) + 9 + 4;
  // Reading the expected 2 here proves that the offset is right before a byte is overwritten; a
  // changed layout stops the test instead of damaging some other field.
  ASSERT_EQ(Reader(bytes, curveCount).i32(), 2u);
  // The lowest byte comes first, so the fourth byte is the highest: 2 becomes 0x10000002, which is
  // 268435458. The length of the data stays the same, so only the count is wrong.
  bytes[curveCount + 3] = 0x10;  // 0x10000002 curves

  tLoaded const loaded = LoadBytes(bytes);
  EXPECT_FALSE(loaded.ok);
  EXPECT_EQ(loaded.error, SE_BadObject);
  EXPECT_THAT(loaded.text, HasSubstr("Count 268435458 of graph curves"));
}

TEST(GraphStoredForm, NegativeCountsLoadAsNoEntries) {
  Held graph = SalesGraph();
  // The counts are read as -1 and -2147483648, and both mean no entries. The load still succeeds,
  // takes over the two texts and clears the sample's curves and constant.
  tBodyLoad const result =
      LoadBody(*graph, Bytes().name("t").name("u").i32(0xFFFFFFFF).i32(0x80000000).data());
  EXPECT_TRUE(result.ok);
  EXPECT_TRUE(result.consumedAll);
  EXPECT_EQ(Graph(graph).GetValue(), "t");
  EXPECT_EQ(Graph(graph).GetUpdateProperty(), "u");
  EXPECT_EQ(Graph(graph).GetAxisYCount(), 0);
  EXPECT_EQ(Graph(graph).GetConstantYCount(), 0);
}

TEST(GraphEquality, ValueTextCurvesAndConstantsButNotTheUpdateName) {
  using Change = std::function<void(cl_GraphProperty&)>;
  struct Case {
    char const* label;
    Change change;
    bool equal;
  } const cases[] = {
      {"unchanged", [](cl_GraphProperty&) {}, true},
      {"another update property name",
       [](cl_GraphProperty& g) {
         // This property is gone when the lambda returns. That does no harm, because the graph
         // keeps its name and not a pointer to it.
         cl_FunctionMemberProperty refresh("graph.other", cl_FunctionMemberProperty::st_Value());
         g.SetUpdateProperty(&refresh);
       },
       true},
      {"another identifier", [](cl_GraphProperty& g) { g.SetPropertyID(Id("graph.renamed")); },
       true},
      {"another value text", [](cl_GraphProperty& g) { g.SetValue("Sales"); }, false},
      {"one more curve",
       [](cl_GraphProperty& g) {
         // A curve without values is still an entry and makes the graphs differ.
         std::vector<float> none;
         g.AddGraphY("east", none);
       },
       false},
      {"one more constant", [](cl_GraphProperty& g) { g.AddConstantY("target", 2.0f); }, false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.label);
    Held a = SalesGraph();
    Held b = SalesGraph();
    c.change(Graph(b));
    EXPECT_EQ(*a == b.Get(), c.equal);
    EXPECT_EQ(*b == a.Get(), c.equal);
  }

  // Curves and constants compare by name and values, in order.
  auto build = [](char const* curve, float value, char const* constant, float level) {
    // One curve with one value and one constant is enough: each comparison below changes a single
    // argument, so a failure points to the part that is not compared.
    auto* g = new cl_GraphProperty("graph.p", "t");
    std::vector<float> values = {value};
    g->AddGraphY(curve, values);
    g->AddConstantY(constant, level);
    return Held(g);
  };
  Held const reference = build("c", 1.0f, "k", 5.0f);
  EXPECT_TRUE(*reference == build("c", 1.0f, "k", 5.0f).Get());
  EXPECT_FALSE(*reference == build("C", 1.0f, "k", 5.0f).Get());
  EXPECT_FALSE(*reference == build("c", 1.5f, "k", 5.0f).Get());
  EXPECT_FALSE(*reference == build("c", 1.0f, "K", 5.0f).Get());
  EXPECT_FALSE(*reference == build("c", 1.0f, "k", 5.5f).Get());

  Held a = SalesGraph();
  // The identifier differs from the sample's as well, but that does not count for equality; the
  // swapped curves alone make the result false.
  Held twoCurves(new cl_GraphProperty("graph.p", "sales"));
  std::vector<float> north = {1.0f, 2.5f};
  std::vector<float> south = {-4.0f};
  Graph(twoCurves).AddGraphY("south", south);  // the same curves, swapped
  Graph(twoCurves).AddGraphY("north", north);
  Graph(twoCurves).AddConstantY("target", 2.0f);
  EXPECT_FALSE(*a == twoCurves.Get());

  // Neither a float list nor a chart property equals a graph, even when the chart is built with
  // the same text.
  cl_FloatArrayProperty list("graph.p", {1.0f});
  tChartProperty chart("graph.p", "sales");
  EXPECT_FALSE(*a == &list);
  EXPECT_FALSE(*a == &chart);
  EXPECT_FALSE(*a == static_cast<cl_Property const*>(nullptr));
}

TEST(GraphAccess, CurvesAndConstantsByIndex) {
  Held graph = SalesGraph();
  cl_GraphProperty const& g = Graph(graph);
  EXPECT_EQ(g.GetAxisYCount(), 2);
  EXPECT_EQ(g.GetConstantYCount(), 1);
  // Valid indexes run from 0 to the count minus 1. With two curves, 2 is the first index outside,
  // and such an index gives null instead of an entry.
  for (int const outside : {-1, 2, 1000}) EXPECT_EQ(g.GetAxisY(outside), nullptr) << outside;
  for (int const outside : {-1, 1}) EXPECT_EQ(g.GetConstantY(outside), nullptr) << outside;
  ASSERT_NE(g.GetAxisY(0), nullptr);
  EXPECT_EQ(g.GetAxisY(0)->m_Name, "north");
  EXPECT_EQ(g.GetConstantY(0)->m_Name, "target");

  // AddGraphY keeps a copy of the values it was given.
  std::vector<float> values = {3.0f};
  // A null name is accepted and kept as an empty text.
  Graph(graph).AddGraphY(nullptr, values);
  // Growing the caller's vector afterwards must not reach the curve, which still has the single
  // value 3.
  values.push_back(4.0f);
  ASSERT_EQ(g.GetAxisYCount(), 3);
  EXPECT_EQ(g.GetAxisY(2)->m_Name, "");
  EXPECT_EQ(g.GetAxisY(2)->m_Values, (std::vector<float>{3.0f}));

  cl_String text;
  // The text is "graph: " followed by the value text; curves, constants and the update name do not
  // show in it.
  EXPECT_TRUE(g.Value2String(text));
  EXPECT_EQ(text, "graph: sales");
}

TEST(GraphAccess, UpdatePropertyIsKeptByName) {
  cl_GraphProperty graph("graph.p", "t");
  EXPECT_EQ(graph.GetUpdateProperty(), "");
  cl_FunctionMemberProperty refresh("graph.refresh", cl_FunctionMemberProperty::st_Value());
  graph.SetUpdateProperty(&refresh);
  EXPECT_EQ(graph.GetUpdateProperty(), "graph.refresh");

  // A property without identifier has no name to keep.
  cl_FunctionMemberProperty nameless;
  // The capture has to exist before the two calls, because it collects the texts of the asserts
  // they raise.
  AssertCapture asserts;
  graph.SetUpdateProperty(&nameless);
  graph.SetUpdateProperty(nullptr);
  // A null pointer and a property without identifier fail the same condition. Both calls leave the
  // earlier name in place, so passing null is no way to clear it; ClearUpdateProperty is.
  EXPECT_THAT(asserts.Texts(), ElementsAre("p && p->GetPropertyID()", "p && p->GetPropertyID()"));
  EXPECT_EQ(graph.GetUpdateProperty(), "graph.refresh");

  graph.ClearUpdateProperty();
  EXPECT_EQ(graph.GetUpdateProperty(), "");
}

TEST(GraphSet, TakesOverEverythingOnlyFromAGraph) {
  cl_FunctionMemberProperty refresh("graph.refresh", cl_FunctionMemberProperty::st_Value());
  Held source = SalesGraph("graph.source");
  Graph(source).SetUpdateProperty(&refresh);
  cl_GraphProperty target("graph.target", "old");
  // The target's own constant makes the difference between replacing and appending visible: if it
  // survived the Set, the target would have two constants and not equal the source.
  target.AddConstantY("old", 1.0f);

  tChartProperty chart("graph.chart", "sales");
  cl_StringProperty text("graph.text", cl_String("sales"));
  EXPECT_FALSE(target.Set(chart));
  EXPECT_FALSE(target.Set(text));
  EXPECT_EQ(target.GetValue(), "old");
  EXPECT_EQ(target.GetConstantYCount(), 1);

  EXPECT_TRUE(target.Set(*source));
  EXPECT_TRUE(target == source.Get());
  // Set takes over the update name but keeps the target's identifier. Equality shows neither, so
  // both are checked on their own.
  EXPECT_EQ(target.GetUpdateProperty(), "graph.refresh");
  EXPECT_EQ(target.GetPropertyID(), Id("graph.target"));
  EXPECT_TRUE(target.Set(target));
  EXPECT_TRUE(target == source.Get());
}

TEST(GraphClone, CopiesAllFourMembers) {
  cl_FunctionMemberProperty refresh("graph.refresh", cl_FunctionMemberProperty::st_Value());
  Held graph = SalesGraph();
  Graph(graph).SetUpdateProperty(&refresh);
  struct Case {
    char const* label;
    std::function<cl_Property*()> clone;
    cl_PropertyID const* id;
  } const cases[] = {
      {"same identifier", [&] { return graph->CloneProperty(); }, Id("graph.sales")},
      {"new name", [&] { return Graph(graph).CloneProperty("graph.copy"); }, Id("graph.copy")},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.label);
    Held clone(c.clone());
    ASSERT_NE(clone.Get(), nullptr);
    // The address of the create struct proves the class before the clone is cast to a graph below.
    EXPECT_EQ(clone->GetCreateStruct(), &cl_GraphProperty::m_cs);
    EXPECT_EQ(clone->GetPropertyID(), c.id);
    EXPECT_TRUE(*clone == graph.Get());
    EXPECT_EQ(Graph(clone).GetUpdateProperty(), "graph.refresh");
    // Independent of the original.
    Graph(clone).AddConstantY("extra", 0.0f);
    EXPECT_EQ(Graph(graph).GetConstantYCount(), 1);
  }
}

// A map with an int 5, a string and a graph: the scalars are stored inline,
// the graph as an object of its own, every identifier as a link; loading gives
// the three properties back under the interned identifiers.
TEST(GraphInAMap, StoredAsAnObjectOfItsOwn) {
  cl_SmartPointer<cl_PropertyMap> map(new cl_PropertyMap);
  auto* count = new cl_IntProperty("graphmap.count", 5);
  auto* title = new cl_StringProperty("graphmap.title", cl_String("abc"));
  Held graph = SalesGraph("graphmap.graph");
  cl_FunctionMemberProperty refresh("graph.refresh", cl_FunctionMemberProperty::st_Value());
  Graph(graph).SetUpdateProperty(&refresh);
  map->AddProperty(*count);
  map->AddProperty(*title);
  map->AddProperty(*graph);
  bool ok = false;
  auto const bytes = SaveBytes({map}, SF_ObjectSizes, &ok);
  ASSERT_TRUE(ok);

  // The map stores its entries in the order their identifiers were interned.
  std::vector<cl_Property*> order = {count, title, graph.Get()};
  // The order depends on when each name was first interned in this process, possibly by an earlier
  // test, so the expected order is worked out here and not written down as fixed.
  std::sort(order.begin(), order.end(), [](cl_Property* a, cl_Property* b) {
    return a->GetPropertyID()->GetSequence() < b->GetPropertyID()->GetSequence();
  });
  // Objects are numbered in the order the map reaches them. If the names were interned as count,
  // title, graph, the two scalar identifiers get 2 and 3, the graph 4 and its identifier 5; the
  // inline scalars use no number.
  std::uint32_t ordinal = 1;  // the map is object 1
  std::uint32_t graphID = 0;
  std::vector<std::uint32_t> identifierIDs;
  Bytes body;
  body.i32(3);  // count
  for (cl_Property* p : order) {
    if (p == count) {
      body.raw({1}).i32(5);  // code 1, the int
    } else if (p == title) {
      body.raw({2}).name("abc");  // code 2, the text
    } else {
      // The graph's link is written before its identifier's link, so it must take its number
      // first. Swapping the two steps would give both the wrong one.
      graphID = StoredID(graph.Get(), ++ordinal);
      body.raw({0}).i32(graphID);  // code 0, link to the graph object
    }
    identifierIDs.push_back(StoredID(p->GetPropertyID(), ++ordinal));
    body.i32(identifierIDs.back());  // identifier link
  }
  EXPECT_EQ(RecordData(bytes, StoredID(map.Get(), 1)), body.data());
  // Inside a map the graph's record holds the same bytes as its bare body. The update property is
  // in it only as a name, so it is not an object of this save.
  EXPECT_EQ(RecordData(bytes, graphID), SalesBody("graph.refresh").data());
  // Every identifier has a record of its own, even when its property is stored inline.
  for (std::size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(RecordData(bytes, identifierIDs[i]),
              IdentifierData(order[i]->GetName()->GetBuffer()).data());
  }

  tLoaded const loaded = LoadBytes(bytes);
  ASSERT_TRUE(loaded.ok) << loaded.text;
  auto* back = loaded.Root<cl_PropertyMap>(0);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->GetPropertyCount(), 3);
  cl_Property const* backCount = back->GetProperty(Id("graphmap.count"));
  cl_Property const* backTitle = back->GetProperty(Id("graphmap.title"));
  cl_Property const* backGraph = back->GetProperty(Id("graphmap.graph"));
  ASSERT_NE(backCount, nullptr);
  ASSERT_NE(backTitle, nullptr);
  ASSERT_NE(backGraph, nullptr);
  EXPECT_TRUE(*backCount == count);
  EXPECT_TRUE(*backTitle == title);
  // This assertion makes the cast two lines below valid, since GetProperty returns only the base
  // type.
  ASSERT_EQ(backGraph->GetCreateStruct(), &cl_GraphProperty::m_cs);
  EXPECT_TRUE(*backGraph == graph.Get());
  EXPECT_EQ(static_cast<cl_GraphProperty const*>(backGraph)->GetUpdateProperty(), "graph.refresh");
  // The key of each entry must be the very pointer its property carries; otherwise a lookup and
  // the property found by it would disagree about the identifier.
  for (auto it = back->const_begin(); it != back->const_end(); ++it) {
    EXPECT_EQ(it->first, it->second->GetPropertyID());
  }
}

}  // namespace
}  // namespace orvan::kernel::test
