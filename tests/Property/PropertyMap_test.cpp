#include "Property/PropertyMap.h"
#include "property_fixtures.h"
#include "support/allocations.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace orvan::kernel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

cl_PropertyID const* Id(char const* name) {
  return cl_PropertyIDFactory::GetInstance()->GetPropertyID(name);
}

// ---------------------------------------------------------------------------
// Entries and references

TEST(PropertyMapEntries, AddedPropertyIsFoundByNameAndIdentifierOnce) {
  cl_PropertyMap map;
  cl_SmartPointer<cl_IntProperty> speed(new cl_IntProperty("map.speed", 5));
  EXPECT_TRUE(map.AddProperty(*speed));
  EXPECT_EQ(speed->GetRefCnt(), 2);  // ours and the map's
  EXPECT_EQ(map.GetProperty("map.speed"), speed.Get());
  EXPECT_EQ(map.GetProperty(Id("map.speed")), speed.Get());
  cl_PropertyMap const& constMap = map;
  EXPECT_EQ(constMap.GetProperty("map.speed"), speed.Get());
  EXPECT_EQ(constMap.GetProperty(Id("map.speed")), speed.Get());
  EXPECT_EQ(map.GetPropertyCount(), 1);
  EXPECT_EQ(map.GetProperty("map.absent"), nullptr);
}

TEST(PropertyMapEntries, SecondPropertyUnderTheSameIdentifierIsNotTaken) {
  cl_PropertyMap map;
  cl_SmartPointer<cl_IntProperty> first(new cl_IntProperty("map.twice", 1));
  cl_SmartPointer<cl_IntProperty> second(new cl_IntProperty("map.twice", 2));
  EXPECT_TRUE(map.AddProperty(*first));
  EXPECT_TRUE(map.AddProperty(*second));
  EXPECT_EQ(map.GetProperty("map.twice"), first.Get());
  EXPECT_EQ(map.GetPropertyCount(), 1);
  EXPECT_EQ(first->GetRefCnt(), 2);
  EXPECT_EQ(second->GetRefCnt(), 1);  // no reference taken by the map
}

TEST(PropertyMapEntries, EveryRemovalFormReleasesTheStoredProperty) {
  struct Case {
    char const* form;
    bool (*remove)(cl_PropertyMap& map);
  } const cases[] = {
      {"by identifier", [](cl_PropertyMap& m) { return m.RemoveProperty(Id("map.gone")); }},
      {"by name", [](cl_PropertyMap& m) { return m.RemoveProperty("map.gone"); }},
      // Another object with the same identifier removes the stored one.
      {"by property",
       [](cl_PropertyMap& m) {
         cl_SmartPointer<cl_FloatProperty> other(new cl_FloatProperty("map.gone", 0.0f));
         return m.RemoveProperty(*other);
       }},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.form);
    cl_PropertyMap map;
    cl_SmartPointer<cl_IntProperty> gone(new cl_IntProperty("map.gone", 1));
    cl_SmartPointer<cl_IntProperty> stays(new cl_IntProperty("map.stays", 2));
    map.AddProperty(*gone);
    map.AddProperty(*stays);
    EXPECT_TRUE(c.remove(map));
    EXPECT_EQ(gone->GetRefCnt(), 1);
    EXPECT_EQ(map.GetProperty("map.gone"), nullptr);
    EXPECT_EQ(map.GetProperty("map.stays"), stays.Get());
    EXPECT_FALSE(c.remove(map));  // nothing left to remove
    EXPECT_EQ(map.GetPropertyCount(), 1);
  }
}

TEST(PropertyMapEntries, RemovingTheLastReferenceDestroysTheProperty) {
  cl_PropertyMap map;
  auto* owned = new cl_IntProperty("map.owned", 1);
  cl_WeakPointer<cl_IntProperty> watch(owned);
  map.AddProperty(*owned);
  EXPECT_TRUE(map.RemoveProperty("map.owned"));
  EXPECT_EQ(watch.Get(), nullptr);
}

TEST(PropertyMapEntries, ClearAndDestructionGiveUpEveryReference) {
  std::vector<cl_SmartPointer<cl_Property>> held = {new cl_IntProperty("map.a", 1),
                                                    new cl_StringProperty("map.b", cl_String("b")),
                                                    new cl_BoolProperty("map.c", true)};
  {
    cl_PropertyMap map;
    for (auto const& p : held) map.AddProperty(*p);
    map.ClearProperties();
    EXPECT_EQ(map.GetPropertyCount(), 0);
    EXPECT_EQ(map.begin(), map.end());
    for (auto const& p : held) EXPECT_EQ(p->GetRefCnt(), 1);
    for (auto const& p : held) map.AddProperty(*p);
  }
  for (auto const& p : held) EXPECT_EQ(p->GetRefCnt(), 1);
}

// Blocks of an identifier's size, freed from the lowest address up: a heap
// that hands freed blocks out again last-in first-out gives the identifiers
// made next descending addresses, the opposite of their interning order.
void FreeAscendingHoles() {
  std::vector<char*> blocks;
  for (int i = 0; i < 6; ++i) blocks.push_back(new char[sizeof(cl_PropertyID)]);
  std::sort(blocks.begin(), blocks.end(), std::less<>());
  for (char* block : blocks) delete[] block;
}

TEST(PropertyMapEntries, IterationFollowsTheOrderOfInterning) {
  // Interned neither in name order nor, where the heap reuses the holes, in
  // address order; added in yet another order.
  char const* const interned[] = {"map.it.k", "map.it.a", "map.it.z", "map.it.m"};
  std::vector<cl_PropertyID const*> expected;
  for (char const* name : interned) {
    FreeAscendingHoles();
    expected.push_back(Id(name));
  }
  cl_PropertyMap map;
  for (int i : {2, 0, 3, 1}) map.AddProperty(*new cl_IntProperty(interned[i], i));
  std::vector<cl_PropertyID const*> seen;
  for (auto it = map.const_begin(); it != map.const_end(); ++it) {
    EXPECT_EQ(it->first, it->second->GetPropertyID());
    seen.push_back(it->first);
  }
  EXPECT_EQ(seen, expected);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(map.GetProperty(expected[i])->GetPropertyID(), expected[i]) << interned[i];
  }
}

TEST(PropertyMapEntries, IdentifiersOutsideTheFactoryComeFirstByAddress) {
  // Copies are not interned: a map may still hold properties bound to them.
  cl_PropertyID const* named = Id("map.outside.named");
  cl_PropertyID const* other = Id("map.outside.other");
  cl_PropertyID carriers[3] = {cl_PropertyID(*named), cl_PropertyID(*named), cl_PropertyID(*other)};
  cl_PropertyMap map;
  cl_PropertyID const* const added[] = {other, &carriers[2], named, &carriers[0], &carriers[1]};
  for (cl_PropertyID const* id : added) map.AddProperty(*new cl_IntProperty(id, 0));
  std::vector<cl_PropertyID const*> seen;
  for (auto const& [id, prop] : map) seen.push_back(id);
  EXPECT_THAT(seen, ElementsAre(&carriers[0], &carriers[1], &carriers[2], named, other));
  // Each is its own key, found and removed as such, whatever its name.
  for (cl_PropertyID const* id : seen) EXPECT_EQ(map.GetProperty(id)->GetPropertyID(), id);
  EXPECT_TRUE(map.RemoveProperty(&carriers[1]));
  EXPECT_EQ(map.GetProperty(&carriers[1]), nullptr);
  EXPECT_NE(map.GetProperty(&carriers[0]), nullptr);
  EXPECT_NE(map.GetProperty(named), nullptr);
  seen.clear();
  for (auto const& [id, prop] : map) seen.push_back(id);
  EXPECT_THAT(seen, ElementsAre(&carriers[0], &carriers[2], named, other));
}

