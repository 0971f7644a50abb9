// The algorithms of cl_String and cl_UnicodeString, written once over the
// string class. Private to the string folder: not installed, not for callers.
//
// The two classes are one design over two code units: the same members
// (string_length, buffer_size, p_buffer, local_buffer), the same growth rule,
// the same edge rules of every search, substring and edit. That shared part is
// st_StringAlgorithms<S>, a friend of both classes, and their public
// operations forward to it. Each class keeps in its own source what is its
// own: how 8-bit text becomes 16-bit text, which operands of the comparisons
// are reported and with which texts, the number parsing, the hash and the
// white space set.
//
// The template stands in orvan::kernel, not in detail, because the public
// headers befriend it by name and must not open orvan::kernel::detail: code in
// orvan::kernel that means orvan::detail by `detail::` would find the wrong
// namespace.
//
// Invariants every function here keeps: string_length is 0 to kMaxTextLength
// and below buffer_size; p_buffer is the inside buffer or a heap block of
// buffer_size units that this string owns. Every length computed goes through
// AddLength, so an operation whose result would be too long reports and leaves
// the string as it was. The texts of the reports made here are the same for
// both classes; the class-specific ones are reported by the callers.
#pragma once

#include "debug.h"
#include "string/textformat_p.h"
#include "string/textroutines_p.h"

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>

namespace orvan::kernel {
namespace detail {

/// idx < length with both taken as unsigned: a negative idx is never below.
inline bool Below(int idx, int length) {
  return static_cast<std::uint32_t>(idx) < static_cast<std::uint32_t>(length);
}

}  // namespace detail

template <class S>
struct st_StringAlgorithms {
  /// The code unit: char for cl_String, unsigned short for cl_UnicodeString.
  using Unit = std::remove_cvref_t<decltype(*std::declval<S const&>().GetBuffer())>;

  // -------------------------------------------------------------------------
  // Buffer

  /// `count` units from the heap, or null when they cannot be had. Where
  /// size_t has 32 bits, more units than the address space holds are null
  /// too: new[] would throw for them even in its nothrow form.
  static Unit* NewUnits(std::size_t count) {
    if (count > static_cast<std::size_t>(PTRDIFF_MAX) / sizeof(Unit)) return nullptr;
    return new (std::nothrow) Unit[count];
  }

  /// The body of S::AllocBuffer; see String.h.
  static bool AllocBuffer(S& s, bool keepText) {
    auto const needed = static_cast<std::uint32_t>(s.string_length) + 1u;
    if (s.buffer_size < needed) {
      auto const size = static_cast<std::uint32_t>(static_cast<double>(s.string_length) * 1.5) + 1u;
      Unit* const block = NewUnits(size);
      ORVAN_ASSERT_MSG(block, "p_buffer");
      if (!block) return false;
      block[0] = 0;
      // The whole old buffer, not only up to the first zero unit: a text that
      // holds zero units (Replace with the zero character) keeps its tail.
      if (keepText && s.p_buffer) std::copy(s.p_buffer, s.p_buffer + s.buffer_size, block);
      if (s.p_buffer != s.local_buffer) delete[] s.p_buffer;
      s.p_buffer = block;
      s.buffer_size = size;
    } else if (!s.p_buffer) {
      s.p_buffer = NewUnits(s.buffer_size);
      ORVAN_ASSERT_MSG(s.p_buffer, "p_buffer");
      if (!s.p_buffer) return false;
      s.p_buffer[0] = 0;
    }
    return true;
  }

  /// The body of the sized constructor, on a string just made empty in its
  /// inside buffer: room for `size` units, terminator included, in the inside
  /// buffer up to its size, else in a heap block of exactly `size` units. The
  /// inside buffer stays when the block cannot be allocated.
  static void StartSized(S& s, unsigned int size) {
    if (size <= s.buffer_size) return;
    s.buffer_size = size;
    s.p_buffer = nullptr;
    if (!AllocBuffer(s, false)) {
      s.p_buffer = s.local_buffer;
      s.buffer_size = static_cast<std::uint32_t>(std::size(s.local_buffer));
    }
  }

