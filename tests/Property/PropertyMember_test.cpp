/*
 * Exercises properties that stand for something outside themselves: an int, a bool, a narrow or a
 * unicode string, or a member function of an object. Values are driven in through the holder by
 * name, through the property itself, through Set from another property, and through a save
 * followed by a load. Int and bool properties keep a cached copy beside the bound variable, so
 * many tests change one side and check which one a read, a clone or a save takes. String
 * properties use the bound string directly and own one only when they had to allocate it. Two
 * small holder classes bind properties to their own fields; the other tests mostly bind to locals.
 */
#include "Property/PropertyHolder.h"
#include "Property/PropertyMember.h"
#include "Property/ScalarProperty.h"
#include "property_fixtures.h"
#include "support/capture.h"
#include "tracedheap_p.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace orvan::kernel::test {
namespace {

using ::testing::ElementsAre;

// True when `p` is of exactly the class that `record` describes. A null property answers false, so
// a clone that was not made fails the check instead of being dereferenced.
bool Is(cl_Property const* p, st_ObjectCreateStruct const& record) {
  return p && cl_Root::IsExactKindOf(p->GetCreateStruct(), &record);
}

cl_UnicodeString Wide(char const* text) { return cl_UnicodeString(text); }

// The temporary cl_String lives until the return value is built, so its buffer is copied into the
// std::string before it goes.
std::string Narrow(cl_UnicodeString const& text) { return cl_String(text).GetBuffer(); }

using t_Make = std::function<cl_Property*()>;

/// Whether `object` lies in a live heap block. Root objects made with new sit
/// in the traced heap, whose table keeps them reachable for the leak checker,
/// so ownership is checked by asking the table instead.
bool IsLive(void const* object) {
  // The lookup fills in the block's start and size, but just its yes or no answer matters here.
  // The address is not dereferenced, so asking about freed memory is allowed.
  void const* start = nullptr;
  std::size_t size = 0;
  return ::orvan::detail::FindTracedBlock(object, start, size);
}

/// A holder that exposes its own fields and a member function as properties,
/// the way engine objects do.
class tMemberHolder : public cl_PropertyHolder {
  ORVAN_TEST_CLASS_MEMBERS(tMemberHolder)
  tMemberHolder() : m_Label("label"), m_Title("title") {
    // The fields are initialised before this body runs, so each property binds to a field that
    // already has its starting value; the cache of M.count, for instance, begins at 4. The
    // pointers to the label, title and press properties are kept so that tests can later check
    // that a load left these very objects in place.
    m_pLabel = new cl_StringMemberProperty("M.label", this, &m_Label);
    m_pTitle = new cl_UnicodeStringMemberProperty("M.title", this, &m_Title);
    // Press belongs to tMemberHolder, so its pointer has to be cast to the general function type.
    // It may then be called only on an object that really is a tMemberHolder, which `this` is.
    cl_FunctionMemberProperty::st_Value press(
        this, static_cast<cl_FunctionMemberProperty::t_Function>(&tMemberHolder::Press));
    // Neither the 0 of a default-made function property nor the -1 of a value freshly built from a
    // function, so a selection of 1 in a test can be traced back to this constructor.
    press.m_Selection = 1;
    press.m_Strings = {cl_String("low"), cl_String("high")};
    m_pPress = new cl_FunctionMemberProperty("M.press", press);
    AddProperty(*new cl_Int32MemberProperty("M.count", this, &m_Count));
    AddProperty(*new cl_BoolMemberProperty("M.on", this, &m_On));
    AddProperty(*m_pLabel);
    AddProperty(*m_pTitle);
    AddProperty(*m_pPress);
  }

  // Counts its calls and returns a result the test chooses, so a test can tell whether the
  // function ran and also whether its answer was passed on.
  bool Press() {
    ++m_Presses;
    return m_PressResult;
  }

