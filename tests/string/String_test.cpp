/*
 * Pins down what cl_String does with its buffer, its operands and its edge cases, from growth and
 * assignment through comparison, search, editing, number parsing and hashing to formatting. Most
 * tests walk a local table of inputs and expected results, and compare the text through Bytes,
 * which keeps zero bytes that lie inside the length. StringProbe shows the buffer's size and
 * whether the text still sits in the inside buffer. TakeAsserts hands over the conditions reported
 * since its last call and clears them, so its position among the calls matters. The section names
 * are aliases of one fixture, StringTest.
 */
#include "string/String.h"
#include "string/UnicodeString.h"
#include "string_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace orvan::kernel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// ---------------------------------------------------------------------------
// Buffer

using StringBuffer = StringTest;

// When a text of n characters no longer fits, the new size is floor(n * 1.5) + 1: 32 gives 49, 49
// gives 74 and 74 gives 112.
TEST_F(StringBuffer, GrowsByHalfAgainWhenAppendingOneCharacterAtATime) {
  // length -> buffer size after the append that reached that length
  struct st_Step {
    int length;
    std::uint32_t size;
    bool local;
  };
  // The rows stand in pairs around each move: 31 characters and the terminator fill the 32 inside
  // bytes, the 32nd character forces the first heap buffer, and 48 and 73 are the last lengths
  // that fit 49 and 74 bytes.
  st_Step const steps[] = {{1, 32, true},   {31, 32, true},  {32, 49, false}, {48, 49, false},
                           {49, 74, false}, {73, 74, false}, {74, 112, false}};
  cl_String s;
  std::size_t next = 0;
  for (int length = 1; length <= 74; ++length) {
    s += 'x';
    if (next < std::size(steps) && steps[next].length == length) {
      SCOPED_TRACE(length);
      EXPECT_EQ(s.GetLength(), length);
      EXPECT_EQ(StringProbe::BufferSize(s), steps[next].size);
      EXPECT_EQ(StringProbe::InLocalBuffer(s), steps[next].local);
      ++next;
    }
  }
  // Rows are matched in order, so one with a misplaced length would never be reached; this makes
  // that a failure instead of a silent skip.
  EXPECT_EQ(next, std::size(steps));
  EXPECT_EQ(Bytes(s), std::string(74, 'x'));
}

TEST_F(StringBuffer, SizedConstructorAndCopiesFollowTheGrowthRule) {
  cl_String const hundred(100u);
  EXPECT_TRUE(hundred.IsEmpty());
  // A size given to the constructor is taken as it is, without the growth rule, which would have
  // made 151 of it. A size below 32 stays with the inside buffer.
  EXPECT_EQ(StringProbe::BufferSize(hundred), 100u);
  EXPECT_FALSE(StringProbe::InLocalBuffer(hundred));

  cl_String const ten(10u);
  EXPECT_EQ(StringProbe::BufferSize(ten), 32u);
  EXPECT_TRUE(StringProbe::InLocalBuffer(ten));

  cl_String const forty(std::string(40, 'a').c_str());
  // floor(40 * 1.5) + 1 = 61. The copy below ends up with the same size.
  EXPECT_EQ(StringProbe::BufferSize(forty), 61u);
  cl_String const copy(forty);
  EXPECT_EQ(StringProbe::BufferSize(copy), 61u);
  EXPECT_EQ(copy, forty);
  // Copying the text does not copy the identity: the copy is an object with its own OID.
  EXPECT_NE(copy.GetOID(), forty.GetOID());

  // 31 characters plus the terminator are exactly the 32 bytes of the inside buffer, the longest
  // text that needs no heap.
  cl_String const short_copy(cl_String(std::string(31, 'a').c_str()));
  EXPECT_TRUE(StringProbe::InLocalBuffer(short_copy));
}

TEST_F(StringBuffer, NeverShrinksOrReturnsToTheInsideBuffer) {
  cl_String s(std::string(100, 'a').c_str());
  // floor(100 * 1.5) + 1 = 151. Neither a shorter text nor Empty gives this buffer back.
  EXPECT_EQ(StringProbe::BufferSize(s), 151u);
  s = "ab";
  s.Empty();
  EXPECT_EQ(StringProbe::BufferSize(s), 151u);
  EXPECT_FALSE(StringProbe::InLocalBuffer(s));
}

// Assigning a text keeps the buffer while the text and its terminator fit,
// and grows it by the rule from the first text that does not.
TEST_F(StringBuffer, AssignedTextsFitTheBufferUpToItsLastByte) {
  struct st_Step {
    std::size_t length;
    std::uint32_t size;  // after the assignment
    bool local;
  };
  // One string goes through all rows, so each expected size depends on the rows before it: the
  // last text has one character but keeps the 74 bytes that the 49 characters needed.
  st_Step const steps[] = {{31, 32, true},  {0, 32, true},   {32, 49, false},
                           {48, 49, false}, {49, 74, false}, {1, 74, false}};
  cl_String s;
  for (auto const& step : steps) {
    SCOPED_TRACE(step.length);
    // The fill letter follows from the length, 31 giving 'f' and 32 giving 'g', so bytes left over
    // from the previous text would show up in the comparison.
    std::string const text(step.length, static_cast<char>('a' + step.length % 26));
    s = text.c_str();
    EXPECT_EQ(Bytes(s), text);
    EXPECT_EQ(StringProbe::BufferSize(s), step.size);
    EXPECT_EQ(StringProbe::InLocalBuffer(s), step.local);
  }
}

TEST_F(StringBuffer, ReserveKeepsBytesUnlessItGrows) {
  cl_String s("abc");
  // Ten characters fit the inside buffer, so the bytes stay, but the length is 10 at once. Until
  // ReleaseBuffer counts up to the first zero byte again, length and text disagree.
  s.Reserve(10);
  EXPECT_EQ(s.GetLength(), 10);
  EXPECT_STREQ(s.GetBuffer(), "abc");
  s.ReleaseBuffer();
  EXPECT_EQ(s.GetLength(), 3);

  s.Reserve(40);  // grows: the old text is dropped
  EXPECT_EQ(s.GetLength(), 40);
  // The new buffer starts with a zero byte, so it reads as an empty text although the length
  // already says 40.
  EXPECT_EQ(s.GetBuffer()[0], 0);
  std::strcpy(s.GetBuffer(), "written through the buffer");
  s.ReleaseBuffer();
  EXPECT_EQ(Bytes(s), "written through the buffer");
}

TEST_F(StringBuffer, ReleaseBufferStaysInsideAnUnterminatedBuffer) {
  cl_String s;
  // Overwrites all 32 bytes, terminator included. ReleaseBuffer must not look for a zero byte past
  // the end; it settles on 31 characters and keeps the last byte for the terminator.
  std::memset(s.GetBuffer(), 'z', 32);
  s.ReleaseBuffer();
  EXPECT_EQ(s.GetLength(), 31);
  EXPECT_EQ(Bytes(s), std::string(31, 'z'));
}

