/*
 * Checks how property holders create, change, copy, watch, save and load named properties, and how
 * attached template maps extend their lookups. Small holder subclasses expose the map, so object
 * identity, exact class and reference counts can be checked beside the values. Reports are
 * gathered by an AssertCapture that lives around the calls in question. The loading tests turn
 * holders into bytes, or build or alter a stream by hand, and read it into new objects. The
 * callback holders keep their tables in static members shared by their instances. The last test
 * lets several threads save objects of classes that have not been saved before.
 */
#include "Property/PropertyHolder.h"
#include "property_fixtures.h"
#include "support/race.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace orvan::kernel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The factory gives the same pointer for the same name, so one property can be reached by name and
// by identifier in turn, and identifiers can be compared by address.
cl_PropertyID const* Id(char const* name) {
  return cl_PropertyIDFactory::GetInstance()->GetPropertyID(name);
}

/// A holder that shows its map.
class tHolder : public cl_PropertyHolder {
 public:
  // Stays null until something is stored, which a property count of 0 alone would not show.
  cl_PropertyMap* Map() const { return m_spOwnMap; }
};

// Null counts as no match, so the result of a failed lookup can be passed straight in. The class
// record is compared exactly: a value converted into another property class is told apart from one
// stored in its own.
bool IsExactly(cl_Property const* p, st_ObjectCreateStruct const& record) {
  return p && cl_Root::IsExactKindOf(p->GetCreateStruct(), &record);
}

// ---------------------------------------------------------------------------
// Access

TEST(PropertyHolderAccess, WithoutMapReadsFindNothingAndCreateNoMap) {
  tHolder holder;
  AssertCapture asserts;
  // The outputs start at 4, not 0, so that a failed read which wrote a default would show.
  int i = 4;
  float f = 4.0f;
  cl_String s;
  cl_UnicodeString u;
  EXPECT_FALSE(holder.GetValueInt("holder.none", i));
  EXPECT_FALSE(holder.GetValueFloat(Id("holder.none"), f));
  EXPECT_FALSE(holder.GetValueString("holder.none", s));
  EXPECT_EQ(holder.GetValueString(Id("holder.none")), nullptr);
  EXPECT_FALSE(holder.GetValueUnicodeString("holder.none", u));
  EXPECT_EQ(holder.GetValueUnicodeString(Id("holder.none")), nullptr);
  EXPECT_EQ(holder.GetProperty("holder.none"), nullptr);
  EXPECT_FALSE(holder.RemoveProperty("holder.none"));
  // The text is a valid number; the call fails because there is no property to parse it into.
  EXPECT_FALSE(holder.String2Value("holder.none", cl_String("1")));
  holder.ClearPropertys();
  EXPECT_EQ(holder.GetPropertyCount(), 0);
  // Equal begin and end let callers loop over a holder that has no map without testing for it
  // first.
  EXPECT_EQ(holder.PropertyMapBegin(), holder.PropertyMapEnd());
  EXPECT_EQ(holder.PropertyMapConstBegin(), holder.PropertyMapConstEnd());
  EXPECT_THAT(asserts.Texts(), IsEmpty());  // the forms with an output are silent
  EXPECT_EQ(i, 4);

  // These forms have no success flag. They return zero and raise a report, which is what separates
  // a missing value from a stored 0.
  EXPECT_EQ(holder.GetValueInt("holder.none"), 0);
  EXPECT_EQ(holder.GetValueFloat(Id("holder.none")), 0.0f);
  EXPECT_THAT(
      asserts.Texts(),
      ElementsAre("cl_PropertyHolder : Value not found (or Type mismatch) in GetValueInt",
                  "cl_PropertyHolder : Value not found (or Type mismatch) in GetValueFloat"));
  // Neither the failed reads nor the removal, the parse or the clear above may create a map as a
  // side effect.
  EXPECT_EQ(holder.Map(), nullptr);
}

TEST(PropertyHolderAccess, ValueReturningGettersReportMissingConversions) {
  tHolder holder;
  holder.SetValueString("holder.word", "word");
  holder.SetValueFloat("holder.half", 0.5f);
  AssertCapture asserts;
  // The property exists here, but its text is no number. The report is the same as for an absent
  // name.
  EXPECT_EQ(holder.GetValueInt("holder.word"), 0);
  EXPECT_EQ(holder.GetValueFloat(Id("holder.word")), 0.0f);
  // 0.5 truncates to 0, the very value a failure returns. Only the lack of a third report shows
  // that the conversion worked.
  EXPECT_EQ(holder.GetValueInt(Id("holder.half")), 0);  // truncated, and found
  EXPECT_EQ(holder.GetValueFloat("holder.half"), 0.5f);
  EXPECT_THAT(
      asserts.Texts(),
      ElementsAre("cl_PropertyHolder : Value not found (or Type mismatch) in GetValueInt",
                  "cl_PropertyHolder : Value not found (or Type mismatch) in GetValueFloat"));
}

// A setter creates a property of its own class only when the name is new. For a name already
// stored it converts the value into the class that is there, so the class given first decides what
// later calls can store.
TEST(PropertyHolderAccess, SettersCopyTheValueAndKeepTheStoredClass) {
  tHolder holder;
  holder.SetValueInt("holder.n", 5);
  ASSERT_NE(holder.Map(), nullptr);
  cl_Property const* n = holder.GetProperty("holder.n");
  ASSERT_TRUE(IsExactly(n, cl_IntProperty::m_cs));
  EXPECT_EQ(n->GetRefCnt(), 1);  // only the map holds the copy
  EXPECT_EQ(holder.GetValueInt("holder.n"), 5);

  AssertCapture asserts;
  holder.SetValueString("holder.n", "7");
  // The change is made in place, so pointers obtained earlier from GetProperty stay valid across
  // setters.
  EXPECT_EQ(holder.GetProperty("holder.n"), n);  // the same object, still an int
  EXPECT_EQ(holder.GetValueInt("holder.n"), 7);
  EXPECT_THAT(asserts.Texts(), IsEmpty());
  // "seven" cannot be parsed as an int, so the call reports and the earlier 7 stays.
  holder.SetValueString("holder.n", "seven");
  EXPECT_THAT(asserts.Texts(),
              ElementsAre("cl_PropertyHolder : change property failed in SetValueString"));
  EXPECT_EQ(holder.GetValueInt("holder.n"), 7);

  // Drops the report from the by-name failure, so the last check judges only the two calls by
  // identifier.
  asserts.Clear();
  holder.SetValueFloat(Id("holder.n"), 2.5f);
  EXPECT_EQ(holder.GetValueInt("holder.n"), 2);    // the int property truncates
  holder.SetValueString(Id("holder.n"), "seven");  // fails silently by identifier
  EXPECT_EQ(holder.GetValueInt("holder.n"), 2);
  EXPECT_THAT(asserts.Texts(), IsEmpty());
}