  /// Sets the length and fits the buffer to it; on a failed allocation the
  /// length is restored and false returned.
  static bool Grow(S& s, int newLength, bool keepText) {
    // What AllocBuffer would find, without the call: room enough already.
    if (static_cast<std::uint32_t>(newLength) < s.buffer_size && s.p_buffer) {
      s.string_length = newLength;
      return true;
    }
    int const oldLength = s.string_length;
    s.string_length = newLength;
    if (AllocBuffer(s, keepText)) return true;
    s.string_length = oldLength;
    return false;
  }

  // The text helpers take counts as measured (a strlen may exceed any int) and
  // check the length that results; a text too long leaves the string as it was.

  static void AssignUnits(S& s, Unit const* text, std::size_t count) {
    int length;
    if (!detail::AddLength(0, count, length)) return;
    if (detail::PointsInto(text, s.p_buffer, s.buffer_size)) {
      // A text inside the buffer fits it: no reallocation, only a move.
      std::memmove(s.p_buffer, text, count * sizeof(Unit));
      s.string_length = length;
      s.p_buffer[length] = 0;
      return;
    }
    if (!Grow(s, length, false)) return;
    std::copy(text, text + count, s.p_buffer);
    s.p_buffer[length] = 0;
  }

  static void AppendUnits(S& s, Unit const* text, std::size_t count) {
    if (count == 0) return;
    int const oldLength = s.string_length;
    int newLength;
    if (!detail::AddLength(oldLength, count, newLength)) return;
    // Growing keeps the whole old buffer, so a source inside it is found again
    // at the same offset in the new one.
    bool const inside = detail::PointsInto(text, s.p_buffer, s.buffer_size);
    std::size_t const offset = inside ? static_cast<std::size_t>(text - s.p_buffer) : 0;
    if (!Grow(s, newLength, true)) return;
    if (inside) text = s.p_buffer + offset;
    std::memmove(s.p_buffer + oldLength, text, count * sizeof(Unit));
    s.p_buffer[newLength] = 0;
  }

  /// Inserts before `pos`, which must be at most the length.
  static void InsertUnits(S& s, int pos, Unit const* text, std::size_t count) {
    if (count == 0) return;
    int const oldLength = s.string_length;
    int newLength;
    if (!detail::AddLength(oldLength, count, newLength)) return;
    // A source inside the buffer would move under the insertion: copied first.
    std::unique_ptr<Unit[]> copy;
    if (detail::PointsInto(text, s.p_buffer, s.buffer_size)) {
      copy.reset(NewUnits(count));
      ORVAN_ASSERT_MSG(copy, "p_buffer");
      if (!copy) return;
      std::copy(text, text + count, copy.get());
      text = copy.get();
    }
    if (!Grow(s, newLength, true)) return;
    std::memmove(s.p_buffer + pos + count, s.p_buffer + pos,
                 static_cast<std::size_t>(oldLength - pos) * sizeof(Unit));
    std::copy(text, text + count, s.p_buffer + pos);
    s.p_buffer[newLength] = 0;
  }

  /// The text becomes the first `base` units followed by the `count` units of
  /// `text` (of another unit type), each passed through `map`; `keepText` must
  /// be set when `base` is above 0. The routes between 8 and 16 bits are the
  /// callers' choice of `map`.
  template <class From, class Map>
  static void StoreMapped(S& s, int base, From const* text, std::size_t count, bool keepText,
                          Map map) {
    int newLength;
    if (!detail::AddLength(base, count, newLength)) return;
    if (!Grow(s, newLength, keepText)) return;
    for (std::size_t i = 0; i < count; ++i) s.p_buffer[base + i] = map(text[i]);
    s.p_buffer[newLength] = 0;
  }

  static void Empty(S& s) {
    s.string_length = 0;
    s.p_buffer[0] = 0;
  }

