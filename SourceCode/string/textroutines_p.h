// Text routines shared by the 8-bit and the 16-bit string. Private to the
// string folder: not installed, not for callers.
//
// The strings behave like the platform runtime's string functions in the
// default ("C") locale whatever locale the host process has set, and the
// library never reads or changes the locale. Everything whose C-library
// counterpart depends on the locale (case mapping, number parsing, formatting,
// 8/16-bit conversion) or whose counterpart does not exist for 16-bit units
// (wchar_t is 32 bits on Linux) is therefore done here. The 8-bit searches keep
// strstr/strpbrk/strchr/strrchr/memchr, which are byte-exact in every locale.
// What the two string classes build from these routines is written once in
// stringalgorithms_p.h.
#pragma once

#include "debug.h"

#include <bit>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvan::kernel::detail {

// ---------------------------------------------------------------------------
// Lengths

/// The longest text either string holds, in units: lengths and positions are
/// ints, and every operation keeps them from wrapping.
inline constexpr int kMaxTextLength = INT_MAX;

/// Reported when an operation would make a string longer than kMaxTextLength;
/// the operation then leaves its string as it was.
inline constexpr char kTextTooLong[] = "string length beyond INT_MAX";

/// The one check of every length the strings compute: `length + count` units,
/// where `length` is a valid length (0 to kMaxTextLength) and `count` any
/// integer, of any width or signedness (a strlen, a product in 64 bits). Stores
/// the sum in `sum` and returns true when it is a valid length; otherwise
/// reports kTextTooLong, leaves `sum` alone and returns false. Nothing here can
/// wrap: `count` is compared, never converted, until it is known to fit.
template <class N>
bool AddLength(int length, N count, int& sum) {
  if (std::cmp_less(count, 0) || std::cmp_greater(count, kMaxTextLength - length)) {
    ::orvan::ReportAssertion(kTextTooLong, __FILE__, __LINE__);
    return false;
  }
  sum = length + static_cast<int>(count);
  return true;
}

// ---------------------------------------------------------------------------
// Code units

/// Order of units in comparisons: 8-bit characters compare as signed bytes
/// (plain char of the 32-bit Windows runtime), 16-bit code units as unsigned values.
inline int UnitOrder(char c) { return static_cast<signed char>(c); }
inline int UnitOrder(unsigned short c) { return c; }

/// Letters A to Z and a to z only; every other unit is returned unchanged.
template <class C>
constexpr C LowerUnit(C c) {
  return (c >= C('A') && c <= C('Z')) ? static_cast<C>(c + 32) : c;
}
template <class C>
constexpr C UpperUnit(C c) {
  return (c >= C('a') && c <= C('z')) ? static_cast<C>(c - 32) : c;
}

/// The conversion route from 8 to 16 bits: the code unit of the same value
/// (0xE4 becomes 0x00E4), as mbstowcs does in the default locale.
constexpr unsigned short ConvertByte(char c) {
  return static_cast<unsigned short>(static_cast<unsigned char>(c));
}
/// The widening route: the byte taken as signed and sign-extended (0xE4
/// becomes 0xFFE4; ASCII is unchanged).
constexpr unsigned short WidenByte(char c) {
  return static_cast<unsigned short>(static_cast<short>(static_cast<signed char>(c)));
}
/// The route back to 8 bits. A code unit below 256 becomes the byte of the same
/// value; any other has no byte in the default locale and becomes '?', so every
/// code unit gives exactly one byte and lengths carry over unchanged.
constexpr char NarrowUnit(unsigned short c) {
  return c < 256 ? static_cast<char>(static_cast<unsigned char>(c)) : '?';
}
constexpr char kUnconvertible = '?';

// ---------------------------------------------------------------------------
// Zero-terminated texts

inline std::size_t TextLength(char const* text) { return std::strlen(text); }
inline std::size_t TextLength(unsigned short const* text) {
  unsigned short const* end = text;
  while (*end) ++end;
  return static_cast<std::size_t>(end - text);
}

/// strcmp with the unit order above: negative, 0 or positive.
template <class C>
int CompareText(C const* a, C const* b) {
  for (;; ++a, ++b) {
    int const x = UnitOrder(*a);
    int const y = UnitOrder(*b);
    if (x != y) return x < y ? -1 : 1;
    if (*a == 0) return 0;
  }
}

#if defined(__SSE2__)
/// The first of `count` (at least 16) bytes at which a comparison stops, or
/// `count` when none does: `stops16(i)` has a bit for each stopping byte of
/// the sixteen from i on. The last chunk ends at `count`, overlapping bytes
/// already found to hold no stop.
/// Always inlined: a call, with the chunk test behind it, costs as much as
/// the scan of a short text.
template <class Stops>
[[gnu::always_inline]] inline std::size_t FirstStop16(std::size_t count, Stops stops16) {
  std::size_t i = 0;
  for (; count - i >= 16; i += 16) {
    if (unsigned const mask = stops16(i))
      return i + static_cast<std::size_t>(std::countr_zero(mask));
  }
  if (i < count) {
    if (unsigned const mask = stops16(count - 16))
      return count - 16 + static_cast<std::size_t>(std::countr_zero(mask));
  }
  return count;
}
#endif