TEST(PropertyHolderAccess, EachSetterCreatesItsScalarClass) {
  // The wide text ends with a 0 because its setter takes no length; the blob bytes need none,
  // since their size is passed.
  unsigned short const wide[] = {u'a', u'b', 0};
  unsigned char const bytes[] = {9, 8};
  tHolder holder;
  holder.SetValueInt(Id("holder.c.int"), 1);
  holder.SetValueFloat("holder.c.float", 1.5f);
  holder.SetValueString("holder.c.text", "t");
  holder.SetValueUnicodeString(Id("holder.c.wide"), wide);
  holder.SetValueBLOB("holder.c.blob", bytes, 2);
  // A null text is stored as an empty string, not refused, and so counts as one of the six
  // properties below.
  holder.SetValueString(Id("holder.c.null"), nullptr);
  EXPECT_TRUE(IsExactly(holder.GetProperty("holder.c.int"), cl_IntProperty::m_cs));
  EXPECT_TRUE(IsExactly(holder.GetProperty("holder.c.float"), cl_FloatProperty::m_cs));
  EXPECT_TRUE(IsExactly(holder.GetProperty("holder.c.text"), cl_StringProperty::m_cs));
  EXPECT_TRUE(IsExactly(holder.GetProperty("holder.c.wide"), cl_UnicodeStringProperty::m_cs));
  auto const* blob = static_cast<cl_BlobProperty const*>(holder.GetProperty("holder.c.blob"));
  ASSERT_TRUE(IsExactly(blob, cl_BlobProperty::m_cs));
  ASSERT_EQ(blob->GetDataSize(), 2);
  EXPECT_EQ(static_cast<unsigned char const*>(blob->GetData())[1], 8);
  // The blob holds a copy of the bytes, so the caller's array may go away after the call.
  EXPECT_NE(blob->GetData(), bytes);
  EXPECT_STREQ(holder.GetValueString("holder.c.null"), "");
  cl_UnicodeString u;
  EXPECT_TRUE(holder.GetValueUnicodeString("holder.c.wide", u));
  EXPECT_EQ(u, "ab");
  EXPECT_EQ(holder.GetPropertyCount(), 6);
}

TEST(PropertyHolderAccess, FailedChangesReportOnlyInTheByNameForms) {
  // The lambdas below become plain function pointers and so cannot capture anything. Static
  // storage lets them use these arrays all the same.
  static unsigned short const wide[] = {u'x', 0};
  static unsigned char const bytes[] = {1};
  struct Case {
    char const* what;
    void (*set)(tHolder& h);
    char const* report;  // null: silent
  } const cases[] = {
      {"int by name", [](tHolder& h) { h.SetValueInt("holder.f.blob", 1); },
       "cl_PropertyHolder : change property failed in SetValueInt"},
      {"float by name", [](tHolder& h) { h.SetValueFloat("holder.f.blob", 1.0f); },
       "cl_PropertyHolder : change property failed in SetValueFloat"},
      {"string by name", [](tHolder& h) { h.SetValueString("holder.f.blob", "1"); },
       "cl_PropertyHolder : change property failed in SetValueString"},
      {"unicode by name", [](tHolder& h) { h.SetValueUnicodeString("holder.f.blob", wide); },
       "cl_PropertyHolder : change property failed in SetValueUnicodeString"},
      {"int by identifier", [](tHolder& h) { h.SetValueInt(Id("holder.f.blob"), 1); }, nullptr},
      {"float by identifier", [](tHolder& h) { h.SetValueFloat(Id("holder.f.blob"), 1.0f); },
       nullptr},
      {"unicode by identifier",
       [](tHolder& h) { h.SetValueUnicodeString(Id("holder.f.blob"), wide); }, nullptr},
      {"blob by name", [](tHolder& h) { h.SetValueBLOB("holder.f.int", bytes, 1); }, nullptr},
      {"blob by identifier", [](tHolder& h) { h.SetValueBLOB(Id("holder.f.int"), bytes, 1); },
       nullptr},
  };
  // Each case gets a new holder with two properties and aims its setter at the one whose class
  // cannot take the value. The blob setter is therefore aimed at the int, the others at the blob.
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    tHolder holder;
    holder.SetValueBLOB("holder.f.blob", bytes, 1);  // takes no number or text
    holder.SetValueInt("holder.f.int", 3);           // takes no blob
    AssertCapture asserts;
    c.set(holder);
    if (c.report) {
      EXPECT_THAT(asserts.Texts(), ElementsAre(c.report));
    } else {
      EXPECT_THAT(asserts.Texts(), IsEmpty());
    }
    // Whether reported or silent, a refused change leaves both the value and the class of the
    // stored properties as they were.
    EXPECT_EQ(holder.GetValueInt("holder.f.int"), 3);
    EXPECT_TRUE(IsExactly(holder.GetProperty("holder.f.blob"), cl_BlobProperty::m_cs));
  }
}

