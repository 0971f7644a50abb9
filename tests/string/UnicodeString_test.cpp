/*
 * Exercises the 16-bit string through its public operations and compares the resulting code units,
 * buffer sizes and reported assertions with fixed expectations. Units turns a string into a
 * std::u16string over its full length, so embedded zeros count, while UnicodeProbe reaches
 * internals such as the buffer size. Misuse does not stop a test: the failed condition is recorded
 * as text, and TakeAsserts hands over what has gathered since the last call and empties the
 * record. The order of calls and TakeAsserts checks within a test therefore matters. Many tests
 * run a table of cases, each failure naming its row.
 */
#include "string/String.h"
#include "string/UnicodeString.h"
#include "string_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <string>

namespace orvan::kernel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// ---------------------------------------------------------------------------
// Buffer and construction

using UnicodeBuffer = StringTest;

// The local buffer holds 31 units and a terminator, so the 32nd unit forces the first allocation.
// Both later sizes fit length + length/2 + 1: 32 + 16 + 1 = 49, then 49 + 24 + 1 = 74.
TEST_F(UnicodeBuffer, GrowsInCodeUnitsLikeTheNarrowString) {
  cl_UnicodeString s;
  for (int i = 0; i < 31; ++i) s += static_cast<unsigned short>('x');
  EXPECT_TRUE(UnicodeProbe::InLocalBuffer(s));
  s += static_cast<unsigned short>('x');
  EXPECT_FALSE(UnicodeProbe::InLocalBuffer(s));
  EXPECT_EQ(UnicodeProbe::BufferSize(s), 49u);
  // Adds 17 units to reach 49. At 48 units the terminator takes the last of the 49 places, so it
  // is the final append here that grows the buffer.
  for (int i = 32; i < 49; ++i) s += static_cast<unsigned short>('x');
  EXPECT_EQ(UnicodeProbe::BufferSize(s), 74u);
  EXPECT_EQ(Units(s), std::u16string(49, u'x'));

  // An unsigned argument is a buffer size, not a text or a length: the string starts out empty
  // with room for 100 units.
  cl_UnicodeString const hundred(100u);
  EXPECT_EQ(UnicodeProbe::BufferSize(hundred), 100u);
  EXPECT_TRUE(hundred.IsEmpty());
  EXPECT_STREQ(hundred.NameOfClass(), "cl_UnicodeString");
  EXPECT_STREQ(hundred.NameOfBaseClass(), "cl_Root");
}

TEST_F(UnicodeBuffer, ConstructionAndAssignmentRoutes) {
  EXPECT_EQ(Units(cl_UnicodeString("A\xE4")), u"A\u00E4");
  EXPECT_EQ(Units(cl_UnicodeString(cl_String("A\xE4"))), u"A\u00E4");
  EXPECT_EQ(Units(cl_UnicodeString(U16(u"\u263A!"))), u"\u263A!");
  // The casts pick the overload, as a bare nullptr would match either pointer type. A null text of
  // either width gives an empty string.
  EXPECT_TRUE(cl_UnicodeString(static_cast<char const*>(nullptr)).IsEmpty());
  EXPECT_TRUE(cl_UnicodeString(static_cast<unsigned short const*>(nullptr)).IsEmpty());

  cl_UnicodeString s;
  s = "\xE4";
  EXPECT_EQ(Units(s), u"\u00E4");
  s = cl_String("xy");
  EXPECT_EQ(Units(s), u"xy");
  s = U16(u"\u263A");
  EXPECT_EQ(Units(s), u"\u263A");
  s.Set(nullptr);
  EXPECT_TRUE(s.IsEmpty());
  s = U16(u"abc");
  // The source points into the string's own buffer, one unit in, so the assignment must cope with
  // overlap and must not release or overwrite that buffer before the text is copied.
  s = s.GetBuffer() + 1;
  EXPECT_EQ(Units(s), u"bc");
  // Self-append has to fix the count at the old length of 2; reading up to the terminator while
  // writing over it would not end at "bcbc".
  s += s;
  EXPECT_EQ(Units(s), u"bcbc");
}

