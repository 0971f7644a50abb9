/*
 * Runs table-driven Google Test cases that pin how the property classes convert, print, parse,
 * copy, compare, clone and store their values. A table row usually holds makers, functions that
 * build a new property on each call, so no row can pass on state left by another. The loops put
 * the new object into a Held, call the method under test, and compare the outcome with the row,
 * often through Describe, which turns class and value into one text. Failing rows also check that
 * the target or output argument kept its earlier value. The stored-form tests first check the bare
 * value bytes of single properties, then damaged input, then whole streams.
 */
#include "Property/Property.h"
#include "Property/ScalarProperty.h"
#include "Serialize/SerializeStream.h"
#include "streams/MemStream.h"
#include "support/capture.h"
#include "support/stream_fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace orvan::kernel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

/// Derived from the int class, with a record of its own: to the exact-class
/// tests it is not an int property, though it inherits the int getters.
class tDerivedInt : public cl_IntProperty {
 public:
  // Must be a record separate from the inherited cl_IntProperty::m_cs; the exact-class tests tell
  // classes apart by the record.
  static st_ObjectCreateStruct m_cs;
  static cl_Root* CreateInstance() { return new tDerivedInt; }
  // Without this override the object would report the int record and Describe would print "int 4"
  // instead of "derived int 4".
  st_ObjectCreateStruct const* GetCreateStruct() const override { return &m_cs; }

  // CreateInstance needs this constructor, since it builds the object without a value.
  tDerivedInt() = default;
  explicit tDerivedInt(int value) : cl_IntProperty("p", value) {}
};
// Naming the int record as base keeps the inheritance visible to lookups that walk up the records,
// while exact comparison with the int record still fails.
st_ObjectCreateStruct tDerivedInt::m_cs("tDerivedInt", &tDerivedInt::CreateInstance,
                                        &cl_IntProperty::m_cs, 0);

/// A memory stream that cannot tell its length, as a pipe or a socket would.
class tUnsizedStream : public cl_MemStream {
 public:
  // With -1 a reader cannot compare a stored size with the bytes that remain, so an excessive size
  // shows up only when the read itself falls short.
  int GetLength() override { return -1; }
};

// Matches the exact class, not its descendants: a tDerivedInt fails against cl_IntProperty::m_cs.
// Describe relies on this to choose the right cast.
bool Is(cl_Property const& p, st_ObjectCreateStruct const& record) {
  return cl_Root::IsExactKindOf(p.GetCreateStruct(), &record);
}

/// The class and value of a property in one comparable text.
std::string Describe(cl_Property const& p) {
  // Used for one float or one blob byte at a time, so 64 characters are enough whatever the blob's
  // size; the blob text itself grows in a std::string.
  char text[64];
  if (Is(p, tDerivedInt::m_cs)) {
    return "derived int " + std::to_string(static_cast<tDerivedInt const&>(p).GetValue());
  }
  if (Is(p, cl_IntProperty::m_cs)) {
    return "int " + std::to_string(static_cast<cl_IntProperty const&>(p).GetValue());
  }
  // %g keeps six significant digits and drops trailing zeros, so 7.0 gives "float 7" and 12.5
  // gives "float 12.5". Values that differ only beyond six digits would give the same text, so
  // test values should be short.
  if (Is(p, cl_FloatProperty::m_cs)) {
    std::snprintf(text, sizeof text, "float %g",
                  static_cast<double>(static_cast<cl_FloatProperty const&>(p).GetValue()));
    return text;
  }
  if (Is(p, cl_BoolProperty::m_cs)) {
    return static_cast<cl_BoolProperty const&>(p).GetValue() ? "bool true" : "bool false";
  }
  if (Is(p, cl_StringProperty::m_cs)) {
    return "string '" + std::string(static_cast<cl_StringProperty const&>(p).GetValue()) + "'";
  }
  if (Is(p, cl_UnicodeStringProperty::m_cs)) {
    // Narrowed so that the result can be joined to 8-bit text. The unicode test values are plain
    // ASCII, which keeps the comparison meaningful.
    cl_String const narrow(static_cast<cl_UnicodeStringProperty const&>(p).GetValue());
    return "unicode '" + std::string(narrow.GetBuffer()) + "'";
  }
  if (Is(p, cl_BlobProperty::m_cs)) {
    auto const& blob = static_cast<cl_BlobProperty const&>(p);
    // Keeps a null data pointer apart from an array of zero bytes, which prints as "blob 0 []".
    // The size is printed too, so a size left over without data would show in a comparison.
    if (!blob.GetData()) return "blob without data, size " + std::to_string(blob.GetDataSize());
    std::string out = "blob " + std::to_string(blob.GetDataSize()) + " [";
    // Read as unsigned, so that 0xFF prints as "ff" and is not sign-extended to "ffffffff".
    auto const* bytes = static_cast<unsigned char const*>(blob.GetData());
    for (int i = 0; i < blob.GetDataSize(); ++i) {
      // Only the first byte goes without a leading space: "abc" becomes "61 62 63".
      std::snprintf(text, sizeof text, i ? " %02x" : "%02x", bytes[i]);
      out += text;
    }
    return out + "]";
  }
  // Reached by the base class, which has no value to show. Two equal "other" texts therefore say
  // nothing about any content.
  return "other";
}

// Makers of test properties, all named "p".
using Maker = std::function<cl_Property*()>;