// AddProperty stores the very object it is given and shares its ownership, while ChangeProperty
// only passes its value on. An object that is added must therefore live on the heap; one used for
// a change may be a local.
TEST(PropertyHolderAccess, AddReplacesTheObjectAndChangeKeepsIt) {
  tHolder holder;
  cl_SmartPointer<cl_IntProperty> first(new cl_IntProperty("holder.r", 1));
  cl_SmartPointer<cl_IntProperty> second(new cl_IntProperty("holder.r", 2));
  EXPECT_TRUE(holder.AddProperty(*first));
  EXPECT_TRUE(holder.AddProperty(*second));
  EXPECT_EQ(holder.GetProperty("holder.r"), second.Get());
  EXPECT_EQ(first->GetRefCnt(), 1);  // released by the map
  // One reference is the test's pointer, the other the map's.
  EXPECT_EQ(second->GetRefCnt(), 2);

  // A local object works here only because the holder keeps no reference to it.
  cl_IntProperty change("holder.r", 3);
  EXPECT_TRUE(holder.ChangeProperty(change));
  EXPECT_EQ(holder.GetProperty("holder.r"), second.Get());
  EXPECT_EQ(second->GetValue(), 3);
  EXPECT_EQ(change.GetRefCnt(), 0);  // never entered the map

  // Adding the stored object again keeps it, even when the map holds its
  // only reference.
  auto* only = new cl_IntProperty("holder.only", 4);
  EXPECT_TRUE(holder.AddProperty(*only));
  // Releasing the old entry before taking the new reference would drop the count from 1 to 0 and
  // destroy the object that is being added.
  EXPECT_TRUE(holder.AddProperty(*only));
  EXPECT_EQ(holder.GetProperty("holder.only"), only);
  EXPECT_EQ(only->GetRefCnt(), 1);
  EXPECT_EQ(holder.GetValueInt("holder.only"), 4);
}

TEST(PropertyHolderAccess, PropertiesWithoutIdentifierOrCloneAreRefused) {
  tHolder holder;
  // The cast picks the constructor that takes an identifier; a bare nullptr could also mean a
  // name.
  cl_IntProperty nameless(static_cast<cl_PropertyID const*>(nullptr), 1);
  EXPECT_FALSE(holder.AddProperty(nameless));
  EXPECT_FALSE(holder.ChangeProperty(nameless));
  // The missing identifier is noticed before a map is created.
  EXPECT_EQ(holder.Map(), nullptr);
  cl_Property plain("holder.plain");  // the base class has no clone
  // Nothing is stored under this name yet, so a change would have to store a clone. The base class
  // gives none, and the holder must not fall back to the object itself, which is a local.
  EXPECT_FALSE(holder.ChangeProperty(plain));
  EXPECT_EQ(holder.GetProperty("holder.plain"), nullptr);
}

// Each of the three forms is run twice on a holder of its own: the first call finds the property,
// the second must say that nothing was there.
TEST(PropertyHolderAccess, RemovalFormsSeeTheOwnMap) {
  struct Case {
    char const* form;
    bool (*remove)(tHolder& h);
  } const cases[] = {
      {"by identifier", [](tHolder& h) { return h.RemoveProperty(Id("holder.x")); }},
      {"by name", [](tHolder& h) { return h.RemoveProperty("holder.x"); }},
      {"by property",
       [](tHolder& h) {
         // A string property removes the stored int: only the identifier is matched, not the class
         // or the value.
         cl_StringProperty other("holder.x", cl_String());
         return h.RemoveProperty(other);
       }},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.form);
    tHolder holder;
    holder.SetValueInt("holder.x", 1);
    holder.SetValueInt("holder.y", 2);
    EXPECT_TRUE(c.remove(holder));
    EXPECT_FALSE(c.remove(holder));
    EXPECT_EQ(holder.GetProperty("holder.x"), nullptr);
    EXPECT_EQ(holder.GetPropertyCount(), 1);
  }
  tHolder holder;
  holder.SetValueInt("holder.x", 1);
  holder.ClearPropertys();
  EXPECT_EQ(holder.GetPropertyCount(), 0);
}

TEST(PropertyHolderAccess, String2ValueParsesIntoAnExistingPropertyOnly) {
  tHolder holder;
  holder.SetValueInt("holder.s.int", 0);
  // Null data with size 0 gives an empty blob, enough to have a property whose class cannot be
  // parsed from text.
  holder.SetValueBLOB("holder.s.blob", nullptr, 0);
  EXPECT_TRUE(holder.String2Value("holder.s.int", cl_String("42")));
  EXPECT_EQ(holder.GetValueInt("holder.s.int"), 42);
  EXPECT_FALSE(holder.String2Value("holder.s.blob", cl_String("42")));  // no text form
  // An absent name is not created, because the text alone does not say which property class to
  // use.
  EXPECT_FALSE(holder.String2Value("holder.s.absent", cl_String("42")));
  EXPECT_EQ(holder.GetProperty("holder.s.absent"), nullptr);
}

// Copying goes by AddProperty's rule, not by ChangeProperty's: a name present on both sides takes
// over the source's class as well as its value.
TEST(PropertyHolderAccess, CopyAllPropertiesAddsClonesAndReplaces) {
  tHolder source;
  source.SetValueInt("holder.copy.a", 1);
  source.SetValueString("holder.copy.b", "b");
  // The map takes the only reference to the new object, so nothing else has to release it.
  source.AddProperty(*new cl_Property("holder.copy.plain"));  // cannot be cloned
  tHolder target;
  target.SetValueString("holder.copy.a", "replaced");
  target.SetValueInt("holder.copy.kept", 9);
  target.CopyAllProperties(source);

  // The target had a and kept; b is added, a is replaced in place, and the property without a
  // clone is skipped: 3.
  EXPECT_EQ(target.GetPropertyCount(), 3);
  cl_Property const* a = target.GetProperty("holder.copy.a");
  EXPECT_TRUE(IsExactly(a, cl_IntProperty::m_cs));  // replaced, not converted
  EXPECT_NE(a, source.GetProperty("holder.copy.a"));
  // The clone belongs to the target's map alone, so later changes in one holder do not show in the
  // other.
  EXPECT_EQ(a->GetRefCnt(), 1);
  EXPECT_STREQ(target.GetValueString("holder.copy.b"), "b");
  EXPECT_EQ(target.GetValueInt("holder.copy.kept"), 9);
  EXPECT_EQ(target.GetProperty("holder.copy.plain"), nullptr);

  // Onto itself: every property is replaced by a copy of itself.
  cl_Property const* before = target.GetProperty("holder.copy.a");
  target.CopyAllProperties(target);
  EXPECT_EQ(target.GetPropertyCount(), 3);
  // Only the address is compared, as the old object is gone by now. The clone must be made while
  // the old one still lives, or it could be given the same address.
  EXPECT_NE(target.GetProperty("holder.copy.a"), before);
  EXPECT_EQ(target.GetValueInt("holder.copy.a"), 1);
  EXPECT_EQ(target.GetValueInt("holder.copy.kept"), 9);

  // An empty source adds nothing and also clears nothing in the target.
  tHolder empty;
  target.CopyAllProperties(empty);
  EXPECT_EQ(target.GetPropertyCount(), 3);
}