TEST_F(UnicodeBuffer, ANarrowStringConvertsUpToItsFirstZeroByte) {
  struct st_Case {
    char const* bytes;  // '#' stands for a zero byte inside the GetLength() bytes
    std::u16string expected;
  };
  st_Case const cases[] = {
      {"ab#cd", u"ab"},
      {"#ab", u""},
      {"ab#", u"ab"},
      {"a\xE4", u"a\u00E4"},  // no zero byte: the whole text
  };
  for (st_Case const& c : cases) {
    cl_String narrow(c.bytes);
    // Replacing a character keeps the length, so the narrow string now carries real zero bytes
    // inside its GetLength() bytes. A plain literal could not deliver them, since it would end at
    // the first one.
    narrow.Replace('#', '\0');
    EXPECT_EQ(Units(cl_UnicodeString(narrow)), c.expected) << c.bytes;
    // The old text is longer than each expected result, so leftover units or a stale length would
    // show up after the assignment.
    cl_UnicodeString assigned(U16(u"longer than any case"));
    assigned = narrow;
    EXPECT_EQ(Units(assigned), c.expected) << c.bytes;
  }
}

// ---------------------------------------------------------------------------
// The two routes from 8 bits

using UnicodeRoutes = StringTest;

// Widening sign-extends the byte: '\xE4' is -28 as a signed char and becomes 0xFFE4, whereas
// construction maps it to 0x00E4. The same byte thus gives two different units depending on the
// route, and a search or comparison succeeds only if it takes the route by which the text came in.
TEST_F(UnicodeRoutes, AppendingWidensWhileConstructingConverts) {
  cl_UnicodeString appended;
  appended += '\xE4';
  EXPECT_EQ(Units(appended), u"\uFFE4");
  appended += "\xC4z";
  EXPECT_EQ(Units(appended), u"\uFFE4\uFFC4z");
  EXPECT_EQ(Units(cl_UnicodeString(U16(u"a")) + "\xE4"), u"a\uFFE4");

  cl_UnicodeString const constructed("\xE4");
  EXPECT_EQ(Units(constructed), u"\u00E4");
  EXPECT_FALSE(constructed == "\xE4");  // equality widens
  EXPECT_TRUE(constructed != "\xE4");
  // The single-character search widens its argument to 0xFFE4, which is not the stored 0x00E4. In
  // the appended string below, the first unit is 0xFFE4, so the same search succeeds.
  EXPECT_EQ(constructed.Find('\xE4'), -1);
  EXPECT_EQ(constructed.Find("\xE4"), 0);  // text searches convert
  EXPECT_TRUE(appended.Find('\xE4') == 0);
}

TEST_F(UnicodeRoutes, ReplaceCharacterWidensBothSides) {
  cl_UnicodeString s;
  // The literal is split because a hex escape takes in every hex digit that follows: "\xE4b" would
  // be read as one escape.
  s += "a\xE4"
       "b";
  s.Replace('\xE4', '\xC4');
  EXPECT_EQ(Units(s), u"a\uFFC4b");
  // Replacing with zero does not shorten the string: all three units still count, unlike SetAt
  // with a zero, which cuts the text there.
  s.Replace('a', '\0');
  EXPECT_EQ(s.GetLength(), 3);
}

TEST_F(UnicodeRoutes, ZeroCharactersAreAppendedToo) {
  cl_UnicodeString s(U16(u"ab"));
  s += '\0';
  EXPECT_EQ(s.GetLength(), 3);
  s += static_cast<unsigned short>(0);
  EXPECT_EQ(s.GetLength(), 4);
  // The explicit count of 4 is needed, since a std::u16string built from the bare literal would
  // stop at the first zero.
  EXPECT_EQ(Units(s), std::u16string(u"ab\0\0", 4));
}

TEST_F(UnicodeRoutes, NumbersAppendInTheCLocale) {
  cl_UnicodeString s;
  // Unsigned values are printed as signed int: 4000000000 - 4294967296 = -294967296.
  s += 4000000000u;
  s += '|';
  s += -7;
  s += '|';
  s += 2.5f;
  s += '|';
  // The digits are the exact value of the float nearest to 1e30, printed in full with six
  // decimals, so the number buffer must hold far more than a usual float needs.
  s += 1e30f;
  EXPECT_EQ(Units(s), u"-294967296|-7|2.500000|1000000015047466219876688855040.000000");
  // Each + appends text, not a sum: "1", "2" and "0.500000" join to "120.500000".
  EXPECT_EQ(Units(cl_UnicodeString() + 1 + 2u + 0.5f), u"120.500000");
}