/// CompareText of two 8-bit texts of which at least `count` bytes each may be
/// read, eight bytes at a time. The strings call it with one byte more than the
/// shorter length, so the terminator decides at the latest; texts whose
/// terminators lie further (a buffer after Reserve) go on unbounded behind the
/// `count` bytes.
inline int CompareTextBounded(char const* a, char const* b, std::size_t count) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  constexpr bool kLittle = std::endian::native == std::endian::little;
  // Bits set from the first byte of the chunk at `i` on which CompareText
  // stops, a difference or a zero byte of `a`, and no bit before it. The zero
  // test (w - 1) & ~w & 0x80 per byte can also flag a byte behind a zero byte,
  // never one before it; on a big-endian machine "behind" is the lower
  // address, so the exact test is used there.
  auto const stops = [a, b](std::size_t i) {
    std::uint64_t wa;
    std::uint64_t wb;
    std::memcpy(&wa, a + i, 8);
    std::memcpy(&wb, b + i, 8);
    std::uint64_t zero;
    if constexpr (kLittle) {
      zero = (wa - kOnes) & ~wa & kHigh;
    } else {
      zero = ~((((wa & ~kHigh) + ~kHigh) | wa) | ~kHigh);
    }
    return (wa ^ wb) | zero;
  };
  // The byte of the first stop: the lowest-addressed byte with a bit set.
  auto const first = [](std::uint64_t mask) {
    return static_cast<std::size_t>(kLittle ? std::countr_zero(mask) : std::countl_zero(mask)) / 8u;
  };
  auto const decide = [a, b](std::size_t i) {
    int const x = UnitOrder(a[i]);
    int const y = UnitOrder(b[i]);
    return x == y ? 0 : (x < y ? -1 : 1);  // equal bytes here are both zero
  };
#if defined(__SSE2__)
  // Sixteen bytes at a time where the target has SSE2 (every x86-64): a
  // difference or a zero byte of `a`, exactly, per byte.
  if (count >= 16) {
    auto const stops16 = [a, b](std::size_t i) {
      __m128i const wa = _mm_loadu_si128(reinterpret_cast<__m128i const*>(a + i));
      __m128i const wb = _mm_loadu_si128(reinterpret_cast<__m128i const*>(b + i));
      __m128i const same = _mm_cmpeq_epi8(wa, wb);
      __m128i const zero = _mm_cmpeq_epi8(wa, _mm_setzero_si128());
      return static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(zero, same))) ^ 0xFFFFu;
    };
    std::size_t const at = FirstStop16(count, stops16);
    return at < count ? decide(at) : CompareText(a + count, b + count);
  }
#endif
  if (count >= 8) {
    std::size_t i = 0;
    for (; count - i >= 16; i += 16) {
      std::uint64_t const low = stops(i);
      std::uint64_t const high = stops(i + 8);
      if (low | high) return low ? decide(i + first(low)) : decide(i + 8 + first(high));
    }
    if (count - i >= 8) {
      if (std::uint64_t const mask = stops(i)) return decide(i + first(mask));
      i += 8;
    }
    // The last chunk ends at `count`; the bytes it shares with the previous
    // ones hold no stop.
    if (i < count) {
      if (std::uint64_t const mask = stops(count - 8)) return decide(count - 8 + first(mask));
    }
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      if (a[i] != b[i] || a[i] == 0) return decide(i);
    }
  }
  return CompareText(a + count, b + count);
}

/// _stricmp/_wcsicmp: both sides lower-cased (A to Z only), then compared.
template <class C>
int CompareTextNoCase(C const* a, C const* b) {
  for (;; ++a, ++b) {
    int const x = UnitOrder(LowerUnit(*a));
    int const y = UnitOrder(LowerUnit(*b));
    if (x != y) return x < y ? -1 : 1;
    if (*a == 0) return 0;
  }
}

/// CompareTextNoCase(a, b) == 0 for two 8-bit texts of which at least `count`
/// bytes each may be read, sixteen bytes at a time where the target has SSE2.
/// As with CompareTextBounded, the callers pass one byte more than the
/// shorter length, and texts whose terminators lie further go on unbounded.
inline bool EqualTextNoCaseBounded(char const* a, char const* b, std::size_t count) {
#if defined(__SSE2__)
  if (count >= 16) {
    // Two bytes are equal but for case when they differ in bit 0x20 alone
    // and that bit set makes a letter a to z. Adding 0x1F moves a to z (and
    // them alone) to the 26 lowest signed byte values, so one signed compare
    // finds them.
    auto const stops16 = [a, b](std::size_t i) {
      __m128i const wa = _mm_loadu_si128(reinterpret_cast<__m128i const*>(a + i));
      __m128i const wb = _mm_loadu_si128(reinterpret_cast<__m128i const*>(b + i));
      __m128i const caseBit = _mm_set1_epi8(0x20);
      __m128i const difference = _mm_xor_si128(wa, wb);
      __m128i const moved = _mm_add_epi8(_mm_or_si128(wa, caseBit), _mm_set1_epi8(0x1F));
      __m128i const letter = _mm_cmpgt_epi8(_mm_set1_epi8(-128 + 26), moved);
      __m128i const same = _mm_or_si128(_mm_cmpeq_epi8(difference, _mm_setzero_si128()),
                                        _mm_and_si128(_mm_cmpeq_epi8(difference, caseBit), letter));
      __m128i const zero = _mm_cmpeq_epi8(wa, _mm_setzero_si128());
      return static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(zero, same))) ^ 0xFFFFu;
    };
    // At the first stop the texts are equal only if both end there.
    auto const decide = [a, b](std::size_t i) { return LowerUnit(a[i]) == LowerUnit(b[i]); };
    std::size_t const at = FirstStop16(count, stops16);
    return at < count ? decide(at) : CompareTextNoCase(a + count, b + count) == 0;
  }