// Applies a whole map as changes: a name that exists is converted into its stored class, a new
// name is added as a clone, and a refused entry does not stop the ones after it.
TEST(PropertyHolderAccess, ChangePropertyMapChangesWhatItCanInMapOrder) {
  tHolder holder;
  holder.SetValueInt("holder.m.int", 1);
  holder.SetValueBLOB("holder.m.blob", nullptr, 0);
  cl_PropertyMap changes;
  changes.AddProperty(*new cl_StringProperty("holder.m.int", cl_String("5")));
  changes.AddProperty(*new cl_IntProperty("holder.m.blob", 1));  // a blob takes no int
  changes.AddProperty(*new cl_FloatProperty("holder.m.new", 0.25f));
  // The result is true although the blob refused its int, so it does not tell a caller that each
  // entry was taken.
  EXPECT_TRUE(holder.ChangePropertyMap(changes));
  // The text "5" was parsed into the existing int property.
  EXPECT_EQ(holder.GetValueInt("holder.m.int"), 5);
  EXPECT_TRUE(IsExactly(holder.GetProperty("holder.m.blob"), cl_BlobProperty::m_cs));
  EXPECT_EQ(holder.GetValueFloat("holder.m.new"), 0.25f);
  // The holder stored a clone, so the map of changes keeps sole ownership of its own property.
  EXPECT_NE(holder.GetProperty("holder.m.new"), changes.GetProperty("holder.m.new"));
}

// ---------------------------------------------------------------------------
// Change callbacks

class tWatchedHolder : public cl_PropertyHolder {
 public:
  // The table is static, so each further instance registers the same names again. That is harmless
  // because the first registration of a name wins.
  explicit tWatchedHolder(bool enabled) {
    RegisterChangePropertyCallback(ms_Callbacks, "watched", Callback(&tWatchedHolder::OnWatched));
    // A second registration for the same name is ignored.
    RegisterChangePropertyCallback(ms_Callbacks, Id("watched"), Callback(&tWatchedHolder::OnOther));
    // A name may be registered without a function; changing it must then call nothing instead of
    // going through a null pointer.
    RegisterChangePropertyCallback(ms_Callbacks, "watched.null", nullptr);
    EnablePropertyCallbacks(enabled);
  }
  void Enable(bool enabled) { EnablePropertyCallbacks(enabled); }

  std::vector<std::string> m_Seen;

 protected:
  // Turns a member pointer of this class into the base class's callback type, which needs an
  // explicit cast. Such a pointer may be called only on an object that really is a tWatchedHolder,
  // so the table must not be shared with other holder classes.
  static t_PropertyCallback Callback(bool (tWatchedHolder::*f)(cl_Property const&)) {
    return static_cast<t_PropertyCallback>(f);
  }
  // The base class reaches the table through this override; without it, enabling callbacks has no
  // effect.
  t_CallbackMap* GetCallbackMap() override { return &ms_Callbacks; }
  // Notes the value at the moment of the call, so m_Seen shows the order and number of the runs as
  // well as the values.
  bool OnWatched(cl_Property const& p) {
    cl_String text;
    p.Value2String(text);
    m_Seen.push_back(std::string("watched=") + text.GetBuffer());
    return false;  // ignored
  }
  // An entry "other" in m_Seen would show that the later registration had replaced the first.
  bool OnOther(cl_Property const&) {
    m_Seen.emplace_back("other");
    return true;
  }
  static inline t_CallbackMap ms_Callbacks;
};

// The same callback must run whichever way a change comes in: setter by name, setter by
// identifier, parsed text or ChangeProperty. Creating the property through a setter counts as a
// change too.
TEST(PropertyHolderCallbacks, RunOncePerSuccessfulChange) {
  tWatchedHolder holder(true);
  holder.SetValueInt("watched", 1);  // creates the property
  holder.SetValueInt("watched", 2);
  holder.SetValueInt(Id("watched"), 3);
  {
    AssertCapture asserts;
    holder.SetValueString("watched", "no number");  // fails: no callback
  }
  EXPECT_TRUE(holder.String2Value("watched", cl_String("4")));
  cl_IntProperty five("watched", 5);
  EXPECT_TRUE(holder.ChangeProperty(five));
  holder.SetValueInt("watched.null", 1);   // registered without a function
  holder.SetValueInt("watched.other", 1);  // not registered
  EXPECT_THAT(holder.m_Seen,
              ElementsAre("watched=1", "watched=2", "watched=3", "watched=4", "watched=5"));

  // Adding and copying are no changes.
  holder.m_Seen.clear();
  // Replaces the stored object with the value 6, without a call.
  holder.AddProperty(*new cl_IntProperty("watched", 6));
  tWatchedHolder other(false);
  other.SetValueInt("watched", 7);
  holder.CopyAllProperties(other);
  EXPECT_THAT(holder.m_Seen, IsEmpty());
  // The copied 7 did arrive, so the empty list above means silence and not a copy that failed.
  EXPECT_EQ(holder.GetValueInt("watched"), 7);
}

// A holder whose callback adds properties to its own map.
class tGrowingHolder : public cl_PropertyHolder {
 public:
  // Two of the three names used by the test are registered. "grow.c" is left out, so a walk over
  // all three makes exactly two calls.
  tGrowingHolder() {
    RegisterChangePropertyCallback(ms_Callbacks, "grow.a",
                                   static_cast<t_PropertyCallback>(&tGrowingHolder::OnChange));
    RegisterChangePropertyCallback(ms_Callbacks, "grow.b",
                                   static_cast<t_PropertyCallback>(&tGrowingHolder::OnChange));
    EnablePropertyCallbacks(true);
  }
  int m_Calls = 0;
  // Lets the test hand the holder its own map as the list of changes.
  cl_PropertyMap& Own() { return OwnMap(); }