  int m_Count = 4;
  bool m_On = false;
  cl_String m_Label;
  cl_UnicodeString m_Title;
  int m_Presses = 0;
  bool m_PressResult = true;
  // Plain pointers that hold no reference. They are valid as long as the holder keeps the
  // properties added in the constructor.
  cl_StringMemberProperty* m_pLabel;
  cl_UnicodeStringMemberProperty* m_pTitle;
  cl_FunctionMemberProperty* m_pPress;
};
st_ObjectCreateStruct tMemberHolder::m_cs("tMemberHolder", &tMemberHolder::CreateInstance,
                                          &cl_PropertyHolder::m_cs, 0);

// ---------------------------------------------------------------------------
// A holder's own fields through saving and loading

TEST(MemberPropertyHolder, WritesThroughToTheFields) {
  cl_SmartPointer<tMemberHolder> holder(new tMemberHolder);
  // A write by name goes through the property into the field at once; no save or separate update
  // step is needed.
  holder->SetValueInt("M.count", 7);
  EXPECT_EQ(holder->m_Count, 7);
  // The fraction is cut off, not rounded: 2.9 becomes 2.
  holder->SetValueFloat("M.count", 2.9f);
  EXPECT_EQ(holder->m_Count, 2);
  holder->SetValueInt("M.on", 3);
  EXPECT_TRUE(holder->m_On);
  EXPECT_TRUE(holder->String2Value("M.on", cl_String("")));
  EXPECT_FALSE(holder->m_On);

  // Narrow and unicode text do not reach string members through the holder.
  AssertCapture asserts;
  holder->SetValueString("M.label", "other");
  holder->SetValueUnicodeString("M.title", Wide("other").GetBuffer());
  EXPECT_STREQ(holder->m_Label.GetBuffer(), "label");
  EXPECT_EQ(Narrow(holder->m_Title), "title");
  // One assertion for each of the two refused writes. The capture has to be created before the
  // first of them, or that assertion would be missed.
  EXPECT_EQ(asserts.All().size(), 2u);

  // A function member accepts every change and ignores it.
  holder->SetValueInt("M.press", 0);
  EXPECT_EQ(holder->m_pPress->GetSelection(), 1);
  EXPECT_EQ(holder->m_Presses, 0);
}

TEST(MemberPropertyHolder, LoadedValuesReachTheFieldsOfTheNewHolder) {
  cl_SmartPointer<tMemberHolder> saved(new tMemberHolder);
  saved->SetValueInt("M.count", 9);
  saved->SetValueInt("M.on", 1);
  // The string properties are written directly, because the holder's own setters refuse them.
  saved->m_pLabel->SetValue(cl_String("saved label"));
  saved->m_pTitle->String2Value(Wide("saved title"));
  // Makes the saved selection and strings differ from what the constructor sets up (1 and two
  // strings). Otherwise the checks after the load could not tell whether the stored or the
  // constructed state won.
  saved->m_pPress->SetSelection(0);
  saved->m_pPress->AddString(cl_String("extra"));

  // The same round trip is run with and without versioning, since the two flag sets are expected
  // to give the same result. The braces turn the enum values into plain unsigned so the list has
  // one element type.
  for (unsigned int flags : {unsigned{SF_ObjectSizes}, unsigned{SF_Versioning | SF_ObjectSizes}}) {
    SCOPED_TRACE(flags);
    bool ok = false;
    auto const bytes = SaveBytes({saved}, flags, &ok);
    ASSERT_TRUE(ok);
    tLoaded const loaded = LoadBytes(bytes);
    ASSERT_TRUE(loaded.ok) << loaded.text;
    // A plain pointer into the loaded graph; `loaded` holds the reference, so the holder must not
    // be used after that goes out of scope.
    auto* holder = loaded.Root<tMemberHolder>(0);
    ASSERT_NE(holder, nullptr);
    // Five and not ten: the loaded properties are merged into those the constructor made instead
    // of being added next to them.
    EXPECT_EQ(holder->GetPropertyCount(), 5);
    EXPECT_EQ(holder->m_Count, 9);
    // The field and the property's cache are separate copies, so both are checked.
    EXPECT_EQ(holder->GetValueInt("M.count"), 9);
    EXPECT_TRUE(holder->m_On);
    EXPECT_STREQ(holder->m_Label.GetBuffer(), "saved label");
    EXPECT_EQ(Narrow(holder->m_Title), "saved title");
    // The merge kept the holder's own, bound properties.
    EXPECT_EQ(holder->GetProperty("M.label"), holder->m_pLabel);
    EXPECT_EQ(holder->GetProperty("M.press"), holder->m_pPress);
    // The function property keeps what the constructor gave it.
    EXPECT_EQ(holder->m_pPress->GetSelection(), 1);
    ASSERT_EQ(holder->m_pPress->GetStringCount(), 2);
    EXPECT_STREQ(holder->m_pPress->GetString(1)->GetBuffer(), "high");
    // Pressing proves that the function and object are still bound. The count is 1 because the new
    // holder started from 0.
    EXPECT_TRUE(holder->m_pPress->SetValue({}));
    EXPECT_EQ(holder->m_Presses, 1);
  }
}

// ---------------------------------------------------------------------------
// Set: which classes each member property takes a value from

struct tSetCase {
  char const* source;
  // Builds the source when the case runs, not when the table is made, so the loop's smart pointer
  // takes charge of it straight away.
  t_Make make;
  bool accepted;
  int after;  // the field afterwards (0/1 for bools)
};

// With no field bound, the value lives in the property's cache alone. The result comes back
// without a reference, and the caller has to take one.
cl_Int32MemberProperty* UnboundInt(int value) {
  auto* p = new cl_Int32MemberProperty;
  p->SetValue(value);
  return p;
}

cl_BoolMemberProperty* UnboundBool(bool value) {
  auto* p = new cl_BoolMemberProperty;
  p->SetValue(value);
  return p;
}

// The table fixes which source classes count. A derived int property is refused although a plain
// one is taken, so being a kind of int is not enough. Bool sources and text that looks like a
// number are refused as well. Floats are cut toward zero: 2.9 gives 2 and -2.9 gives -2.
TEST(MemberPropertySet, IntMemberTakesIntFloatAndIntMember) {
  tSetCase const cases[] = {
      {"int", [] { return new cl_IntProperty("s", 9); }, true, 9},
      {"float", [] { return new cl_FloatProperty("s", 2.9f); }, true, 2},
      {"negative float", [] { return new cl_FloatProperty("s", -2.9f); }, true, -2},
      {"int member", [] { return UnboundInt(11); }, true, 11},
      {"bool", [] { return new cl_BoolProperty("s", true); }, false, 5},
      {"numeric string", [] { return new cl_StringProperty("s", cl_String("8")); }, false, 5},
      {"bool member", [] { return UnboundBool(true); }, false, 5},
      {"derived int", [] { return new tDerivedIntProperty("s", 8); }, false, 5},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.source);
    // No accepted case yields 5, so finding 5 afterwards means that nothing was written.
    int field = 5;
    // Int and bool properties work without an owner object. The property is declared after the
    // field it points to and is therefore destroyed before it.
    cl_Int32MemberProperty target("t", nullptr, &field);
    cl_SmartPointer<cl_Property> source(c.make());
    EXPECT_EQ(target.Set(*source), c.accepted);
    // Field and cache must agree after both outcomes; a refusal that changed just the cache would
    // be caught by the second check.
    EXPECT_EQ(field, c.after);
    EXPECT_EQ(target.GetValue(), c.after);
  }
}

// An int counts as true when it is above zero, not merely when it is nonzero: 3 gives true, while
// -3 and 0 give false. The refused sources all carry a false or zero value, so accepting one by
// mistake would turn the field off and be noticed.
TEST(MemberPropertySet, BoolMemberTakesIntAndBoolMemberButNotBool) {
  tSetCase const cases[] = {
      {"int 3", [] { return new cl_IntProperty("s", 3); }, true, 1},
      {"int -3", [] { return new cl_IntProperty("s", -3); }, true, 0},
      {"int 0", [] { return new cl_IntProperty("s", 0); }, true, 0},
      {"bool member", [] { return UnboundBool(true); }, true, 1},
      {"bool", [] { return new cl_BoolProperty("s", false); }, false, 1},
      {"float", [] { return new cl_FloatProperty("s", 0.0f); }, false, 1},
      {"int member", [] { return UnboundInt(0); }, false, 1},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.source);
    // Starts true, so that a refusal and an accepted "false" differ.
    bool field = true;
    cl_BoolMemberProperty target("t", nullptr, &field);
    cl_SmartPointer<cl_Property> source(c.make());
    EXPECT_EQ(target.Set(*source), c.accepted);
    EXPECT_EQ(field ? 1 : 0, c.after);
    EXPECT_EQ(target.GetValue() ? 1 : 0, c.after);
  }
}