TEST(PropertyMapEntries, OneSequenceFromTwoFactoriesIsTwoKeys) {
  // Factories of their own number from 1 each, so their identifiers share
  // sequences; a map holding both still finds each as its own.
  struct tFactory : cl_PropertyIDFactory {};
  tFactory one;
  tFactory two;
  cl_PropertyID const* ids[] = {one.GetPropertyID("x"), two.GetPropertyID("x"),
                                one.GetPropertyID("y"), two.GetPropertyID("y")};
  ASSERT_EQ(ids[0]->GetSequence(), ids[1]->GetSequence());
  cl_PropertyMap map;
  for (int i : {3, 1, 2, 0}) map.AddProperty(*new cl_IntProperty(ids[i], i));
  ASSERT_EQ(map.GetPropertyCount(), 4);
  for (int i = 0; i < 4; ++i) {
    int value = -1;
    EXPECT_TRUE(map.GetValueInt(ids[i], value));
    EXPECT_EQ(value, i);
  }
  std::vector<cl_PropertyID const*> seen;
  for (auto const& [id, prop] : map) seen.push_back(id);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end(), [](auto const* a, auto const* b) {
    if (a->GetSequence() != b->GetSequence()) return a->GetSequence() < b->GetSequence();
    return std::less<>()(a, b);
  }));
  EXPECT_TRUE(map.RemoveProperty(ids[1]));
  EXPECT_EQ(map.GetProperty(ids[1]), nullptr);
  EXPECT_NE(map.GetProperty(ids[0]), nullptr);
}

TEST(PropertyMapEntries, OrderAndLookupsSurviveAddsAndRemovalsInAnyOrder) {
  // Enough entries that a search can go wrong at either end or the middle.
  cl_PropertyMap map;
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) names.push_back("map.order." + std::to_string((i * 17) % 40));
  for (std::string const& name : names) map.AddProperty(*new cl_IntProperty(name.c_str(), 1));
  // Every other one goes again, from the back.
  for (std::size_t i = names.size(); i-- > 0;) {
    if (i % 2 == 0) {
      EXPECT_TRUE(map.RemoveProperty(names[i].c_str()));
    }
  }
  ASSERT_EQ(map.GetPropertyCount(), 20);
  std::vector<cl_PropertyID const*> seen;
  for (auto const& [id, prop] : map) {
    EXPECT_EQ(id, prop->GetPropertyID());
    seen.push_back(id);
  }
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end(), [](auto const* a, auto const* b) {
    return a->GetSequence() < b->GetSequence();
  }));
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(map.GetProperty(names[i].c_str()) != nullptr, i % 2 == 1);
  }
}

// Asks, from inside a derived class, what that class may do to the entries.
// The entries, their sequences and the count of linked entries must change
// together; a derived class that could write any of them alone could leave
// a search reading past the sequences or a save that misses linked entries.
class tEntryProbeMap : public cl_PropertyMap {
 public:
  template <class T>
  static constexpr bool kWritesEntries = requires(T& map) {
    map.m_Count = 0;
  };
  template <class T>
  static constexpr bool kWritesSequences = requires(T& map) {
    map.Sequences()[0] = 0;
  };
  template <class T>
  static constexpr bool kWritesLinkedCount = requires(T& map) {
    map.m_LinkedCount = 0;
  };
  template <class T>
  static constexpr bool kInsertsAnywhere = requires(T& map, cl_PropertyID const* id,
                                                    cl_Property* prop) {
    map.InsertEntry(0, id, prop, 0);
  };
};

TEST(PropertyMapEntries, ADerivedMapChangesEntriesOnlyThroughTheMap) {
  EXPECT_FALSE(tEntryProbeMap::kWritesEntries<tEntryProbeMap>);
  EXPECT_FALSE(tEntryProbeMap::kWritesSequences<tEntryProbeMap>);
  EXPECT_FALSE(tEntryProbeMap::kWritesLinkedCount<tEntryProbeMap>);
  EXPECT_FALSE(tEntryProbeMap::kInsertsAnywhere<tEntryProbeMap>);
}

// ---------------------------------------------------------------------------
// Inline entries and the spilled block

// Entries of int properties (code 1) and of ints of a derived class (code 0,
// stored as links) save as 9 bytes each: the code, 4 bytes of value or link,
// the identifier's link. The codes of the saved map, in stored order.
std::vector<int> SavedCodes(cl_PropertyMap& map) {
  auto const bytes = SaveBytes({&map});
  auto const body = RecordData(bytes, StoredID(&map, 1));
  std::vector<int> codes;
  for (std::size_t at = 4; at + 9 <= body.size(); at += 9) codes.push_back(body[at]);
  return codes;
}

// Names interned in this order, so that map order is index order.
std::vector<cl_PropertyID const*> Interned(char const* prefix, int count) {
  std::vector<cl_PropertyID const*> ids;
  for (int i = 0; i < count; ++i)
    ids.push_back(Id((std::string(prefix) + std::to_string(i)).c_str()));
  return ids;
}

// Every third property is of the derived class: its code (0) must travel
// with its entry when the entries shift or move between the inline arrays
// and the block.
cl_Property* MakeEntryProperty(cl_PropertyID const* id, int i) {
  if (i % 3 == 2) {
    auto* p = new tDerivedIntProperty(id->GetName().GetBuffer(), i);
    return p;
  }
  return new cl_IntProperty(id, i);
}

// Checks the map holds exactly `present` (indices into `props`), in index
// order, with their codes, and one reference on each.
void ExpectEntries(cl_PropertyMap& map, std::vector<cl_SmartPointer<cl_Property>> const& props,
                   std::vector<int> const& present) {
  ASSERT_EQ(map.GetPropertyCount(), static_cast<int>(present.size()));
  std::vector<int> order;
  for (auto const& [id, prop] : map) {
    EXPECT_EQ(id, prop->GetPropertyID());
    int value = -1;
    prop->GetValueInt(value);
    order.push_back(value);
  }
  EXPECT_EQ(order, present);
  std::vector<int> expectedCodes;
  for (int i : present) expectedCodes.push_back(i % 3 == 2 ? 0 : 1);
  EXPECT_EQ(SavedCodes(map), expectedCodes);
  for (std::size_t i = 0; i < props.size(); ++i) {
    bool const in = std::find(present.begin(), present.end(), static_cast<int>(i)) != present.end();
    EXPECT_EQ(map.GetProperty(props[i]->GetPropertyID()), in ? props[i].Get() : nullptr) << i;
    EXPECT_EQ(props[i]->GetRefCnt(), in ? 2 : 1) << i;
  }
}

