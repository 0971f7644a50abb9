// Format of both strings against the C library's snprintf in the "C" locale
// (set for the reference call only, on this thread): whatever the process
// locale, the strings must print what the runtime prints in the default locale.
#include "string/String.h"
#include "string/UnicodeString.h"
#include "string_test_support.h"

#include <gtest/gtest.h>

#include <locale.h>

#include <cfloat>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

namespace orvan::kernel::test {
namespace {

// Switches the calling thread to the "C" locale for the lifetime of the object. uselocale affects
// this thread alone, so the process locale that the strings under test run with stays as it is.
class CLocaleReference {
 public:
  // A null base makes newlocale build a fresh locale object, which this class then owns.
  CLocaleReference() : m_C(newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0))) {
    m_Previous = uselocale(m_C);
  }
  ~CLocaleReference() {
    // The previous locale goes back first, because freeing a locale that a thread still uses is
    // undefined.
    uselocale(m_Previous);
    freelocale(m_C);
  }
  // A copy would free the same locale twice.
  CLocaleReference(CLocaleReference const&) = delete;
  CLocaleReference& operator=(CLocaleReference const&) = delete;

 private:
  locale_t m_C;
  locale_t m_Previous;
};

// Formats twice: the first call, with no buffer, only measures, and the second writes into a
// string of exactly that length.
template <class... A>
std::string Reference(char const* format, A... args) {
  CLocaleReference const c_locale;
  int const length = std::snprintf(nullptr, 0, format, args...);
  std::string text(static_cast<std::size_t>(length), '\0');
  // The size includes the terminator, which lands on the string's own terminating zero.
  std::snprintf(text.data(), text.size() + 1, format, args...);
  return text;
}

// Narrow and 16-bit results of one format. Text conversions (%s, %c) take
// other arguments in the 16-bit string, so `also_16_bit` is false for them.
template <class... A>
void ExpectLikeTheCLocale(bool also_16_bit, char const* format, A... args) {
  std::string const expected = Reference(format, args...);
  cl_String narrow;
  EXPECT_EQ(narrow.Format(0, format, args...), static_cast<int>(expected.size())) << format;
  EXPECT_EQ(Bytes(narrow), expected) << format;
  if (also_16_bit) {
    cl_UnicodeString wide;
    wide.Format(0, format, args...);
    // Copying char by char is enough because these numeric conversions yield only ASCII in the "C"
    // locale.
    EXPECT_EQ(Units(wide), std::u16string(expected.begin(), expected.end())) << format;
  }
}

// The format travels inside __VA_ARGS__, so a call without further arguments compiles too.
// Failures are located in the helper, not here, which is why it streams the format into each
// message.
#define EXPECT_FORMAT(...) ExpectLikeTheCLocale(true, __VA_ARGS__)
#define EXPECT_FORMAT_8(...) ExpectLikeTheCLocale(false, __VA_ARGS__)

using StringFormatConversions = StringTest;

TEST_F(StringFormatConversions, Integers) {
  EXPECT_FORMAT("%d", 0);
  EXPECT_FORMAT("%d|%i", -42, 17);
  EXPECT_FORMAT("%5d|%-5d|%05d", 42, 42, -42);
  EXPECT_FORMAT("%+d|% d|%+05d", 5, 5, 3);
  // Zero with precision 0 prints nothing, and a precision switches the 0 flag off: %08.3d of 7 is
  // padded with blanks to "     007".
  EXPECT_FORMAT("%.3d|%.0d|%8.3d|%08.3d", 7, 0, -7, 7);
  EXPECT_FORMAT("%x|%#x|%#x|%X|%#X", 255u, 255u, 0u, 0xABCu, 0xABCu);
  // With %#.3o the precision already yields "010", so the # flag adds no further zero.
  EXPECT_FORMAT("%o|%#o|%#o|%#.3o", 8u, 8u, 0u, 8u);
  EXPECT_FORMAT("%-#10x|%#010x", 0x1Fu, 0x1Fu);
  EXPECT_FORMAT("%u|%d", 4000000000u, INT_MIN);
  EXPECT_FORMAT("%ld|%lu", -1234567890123L, ULONG_MAX);
  EXPECT_FORMAT("%lld|%llu", LLONG_MIN, ULLONG_MAX);
  // The modifiers cut the value down to the type: 300 becomes 44 and 70000 becomes 4464.
  EXPECT_FORMAT("%hhd|%hhu|%hd|%hu", 300, 300, 70000, 70000);
  EXPECT_FORMAT("%zu|%zd|%jd|%td", std::size_t{12345}, std::ptrdiff_t{-3}, std::intmax_t{-5},
                std::ptrdiff_t{-9});
  // A negative star width means left-aligned in its absolute width.
  EXPECT_FORMAT("%*d|%-*d|%*d|", 6, 42, 6, 42, -6, 42);
  EXPECT_FORMAT("%'d", 1234567);  // the "C" locale groups nothing
}