// The property is made without a string, so SetValue allocates one that belongs to the property.
// This gives a source that depends on no outside variable.
cl_StringMemberProperty* OwnedNarrow(char const* text) {
  auto* p = new cl_StringMemberProperty;
  p->SetValue(cl_String(text));
  return p;
}

cl_UnicodeStringMemberProperty* OwnedWide(char const* text) {
  auto* p = new cl_UnicodeStringMemberProperty;
  p->SetValue(Wide(text));
  return p;
}

// Like tSetCase, but for text: `after` is what the field holds at the end, which is still "old"
// when the source was refused.
struct tTextSetCase {
  char const* source;
  t_Make make;
  bool accepted;
  char const* after;
};

// A plain string property is refused even though it carries text; the source has to be a string
// member property itself. One that has no string yet is still a valid source and counts as empty,
// so it clears the field.
TEST(MemberPropertySet, StringMemberTakesOnlyStringMembers) {
  tTextSetCase const cases[] = {
      {"string member", [] { return OwnedNarrow("new"); }, true, "new"},
      {"string member without string", [] { return new cl_StringMemberProperty; }, true, ""},
      {"string", [] { return new cl_StringProperty("s", cl_String("new")); }, false, "old"},
      {"unicode member", [] { return OwnedWide("new"); }, false, "old"},
      {"int", [] { return new cl_IntProperty("s", 1); }, false, "old"},
  };
  // Declared outside the loop so that it outlives every target that names it as owner.
  cl_Serializeable owner;
  for (auto const& c : cases) {
    SCOPED_TRACE(c.source);
    cl_String field("old");
    cl_StringMemberProperty target("t", &owner, &field);
    cl_SmartPointer<cl_Property> source(c.make());
    EXPECT_EQ(target.Set(*source), c.accepted);
    EXPECT_STREQ(field.GetBuffer(), c.after);
  }
}

// The counterpart for unicode text. Together with the narrow table it shows that neither class
// converts from the other.
TEST(MemberPropertySet, UnicodeStringMemberTakesOnlyUnicodeStringMembers) {
  tTextSetCase const cases[] = {
      {"unicode member", [] { return OwnedWide("new"); }, true, "new"},
      {"unicode member without string", [] { return new cl_UnicodeStringMemberProperty; }, true,
       ""},
      {"unicode", [] { return new cl_UnicodeStringProperty("s", Wide("new")); }, false, "old"},
      {"string member", [] { return OwnedNarrow("new"); }, false, "old"},
  };
  cl_Serializeable owner;
  for (auto const& c : cases) {
    SCOPED_TRACE(c.source);
    cl_UnicodeString field("old");
    cl_UnicodeStringMemberProperty target("t", &owner, &field);
    cl_SmartPointer<cl_Property> source(c.make());
    EXPECT_EQ(target.Set(*source), c.accepted);
    EXPECT_EQ(Narrow(field), c.after);
  }
}

// Here it is the target that has no string. Set then refuses even a source of the right class,
// whereas SetValue on the same kind of property would allocate a string and succeed.
TEST(MemberPropertySet, StringMembersWithoutStringRefuse) {
  cl_SmartPointer<cl_Property> narrowSource(OwnedNarrow("new"));
  cl_SmartPointer<cl_StringMemberProperty> narrow(new cl_StringMemberProperty);
  EXPECT_FALSE(narrow->Set(*narrowSource));
  EXPECT_STREQ(narrow->GetValue().GetBuffer(), "");

  cl_SmartPointer<cl_Property> wideSource(OwnedWide("new"));
  cl_SmartPointer<cl_UnicodeStringMemberProperty> wide(new cl_UnicodeStringMemberProperty);
  EXPECT_FALSE(wide->Set(*wideSource));
  EXPECT_EQ(Narrow(wide->GetValue()), "");
}

TEST(MemberPropertySet, FunctionMemberAcceptsAnythingAndChangesNothing) {
  cl_SmartPointer<tMemberHolder> holder(new tMemberHolder);
  cl_FunctionMemberProperty& press = *holder->m_pPress;
  // The sources are deliberately unlike: a number, a text, a blob without data, and a function
  // property that has no function.
  std::vector<t_Make> const sources = {
      [] { return new cl_IntProperty("s", 0); },
      [] { return new cl_StringProperty("s", cl_String("3")); },
      [] { return new cl_BlobProperty("s", nullptr, 0); },
      [] { return new cl_FunctionMemberProperty; },
  };
  for (auto const& make : sources) {
    cl_SmartPointer<cl_Property> source(make());
    EXPECT_TRUE(press.Set(*source));
  }
  EXPECT_EQ(press.GetSelection(), 1);
  EXPECT_EQ(press.GetStringCount(), 2);
  // Accepting a source does not run the function. Running it is left to SetValue and String2Value.
  EXPECT_EQ(holder->m_Presses, 0);
}