// ---------------------------------------------------------------------------
// Comparison

using UnicodeCompare = StringTest;

TEST_F(UnicodeCompare, EdgeCasesOfTheOperandForms) {
  cl_UnicodeString const empty;
  cl_UnicodeString const ab(U16(u"ab"));
  cl_UnicodeString const b(U16(u"b"));
  U16 const none(u"");

  EXPECT_TRUE(empty == none.get());
  EXPECT_FALSE(empty != none.get());
  EXPECT_TRUE(empty == "");
  // Text that is a prefix of the other, in either direction, is not equal, so a comparison bounded
  // by just one of the lengths would fail here.
  EXPECT_FALSE(ab == "abc");
  EXPECT_TRUE(ab != "abc");
  EXPECT_FALSE(ab == "a");
  EXPECT_TRUE(ab == "ab");
  EXPECT_TRUE(ab == U16(u"ab").get());
  EXPECT_TRUE(b > empty);
  EXPECT_FALSE(empty > b);
  EXPECT_TRUE(empty <= cl_UnicodeString());
  EXPECT_TRUE(empty >= cl_UnicodeString());
  EXPECT_TRUE(empty < U16(u"a").get());
  EXPECT_FALSE(ab < none.get());
  EXPECT_TRUE(ab < U16(u"b").get());
  // Unsigned units: 0x263A sorts after 'z'; an 8-bit operand is converted.
  EXPECT_TRUE(cl_UnicodeString(U16(u"\u263A")) > cl_UnicodeString(U16(u"z")));
  EXPECT_TRUE(cl_UnicodeString("\xE4") > "A");
  EXPECT_TRUE(ab < "b");
  EXPECT_TRUE(ab <= "ab");
  EXPECT_TRUE(ab >= "aa");
  EXPECT_FALSE(ab > "ab");
  // CompareNoCase answers true for equal texts; it is not a three-way result where zero means
  // equal. Only ASCII letters are folded, so U+00E4 and U+00C4 stay different.
  EXPECT_TRUE(ab.CompareNoCase(cl_UnicodeString(U16(u"AB"))));
  EXPECT_TRUE(empty.CompareNoCase(cl_UnicodeString()));
  EXPECT_FALSE(cl_UnicodeString(U16(u"\u00E4")).CompareNoCase(cl_UnicodeString(U16(u"\u00C4"))));
  EXPECT_THAT(TakeAsserts(), IsEmpty());
}

TEST_F(UnicodeCompare, NullAndEmptyOperandsReport) {
  cl_UnicodeString const ab(U16(u"ab"));
  cl_UnicodeString const empty;
  char const* const null8 = nullptr;
  unsigned short const* const null16 = nullptr;
  // A null operand is reported once per comparison and still yields a result: it is neither equal
  // to nor greater than "ab", and "ab" sorts after it.
  EXPECT_FALSE(ab == null16);
  EXPECT_FALSE(ab == null8);
  EXPECT_FALSE(ab < null16);
  EXPECT_TRUE(ab > null8);
  EXPECT_THAT(TakeAsserts(), ElementsAre("p_str_rhs", "p_str_rhs", "p_str_rhs", "p_str_rhs"));
  // The >= operator with 8-bit text checks a combined condition, so an empty left side is reported
  // as well, even against a valid operand. The result is still right: "" >= "" holds and "" >= "a"
  // does not.
  EXPECT_TRUE(ab >= null8);
  EXPECT_TRUE(empty >= "");  // reported for the empty string, then compared
  EXPECT_FALSE(empty >= "a");
  EXPECT_THAT(TakeAsserts(), ElementsAre("string_length && p_str_rhs", "string_length && p_str_rhs",
                                         "string_length && p_str_rhs"));
  EXPECT_TRUE(ab >= "a");
  EXPECT_THAT(TakeAsserts(), IsEmpty());
}