TEST_F(StringBuffer, SetLengthOnlyShortens) {
  cl_String s("Hello");
  s.SetLength(7);
  EXPECT_EQ(Bytes(s), "Hello");
  // -1 becomes 4294967295, which is above the length of 5, so nothing is cut.
  s.SetLength(-1);  // unsigned: not below the length
  EXPECT_EQ(Bytes(s), "Hello");
  s.SetLength(2);
  EXPECT_EQ(Bytes(s), "He");
}

// ---------------------------------------------------------------------------
// Construction, assignment, concatenation

using StringAssign = StringTest;

TEST_F(StringAssign, NullPointersGiveEmptyStrings) {
  // The casts choose the overload under test, since a bare nullptr converts to each of the pointer
  // types equally well.
  cl_String s(static_cast<char const*>(nullptr));
  EXPECT_TRUE(s.IsEmpty());
  s = "abc";
  s = static_cast<char const*>(nullptr);
  EXPECT_TRUE(s.IsEmpty());
  s = "abc";
  s = static_cast<cl_String const*>(nullptr);
  EXPECT_TRUE(s.IsEmpty());
  s.Set("x");
  s.Set(nullptr);
  EXPECT_TRUE(s.IsEmpty());
  // Appending a null pointer adds nothing, for byte text and 16-bit text alike, where assigning
  // one empties the string.
  s += static_cast<char const*>(nullptr);
  s.Append(static_cast<char const*>(nullptr));
  s += static_cast<unsigned short const*>(nullptr);
  EXPECT_TRUE(s.IsEmpty());
}

TEST_F(StringAssign, SourcesInsideTheOwnBufferAreTakenFirst) {
  cl_String s("abcdefghijklmnopqrstuvwxyz");  // 26: the appends below leave the inside buffer
  // The result has 52 characters and needs a larger buffer, so the source lies in the very buffer
  // that is being replaced.
  s += s;
  EXPECT_EQ(Bytes(s), "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz");
  // Offset 50 of the 52 characters is "yz", a source that starts in the middle of the own text.
  s += s.GetBuffer() + 50;
  EXPECT_EQ(Bytes(s), "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzyz");
  // Source and destination overlap here: the 30 characters from offset 24 on move to the front of
  // the same buffer.
  s = s.GetBuffer() + 24;
  EXPECT_EQ(Bytes(s), "yzabcdefghijklmnopqrstuvwxyzyz");
  s = "abc";
  // The inserted text is the whole old "abc": 'a', then "abc", then the remaining "bc".
  s.Insert(1, s);
  EXPECT_EQ(Bytes(s), "aabcbc");
  // Offset 4 of "aabcbc" is "bc". Making room at the front shifts those bytes, so they have to be
  // taken before the move.
  s.Insert(0, s.GetBuffer() + 4);
  EXPECT_EQ(Bytes(s), "bcaabcbc");
  s += s[0];
  EXPECT_EQ(Bytes(s), "bcaabcbcb");
}

TEST_F(StringAssign, AppendsEachOperandKind) {
  cl_String s;
  s += cl_String("a");
  s += "b";
  s += 'c';
  s += '\0';  // appends nothing
  s += -12;
  // Unsigned values are written as signed ones: 4000000000 - 4294967296 = -294967296.
  s += 4000000000u;
  s += 2.5f;
  // The unit 0x00E4 becomes the byte 0xE4, while 0x263A does not fit in a byte and becomes '?'.
  s += U16(u"\u00E4\u263A");
  s.Append(cl_String("|")).Append("!");
  EXPECT_EQ(Bytes(s), "abc-12-2949672962.500000\xE4?|!");

  cl_String const base("n=");
  EXPECT_EQ(Bytes(base + cl_String("1")), "n=1");
  EXPECT_EQ(Bytes(base + "1"), "n=1");
  EXPECT_EQ(Bytes(base + '1'), "n=1");
  EXPECT_EQ(Bytes(base + 1), "n=1");
  EXPECT_EQ(Bytes(base + 1u), "n=1");
  EXPECT_EQ(Bytes(base + 1.0f), "n=1.000000");
  // operator+ builds a new string; the left operand must still be what it was.
  EXPECT_EQ(Bytes(base), "n=");
}

