/*
 * Checks the float and string list properties through their base class interface: display text,
 * stored bytes, comparison, assignment and cloning. Tables of cases hold makers instead of
 * objects, so a run of a case builds its own property and hands it to a smart pointer. The stored
 * form is tested first as a bare body against bytes written by hand, with damaged input as well,
 * and then through a whole stream. Comparison with == serves as the check after loading, setting
 * and cloning, so its own rules are pinned down by a separate test.
 */
#include "Property/ArrayProperty.h"
#include "Property/GraphProperty.h"
#include "Property/PropMapProperty.h"
#include "Property/PropertyMap.h"
#include "Property/ScalarProperty.h"
#include "body_fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace orvan::kernel::test {
namespace {

using ::testing::HasSubstr;
using Held = cl_SmartPointer<cl_Property>;
using Maker = std::function<cl_Property*()>;

// The values are captured by copy, because the braced lists in the case tables are gone by the
// time a maker runs. A call returns a new property that nobody owns yet, so the caller has to put
// it into a Held.
Maker Floats(std::vector<float> values) {
  return [values] { return new cl_FloatArrayProperty("list.p", values); };
}
Maker Texts(std::vector<cl_String> values) {
  return [values] { return new cl_StringArrayProperty("list.p", values); };
}

TEST(ListPropertyText, NamesTheCountOnly) {
  struct Case {
    char const* label;
    Maker make;
    char const* text;
  } const cases[] = {
      {"empty floats", Floats({}), "std::vector<float> [ 1 ... 0 ]"},
      {"three floats", Floats({1.0f, 2.0f, 3.0f}), "std::vector<float> [ 1 ... 3 ]"},
      {"two strings", Texts({"a", "b"}), "std::vector<cl_String> [ 1 ... 2 ]"},
      {"empty strings", Texts({}), "std::vector<cl_String> [ 1 ... 0 ]"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.label);
    Held p(c.make());
    // Starting from a filled string shows that Value2String replaces the text and doesn't append
    // to it.
    cl_String text("old");
    EXPECT_TRUE(p->Value2String(text));
    EXPECT_EQ(text, c.text);
  }
}

// The getters and parsers of the base class answer for every multi-value
// class: none of them has a scalar reading or parses text.
TEST(ListPropertyText, NoMultiValueClassConvertsToScalarsOrText) {
  // The last maker refers to this map by reference, so it must be declared before the makers and
  // outlive their calls.
  cl_PropertyMap map;
  // The contents are picked to tempt a conversion: a single 7.0f or "7" could pass for a scalar,
  // and must still be refused.
  Maker const makers[] = {Floats({7.0f}), Texts({"7"}),
                          [] { return new cl_GraphProperty("list.p", "7"); },
                          [&map] { return new cl_PropMapProperty("list.p", &map); }};
  for (Maker const& make : makers) {
    Held p(make());
    SCOPED_TRACE(p->GetCreateStruct()->m_ClassName);
    // Start values that no list here contains; a refused getter must leave them as they are, which
    // the end of the loop checks.
    int i = -1;
    float f = -1.0f;
    cl_String s("kept");
    cl_UnicodeString u;
    EXPECT_FALSE(p->GetValueInt(i));
    EXPECT_FALSE(p->GetValueFloat(f));
    EXPECT_FALSE(p->GetValueString(s));
    EXPECT_EQ(p->GetValueString(), nullptr);
    EXPECT_FALSE(p->GetValueUnicodeString(u));
    EXPECT_EQ(p->GetValueUnicodeString(), nullptr);
    EXPECT_FALSE(p->String2Value(cl_String("8")));
    EXPECT_FALSE(p->IsInteger());
    EXPECT_FALSE(p->IsFloat());
    EXPECT_EQ(i, -1);
    EXPECT_EQ(f, -1.0f);
    EXPECT_EQ(s, "kept");
  }
}

// The expected bytes are spelled out, not taken from a save, so that a mistake made alike in
// saving and loading can't cancel out. Two floats take 12 bytes: a count of 4 and two values of 4.
TEST(ListPropertyStoredForm, CountThenValuesByteForByte) {
  struct Case {
    char const* label;
    Maker make;
    Bytes bytes;
  } const cases[] = {
      {"floats", Floats({1.0f, -2.5f}),
       Bytes()
           .i32(2)                                // count
           .i32(FloatBits(1.0f))                  // 0x3F800000
           .i32(FloatBits(-2.5f))},               // 0xC0200000
      {"no floats", Floats({}), Bytes().i32(0)},  // count only
      {"strings", Texts({"ab", ""}),
       Bytes()
           .i32(2)      // count
           .name("ab")  // length, bytes
           .name("")},  // an empty text is its length 0
      {"no strings", Texts({}), Bytes().i32(0)},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.label);
    Held p(c.make());
    EXPECT_EQ(SaveBody(*p), c.bytes.data());

    // Made by the class's registered create function, as a loader would do, so it starts without
    // the name "list.p". The body holds no identifier either, and the comparison below still
    // succeeds because == ignores it.
    Held loaded(static_cast<cl_Property*>(p->GetCreateStruct()->m_pCreateFunc()));
    tBodyLoad const result = LoadBody(*loaded, c.bytes.data());
    EXPECT_TRUE(result.ok);
    EXPECT_FALSE(result.readFailed);
    // A loader that stopped early, say before the zero length of the last empty string, could
    // still yield an equal-looking list; this catches it.
    EXPECT_TRUE(result.consumedAll);
    EXPECT_TRUE(*loaded == p.Get());
  }
}