// Returns a function, not a property. Each call of that function allocates a new object that
// nobody holds yet, so the caller has to put it into a Held.
Maker Int(int v) {
  return [v] { return new cl_IntProperty("p", v); };
}
Maker Float(float v) {
  return [v] { return new cl_FloatProperty("p", v); };
}
Maker Bool(bool v) {
  return [v] { return new cl_BoolProperty("p", v); };
}
// The lambda keeps the pointer, not a copy of the text, so the argument must outlive the maker.
// String literals do.
Maker Str(char const* v) {
  return [v] { return new cl_StringProperty("p", cl_String(v)); };
}
// Keeps only the pointer, as Str does, and widens the 8-bit text when the maker is called.
Maker Ustr(char const* v) {
  return [v] { return new cl_UnicodeStringProperty("p", cl_UnicodeString(v)); };
}
// Holds its own copy of the bytes and passes their count, so zero bytes inside the data survive. A
// literal that contains a zero byte needs an explicit length, because the conversion to
// std::string stops at the first one.
Maker Blob(std::string bytes) {
  return [bytes] { return new cl_BlobProperty("p", bytes.data(), static_cast<int>(bytes.size())); };
}
// Built by the default constructor, so it gets no name, and its data pointer is null. Blob("")
// differs: it has data of size 0. The Set and stored-form tables depend on that difference.
Maker BlobWithoutData() {
  return [] { return new cl_BlobProperty; };
}
Maker Plain() {
  return [] { return new cl_Property("p"); };
}
Maker DerivedInt(int v) {
  return [v] { return new tDerivedInt(v); };
}

using Held = cl_SmartPointer<cl_Property>;

// --- Reading a value as another type -----------------------------------------

TEST(PropertyConversion, GettersFollowTheTableOfClasses) {
  // The value columns count only where the matching Ok column is true. The flags are independent
  // of each other: a bool reads as 1 but is neither IsInteger nor IsFloat, and the text "0x1F"
  // reads as the integer 31 but has no float reading.
  struct Case {
    char const* label;
    Maker make;
    bool intOk;
    int intValue;
    bool floatOk;
    float floatValue;
    bool isInteger;
    bool isFloat;
    bool narrowText;   // GetValueString, both forms
    bool unicodeText;  // GetValueUnicodeString, both forms
  } const cases[] = {
      {"int 7", Int(7), true, 7, true, 7.0f, true, true, false, false},
      {"int -5", Int(-5), true, -5, true, -5.0f, true, true, false, false},
      {"float -2.75", Float(-2.75f), true, -2, true, -2.75f, false, true, false, false},
      {"float 3.0", Float(3.0f), true, 3, true, 3.0f, true, true, false, false},
      {"float 3.5", Float(3.5f), true, 3, true, 3.5f, false, true, false, false},
      {"bool true", Bool(true), true, 1, true, 1.0f, false, false, false, false},
      {"bool false", Bool(false), true, 0, true, 0.0f, false, false, false, false},
      {"text 12", Str("12"), true, 12, true, 12.0f, true, true, true, false},
      {"text 12.5", Str("12.5"), false, 0, true, 12.5f, false, true, true, false},
      {"text 0x1F", Str("0x1F"), true, 31, false, 0, true, false, true, false},
      {"letters", Str("abc"), false, 0, false, 0, false, false, true, false},
      {"unicode 12", Ustr("12"), true, 12, true, 12.0f, true, true, false, true},
      {"unicode 2.5", Ustr("2.5"), false, 0, true, 2.5f, false, true, false, true},
      // The 16-bit number test takes the empty text as a float.
      {"unicode empty", Ustr(""), false, 0, true, 0.0f, false, true, false, true},
      {"unicode letters", Ustr("abc"), false, 0, false, 0, false, false, false, true},
      {"blob", Blob("ab"), false, 0, false, 0, false, false, false, false},
      {"base class", Plain(), false, 0, false, 0, false, false, false, false},
      // Inherits the int getters, but is no int property to the exact-class tests.
      {"derived int", DerivedInt(4), true, 4, true, 4.0f, false, false, false, false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.label);
    Held p(c.make());
    // No row expects 12345, or 99 for the float below, so a getter that fails but still writes its
    // output is caught.
    int i = 12345;
    EXPECT_EQ(p->GetValueInt(i), c.intOk);
    EXPECT_EQ(i, c.intOk ? c.intValue : 12345);
    float f = 99.0f;
    EXPECT_EQ(p->GetValueFloat(f), c.floatOk);
    // Exact comparison works here because values such as -2.75 and 12.5 have exact binary forms.
    EXPECT_EQ(f, c.floatOk ? c.floatValue : 99.0f);
    EXPECT_EQ(p->IsInteger(), c.isInteger);
    EXPECT_EQ(p->IsFloat(), c.isFloat);

    cl_String narrow("untouched");
    EXPECT_EQ(p->GetValueString(narrow), c.narrowText);
    char const* narrowPointer = p->GetValueString();
    EXPECT_EQ(narrowPointer != nullptr, c.narrowText);
    if (c.narrowText) {
      // Stops the test before a null pointer reaches the string comparisons.
      ASSERT_NE(narrowPointer, nullptr);
      // The cast holds because narrowText is true only in rows made by Str. A row of another class
      // with that flag set would make it invalid; the unicode branch below depends on Ustr in the
      // same way.
      EXPECT_STREQ(narrowPointer, static_cast<cl_StringProperty&>(*p).GetValue().GetBuffer());
      EXPECT_TRUE(narrow == static_cast<cl_StringProperty&>(*p).GetValue());
    } else {
      EXPECT_STREQ(narrow.GetBuffer(), "untouched");
    }

    cl_UnicodeString wide("untouched");
    EXPECT_EQ(p->GetValueUnicodeString(wide), c.unicodeText);
    unsigned short const* widePointer = p->GetValueUnicodeString();
    EXPECT_EQ(widePointer != nullptr, c.unicodeText);
    if (c.unicodeText) {
      auto const& value = static_cast<cl_UnicodeStringProperty&>(*p).GetValue();
      EXPECT_TRUE(wide == value);
      EXPECT_TRUE(value == widePointer);
    } else {
      EXPECT_TRUE(wide == "untouched");
    }
  }
}