TEST(PropertyMapEntries, GrowingPastTheInlineEntriesAndShrinkingBackKeepsEveryEntry) {
  constexpr int kCount = 11;
  auto const ids = Interned("spill.", kCount);
  std::vector<cl_SmartPointer<cl_Property>> props;
  for (int i = 0; i < kCount; ++i) props.emplace_back(MakeEntryProperty(ids[i], i));
  // Added and removed in orders that are neither ascending nor descending,
  // so that entries are filed and erased at the front, the middle and the end.
  int const addOrder[kCount] = {5, 0, 10, 3, 7, 1, 9, 2, 8, 4, 6};
  int const removeOrder[kCount] = {4, 10, 0, 6, 2, 8, 5, 1, 9, 7, 3};
  cl_SmartPointer<cl_PropertyMap> map(new cl_PropertyMap);
  std::vector<int> present;
  for (int i : addOrder) {
    SCOPED_TRACE("add " + std::to_string(i));
    EXPECT_TRUE(map->AddProperty(*props[i]));
    present.insert(std::lower_bound(present.begin(), present.end(), i), i);
    ExpectEntries(*map, props, present);
  }
  for (int i : removeOrder) {
    SCOPED_TRACE("remove " + std::to_string(i));
    EXPECT_TRUE(map->RemoveProperty(props[i]->GetPropertyID()));
    present.erase(std::find(present.begin(), present.end(), i));
    ExpectEntries(*map, props, present);
  }
  // Grown again after shrinking, and cleared while spilled.
  for (int i = 0; i < kCount; ++i) map->AddProperty(*props[i]);
  map->ClearProperties();
  ExpectEntries(*map, props, {});
}

TEST(PropertyMapEntries, RemovalInEveryPositionKeepsTheOthersInStep) {
  for (int size : {1, 2, 4, 5, 6, 9}) {
    auto const ids = Interned("remove.", size);
    for (int removed = 0; removed < size; ++removed) {
      SCOPED_TRACE(std::to_string(size) + " entries, removing " + std::to_string(removed));
      std::vector<cl_SmartPointer<cl_Property>> props;
      for (int i = 0; i < size; ++i) props.emplace_back(MakeEntryProperty(ids[i], i));
      cl_SmartPointer<cl_PropertyMap> map(new cl_PropertyMap);
      for (auto const& p : props) map->AddProperty(*p);
      EXPECT_TRUE(map->RemoveProperty(*props[removed]));
      std::vector<int> present;
      for (int i = 0; i < size; ++i) {
        if (i != removed) present.push_back(i);
      }
      ExpectEntries(*map, props, present);
      // Filed back into the gap it left.
      EXPECT_TRUE(map->AddProperty(*props[removed]));
      present.insert(present.begin() + removed, removed);
      ExpectEntries(*map, props, present);
    }
  }
}

TEST(PropertyMapEntries, FourEntriesNeedNoBlockOfTheirOwn) {
  auto const ids = Interned("inline.", 5);
  std::vector<cl_SmartPointer<cl_Property>> props;
  for (int i = 0; i < 5; ++i) props.emplace_back(new cl_IntProperty(ids[i], i));
  cl_PropertyMap map;
  unsigned int allocated = 0;
  bool const counted = ::orvan::test::CountAllocated(
      [&] {
        for (int i = 0; i < 4; ++i) map.AddProperty(*props[i]);
      },
      allocated);
  if (!counted) GTEST_SKIP() << "no allocation hook in this build";
  EXPECT_EQ(allocated, 0u);
  ::orvan::test::CountAllocated([&] { map.AddProperty(*props[4]); }, allocated);
  EXPECT_GT(allocated, 0u);  // the fifth moves the entries into a block
  // Back to four: the entries move home, and a fourth comes and goes for free.
  map.RemoveProperty(*props[0]);
  ::orvan::test::CountAllocated(
      [&] {
        map.RemoveProperty(*props[2]);
        map.AddProperty(*props[2]);
      },
      allocated);
  EXPECT_EQ(allocated, 0u);
  EXPECT_EQ(map.GetPropertyCount(), 4);
}

TEST(PropertyMapEntries, NullArgumentsAreReportedAndChangeNothing) {
  cl_PropertyMap map;
  cl_SmartPointer<cl_IntProperty> nameless(
      new cl_IntProperty(static_cast<cl_PropertyID const*>(nullptr), 1));
  AssertCapture asserts;
  EXPECT_EQ(map.GetProperty(static_cast<char const*>(nullptr)), nullptr);
  EXPECT_EQ(map.GetProperty(static_cast<cl_PropertyID const*>(nullptr)), nullptr);
  EXPECT_FALSE(map.RemoveProperty(static_cast<char const*>(nullptr)));
  EXPECT_FALSE(map.RemoveProperty(static_cast<cl_PropertyID const*>(nullptr)));
  int value = 0;
  EXPECT_FALSE(map.GetValueInt(static_cast<char const*>(nullptr), value));
  // A property without identifier could be neither found nor saved.
  EXPECT_FALSE(map.AddProperty(*nameless));
  EXPECT_THAT(asserts.Texts(),
              ElementsAre("Name", "pID", "Name", "pID", "Name", "Prop.GetPropertyID()"));
  for (auto const& report : asserts.All()) {
    EXPECT_EQ(report.file, "SourceCode/Property/PropertyMap.cpp");
  }
  EXPECT_EQ(map.GetPropertyCount(), 0);
  EXPECT_EQ(nameless->GetRefCnt(), 1);
}

TEST(PropertyMapEntries, ValueGettersAnswerWithThePropertysOwnGetters) {
  cl_PropertyMap map;
  map.AddProperty(*new cl_IntProperty("map.v.int", 7));
  map.AddProperty(*new cl_StringProperty("map.v.text", cl_String("12.5")));
  map.AddProperty(*new cl_UnicodeStringProperty("map.v.wide", cl_UnicodeString("w")));

  int i = -1;
  float f = -1.0f;
  cl_String s("unchanged");
  cl_UnicodeString u;
  EXPECT_TRUE(map.GetValueInt("map.v.int", i));
  EXPECT_EQ(i, 7);
  EXPECT_TRUE(map.GetValueFloat(Id("map.v.int"), f));
  EXPECT_EQ(f, 7.0f);
  EXPECT_FALSE(map.GetValueString("map.v.int", s));  // no conversion to text
  EXPECT_EQ(map.GetValueString(Id("map.v.int")), nullptr);
  EXPECT_FALSE(map.GetValueInt(Id("map.v.text"), i));  // 12.5 is no integer
  EXPECT_TRUE(map.GetValueFloat("map.v.text", f));
  EXPECT_EQ(f, 12.5f);
  EXPECT_STREQ(map.GetValueString("map.v.text"), "12.5");
  EXPECT_TRUE(map.GetValueString(Id("map.v.text"), s));
  EXPECT_EQ(s, "12.5");
  EXPECT_TRUE(map.GetValueUnicodeString("map.v.wide", u));
  EXPECT_EQ(u, "w");
  ASSERT_NE(map.GetValueUnicodeString(Id("map.v.wide")), nullptr);
  EXPECT_EQ(map.GetValueUnicodeString(Id("map.v.wide"))[0], u'w');
  EXPECT_FALSE(map.GetValueUnicodeString(Id("map.v.text"), u));

  // Absent entries answer false or null and leave the output alone.
  i = 3;
  EXPECT_FALSE(map.GetValueInt("map.v.absent", i));
  EXPECT_EQ(i, 3);
  EXPECT_FALSE(map.GetValueFloat(Id("map.v.absent"), f));
  EXPECT_EQ(map.GetValueString("map.v.absent"), nullptr);
  EXPECT_EQ(map.GetValueUnicodeString("map.v.absent"), nullptr);
}