// ---------------------------------------------------------------------------
// Search, access, substrings, editing

using UnicodeText = StringTest;

TEST_F(UnicodeText, SearchesOverCodeUnits) {
  // Positions used by the table: H is 0, the first U+263A is 1, l is 2 and 3, o is 4, the second
  // U+263A is 5, and the length is 6.
  cl_UnicodeString const s(U16(u"H\u263Allo\u263A"));
  cl_UnicodeString const empty;
  struct st_Case {
    char const* what;
    std::function<int()> search;
    int expected;
  };
  // The lambdas hold references to the two strings above and run in the loop below while both
  // still exist. A zero unit is not found by Find or ReverseFind, yet FindNoCase returns 0 for it
  // on a non-empty string and -1 on an empty one. Starts of -1 or at the length simply find
  // nothing.
  st_Case const cases[] = {
      {"Find char", [&] { return s.Find('l'); }, 2},
      {"Find zero char", [&] { return s.Find('\0'); }, -1},
      {"Find 8-bit text", [&] { return s.Find("lo"); }, 3},
      {"Find empty 8-bit text", [&] { return s.Find(""); }, 0},
      {"FindOneOf 8-bit", [&] { return s.FindOneOf("ol"); }, 2},
      {"Find string", [&] { return s.Find(cl_UnicodeString(U16(u"\u263A"))); }, 1},
      {"Find from 2 unit", [&] { return s.Find(2, static_cast<unsigned short>(0x263A)); }, 5},
      {"Find from length", [&] { return s.Find(6, static_cast<unsigned short>('H')); }, -1},
      {"Find from -1", [&] { return s.Find(-1, static_cast<unsigned short>('H')); }, -1},
      {"Find text from 3", [&] { return s.Find(3, U16(u"o\u263A").get()); }, 4},
      {"Find string from 2", [&] { return s.Find(2, cl_UnicodeString(U16(u"l"))); }, 2},
      {"FindOneOf 16-bit", [&] { return s.FindOneOf(U16(u"o\u263A").get()); }, 1},
      {"FindOneOf from 2", [&] { return s.FindOneOf(2, U16(u"o\u263A").get()); }, 4},
      {"ReverseFind", [&] { return s.ReverseFind(static_cast<unsigned short>(0x263A)); }, 5},
      {"ReverseFind zero", [&] { return s.ReverseFind(static_cast<unsigned short>(0)); }, -1},
      {"ReverseFind from 4", [&] { return s.ReverseFind(4, static_cast<unsigned short>(0x263A)); },
       1},
      {"FindNoCase", [&] { return s.FindNoCase(static_cast<unsigned short>('L')); }, 2},
      {"FindNoCase zero", [&] { return s.FindNoCase(static_cast<unsigned short>(0)); }, 0},
      {"FindNoCase text", [&] { return s.FindNoCase(U16(u"LO").get()); }, 3},
      {"FindOneOfNoCase", [&] { return s.FindOneOfNoCase(U16(u"XO").get()); }, 4},
      {"ReverseFindNoCase", [&] { return s.ReverseFindNoCase(static_cast<unsigned short>('L')); },
       3},
      {"empty Find", [&] { return empty.Find("a"); }, -1},
      {"empty FindNoCase", [&] { return empty.FindNoCase(static_cast<unsigned short>(0)); }, -1},
  };
  for (auto const& c : cases) EXPECT_EQ(c.search(), c.expected) << c.what;
}