#endif
  static_cast<void>(count);
  return CompareTextNoCase(a, b) == 0;
}

/// strchr that never finds the terminator: null for c == 0.
inline char const* FindUnit(char const* text, char c) { return c ? std::strchr(text, c) : nullptr; }
inline unsigned short const* FindUnit(unsigned short const* text, unsigned short c) {
  if (!c) return nullptr;
  for (; *text; ++text) {
    if (*text == c) return text;
  }
  return nullptr;
}

/// strrchr that never finds the terminator: null for c == 0.
inline char const* FindLastUnit(char const* text, char c) {
  return c ? std::strrchr(text, c) : nullptr;
}
inline unsigned short const* FindLastUnit(unsigned short const* text, unsigned short c) {
  unsigned short const* last = nullptr;
  if (!c) return nullptr;
  for (; *text; ++text) {
    if (*text == c) last = text;
  }
  return last;
}

/// memchr for the zero unit: the index of the first zero among the first
/// `count` units, or `count` when they hold none.
inline std::size_t ZeroIndex(char const* units, std::size_t count) {
  void const* const zero = std::memchr(units, 0, count);
  return zero ? static_cast<std::size_t>(static_cast<char const*>(zero) - units) : count;
}
inline std::size_t ZeroIndex(unsigned short const* units, std::size_t count) {
  std::size_t index = 0;
  while (index < count && units[index]) ++index;
  return index;
}

/// strstr: an empty `needle` is found at `text`.
inline char const* FindText(char const* text, char const* needle) {
  return std::strstr(text, needle);
}
inline unsigned short const* FindText(unsigned short const* text, unsigned short const* needle) {
  if (!*needle) return text;
  for (; *text; ++text) {
    if (*text != *needle) continue;
    unsigned short const* t = text;
    unsigned short const* n = needle;
    while (*n && *t == *n) ++t, ++n;
    if (!*n) return text;
    if (!*t) return nullptr;  // the rest of the text is shorter than the needle
  }
  return nullptr;
}

/// strpbrk: the first unit that is in `set`; null for an empty set.
inline char const* FindOneOfText(char const* text, char const* set) {
  return std::strpbrk(text, set);
}
inline unsigned short const* FindOneOfText(unsigned short const* text, unsigned short const* set) {
  for (; *text; ++text) {
    for (unsigned short const* s = set; *s; ++s) {
      if (*s == *text) return text;
    }
  }
  return nullptr;
}

/// Lower-cases a zero-terminated text in place (_strlwr/_wcslwr).
template <class C>
void LowerText(C* text) {
  for (; *text; ++text) *text = LowerUnit(*text);
}
template <class C>
void UpperText(C* text) {
  for (; *text; ++text) *text = UpperUnit(*text);
}

/// Whether `p` points into the `count` units at `block`. Appending, assigning
/// and inserting use it to take their source before the buffer changes.
template <class C>
bool PointsInto(C const* p, C const* block, std::size_t count) {
  auto const a = reinterpret_cast<std::uintptr_t>(p);
  auto const b = reinterpret_cast<std::uintptr_t>(block);
  return a >= b && a < b + count * sizeof(C);
}

// ---------------------------------------------------------------------------
// Numbers (textnumbers.cpp)

/// atof in the "C" locale: leading white space, a sign, then a decimal or
/// "0x" hexadecimal floating number, "inf", "infinity" or "nan"; 0 when no
/// number starts there. A magnitude too large gives infinity, too small 0.
double ParseDouble(char const* text);

/// atoi: leading white space, a sign, decimal digits. A value outside the int
/// range saturates at INT_MIN or INT_MAX, as the 32-bit runtime's atoi does.
int ParseInt(char const* text);

/// Room for the text of any int ("%d") and any float widened to double ("%f",
/// up to 47 characters), terminator included.
inline constexpr std::size_t kNumberTextSize = 64;

/// Writes `value` with "%d" and a terminator; returns the length.
std::size_t FormatIntText(int value, char (&out)[kNumberTextSize]);

/// Writes `value`, widened to double, with "%f" (six decimals; "inf", "-inf",
/// "nan", "-nan") and a terminator; returns the length. Every float fits: the
/// largest, 3.4e38, gives 46 characters.
std::size_t FormatFloatText(float value, char (&out)[kNumberTextSize]);

}  // namespace orvan::kernel::detail