TEST(PropertyMapEntries, LoadedMapSlotHoldsOneCountedReference) {
  cl_PropertyMap map;
  cl_SmartPointer<cl_PropertyMap> first(new cl_PropertyMap);
  cl_SmartPointer<cl_PropertyMap> second(new cl_PropertyMap);
  EXPECT_EQ(map.GetLoadedMap(), nullptr);
  map.SetLoadedMap(first);
  EXPECT_EQ(map.GetLoadedMap(), first.Get());
  EXPECT_EQ(first->GetRefCnt(), 2);
  map.SetLoadedMap(second);
  EXPECT_EQ(first->GetRefCnt(), 1);
  EXPECT_EQ(second->GetRefCnt(), 2);
  map.SetLoadedMap(nullptr);
  EXPECT_EQ(map.GetLoadedMap(), nullptr);
  EXPECT_EQ(second->GetRefCnt(), 1);
}

// A ring of loaded-map slots would keep its maps alive for good.
TEST(PropertyMapEntries, LoadedMapSlotRefusesRings) {
  cl_SmartPointer<cl_PropertyMap> a(new cl_PropertyMap);
  cl_SmartPointer<cl_PropertyMap> b(new cl_PropertyMap);
  cl_SmartPointer<cl_PropertyMap> c(new cl_PropertyMap);
  AssertCapture asserts;
  a->SetLoadedMap(a);  // itself
  EXPECT_EQ(a->GetLoadedMap(), nullptr);
  EXPECT_EQ(a->GetRefCnt(), 1);
  a->SetLoadedMap(b);
  b->SetLoadedMap(c);
  c->SetLoadedMap(a);  // c -> a -> b -> c
  EXPECT_EQ(c->GetLoadedMap(), nullptr);
  b->SetLoadedMap(a);  // b -> a -> b
  EXPECT_EQ(b->GetLoadedMap(), c.Get());
  EXPECT_THAT(asserts.Texts(),
              ElementsAre("cl_PropertyMap : a map cannot hold itself as its loaded map",
                          "cl_PropertyMap : a map cannot hold itself as its loaded map",
                          "cl_PropertyMap : a map cannot hold itself as its loaded map"));
  // A map may sit in two slots, as long as no slot leads back.
  a->SetLoadedMap(c);  // a -> c, b -> c
  EXPECT_EQ(a->GetLoadedMap(), c.Get());
  EXPECT_EQ(c->GetRefCnt(), 3);
  EXPECT_EQ(asserts.All().size(), 3u);
  for (auto* map : {a.Get(), b.Get(), c.Get()}) map->SetLoadedMap(nullptr);
}

// ---------------------------------------------------------------------------
// Stored form

TEST(PropertyMapStoredForm, EmptyMapIsTheCountZeroAlone) {
  cl_SmartPointer<cl_PropertyMap> map(new cl_PropertyMap);
  auto const bytes = SaveBytes({map});
  std::uint32_t const id = StoredID(map.Get(), 1);
  auto const expected =
      SizedStream({{0, "cl_PropertyMap"}}, {{id, 0}}, {{id, Bytes().i32(0)}},  // count, no entries
                  {id});
  EXPECT_EQ(bytes, expected);
}

// An int, a string and a property of another class: the third is stored as
// an object of its own; every entry ends with its identifier's link.
TEST(PropertyMapStoredForm, ScalarsInlineOthersAndIdentifiersAsLinks) {
  cl_SmartPointer<cl_PropertyMap> map(new cl_PropertyMap);
  auto* count = new cl_IntProperty("stored.count", 5);
  auto* title = new cl_StringProperty("stored.title", cl_String("abc"));
  auto* chart = new tChartProperty("stored.chart", "sales");
  for (cl_Property* p : {static_cast<cl_Property*>(count), static_cast<cl_Property*>(title),
                         static_cast<cl_Property*>(chart)}) {
    map->AddProperty(*p);
  }
  bool ok = false;
  auto const bytes = SaveBytes({map}, SF_ObjectSizes, &ok);
  ASSERT_TRUE(ok);

  // Entries are stored in the order in which their identifiers were
  // interned. The collect pass meets the map first, then per entry the
  // object-stored property and the identifier; that order numbers the objects.
  std::vector<cl_Property*> order = {count, title, chart};
  std::sort(order.begin(), order.end(), [](cl_Property* a, cl_Property* b) {
    return a->GetPropertyID()->GetSequence() < b->GetPropertyID()->GetSequence();
  });
  std::uint32_t ordinal = 1;
  std::uint32_t chartID = 0;
  std::vector<std::uint32_t> identifierIDs;
  Bytes body;
  body.i32(3);  // count
  for (cl_Property* p : order) {
    if (p == count) {
      body.raw({1}).i32(5);  // code 1, the int
    } else if (p == title) {
      body.raw({2}).name("abc");  // code 2, the text
    } else {
      chartID = StoredID(chart, ++ordinal);
      body.raw({0}).i32(chartID);  // code 0, link to the chart object
    }
    identifierIDs.push_back(StoredID(p->GetPropertyID(), ++ordinal));
    body.i32(identifierIDs.back());  // identifier link
  }
  EXPECT_EQ(RecordData(bytes, StoredID(map.Get(), 1)), body.data());
  // The chart and the identifiers are objects of their own.
  for (std::size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(RecordData(bytes, identifierIDs[i]),
              IdentifierData(order[i]->GetName()->GetBuffer()).data());
  }
  EXPECT_EQ(RecordData(bytes, chartID), Bytes().name("sales").data());

  // Loading gives the same three properties, bound to the interned identifiers.
  tLoaded const loaded = LoadBytes(bytes);
  ASSERT_TRUE(loaded.ok) << loaded.text;
  auto* back = loaded.Root<cl_PropertyMap>(0);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->GetPropertyCount(), 3);
  cl_Property const* backCount = back->GetProperty(Id("stored.count"));
  cl_Property const* backTitle = back->GetProperty(Id("stored.title"));
  cl_Property const* backChart = back->GetProperty(Id("stored.chart"));
  ASSERT_TRUE(backCount && backTitle && backChart);
  EXPECT_TRUE(cl_Root::IsExactKindOf(backCount->GetCreateStruct(), &cl_IntProperty::m_cs));
  EXPECT_TRUE(*backCount == count);
  EXPECT_TRUE(*backTitle == title);
  ASSERT_TRUE(cl_Root::IsExactKindOf(backChart->GetCreateStruct(), &tChartProperty::m_cs));
  EXPECT_EQ(static_cast<tChartProperty const*>(backChart)->m_Text, "sales");
  for (auto it = back->const_begin(); it != back->const_end(); ++it) {
    EXPECT_EQ(it->first, it->second->GetPropertyID());
  }
}