TEST_F(UnicodeText, OutOfRangeAccessReportsAndYields0xFFFF) {
  cl_UnicodeString s(U16(u"abc"));
  // The const reference selects the const operator[], whose out-of-range result is compared with
  // not_a_char; the non-const one is exercised through s.
  cl_UnicodeString const& c = s;
  EXPECT_EQ(s.GetAt(5), 0xFFFF);
  EXPECT_EQ(cl_UnicodeString().GetAt(0), 0xFFFF);
  s.SetAt(3, 'x');
  EXPECT_EQ(Units(s), u"abc");
  EXPECT_THAT(TakeAsserts(), ElementsAre("string_length && (size_t)idx<string_length",
                                         "string_length && (size_t)idx<string_length",
                                         "string_length && (size_t)idx<string_length"));
  EXPECT_EQ(c[3], cl_UnicodeString::not_a_char);
  // An out-of-range write is reported and must not stick: the read after it still yields 0xFFFF,
  // so the 'q' left no trace for later callers.
  s[9] = 'q';
  EXPECT_EQ(s[9], 0xFFFF);
  EXPECT_THAT(TakeAsserts(), ElementsAre("(uint32)idx<string_length", "(uint32)idx<string_length",
                                         "(uint32)idx<string_length"));
  // Storing a zero shortens the text to end at that position: "abc" becomes "a" with length 1.
  s.SetAt(1, 0);
  EXPECT_EQ(Units(s), u"a");
  EXPECT_EQ(s.GetAt(0), 'a');
}

TEST_F(UnicodeText, MidReportsAStartAtTheLength) {
  cl_UnicodeString const hello(U16(u"Hello"));
  // A start equal to the length is already out of range for the one-argument form, although the
  // result would be empty anyway.
  EXPECT_TRUE(hello.Mid(5).IsEmpty());
  EXPECT_TRUE(hello.Mid(-1).IsEmpty());
  EXPECT_THAT(TakeAsserts(), ElementsAre("start>=0 && (size_t)start<string_length",
                                         "start>=0 && (size_t)start<string_length"));
  EXPECT_EQ(Units(hello.Mid(3)), u"lo");
  EXPECT_EQ(Units(hello.Mid(3, 2)), u"lo");
  // A count that runs past the end is not clipped: 3 + 5 exceeds 5, so the result is empty, and
  // nothing is reported. Left(-1), in contrast, returns the whole text.
  EXPECT_TRUE(hello.Mid(3, 5).IsEmpty());
  EXPECT_EQ(Units(hello.Left(-1)), u"Hello");
  EXPECT_EQ(Units(hello.Right(3)), u"llo");
  EXPECT_THAT(TakeAsserts(), IsEmpty());
  EXPECT_TRUE(hello.Mid(-2, 4).IsEmpty());
  EXPECT_THAT(TakeAsserts(), ElementsAre("start>=0"));

  cl_UnicodeString line;
  cl_UnicodeString(U16(u"ab\ncd")).GetLine(line);
  // The line keeps its newline, so a caller that wants bare text has to strip it.
  EXPECT_EQ(Units(line), u"ab\n");
}

TEST_F(UnicodeText, EditingMirrorsTheNarrowString) {
  cl_UnicodeString s(U16(u"aaa"));
  // Inserted text is not searched again, otherwise "a" to "aa" would never end: three matches give
  // exactly six units. An empty search text, as in the next Replace, changes nothing.
  s.Replace(cl_UnicodeString(U16(u"a")), cl_UnicodeString(U16(u"aa")));
  EXPECT_EQ(Units(s), u"aaaaaa");
  s.Replace(cl_UnicodeString(), cl_UnicodeString(U16(u"x")));
  EXPECT_EQ(Units(s), u"aaaaaa");
  s.Delete(1, 4);
  EXPECT_EQ(Units(s), u"aa");
  // From "aa" this gives three units, so index 3 is the end. A single unit needs an existing index
  // to go before, while a text may also be inserted at the end.
  s.Insert(1, static_cast<unsigned short>(0x263A));
  s.Insert(3, static_cast<unsigned short>('z'));  // cannot append
  s.Insert(3, U16(u"!").get());                   // can
  s.Insert(0, cl_UnicodeString(U16(u"<")));
  EXPECT_EQ(Units(s), u"<a\u263Aa!");
  EXPECT_THAT(TakeAsserts(), ElementsAre("(uint32)idx<string_length"));
  s.Insert(9, U16(u"?").get());
  EXPECT_THAT(TakeAsserts(), ElementsAre("(uint32)idx<=string_length"));
  // A negative position with no count empties the string.
  s.Delete(-1);
  EXPECT_TRUE(s.IsEmpty());

  // Trim removes control characters such as \a and \b along with blanks, from both ends, but
  // U+00A0 is no blank to it and stops the trimming on the right.
  cl_UnicodeString t(U16(u"\a\b \t\n\r\v\f x\u00A0 \n"));
  t.Trim();
  EXPECT_EQ(Units(t), u"x\u00A0");
  cl_UnicodeString u(U16(u"aZ\u00E4\u00C4"));
  u.ToUpper();
  EXPECT_EQ(Units(u), u"AZ\u00E4\u00C4");
  u.ToLower();
  EXPECT_EQ(Units(u), u"az\u00E4\u00C4");
  u.Reverse();
  EXPECT_EQ(Units(u), u"\u00C4\u00E4za");
}

