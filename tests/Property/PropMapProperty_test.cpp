/*
 * Checks a property that holds a reference to a cl_PropertyMap and lets that map answer its
 * lookups. The tests follow the reference through lookup, Set, comparison, cloning and a holder,
 * then through a save and load, where it is lost. Pointers are compared rather than values, since
 * two maps can each hold a property named "mapprop.speed" and only the address tells which map
 * answered.
 */
#include "Property/PropMapProperty.h"
#include "Property/PropertyHolder.h"
#include "Property/PropertyMap.h"
#include "Property/ScalarProperty.h"
#include "property_fixtures.h"
#include "support/capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace orvan::kernel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Held = cl_SmartPointer<cl_Property>;

// Identifiers are interned, so equal names give the same pointer and the tests can compare
// identifiers by address.
cl_PropertyID const* Id(char const* name) {
  return cl_PropertyIDFactory::GetInstance()->GetPropertyID(name);
}

/// A map with the int property "mapprop.speed" 5.
cl_SmartPointer<cl_PropertyMap> SpeedMap(int speed = 5) {
  cl_SmartPointer<cl_PropertyMap> map(new cl_PropertyMap);
  // The map's reference is the only one on the new property, which therefore lives until the map
  // releases it.
  map->AddProperty(*new cl_IntProperty("mapprop.speed", speed));
  return map;
}

TEST(PropMapPropertyLookup, AsksTheReferencedMap) {
  auto const map = SpeedMap();
  cl_PropMapProperty link("mapprop.link", map.Get());
  AssertCapture asserts;
  cl_Property const* speed = map->GetProperty("mapprop.speed");
  ASSERT_NE(speed, nullptr);
  EXPECT_EQ(link.GetProperty("mapprop.speed"), speed);
  EXPECT_EQ(link.GetProperty(Id("mapprop.speed")), speed);
  EXPECT_EQ(link.GetProperty("mapprop.absent"), nullptr);
  EXPECT_THAT(asserts.Texts(), IsEmpty());

  // Without a map: reported, and nothing is found.
  cl_PropMapProperty unset;
  EXPECT_EQ(unset.GetProperty("mapprop.speed"), nullptr);
  EXPECT_EQ(unset.GetProperty(Id("mapprop.speed")), nullptr);
  // One report per lookup form. The list was still empty after the absent name above, so both
  // entries come from the unset property.
  EXPECT_THAT(asserts.Texts(), ElementsAre("m_pPropertyMap", "m_pPropertyMap"));
}

TEST(PropMapPropertySet, TakesOverTheMapOnlyFromAMapProperty) {
  auto const first = SpeedMap(1);
  auto const second = SpeedMap(2);
  cl_PropMapProperty link("mapprop.link", first.Get());
  cl_PropMapProperty other("mapprop.other", second.Get());
  cl_IntProperty number("mapprop.number", 3);

  EXPECT_FALSE(link.Set(number));
  // The refused Set must leave the old reference in place, so the first map still answers.
  EXPECT_EQ(link.GetProperty("mapprop.speed"), first->GetProperty("mapprop.speed"));
  EXPECT_TRUE(link.Set(other));
  EXPECT_EQ(link.GetProperty("mapprop.speed"), second->GetProperty("mapprop.speed"));
  // Set takes over the map but not the identifier: the link does not become "mapprop.other".
  EXPECT_EQ(link.GetPropertyID(), Id("mapprop.link"));
}

TEST(PropMapPropertyEquality, NeverEqual) {
  auto const map = SpeedMap();
  cl_PropMapProperty a("mapprop.link", map.Get());
  cl_PropMapProperty b("mapprop.link", map.Get());
  EXPECT_FALSE(a == &b);
  EXPECT_FALSE(a == &a);
  EXPECT_FALSE(a == static_cast<cl_Property const*>(nullptr));
}