 protected:
  t_CallbackMap* GetCallbackMap() override { return &ms_Callbacks; }
  bool OnChange(cl_Property const&) {
    ++m_Calls;
    for (int i = 0; i < 16; ++i) {
      // The first call adds names ending in 100 to 115 and the second 200 to 215. The ranges do
      // not overlap, so each call adds 16 new entries and replaces none; two calls give the 32
      // expected by the test.
      std::string const name = "grow.added." + std::to_string(m_Calls * 100 + i);
      AddProperty(*new cl_IntProperty(name.c_str(), i));
    }
    return true;
  }
  static inline t_CallbackMap ms_Callbacks;
};

TEST(PropertyHolderCallbacks, ChangingTheOwnMapWhileItIsWalkedIsSafe) {
  // ChangePropertyMap over the holder's own map, whose callbacks grow the
  // map under the walk (moving its entries).
  tGrowingHolder holder;
  holder.AddProperty(*new cl_IntProperty("grow.a", 1));
  holder.AddProperty(*new cl_IntProperty("grow.b", 2));
  holder.AddProperty(*new cl_IntProperty("grow.c", 3));
  // Each property is changed to its own value, so the values checked at the end must be the ones
  // set here. Walking the live map would be unsound, since a callback can move the entries while
  // the walk still refers to them.
  EXPECT_TRUE(holder.ChangePropertyMap(holder.Own()));
  // Each property there when the walk began was walked once; what the
  // callbacks added was not.
  EXPECT_EQ(holder.m_Calls, 2);
  EXPECT_EQ(holder.GetPropertyCount(), 3 + 32);
  EXPECT_EQ(holder.GetValueInt("grow.a"), 1);
  EXPECT_EQ(holder.GetValueInt("grow.b"), 2);
  EXPECT_EQ(holder.GetValueInt("grow.c"), 3);
}

// Changes made while callbacks are off are not made up for later: after enabling, only the value 4
// is seen, not the earlier 1, 2 and 3.
TEST(PropertyHolderCallbacks, NeverRunWhileDisabled) {
  tWatchedHolder holder(false);
  holder.SetValueInt("watched", 1);
  holder.SetValueInt("watched", 2);
  EXPECT_TRUE(holder.String2Value("watched", cl_String("3")));
  EXPECT_THAT(holder.m_Seen, IsEmpty());
  holder.Enable(true);
  holder.SetValueInt("watched", 4);
  holder.Enable(false);
  holder.SetValueInt("watched", 5);
  EXPECT_THAT(holder.m_Seen, ElementsAre("watched=4"));
}

TEST(PropertyHolderCallbacks, EnabledWithoutTableRunsNothing) {
  // This class does not override GetCallbackMap, so enabled callbacks must cope with the base
  // class having no table to offer.
  class tNoTable : public cl_PropertyHolder {
   public:
    tNoTable() { EnablePropertyCallbacks(true); }
  } holder;
  holder.SetValueInt("watched", 1);
  holder.SetValueInt("watched", 2);
  EXPECT_EQ(holder.GetValueInt("watched"), 2);
}

// ---------------------------------------------------------------------------
// Saving and loading

TEST(PropertyHolderLoading, MergeKeepsTheMapThatTheConstructorBuilt) {
  // The constructor gives each such holder P with the text "p-default" and Q with 17, so a loaded
  // object has both before its data is merged. The saved holder differs in three ways: P has
  // another class, Q is absent and R is extra.
  cl_SmartPointer<tPresetHolder> saved(new tPresetHolder);
  saved->AddProperty(*new cl_IntProperty("P", 41));  // an int now, replacing the string
  saved->RemoveProperty("Q");
  saved->AddProperty(*new cl_FloatProperty("R", 1.5f));
  bool ok = false;
  auto const bytes = SaveBytes({saved}, SF_Versioning | SF_ObjectSizes, &ok);
  ASSERT_TRUE(ok);

  tLoaded const loaded = LoadBytes(bytes);
  ASSERT_TRUE(loaded.ok) << loaded.text;
  auto* holder = loaded.Root<tPresetHolder>(0);
  ASSERT_NE(holder, nullptr);
  // The loaded values were moved into the map the constructor built, so pointers taken to that map
  // during construction still hold.
  EXPECT_EQ(holder->Map(), holder->m_pConstructedMap);
  // The map from the stream serves only until the merge and must be let go afterwards; the count
  // of 1 shows that the holder alone owns the remaining map.
  EXPECT_EQ(holder->Map()->GetLoadedMap(), nullptr);
  EXPECT_EQ(holder->Map()->GetRefCnt(), 1);
  EXPECT_EQ(holder->GetPropertyCount(), 3);
  // P: the constructor's string property, with the saved value in its class.
  EXPECT_EQ(holder->GetProperty("P"), holder->m_pConstructedP);
  // The saved int 41 was converted into the string property, as a setter would do it.
  EXPECT_STREQ(holder->GetValueString("P"), "41");
  // Q: not in the save, unchanged.
  EXPECT_EQ(holder->GetValueInt("Q"), 17);
  // R: added from the save.
  EXPECT_TRUE(IsExactly(holder->GetProperty("R"), cl_FloatProperty::m_cs));
  EXPECT_EQ(holder->GetValueFloat("R"), 1.5f);
  EXPECT_EQ(holder->GetProperty("R")->GetPropertyID(), Id("R"));

  // Callbacks are enabled, but the merge ran none.
  EXPECT_EQ(holder->m_Calls, 0);
  // A later change does run the callback, so the zero above was not caused by callbacks being off.
  holder->SetValueInt("P", 1);
  EXPECT_EQ(holder->m_Calls, 1);
}

TEST(PropertyHolderLoading, NoStoredMapKeepsThePreviousOne) {
  cl_SmartPointer<tPresetHolder> saved(new tPresetHolder);
  // Without a map, the saved record names none. Loading must not read that as an order to empty
  // the new holder.
  saved->DropMap();
  tLoaded const loaded = LoadBytes(SaveBytes({saved}));
  ASSERT_TRUE(loaded.ok) << loaded.text;
  auto* holder = loaded.Root<tPresetHolder>(0);
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(holder->Map(), holder->m_pConstructedMap);
  EXPECT_EQ(holder->GetPropertyCount(), 2);
  EXPECT_STREQ(holder->GetValueString("P"), "p-default");
}