TEST(PropertyMapStoredForm, TypeCodesGoByExactClass) {
  unsigned short const wide[] = {u'h', u'i', 0};
  unsigned char const blob[] = {1, 2, 3};
  struct Case {
    char const* what;
    cl_Property* prop;
    unsigned char code;
  } const cases[] = {
      {"int", new cl_IntProperty("codes.p", -4), 1},
      {"string", new cl_StringProperty("codes.p", cl_String("s")), 2},
      {"bool", new cl_BoolProperty("codes.p", true), 3},
      {"float", new cl_FloatProperty("codes.p", 2.5f), 4},
      {"unicode string", new cl_UnicodeStringProperty("codes.p", cl_UnicodeString(wide)), 5},
      {"blob", new cl_BlobProperty("codes.p", blob, 3), 0},
      {"derived from int", new tDerivedIntProperty("codes.p", 9), 0},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    cl_SmartPointer<cl_PropertyMap> map(new cl_PropertyMap);
    map->AddProperty(*c.prop);
    auto const bytes = SaveBytes({map});
    auto const body = RecordData(bytes, StoredID(map.Get(), 1));
    ASSERT_GT(body.size(), 4u);
    EXPECT_EQ(body[4], c.code);  // after the count

    tLoaded const loaded = LoadBytes(bytes);
    ASSERT_TRUE(loaded.ok) << loaded.text;
    auto* back = loaded.Root<cl_PropertyMap>(0);
    ASSERT_NE(back, nullptr);
    cl_Property const* p = back->GetProperty("codes.p");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->GetCreateStruct(), c.prop->GetCreateStruct());
    EXPECT_EQ(p->GetPropertyID(), Id("codes.p"));
    if (c.prop->GetCreateStruct() == &cl_BlobProperty::m_cs) {
      auto const* b = static_cast<cl_BlobProperty const*>(p);
      ASSERT_EQ(b->GetDataSize(), 3);
      EXPECT_EQ(std::memcmp(b->GetData(), blob, 3), 0);
    } else {
      cl_String before;
      cl_String after;
      cl_UnicodeString wideBefore;
      cl_UnicodeString wideAfter;
      c.prop->Value2String(before);
      p->Value2String(after);
      c.prop->Value2UnicodeString(wideBefore);
      p->Value2UnicodeString(wideAfter);
      EXPECT_EQ(after, before);
      EXPECT_EQ(wideAfter, wideBefore);
    }
  }
}

// Properties stored as objects of their own are collected with their map
// after any sequence of changes, also once the map was loaded and is saved again.
TEST(PropertyMapStoredForm, LinkedPropertiesAreCollectedAfterAnyChanges) {
  struct Case {
    char const* what;
    std::function<void(cl_PropertyMap&)> change;
    std::vector<std::string> charts;  // "name=text", in name order
  } const cases[] = {
      {"a chart beside an int",
       [](cl_PropertyMap& m) {
         m.AddProperty(*new cl_IntProperty("collect.i", 1));
         m.AddProperty(*new tChartProperty("collect.a", "one"));
       },
       {"collect.a=one"}},
      {"the int removed beside the chart",
       [](cl_PropertyMap& m) {
         m.AddProperty(*new tChartProperty("collect.a", "one"));
         m.AddProperty(*new cl_IntProperty("collect.i", 1));
         m.RemoveProperty("collect.i");
       },
       {"collect.a=one"}},
      {"one of two charts removed",
       [](cl_PropertyMap& m) {
         m.AddProperty(*new tChartProperty("collect.a", "one"));
         m.AddProperty(*new tChartProperty("collect.b", "two"));
         m.RemoveProperty("collect.a");
       },
       {"collect.b=two"}},
      {"a chart removed, then another added",
       [](cl_PropertyMap& m) {
         m.AddProperty(*new tChartProperty("collect.a", "one"));
         m.RemoveProperty("collect.a");
         m.AddProperty(*new tChartProperty("collect.b", "two"));
       },
       {"collect.b=two"}},
      {"cleared, then a chart added",
       [](cl_PropertyMap& m) {
         m.AddProperty(*new tChartProperty("collect.a", "one"));
         m.ClearProperties();
         m.AddProperty(*new tChartProperty("collect.b", "two"));
       },
       {"collect.b=two"}},
      {"a second chart under a taken identifier, which is not taken",
       [](cl_PropertyMap& m) {
         m.AddProperty(*new tChartProperty("collect.a", "one"));
         cl_SmartPointer<cl_Property> const other(new tChartProperty("collect.a", "two"));
         m.AddProperty(*other);
       },
       {"collect.a=one"}},
  };
  auto const charts = [](cl_PropertyMap const& map) {
    std::vector<std::string> found;
    for (auto it = map.const_begin(); it != map.const_end(); ++it) {
      if (auto const* chart = KindCast<tChartProperty>(it->second)) {
        found.push_back(std::string(it->first->GetName().GetBuffer()) + "=" +
                        chart->m_Text.GetBuffer());
      }
    }
    std::sort(found.begin(), found.end());
    return found;
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    cl_SmartPointer<cl_PropertyMap> map(new cl_PropertyMap);
    c.change(*map);
    bool saved = false;
    auto const bytes = SaveBytes({map}, SF_ObjectSizes, &saved);
    ASSERT_TRUE(saved);
    tLoaded const loaded = LoadBytes(bytes);
    ASSERT_TRUE(loaded.ok) << loaded.text;
    auto* back = loaded.Root<cl_PropertyMap>(0);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(charts(*back), c.charts);
    // The loaded map, saved again.
    auto const again = SaveBytes({back}, SF_ObjectSizes, &saved);
    ASSERT_TRUE(saved);
    tLoaded const reloaded = LoadBytes(again);
    ASSERT_TRUE(reloaded.ok) << reloaded.text;
    ASSERT_NE(reloaded.Root<cl_PropertyMap>(0), nullptr);
    EXPECT_EQ(charts(*reloaded.Root<cl_PropertyMap>(0)), c.charts);
  }
}

// A map record of one entry with the given code, whose property link (for a
// code read as a link) names object 2, a chart, and whose identifier is
// object 3, named "codes.linked".
std::vector<unsigned char> OneLinkedEntry(unsigned char code) {
  return SizedStream({{0, "cl_PropertyMap"}, {1, "tChartProperty"}, {2, "cl_PropertyID"}},
                     {{1, 0}, {2, 1}, {3, 2}},
                     {{3, IdentifierData("codes.linked")},
                      {2, Bytes().name("chart text")},
                      {1, Bytes()
                              .i32(1)       // count
                              .raw({code})  // type code
                              .i32(2)       // property link
                              .i32(3)}},    // identifier link
                     {1});
}

TEST(PropertyMapStoredForm, UnknownCodesAreReadAsLinks) {
  for (unsigned char code : {0, 6, 9, 255}) {
    SCOPED_TRACE(static_cast<int>(code));
    tLoaded const loaded = LoadBytes(OneLinkedEntry(code));
    ASSERT_TRUE(loaded.ok) << loaded.text;
    auto* map = loaded.Root<cl_PropertyMap>(0);
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(map->GetPropertyCount(), 1);
    auto const* chart = static_cast<tChartProperty const*>(map->GetProperty("codes.linked"));
    ASSERT_NE(chart, nullptr);
    EXPECT_EQ(chart->GetCreateStruct(), &tChartProperty::m_cs);
    EXPECT_EQ(chart->m_Text, "chart text");
  }
}