// Neither clone slot copies a map property, so a holder takes one in only
// through AddProperty.
TEST(PropMapPropertyClone, NullFromBothSlotsSoHoldersCannotCopyIt) {
  auto const map = SpeedMap();
  cl_PropMapProperty link("mapprop.link", map.Get());
  cl_PropMapProperty const& constLink = link;
  EXPECT_EQ(link.CloneProperty(), nullptr);
  EXPECT_EQ(constLink.CloneProperty(), nullptr);
  // Called through the base type, as code that knows only cl_Property would call it.
  EXPECT_EQ(static_cast<cl_Property const&>(link).CloneProperty(), nullptr);

  cl_PropertyHolder holder;
  // The holder has no entry under this identifier and would need a copy to store, but the clone is
  // null, so nothing is added.
  EXPECT_FALSE(holder.ChangeProperty(link));
  EXPECT_EQ(holder.GetProperty("mapprop.link"), nullptr);
  EXPECT_EQ(holder.GetPropertyCount(), 0);

  // Once added, a change reaches the stored map property through its Set.
  auto const other = SpeedMap(8);
  auto* stored = new cl_PropMapProperty("mapprop.link", map.Get());
  ASSERT_TRUE(holder.AddProperty(*stored));
  // A temporary is enough here: the stored object stays and only takes over the reference to the
  // other map.
  EXPECT_TRUE(holder.ChangeProperty(cl_PropMapProperty("mapprop.link", other.Get())));
  EXPECT_EQ(holder.GetProperty("mapprop.link"), stored);
  EXPECT_EQ(stored->GetProperty("mapprop.speed"), other->GetProperty("mapprop.speed"));

  // CopyAllProperties passes it over and copies the rest.
  holder.SetValueInt("mapprop.number", 4);
  cl_PropertyHolder copy;
  copy.CopyAllProperties(holder);
  // The source holds two properties, the link and the int; only the int arrives.
  EXPECT_EQ(copy.GetPropertyCount(), 1);
  EXPECT_EQ(copy.GetProperty("mapprop.link"), nullptr);
  EXPECT_EQ(copy.GetValueInt("mapprop.number"), 4);
}

// Only the generic object is stored: the record is empty and the loaded
// property refers to no map.
TEST(PropMapPropertyStoredForm, NothingButTheObject) {
  auto const referenced = SpeedMap();
  cl_SmartPointer<cl_PropertyMap> map(new cl_PropertyMap);
  auto* link = new cl_PropMapProperty("mapprop.stored", referenced.Get());
  map->AddProperty(*link);
  bool ok = false;
  auto const bytes = SaveBytes({map}, SF_ObjectSizes, &ok);
  ASSERT_TRUE(ok);
  // The map's record is 13 bytes: 4 for the count, 1 for the code and 4 for each of the two links.
  // Where IDs are collect numbers, the map is 1, the link 2 and its identifier 3.
  Bytes const body = Bytes()
                         .i32(1)                                    // count
                         .raw({0})                                  // code 0: an object of its own
                         .i32(StoredID(link, 2))                    // property link
                         .i32(StoredID(link->GetPropertyID(), 3));  // identifier link
  EXPECT_EQ(RecordData(bytes, StoredID(map.Get(), 1)), body.data());
  EXPECT_THAT(RecordData(bytes, StoredID(link, 2)), IsEmpty());

  tLoaded const loaded = LoadBytes(bytes);
  ASSERT_TRUE(loaded.ok) << loaded.text;
  auto* back = loaded.Root<cl_PropertyMap>(0);
  ASSERT_NE(back, nullptr);
  auto const* backLink =
      static_cast<cl_PropMapProperty const*>(back->GetProperty("mapprop.stored"));
  ASSERT_NE(backLink, nullptr);
  // Confirms the class that the static_cast above took for granted.
  EXPECT_EQ(backLink->GetCreateStruct(), &cl_PropMapProperty::m_cs);
  AssertCapture asserts;
  // The loaded link behaves like a default-constructed one: the lookup is reported and gives null.
  EXPECT_EQ(backLink->GetProperty("mapprop.speed"), nullptr);
  EXPECT_THAT(asserts.Texts(), ElementsAre("m_pPropertyMap"));
}

}  // namespace
}  // namespace orvan::kernel::test