TEST_F(StringFormatConversions, FloatingPoint) {
  double const inf = std::numeric_limits<double>::infinity();
  double const nan = std::numeric_limits<double>::quiet_NaN();
  // Exact halves round to even: 2.5 prints as 2 and 3.5 as 4.
  EXPECT_FORMAT("%f|%.0f|%.0f|%#.0f", 3.14159, 2.5, 3.5, 3.0);
  EXPECT_FORMAT("%10.3f|%-10.3f|%010.3f|%+.2f|% .2f", 3.14159, -3.14159, -3.14159, 2.0, 2.0);
  // 9.9996 at three decimals rounds up to 10, so the carry must also raise the exponent:
  // 1.000e+01.
  EXPECT_FORMAT("%e|%E|%.3e|%.0e|%#.0e|%e", 12345.678, 0.000123, 9.9996, 5.0, 5.0, 0.0);
  // The values sit on both sides of the points where %g changes style: 0.0001 and 123456 stay
  // fixed, 0.00001 and 1234567 go to exponents.
  EXPECT_FORMAT("%g|%g|%g|%g|%g|%g|%g", 0.0001, 0.00001, 123456.0, 1234567.0, 100.0, 0.0, -0.0);
  EXPECT_FORMAT("%.3g|%#g|%#.3g|%G|%.10g|%.0g|%g", 3.14159, 1.0, 100.0, 1e-10, 1.0 / 3, 0.5, 1e100);
  EXPECT_FORMAT("%a|%a|%A|%.2a|%a|%#.0a", 1.0, 0.1, 255.5, 1.0, 0.0, 1.0);
  // Infinity and NaN are padded with blanks even when the 0 flag is given.
  EXPECT_FORMAT("%f|%F|%f|%5f|%010f|%+f|%E", inf, inf, -inf, nan, inf, nan, -nan);
  EXPECT_FORMAT("%f", 1e300);
  EXPECT_FORMAT("%f", DBL_MAX);
  EXPECT_FORMAT("%.20f|%.40e", 0.1, 0.1);
  EXPECT_FORMAT("%.300f", 1e-300);
  // A negative star precision counts as absent, so the default of six decimals applies.
  EXPECT_FORMAT("%.*f|%.*f", 2, 3.14159, -1, 3.14159);
  // 1e-4000L is far below the range of a double, so converting the argument to double on the way
  // would lose it.
  EXPECT_FORMAT("%Lf|%.30Lg|%Le", 1.5L, 1.0L / 3, 1e-4000L);
  EXPECT_FORMAT("%Lf", LDBL_MAX);
  EXPECT_FORMAT("%f", static_cast<double>(1e30f));
}

TEST_F(StringFormatConversions, TextAndOthers) {
  EXPECT_FORMAT_8("%c|%3c|%-3c|", 'A', 'B', 'C');
  EXPECT_FORMAT_8("%s|%.2s|%10s|%-10s|%.0s|", "text", "text", "right", "left", "gone");
  EXPECT_FORMAT_8("%ls|%lc|%5ls|", L"wide", static_cast<wint_t>(L'w'), L"ab");
  // C leaves a null %s undefined, so the expectation is whatever this runtime's snprintf prints.
  EXPECT_FORMAT_8("%s", static_cast<char const*>(nullptr));
  EXPECT_FORMAT("%%|%d%%", 1);
  EXPECT_FORMAT("%p|%p|%20p|", reinterpret_cast<void*>(0x1234), static_cast<void*>(nullptr),
                reinterpret_cast<void*>(0xABCDEF));
}