// A damaged save names one stored map for two game objects. Each must end
// with its own map, whose member properties write its own fields: the other
// object dies when the load's references go, and a property bound to its
// fields would then write into freed memory.
TEST(MemberPropertyHolder, HoldersNamingOneStoredMapKeepTheirOwnProperties) {
  // Runs all four combinations, because the sharing could go wrong for either record and the freed
  // object could be either one.
  for (int redirected : {0, 1}) {
    for (int survivor : {0, 1}) {
      SCOPED_TRACE("redirected " + std::to_string(redirected) + ", survivor " +
                   std::to_string(survivor));
      cl_SmartPointer<tMemberHolder> saved[] = {new tMemberHolder, new tMemberHolder};
      saved[0]->SetValueInt("M.count", 20);
      saved[1]->SetValueInt("M.count", 21);
      // The holder at index `redirected` is made to name the other holder's map, and the other one
      // keeps its own.
      auto const bytes =
          OneMapForTwoHolders(SaveBytes({saved[0], saved[1]}, SF_ObjectSizes), redirected);
      // An empty result means the bytes could not be altered as wanted, so there would be nothing
      // to test.
      ASSERT_FALSE(bytes.empty());
      cl_SmartPointer<tMemberHolder> kept;
      {
        tLoaded const loaded = LoadBytes(bytes);
        ASSERT_TRUE(loaded.ok) << loaded.text;
        for (std::size_t i = 0; i < 2; ++i) {
          auto* holder = loaded.Root<tMemberHolder>(i);
          ASSERT_NE(holder, nullptr);
          EXPECT_EQ(holder->GetProperty("M.label"), holder->m_pLabel);
          EXPECT_EQ(holder->GetProperty("M.press"), holder->m_pPress);
          // Both took the values of the one map their records name.
          EXPECT_EQ(holder->m_Count, 21 - redirected);
        }
        // Takes its own reference before `loaded` leaves the scope. When that happens the other
        // holder loses its last reference and is destroyed.
        kept = loaded.Root<tMemberHolder>(static_cast<std::size_t>(survivor));
      }
      ASSERT_EQ(kept->GetRefCnt(), 1);  // the other one is gone
      // Were the survivor still using a property bound to the other holder, this write would miss
      // its own field and the checks below would fail.
      kept->SetValueInt("M.count", 5);
      kept->SetValueInt("M.on", 1);
      EXPECT_EQ(kept->m_Count, 5);
      EXPECT_TRUE(kept->m_On);
      EXPECT_EQ(kept->GetValueInt("M.count"), 5);
    }
  }
}

/// A holder whose int and bool fields are automatic members and member
/// properties at once: the field is stored twice, and the merge after loading
/// writes the property's copy over the one the automatic member loaded.
class tAutoFieldHolder : public cl_PropertyHolder {
  ORVAN_TEST_CLASS_MEMBERS(tAutoFieldHolder)
  tAutoFieldHolder() {
    // The same two fields are bound here as properties and registered below as automatic members,
    // which is what makes each of them stored twice.
    AddProperty(*new cl_Int32MemberProperty("A.level", this, &m_Level));
    AddProperty(*new cl_BoolMemberProperty("A.lit", this, &m_Lit));
  }

  // The starting values differ from the 6 and true used in the test, so a load that leaves them
  // untouched shows up.
  int m_Level = 1;
  bool m_Lit = false;

 protected:
  // Shared by the whole class, as is the member list in m_cs. It limits registration to the first
  // call, however many holders are made.
  static inline bool ms_AutoSerializeInit = false;
  void InitAutoSerialize() override {
    // Without this check, each further call would register the same two members again in the
    // shared list.
    if (ms_AutoSerializeInit) return;
    cl_PropertyHolder::InitAutoSerialize();
    ms_AutoSerializeInit = true;
    RegisterAutoSerializeable(m_cs.m_AutoSerializeMembers, &m_Level, "m_Level");
    RegisterAutoSerializeable(m_cs.m_AutoSerializeMembers, &m_Lit, "m_Lit");
  }
  ORVAN_AUTO_PASSES(cl_PropertyHolder)
};
st_ObjectCreateStruct tAutoFieldHolder::m_cs("tAutoFieldHolder", &tAutoFieldHolder::CreateInstance,
                                             &cl_PropertyHolder::m_cs, 0);

// The object writes its fields itself, never through the properties: the
// save must still carry what the fields hold.
TEST(MemberPropertyHolder, FieldsWrittenByTheObjectSurviveALoad) {
  cl_SmartPointer<tMemberHolder> saved(new tMemberHolder);
  // Written past the properties, whose caches still hold 4 and false. A save taken from the cache
  // would bring back 4 instead of 11.
  saved->m_Count = 11;
  saved->m_On = true;
  cl_SmartPointer<tAutoFieldHolder> twice(new tAutoFieldHolder);
  // Here a stale cache would do harm even though the automatic member stores 6 correctly: the
  // merge would then write the property's old 1 over it.
  twice->m_Level = 6;
  twice->m_Lit = true;

  for (unsigned int flags : {unsigned{SF_ObjectSizes}, unsigned{SF_Versioning | SF_ObjectSizes}}) {
    SCOPED_TRACE(flags);
    bool ok = false;
    // The order of the list decides the root numbers after loading: `saved` is 0 and `twice` is 1.
    auto const bytes = SaveBytes({saved, twice}, flags, &ok);
    ASSERT_TRUE(ok);
    tLoaded const loaded = LoadBytes(bytes);
    ASSERT_TRUE(loaded.ok) << loaded.text;
    auto* holder = loaded.Root<tMemberHolder>(0);
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->m_Count, 11);
    EXPECT_TRUE(holder->m_On);
    EXPECT_EQ(holder->GetValueInt("M.count"), 11);
    EXPECT_EQ(holder->GetValueInt("M.on"), 1);
    auto* both = loaded.Root<tAutoFieldHolder>(1);
    ASSERT_NE(both, nullptr);
    EXPECT_EQ(both->m_Level, 6);
    EXPECT_TRUE(both->m_Lit);
  }
}

// ---------------------------------------------------------------------------
// Reading, text input and the cache

TEST(MemberPropertyValues, IntAndBoolReadTheirCache) {
  // Reading an int or bool property answers from the cache, not from the field. The cache is
  // filled at construction and by writes through the property.
  int count = 5;
  cl_Int32MemberProperty number("n", nullptr, &count);
  EXPECT_EQ(number.GetValue(), 5);
  number.SetValue(7);
  EXPECT_EQ(count, 7);
  count = 8;  // changed behind the property's back
  // The field now holds 8 while the cache holds 7, and both getters must answer 7.
  int i = 0;
  float f = 0.0f;
  EXPECT_TRUE(number.GetValueInt(i));
  EXPECT_TRUE(number.GetValueFloat(f));
  EXPECT_EQ(i, 7);
  EXPECT_EQ(f, 7.0f);
  EXPECT_EQ(cl_Int32MemberProperty::GetValue(number), 7);
  // Text input goes the same way as SetValue and updates the field too, so the two copies agree
  // again at -12.
  EXPECT_TRUE(number.String2Value(cl_String("-12")));
  EXPECT_EQ(count, -12);

  bool on = true;
  cl_BoolMemberProperty flag("b", nullptr, &on);
  // The property copied true when it was made, so the reads below still give true or 1.
  on = false;
  EXPECT_TRUE(flag.GetValue());
  EXPECT_TRUE(flag.GetValueInt(i));
  EXPECT_TRUE(flag.GetValueFloat(f));
  EXPECT_EQ(i, 1);
  EXPECT_EQ(f, 1.0f);
  EXPECT_TRUE(cl_BoolMemberProperty::GetValue(flag));

  // Not of the exact class: the defaults.
  cl_IntProperty plain("p", 3);
  EXPECT_EQ(cl_Int32MemberProperty::GetValue(plain), 0);
  EXPECT_FALSE(cl_BoolMemberProperty::GetValue(plain));
  EXPECT_EQ(cl_StringMemberProperty::GetValue(plain), nullptr);
  EXPECT_EQ(cl_UnicodeStringMemberProperty::GetValue(plain), nullptr);
  // None of them answers the string getters.
  cl_String text;
  EXPECT_FALSE(number.GetValueString(text));
  EXPECT_EQ(number.GetValueString(), nullptr);
  EXPECT_FALSE(number.Value2String(text));
}