// ---------------------------------------------------------------------------
// Numbers and hash

using UnicodeNumbers = StringTest;

// IsFloat checks the form, not whether a number is there: "", "+", "f" and "e5" pass, while an
// exponent mark without digits after "1" or a second point fails. Hex counts as an integer only
// with a lowercase x, and a full-width digit (U+FF11) is no digit.
TEST_F(UnicodeNumbers, IntegerAndFloatTests) {
  struct st_Case {
    char16_t const* text;
    bool integer;
    bool real;
  };
  st_Case const cases[] = {
      {u"123", true, true},  {u"0x1F", true, false},    {u"0X1F", false, false},
      {u"", false, true},    {u"+", false, true},       {u"f", false, true},
      {u"e5", false, true},  {u"1.5e3", false, true},   {u"1.2.3", false, false},
      {u"1e", false, false}, {u"\uFF11", false, false},
  };
  for (auto const& c : cases) {
    cl_UnicodeString const s{U16(c.text)};
    SCOPED_TRACE(::testing::PrintToString(std::u16string(c.text)));
    EXPECT_EQ(s.IsInteger(), c.integer);
    EXPECT_EQ(s.IsFloat(), c.real);
  }
}

TEST_F(UnicodeNumbers, ToIntegerIsDecimalAtoiOfNineteenUnits) {
  struct st_Case {
    char16_t const* text;
    int value;
  };
  // Values outside int saturate, parsing ends at the first unit that is no digit, and "0x1F"
  // therefore gives 0. With 18 blanks the 7 is the 19th unit and counts; with 19 blanks it is cut
  // off.
  st_Case const cases[] = {
      {u"42", 42},
      {u"  42", 42},
      {u"\t-17x", -17},
      {u"0x1F", 0},
      {u"+5", 5},
      {u"", 0},
      {u"99999999999", INT_MAX},
      {u"-99999999999", INT_MIN},
      {u"-2147483648", INT_MIN},
      // Only the first 19 units count.
      {u"                  7", 7},
      {u"                   7", 0},
      {u"1\u263A2", 1},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(cl_UnicodeString(U16(c.text)).ToInteger(), c.value)
        << ::testing::PrintToString(std::u16string(c.text));
  }
  EXPECT_EQ(cl_UnicodeString(U16(u"1.5")).ToFloat(), 1.5f);
  EXPECT_EQ(cl_UnicodeString(U16(u" -2.25e1")).ToFloat(), -22.5f);
  EXPECT_EQ(cl_UnicodeString(U16(u"0.0000000000000000001")).ToFloat(), 0.0f);  // cut at 19
}

TEST_F(UnicodeNumbers, HashIsTheWeightedSumOfUnits) {
  // Weights are the positions counted from 1: 65 * 1 + 66 * 2 = 197. The U+FFFF case shows that
  // units enter the sum unsigned.
  EXPECT_EQ(cl_UnicodeString(U16(u"AB")).GetHashCode(), 197u);
  EXPECT_EQ(cl_UnicodeString().GetHashCode(), 0u);
  EXPECT_EQ(cl_UnicodeString(U16(u"\uFFFF\uFFFF")).GetHashCode(), 0xFFFFu * 3u);
}

// ---------------------------------------------------------------------------
// Escaped 8-bit form

using UnicodeIniString = StringTest;