  static void ReleaseBuffer(S& s) {
    // A sized buffer may be longer than the longest text: only that much is
    // searched, and a text without a terminator there is cut (and reported).
    std::size_t const searched =
        std::min<std::size_t>(s.buffer_size, static_cast<std::size_t>(detail::kMaxTextLength) + 1u);
    std::size_t const length = detail::ZeroIndex(s.p_buffer, searched);
    if (length < searched) {
      s.string_length = static_cast<int>(length);
      return;
    }
    // Written right up to the end: the text keeps inside the buffer.
    if (!detail::AddLength(0, s.buffer_size - 1u, s.string_length))
      s.string_length = detail::kMaxTextLength;
    s.p_buffer[s.string_length] = 0;
  }

  static void Reserve(S& s, int n) {
    int const oldLength = s.string_length;
    if (!Grow(s, n < 0 ? 0 : n, false)) return;
    // The inline searches and comparisons look at the unit at the length to
    // learn whether the text ends there. Past the old text that unit was never
    // written; a terminator there is what the caller's own text ends with anyway,
    // and the text up to the first terminator stays as it was.
    if (s.string_length > oldLength) s.p_buffer[s.string_length] = 0;
  }

  static void SetLength(S& s, int n) {
    if (s.string_length != 0 && detail::Below(n, s.string_length)) {
      s.string_length = n;
      s.p_buffer[n] = 0;
    }
  }

  // -------------------------------------------------------------------------
  // Concatenation

  /// A copy of `s` with `value` appended by the matching operator+=.
  template <class T>
  static S Concat(S const& s, T const& value) {
    S result(s);
    result += value;
    return result;
  }

  /// "%d".
  static void AppendNumber(S& s, int value) {
    char text[detail::kNumberTextSize];
    AppendAscii(s, text, detail::FormatIntText(value, text));
  }
  /// "%f" of the value widened to double.
  static void AppendNumber(S& s, float value) {
    char text[detail::kNumberTextSize];
    AppendAscii(s, text, detail::FormatFloatText(value, text));
  }

  // -------------------------------------------------------------------------
  // Comparison

  /// -1, 0 or 1: the unit order, with an empty text before every non-empty one
  /// (an empty 8-bit text would otherwise sort after a text that starts with a
  /// byte from 0x80 upward, which is negative).
  static int Order(S const& s, S const& other) {
    if constexpr (std::is_same_v<Unit, char>) {
      if (s.string_length && other.string_length) {
        // Both buffers hold at least one byte more than their length.
        auto const shorter =
            static_cast<std::size_t>(std::min(s.string_length, other.string_length));
        return detail::CompareTextBounded(s.p_buffer, other.p_buffer, shorter + 1u);
      }
    }
    return Order(s.p_buffer, s.string_length == 0, other.p_buffer, other.string_length == 0);
  }
  /// The same against a zero-terminated text, which must not be null.
  static int Order(S const& s, Unit const* text) {
    if constexpr (std::is_same_v<Unit, char>) {
      if (s.string_length && *text) {
        std::size_t const shorter =
            std::min(static_cast<std::size_t>(s.string_length), std::strlen(text));
        return detail::CompareTextBounded(s.p_buffer, text, shorter + 1u);
      }
    }
    return Order(s.p_buffer, s.string_length == 0, text, *text == 0);
  }

  static bool Equal(S const& s, S const& other) {
    if (s.string_length == 0 && other.string_length == 0) return true;
    if (s.string_length != other.string_length) return false;
    // Identical units are equal for CompareText too. Texts that differ are
    // equal only up to a zero unit: the first one of `s`, if it has one inside
    // its length, must end both texts after equal units.
    auto const length = static_cast<std::size_t>(s.string_length);
    if (std::memcmp(s.p_buffer, other.p_buffer, length * sizeof(Unit)) == 0) return true;
    std::size_t const zero = detail::ZeroIndex(s.p_buffer, length);
    return zero < length && std::memcmp(s.p_buffer, other.p_buffer, (zero + 1) * sizeof(Unit)) == 0;
  }