TEST(PropertyHolderLoading, PlainHolderTakesTheLoadedMap) {
  unsigned char const blob[] = {7, 7};
  // Unlike tPresetHolder, a plain holder builds no map in its constructor, so there is nothing to
  // merge into and the loaded map can be taken as it is.
  cl_SmartPointer<cl_PropertyHolder> saved(new cl_PropertyHolder);
  saved->SetValueInt("plain.i", -3);
  saved->SetValueString("plain.s", "text");
  saved->SetValueBLOB("plain.b", blob, 2);
  // Saved as a second root to show that a holder without a map loads beside one that has a map and
  // stays empty.
  cl_SmartPointer<cl_PropertyHolder> empty(new cl_PropertyHolder);
  tLoaded const loaded = LoadBytes(SaveBytes({saved, empty}, SF_Versioning | SF_ObjectSizes));
  ASSERT_TRUE(loaded.ok) << loaded.text;
  auto* holder = loaded.Root<cl_PropertyHolder>(0);
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(holder->GetPropertyCount(), 3);
  EXPECT_EQ(holder->GetValueInt("plain.i"), -3);
  EXPECT_STREQ(holder->GetValueString("plain.s"), "text");
  EXPECT_TRUE(IsExactly(holder->GetProperty("plain.b"), cl_BlobProperty::m_cs));
  auto* none = loaded.Root<cl_PropertyHolder>(1);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->GetPropertyCount(), 0);
}

// The holder's map link names an identifier: it is not taken for a map.
TEST(PropertyHolderLoading, MapLinkToAnotherClassKeepsThePreviousMap) {
  // The arguments are the classes by index, the objects with their class index, the records by
  // object, and the roots. Object 1 is thus the tPresetHolder and object 2 the identifier, and the
  // holder's record consists of one link to object 2.
  auto const bytes = SizedStream(
      {{0, "tPresetHolder"}, {1, "cl_PropertyID"}}, {{1, 0}, {2, 1}},
      {{2, IdentifierData("not a map")}, {1, Bytes().i32(2)}},  // m_spOwnMap: link to object 2
      {1, 2});
  tLoaded const loaded = LoadBytes(bytes);
  // A link to an object of the wrong class does not fail the load; it is treated as if no map had
  // been stored.
  ASSERT_TRUE(loaded.ok) << loaded.text;
  auto* holder = loaded.Root<tPresetHolder>(0);
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(holder->Map(), holder->m_pConstructedMap);
  EXPECT_EQ(holder->GetValueInt("Q"), 17);
  EXPECT_EQ(loaded.roots[1]->GetRefCnt(), 1);  // the identifier is held by the list only
}