TEST_F(StringAssign, NumbersAreFormattedInTheCLocaleWithoutTruncation) {
  struct st_Case {
    float value;
    char const* text;
  };
  // The expected digits are those of the nearest float, not of the literal: 1e12f is stored as
  // 999999995904, and 123456.789f as 123456.7890625, cut to six decimals.
  st_Case const cases[] = {
      {0.0f, "0.000000"},
      {-0.0f, "-0.000000"},
      {2.75f, "2.750000"},
      {-1.5f, "-1.500000"},
      {0.1f, "0.100000"},
      {1e-7f, "0.000000"},
      {123456.789f, "123456.789062"},
      // Longer than the runtime's 20-character number buffer: still whole.
      {1e12f, "999999995904.000000"},
      {1e30f, "1000000015047466219876688855040.000000"},
      {-FLT_MAX, "-340282346638528859811704183484516925440.000000"},
      {std::numeric_limits<float>::infinity(), "inf"},
      {-std::numeric_limits<float>::infinity(), "-inf"},
      {std::numeric_limits<float>::quiet_NaN(), "nan"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    // The text already in the string shows that the number is appended behind it and does not
    // overwrite it.
    cl_String s("=");
    s += c.value;
    EXPECT_EQ(Bytes(s), std::string("=") + c.text);
  }

  struct st_IntCase {
    unsigned int value;
    char const* text;
  };
  // From 2147483648 up the sign bit is set and the text turns negative, so an unsigned value and
  // its cast to int give the same text.
  st_IntCase const ints[] = {{0u, "0"},
                             {2147483647u, "2147483647"},
                             {2147483648u, "-2147483648"},
                             {4000000000u, "-294967296"},
                             {4294967295u, "-1"}};
  for (auto const& c : ints) {
    cl_String s;
    s += c.value;
    EXPECT_EQ(Bytes(s), c.text);
    cl_String t;
    t += static_cast<int>(c.value);
    EXPECT_EQ(Bytes(t), c.text);
  }
}

TEST_F(StringAssign, ConvertsFrom16BitText) {
  // Code units below 256 become the byte of the same value, others '?'; the
  // text ends at a zero unit so that the length matches it.
  cl_UnicodeString u(U16(u"A\u00E4\u0100\uFFFF"));
  cl_String const s(u);
  EXPECT_EQ(Bytes(s), "A\xE4??");
  u += static_cast<unsigned short>(0);
  // This unit lies behind the zero unit, so it must not appear in the converted text, and the
  // length stays 4.
  u += static_cast<unsigned short>('B');
  cl_String t;
  t = u;
  EXPECT_EQ(t.GetLength(), 4);
  EXPECT_EQ(Bytes(t), "A\xE4??");
  // On the way back the byte 0xE4 is widened without its sign; with it the unit would be 0xFFE4.
  EXPECT_EQ(Units(static_cast<cl_UnicodeString>(cl_String("\xE4"))), u"\u00E4");
}

TEST_F(StringAssign, IsARootObjectWithItsOwnNames) {
  cl_String const s;
  EXPECT_STREQ(s.NameOfClass(), "cl_String");
  EXPECT_STREQ(s.NameOfBaseClass(), "cl_Root");
  cl_String const t;
  // OIDs are handed out in order of creation, so creating another root object between s and t
  // would break this.
  EXPECT_EQ(t.GetOID(), s.GetOID() + 1);
}

// ---------------------------------------------------------------------------
// Comparison

using StringCompare = StringTest;

struct st_OrderCase {
  char const* a;
  char const* b;
  bool eq, lt, gt, le, ge;
};

TEST_F(StringCompare, OrdersSignedBytesWithEmptyFirst) {
  // A terminator is 0 and a byte such as 0xE4 is -28, so "a" is greater than its own extension
  // "a\xE4". The rule for empty texts comes first and turns that result round for "" against
  // "\xE4".
  st_OrderCase const cases[] = {
      // a       b       ==     <      >      <=     >=
      {"abc", "", false, false, true, false, true},
      {"", "abc", false, true, false, true, false},
      {"", "", true, false, false, true, true},
      {"abc", "abc", true, false, false, true, true},
      {"abc", "abd", false, true, false, true, false},
      {"abc", "ab", false, false, true, false, true},
      // Signed bytes: 0xE4 is -28, below 'A'.
      {"\xE4", "A", false, true, false, true, false},
      {"a", "a\xE4", false, false, true, false, true},
      // ... but an empty text stays below every non-empty one.
      {"", "\xE4", false, true, false, true, false},
      {"\xE4", "", false, false, true, false, true},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    cl_String const a(c.a);
    cl_String const b(c.b);
    EXPECT_EQ(a == b, c.eq);
    EXPECT_EQ(a != b, !c.eq);
    EXPECT_EQ(a < b, c.lt);
    EXPECT_EQ(a > b, c.gt);
    EXPECT_EQ(a <= b, c.le);
    EXPECT_EQ(a >= b, c.ge);
    // The same pair again with a plain pointer on the right, which has to give the same order as
    // the two string objects.
    EXPECT_EQ(a == c.b, c.eq);
    EXPECT_EQ(a != c.b, !c.eq);
    EXPECT_EQ(a < c.b, c.lt);
    EXPECT_EQ(a > c.b, c.gt);
    EXPECT_EQ(a <= c.b, c.le);
    EXPECT_EQ(a >= c.b, c.ge);
  }
}

// strcmp on signed bytes, the rule the comparisons follow, byte by byte.
int SignedOrder(char const* a, char const* b) {
  for (;; ++a, ++b) {
    // The cast fixes the sign of the byte, since plain char is unsigned on some platforms.
    int const x = static_cast<signed char>(*a);
    int const y = static_cast<signed char>(*b);
    if (x != y) return x < y ? -1 : 1;
    // Reached only when both bytes are equal, so a zero here means that both texts end at this
    // place.
    if (*a == 0) return 0;
  }
}

// The ordering reads many bytes at a time; the first difference decides
// wherever it lies in such a group, and a byte from 0x80 up stays negative.
TEST_F(StringCompare, LongTextsOrderByTheirFirstDifferingSignedByte) {
  struct st_Pair {
    char a;
    char b;
  };
  // Read as signed bytes, 0x7F against 0x80 is 127 against -128, the largest jump, while 0x80
  // against 0xFF is -128 against -1, both negative.
  st_Pair const pairs[] = {{'a', 'b'},    {'b', 'a'},       {'\xE4', 'A'},
                           {'A', '\xE4'}, {'\x7F', '\x80'}, {'\x80', '\xFF'}};
  for (int length = 1; length <= 40; ++length) {
    for (int at = 0; at < length; ++at) {
      for (auto const& pair : pairs) {
        // Both texts are filled with the same letter, so the only difference is the one placed at
        // the given index.
        std::string a(static_cast<std::size_t>(length), 'k');
        std::string b = a;
        a[static_cast<std::size_t>(at)] = pair.a;
        b[static_cast<std::size_t>(at)] = pair.b;
        int const expected = SignedOrder(a.c_str(), b.c_str());
        SCOPED_TRACE(::testing::Message() << "length " << length << ", differs at " << at);
        cl_String const sa(a.c_str());
        cl_String const sb(b.c_str());
        EXPECT_EQ(sa < sb, expected < 0);
        EXPECT_EQ(sa > sb, expected > 0);
        EXPECT_EQ(sa < b.c_str(), expected < 0);
        EXPECT_EQ(sa >= b.c_str(), expected >= 0);
        EXPECT_FALSE(sa == sb);
      }
    }
    // One text the start of the other: the terminator meets the longer
    // text's byte, which is negative here, so the shorter text is greater.
    std::string const longer(static_cast<std::size_t>(length) + 1, '\xE4');
    cl_String const shorter(longer.substr(1).c_str());
    EXPECT_TRUE(shorter > cl_String(longer.c_str()));
    EXPECT_TRUE(shorter > longer.c_str());
    EXPECT_TRUE(cl_String(longer.c_str()) < shorter);
    // The opposite case: the terminator now meets 'k', which is 107 and positive, so the shorter
    // text is the smaller one.
    EXPECT_TRUE(cl_String(longer.substr(1).c_str()) < (longer + "k").substr(1).c_str());
  }
}

// A zero byte inside the length (Replace with the zero character) ends the
// text for the comparisons, as it ends strcmp, even when a difference follows
// in the same group of bytes; one before it still decides.
TEST_F(StringCompare, AZeroByteInsideTheLengthEndsTheComparedText) {
  struct st_Case {
    char const* a;
    char const* b;
    char zeroAt;  // replaced by the zero byte in both
    int order;
  };
  // In the first two rows the texts differ only behind the zero byte and count as equal. In the
  // third they differ at index 10 and the zero byte stands at 11, so 'a' against 'b' decides.
  st_Case const cases[] = {
      {"abcd#fghij", "abcd#XXXXX", '#', 0},
      {"0123456789#bcdefghij", "0123456789#Bcdefghij", '#', 0},
      {"0123456789a#cdefghij", "0123456789b#cdefghij", '#', -1},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.a);
    cl_String a(c.a);
    cl_String b(c.b);
    a.Replace(c.zeroAt, '\0');
    b.Replace(c.zeroAt, '\0');
    // Confirms that the zero byte lies inside the length; had Replace shortened the text, the
    // comparisons would not meet one.
    ASSERT_EQ(a.GetLength(), static_cast<int>(std::strlen(c.a)));
    EXPECT_EQ(a == b, c.order == 0);
    EXPECT_EQ(a < b, c.order < 0);
    EXPECT_EQ(a > b, c.order > 0);
    EXPECT_EQ(a <= b.GetBuffer(), c.order <= 0);
    EXPECT_EQ(a > b.GetBuffer(), c.order > 0);
  }
}