  static bool EqualNoCase(S const& s, S const& other) {
    if (s.string_length && other.string_length) {
      if constexpr (std::is_same_v<Unit, char>) {
        // Both buffers hold at least one byte more than their length.
        auto const shorter =
            static_cast<std::size_t>(std::min(s.string_length, other.string_length));
        return detail::EqualTextNoCaseBounded(s.p_buffer, other.p_buffer, shorter + 1u);
      }
      return detail::CompareTextNoCase(s.p_buffer, other.p_buffer) == 0;
    }
    return s.string_length == 0 && other.string_length == 0;
  }

  // -------------------------------------------------------------------------
  // Search
  //
  // Each returns a position from the start of the text or -1, and gives -1 for
  // a start not below the length (so on an empty string) and for a null text
  // or set. Start 0 is the search from the beginning.

  static int Find(S const& s, int start, Unit c) {
    if (!detail::Below(start, s.string_length)) return -1;
    return PositionIn(detail::FindUnit(s.p_buffer + start, c), s.p_buffer);
  }

  static int Find(S const& s, int start, Unit const* text) {
    if (!detail::Below(start, s.string_length) || !text) return -1;
    if constexpr (std::is_same_v<Unit, char>) {
      // With the terminator in its place the search knows where the text ends.
      if (s.p_buffer[s.string_length] == 0) {
        auto const rest = static_cast<std::size_t>(s.string_length - start);
        return PositionIn(S::FindBounded(s.p_buffer + start, rest, text, std::strlen(text)),
                          s.p_buffer);
      }
    }
    return PositionIn(detail::FindText(s.p_buffer + start, text), s.p_buffer);
  }

  static int FindOneOf(S const& s, int start, Unit const* set) {
    if (!detail::Below(start, s.string_length) || !set) return -1;
    return PositionIn(detail::FindOneOfText(s.p_buffer + start, set), s.p_buffer);
  }

  /// The zero unit is never found.
  static int ReverseFind(S const& s, Unit c) {
    if (!s.string_length || !c) return -1;
    return PositionIn(detail::FindLastUnit(s.p_buffer, c), s.p_buffer);
  }

  /// The last c at or before `start`; the zero unit is never found.
  static int ReverseFind(S const& s, int start, Unit c) {
    if (!detail::Below(start, s.string_length) || !c) return -1;
    for (int i = start; i >= 0; --i) {
      if (s.p_buffer[i] == c) return i;
    }
    return -1;
  }

  // The case-insensitive searches search a lower-cased copy of the text; a
  // failed allocation of a copy reports "p_tmp", "p_tmp_str" or "p_tmp_set".

  static int FindNoCase(S const& s, Unit c) {
    if (!s.string_length) return -1;
    auto const copy = LowerCopy(s, "p_tmp");
    if (!copy) return -1;
    // The unit is searched as a one-unit text, so the zero unit (an empty
    // text) is found at 0.
    Unit const needle[2] = {detail::LowerUnit(c), 0};
    return PositionIn(detail::FindText(copy.get(), needle), copy.get());
  }

  static int FindNoCase(S const& s, Unit const* text) {
    return FindLowered(s, text, "p_tmp_str",
                       [](Unit const* t, Unit const* n) { return detail::FindText(t, n); });
  }

  static int FindOneOfNoCase(S const& s, Unit const* set) {
    return FindLowered(s, set, "p_tmp_set",
                       [](Unit const* t, Unit const* n) { return detail::FindOneOfText(t, n); });
  }

  static int ReverseFindNoCase(S const& s, Unit c) {
    if (!s.string_length || !c) return -1;
    auto const copy = LowerCopy(s, "p_tmp");
    if (!copy) return -1;
    return PositionIn(detail::FindLastUnit(copy.get(), detail::LowerUnit(c)), copy.get());
  }

  // -------------------------------------------------------------------------
  // Access

  /// Out of range reports "(uint32)idx<string_length" and gives S::not_a_char.
  static Unit const& At(S const& s, int idx) {
    bool const inside = detail::Below(idx, s.string_length);
    ORVAN_ASSERT_MSG(inside, "(uint32)idx<string_length");
    return inside ? s.p_buffer[idx] : S::not_a_char;
  }