TEST_F(UnicodeIniString, EscapesLowThenHighByte) {
  struct st_Case {
    char16_t const* text;
    char const* escaped;
  };
  // Each unit gives two bytes. Bytes below 0x20 and the backslash (92) become a backslash with two
  // decimal digits, so a zero high byte is "\00" and 0x1F is "\31"; other bytes are copied.
  // Escaping the backslash itself is what makes the form reversible.
  st_Case const cases[] = {
      {u"AB", "A\\00B\\00"},   {u"\t\\", "\\09\\00\\92\\00"},
      {u"\u263A", ":&"},        // 0x3A ':', 0x26 '&'
      {u"\u00E4", "\xE4\\00"},  // bytes from 0x80 stay as they are
      {u"\u1F00", "\\00\\31"},  // 0x00, 0x1F
      {u"\u0A20", " \\10"},     // 0x20, 0x0A
      {u"\u5C5C", "\\92\\92"}, {u"", ""},
  };
  for (auto const& c : cases) {
    cl_UnicodeString const original{U16(c.text)};
    cl_String escaped("stale");
    original.GetIniString(escaped);
    EXPECT_EQ(Bytes(escaped), c.escaped);
    cl_UnicodeString back(U16(u"stale"));
    back.SetIniString(escaped);
    EXPECT_EQ(Units(back), Units(original));
  }
}

TEST_F(UnicodeIniString, ForeignTextIsReadWithoutRunningPastIt) {
  struct st_Case {
    char const* what;
    char const* text;
    std::u16string units;
  };
  // Bytes pair up low first: "ABC" gives 0x4241 and then a lone 0x43. A backslash without two
  // digits after it is an ordinary byte 0x5C, so "A\9" gives 0x5C41 and '9'. "\99" is byte 99, the
  // letter c.
  st_Case const cases[] = {
      {"odd count", "ABC", u"\u4241C"},
      {"lone backslash", "\\", u"\\"},
      {"escape cut after one digit", "A\\9", std::u16string(u"\u5C41") + u"9"},
      {"no digits", "\\ab", u"\u615Cb"},
      {"digits above a byte's escapes", "\\99\\00", u"c"},
  };
  for (auto const& c : cases) {
    cl_UnicodeString s;
    s.SetIniString(cl_String(c.text));
    EXPECT_EQ(Units(s), c.units) << c.what;
  }

  // Bytes behind the text's end must not be taken for escape digits: "\12"
  // cut to "\" still holds '2' in its buffer, behind the terminator.
  cl_String cut("\\12");
  cut.SetLength(1);
  cl_UnicodeString s;
  s.SetIniString(cut);
  EXPECT_EQ(Units(s), u"\\");

  // Reading at the end of the text returns -1 and leaves the position alone, so the caller can
  // tell the end from a byte value.
  int position = 1;
  EXPECT_EQ(UnicodeProbe::_IniFileTo8Bit(cut, position), -1);
  EXPECT_EQ(position, 1);
}

// ---------------------------------------------------------------------------
// Formatting

using UnicodeFormat = StringTest;

TEST_F(UnicodeFormat, FormatsSixteenBitTextAndGrowsToTheWholeText) {
  cl_UnicodeString s;
  U16 const smile(u"\u263A\u263A");
  // The first argument is smaller than the 20 units produced and does not limit them. Here %s
  // takes 16-bit text and %hs 8-bit text, which is converted, not sign-extended. 2.25 lies exactly
  // halfway and rounds to the even digit, 2.2.
  EXPECT_EQ(
      s.Format(2, "%s|%hs|%c|%d|%.1f|%5.2s|", smile.get(), "\xE4", 0x263A, -3, 2.25, smile.get()),
      20);
  EXPECT_EQ(Units(s), u"\u263A\u263A|\u00E4|\u263A|-3|2.2|   \u263A\u263A|");
  std::string const long_format(300, 'w');
  EXPECT_EQ(s.Format(1, long_format.c_str()), 300);
  EXPECT_EQ(Units(s), std::u16string(300, u'w'));
  cl_UnicodeString self(U16(u"ab"));
  // The arguments point into the string being formatted, so the result must be complete before the
  // old buffer is overwritten or released.
  self.Format(0, "%s%s", self.GetBuffer(), self.GetBuffer());
  EXPECT_EQ(Units(self), u"abab");
}

}  // namespace
}  // namespace orvan::kernel::test