// Parsing a bool does not reject text: an unknown word such as "yes" is accepted and means false.
// The form "1 - true" is listed because that is how a bool property writes itself as text, so its
// output can be read back.
TEST(MemberPropertyValues, BoolTextInput) {
  struct {
    char const* text;
    bool value;
  } const cases[] = {{"T", true}, {"true", true},   {"t", true},    {"1 - true", true},
                     {"", false}, {"false", false}, {"yes", false}, {"0", false}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    // Starts as the opposite of the expected value, so that the input has to change it.
    bool field = !c.value;
    cl_BoolMemberProperty flag("b", nullptr, &field);
    EXPECT_TRUE(flag.String2Value(cl_String(c.text)));
    EXPECT_EQ(field, c.value);
    EXPECT_EQ(flag.GetValue(), c.value);
  }
}

// A number is read from the start of the text and the rest is ignored, so "12.5" gives the int 12
// and "-3.25" gives -3. The floats used have exact binary forms, which allows comparing with
// EXPECT_EQ.
TEST(MemberPropertyValues, StringMembersParseWithoutChecking) {
  cl_Serializeable owner;
  cl_String narrowField("12.5");
  cl_StringMemberProperty narrow("s", &owner, &narrowField);
  cl_UnicodeString wideField("-3.25");
  cl_UnicodeStringMemberProperty wide("w", &owner, &wideField);
  int i = 99;
  float f = 0.0f;
  EXPECT_TRUE(narrow.GetValueInt(i));
  EXPECT_EQ(i, 12);
  EXPECT_TRUE(narrow.GetValueFloat(f));
  EXPECT_EQ(f, 12.5f);
  EXPECT_TRUE(wide.GetValueInt(i));
  EXPECT_EQ(i, -3);
  EXPECT_TRUE(wide.GetValueFloat(f));
  EXPECT_EQ(f, -3.25f);
  EXPECT_STREQ(cl_StringMemberProperty::GetValue(narrow), "12.5");
  // Compares addresses, not text: the getter returns the buffer of the bound string itself, not a
  // copy.
  EXPECT_EQ(cl_UnicodeStringMemberProperty::GetValue(wide), wideField.GetBuffer());

  // Storing does not require the text to be a number; only the numeric getters interpret it.
  EXPECT_TRUE(narrow.String2Value(cl_String("abc")));
  EXPECT_STREQ(narrowField.GetBuffer(), "abc");
  EXPECT_TRUE(wide.String2Value(Wide("xyz")));
  EXPECT_EQ(Narrow(wideField), "xyz");
  // Narrow text is not taken by the unicode class.
  EXPECT_FALSE(wide.String2Value(cl_String("narrow")));
  EXPECT_EQ(Narrow(wideField), "xyz");
}

TEST(MemberPropertyValues, StringMembersWithoutStringReadAsEmpty) {
  cl_SmartPointer<cl_StringMemberProperty> narrow(new cl_StringMemberProperty);
  cl_SmartPointer<cl_UnicodeStringMemberProperty> wide(new cl_UnicodeStringMemberProperty);
  // The 99s show that the getters really write a zero and do not just leave the output alone while
  // returning true.
  int i = 99;
  float f = 99.0f;
  EXPECT_TRUE(narrow->GetValueInt(i));
  EXPECT_TRUE(narrow->GetValueFloat(f));
  EXPECT_EQ(i, 0);
  EXPECT_EQ(f, 0.0f);
  EXPECT_STREQ(narrow->GetValue().GetBuffer(), "");
  EXPECT_STREQ(cl_StringMemberProperty::GetValue(*narrow), "");
  i = 99;
  EXPECT_TRUE(wide->GetValueInt(i));
  EXPECT_EQ(i, 0);
  EXPECT_EQ(wide->GetValue().GetLength(), 0);
  // A property of the right class without a string gives a pointer to empty text. Null is kept for
  // properties of another class.
  ASSERT_NE(cl_UnicodeStringMemberProperty::GetValue(*wide), nullptr);
  EXPECT_EQ(cl_UnicodeStringMemberProperty::GetValue(*wide)[0], 0);

  // The first write allocates a string of the property's own, freed with it.
  narrow->SetValue(cl_String("mine"));
  EXPECT_STREQ(cl_StringMemberProperty::GetValue(*narrow), "mine");
  wide->String2Value(Wide("mine"));
  EXPECT_EQ(Narrow(wide->GetValue()), "mine");
  // The addresses are noted while the strings are alive, because after the release the properties
  // can no longer be asked.
  void const* narrowText = &narrow->GetValue();
  void const* wideText = &wide->GetValue();
  ASSERT_TRUE(IsLive(narrowText));
  ASSERT_TRUE(IsLive(wideText));
  // Drops the last reference, which destroys the property and its own string. Nothing should be
  // allocated between here and the checks, as a new block at the same address would make IsLive
  // answer true.
  narrow = nullptr;
  wide = nullptr;
  EXPECT_FALSE(IsLive(narrowText));
  EXPECT_FALSE(IsLive(wideText));
}