  /// Out of range reports "(uint32)idx<string_length", sets `outside` (the
  /// class's dummy unit) to `outsideValue` and hands it out.
  static Unit& At(S& s, int idx, Unit& outside, Unit outsideValue) {
    bool const inside = detail::Below(idx, s.string_length);
    ORVAN_ASSERT_MSG(inside, "(uint32)idx<string_length");
    if (inside) return s.p_buffer[idx];
    outside = outsideValue;
    return outside;
  }

  /// Stores c at idx, which must be below the length; the zero unit cuts the
  /// length to idx.
  static void SetAt(S& s, int idx, Unit c) {
    s.p_buffer[idx] = c;
    if (!c) s.string_length = idx;
  }

  // -------------------------------------------------------------------------
  // Substrings

  /// From `start` to the end; empty if `start` is not below the length. The
  /// callers report their own precondition first.
  static S Mid(S const& s, int start) {
    if (!detail::Below(start, s.string_length)) return S();
    return S(s.p_buffer + start, static_cast<unsigned int>(s.string_length - start));
  }

  static S Mid(S const& s, int start, int count) {
    ORVAN_ASSERT_MSG(start >= 0, "start>=0");
    // The range check works in unsigned arithmetic (start + count - 1 below the
    // length); a negative start or count could pass it and then read outside
    // the text.
    if (start < 0 || count < 0) return S();
    auto const last = static_cast<std::uint32_t>(start) + static_cast<std::uint32_t>(count) - 1u;
    if (last >= static_cast<std::uint32_t>(s.string_length)) return S();
    return S(s.p_buffer + start, static_cast<unsigned int>(count));
  }

  static S Left(S const& s, int n) {
    if (!detail::Below(n, s.string_length)) return s;
    return S(s.p_buffer, static_cast<unsigned int>(n));
  }

  static S Right(S const& s, int n) {
    if (!detail::Below(n, s.string_length)) return s;
    return S(s.p_buffer + s.string_length - n, static_cast<unsigned int>(n));
  }

  static void GetLine(S const& s, S& line) {
    Unit const* const feed = detail::FindUnit(s.p_buffer, Unit('\n'));
    auto const count = feed ? static_cast<std::size_t>(feed - s.p_buffer) + 1u
                            : static_cast<std::size_t>(s.string_length);
    AssignUnits(line, s.p_buffer, count);
  }

  // -------------------------------------------------------------------------
  // Editing

  static void Delete(S& s, int count) {
    auto const length = static_cast<std::uint32_t>(s.string_length);
    RemoveUnits(s, 0, std::min(static_cast<std::uint32_t>(count), length));
  }

  static void Delete(S& s, int pos, int count) {
    if (!detail::Below(pos, s.string_length)) return;
    auto const rest = static_cast<std::uint32_t>(s.string_length - pos);
    RemoveUnits(s, pos, std::min(static_cast<std::uint32_t>(count), rest));
  }

  /// Before `pos`, which must be below the length: a unit is never appended.
  static void Insert(S& s, int pos, Unit c) {
    bool const inside = detail::Below(pos, s.string_length);
    ORVAN_ASSERT_MSG(inside, "(uint32)idx<string_length");
    if (inside) InsertUnits(s, pos, &c, 1);
  }

  static void Insert(S& s, int pos, Unit const* text) {
    if (InsertsAt(s, pos) && text) InsertUnits(s, pos, text, detail::TextLength(text));
  }

  static void Insert(S& s, int pos, S const& text) {
    if (InsertsAt(s, pos)) {
      InsertUnits(s, pos, text.p_buffer, static_cast<std::size_t>(text.string_length));
    }
  }

  /// Over all GetLength() units, zero units included.
  static void Replace(S& s, Unit from, Unit to) {
    for (int i = 0; i < s.string_length; ++i) {
      if (s.p_buffer[i] == from) s.p_buffer[i] = to;
    }
  }