// Entries whose links do not resolve to what they should are dropped, and
// the entries after them still find their own links.
TEST(PropertyMapStoredForm, UnresolvedAndDuplicateEntriesAreDropped) {
  tPendingWatchMap::ms_Pending.clear();
  // clang-format off
  auto const bytes = SizedStream(
      {{0, "tPendingWatchMap"}, {1, "cl_PropertyID"}, {2, "cl_IntProperty"}},
      {{1, 0}, {2, 1}, {3, 1}, {4, 2}},
      {{2, IdentifierData("drop.kept")},
       {3, IdentifierData("drop.other")},
       {4, Bytes().i32(99)},
       {1, Bytes()
               .i32(6)                   // count
               .raw({0}).i32(2).i32(3)   // the "property" is an identifier: dropped
               .raw({1}).i32(7).i32(0)   // no identifier: dropped
               .raw({1}).i32(8).i32(4)   // the "identifier" is a property: dropped
               .raw({1}).i32(5).i32(2)   // kept: drop.kept = 5
               .raw({1}).i32(6).i32(2)   // the same identifier again: the first stays
               .raw({0}).i32(4).i32(3)}},  // an object-stored int: drop.other = 99
      {1});
  // clang-format on
  tLoaded const loaded = LoadBytes(bytes);
  ASSERT_TRUE(loaded.ok) << loaded.text;
  auto* map = loaded.Root<cl_PropertyMap>(0);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->GetPropertyCount(), 2);
  int value = 0;
  EXPECT_TRUE(map->GetValueInt("drop.kept", value));
  EXPECT_EQ(value, 5);
  EXPECT_TRUE(map->GetValueInt("drop.other", value));
  EXPECT_EQ(value, 99);
  // The inline properties that no entry took are freed.
  auto const& pending = tPendingWatchMap::ms_Pending;
  ASSERT_EQ(pending.size(), 6u);
  EXPECT_EQ(pending[1].Get(), nullptr);
  EXPECT_EQ(pending[2].Get(), nullptr);
  EXPECT_EQ(pending[3].Get(), map->GetProperty("drop.kept"));
  // The same identifier again right after costs no property of its own.
  EXPECT_EQ(pending[4].Get(), pending[3].Get());
}

// A map whose entries name one identifier again and again, a hundred
// thousand times, keeps the first and costs no property per entry; entries
// of one identifier that are not in a row, or of another kind of value,
// still come through the one-by-one path.
TEST(PropertyMapStoredForm, EntriesRepeatingOneIdentifierCostNoPropertyEach) {
  constexpr int kEntries = 100000;
  Bytes map;
  map.i32(kEntries + 3);
  map.raw({1}).i32(5).i32(2);  // kept: repeat.kept = 5
  for (int i = 0; i < kEntries; ++i) map.raw({1}).i32(static_cast<std::uint32_t>(i)).i32(2);
  map.raw({1}).i32(8).i32(3);  // another identifier between
  map.raw({1}).i32(9).i32(2);  // the first identifier again, not in a row: dropped all the same
  auto const bytes = SizedStream(
      {{0, "cl_PropertyMap"}, {1, "cl_PropertyID"}}, {{1, 0}, {2, 1}, {3, 1}},
      {{2, IdentifierData("repeat.kept")}, {3, IdentifierData("repeat.other")}, {1, map}}, {1});
  tLoaded loaded;
  unsigned int allocated = 0;
  bool const counted = ::orvan::test::CountAllocated([&] { loaded = LoadBytes(bytes); }, allocated);
  ASSERT_TRUE(loaded.ok) << loaded.text;
  auto* loadedMap = loaded.Root<cl_PropertyMap>(0);
  ASSERT_NE(loadedMap, nullptr);
  EXPECT_EQ(loadedMap->GetPropertyCount(), 2);
  int value = 0;
  EXPECT_TRUE(loadedMap->GetValueInt("repeat.kept", value));
  EXPECT_EQ(value, 5);
  EXPECT_TRUE(loadedMap->GetValueInt("repeat.other", value));
  EXPECT_EQ(value, 8);
  if (counted) {
    // 1.3 MB of data; a property for each entry would take some 15 MB.
    EXPECT_LT(allocated, 4u << 20);
  }
}

// A loaded map files its entries in map order whatever order the save gave
// them in (a save of a program that interned the names in another order),
// the first of two entries naming one identifier staying, in the inline
// arrays or in a block by the count that stays.
TEST(PropertyMapStoredForm, EntriesStoredOutOfOrderAreFiledInMapOrder) {
  for (int size : {3, 4, 5, 7, 20}) {
    SCOPED_TRACE(std::to_string(size) + " entries");
    std::string const prefix = "gather." + std::to_string(size) + ".";
    auto const ids = Interned(prefix.c_str(), size);
    // Object 1 is the map, 2 the object-stored entry's property, 100 + i the
    // identifiers.
    std::vector<std::pair<std::uint32_t, std::uint16_t>> collection = {{1, 0}, {2, 2}};
    std::vector<tRecord> records;
    for (int i = 0; i < size; ++i) {
      collection.emplace_back(100 + i, 1);
      records.push_back(
          {static_cast<std::uint32_t>(100 + i), IdentifierData(ids[i]->GetName().GetBuffer())});
    }
    records.push_back({2, Bytes().i32(static_cast<std::uint32_t>(size - 1))});
    Bytes map;
    map.i32(static_cast<std::uint32_t>(size + 1));
    // Descending; the last identifier's property is stored as an object.
    for (int i = size - 1; i >= 0; --i) {
      if (i == size - 1) {
        map.raw({0}).i32(2).i32(static_cast<std::uint32_t>(100 + i));
      } else {
        map.raw({1}).i32(static_cast<std::uint32_t>(i)).i32(static_cast<std::uint32_t>(100 + i));
      }
    }
    // The middle identifier again, not in a row: dropped.
    map.raw({1}).i32(1000).i32(static_cast<std::uint32_t>(100 + size / 2));
    records.push_back({1, map});
    auto const bytes =
        SizedStream({{0, "cl_PropertyMap"}, {1, "cl_PropertyID"}, {2, "tDerivedIntProperty"}},
                    collection, records, {1});
    tLoaded const loaded = LoadBytes(bytes);
    ASSERT_TRUE(loaded.ok) << loaded.text;
    auto* back = loaded.Root<cl_PropertyMap>(0);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->GetPropertyCount(), size);
    int expected = 0;
    for (auto const& [id, prop] : *back) {
      EXPECT_EQ(id, ids[expected]);
      EXPECT_EQ(prop->GetPropertyID(), id);
      int value = -1;
      EXPECT_TRUE(prop->GetValueInt(value));
      EXPECT_EQ(value, expected);
      EXPECT_EQ(prop->GetRefCnt(), 1);
      ++expected;
    }
    // Saved again, the object-stored entry is collected and keeps its code.
    std::vector<int> codes(static_cast<std::size_t>(size), 1);
    codes.back() = 0;
    EXPECT_EQ(SavedCodes(*back), codes);
  }
}

TEST(PropertyMapStoredForm, LoadThatStopsBeforeLinkingFreesTheLoadedEntries) {
  // One entry, and more than the map keeps inline.
  for (int entries : {1, 9}) {
    SCOPED_TRACE(std::to_string(entries) + " entries");
    tPendingWatchMap::ms_Pending.clear();
    Bytes b;
    b.i32(0xE0000002).i32(1);                  // header: object sizes, format 1
    b.i16(1).i16(0).name("tPendingWatchMap");  // class table
    b.i32(1).i32(1).i16(0);                    // object collection
    b.i32(2);                                  // two records announced
    Bytes body;
    body.i32(static_cast<std::uint32_t>(entries));
    for (int i = 0; i < entries; ++i) {
      body.raw({1}).i32(static_cast<std::uint32_t>(i)).i32(0);  // inline int entries
    }
    b.i32(1).i32(static_cast<std::uint32_t>(body.size())).raw(body.data());
    b.i32(1).i32(1000);  // a record larger than what is left
    tLoaded const loaded = LoadBytes(b.data());
    EXPECT_FALSE(loaded.ok);
    ASSERT_EQ(tPendingWatchMap::ms_Pending.size(), static_cast<std::size_t>(entries));
    for (auto const& pending : tPendingWatchMap::ms_Pending) EXPECT_EQ(pending.Get(), nullptr);
  }
}