TEST(MemberPropertyValues, StringMembersRequireAField) {
  // Must come before the properties are made, because it is their constructors that assert.
  AssertCapture asserts;
  cl_Serializeable owner;
  cl_SmartPointer<cl_StringMemberProperty> narrow(
      new cl_StringMemberProperty("s", &owner, nullptr));
  cl_SmartPointer<cl_UnicodeStringMemberProperty> wide(
      new cl_UnicodeStringMemberProperty("w", &owner, nullptr));
  EXPECT_THAT(asserts.Texts(), ElementsAre("m_pValue", "m_pValue"));
  // Still usable, and what they allocate is theirs.
  narrow->SetValue(cl_String("x"));
  wide->SetValue(Wide("x"));
  EXPECT_STREQ(narrow->GetValue().GetBuffer(), "x");
  EXPECT_EQ(Narrow(wide->GetValue()), "x");
}

// Text input sets the selection and then runs the function; SetValue runs it directly. Both return
// what the function returned, so false here does not mean that it was not called.
TEST(MemberPropertyValues, FunctionMemberRunsItsFunction) {
  cl_SmartPointer<tMemberHolder> holder(new tMemberHolder);
  cl_FunctionMemberProperty& press = *holder->m_pPress;
  EXPECT_TRUE(press.String2Value(cl_String("2")));
  EXPECT_EQ(press.GetSelection(), 2);
  EXPECT_EQ(holder->m_Presses, 1);
  holder->m_PressResult = false;
  // A selection of -1 is not taken over, and 2 stays in place, but the function runs all the same
  // and the count rises to 2.
  EXPECT_FALSE(press.String2Value(cl_String("-1")));
  EXPECT_EQ(press.GetSelection(), 2);
  EXPECT_EQ(holder->m_Presses, 2);
  EXPECT_FALSE(press.SetValue({}));
  EXPECT_EQ(holder->m_Presses, 3);

  cl_String text;
  EXPECT_TRUE(press.Value2String(text));
  // A fixed text that depends on neither the selection nor the strings.
  EXPECT_STREQ(text.GetBuffer(), "press me");

  // Valid indices run from 0 to the count less one. With two strings, -1 and 2 both give null, and
  // 2 becomes valid once a third string is added.
  EXPECT_EQ(press.GetString(-1), nullptr);
  EXPECT_EQ(press.GetString(2), nullptr);
  press.AddString(cl_String("third"));
  ASSERT_NE(press.GetString(2), nullptr);
  EXPECT_STREQ(press.GetString(2)->GetBuffer(), "third");
  press.ClearStrings();
  EXPECT_EQ(press.GetStringCount(), 0);
}

TEST(MemberPropertyValues, FunctionMemberWithoutFunctionOrObjectAnswersFalse) {
  cl_SmartPointer<cl_FunctionMemberProperty> unbound(new cl_FunctionMemberProperty);
  EXPECT_EQ(unbound->GetSelection(), 0);
  EXPECT_FALSE(unbound->SetValue({}));
  // The answer is false as there is nothing to run, yet the parsed selection of 4 is kept.
  EXPECT_FALSE(unbound->String2Value(cl_String("4")));
  EXPECT_EQ(unbound->GetSelection(), 4);

  // A function but no object, as a loaded property could be made.
  cl_FunctionMemberProperty::st_Value value(
      nullptr, static_cast<cl_FunctionMemberProperty::t_Function>(&tMemberHolder::Press));
  EXPECT_EQ(value.m_Selection, -1);
  // The function needs an object to run on, so a null object has to be noticed before the call and
  // answered with false.
  cl_SmartPointer<cl_FunctionMemberProperty> objectless(new cl_FunctionMemberProperty("f", value));
  EXPECT_FALSE(objectless->SetValue({}));
}

// ---------------------------------------------------------------------------
// Clones

TEST(MemberPropertyClone, ValueMembersCloneIntoPlainScalars) {
  // Value members turn into ordinary scalar properties when cloned, with the same ID but no link
  // to the field. Unicode members become narrow string properties, so their text is converted on
  // the way.
  cl_Serializeable owner;
  int count = 6;
  bool on = false;
  cl_String label("label");
  cl_UnicodeString title("title");
  cl_Int32MemberProperty number("n", &owner, &count);
  cl_BoolMemberProperty flag("b", &owner, &on);
  cl_StringMemberProperty narrow("s", &owner, &label);
  cl_UnicodeStringMemberProperty wide("w", &owner, &title);
  count = 60;  // the int clone takes the cache
  on = true;   // the bool clone reads the field
  // With no field to read, the bool clone has to fall back on the cache.
  cl_SmartPointer<cl_BoolMemberProperty> unboundFlag(UnboundBool(true));
  cl_SmartPointer<cl_StringMemberProperty> unboundNarrow(new cl_StringMemberProperty);
  cl_SmartPointer<cl_UnicodeStringMemberProperty> unboundWide(new cl_UnicodeStringMemberProperty);

  struct {
    // Borrowed pointers: the originals belong to the locals above, which outlive the table.
    cl_Property const* original;
    st_ObjectCreateStruct const& clazz;
    std::string value;
  } const cases[] = {
      {&number, cl_IntProperty::m_cs, "6"},
      {&flag, cl_BoolProperty::m_cs, "1 - true"},
      {unboundFlag, cl_BoolProperty::m_cs, "1 - true"},
      {&narrow, cl_StringProperty::m_cs, "label"},
      {unboundNarrow, cl_StringProperty::m_cs, ""},
      {&wide, cl_StringProperty::m_cs, "title"},
      {unboundWide, cl_StringProperty::m_cs, ""},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.clazz.m_ClassName);
    cl_SmartPointer<cl_Property> clone(c.original->CloneProperty());
    // Checks the exact class, since a clone that was still a member property would remain tied to
    // the object's field.
    ASSERT_TRUE(Is(clone, c.clazz));
    EXPECT_EQ(clone->GetPropertyID(), c.original->GetPropertyID());
    cl_String text;
    EXPECT_TRUE(clone->Value2String(text));
    EXPECT_EQ(std::string(text.GetBuffer()), c.value);
  }
  // Not bound: writing the clone leaves the field alone.
  cl_SmartPointer<cl_Property> clone(narrow.CloneProperty());
  clone->String2Value(cl_String("changed"));
  EXPECT_STREQ(label.GetBuffer(), "label");
}