TEST(ListPropertyStoredForm, DamagedCountsFailBeforeAllocating) {
  // An error text marks cases where the count itself is refused: 3 floats need 12 bytes but only 8
  // follow. An empty one marks counts that look possible and fail later: 2 strings need at least 8
  // bytes for their lengths and 12 follow, so only reading the second string runs out of data.
  struct Case {
    char const* label;
    bool strings;
    Bytes bytes;
    char const* error;  // part of the recorded error; empty: a short read
  } const cases[] = {
      {"float count far beyond the data", false, Bytes().i32(0x7FFFFFFF).i32(0),
       "Count 2147483647 of float array values"},
      {"one float missing", false, Bytes().i32(3).i32(0).i32(0), "Count 3 of float array values"},
      {"float count cut short", false, Bytes().raw({2, 0}), ""},
      {"string count far beyond the data", true, Bytes().i32(0x40000000).name("a"),
       "Count 1073741824 of string array values"},
      {"string cut short", true, Bytes().i32(1).i32(5).raw({'a', 'b'}), ""},
      {"second string missing", true, Bytes().i32(2).name("abcdefgh"), ""},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.label);
    // The property starts with a value, so the check for an empty list at the end also shows that
    // the old contents are gone after a failed load.
    Held p(c.strings ? Texts({"old"})() : Floats({9.0f})());
    tBodyLoad const result = LoadBody(*p, c.bytes.data());
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.readFailed);
    // A check of a count reports itself; a short read is reported by the
    // load that drives this one.
    if (*c.error) {
      EXPECT_EQ(result.error, SE_BadObject);
      EXPECT_THAT(result.text, HasSubstr(c.error));
    }
    // Nothing half-read stays behind.
    cl_String text;
    p->Value2String(text);
    EXPECT_THAT(std::string(text.GetBuffer()), HasSubstr("[ 1 ... 0 ]"));
  }
}

// 0xFFFFFFFF is -1 as a signed count. Unlike a count that is too large, it is no error: the load
// succeeds and the previous value is replaced by an empty list.
TEST(ListPropertyStoredForm, NegativeCountLoadsAsAnEmptyList) {
  for (bool const strings : {false, true}) {
    SCOPED_TRACE(strings ? "strings" : "floats");
    Held p(strings ? Texts({"old"})() : Floats({9.0f})());
    Held empty(strings ? Texts({})() : Floats({})());
    tBodyLoad const result = LoadBody(*p, Bytes().i32(0xFFFFFFFF).data());
    EXPECT_TRUE(result.ok);
    EXPECT_FALSE(result.readFailed);
    EXPECT_TRUE(*p == empty.Get());
  }
}

// Saved as objects of their own through a whole stream and loaded back.
TEST(ListPropertyStoredForm, RoundTripThroughAStream) {
  Held floats(Floats({0.25f, -1.0f, 1e30f})());
  Held texts(Texts({"one", "", "three"})());
  for (unsigned int const flags :
       {SF_Versioning | SF_ObjectSizes, 0u, SF_ObjectSizes | SF_Compress}) {
    SCOPED_TRACE(flags);
    cl_SerializeStream saver;
    saver.AddSerializeable(*floats);
    saver.AddSerializeable(*texts);
    saver.SetSerializeFlags(flags);
    cl_MemStream memory;
    ASSERT_TRUE(saver.Save(memory)) << LastError(saver);
    // The same stream is read back, so it has to return to its start first.
    memory.Seek(0);
    cl_SerializeStream loader;
    ASSERT_TRUE(loader.Load(memory)) << LastError(loader);
    ASSERT_EQ(loader.GetSerializeableCnt(), 2);
    // Objects come back in the order they were added, and the casts rely on that: index 0 is the
    // float list, index 1 the string list.
    auto const* backFloats = static_cast<cl_Property const*>(loader.GetSerializeable(0));
    auto const* backTexts = static_cast<cl_Property const*>(loader.GetSerializeable(1));
    EXPECT_TRUE(*floats == backFloats);
    EXPECT_TRUE(*texts == backTexts);
  }
}