TEST(PropertyConversion, FloatsWithoutAnIntegerReading) {
  float const nan = std::numeric_limits<float>::quiet_NaN();
  float const inf = std::numeric_limits<float>::infinity();
  // IsInteger asks whether the value is whole, not whether it fits an int: 3e9 and infinity pass,
  // NaN does not. GetValueInt succeeds in each row and gives INT_MIN for what does not fit. The
  // lowest int fits and has that same result, so INT_MIN alone does not reveal an overflow.
  // 2147483520 is 2^31 - 128, the largest float below 2^31.
  struct Case {
    char const* label;
    float value;
    bool isInteger;
    int asInt;
  } const cases[] = {
      {"NaN", nan, false, INT_MIN},
      {"infinity", inf, true, INT_MIN},
      {"minus infinity", -inf, true, INT_MIN},
      {"above the int range", 3e9f, true, INT_MIN},
      {"the lowest int", -2147483648.0f, true, INT_MIN},
      {"just inside the range", 2147483520.0f, true, 2147483520},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.label);
    cl_FloatProperty p("p", c.value);
    EXPECT_EQ(p.IsInteger(), c.isInteger);
    EXPECT_TRUE(p.IsFloat());
    // Starts at 0, and the target below at 1, which no row expects, so a call that reports success
    // without writing fails the test.
    int i = 0;
    EXPECT_TRUE(p.GetValueInt(i));
    EXPECT_EQ(i, c.asInt);
    cl_IntProperty target("p", 1);
    EXPECT_TRUE(target.Set(p));
    EXPECT_EQ(target.GetValue(), c.asInt);
  }
}

// On a class mismatch the static getters give 0, false or null. A result of 0 can thus be a real
// value or a mismatch, and the derived int that holds 9 also gives 0, although its member getters
// work.
TEST(PropertyConversion, StaticGetValueAnswersOnlyForTheExactClass) {
  cl_IntProperty i("p", 7);
  cl_FloatProperty f("p", 2.5f);
  cl_BoolProperty b("p", true);
  cl_StringProperty s("p", cl_String("text"));
  cl_UnicodeStringProperty u("p", cl_UnicodeString("wide"));
  tDerivedInt derived(9);

  EXPECT_EQ(cl_IntProperty::GetValue(i), 7);
  EXPECT_EQ(cl_IntProperty::GetValue(f), 0);
  EXPECT_EQ(cl_IntProperty::GetValue(derived), 0);
  EXPECT_EQ(cl_FloatProperty::GetValue(f), 2.5f);
  EXPECT_EQ(cl_FloatProperty::GetValue(i), 0.0f);
  EXPECT_TRUE(cl_BoolProperty::GetValue(b));
  EXPECT_FALSE(cl_BoolProperty::GetValue(i));
  // The result is the address of the property's own string, not of a copy, so it must not be used
  // after the property is gone.
  EXPECT_EQ(cl_StringProperty::GetValue(s), &s.GetValue());
  EXPECT_EQ(cl_StringProperty::GetValue(u), nullptr);
  EXPECT_EQ(cl_UnicodeStringProperty::GetValue(u), &u.GetValue());
  EXPECT_EQ(cl_UnicodeStringProperty::GetValue(s), nullptr);
}

// --- Text forms --------------------------------------------------------------

TEST(PropertyText, Value2String) {
  // In rows that fail, the expected text is the "untouched" the output starts with. Floats print
  // with six decimals, so 0.5 becomes "0.500000".
  struct Case {
    char const* label;
    Maker make;
    bool ok;
    char const* text;
  } const cases[] = {
      {"int 7", Int(7), true, "7"},
      {"int -42", Int(-42), true, "-42"},
      {"float 0.5", Float(0.5f), true, "0.500000"},
      {"float -2.75", Float(-2.75f), true, "-2.750000"},
      {"bool true", Bool(true), true, "1 - true"},
      {"bool false", Bool(false), true, "0 - false"},
      {"text", Str("some text"), true, "some text"},
      {"unicode", Ustr("wide"), false, "untouched"},
      {"blob", Blob("ab"), false, "untouched"},
      {"base class", Plain(), false, "untouched"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.label);
    Held p(c.make());
    cl_String out("untouched");
    EXPECT_EQ(p->Value2String(out), c.ok);
    EXPECT_STREQ(out.GetBuffer(), c.text);
  }
}

TEST(PropertyText, String2Value) {
  // Parsing is more lenient here than in Set: letters give 0 and still report success, and "12ab"
  // gives 12, while Set refuses a source text that is not a number. The false rows are classes
  // without an 8-bit text form, and they keep their value.
  struct Case {
    char const* label;
    Maker make;
    char const* text;
    bool ok;
    char const* after;
  } const cases[] = {
      {"int", Int(1), "42", true, "int 42"},
      {"int from hexadecimal", Int(1), "-0x1A", true, "int -26"},
      {"int from a number and letters", Int(1), "12ab", true, "int 12"},
      {"int from letters", Int(1), "abc", true, "int 0"},
      {"float", Float(1), "0.5", true, "float 0.5"},
      {"float from letters", Float(1), "abc", true, "float 0"},
      {"string", Str("old"), "new", true, "string 'new'"},
      {"unicode has no 8-bit text form", Ustr("old"), "new", false, "unicode 'old'"},
      {"blob", Blob("a"), "new", false, "blob 1 [61]"},
      {"base class", Plain(), "1", false, "other"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.label);
    Held p(c.make());
    EXPECT_EQ(p->String2Value(cl_String(c.text)), c.ok);
    EXPECT_EQ(Describe(*p), c.after);
  }
}