TEST(PropertyMapStoredForm, ImplausibleCountFailsWithoutReading) {
  auto const bytes =
      SizedStream({{0, "cl_PropertyMap"}}, {{1, 0}}, {{1, Bytes().i32(0x7FFFFFFF)}}, {1});
  tLoaded const loaded = LoadBytes(bytes);
  EXPECT_FALSE(loaded.ok);
  EXPECT_EQ(loaded.error, SE_BadObject);
  EXPECT_THAT(loaded.text, HasSubstr("map entries"));
}

TEST(PropertyMapStoredForm, NegativeCountIsAnEmptyMap) {
  auto const bytes =
      SizedStream({{0, "cl_PropertyMap"}}, {{1, 0}}, {{1, Bytes().i32(0xFFFFFFFF)}}, {1});
  tLoaded const loaded = LoadBytes(bytes);
  ASSERT_TRUE(loaded.ok) << loaded.text;
  auto* map = loaded.Root<cl_PropertyMap>(0);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->GetPropertyCount(), 0);
}

// With object sizes the stream bounds each record; without them the map's
// own reading meets the end of the data.
TEST(PropertyMapStoredForm, EveryTruncationFailsCleanly) {
  cl_SmartPointer<cl_PropertyMap> map(new cl_PropertyMap);
  map->AddProperty(*new cl_IntProperty("cut.int", 1));
  map->AddProperty(*new cl_UnicodeStringProperty("cut.wide", cl_UnicodeString("wide")));
  map->AddProperty(*new tChartProperty("cut.chart", "c"));
  for (unsigned int flags : {0u, static_cast<unsigned int>(SF_ObjectSizes)}) {
    auto const bytes = SaveBytes({map}, flags);
    for (std::size_t size = 0; size < bytes.size(); ++size) {
      std::vector<unsigned char> const cut(bytes.begin(),
                                           bytes.begin() + static_cast<std::ptrdiff_t>(size));
      EXPECT_FALSE(LoadBytes(cut).ok) << "flags " << flags << ", cut at " << size;
    }
    EXPECT_TRUE(LoadBytes(bytes).ok) << "flags " << flags;
  }
}

// ---------------------------------------------------------------------------
// Loaded scalars kept as values until their properties are asked for

/// A map that notes the next object ID before and after its Load: what an
/// eager load constructs in between are the map's properties.
class tOIDWatchMap : public cl_PropertyMap {
  ORVAN_TEST_CLASS_MEMBERS(tOIDWatchMap)
  bool Load(cl_SerializeStream& s) override {
    ms_Before = cl_Root::CreateOID();
    bool const ok = cl_PropertyMap::Load(s);
    ms_After = cl_Root::CreateOID();
    return ok;
  }
  static inline unsigned int ms_Before = 0;
  static inline unsigned int ms_After = 0;
};
st_ObjectCreateStruct tOIDWatchMap::m_cs("tOIDWatchMap", &tOIDWatchMap::CreateInstance,
                                         &cl_PropertyMap::m_cs, 0);

enum class en_Kind { Int, Float, Bool, Text, Wide };

cl_Property* MakeOfKind(en_Kind kind, cl_PropertyID const* id, int i) {
  switch (kind) {
    case en_Kind::Int:
      return new cl_IntProperty(id, 10 + i);
    case en_Kind::Float:
      return new cl_FloatProperty(id, 0.5f + static_cast<float>(i));
    case en_Kind::Bool:
      return new cl_BoolProperty(id, i % 2 == 0);
    case en_Kind::Text:
      // One text inside the string's own buffer, one on the heap.
      return new cl_StringProperty(id, cl_String(i % 2 ? "short" : std::string(40, 'x').c_str()));
    case en_Kind::Wide:
      return new cl_UnicodeStringProperty(id, cl_UnicodeString("wide"));
  }
  return nullptr;
}

// The object IDs a property of the kind takes as a load makes it: default
// constructed (the constructors with a value take one more for a temporary).
unsigned int OIDsTakenBy(en_Kind kind) {
  unsigned int const before = cl_Root::CreateOID();
  switch (kind) {
    case en_Kind::Int:
      delete new cl_IntProperty;
      break;
    case en_Kind::Float:
      delete new cl_FloatProperty;
      break;
    case en_Kind::Bool:
      delete new cl_BoolProperty;
      break;
    case en_Kind::Text:
      delete new cl_StringProperty;
      break;
    case en_Kind::Wide:
      delete new cl_UnicodeStringProperty;
      break;
  }
  return cl_Root::CreateOID() - before - 1;
}

struct tKeptCase {
  char const* name;
  std::vector<en_Kind> kinds;
};

std::vector<tKeptCase> const kKeptCases = {
    {"int", {en_Kind::Int}},
    {"float", {en_Kind::Float}},
    {"bool", {en_Kind::Bool}},
    {"string", {en_Kind::Text, en_Kind::Text}},
    {"with a wide string", {en_Kind::Int, en_Kind::Wide, en_Kind::Text, en_Kind::Bool}},
    {"more than inline",
     {en_Kind::Int, en_Kind::Text, en_Kind::Float, en_Kind::Bool, en_Kind::Int}},
};

struct tKeptLoad {
  std::vector<cl_PropertyID const*> ids;
  std::vector<unsigned char> saved;
  tLoaded loaded;
  cl_PropertyMap* map = nullptr;
};

void LoadCase(tKeptCase const& c, tKeptLoad& out) {
  out.ids =
      Interned((std::string("kept.") + c.name + ".").c_str(), static_cast<int>(c.kinds.size()));
  cl_SmartPointer<cl_PropertyMap> const original(new tOIDWatchMap);
  for (std::size_t i = 0; i < c.kinds.size(); ++i) {
    original->AddProperty(*MakeOfKind(c.kinds[i], out.ids[i], static_cast<int>(i)));
  }
  out.saved = SaveBytes({original.Get()});
  out.loaded = LoadBytes(out.saved);
  ASSERT_TRUE(out.loaded.ok) << out.loaded.text;
  out.map = out.loaded.Root<cl_PropertyMap>(0);
  ASSERT_NE(out.map, nullptr);
}

// The properties of a loaded map carry the object IDs an eager load gives
// them, in stored order while reading the entries, however late and in
// whatever order they are asked for; the objects made after the load get
// the IDs they would have had.
TEST(PropertyMapKeptValues, PropertiesAskedForLateHaveTheIDsOfAnEagerLoad) {
  for (tKeptCase const& c : kKeptCases) {
    SCOPED_TRACE(c.name);
    tKeptLoad load;
    LoadCase(c, load);
    if (!load.map) continue;
    std::vector<unsigned int> expected;
    unsigned int next = tOIDWatchMap::ms_Before + 1;
    for (en_Kind kind : c.kinds) {
      expected.push_back(next);
      next += OIDsTakenBy(kind);
    }
    EXPECT_EQ(tOIDWatchMap::ms_After, next);
    unsigned int const madeAfter = cl_Root::CreateOID();
    for (std::size_t i = c.kinds.size(); i-- > 0;) {
      cl_Property* prop = load.map->GetProperty(load.ids[i]);
      ASSERT_NE(prop, nullptr);
      EXPECT_EQ(prop->GetOID(), expected[i]) << i;
      if (c.kinds[i] == en_Kind::Text) {
        EXPECT_EQ(static_cast<cl_StringProperty*>(prop)->GetValue().GetOID(), expected[i] + 1);
      }
    }
    // Making the properties took no new IDs.
    EXPECT_EQ(cl_Root::CreateOID(), madeAfter + 1);
  }
}