TEST(ListPropertyEquality, SameClassSameValuesInOrder) {
  // NaN differs from itself although its bits match, while 0 and -0 are equal although their bits
  // differ. Together the two cases require floats to be compared by value; a comparison of raw
  // memory would fail both.
  float const nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    char const* label;
    Maker a;
    Maker b;
    bool equal;
  } const cases[] = {
      {"equal floats", Floats({1.0f, 2.0f}), Floats({1.0f, 2.0f}), true},
      {"floats in another order", Floats({1.0f, 2.0f}), Floats({2.0f, 1.0f}), false},
      {"a longer float list", Floats({1.0f, 2.0f}), Floats({1.0f, 2.0f, 3.0f}), false},
      {"two empty float lists", Floats({}), Floats({}), true},
      {"NaN equals nothing", Floats({nan}), Floats({nan}), false},
      {"0 and -0 compare equal", Floats({0.0f}), Floats({-0.0f}), true},
      {"equal strings", Texts({"a", "b"}), Texts({"a", "b"}), true},
      {"strings differing in case", Texts({"a"}), Texts({"A"}), false},
      {"a float list is no string list", Floats({}), Texts({}), false},
      {"a float list is no float property", Floats({1.0f}),
       [] { return new cl_FloatProperty("list.p", 1.0f); }, false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.label);
    Held a(c.a());
    Held b(c.b());
    // Asked from both sides, since the left operand's class decides how to compare and the mixed
    // pairs must be refused either way.
    EXPECT_EQ(*a == b.Get(), c.equal);
    EXPECT_EQ(*b == a.Get(), c.equal);
  }
  Held floats(Floats({})());
  // The cast gives the null the pointer type that the comparison takes; comparing with no property
  // is false, even for an empty list.
  EXPECT_FALSE(*floats == static_cast<cl_Property const*>(nullptr));
}

TEST(ListPropertySet, TakesOverOnlyFromItsOwnClass) {
  cl_FloatArrayProperty floats("list.p", {1.0f, 2.0f});
  cl_StringArrayProperty texts("list.p", {"a"});
  cl_FloatArrayProperty otherFloats("list.q", {5.0f});
  cl_StringArrayProperty otherTexts("list.q", {"x", "y"});
  cl_FloatProperty scalar("list.q", 3.0f);
  cl_StringProperty text("list.q", cl_String("b"));

  // A refused Set must leave the target untouched, so the old values are checked before the
  // accepted calls change them.
  EXPECT_FALSE(floats.Set(otherTexts));
  EXPECT_FALSE(floats.Set(scalar));
  EXPECT_FALSE(texts.Set(otherFloats));
  EXPECT_FALSE(texts.Set(text));
  EXPECT_EQ(floats.GetValue(), (std::vector<float>{1.0f, 2.0f}));
  ASSERT_EQ(texts.GetValue().size(), 1u);

  EXPECT_TRUE(floats.Set(otherFloats));
  EXPECT_TRUE(texts.Set(otherTexts));
  EXPECT_TRUE(floats == &otherFloats);
  EXPECT_TRUE(texts == &otherTexts);
  // Clearing the target before copying would lose the values here, as source and target are one
  // object.
  EXPECT_TRUE(floats.Set(floats));  // from itself: unchanged
  EXPECT_EQ(floats.GetValue(), (std::vector<float>{5.0f}));
  // The identifier is not taken over.
  EXPECT_STREQ(floats.GetName()->GetBuffer(), "list.p");
}

TEST(ListPropertyClone, SameIdentifierAndAnIndependentCopy) {
  cl_FloatArrayProperty floats("list.p", {1.0f, 2.0f});
  cl_StringArrayProperty texts("list.p", {"a", "b"});
  for (cl_Property* original :
       {static_cast<cl_Property*>(&floats), static_cast<cl_Property*>(&texts)}) {
    SCOPED_TRACE(original->GetCreateStruct()->m_ClassName);
    Held clone(original->CloneProperty());
    ASSERT_NE(clone.Get(), nullptr);
    EXPECT_EQ(clone->GetCreateStruct(), original->GetCreateStruct());
    EXPECT_EQ(clone->GetPropertyID(), original->GetPropertyID());
    EXPECT_TRUE(*clone == original);
  }
  // The clone is taken before the original is emptied; it keeps 1 and 2 only if the two don't
  // share their storage.
  Held floatClone(floats.CloneProperty());
  floats.SetValue({});
  EXPECT_EQ(static_cast<cl_FloatArrayProperty*>(floatClone.Get())->GetValue(),
            (std::vector<float>{1.0f, 2.0f}));
}

}  // namespace
}  // namespace orvan::kernel::test