TEST(PropertyText, BoolReadsTrueFromTheFirstCharacterOnly) {
  // The first character decides: 't', 'T' or '1' means true, anything else false, including a
  // leading space and the empty text. Value2String's "1 - true" and "0 - false" therefore read
  // back correctly. String2Value reports success for each of these texts.
  struct Case {
    char const* text;
    bool value;
  } const cases[] = {
      {"true", true}, {"True", true},   {"t", true},    {"1 - true", true},
      {"1", true},    {"false", false}, {"yes", false}, {"0 - false", false},
      {"", false},    {" true", false}, {"Y", false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    // From both starting values, so that an unchanged value cannot pass.
    for (bool const start : {false, true}) {
      cl_BoolProperty p("p", start);
      EXPECT_TRUE(p.String2Value(cl_String(c.text)));
      EXPECT_EQ(p.GetValue(), c.value);
    }
  }
}

TEST(PropertyText, OnlyTheUnicodeClassHasA16BitTextForm) {
  cl_UnicodeStringProperty u("p", cl_UnicodeString("wide"));
  cl_UnicodeString out("untouched");
  EXPECT_TRUE(u.Value2UnicodeString(out));
  EXPECT_TRUE(out == "wide");
  EXPECT_TRUE(u.UnicodeString2Value(cl_UnicodeString("changed")));
  EXPECT_EQ(Describe(u), "unicode 'changed'");
  cl_UnicodeString copy;
  u.GetUnicodeString(copy);
  EXPECT_TRUE(copy == "changed");

  // Covers the remaining classes, Str included: an 8-bit string property does not accept 16-bit
  // text through this pair of methods.
  for (Maker const& make : {Int(1), Float(1), Bool(true), Str("text"), Blob("a"), Plain()}) {
    Held p(make());
    std::string const before = Describe(*p);
    SCOPED_TRACE(before);
    cl_UnicodeString untouched("untouched");
    EXPECT_FALSE(p->Value2UnicodeString(untouched));
    EXPECT_TRUE(untouched == "untouched");
    // The text is a number on purpose: an int property could make sense of "7", so the refusal
    // comes from the class and not from unreadable text.
    EXPECT_FALSE(p->UnicodeString2Value(cl_UnicodeString("7")));
    EXPECT_EQ(Describe(*p), before);
  }
}

// --- Taking over another property's value ------------------------------------

TEST(PropertySet, RulesOfEachClass) {
  // Most conversions follow the integer reading first. Float 2.75 sets a string to '2', because
  // its integer reading succeeds; unicode "2.5" has none, so the float reading gives '2.500000';
  // "abc" has neither and is refused. Bool goes the same way: 0.5 truncates to 0 and gives false,
  // and the word "true" is refused although String2Value accepts it. A refused source leaves the
  // target as it was.
  struct Case {
    char const* label;
    Maker target;
    Maker source;
    bool ok;
    char const* after;
  } const cases[] = {
      {"int from int", Int(1), Int(7), true, "int 7"},
      {"int from float truncates", Int(1), Float(-2.75f), true, "int -2"},
      {"int from bool", Int(5), Bool(true), true, "int 1"},
      {"int from integer text", Int(1), Str("12"), true, "int 12"},
      {"int from hexadecimal text", Int(1), Str("0x1F"), true, "int 31"},
      {"int from fraction text", Int(1), Str("12.5"), false, "int 1"},
      {"int from unicode text", Int(1), Ustr("-8"), true, "int -8"},
      {"int from blob", Int(3), Blob("ab"), false, "int 3"},
      {"int from base class", Int(3), Plain(), false, "int 3"},
      {"int from derived int", Int(1), DerivedInt(4), true, "int 4"},

      {"float from float", Float(1), Float(0.5f), true, "float 0.5"},
      {"float from int", Float(1), Int(7), true, "float 7"},
      {"float from bool", Float(3), Bool(true), true, "float 1"},
      {"float from fraction text", Float(1), Str("12.5"), true, "float 12.5"},
      {"float from letters", Float(1), Str("abc"), false, "float 1"},
      {"float from blob", Float(1), Blob("a"), false, "float 1"},

      {"bool from bool", Bool(false), Bool(true), true, "bool true"},
      {"bool from int 0", Bool(true), Int(0), true, "bool false"},
      {"bool from negative int", Bool(false), Int(-2), true, "bool true"},
      {"bool from float 0.5 truncates to 0", Bool(true), Float(0.5f), true, "bool false"},
      {"bool from float 1.5", Bool(false), Float(1.5f), true, "bool true"},
      {"bool from text 1", Bool(false), Str("1"), true, "bool true"},
      {"bool from the word true (no number)", Bool(false), Str("true"), false, "bool false"},
      {"bool from blob", Bool(true), Blob("a"), false, "bool true"},

      {"string from string", Str("old"), Str("new"), true, "string 'new'"},
      {"string from int", Str("old"), Int(-7), true, "string '-7'"},
      {"string from float takes the integer reading", Str("old"), Float(2.75f), true, "string '2'"},
      {"string from bool", Str("old"), Bool(true), true, "string '1'"},
      {"string from unicode fraction", Str("old"), Ustr("2.5"), true, "string '2.500000'"},
      {"string from unicode letters", Str("old"), Ustr("abc"), false, "string 'old'"},
      {"string from blob", Str("old"), Blob("a"), false, "string 'old'"},

      {"unicode from unicode", Ustr("old"), Ustr("new"), true, "unicode 'new'"},
      {"unicode from narrow integer text", Ustr("old"), Str("12"), true, "unicode '12'"},
      {"unicode from narrow fraction", Ustr("old"), Str("2.5"), true, "unicode '2.500000'"},
      {"unicode from narrow letters", Ustr("old"), Str("abc"), false, "unicode 'old'"},
      {"unicode from float takes the integer reading", Ustr("old"), Float(2.75f), true,
       "unicode '2'"},
      {"unicode from int", Ustr("old"), Int(42), true, "unicode '42'"},
      {"unicode from blob", Ustr("old"), Blob("a"), false, "unicode 'old'"},

      {"blob from blob", Blob("old"), Blob("abc"), true, "blob 3 [61 62 63]"},
      {"blob from blob of 0 bytes", Blob("old"), Blob(""), true, "blob 0 []"},
      {"blob from blob without data", Blob("old"), BlobWithoutData(), false, "blob 3 [6f 6c 64]"},
      {"blob from int", Blob("old"), Int(1), false, "blob 3 [6f 6c 64]"},
      {"blob from string", Blob("old"), Str("abc"), false, "blob 3 [6f 6c 64]"},

      {"base class from int", Plain(), Int(1), false, "other"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.label);
    Held target(c.target());
    Held source(c.source());
    // Recorded before the call, because Set must leave its source alone whether it succeeds or
    // not.
    std::string const sourceBefore = Describe(*source);
    EXPECT_EQ(target->Set(*source), c.ok);
    EXPECT_EQ(Describe(*target), c.after);
    EXPECT_EQ(Describe(*source), sourceBefore);
  }
}

TEST(PropertySet, BlobCopiesIntoAnArrayOfItsOwn) {
  cl_BlobProperty source("p", "abc", 3);
  cl_BlobProperty target("p", "xy", 2);
  ASSERT_TRUE(target.Set(source));
  EXPECT_NE(target.GetData(), source.GetData());
  // Writes through the read-only pointer to change the source in place. If the arrays were shared,
  // the target would now begin with 7a instead of 61.
  const_cast<unsigned char*>(static_cast<unsigned char const*>(source.GetData()))[0] = 'z';
  EXPECT_EQ(Describe(target), "blob 3 [61 62 63]");
  // Taking over its own value keeps it.
  EXPECT_TRUE(target.Set(target));
  EXPECT_EQ(Describe(target), "blob 3 [61 62 63]");
}

// --- Equality ----------------------------------------------------------------

TEST(PropertyEquality, NarrowRulesOfEachClass) {
  float const nan = std::numeric_limits<float>::quiet_NaN();
  // Equality is stricter than Set and does not convert in general: int 5 differs from float 5.0
  // and from a derived int 5. Bool against int goes by sign: true equals 5 and 1, false equals 0
  // and -5. Set differs there, since -2 turns a bool to true. Two bools, two blobs or two base
  // objects compare unequal even with the same content.
  struct Case {
    char const* label;
    Maker a;
    Maker b;
    bool equal;
  } const cases[] = {
      {"int and same int", Int(5), Int(5), true},
      {"int and other int", Int(5), Int(6), false},
      {"int and float of the same value", Int(5), Float(5.0f), false},
      {"int and derived int", Int(5), DerivedInt(5), false},
      {"float and same float", Float(0.5f), Float(0.5f), true},
      {"float and other float", Float(0.5f), Float(0.25f), false},
      {"NaN and NaN", Float(nan), Float(nan), false},
      {"float and int", Float(5.0f), Int(5), false},
      {"bool and same bool", Bool(true), Bool(true), false},
      {"true and int 5", Bool(true), Int(5), true},
      {"true and int 1", Bool(true), Int(1), true},
      {"true and int -5", Bool(true), Int(-5), false},
      {"false and int 0", Bool(false), Int(0), true},
      {"false and int -5", Bool(false), Int(-5), true},
      {"false and int 5", Bool(false), Int(5), false},
      {"true and derived int 5", Bool(true), DerivedInt(5), false},
      {"text and same text", Str("a"), Str("a"), true},
      {"text and other text", Str("a"), Str("A"), false},
      {"text and unicode of the same text", Str("a"), Ustr("a"), false},
      {"unicode and same unicode", Ustr("a"), Ustr("a"), true},
      {"unicode and other unicode", Ustr("a"), Ustr("b"), false},
      {"unicode and text", Ustr("a"), Str("a"), false},
      {"blobs of the same bytes", Blob("ab"), Blob("ab"), false},
      {"base class and base class", Plain(), Plain(), false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.label);
    Held a(c.a());
    Held b(c.b());
    // The left operand's class picks the rule, so a row pins one direction only: true against int
    // 5 says nothing about int 5 against true.
    EXPECT_EQ(*a == b.Get(), c.equal);
    // The cast gives the null the pointer type the operator takes. Comparing with null must be
    // false for each class, not a crash.
    EXPECT_FALSE(*a == static_cast<cl_Property const*>(nullptr));
  }
  // Not even a blob equals itself.
  cl_BlobProperty blob("p", "ab", 2);
  EXPECT_FALSE(blob == &blob);
}

// --- Cloning -----------------------------------------------------------------

TEST(PropertyClone, SameIdentifierAndAnIndependentValue) {
  // Each change function must alter the original so that Describe shows it; otherwise the check of
  // the clone's independence would prove nothing.
  struct Case {
    char const* label;
    Maker make;
    std::function<void(cl_Property&)> change;
  } const cases[] = {
      {"int", Int(7), [](cl_Property& p) { static_cast<cl_IntProperty&>(p).SetValue(8); }},
      {"float", Float(0.5f),
       [](cl_Property& p) { static_cast<cl_FloatProperty&>(p).SetValue(1.5f); }},
      {"bool", Bool(true),
       [](cl_Property& p) { static_cast<cl_BoolProperty&>(p).SetValue(false); }},
      {"string", Str("text"), [](cl_Property& p) { p.String2Value(cl_String("changed")); }},
      {"unicode", Ustr("wide"),
       [](cl_Property& p) { p.UnicodeString2Value(cl_UnicodeString("changed")); }},
      {"blob", Blob("abc"),
       [](cl_Property& p) {
         auto& blob = static_cast<cl_BlobProperty&>(p);
         // Edits the array in place, 61 62 63 to 61 58 63, instead of replacing it. A clone that
         // shared the array would change along with it.
         const_cast<unsigned char*>(static_cast<unsigned char const*>(blob.GetData()))[1] = 'X';
       }},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.label);
    Held original(c.make());
    cl_Property* raw = original->CloneProperty();
    ASSERT_NE(raw, nullptr);
    // An EXPECT, not an ASSERT: if the count is wrong the test still goes on to the next line,
    // where the clone gets a holder.
    EXPECT_EQ(raw->GetRefCnt(), 0);  // nobody holds it yet
    // From here the smart pointer holds the clone. Code that calls CloneProperty must likewise
    // take hold of the raw result itself.
    Held clone(raw);
    EXPECT_NE(clone.Get(), original.Get());
    EXPECT_EQ(clone->GetCreateStruct(), original->GetCreateStruct());
    EXPECT_EQ(clone->GetPropertyID(), original->GetPropertyID());
    std::string const value = Describe(*original);
    EXPECT_EQ(Describe(*clone), value);
    c.change(*original);
    // Proves that the change took effect, so that the unchanged clone in the next check means
    // something.
    ASSERT_NE(Describe(*original), value);
    EXPECT_EQ(Describe(*clone), value);
  }
}