TEST_F(StringFormatConversions, WideCharactersAboveAByteBecomeQuestionMarks) {
  cl_String s;
  // The expected bytes are spelled out instead of taken from the C library: U+00E4 fits a byte and
  // is kept, U+263A does not.
  s.Format(0, "%ls|%lc", L"a\u00E4\u263A", static_cast<wint_t>(0x263A));
  EXPECT_EQ(Bytes(s), "a\xE4?|?");
}

TEST_F(StringFormatConversions, CountAndUnknownConversions) {
  int count = -1;
  cl_String s;
  s.Format(0, "abc%nde", &count);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(Bytes(s), "abcde");

  // Through a run-time text: the compiler's format check would reject it.
  std::string const unknown = "[%y|%5k|%";
  // Unknown conversions and a lone % at the end are copied as they stand, width included.
  s.Format(0, unknown.c_str(), 1);
  EXPECT_EQ(Bytes(s), "[%y|%5k|%");
}

TEST_F(StringFormatConversions, FlagsInAnyOrderStarsAndBarePoints) {
  // Where flags conflict, - overrides 0 and + overrides the blank, whatever their order; repeated
  // flags count once.
  EXPECT_FORMAT("%0-5d|%-05d|% +d|%+ d|%--5d|%00d|%#-#8x|", 42, 42, 7, 7, 3, 9, 0x1Fu);
  EXPECT_FORMAT("%.d|%.f|%.e|%.x|%#.o", 0, 2.5, 2.5, 0u, 0u);  // a bare point is precision 0
  EXPECT_FORMAT("%*.*f|%-*.*e|%.*d", 10, 2, 3.14159, 12, 3, 2.5, 4, 7);
  EXPECT_FORMAT("%#g|%#.0g|%#.3g|%g|%#.0e|%#.0f", 1e-5, 2.0, 1e10, 1e-5, 0.5, 0.5);
  // The stars are read in order, width then precision: -4 and -1 mean left-aligned in four places
  // with no limit, so "ab" is followed by two blanks.
  EXPECT_FORMAT_8("%.s|%5.1s|%*.*s|", "abc", "xyz", -4, -1, "ab");
}

// Each length modifier stores the count through a pointer of its own type;
// q is the old spelling of ll.
TEST_F(StringFormatConversions, CountThroughEveryLengthModifier) {
  // All counters start at -1, so a store that is skipped shows up.
  signed char hh = -1;
  short h = -1;
  long l = -1;
  long long ll = -1;
  long long q = -1;
  std::intmax_t j = -1;
  std::make_signed_t<std::size_t> z = -1;
  std::ptrdiff_t t = -1;
  int none = -1;
  // Through a run-time text: the compiler's format check would reject %qn.
  std::string const format = "a%hhnb%hnc%lnd%llne%qnf%jng%znh%tni%n";
  cl_String s;
  s.Format(0, format.c_str(), &hh, &h, &l, &ll, &q, &j, &z, &t, &none);
  EXPECT_EQ(Bytes(s), "abcdefghi");
  EXPECT_EQ((std::vector<long long>{hh, h, l, ll, q, j, z, t, none}),
            (std::vector<long long>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST_F(StringFormatConversions, SixteenBitTextArguments) {
  cl_UnicodeString s;
  U16 const text(u"\u263A\u00E4x");
  // '\xE4' arrives as a negative int where char is signed, yet %hc must give U+00E4, not the
  // sign-extended 0xFFE4 that appending a char produces.
  s.Format(0, "%s|%ls|%.2s|%-4s|%hs|%hc|%lc|%c", text.get(), text.get(), text.get(), text.get(),
           "\xE4", '\xE4', 0x263A, 0x263A);
  EXPECT_EQ(Units(s),
            u"\u263A\u00E4x|\u263A\u00E4x|\u263A\u00E4|\u263A\u00E4x |\u00E4|\u00E4|"
            u"\u263A|\u263A");
  s.Format(0, "%s|%hs", static_cast<unsigned short const*>(nullptr),
           static_cast<char const*>(nullptr));
  EXPECT_EQ(Units(s), u"(null)|(null)");
}

}  // namespace
}  // namespace orvan::kernel::test
