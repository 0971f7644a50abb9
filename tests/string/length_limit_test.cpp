// The longest text of both strings: INT_MAX units. Every length an operation
// computes goes through one check (detail::AddLength); a result beyond the
// limit is reported and leaves the string as it was, instead of wrapping the
// int length and writing outside the buffer.
//
// The check itself is tested directly. The strings are tested at the real
// limit with texts a few units short of it, made by Reserve: it sets the length
// without writing the text, so the buffer (3.2 GB, or 6.4 GB for 16 bits) stays
// untouched address space and each test writes a page of it at most. Under
// AddressSanitizer such a reservation costs shadow memory and seconds, so those
// tests run in the builds without it.
#include "string/String.h"
#include "string/UnicodeString.h"
#include "string/textroutines_p.h"
#include "string_test_support.h"
#include "support/sanitizers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

namespace orvan::kernel::test {
namespace {

using ::testing::ElementsAre;

constexpr char kTooLong[] = "string length beyond INT_MAX";

// ---------------------------------------------------------------------------
// The check

using LengthCheck = StringTest;

TEST_F(LengthCheck, AcceptsSumsUpToTheLimitAndReportsTheRest) {
  struct st_Case {
    int length;
    std::int64_t count;
    bool fits;
  };
  st_Case const cases[] = {
      {0, 0, true},
      {0, INT_MAX, true},
      {INT_MAX, 0, true},
      {INT_MAX - 5, 5, true},
      {INT_MAX - 5, 6, false},  // one past the limit
      {INT_MAX, 1, false},
      {1, INT_MAX, false},
      {INT_MAX, INT_MAX, false},          // wraps to -2 in int arithmetic
      {0, std::int64_t{1} << 32, false},  // 0 in the low 32 bits
      {0, -1, false},                     // no length is negative
      {5, std::int64_t{INT_MIN}, false},
  };
  for (st_Case const& c : cases) {
    int sum = -7;
    bool const fits = detail::AddLength(c.length, c.count, sum);
    EXPECT_EQ(fits, c.fits) << c.length << " + " << c.count;
    if (c.fits) {
      EXPECT_EQ(sum, c.length + static_cast<int>(c.count)) << c.length << " + " << c.count;
      EXPECT_TRUE(TakeAsserts().empty());
    } else {
      EXPECT_EQ(sum, -7) << "a refused sum is not stored";
      EXPECT_THAT(TakeAsserts(), ElementsAre(kTooLong)) << c.length << " + " << c.count;
    }
  }
}

TEST_F(LengthCheck, ComparesCountsOfEveryWidthWithoutConvertingThem) {
  int sum = 0;
  // Each of these becomes a small or negative int when converted first.
  EXPECT_FALSE(detail::AddLength(0, SIZE_MAX, sum));                                 // -1
  EXPECT_FALSE(detail::AddLength(3, std::uint64_t{0x100000004}, sum));               // 4
  EXPECT_FALSE(detail::AddLength(0, static_cast<unsigned int>(INT_MAX) + 1u, sum));  // INT_MIN
  EXPECT_THAT(TakeAsserts(), ElementsAre(kTooLong, kTooLong, kTooLong));
  EXPECT_TRUE(detail::AddLength(3, std::size_t{4}, sum));
  EXPECT_EQ(sum, 7);
}

// ---------------------------------------------------------------------------
// Results too long for one string, without big buffers

using LengthLimitFormat = StringTest;

TEST_F(LengthLimitFormat, TooLongATextIsRefusedAndTheStringKept) {
  // Two fields of INT_MAX characters each: the formatter only counts them.
  // (Read at run time: the compiler would reject a constant width this large.)
  int const volatile width = INT_MAX;
  cl_String narrow("keep");
  EXPECT_EQ(narrow.Format(0, "%*d%*d", width, 1, width, 2), -1);
  EXPECT_EQ(Bytes(narrow), "keep");
  EXPECT_THAT(TakeAsserts(), ElementsAre(kTooLong));

  cl_UnicodeString wide("keep");
  EXPECT_EQ(wide.Format(0, "%*d%*d", width, 1, width, 2), -1);
  EXPECT_EQ(Units(wide), u"keep");
  EXPECT_THAT(TakeAsserts(), ElementsAre(kTooLong));
}

// ---------------------------------------------------------------------------
// At the real limit

constexpr int kShort = 8;  // units below the limit
constexpr int kNearLimit = INT_MAX - kShort;

class NearLimit : public StringTest {
 protected:
  void SetUp() override {
#ifdef ORVAN_UNDER_ASAN
    GTEST_SKIP() << "gigabyte reservations are costly under AddressSanitizer";
#endif
  }