TEST(PropertyClone, BaseClassCannotBeCloned) {
  cl_Property p("p");
  // Null is a regular answer of CloneProperty, so callers working through a base pointer have to
  // check for it.
  EXPECT_EQ(p.CloneProperty(), nullptr);
}

// --- Construction and identifiers --------------------------------------------

TEST(PropertyIdentity, NameIdentifierAndNoName) {
  // The factory hands out one identifier object per name, which is why the checks below can
  // compare pointers instead of texts.
  cl_PropertyID const* id = cl_PropertyIDFactory::GetInstance()->GetPropertyID("Colour");
  cl_IntProperty byName("Colour", 1);
  cl_IntProperty byID(id, 1);
  EXPECT_EQ(byName.GetPropertyID(), id);
  EXPECT_EQ(byID.GetPropertyID(), id);
  ASSERT_NE(byName.GetName(), nullptr);
  EXPECT_STREQ(byName.GetName()->GetBuffer(), "Colour");

  // A default-constructed property has neither identifier nor name until SetPropertyID is called;
  // this is also its state right after it is loaded from a stream.
  cl_IntProperty loaded;
  EXPECT_EQ(loaded.GetPropertyID(), nullptr);
  EXPECT_EQ(loaded.GetName(), nullptr);
  loaded.SetPropertyID(id);
  EXPECT_EQ(loaded.GetPropertyID(), id);

  // Has to exist before the constructor runs, so that it can record the assertion that the null
  // name raises.
  AssertCapture asserts;
  // The cast marks the null as a missing name. The assertion does not stop construction: the
  // object exists afterwards, without an identifier.
  cl_Property nameless(static_cast<char const*>(nullptr));
  EXPECT_THAT(asserts.Texts(), ElementsAre("Name"));
  EXPECT_EQ(nameless.GetPropertyID(), nullptr);
}