// The same objects on every request, by any way in; values as stored; and
// the map saves the bytes it was loaded from, before and after.
TEST(PropertyMapKeptValues, ALoadedMapHandsOutOneObjectPerEntryAndSavesItsBytes) {
  for (tKeptCase const& c : kKeptCases) {
    SCOPED_TRACE(c.name);
    tKeptLoad load;
    LoadCase(c, load);
    if (!load.map) continue;
    // A 32-bit save stores addresses as link IDs, so only the loaded map's
    // own saves compare there.
    std::vector<unsigned char> const keptSave = SaveBytes({load.map});
    if (sizeof(void*) == 8) {
      EXPECT_EQ(keptSave, load.saved);
    }
    cl_PropertyMap const& constMap = *load.map;
    std::vector<cl_Property*> first;
    for (std::size_t i = 0; i < c.kinds.size(); ++i) {
      first.push_back(load.map->GetProperty(load.ids[i]));
      EXPECT_EQ(constMap.GetProperty(load.ids[i]), first.back());
      EXPECT_EQ(first.back()->GetPropertyID(), load.ids[i]);
      EXPECT_EQ(first.back()->GetRefCnt(), 1);
    }
    std::size_t i = 0;
    for (auto const& [id, prop] : *load.map) {
      ASSERT_LT(i, first.size());
      EXPECT_EQ(id, load.ids[i]);
      EXPECT_EQ(prop, first[i]);
      ++i;
    }
    int number = 0;
    if (c.kinds[0] == en_Kind::Int) {
      EXPECT_TRUE(constMap.GetValueInt(load.ids[0], number));
      EXPECT_EQ(number, 10);
    }
    EXPECT_EQ(SaveBytes({load.map}), keptSave);
  }
}

// Iteration and the typed getters make the kept properties too: no caller
// meets a null property, and a pointer taken from the getters stays valid.
TEST(PropertyMapKeptValues, IterationAndGettersSeeEveryPropertyOfALoadedMap) {
  tKeptLoad load;
  LoadCase(kKeptCases[4], load);
  ASSERT_NE(load.map, nullptr);
  char const* text = load.map->GetValueString(load.ids[2]);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, std::string(40, 'x').c_str());
  EXPECT_EQ(
      text,
      static_cast<cl_StringProperty*>(load.map->GetProperty(load.ids[2]))->GetValue().GetBuffer());
  int seen = 0;
  for (auto const& entry : static_cast<cl_PropertyMap const&>(*load.map)) {
    EXPECT_NE(entry.second, nullptr);
    ++seen;
  }
  EXPECT_EQ(seen, 4);
}

// A host's counted pointer keeps a loaded property alive after the map
// lets go of it; a property taken out before a Set is the one that changes.
TEST(PropertyMapKeptValues, HeldPropertiesOutliveRemovalAndSeeLaterSets) {
  cl_SmartPointer<cl_PropertyHolder> const original(new cl_PropertyHolder);
  original->SetValueInt("kept.held.n", 3);
  original->SetValueString("kept.held.s", "before");
  tLoaded const loaded = LoadBytes(SaveBytes({original.Get()}));
  ASSERT_TRUE(loaded.ok) << loaded.text;
  auto* holder = loaded.Root<cl_PropertyHolder>(0);
  ASSERT_NE(holder, nullptr);
  cl_Property const* number = holder->GetProperty("kept.held.n");
  cl_SmartPointer<cl_Property> text(const_cast<cl_Property*>(holder->GetProperty("kept.held.s")));
  ASSERT_NE(number, nullptr);
  ASSERT_NE(text.Get(), nullptr);
  holder->SetValueInt("kept.held.n", 4);
  holder->SetValueString("kept.held.s", "after");
  EXPECT_EQ(holder->GetProperty("kept.held.n"), number);
  EXPECT_EQ(holder->GetProperty("kept.held.s"), text.Get());
  int value = 0;
  EXPECT_TRUE(number->GetValueInt(value));
  EXPECT_EQ(value, 4);
  EXPECT_STREQ(text->GetValueString(), "after");
  cl_WeakPointer<cl_Property> const watch(text.Get());
  EXPECT_TRUE(holder->RemoveProperty("kept.held.s"));
  EXPECT_EQ(text->GetRefCnt(), 1);
  EXPECT_STREQ(text->GetValueString(), "after");
  text = nullptr;
  EXPECT_EQ(watch.Get(), nullptr);
}

// A damaged save that repeats an identifier leaves a spare property of the
// repeated entry's class; a later pair of entries of another class must not
// read its value with it. In the inline and in the block form.
TEST(PropertyMapStoredForm, ASpareOfOneClassNeverReadsAnEntryOfAnother) {
  for (bool block : {false, true}) {
    SCOPED_TRACE(block ? "block" : "inline");
    Bytes map;
    map.i32(block ? 6 : 4);
    map.raw({1}).i32(1).i32(2);     // spare.a = 1
    map.raw({1}).i32(2).i32(2);     // spare.a again: its property is the spare
    map.raw({2}).name("b").i32(3);  // spare.b = "b"
    map.raw({2}).name("c").i32(4);  // spare.c = "c", a string after a string
    if (block) {
      map.raw({1}).i32(5).i32(5);    // spare.d = 5
      map.raw({3}).raw({1}).i32(6);  // spare.e = true
    }
    auto const bytes = SizedStream({{0, "tOIDWatchMap"}, {1, "cl_PropertyID"}},
                                   {{1, 0}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}},
                                   {{2, IdentifierData("spare.a")},
                                    {3, IdentifierData("spare.b")},
                                    {4, IdentifierData("spare.c")},
                                    {5, IdentifierData("spare.d")},
                                    {6, IdentifierData("spare.e")},
                                    {1, map}},
                                   {1});
    tLoaded const loaded = LoadBytes(bytes);
    ASSERT_TRUE(loaded.ok) << loaded.text;
    auto* back = loaded.Root<cl_PropertyMap>(0);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetPropertyCount(), block ? 5 : 3);
    int value = 0;
    EXPECT_TRUE(back->GetValueInt("spare.a", value));
    EXPECT_EQ(value, 1);
    ASSERT_NE(back->GetValueString("spare.b"), nullptr);
    EXPECT_STREQ(back->GetValueString("spare.b"), "b");
    ASSERT_NE(back->GetValueString("spare.c"), nullptr);
    EXPECT_STREQ(back->GetValueString("spare.c"), "c");
    if (block) {
      EXPECT_TRUE(back->GetValueInt("spare.d", value));
      EXPECT_EQ(value, 5);
      EXPECT_TRUE(back->GetValueInt("spare.e", value));
      EXPECT_EQ(value, 1);
    }
    // Object IDs as the properties were made: spare.a, the spare, spare.b
    // and its text, spare.c and its text, spare.d, spare.e.
    unsigned int const before = tOIDWatchMap::ms_Before;
    EXPECT_EQ(tOIDWatchMap::ms_After, before + (block ? 9u : 7u));
    std::vector<std::pair<char const*, unsigned int>> const oids = {
        {"spare.a", 1}, {"spare.b", 3}, {"spare.c", 5}, {"spare.d", 7}, {"spare.e", 8}};
    for (auto const& [name, offset] : oids) {
      if (!block && offset > 5) break;
      cl_Property const* prop = back->GetProperty(name);
      ASSERT_NE(prop, nullptr) << name;
      EXPECT_EQ(prop->GetOID(), before + offset) << name;
    }
  }
}

}  // namespace
}  // namespace orvan::kernel::test