// A damaged save names one stored map for two holders: each still ends with
// a map of its own, filled with the values of the map its record names.
TEST(PropertyHolderLoading, HoldersNamingOneStoredMapEachEndWithTheirOwn) {
  // Both directions are tried, because the holder whose record is changed may come before or after
  // the one that really owns the map.
  for (int redirected : {0, 1}) {
    SCOPED_TRACE(redirected);
    cl_SmartPointer<cl_PropertyHolder> plain[] = {new cl_PropertyHolder, new cl_PropertyHolder};
    cl_SmartPointer<tPresetHolder> preset[] = {new tPresetHolder, new tPresetHolder};
    for (int i = 0; i < 2; ++i) {
      // The values differ by holder (30 and 31, 40 and 41, 50 and 51), so each one read back tells
      // whose map it came from.
      plain[i]->SetValueInt("shared.n", 30 + i);
      plain[i]->AddProperty(*new tChartProperty("shared.chart", i ? "one" : "zero"));
      preset[i]->SetValueInt("Q", 40 + i);
      preset[i]->SetValueInt("R", 50 + i);  // not built by the constructor
    }
    tLoaded const plainLoad =
        LoadBytes(OneMapForTwoHolders(SaveBytes({plain[0], plain[1]}), redirected));
    tLoaded const presetLoad =
        LoadBytes(OneMapForTwoHolders(SaveBytes({preset[0], preset[1]}), redirected));
    ASSERT_TRUE(plainLoad.ok) << plainLoad.text;
    ASSERT_TRUE(presetLoad.ok) << presetLoad.text;
    // With redirected 0, the first holder's record is pointed at the second holder's map, so named
    // is 1: both holders then read 31 and "one", and the preset ones 41 and 51.
    int const named = 1 - redirected;  // whose map both records name

    auto* a = plainLoad.Root<cl_PropertyHolder>(0);
    auto* b = plainLoad.Root<cl_PropertyHolder>(1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    for (cl_PropertyHolder* holder : {a, b}) {
      EXPECT_EQ(holder->GetValueInt("shared.n"), 30 + named);
      auto const* chart = static_cast<tChartProperty const*>(holder->GetProperty("shared.chart"));
      ASSERT_TRUE(IsExactly(chart, tChartProperty::m_cs));
      EXPECT_STREQ(chart->m_Text.GetBuffer(), named ? "one" : "zero");
    }
    // Not one map, and no property object in both.
    EXPECT_NE(a->GetProperty("shared.n"), b->GetProperty("shared.n"));
    EXPECT_NE(a->GetProperty("shared.chart"), b->GetProperty("shared.chart"));
    // A change through one holder must stay out of the other, which would fail if they shared the
    // map or the property object.
    a->SetValueInt("shared.n", 7);
    EXPECT_EQ(b->GetValueInt("shared.n"), 30 + named);

    for (std::size_t i = 0; i < 2; ++i) {
      auto* holder = presetLoad.Root<tPresetHolder>(i);
      ASSERT_NE(holder, nullptr);
      // The preset holders merge, so each keeps its constructed map and its own P object and takes
      // only the values from the shared stored map.
      EXPECT_EQ(holder->Map(), holder->m_pConstructedMap);
      EXPECT_EQ(holder->Map()->GetLoadedMap(), nullptr);
      EXPECT_EQ(holder->GetProperty("P"), holder->m_pConstructedP);
      EXPECT_EQ(holder->GetValueInt("Q"), 40 + named);
      EXPECT_EQ(holder->GetValueInt("R"), 50 + named);
    }
    // The constructor does not build R, so it has to be added from the one stored map to both
    // holders. Each needs an object of its own.
    EXPECT_NE(presetLoad.Root<tPresetHolder>(0)->GetProperty("R"),
              presetLoad.Root<tPresetHolder>(1)->GetProperty("R"));
  }
}

// A damaged save stores one holder in several records, each naming a map.
// Whatever the records name, no map is left holding itself (it would outlive
// everything that refers to it), and the holder keeps a map of its own.
TEST(PropertyHolderLoading, HolderInSeveralRecordsLeavesNoMapHoldingItself) {
  // A link of 3 or 4 names one of two stored maps, and 0 names none. The cases vary how often the
  // holder meets the same map again and whether another one comes between.
  struct {
    char const* name;
    std::vector<std::uint32_t> links;  // the map link of each record of the holder
  } const cases[] = {
      {"the same map twice", {3, 3}},
      {"one map, then another, each twice", {4, 4, 3, 3}},
      {"back and forth", {3, 4, 3, 4}},
      {"one map, then none", {3, 3, 0}},
  };
  // The plain holder takes over a loaded map while the preset one merges it into its own, so the
  // two can form a cycle in different ways.
  for (char const* holderClass : {"cl_PropertyHolder", "tPresetHolder"}) {
    for (auto const& c : cases) {
      SCOPED_TRACE(std::string(holderClass) + ": " + c.name);
      std::vector<tRecord> records = {{3, Bytes().i32(0)}, {4, Bytes().i32(0)}};  // empty maps
      for (std::uint32_t link : c.links) records.push_back({1, Bytes().i32(link)});
      // Object 1 is the holder, 3 and 4 are the maps. The maps are roots too, so the test can get
      // at them after the load.
      auto const bytes = SizedStream({{0, holderClass}, {1, "cl_PropertyMap"}},
                                     {{1, 0}, {3, 1}, {4, 1}}, records, {1, 3, 4});
      // Weak pointers watch the maps without keeping them alive. They are declared outside the
      // inner block so that they outlive the loaded objects.
      cl_WeakPointer<cl_PropertyMap> maps[2];
      {
        tLoaded const loaded = LoadBytes(bytes);
        ASSERT_TRUE(loaded.ok) << loaded.text;
        ASSERT_NE(loaded.Root<cl_PropertyHolder>(0), nullptr);
        maps[0] = loaded.Root<cl_PropertyMap>(1);
        maps[1] = loaded.Root<cl_PropertyMap>(2);
        // Null for the plain holder class, so this check applies only to the preset one.
        if (auto* preset = loaded.Root<tPresetHolder>(0)) {
          EXPECT_EQ(preset->Map(), preset->m_pConstructedMap);
        }
        for (auto const& map : maps) {
          if (map.Get()) {
            // A map that still referred to itself here would keep its own count above zero.
            EXPECT_EQ(map->GetLoadedMap(), nullptr);
          }
        }
      }
      // With the loaded objects gone, nothing outside refers to the maps, so both must have been
      // destroyed.
      EXPECT_EQ(maps[0].Get(), nullptr);
      EXPECT_EQ(maps[1].Get(), nullptr);
    }
  }
}

// ---------------------------------------------------------------------------
// Template maps

TEST(PropTempHolderTemplates, TemplatesAnswerInSearchOrder) {
  // The templates are declared before the holder, so they are destroyed after it. Both names are
  // stored in two maps with different objects, so each lookup shows which template answered first.
  cl_PropertyMap t1;
  cl_PropertyMap t2;
  cl_PropertyMap t3;
  t1.AddProperty(*new cl_IntProperty("tmpl.x", 1));
  t2.AddProperty(*new cl_IntProperty("tmpl.x", 2));
  t2.AddProperty(*new cl_IntProperty("tmpl.y", 2));
  t3.AddProperty(*new cl_IntProperty("tmpl.y", 3));
  cl_PropTempHolder holder;
  // A const reference picks the const lookup, which looks only in the holder's own map and ignores
  // the templates.
  cl_PropertyHolder const& constHolder = holder;
  EXPECT_TRUE(holder.AttachTemplatePropMap(t1));
  EXPECT_TRUE(holder.AttachTemplatePropMap(t2));
  EXPECT_TRUE(holder.AttachTemplatePropMap(t3));

  EXPECT_EQ(holder.GetProperty("tmpl.x"), t1.GetProperty("tmpl.x"));
  EXPECT_EQ(holder.GetProperty(Id("tmpl.y")), t2.GetProperty("tmpl.y"));
  EXPECT_EQ(constHolder.GetProperty("tmpl.x"), nullptr);
  // Attached templates do not add to the count.
  EXPECT_EQ(holder.GetPropertyCount(), 0);

  // The last map takes the detached one's place: t3, t2.
  EXPECT_TRUE(holder.DetachTemplatePropMap(t1));
  EXPECT_EQ(holder.GetProperty("tmpl.x"), t2.GetProperty("tmpl.x"));
  // t2 answered for this name before. With t3 moved to the front, detaching t1 changes the answer
  // for a name that t1 did not even contain.
  EXPECT_EQ(holder.GetProperty("tmpl.y"), t3.GetProperty("tmpl.y"));
  EXPECT_EQ(constHolder.GetProperty(Id("tmpl.x")), nullptr);

  // The own map comes first, for both lookups.
  holder.SetValueInt("tmpl.x", 10);
  EXPECT_EQ(holder.GetProperty("tmpl.x"), constHolder.GetProperty("tmpl.x"));
  EXPECT_EQ(holder.GetValueInt("tmpl.x"), 10);
  EXPECT_EQ(holder.GetProperty("tmpl.absent"), nullptr);
}

TEST(PropTempHolderTemplates, DetachFindsTheFirstAttachment) {
  cl_PropertyMap t1;
  cl_PropertyMap never;
  t1.AddProperty(*new cl_IntProperty("tmpl.z", 1));
  cl_PropTempHolder holder;
  EXPECT_FALSE(holder.DetachTemplatePropMap(never));
  holder.AttachTemplatePropMap(t1);
  // The same map may be attached twice, and then needs two detaches. The first leaves the lookup
  // working through the other entry; a third finds nothing.
  holder.AttachTemplatePropMap(t1);
  EXPECT_TRUE(holder.DetachTemplatePropMap(t1));
  EXPECT_EQ(holder.GetProperty("tmpl.z"), t1.GetProperty("tmpl.z"));
  EXPECT_TRUE(holder.DetachTemplatePropMap(t1));
  EXPECT_EQ(holder.GetProperty("tmpl.z"), nullptr);
  EXPECT_FALSE(holder.DetachTemplatePropMap(t1));
}

TEST(PropTempHolderTemplates, NullIdentifierIsReported) {
  cl_PropTempHolder holder;
  AssertCapture asserts;
  // The cast picks the overload by identifier over the one by name. After the report the call
  // still returns null.
  EXPECT_EQ(holder.GetProperty(static_cast<cl_PropertyID const*>(nullptr)), nullptr);
  EXPECT_THAT(asserts.Texts(), ElementsAre("pID"));
}

// ---------------------------------------------------------------------------
// Threads

constexpr std::size_t kHolderRounds = 48;
// The names are built at compile time, so they are ready when the class records below take
// pointers to them, whatever order the static objects are initialized in.
constexpr auto kRaceHolderNames = ::orvan::test::ClassNames<kHolderRounds>("tRaceHolder");

/// A game object class of its own per round: properties in its map and an
/// automatic member of its own, declared with the host's unlocked flag
/// pattern.
template <int N>
class tRaceHolder : public cl_PropertyHolder {
  ORVAN_TEST_CLASS_MEMBERS(tRaceHolder)
  tRaceHolder() {
    SetValueInt("race.holder.level", N);
    SetValueString("race.holder.name", "name");
  }
  int m_Level = N;

 protected:
  // As a static member of a template, this flag exists once for each N, so each round starts with
  // its class list unbuilt.
  static inline bool ms_AutoSerializeInit = false;
  void InitAutoSerialize() override {
    // The flag is a plain bool without a lock, so building the list just once under several
    // threads depends on how this method is called. That is what the test puts under load.
    if (ms_AutoSerializeInit) return;
    cl_PropertyHolder::InitAutoSerialize();
    ms_AutoSerializeInit = true;
    RegisterAutoSerializeable(m_cs.m_AutoSerializeMembers, &m_Level, "m_Level");
  }
  ORVAN_AUTO_PASSES(cl_PropertyHolder)
};
// Each N has a record of its own and with it a member list of its own. One class can be saved for
// the first time only once in a process, so repeating the race takes many classes.
template <int N>
st_ObjectCreateStruct tRaceHolder<N>::m_cs(kRaceHolderNames[N].data(),
                                           &tRaceHolder<N>::CreateInstance,
                                           &cl_PropertyHolder::m_cs, 0);

// Gives 1 for a list built once, 2 or more if a member was registered again, and 0 if the list was
// not built.
int CountMembers(st_ObjectCreateStruct const& record, char const* name) {
  auto const& list = record.m_AutoSerializeMembers;
  return static_cast<int>(std::count_if(list.begin(), list.end(), [name](cl_AutoSerialize* d) {
    return std::strcmp(d->GetName(), name) == 0;
  }));
}

struct tHolderRound {
  int levels;                                     // "m_Level" in the round's class list
  std::vector<std::vector<unsigned char>> saves;  // one per thread
};

template <int N>
tHolderRound RaceHolderSaves(int threads) {
  std::vector<cl_SmartPointer<cl_Serializeable>> holders;
  // The holders are made before the threads start, so that only the saving runs in parallel.
  for (int i = 0; i < threads; ++i) holders.emplace_back(new tRaceHolder<N>);
  tHolderRound round;
  // Sized beforehand so that each thread writes to its own element and the vector does not move
  // under them.
  round.saves.resize(static_cast<std::size_t>(threads));
  ::orvan::test::RunTogether(threads, [&](int t) {
    round.saves[t] = SaveBytes({holders[t]}, SF_Versioning | SF_ObjectSizes);
  });
  // Counted after the threads have run, when the list no longer changes.
  round.levels = CountMembers(tRaceHolder<N>::m_cs, "m_Level");
  return round;
}

template <int... N>
std::vector<tHolderRound> RaceEveryHolderClass(std::integer_sequence<int, N...>) {
  // A braced list evaluates its elements from left to right, so the rounds run one after another
  // and result n belongs to name n. Arguments of an ordinary function call would have no fixed
  // order.
  return {RaceHolderSaves<N>(::orvan::test::RaceThreads())...};  // in order of N
}

// Threads that save the first objects of fresh holder classes at the same
// moment. Every class list, the holder's with its one "m_spOwnMap" and the
// identifier's among them, is built once, so every later save of a class has
// one layout: all threads wrote the same bytes.
TEST(PropertyHolderThreads, FirstSavesBuildEveryMemberListOnce) {
  std::vector<tHolderRound> const rounds =
      RaceEveryHolderClass(std::make_integer_sequence<int, kHolderRounds>{});
  EXPECT_EQ(CountMembers(cl_PropertyHolder::m_cs, "m_spOwnMap"), 1);
  // The size is checked besides the name, to catch a stray entry under any other name.
  EXPECT_EQ(cl_PropertyHolder::m_cs.m_AutoSerializeMembers.size(), 1u);
  EXPECT_EQ(CountMembers(cl_PropertyID::m_cs, "m_Name"), 1);
  EXPECT_EQ(CountMembers(cl_PropertyID::m_cs, "m_HashKey"), 1);
  for (std::size_t n = 0; n < rounds.size(); ++n) {
    SCOPED_TRACE(kRaceHolderNames[n].data());
    EXPECT_EQ(rounds[n].levels, 1);
    // Empty saves would compare equal to each other and let the next check pass without proving
    // anything.
    ASSERT_FALSE(rounds[n].saves.front().empty());
    // The holders of one round have equal contents, so a difference in the bytes can only come
    // from a thread that saved with a partly built or doubled list.
    for (auto const& save : rounds[n].saves) EXPECT_EQ(save, rounds[n].saves.front());
  }
}

}  // namespace
}  // namespace orvan::kernel::test