TEST(PropertyIdentity, RecordsAndClassNames) {
  struct Case {
    char const* name;
    st_ObjectCreateStruct const* record;
  } const cases[] = {
      {"cl_Property", &cl_Property::m_cs},
      {"cl_IntProperty", &cl_IntProperty::m_cs},
      {"cl_FloatProperty", &cl_FloatProperty::m_cs},
      {"cl_BoolProperty", &cl_BoolProperty::m_cs},
      {"cl_StringProperty", &cl_StringProperty::m_cs},
      {"cl_UnicodeStringProperty", &cl_UnicodeStringProperty::m_cs},
      {"cl_BlobProperty", &cl_BlobProperty::m_cs},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    // CreateObject returns an object by class name alone; the smart pointer releases it at the end
    // of each round.
    cl_SmartPointer<cl_Root> object(cl_ClassRegistrar::CreateObject(c.name));
    ASSERT_NE(object.Get(), nullptr);
    EXPECT_EQ(object->GetCreateStruct(), c.record);
    // The first row compares cl_Property with itself, so a class counts as its own kind here,
    // unlike a test for a proper descendant.
    EXPECT_TRUE(cl_Root::IsKindOf(c.record, &cl_Property::m_cs));
  }
  cl_BlobProperty blob;
  EXPECT_STREQ(blob.NameOfClass(), "cl_BlobProperty");
  EXPECT_STREQ(blob.NameOfBaseClass(), "cl_Property");
}