  static void Replace(S& s, S const& from, S const& to) {
    if (!s.string_length || from.IsEmpty()) return;
    // Either operand may be this string itself, which changes as we go.
    std::optional<S> fromCopy;
    std::optional<S> toCopy;
    S const* pattern = &from;
    S const* replacement = &to;
    if (pattern == &s) pattern = &fromCopy.emplace(from);
    if (replacement == &s) replacement = &toCopy.emplace(to);

    if (!ReplacementFits(s, *pattern, *replacement)) return;
    int const patternLength = pattern->string_length;
    int const replacementLength = replacement->string_length;
    for (int at = Find(s, 0, pattern->p_buffer); at != -1;
         at = Find(s, at + replacementLength, pattern->p_buffer)) {
      Delete(s, at, patternLength);
      Insert(s, at, *replacement);
    }
  }

  /// Removes the units of S::CharIsWhitespace at the start.
  static void TrimLeft(S& s) {
    int n = 0;
    while (n < s.string_length && S::CharIsWhitespace(s.p_buffer[n])) ++n;
    if (n) RemoveUnits(s, 0, static_cast<std::uint32_t>(n));
  }

  /// Removes the units of S::CharIsWhitespace at the end.
  static void TrimRight(S& s) {
    int length = s.string_length;
    while (length > 0 && S::CharIsWhitespace(s.p_buffer[length - 1])) --length;
    if (length == s.string_length) return;
    s.string_length = length;
    s.p_buffer[length] = 0;
  }

  static void Trim(S& s) {
    TrimLeft(s);
    TrimRight(s);
  }

  /// A to Z and a to z only, up to the first zero unit.
  static void ToUpper(S& s) {
    if (s.string_length) detail::UpperText(s.p_buffer);
  }
  static void ToLower(S& s) {
    if (s.string_length) detail::LowerText(s.p_buffer);
  }

  /// Reverses the GetLength() units.
  static void Reverse(S& s) { std::reverse(s.p_buffer, s.p_buffer + s.string_length); }

  // -------------------------------------------------------------------------
  // Formatting

  /// The body of S::FormatV: the formatter over S's unit (textformat_p.h)
  /// writes the text, which then replaces this one.
  static int FormatV(S& s, int size, char const* format, std::va_list arguments) {
    if (!format) format = "";
    // Formatted apart from the buffer, which may be replaced below, and which
    // the arguments may point into.
    Unit local[256];
    std::size_t const length = detail::FormatText(local, std::size(local), format, arguments);
    int count;
    if (!detail::AddLength(0, length, count)) return -1;
    Unit const* text = local;
    std::unique_ptr<Unit[]> heap;
    if (length >= std::size(local)) {
      heap.reset(NewUnits(length + 1));
      ORVAN_ASSERT_MSG(heap, "p_buffer");
      if (!heap) {
        Empty(s);
        return -1;
      }
      detail::FormatText(heap.get(), length + 1, format, arguments);
      text = heap.get();
    }
    Reserve(s, size > count ? size : count);
    if (static_cast<std::uint32_t>(count) >= s.buffer_size) {  // the buffer could not grow
      Empty(s);
      return -1;
    }
    std::copy(text, text + count, s.p_buffer);
    s.p_buffer[count] = 0;
    s.string_length = count;
    return count;
  }

  // -------------------------------------------------------------------------
  // Number tests

  /// An optional sign, then "0x" and hexadecimal digits (either case) or
  /// decimal digits, at least one, and nothing else.
  static bool IsIntegerText(Unit const* text) {
    Unit const* p = text;
    if (*p == '+' || *p == '-') ++p;
    bool const hex = p[0] == '0' && p[1] == 'x';
    if (hex) p += 2;
    Unit const* const digits = p;
    for (;; ++p) {
      Unit const c = *p;
      if (c >= '0' && c <= '9') continue;
      if (hex && ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) continue;
      break;
    }
    return p != digits && *p == 0;
  }

  /// An optional sign, digits and at most one point, an optional f or F, and an
  /// optional exponent e or E followed by an IsIntegerText text. Whether
  /// nothing at all may stand before the exponent (the empty text, "e5") is the
  /// class's rule: `emptyIsFloat`.
  static bool IsFloatText(Unit const* text, bool emptyIsFloat) {
    Unit const* p = text;
    if (*p == '+' || *p == '-') ++p;
    bool point = false;
    for (;; ++p) {
      if (*p >= '0' && *p <= '9') continue;
      if (*p != '.') break;
      if (point) return false;
      point = true;
    }
    if (*p == 'f' || *p == 'F') ++p;
    if (p == text && !emptyIsFloat) return false;
    if (*p == 0) return true;
    if (*p == 'e' || *p == 'E') return IsIntegerText(p + 1);
    return false;
  }