// Equality reads many bytes at a time, in groups whose size depends on the
// length: at every length up to past the largest group and every place of a
// difference, a zero byte before it (in both texts) makes the texts equal, and
// one at or behind it does not.
TEST_F(StringCompare, EqualityEndsAtAZeroByteWhereverTheGroupsFall) {
  // Most lengths lie at or next to multiples of 8 and 16, where a group of bytes ends and a
  // remainder begins.
  int const lengths[] = {1,  2,  3,  4,  5,  7,  8,  9,  15, 16, 17, 23,  24,
                         31, 32, 33, 40, 47, 48, 49, 63, 64, 65, 66, 100, 130};
  for (int const length : lengths) {
    for (int differs = 0; differs < length; ++differs) {
      // zeroAt == length: no zero byte inside the length.
      for (int zeroAt = 0; zeroAt <= length; ++zeroAt) {
        if (zeroAt == differs) continue;
        cl_String a(std::string(static_cast<std::size_t>(length), 'k'));
        // The zero byte is put in by way of '#', because SetAt with a zero character would shorten
        // the string to that place.
        if (zeroAt < length) a.SetAt(zeroAt, '#');
        // Copied after the '#' is set, so both texts get their zero byte at the same index and
        // differ only at the one changed below.
        cl_String b(a);
        b.SetAt(differs, 'K');
        a.Replace('#', '\0');
        b.Replace('#', '\0');
        ASSERT_EQ(a.GetLength(), length);
        ASSERT_EQ(b.GetLength(), length);
        // With length 8 and a difference at 5, a zero byte at 3 hides the difference and one at 6
        // does not. A zeroAt equal to the length is never below differs, so the texts must then be
        // unequal.
        bool const expected = zeroAt < differs;
        ASSERT_EQ(a == b, expected)
            << "length " << length << ", differs at " << differs << ", zero at " << zeroAt;
        ASSERT_EQ(a != b, !expected);
      }
    }
    // Equal texts, and texts of different lengths.
    cl_String const a(std::string(static_cast<std::size_t>(length), '\xE4'));
    EXPECT_TRUE(a == cl_String(a));
    // The extra byte is the only difference, so equality has to take the length or the terminator
    // into account.
    EXPECT_FALSE(a == cl_String(std::string(static_cast<std::size_t>(length) + 1, '\xE4')));
  }
}

// The case-insensitive comparison maps A to Z alone, many bytes at a time:
// bytes that differ only in the case bit (0x20) but are no ASCII letters stay
// unequal, wherever they stand in a group.
TEST_F(StringCompare, CaseInsensitiveEqualityMapsAsciiLettersAtEveryPlace) {
  struct st_Pair {
    char a;
    char b;
    bool equal;
  };
  // '@' and '[' are the direct neighbours of 'A' and 'Z', and setting bit 0x20 turns them into '`'
  // and '{', so a range check that is off by one shows here. The pairs from 0x80 up catch letters
  // tested without regard to the high bit.
  st_Pair const pairs[] = {
      {'a', 'A', true},  {'Z', 'z', true},     {'m', 'M', true},        {'@', '`', false},
      {'[', '{', false}, {'^', '~', false},    {'\xC1', '\xE1', false}, {'\xDA', '\xFA', false},
      {'a', 'b', false}, {'\x01', '!', false}, {'\x80', '\xA0', false}, {'A', 'a' + 1, false},
  };
  for (int length = 1; length <= 70; ++length) {
    for (int at = 0; at < length; ++at) {
      for (auto const& pair : pairs) {
        // The surrounding letters are lower case in one text and upper case in the other, so every
        // place has to be mapped for the texts to be equal.
        std::string x(static_cast<std::size_t>(length), 'q');
        std::string y(static_cast<std::size_t>(length), 'Q');
        x[static_cast<std::size_t>(at)] = pair.a;
        y[static_cast<std::size_t>(at)] = pair.b;
        // CompareNoCase returns true for equal texts; it gives no order as strcmp does.
        ASSERT_EQ(cl_String(x).CompareNoCase(cl_String(y)), pair.equal)
            << "length " << length << ", pair at " << at << ": " << pair.a << " " << pair.b;
      }
    }
    // One text the start of the other.
    std::string const longer(static_cast<std::size_t>(length) + 1, 'w');
    EXPECT_FALSE(cl_String(longer).CompareNoCase(cl_String(longer.substr(1))));
    EXPECT_FALSE(cl_String(longer.substr(1)).CompareNoCase(cl_String(longer)));
  }
  // A zero byte inside the length ends the compared text.
  cl_String a("0123456789abcdefghij#klmnop");
  cl_String b("0123456789ABCDEFGHIJ#xxxxxx");
  a.Replace('#', '\0');
  b.Replace('#', '\0');
  EXPECT_TRUE(a.CompareNoCase(b));
}