  // `s` with a length of `length`, or false when the address space is not there.
  template <class S>
  bool Reserved(S& s, int length) {
    s.Reserve(length);
    TakeAsserts();  // "p_buffer" when the reservation failed
    return s.GetLength() == length;
  }
};

#define ORVAN_RESERVE_OR_SKIP(s, length) \
  if (!Reserved(s, length)) GTEST_SKIP() << "no address space for " << (length) << " units"

struct st_NarrowGrowth {
  char const* name;
  std::function<void(cl_String&)> apply;  // adds kShort + 1 characters
};

st_NarrowGrowth const kNarrowGrowths[] = {
    {"AppendText", [](cl_String& s) { s += "123456789"; }},
    {"AppendString", [](cl_String& s) { s += cl_String("123456789"); }},
    {"Append", [](cl_String& s) { s.Append("123456789"); }},
    {"AppendInt", [](cl_String& s) { s += 123456789; }},
    {"AppendUnsigned", [](cl_String& s) { s += 123456789u; }},
    {"AppendFloat", [](cl_String& s) { s += 10.0f; }},  // "10.000000"
    {"Append16BitText", [](cl_String& s) { s += U16(u"123456789").get(); }},
    {"AppendItself", [](cl_String& s) { s += s; }},
    {"InsertTextAtTheStart", [](cl_String& s) { s.Insert(0, "123456789"); }},
    {"InsertStringAtTheEnd", [](cl_String& s) { s.Insert(s.GetLength(), cl_String("123456789")); }},
};

// Named in the test list by their names, not their bytes.
void PrintTo(st_NarrowGrowth const& growth, std::ostream* os) { *os << growth.name; }

class NarrowNearLimit : public NearLimit, public ::testing::WithParamInterface<st_NarrowGrowth> {};

TEST_P(NarrowNearLimit, OneCharacterTooManyIsRefusedAndTheStringKept) {
  cl_String s;
  ORVAN_RESERVE_OR_SKIP(s, kNearLimit);
  char const* const buffer = s.GetBuffer();
  GetParam().apply(s);
  EXPECT_THAT(TakeAsserts(), ElementsAre(kTooLong));
  EXPECT_EQ(s.GetLength(), kNearLimit);
  EXPECT_EQ(s.GetBuffer(), buffer);
}

INSTANTIATE_TEST_SUITE_P(Operations, NarrowNearLimit, ::testing::ValuesIn(kNarrowGrowths),
                         [](auto const& info) { return std::string(info.param.name); });

struct st_WideGrowth {
  char const* name;
  std::function<void(cl_UnicodeString&)> apply;  // adds kShort + 1 code units
};

st_WideGrowth const kWideGrowths[] = {
    {"AppendUnits", [](cl_UnicodeString& s) { s += U16(u"123456789").get(); }},
    {"AppendString", [](cl_UnicodeString& s) { s += cl_UnicodeString(U16(u"123456789").get()); }},
    {"AppendWidenedText", [](cl_UnicodeString& s) { s += "123456789"; }},
    {"AppendInt", [](cl_UnicodeString& s) { s += 123456789; }},
    {"AppendFloat", [](cl_UnicodeString& s) { s += 10.0f; }},
    {"AppendItself", [](cl_UnicodeString& s) { s += s; }},
    {"InsertUnitsAtTheStart", [](cl_UnicodeString& s) { s.Insert(0, U16(u"123456789").get()); }},
    {"InsertStringAtTheEnd",
     [](cl_UnicodeString& s) { s.Insert(s.GetLength(), cl_UnicodeString("123456789")); }},
};

void PrintTo(st_WideGrowth const& growth, std::ostream* os) { *os << growth.name; }

class WideNearLimit : public NearLimit, public ::testing::WithParamInterface<st_WideGrowth> {};

TEST_P(WideNearLimit, OneUnitTooManyIsRefusedAndTheStringKept) {
  cl_UnicodeString s;
  ORVAN_RESERVE_OR_SKIP(s, kNearLimit);
  unsigned short const* const buffer = s.GetBuffer();
  GetParam().apply(s);
  EXPECT_THAT(TakeAsserts(), ElementsAre(kTooLong));
  EXPECT_EQ(s.GetLength(), kNearLimit);
  EXPECT_EQ(s.GetBuffer(), buffer);
}

INSTANTIATE_TEST_SUITE_P(Operations, WideNearLimit, ::testing::ValuesIn(kWideGrowths),
                         [](auto const& info) { return std::string(info.param.name); });

using NearLimitFill = NearLimit;

// The buffer of a text this long has room far past INT_MAX (growth by half),
// so the inline one-character append must stop at the length, not the room.
TEST_F(NearLimitFill, TextsFillUpToTheLimitAndNoCharacterFits) {
  cl_String narrow;
  ORVAN_RESERVE_OR_SKIP(narrow, kNearLimit);
  narrow += "12345678";
  ASSERT_EQ(narrow.GetLength(), INT_MAX);
  EXPECT_EQ(std::string(narrow.GetBuffer() + kNearLimit), "12345678");
  narrow += 'x';
  EXPECT_THAT(TakeAsserts(), ElementsAre(kTooLong));
  EXPECT_EQ(narrow.GetLength(), INT_MAX);
  EXPECT_EQ(narrow.GetBuffer()[INT_MAX], 0);
}

TEST_F(NearLimitFill, UnitsFillUpToTheLimitAndNoUnitFits) {
  cl_UnicodeString wide;
  ORVAN_RESERVE_OR_SKIP(wide, INT_MAX);
  wide += static_cast<unsigned short>('x');
  wide += 'y';
  EXPECT_THAT(TakeAsserts(), ElementsAre(kTooLong, kTooLong));
  EXPECT_EQ(wide.GetLength(), INT_MAX);
}

using NearLimitResult = NearLimit;

TEST_F(NearLimitResult, ConcatenationTooLongGivesTheLeftOperand) {
  cl_String long_narrow;
  ORVAN_RESERVE_OR_SKIP(long_narrow, kNearLimit);
  cl_String const narrow = cl_String("123456789") + long_narrow;
  EXPECT_THAT(TakeAsserts(), ElementsAre(kTooLong));
  EXPECT_EQ(Bytes(narrow), "123456789");

  cl_UnicodeString long_wide;
  ORVAN_RESERVE_OR_SKIP(long_wide, kNearLimit);
  cl_UnicodeString const wide = cl_UnicodeString("123456789") + long_wide;
  EXPECT_THAT(TakeAsserts(), ElementsAre(kTooLong));
  EXPECT_EQ(Units(wide), u"123456789");
}

// Two occurrences, each replaced by 2^30 units: 2^31 units in all.
TEST_F(NearLimitResult, ReplacementTooLongReplacesNothing) {
  constexpr int kHalf = 1 << 30;
  cl_String narrow_to;
  ORVAN_RESERVE_OR_SKIP(narrow_to, kHalf);
  cl_String narrow("aa");
  narrow.Replace(cl_String("a"), narrow_to);
  EXPECT_THAT(TakeAsserts(), ElementsAre(kTooLong));
  EXPECT_EQ(Bytes(narrow), "aa");

  cl_UnicodeString wide_to;
  ORVAN_RESERVE_OR_SKIP(wide_to, kHalf);
  cl_UnicodeString wide("aa");
  wide.Replace(cl_UnicodeString("a"), wide_to);
  EXPECT_THAT(TakeAsserts(), ElementsAre(kTooLong));
  EXPECT_EQ(Units(wide), u"aa");
}

// Every code unit escapes to two bytes at least: half the limit and one more
// is too long whatever the units are.
TEST_F(NearLimitResult, EscapedFormTooLongIsRefusedOnce) {
  cl_UnicodeString units;
  ORVAN_RESERVE_OR_SKIP(units, INT_MAX / 2 + 1);
  cl_String out("keep");
  units.GetIniString(out);
  EXPECT_THAT(TakeAsserts(), ElementsAre(kTooLong));
  EXPECT_EQ(Bytes(out), "keep");
}

}  // namespace
}  // namespace orvan::kernel::test