TEST(PropertyIdentity, BlobConstructorCopiesOrStaysEmpty) {
  char source[] = "abc";
  // Size 0 still allocates, so the data pointer is not null. A null source with size 2 gives two
  // zero bytes, and a negative size leaves no data and a stored size of 0, not -1.
  struct Case {
    char const* label;
    void const* data;
    int size;
    char const* described;
  } const cases[] = {
      {"copies the bytes", source, 3, "blob 3 [61 62 63]"},
      {"zero bytes still have data", source, 0, "blob 0 []"},
      {"no source gives zero bytes", nullptr, 2, "blob 2 [00 00]"},
      {"negative size", source, -1, "blob without data, size 0"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.label);
    cl_BlobProperty blob("p", c.data, c.size);
    source[0] = 'a';
    EXPECT_EQ(Describe(blob), c.described);
    source[0] = 'z';  // the blob has a copy
    EXPECT_EQ(Describe(blob), c.described);
  }
}

// --- Stored forms ------------------------------------------------------------

std::vector<unsigned char> SaveBody(cl_Property& p) {
  // Calls Save on the property directly, so the result holds its value bytes alone, without what a
  // whole stream writes around an object.
  cl_MemStream memory;
  cl_SerializeStream stream;
  stream.SetStream(&memory);
  EXPECT_TRUE(p.Save(stream));
  // Detaches the local memory stream before its contents are read and before either object is
  // destroyed.
  stream.SetStream(nullptr);
  return Contents(memory);
}

TEST(PropertyStoredForm, ValuesOnlyByteForByte) {
  // Numbers are stored low byte first: -2 is 0xFFFFFFFE and becomes FE FF FF FF, and 0.5 is
  // 0x3F000000 and becomes 00 00 00 3F. Unicode lengths count 16-bit units, so "ab" has length 2
  // and 4 bytes of text. Neither class nor identifier is in the bytes, so the reader must know the
  // class beforehand.
  struct Case {
    char const* label;
    Maker make;
    std::vector<unsigned char> bytes;
  } const cases[] = {
      {"int -2", Int(-2), {0xFE, 0xFF, 0xFF, 0xFF}},         // int32
      {"float 0.5", Float(0.5f), {0x00, 0x00, 0x00, 0x3F}},  // IEEE bits
      {"bool true", Bool(true), {0x01}},                     // one byte
      {"bool false", Bool(false), {0x00}},
      {"text ab", Str("ab"), {0x02, 0, 0, 0, 'a', 'b'}},  // length, bytes
      {"empty text", Str(""), {0, 0, 0, 0}},
      {"unicode ab", Ustr("ab"), {0x02, 0, 0, 0, 'a', 0, 'b', 0}},        // length, units
      {"blob", Blob("\x01\x02\x03"), {0x03, 0, 0, 0, 0x01, 0x02, 0x03}},  // size, bytes
      {"blob of 0 bytes", Blob(""), {0, 0, 0, 0}},
      {"blob without data", BlobWithoutData(), {0, 0, 0, 0}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.label);
    Held p(c.make());
    EXPECT_EQ(SaveBody(*p), c.bytes);

    // The same bytes load into a default-constructed object of the class.
    Held loaded(static_cast<cl_Property*>(p->GetCreateStruct()->m_pCreateFunc()));
    cl_MemStream memory;
    SetContents(memory, c.bytes);
    cl_SerializeStream stream;
    stream.SetStream(&memory);
    EXPECT_TRUE(loaded->Load(stream));
    // Checked besides the result of Load, because the stream keeps a read-failure flag of its own.
    EXPECT_FALSE(stream.HasReadFailed());
    stream.SetStream(nullptr);
    std::string expected = Describe(*p);
    // Loading 0 bytes gives data of size 0, never "no data".
    if (expected == "blob without data, size 0") expected = "blob 0 []";
    EXPECT_EQ(Describe(*loaded), expected);
  }
}

TEST(PropertyStoredForm, AnyNonzeroByteLoadsAsTrue) {
  // Saving writes 0x01, but loading accepts more. 0x80 and 0xFF are negative as signed chars, so a
  // test for greater than zero on such a type would fail here.
  for (unsigned char const byte : {0x01, 0x02, 0x7F, 0x80, 0xFF}) {
    // Starts false, so a load that leaves the value alone cannot pass.
    cl_BoolProperty p("p", false);
    cl_MemStream memory;
    SetContents(memory, {byte});
    cl_SerializeStream stream;
    stream.SetStream(&memory);
    EXPECT_TRUE(p.Load(stream));
    stream.SetStream(nullptr);
    // The cast prints the byte as a number; as an unsigned char it would appear as a raw
    // character.
    EXPECT_TRUE(p.GetValue()) << static_cast<int>(byte);
  }
}