// Unlike the value members, a function property keeps its class when cloned and stays tied to the
// object. Pressing the copy therefore acts on the original holder, which must still be alive then.
TEST(MemberPropertyClone, FunctionMemberCloneIsBoundToTheSameObject) {
  cl_SmartPointer<tMemberHolder> holder(new tMemberHolder);
  cl_SmartPointer<cl_Property> clone(holder->m_pPress->CloneProperty());
  ASSERT_TRUE(Is(clone, cl_FunctionMemberProperty::m_cs));
  auto& copy = static_cast<cl_FunctionMemberProperty&>(*clone);
  EXPECT_EQ(copy.GetPropertyID(), holder->m_pPress->GetPropertyID());
  EXPECT_EQ(copy.GetSelection(), 1);
  ASSERT_EQ(copy.GetStringCount(), 2);
  EXPECT_STREQ(copy.GetString(0)->GetBuffer(), "low");
  EXPECT_TRUE(copy.SetValue({}));
  EXPECT_EQ(holder->m_Presses, 1);

  // Giving a name changes the ID of the clone; the rest, such as its strings, is carried over.
  cl_SmartPointer<cl_Property> renamed(holder->m_pPress->CloneProperty(cl_String("M.other")));
  ASSERT_NE(renamed.Get(), nullptr);
  EXPECT_EQ(renamed->GetPropertyID(),
            cl_PropertyIDFactory::GetInstance()->GetPropertyID("M.other"));
  EXPECT_EQ(static_cast<cl_FunctionMemberProperty&>(*renamed).GetStringCount(), 2);
}

// ---------------------------------------------------------------------------
// Stored forms

template <class T>
std::vector<unsigned char> RecordOf(T& property) {
  // Holds a reference for the length of the call, so a property fresh from new is freed on return.
  // A caller that needs the property afterwards must hold a reference of its own first.
  cl_SmartPointer<T> keep(&property);
  bool ok = false;
  auto const bytes = SaveBytes({&property}, SF_ObjectSizes, &ok);
  EXPECT_TRUE(ok);
  return RecordData(bytes, StoredID(&property, 1));
}

TEST(MemberPropertyStoredForm, ValueMembersStoreTheirValue) {
  cl_Serializeable owner;
  // Four different bytes, so that a wrong byte order in the record would show.
  int count = 0x01020304;
  bool on = true;
  cl_String label("ab");
  cl_UnicodeString title("c");
  EXPECT_EQ(RecordOf(*new cl_Int32MemberProperty("n", &owner, &count)),
            Bytes().i32(0x01020304).data());  // the cache
  EXPECT_EQ(RecordOf(*new cl_BoolMemberProperty("b", &owner, &on)),
            std::vector<unsigned char>{1});  // one byte
  EXPECT_EQ(RecordOf(*new cl_StringMemberProperty("s", &owner, &label)),
            Bytes().i32(2).raw({'a', 'b'}).data());  // length, bytes
  EXPECT_EQ(RecordOf(*new cl_UnicodeStringMemberProperty("w", &owner, &title)),
            Bytes().i32(1).i16('c').data());                                 // length, 16-bit units
  EXPECT_EQ(RecordOf(*new cl_StringMemberProperty), Bytes().i32(0).data());  // empty
}

// Saving reads the field and refreshes the cache with it; unbound, the
// cache is what is stored.
TEST(MemberPropertyStoredForm, BoundValueMembersStoreTheFieldAndRefreshTheCache) {
  cl_Serializeable owner;
  int count = 1;
  bool on = false;
  auto* number = new cl_Int32MemberProperty("n", &owner, &count);
  auto* flag = new cl_BoolMemberProperty("b", &owner, &on);
  // RecordOf would otherwise free both properties on return, and the cache checks below need them
  // alive.
  cl_SmartPointer<cl_Property> keep[] = {number, flag};
  count = 0x0A0B0C0D;  // written by the object, not through the property
  on = true;
  EXPECT_EQ(RecordOf(*number), Bytes().i32(0x0A0B0C0D).data());
  EXPECT_EQ(RecordOf(*flag), std::vector<unsigned char>{1});
  // The cache held 1 until the save, which replaced it with the field's value.
  EXPECT_EQ(number->GetValue(), 0x0A0B0C0D);
  EXPECT_TRUE(flag->GetValue());

  cl_Int32MemberProperty* unbound = new cl_Int32MemberProperty;
  // No field exists to refresh from, so the cached 3 goes into the record as it is. The property
  // is gone after RecordOf and must not be touched again.
  unbound->SetValue(3);
  EXPECT_EQ(RecordOf(*unbound), Bytes().i32(3).data());
}

TEST(MemberPropertyStoredForm, FunctionMemberStoresVersionSelectionAndStrings) {
  cl_FunctionMemberProperty::st_Value value;
  value.m_Selection = 3;
  value.m_Strings = {cl_String("a"), cl_String("bc")};
  // The record holds no function and no object, which is why a function property loaded by itself
  // answers false when it is pressed.
  EXPECT_EQ(RecordOf(*new cl_FunctionMemberProperty("f", value)),
            Bytes()
                .i32(1)  // class version
                .i32(3)  // selection
                .i32(2)  // string count
                .i32(1)
                .raw({'a'})  // "a"
                .i32(2)
                .raw({'b', 'c'})  // "bc"
                .data());
}

// Wraps `record` in a minimal stream with a single object, number 1, which is of class 0 and is
// also the only root. This lets the tests feed in records that a normal save would not write.
std::vector<unsigned char> FunctionStream(Bytes const& record) {
  return SizedStream({{0, "cl_FunctionMemberProperty"}}, {{1, 0}}, {{1, record}}, {1});
}