TEST_F(StringCompare, CaseInsensitiveEqualityOfAsciiLettersOnly) {
  struct st_Case {
    char const* a;
    char const* b;
    bool no_case;       // CompareNoCase
    bool no_case_pstr;  // CompareNoCasePStr
  };
  st_Case const cases[] = {
      {"Hello", "hELLO", true, true}, {"Hello", "Hell", false, false},
      {"", "", true, false},  // an empty string never equals "" through the pointer form
      {"a", "", false, false},        {"", "a", false, false},
      {"\xC4", "\xE4", false, false},  // Latin-1 letters are not case-mapped
      {"[", "{", false, false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    // The two forms agree except for the empty text, which equals another empty string but not an
    // empty text given by pointer.
    EXPECT_EQ(cl_String(c.a).CompareNoCase(cl_String(c.b)), c.no_case);
    EXPECT_EQ(cl_String(c.a).CompareNoCasePStr(c.b), c.no_case_pstr);
  }
  EXPECT_FALSE(cl_String("a").CompareNoCasePStr(nullptr));
}

TEST_F(StringCompare, NullPointerOperandsReportAndCompareAsEmpty) {
  cl_String const s("a");
  char const* const null = nullptr;
  EXPECT_FALSE(s == null);
  EXPECT_TRUE(s != null);
  EXPECT_FALSE(s < null);
  EXPECT_TRUE(s > null);
  EXPECT_FALSE(s <= null);
  // One report for each of the five comparisons above, in order. Taking them here leaves the list
  // empty for the check of >= that follows.
  EXPECT_THAT(TakeAsserts(),
              ElementsAre("p_str_rhs", "p_str_rhs", "p_str_rhs", "p_str_rhs", "p_str_rhs"));
  EXPECT_TRUE(s >= null);  // this form reports nothing
  EXPECT_THAT(TakeAsserts(), IsEmpty());
}

// ---------------------------------------------------------------------------
// Search

using StringSearch = StringTest;

// The search finds candidates by the needle's first byte and compares the
// rest in groups of bytes; what it finds is strstr's for every needle length,
// at the very end of the text, and for a text with many false starts.
TEST_F(StringSearch, FindsTextsAsStrstrDoesForEveryNeedleLength) {
  std::string const path = "Core\\Graphics\\Scene\\Objects\\Doors\\Door_017\\Colour";
  for (std::size_t length = 1; length <= 24; ++length) {
    // Each needle is taken from the start, from inside the first names, and from the place where
    // it ends exactly with the text.
    for (std::size_t at :
         {std::size_t{0}, std::size_t{7}, path.size() - std::min(length, path.size())}) {
      std::string const needle = path.substr(at, length);
      SCOPED_TRACE(needle);
      cl_String const s(path.c_str());
      // strstr starts at the offset, but the index is counted from the start of the path, as Find
      // with a start position counts it.
      auto const expected = [&](std::size_t from) {
        char const* found = std::strstr(path.c_str() + from, needle.c_str());
        return found ? static_cast<int>(found - path.c_str()) : -1;
      };
      EXPECT_EQ(s.Find(needle.c_str()), expected(0));
      EXPECT_EQ(s.Find(3, needle.c_str()), expected(3));
      EXPECT_EQ(s.Find(cl_String(needle.c_str())), expected(0));
      // Cut short by one byte at the end of the text: no match there.
      std::string const cut = needle + "!";
      // The path has no '!', so the longer needle is never there; path.find gives npos, which
      // becomes -1 as an int.
      EXPECT_EQ(s.Find(cut.c_str()), expected(0) == -1 ? -1 : static_cast<int>(path.find(cut)));
    }
  }
  // Hundreds of false starts before the match: the same answer.
  std::string many;
  // Each "\a" shares its first byte with the needle and fails on the second. After 300 of them the
  // match for "\b" begins at 600.
  for (int i = 0; i < 300; ++i) many += "\\a";
  many += "\\b";
  cl_String const s(many.c_str());
  EXPECT_EQ(s.Find("\\b"), static_cast<int>(many.size()) - 2);
  EXPECT_EQ(s.Find("\\c"), -1);
}

// A zero byte inside the length ends the searched text, as it ends strstr's;
// a buffer whose terminator is not at the length (after Reserve) is searched
// up to its first zero byte.
TEST_F(StringSearch, AZeroByteInsideTheLengthEndsTheSearchedText) {
  cl_String s("abcdef#ghijklmnop");
  // The zero byte lands at index 6, so "ijk" and 'i' lie behind the end of the searched text
  // although GetLength still counts them.
  s.Replace('#', '\0');
  EXPECT_EQ(s.Find("cde"), 2);
  EXPECT_EQ(s.Find("ijk"), -1);
  EXPECT_EQ(s.Find(3, "ijk"), -1);
  EXPECT_EQ(s.Find('i'), -1);
  EXPECT_EQ(s.Find('d'), 3);

  cl_String reserved("abc");
  reserved.Reserve(10);
  EXPECT_EQ(reserved.GetLength(), 10);
  EXPECT_EQ(reserved.Find("bc"), 1);
  EXPECT_EQ(reserved.Find("cd"), -1);
  EXPECT_TRUE(reserved < "abd");
  EXPECT_TRUE(reserved == "abc");
}

TEST_F(StringSearch, FindsWithTheirEdgeRules) {
  cl_String const hello("Hello");
  cl_String const empty;
  struct st_Case {
    char const* what;
    std::function<int()> search;
    int expected;
  };
  // Start positions are checked as unsigned against the length, so -1 and 5 are both out of range
  // for "Hello". The reverse forms begin at the given index and go left. An empty needle is found
  // at the start position, but an empty string gives -1 even for that. Find and FindNoCase treat
  // the zero character differently: -1 against 0 on a non-empty text.
  st_Case const cases[] = {
      {"Find l", [&] { return hello.Find('l'); }, 2},
      {"Find zero char", [&] { return hello.Find('\0'); }, -1},
      {"Find missing", [&] { return hello.Find('z'); }, -1},
      {"Find text", [&] { return hello.Find("lo"); }, 3},
      {"Find empty text", [&] { return hello.Find(""); }, 0},
      {"Find string", [&] { return hello.Find(cl_String("ell")); }, 1},
      {"Find null text", [&] { return hello.Find(static_cast<char const*>(nullptr)); }, -1},
      {"Find from 3", [&] { return hello.Find(3, 'l'); }, 3},
      {"Find from 4", [&] { return hello.Find(4, 'l'); }, -1},
      {"Find from length", [&] { return hello.Find(5, 'o'); }, -1},
      {"Find from -1", [&] { return hello.Find(-1, 'H'); }, -1},
      {"Find text from 1", [&] { return hello.Find(1, "l"); }, 2},
      {"Find empty from 2", [&] { return hello.Find(2, ""); }, 2},
      {"Find string from 3", [&] { return hello.Find(3, cl_String("l")); }, 3},
      {"FindOneOf", [&] { return hello.FindOneOf("ol"); }, 2},
      {"FindOneOf empty set", [&] { return hello.FindOneOf(""); }, -1},
      {"FindOneOf from 3", [&] { return hello.FindOneOf(3, "oH"); }, 4},
      {"FindOneOf from -2", [&] { return hello.FindOneOf(-2, "oH"); }, -1},
      {"ReverseFind", [&] { return hello.ReverseFind('l'); }, 3},
      {"ReverseFind zero char", [&] { return hello.ReverseFind('\0'); }, -1},
      {"ReverseFind from 2", [&] { return hello.ReverseFind(2, 'l'); }, 2},
      {"ReverseFind from 1", [&] { return hello.ReverseFind(1, 'l'); }, -1},
      {"ReverseFind from length", [&] { return hello.ReverseFind(5, 'o'); }, -1},
      {"ReverseFind from -1", [&] { return hello.ReverseFind(-1, 'H'); }, -1},
      {"FindNoCase", [&] { return hello.FindNoCase('L'); }, 2},
      {"FindNoCase zero char", [&] { return hello.FindNoCase('\0'); }, 0},
      {"FindNoCase text", [&] { return hello.FindNoCase("LLO"); }, 2},
      {"FindNoCase missing", [&] { return hello.FindNoCase("lx"); }, -1},
      {"FindOneOfNoCase", [&] { return hello.FindOneOfNoCase("XO"); }, 4},
      {"ReverseFindNoCase", [&] { return hello.ReverseFindNoCase('L'); }, 3},
      {"ReverseFindNoCase h", [&] { return hello.ReverseFindNoCase('h'); }, 0},
      {"empty Find", [&] { return empty.Find('a'); }, -1},
      {"empty Find text", [&] { return empty.Find(""); }, -1},
      {"empty FindOneOf", [&] { return empty.FindOneOf("a"); }, -1},
      {"empty ReverseFind", [&] { return empty.ReverseFind('a'); }, -1},
      {"empty FindNoCase zero char", [&] { return empty.FindNoCase('\0'); }, -1},
      {"empty FindNoCase text", [&] { return empty.FindNoCase(""); }, -1},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(c.search(), c.expected) << c.what;
  }
}

TEST_F(StringSearch, CaseInsensitiveSearchesLeaveLatin1LettersAlone) {
  cl_String const s("Gr\xC4\xE4n");
  // The text has 0xC4 at index 2 and 0xE4 at 3; mapping Latin-1 letters would have given 2.
  EXPECT_EQ(s.FindNoCase('\xE4'), 3);
  EXPECT_EQ(s.FindNoCase("\xE4"), 3);
  EXPECT_EQ(s.FindNoCase('G'), 0);
  EXPECT_EQ(s.FindNoCase("gR"), 0);
  EXPECT_STREQ(s.GetBuffer(), "Gr\xC4\xE4n");  // the searches work on copies
}

// ---------------------------------------------------------------------------
// Access and substrings

using StringAccess = StringTest;

TEST_F(StringAccess, OutOfRangeIndexesReportAndYieldStandIns) {
  cl_String s("abc");
  // The const reference selects the const operator[], which returns a value; the other form
  // returns something that can be assigned to.
  cl_String const& c = s;
  EXPECT_EQ(c[1], 'b');
  EXPECT_EQ(c[3], cl_String::not_a_char);
  EXPECT_EQ(static_cast<unsigned char>(c[-1]), 0xFFu);
  s[7] = 'x';  // goes nowhere
  EXPECT_EQ(s[7], '\0');
  // Four bad accesses, four reports: two through the const form and two through the other. GetAt
  // and SetAt below ignore a bad index without reporting.
  EXPECT_THAT(TakeAsserts(), ElementsAre("(uint32)idx<string_length", "(uint32)idx<string_length",
                                         "(uint32)idx<string_length", "(uint32)idx<string_length"));
  s[0] = 'A';
  EXPECT_EQ(Bytes(s), "Abc");

  EXPECT_EQ(s.GetAt(2), 'c');
  EXPECT_EQ(s.GetAt(3), '\0');
  EXPECT_EQ(s.GetAt(-1), '\0');
  s.SetAt(3, 'x');
  s.SetAt(-1, 'x');
  EXPECT_EQ(Bytes(s), "Abc");
  // Storing a zero character cuts the text there and the length follows, unlike Replace, which
  // keeps the length.
  s.SetAt(1, '\0');
  EXPECT_EQ(s.GetLength(), 1);
  EXPECT_EQ(Bytes(s), "A");
  EXPECT_THAT(TakeAsserts(), IsEmpty());
}

TEST_F(StringAccess, SubstringsAreWholeOrEmpty) {
  cl_String const hello("Hello");
  struct st_Case {
    char const* what;
    std::function<cl_String()> take;
    char const* expected;
  };
  // Mid with a count is all or nothing: from 3 with 5 characters it would need 8 of the 5 there
  // are and gives an empty string, not "lo". Left and Right take the count as unsigned, so -1 is
  // larger than the length and gives the whole text.
  st_Case const cases[] = {
      {"Mid(3, 5)", [&] { return hello.Mid(3, 5); }, ""},
      {"Mid(3, 2)", [&] { return hello.Mid(3, 2); }, "lo"},
      {"Mid(0, 5)", [&] { return hello.Mid(0, 5); }, "Hello"},
      {"Mid(4, 0)", [&] { return hello.Mid(4, 0); }, ""},
      {"Mid(2, -1)", [&] { return hello.Mid(2, -1); }, ""},
      {"Mid(1)", [&] { return hello.Mid(1); }, "ello"},
      {"Mid(5)", [&] { return hello.Mid(5); }, ""},
      {"Left(2)", [&] { return hello.Left(2); }, "He"},
      {"Left(0)", [&] { return hello.Left(0); }, ""},
      {"Left(5)", [&] { return hello.Left(5); }, "Hello"},
      {"Left(-1)", [&] { return hello.Left(-1); }, "Hello"},
      {"Right(2)", [&] { return hello.Right(2); }, "lo"},
      {"Right(9)", [&] { return hello.Right(9); }, "Hello"},
      {"Right(-1)", [&] { return hello.Right(-1); }, "Hello"},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(Bytes(c.take()), c.expected) << c.what;
  }
  EXPECT_THAT(TakeAsserts(), IsEmpty());
}

TEST_F(StringAccess, NegativeMidStartsReportAndGiveEmptyStrings) {
  cl_String const hello("Hello");
  EXPECT_TRUE(hello.Mid(-1).IsEmpty());
  // The unsigned range check alone would let this one through and read the
  // byte before the text.
  EXPECT_TRUE(hello.Mid(-1, 3).IsEmpty());
  // As unsigned numbers -1 + 3 wraps round to 2, which is within the length of 5; only the
  // separate check of the sign stops it.
  EXPECT_THAT(TakeAsserts(), ElementsAre("start>=0", "start>=0"));
}

TEST_F(StringAccess, GetLineTakesTheFirstLineWithItsFeed) {
  cl_String line("old");
  cl_String const text("ab\ncd\n");
  text.GetLine(line);
  EXPECT_EQ(Bytes(line), "ab\n");
  EXPECT_EQ(Bytes(text), "ab\ncd\n");
  cl_String("no feed").GetLine(line);
  EXPECT_EQ(Bytes(line), "no feed");
  cl_String self("x\ny");
  // The line is written into the string it is read from, so the source must not be cleared before
  // the line has been taken.
  self.GetLine(self);
  EXPECT_EQ(Bytes(self), "x\n");
}

// ---------------------------------------------------------------------------
// Editing

using StringEdit = StringTest;

TEST_F(StringEdit, DeleteCountsUnsigned) {
  struct st_Case {
    char const* what;
    std::function<void(cl_String&)> edit;
    char const* expected;
  };
  // Counts that reach past the end are cut to what is left, so Delete(3, 100) removes two
  // characters. A start at or beyond the length removes nothing, and -1 as a start is such a one.
  st_Case const cases[] = {
      {"Delete(2)", [](cl_String& s) { s.Delete(2); }, "llo"},
      {"Delete(9)", [](cl_String& s) { s.Delete(9); }, ""},
      {"Delete(-1)", [](cl_String& s) { s.Delete(-1); }, ""},
      {"Delete(1, 2)", [](cl_String& s) { s.Delete(1, 2); }, "Hlo"},
      {"Delete(3, 100)", [](cl_String& s) { s.Delete(3, 100); }, "Hel"},
      {"Delete(5, 1)", [](cl_String& s) { s.Delete(5, 1); }, "Hello"},
      {"Delete(-1, 1)", [](cl_String& s) { s.Delete(-1, 1); }, "Hello"},
      {"Delete(1, -1)", [](cl_String& s) { s.Delete(1, -1); }, "H"},
  };
  for (auto const& c : cases) {
    cl_String s("Hello");
    c.edit(s);
    EXPECT_EQ(Bytes(s), c.expected) << c.what;
    EXPECT_EQ(s.GetLength(), static_cast<int>(std::strlen(c.expected))) << c.what;
  }
}

TEST_F(StringEdit, InsertingACharacterCannotAppendButATextCan) {
  cl_String s("abc");
  s.Insert(1, 'X');
  EXPECT_EQ(Bytes(s), "aXbc");
  // Index 4 is the length. The character form accepts only places in front of an existing
  // character, so it reports and leaves the string alone.
  s.Insert(4, 'Y');
  EXPECT_EQ(Bytes(s), "aXbc");
  EXPECT_THAT(TakeAsserts(), ElementsAre("(uint32)idx<string_length"));

  s.Insert(4, "end");
  EXPECT_EQ(Bytes(s), "aXbcend");
  s.Insert(0, cl_String("<"));
  EXPECT_EQ(Bytes(s), "<aXbcend");
  // The text has 8 characters now, so 8 would be the last allowed index; 9 and -1 are both
  // refused.
  s.Insert(9, "far");
  s.Insert(-1, cl_String("neg"));
  EXPECT_EQ(Bytes(s), "<aXbcend");
  EXPECT_THAT(TakeAsserts(),
              ElementsAre("(uint32)idx<=string_length", "(uint32)idx<=string_length"));

  cl_String empty;
  // An empty string has no character to insert in front of, so even index 0 fails here, while the
  // text form accepts it.
  empty.Insert(0, 'c');
  EXPECT_THAT(TakeAsserts(), ElementsAre("(uint32)idx<string_length"));
  empty.Insert(0, "text");
  EXPECT_EQ(Bytes(empty), "text");
}

TEST_F(StringEdit, ReplaceTextNeverRescansWhatItInserted) {
  struct st_Case {
    char const* text;
    char const* from;
    char const* to;
    char const* expected;
  };
  // Each row would come out differently with a second look at the result: "aaaa" with "aa" to "a"
  // would shrink to "a" instead of "aa", and "a" to "aa" would never end. An empty search text
  // changes nothing.
  st_Case const cases[] = {
      {"aaa", "a", "aa", "aaaaaa"},
      {"abc", "", "x", "abc"},
      {"", "a", "b", ""},
      {"hello world", "o", "0", "hell0 w0rld"},
      {"abab", "ab", "", ""},
      {"aaaa", "aa", "a", "aa"},
      {"xyz", "y", "yy", "xyyz"},
      {"a.b.c", ".", "\\", "a\\b\\c"},
      {"short", "short", "a much longer text that leaves the inside buffer",
       "a much longer text that leaves the inside buffer"},
  };
  for (auto const& c : cases) {
    cl_String s(c.text);
    s.Replace(cl_String(c.from), cl_String(c.to));
    EXPECT_EQ(Bytes(s), c.expected) << c.text << ": " << c.from << " -> " << c.to;
  }
  cl_String self("abc");
  // The search text is the string being edited, so it has to be read before the result is stored.
  self.Replace(self, cl_String("x"));
  EXPECT_EQ(Bytes(self), "x");
  cl_String twice("ab");
  // Here the replacement is the string itself: the "b" of "ab" becomes the old "ab", which gives
  // "aab".
  twice.Replace(cl_String("b"), twice);
  EXPECT_EQ(Bytes(twice), "aab");
}

TEST_F(StringEdit, ReplaceCharacterKeepsTheLength) {
  cl_String s("abcb");
  s.Replace('b', 'x');
  EXPECT_EQ(Bytes(s), "axcx");
  s.Replace('x', '\0');
  EXPECT_EQ(s.GetLength(), 4);
  // The count is needed because a std::string made from the bare literal would stop at its first
  // zero byte.
  EXPECT_EQ(Bytes(s), std::string("a\0c\0", 4));
  // The hidden bytes survive growth of the buffer.
  s += "0123456789012345678901234567890123456789";
  // 4 + 40 = 44 characters no longer fit the inside buffer, so the move has to copy by length and
  // not up to the first zero byte.
  EXPECT_EQ(Bytes(s), std::string("a\0c\0", 4) + "0123456789012345678901234567890123456789");
}

TEST_F(StringEdit, TrimsTheWhitespaceSet) {
  struct st_Case {
    char const* text;
    char const* left;
    char const* right;
    char const* both;
  };
  // The literals with \x1b and 'a' are split because "\x1ba" would be read as one hexadecimal
  // escape. They show that escape and delete are not whitespace, while \a and \b are.
  st_Case const cases[] = {
      {"\a\b x", "x", "\a\b x", "x"},
      {"x \t\n\v\f\r", "x \t\n\v\f\r", "x", "x"},
      {" \t\n\a\b\r\v\f", "", "", ""},
      {" a b ", "a b ", " a b", "a b"},
      {"\x1b"
       "a\x7f",
       "\x1b"
       "a\x7f",
       "\x1b"
       "a\x7f",
       "\x1b"
       "a\x7f"},
      {"", "", "", ""},
  };
  for (auto const& c : cases) {
    cl_String left(c.text), right(c.text), both(c.text);
    left.TrimLeft();
    right.TrimRight();
    both.Trim();
    EXPECT_EQ(Bytes(left), c.left);
    EXPECT_EQ(Bytes(right), c.right);
    EXPECT_EQ(Bytes(both), c.both);
  }
  EXPECT_TRUE(cl_String::CharIsWhitespace('\a'));
  EXPECT_FALSE(cl_String::CharIsWhitespace('\0'));
  EXPECT_FALSE(cl_String::CharIsWhitespace('\xA0'));
}

TEST_F(StringEdit, CaseMappingAndReversal) {
  // '[', '`', '{' and '@' border the two letter ranges, and the last two bytes are Latin-1
  // letters; none of them may change.
  cl_String s("aZ09[`{@\xE4\xC4");
  s.ToUpper();
  EXPECT_EQ(Bytes(s), "AZ09[`{@\xE4\xC4");
  s.ToLower();
  EXPECT_EQ(Bytes(s), "az09[`{@\xE4\xC4");
  s.Reverse();
  EXPECT_EQ(Bytes(s), "\xC4\xE4@{`[90za");
  // With no characters there is no last index to start from, so both calls have to accept a length
  // of zero.
  cl_String empty;
  empty.ToUpper();
  empty.Reverse();
  EXPECT_TRUE(empty.IsEmpty());
}

// ---------------------------------------------------------------------------
// Numbers

using StringNumbers = StringTest;

TEST_F(StringNumbers, IntegerAndFloatTests) {
  struct st_Case {
    char const* text;
    bool integer;
    bool real;
  };
  // A hexadecimal integer needs a lower-case "0x" and at least one digit. The float test is loose
  // about the mantissa, so "+", "." and "f" alone pass, but strict about the exponent: it needs
  // something before it and a number behind it, which may itself be hexadecimal as in "1e0x1F".
  st_Case const cases[] = {
      {"123", true, true},     {"-7", true, true},      {"+0x1f", true, false},
      {"0x1F", true, false},   {"", false, false},      {"+", false, true},
      {"0x", false, false},    {"0X1F", false, false},  {"1.0", false, true},
      {" 1", false, false},    {"1.5", false, true},    {"-.5", false, true},
      {"2f", false, true},     {"1.5e3", false, true},  {"1e-2", false, true},
      {"1.5fe3", false, true}, {"1e0x1F", false, true}, {".", false, true},
      {"f", false, true},      {"e5", false, false},    {"1e", false, false},
      {"1.2.3", false, false}, {"1.5x", false, false},  {"0xg", false, false},
      {"--1", false, false},   {"1E+5", false, true},   {"0x1fe", true, false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    cl_String const s(c.text);
    EXPECT_EQ(s.IsInteger(), c.integer);
    EXPECT_EQ(s.IsFloat(), c.real);
  }
}

TEST_F(StringNumbers, ToIntegerParsesSignsHexAndWraps) {
  struct st_Case {
    char const* text;
    int value;
  };
  // A plus is taken first and a minus after it, so "+-5" is -5 but "-+5" stops before any digit
  // and gives 0. Parsing ends at the first character that does not fit, with no leading blanks
  // skipped. Values wrap at 32 bits: 4294967297 is 2^32 + 1 and gives 1.
  st_Case const cases[] = {
      {"42", 42},         {"-0x1A", -26},    {"+-5", -5},
      {"-+5", 0},         {"12ab", 12},      {"0xG", 0},
      {" 5", 0},          {"", 0},           {"0x7fffffff", 2147483647},
      {"0xFFFFFFFF", -1}, {"4294967297", 1}, {"-2147483648", INT_MIN},
      {"0X10", 0},        {"0x1f", 31},      {"9z", 9},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(cl_String(c.text).ToInteger(), c.value) << c.text;
  }
}

TEST_F(StringNumbers, ToFloatReadsAPointWhateverTheLocale) {
  struct st_Case {
    char const* text;
    float value;
  };
  // The number ends at the first character that cannot belong to it, so "2,5" is 2 with a comma
  // never taken as decimal point. Unlike ToInteger, leading blanks are skipped. Binary exponents
  // count as powers of two: 0x1p3 is 1 * 2^3 = 8.
  st_Case const cases[] = {
      {"1.5", 1.5f},
      {"-2.5e3", -2500.0f},
      {"  3.25", 3.25f},
      {"+.5", 0.5f},
      {"2,5", 2.0f},
      {"0x1p3", 8.0f},
      {"1e", 1.0f},
      {"abc", 0.0f},
      {"", 0.0f},
      {"--1", 0.0f},
      {"1e-60", 0.0f},
      {"2.5f", 2.5f},
      // A binary exponent without digits is no exponent: the number ends before it.
      {"0xfp+-70", 15.0f},
      {"0x1p-+3", 1.0f},
      {"0x1.8p", 1.5f},
      {"0x2P-", 2.0f},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(cl_String(c.text).ToFloat(), c.value) << c.text;
  }
  // 1e60 is too large for a float but not for a double, and 1e999 is too large for both; either
  // way the result is infinite.
  EXPECT_TRUE(std::isinf(cl_String("1e60").ToFloat()));
  EXPECT_TRUE(std::isinf(cl_String("1e999").ToFloat()));
  EXPECT_TRUE(std::isinf(cl_String("-INFINITY").ToFloat()));
  // Kept out of the table because a NaN is not equal to anything, itself included.
  EXPECT_TRUE(std::isnan(cl_String("nan").ToFloat()));
}

// ---------------------------------------------------------------------------
// Hashing

using StringHash = StringTest;

TEST_F(StringHash, ElfHashOverSignedBytes) {
  struct st_Case {
    char const* text;
    unsigned int hash;
    unsigned int lower_case_hash;
  };
  // For "abc" the steps are 97, then 97 * 16 + 98 = 1650, then 1650 * 16 + 99 = 26499. The single
  // byte 0xE4 enters as -28, which sets the high nibble at once and is folded to 0x0FFFFF14 =
  // 268435220.
  st_Case const cases[] = {
      {"abc", 26499u, 26499u},
      {"ABC", 17763u, 26499u},
      {"\xE4", 268435220u, 268435220u},
      {"", 0u, 0u},
      // Long enough to fold the high nibble back in several times.
      {"cl_PropertyHolder", 83543810u, 117097730u},
      {"Core\\Sound\\Mixer", 53395458u, 57982978u},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(cl_String::CalcHashCode(c.text), c.hash);
    EXPECT_EQ(cl_String::CalcHashCodeLowerCase(c.text), c.lower_case_hash);
    EXPECT_EQ(cl_String(c.text).GetHashCode(), c.hash);
  }
  EXPECT_EQ(cl_String::CalcHashCode(nullptr), 0u);
  EXPECT_EQ(cl_String::CalcHashCodeLowerCase(nullptr), 0u);
}

// The reference step of the hash, with its branch, for texts of any length.
unsigned int ReferenceElfHash(std::string const& text) {
  std::uint32_t h = 0;
  for (char c : text) {
    // The byte is widened with its sign, so one from 0x80 up also sets the upper bits of the sum.
    h = (h << 4) + static_cast<std::uint32_t>(static_cast<int>(static_cast<signed char>(c)));
    std::uint32_t const g = h & 0xF0000000u;
    // Folds the top nibble into bits 4 to 7 and clears it, so h stays below 2^28 and the next
    // shift by four loses nothing.
    if (g) h = (h ^ (g >> 24)) & ~g;
  }
  return h;
}

TEST_F(StringHash, LongTextsAndHighBytesHashAsTheStepByStepRule) {
  std::string text;
  // A fixed seed makes the text the same in each run, so a failure at some length can be repeated.
  std::uint32_t seed = 12345;
  for (int length = 0; length <= 100; ++length) {
    SCOPED_TRACE(length);
    unsigned int const expected = ReferenceElfHash(text);
    EXPECT_EQ(cl_String::CalcHashCode(text.c_str()), expected);
    EXPECT_EQ(cl_String(text.c_str()).GetHashCode(), expected);
    seed = seed * 1103515245u + 12345u;
    char c = static_cast<char>(seed >> 16);
    // A zero byte would end the text for CalcHashCode, while the reference goes on to the end of
    // the std::string.
    if (c == 0) c = '\x80';
    // Appended after the checks, so the first round hashes the empty text and the last one 100
    // characters.
    text += c;
  }
}

// ---------------------------------------------------------------------------
// Formatting// ---------------------------------------------------------------------------
// Formatting

using StringFormat = StringTest;

TEST_F(StringFormat, ResultIsTheWholeTextWhateverTheSizeGiven) {
  cl_String s("old text");
  // The size is only a hint for the buffer and never cuts the text: nine characters come out
  // although 2 was given.
  EXPECT_EQ(s.Format(2, "%s-%d", "abcdef", 42), 9);
  EXPECT_EQ(Bytes(s), "abcdef-42");

  std::string const long_text(300, 'q');
  EXPECT_EQ(s.Format(4, "<%s>", long_text.c_str()), 302);
  EXPECT_EQ(Bytes(s), "<" + long_text + ">");
  // 302 characters and the terminator need at least 303 bytes; how much more is left open.
  EXPECT_GE(StringProbe::BufferSize(s), 303u);

  EXPECT_EQ(s.Format(0, "%s", ""), 0);
  EXPECT_TRUE(s.IsEmpty());
  // A null format is accepted and reports a length of 0.
  EXPECT_EQ(s.Format(0, nullptr), 0);
}

TEST_F(StringFormat, SizeReservesAsReserveDoes) {
  cl_String s;
  // The size is reserved before the text is known, so a single digit still leaves the large buffer
  // behind.
  s.Format(64, "%d", 5);
  EXPECT_EQ(Bytes(s), "5");
  EXPECT_EQ(StringProbe::BufferSize(s), 97u);  // floor(64 * 1.5) + 1
}

TEST_F(StringFormat, UsesAPointAsDecimalSeparator) {
  cl_String s;
  s.Format(64, "%f|%.2f|%g|%e", 2.5, 0.125, 0.5, 1500.0);
  // 0.125 is exact in binary and lies halfway between 0.12 and 0.13, so the tie goes to the even
  // digit and gives 0.12.
  EXPECT_EQ(Bytes(s), "2.500000|0.12|0.5|1.500000e+03");
}

TEST_F(StringFormat, ArgumentsMayPointIntoTheString) {
  cl_String s("abc");
  // Both arguments point at the bytes that the result will replace, so the text must be complete
  // before the first of them is overwritten.
  s.Format(1, "%s%s", s.GetBuffer(), s.GetBuffer());
  EXPECT_EQ(Bytes(s), "abcabc");
  s.Format(100, "[%s]", s.GetBuffer());  // grows: the old buffer goes away
  EXPECT_EQ(Bytes(s), "[abcabc]");
}

}  // namespace
}  // namespace orvan::kernel::test