 private:
  static int PositionIn(Unit const* found, Unit const* text) {
    return found ? static_cast<int>(found - text) : -1;
  }

  static int Order(Unit const* a, bool aEmpty, Unit const* b, bool bEmpty) {
    if (aEmpty || bEmpty) return (aEmpty ? 0 : 1) - (bEmpty ? 0 : 1);
    return detail::CompareText(a, b);
  }

  // A lower-cased copy of the first `count` units, terminated; null after
  // reporting `what` when the copy cannot be allocated.
  static std::unique_ptr<Unit[]> LowerCopy(Unit const* text, std::size_t count, char const* what) {
    std::unique_ptr<Unit[]> copy(NewUnits(count + 1));
    ORVAN_ASSERT_MSG(copy, what);
    if (!copy) return nullptr;
    std::copy(text, text + count, copy.get());
    copy[count] = 0;
    detail::LowerText(copy.get());
    return copy;
  }
  static std::unique_ptr<Unit[]> LowerCopy(S const& s, char const* what) {
    return LowerCopy(s.p_buffer, static_cast<std::size_t>(s.string_length), what);
  }

  // `search` over lower-cased copies of the text and of `needle`; a failed
  // allocation of the needle's copy reports `what`.
  template <class Search>
  static int FindLowered(S const& s, Unit const* needle, char const* what, Search search) {
    if (!s.string_length || !needle) return -1;
    auto const copy = LowerCopy(s, "p_tmp");
    if (!copy) return -1;
    auto const loweredNeedle = LowerCopy(needle, detail::TextLength(needle), what);
    if (!loweredNeedle) return -1;
    return PositionIn(search(copy.get(), loweredNeedle.get()), copy.get());
  }

  // A number text, which is ASCII: every route from 8 to 16 bits gives the
  // same units for it.
  static void AppendAscii(S& s, char const* text, std::size_t count) {
    StoreMapped(s, s.string_length, text, count, true,
                [](char c) { return static_cast<Unit>(static_cast<unsigned char>(c)); });
  }

  // Whether replacing every occurrence of `pattern` by `replacement` keeps the
  // text within kMaxTextLength; reports when it does not.
  static bool ReplacementFits(S const& s, S const& pattern, S const& replacement) {
    int const growth = replacement.string_length - pattern.string_length;
    if (growth <= 0) return true;
    // The search resumes behind each inserted text, on the unchanged rest, so
    // the occurrences are those of the text as it is now: the final length is
    // known before anything is replaced, and is the longest the text gets.
    std::int64_t occurrences = 0;
    for (int at = Find(s, 0, pattern.p_buffer); at != -1;
         at = Find(s, at + pattern.string_length, pattern.p_buffer)) {
      ++occurrences;
    }
    int finalLength;
    return detail::AddLength(s.string_length, occurrences * growth, finalLength);
  }

  // Removes `n` units from `pos` on; pos + n must not pass the length.
  static void RemoveUnits(S& s, int pos, std::uint32_t n) {
    std::memmove(s.p_buffer + pos, s.p_buffer + pos + n,
                 (static_cast<std::size_t>(s.string_length - pos) - n) * sizeof(Unit));
    s.string_length -= static_cast<int>(n);
    s.p_buffer[s.string_length] = 0;
  }

  // Whether text may be inserted before `pos` (pos equal to the length
  // appends); reports "(uint32)idx<=string_length" otherwise.
  static bool InsertsAt(S const& s, int pos) {
    bool const inside =
        static_cast<std::uint32_t>(pos) <= static_cast<std::uint32_t>(s.string_length);
    ORVAN_ASSERT_MSG(inside, "(uint32)idx<=string_length");
    return inside;
  }
};

}  // namespace orvan::kernel