// Both versions share one layout, so the same record loads alike under either number.
TEST(MemberPropertyStoredForm, FunctionMemberLoadsVersionsZeroAndOne) {
  for (std::uint32_t version : {0u, 1u}) {
    SCOPED_TRACE(version);
    tLoaded const loaded = LoadBytes(FunctionStream(Bytes()
                                                        .i32(version)  // class version
                                                        .i32(5)        // selection
                                                        .i32(1)        // string count
                                                        .i32(2)
                                                        .raw({'o', 'k'})));
    ASSERT_TRUE(loaded.ok) << loaded.text;
    auto* p = loaded.Root<cl_FunctionMemberProperty>(0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->GetSelection(), 5);
    ASSERT_EQ(p->GetStringCount(), 1);
    EXPECT_STREQ(p->GetString(0)->GetBuffer(), "ok");
    EXPECT_FALSE(p->SetValue({}));  // loaded unbound
  }
}

// The layout of an unknown version cannot be relied on, so the 14 bytes after the version number
// are not interpreted. The load still succeeds and the property keeps its defaults of 0 and no
// strings.
TEST(MemberPropertyStoredForm, FunctionMemberOfAnotherVersionLoadsOnlyTheVersion) {
  tLoaded const loaded = LoadBytes(FunctionStream(Bytes()
                                                      .i32(2)  // class version
                                                      .i32(5)  // laid out by version 2
                                                      .i32(1)
                                                      .i32(2)
                                                      .raw({'n', 'o'})));
  ASSERT_TRUE(loaded.ok) << loaded.text;
  auto* p = loaded.Root<cl_FunctionMemberProperty>(0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->GetSelection(), 0);
  EXPECT_EQ(p->GetStringCount(), 0);
}

TEST(MemberPropertyStoredForm, DamagedFunctionMemberAllocatesNothing) {
  struct {
    char const* damage;
    Bytes record;
  } const cases[] = {
      {"count beyond the data", Bytes().i32(1).i32(5).i32(0x7FFFFFFF).i32(0)},
      {"strings cut short", Bytes().i32(1).i32(5).i32(2).i32(1).raw({'a'}).i32(40)},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.damage);
    tLoaded const loaded = LoadBytes(FunctionStream(c.record));
    EXPECT_FALSE(loaded.ok);
    EXPECT_EQ(loaded.error, SE_BadObject) << loaded.text;
  }
}

TEST(MemberPropertyStoredForm, LoadedStringMembersOwnTheirString) {
  cl_Serializeable owner;
  cl_String label("loaded text");
  cl_UnicodeString title("loaded title");
  cl_SmartPointer<cl_StringMemberProperty> narrow(new cl_StringMemberProperty("s", &owner, &label));
  cl_SmartPointer<cl_UnicodeStringMemberProperty> wide(
      new cl_UnicodeStringMemberProperty("w", &owner, &title));
  tLoaded const loaded = LoadBytes(SaveBytes({narrow, wide}));
  ASSERT_TRUE(loaded.ok) << loaded.text;
  auto* n = loaded.Root<cl_StringMemberProperty>(0);
  auto* w = loaded.Root<cl_UnicodeStringMemberProperty>(1);
  ASSERT_NE(n, nullptr);
  ASSERT_NE(w, nullptr);
  EXPECT_STREQ(n->GetValue().GetBuffer(), "loaded text");
  // Same text at another address: the loaded property has a string of its own and does not point
  // back at the saved object's field.
  EXPECT_NE(&n->GetValue(), &label);
  EXPECT_EQ(Narrow(w->GetValue()), "loaded title");
  // The loaded twin hands its text to the bound property.
  cl_String other("before");
  cl_StringMemberProperty bound("s", &owner, &other);
  EXPECT_TRUE(bound.Set(*n));
  EXPECT_STREQ(other.GetBuffer(), "loaded text");
}

/// Loads `bytes` straight into `p`, outside a whole-stream load.
bool LoadInto(cl_Property& p, std::vector<unsigned char> const& bytes) {
  cl_MemStream memory;
  SetContents(memory, bytes);
  cl_SerializeStream stream;
  stream.SetStream(&memory);
  // A load counts as good only if the stream also met no failed read, so a record that is too
  // short is caught as well. The result is taken before the stream is detached from the local
  // memory.
  bool const ok = p.Load(stream) && !stream.HasReadFailed();
  stream.SetStream(nullptr);
  return ok;
}

TEST(MemberPropertyStoredForm, LoadLeavesTheFieldsAlone) {
  cl_Serializeable owner;
  int count = 1;
  cl_Int32MemberProperty number("n", &owner, &count);
  // Loading fills the cache alone, in contrast to SetValue, which writes the field too. For a
  // holder it is the merge after loading that carries the value into the field.
  EXPECT_TRUE(LoadInto(number, Bytes().i32(9).data()));
  EXPECT_EQ(number.GetValue(), 9);
  EXPECT_EQ(count, 1);

  // A bound string property loads into a string of its own, which it then
  // owns: a second load frees the first, and the property frees the second.
  cl_String label("field");
  cl_SmartPointer<cl_StringMemberProperty> narrow(new cl_StringMemberProperty("s", &owner, &label));
  EXPECT_TRUE(LoadInto(*narrow, Bytes().i32(1).raw({'x'}).data()));
  // This is the address of the string object itself, which identifies the allocation, not that of
  // its characters.
  void const* first = &narrow->GetValue();
  ASSERT_TRUE(IsLive(first));
  EXPECT_TRUE(LoadInto(*narrow, Bytes().i32(1).raw({'y'}).data()));
  void const* second = &narrow->GetValue();
  // Holds only while the second string sits at a different address from the first.
  EXPECT_FALSE(IsLive(first));
  EXPECT_STREQ(narrow->GetValue().GetBuffer(), "y");
  EXPECT_STREQ(label.GetBuffer(), "field");
  narrow = nullptr;
  EXPECT_FALSE(IsLive(second));

  cl_UnicodeString title("field");
  cl_SmartPointer<cl_UnicodeStringMemberProperty> wide(
      new cl_UnicodeStringMemberProperty("w", &owner, &title));
  // The unicode class goes through the same two loads; its record counts 16-bit units, so one
  // character takes two bytes. The bound title must keep its text throughout.
  EXPECT_TRUE(LoadInto(*wide, Bytes().i32(1).i16('x').data()));
  EXPECT_TRUE(LoadInto(*wide, Bytes().i32(1).i16('y').data()));
  EXPECT_EQ(Narrow(wide->GetValue()), "y");
  EXPECT_EQ(Narrow(title), "field");
}

}  // namespace
}  // namespace orvan::kernel::test