TEST(PropertyStoredForm, DamagedBlobLoadsFailCleanly) {
  // Sizes are signed and stored low byte first: FF FF FF 7F is 2147483647 and F0 FF FF FF is -16.
  // A known length lets a size of 4 with only 3 bytes left be rejected with a message. With an
  // unknown length the failed read is the only sign, while a negative size is still reported.
  struct Case {
    char const* label;
    std::vector<unsigned char> bytes;
    bool streamKnowsItsLength;
    char const* error;  // part of the recorded error text; empty: none required
  } const cases[] = {
      {"negative size", {0xFF, 0xFF, 0xFF, 0xFF, 'a'}, true, "Size -1 of blob data"},
      {"size far beyond the data",
       {0xFF, 0xFF, 0xFF, 0x7F, 'a', 'b', 'c'},
       true,
       "Size 2147483647 of blob data"},
      {"size one beyond the data", {0x04, 0, 0, 0, 'a', 'b', 'c'}, true, "Size 4 of blob data"},
      {"size cut short", {0x04, 0}, true, ""},
      {"short read where the length is unknown", {0x04, 0, 0, 0, 'a', 'b', 'c'}, false, ""},
      {"negative size where the length is unknown",
       {0xF0, 0xFF, 0xFF, 0xFF},
       false,
       "Size -16 of blob data"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.label);
    // Begins with data, so the test shows that a failed load drops the old content instead of
    // keeping "old" or part of the new bytes.
    cl_BlobProperty blob("p", "old", 3);
    cl_MemStream sized;
    tUnsizedStream unsized;
    // A reference keeps the real stream class, so GetLength still reaches the override that
    // returns -1. A copy by value would lose it.
    cl_MemStream& memory = c.streamKnowsItsLength ? sized : unsized;
    SetContents(memory, c.bytes);
    cl_SerializeStream stream;
    stream.SetStream(&memory);
    DebugOutputCapture output;
    EXPECT_FALSE(blob.Load(stream));
    EXPECT_TRUE(stream.HasReadFailed());
    stream.SetStream(nullptr);
    EXPECT_EQ(blob.GetData(), nullptr);
    EXPECT_EQ(blob.GetDataSize(), 0);
    if (*c.error) {
      // Preset to no error, so SE_BadObject can only come from the stream's record.
      en_StreamingError code = SE_None;
      EXPECT_THAT(LastError(stream, &code), HasSubstr(c.error));
      EXPECT_EQ(code, SE_BadObject);
    }
  }
}

// Every scalar class saved as an object of its own and loaded back through a
// whole stream, with and without compression.
TEST(PropertyStoredForm, RoundTripThroughAStream) {
  // The blob starts with a zero byte, so its length is given explicitly; without it the string
  // would be empty. A blob without data is left out, because it loads back as data of size 0 and
  // Describe would differ.
  Maker const makers[] = {Int(-9),     Float(2.5f),  Bool(true),
                          Str("text"), Ustr("wide"), Blob(std::string("\x00\xFF\x10", 3))};
  // The loader below is not told these flags, so a stream must carry enough for it to be read
  // without them.
  for (unsigned int const flags :
       {SF_Versioning | SF_ObjectSizes, 0u, SF_ObjectSizes | SF_Compress}) {
    SCOPED_TRACE(flags);
    // Declared before the saver, so the held properties are still alive when the saver is
    // destroyed.
    std::vector<Held> originals;
    cl_SerializeStream saver;
    for (Maker const& make : makers) {
      originals.emplace_back(make());
      saver.AddSerializeable(*originals.back());
    }
    saver.SetSerializeFlags(flags);
    cl_MemStream memory;
    ASSERT_TRUE(saver.Save(memory)) << LastError(saver);

    // Saving leaves the position behind the written data, so loading has to start again from the
    // beginning.
    memory.Seek(0);
    cl_SerializeStream loader;
    ASSERT_TRUE(loader.Load(memory)) << LastError(loader);
    // An ASSERT, because the loop uses the loader's index in originals; a larger count would run
    // past its end. The objects are expected back in the order they were added.
    ASSERT_EQ(loader.GetSerializeableCnt(), static_cast<int>(originals.size()));
    for (int i = 0; i < loader.GetSerializeableCnt(); ++i) {
      auto* loaded = static_cast<cl_Property*>(loader.GetSerializeable(i));
      ASSERT_NE(loaded, nullptr);
      EXPECT_EQ(Describe(*loaded), Describe(*originals[static_cast<std::size_t>(i)]));
      EXPECT_EQ(loaded->GetPropertyID(), nullptr);  // stored by maps, not by the property
    }
  }
}

TEST(PropertyStoredForm, ImplausibleBlobSizeInAStreamFailsTheLoad) {
  Held blob(Blob("abc")());
  cl_SerializeStream saver;
  saver.AddSerializeable(*blob);
  cl_MemStream memory;
  ASSERT_TRUE(saver.Save(memory));
  std::vector<unsigned char> bytes = Contents(memory);
  // The blob's record ends with its size and 3 bytes, then the top-level list
  // (count and one ID) closes the stream.
  std::size_t const sizeField = bytes.size() - 6 - 3 - 4;
  // Confirms that the computed offset really hits the size field. If the layout of the stream
  // changes, the test stops here instead of damaging some other byte.
  ASSERT_EQ(Reader(bytes, sizeField).i32(), 3u);
  // Changes the highest byte of the size: 03 00 00 00 becomes 03 00 00 70. The value stays
  // positive, so it has to be rejected by comparison with the few bytes left, not by the check for
  // negative sizes.
  bytes[sizeField + 3] = 0x70;  // 0x70000003 bytes

  SetContents(memory, bytes);
  cl_SerializeStream loader;
  DebugOutputCapture output;
  // The failure of one object's body must fail the whole load, with the blob's message and code
  // readable from the loader.
  EXPECT_FALSE(loader.Load(memory));
  en_StreamingError code = SE_None;
  EXPECT_THAT(LastError(loader, &code), HasSubstr("of blob data"));
  EXPECT_EQ(code, SE_BadObject);
}

}  // namespace
}  // namespace orvan::kernel::test
