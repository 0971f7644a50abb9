// cl_String: the library's 8-bit string.
//
// A zero-terminated character string with an explicit length. Texts of up to 31
// characters live in a 32-byte buffer inside the object; a longer text moves to
// a heap buffer of floor(length * 1.5) + 1 bytes, which grows by the same rule
// and never shrinks or returns to the inside buffer. Every name, path, property
// text and message of the engine is a cl_String.
//
//   cl_String path("Core\\Sound");
//   path += '\\';
//   path += 3;                      // "Core\Sound\3"
//   int at = path.ReverseFind('\\'); // 10
//
// The operations keep to the 32-bit Windows runtime's string functions in the
// default ("C") locale, whatever locale the host process has set (the library
// never reads or changes it):
// - comparisons and ordering work on signed bytes, so 0xE4 sorts before 'A';
// - case operations change A to Z and a to z only;
// - numbers are written and read with a point as the decimal separator.
//
// Positions and counts are ints; many operations compare them as unsigned, so a
// negative position or count behaves like a very large one (each operation says
// which). Precondition failures are reported through ORVAN_ASSERT (the texts
// are part of the behaviour) and the operation then does what its comment says.
//
// A text holds at most INT_MAX characters. An operation whose result would be
// longer (appending, inserting, replacing, converting, formatting, the
// operator+ forms) reports "string length beyond INT_MAX" and leaves the string
// as it was; an operator+ then returns a copy of its left operand.
//
// A string is a root object (it takes an object ID when it is constructed,
// copies included) but is not registered. Strings never share buffers. A string
// is not synchronised: one thread at a time.
#pragma once

#include "base.h"
#include "orvan_kernel_export.h"

#include <bit>
#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__GNUC__) || defined(__clang__)
#define ORVAN_STRING_PRINTF_FORMAT(format_index, first_argument) \
  __attribute__((format(printf, format_index, first_argument)))
#else
#define ORVAN_STRING_PRINTF_FORMAT(format_index, first_argument)
#endif

namespace orvan::kernel {

class cl_UnicodeString;
class cl_SerializeStream;

class ORVAN_KERNEL_EXPORT cl_String : public cl_Root {
 public:
  /// The byte 0xFF, returned by the const operator[] for an index out of range.
  static char const not_a_char;

  // --- Construction ---------------------------------------------------------

  /// Empty, in the inside buffer (32 bytes).
  cl_String();
  /// Empty, with room for `size` bytes (terminator included): the inside buffer
  /// for a size up to 32, else a heap buffer of exactly `size` bytes.
  explicit cl_String(unsigned int size);
  /// A copy of the text (all GetLength() bytes) in a buffer sized for it by the
  /// growth rule. The copy takes an object ID of its own.
  cl_String(cl_String const& other);
  /// A null pointer gives an empty string.
  cl_String(char const* text);
  /// The bytes of `text`, zero bytes inside included. A text longer than the
  /// largest length is refused (assertion) and gives the empty string.
  cl_String(std::string_view text);
  cl_String(std::string const& text);
  /// The 16-bit text converted: a code unit below 256 becomes the byte of the
  /// same value, any other becomes '?'. The text ends at the first zero code
  /// unit, and the length is that of the converted text.
  cl_String(cl_UnicodeString const& text);
  ~cl_String() override;

  char const* NameOfClass() const override;
  char const* NameOfBaseClass() const override;

  /// Writes the text with the stream's string operator (slot 7). True.
  virtual bool Save(cl_SerializeStream& stream) const;
  /// Reads the text with the stream's string operator (slot 8). True; a read
  /// past the end of the data shows in the stream, which fails its load.
  virtual bool Load(cl_SerializeStream& stream);

  // --- State and buffer -----------------------------------------------------

  int GetLength() const { return string_length; }
  bool IsEmpty() const { return string_length == 0; }
  /// The text becomes empty; the buffer is kept.
  void Empty();
  /// Never null. Writing through it is allowed within the buffer; call
  /// ReleaseBuffer() afterwards.
  char* GetBuffer() { return p_buffer; }
  char const* GetBuffer() const { return p_buffer; }
  operator char const*() const { return p_buffer; }
  /// The length becomes that of the zero-terminated text in the buffer. If the
  /// buffer holds no terminator at all, its last byte becomes one.
  void ReleaseBuffer();
  /// Sets the length to `n` (a negative n counts as 0) and makes room for n
  /// bytes and a terminator. A buffer that has to grow loses the old text and
  /// starts with a terminator; otherwise the bytes stay as they are, so the
  /// length may run past the text until ReleaseBuffer().
  void Reserve(int n);
  /// Shortens the text to `n` characters; nothing if the string is empty or n
  /// is not below the length (compared unsigned).
  void SetLength(int n);
  /// Space, tab, line feed, bell, backspace, carriage return, vertical tab and
  /// form feed; the zero character is not white space.
  static bool CharIsWhitespace(char c);

  // --- Assignment -----------------------------------------------------------
  // A source inside this string's own buffer is taken before the buffer changes.

  cl_String& operator=(cl_String const& other);
  /// A null pointer gives an empty string.
  cl_String& operator=(cl_String const* other);
  /// A null pointer gives an empty string.
  ORVAN_KERNEL_EXPORT cl_String& operator=(char const* text) {
    // Inline while the text fits the buffer, so that a literal's length and
    // bytes are known here (`s = ""` is two stores); the rest, the null
    // pointer and growth included, is AssignTextSlow's. memmove: the text may
    // lie in this string's own buffer. Exported as well: hosts built against
    // the earlier header call it out of line.
    if (text) {
      std::size_t const count = std::strlen(text);
      if (count < buffer_size && count <= static_cast<std::size_t>(INT_MAX)) {
        std::memmove(p_buffer, text, count);
        p_buffer[count] = 0;
        string_length = static_cast<int>(count);
        return *this;
      }
    }
    return AssignTextSlow(text);
  }
  /// All bytes of `text`, as the constructor from a string view takes them.
  cl_String& operator=(std::string_view text);
  cl_String& operator=(std::string const& text);
  /// The same as operator=(char const*).
  void Set(char const* text);
  /// Converted as by the constructor from cl_UnicodeString.
  cl_String& operator=(cl_UnicodeString const& text);

  // --- Concatenation --------------------------------------------------------
  // The compound forms append and return *this; operator+ returns a new string.
  // Appending a string to itself, or a text inside its own buffer, works.

  cl_String& operator+=(cl_String const& text) {
    return AppendText(text.p_buffer, static_cast<std::size_t>(text.string_length));
  }
  /// A null pointer appends nothing.
  cl_String& operator+=(char const* text) {
    return text ? AppendText(text, std::strlen(text)) : *this;
  }
  /// The zero character appends nothing.
  cl_String& operator+=(char const& c) {
    // Inline while the buffer has room for the character and the terminator.
    // A buffer can be larger than the longest text (a sized string, or growth
    // past 1.4 G characters), so room alone does not mean the length may grow.
    // The members are read once: the character stores may alias them, and
    // reading them again after each store would lengthen every append.
    int const length = string_length;
    char* const buffer = p_buffer;
    if (c && length < INT_MAX && static_cast<std::uint32_t>(length) + 2u <= buffer_size) {
      buffer[length] = c;
      buffer[length + 1] = 0;
      string_length = length + 1;
      return *this;
    }
    return AppendCharSlow(c);
  }
  /// "%d".
  cl_String& operator+=(int const& value);
  /// "%d" as well, not "%u": 4000000000 appends "-294967296".
  cl_String& operator+=(unsigned int const& value);
  /// The value widened to double with "%f" (six decimals), always the whole
  /// text: 1e30f appends "1000000015047466219876688855040.000000".
  cl_String& operator+=(float const& value);
  /// A 16-bit text, converted as by the constructor from cl_UnicodeString. A
  /// null pointer appends nothing.
  cl_String& operator+=(unsigned short const* text);
  cl_String& Append(cl_String const& text) { return *this += text; }
  /// A null pointer appends nothing.
  cl_String& Append(char const* text) { return *this += text; }

  cl_String operator+(cl_String const& text) const;
  /// Requires a non-null pointer; a null one appends nothing.
  cl_String operator+(char const* text) const;
  cl_String operator+(char const& c) const;
  cl_String operator+(int const& value) const;
  cl_String operator+(unsigned int const& value) const;
  cl_String operator+(float const& value) const;

  // --- Comparison -----------------------------------------------------------
  // Byte order on signed bytes; an empty string is less than every non-empty
  // one (so "" < "\xE4" although the byte is negative). The char const* forms
  // require a non-null pointer: ==, !=, <, > and <= report "p_str_rhs", and all
  // of them then compare with the empty text.

  bool operator==(cl_String const& other) const {
    // Equal bytes are equal texts, and so are texts that differ only behind a
    // zero byte inside their length (Replace with the zero character).
    if (string_length != other.string_length) return false;
    auto const count = static_cast<std::size_t>(string_length);
    if (count <= 64) return SameText(p_buffer, other.p_buffer, count);
    return std::memcmp(p_buffer, other.p_buffer, count) == 0 || EqualUpToZero(other);
  }
  bool operator==(char const* text) const;
  bool operator!=(cl_String const& other) const;
  bool operator!=(char const* text) const;
  bool operator<(cl_String const& other) const;
  bool operator<(char const* text) const;
  bool operator>(cl_String const& other) const;
  bool operator>(char const* text) const;
  bool operator<=(cl_String const& other) const;
  bool operator<=(char const* text) const;
  bool operator>=(cl_String const& other) const;
  bool operator>=(char const* text) const;
  /// Equal ignoring the case of A to Z; two empty strings are equal.
  bool CompareNoCase(cl_String const& other) const;
  /// Equal ignoring the case of A to Z; false whenever this string is empty or
  /// the pointer is null (so an empty string never equals "" here).
  bool CompareNoCasePStr(char const* text) const;

  // --- Search ---------------------------------------------------------------
  // Each returns the position of the match from the start of the string, or -1.
  // Every search on an empty string, and every search for a null text or set,
  // gives -1. A start position not below the length (compared unsigned, so any
  // negative one too) gives -1. Searches run up to the first zero byte.

  /// The zero character is never found.
  int Find(char c) const { return Find(0, c); }
  /// An empty text is found at 0.
  int Find(char const* text) const { return Find(0, text); }
  int Find(cl_String const& text) const;
  int Find(int start, char c) const {
    if (static_cast<std::uint32_t>(start) >= static_cast<std::uint32_t>(string_length) || !c) {
      return -1;
    }
    // strchr: the search ends at the first zero byte, as every search here does.
    char const* const found = std::strchr(p_buffer + start, c);
    return found ? static_cast<int>(found - p_buffer) : -1;
  }
  /// An empty text is found at `start`.
  int Find(int start, char const* text) const {
    // Inline, so that a literal's length and bytes are known to the search.
    if (!text || static_cast<std::uint32_t>(start) >= static_cast<std::uint32_t>(string_length)) {
      return -1;
    }
    if (p_buffer[string_length] != 0) return FindText(start, text);
    char const* const found = FindBounded(
        p_buffer + start, static_cast<std::size_t>(string_length - start), text, std::strlen(text));
    return found ? static_cast<int>(found - p_buffer) : -1;
  }
  int Find(int start, cl_String const& text) const;
  /// The first character that is in `set`; an empty set finds nothing.
  int FindOneOf(char const* set) const;
  int FindOneOf(int start, char const* set) const;
  /// The last c; the zero character is never found.
  int ReverseFind(char c) const;
  /// The last c at or before `start`.
  int ReverseFind(int start, char c) const;
  // The case-insensitive searches compare lower-cased copies (A to Z only);
  // a failed allocation of a copy reports "p_tmp", "p_tmp_str" or "p_tmp_set".
  /// The zero character is found at 0, like an empty text.
  int FindNoCase(char c) const;
  int FindNoCase(char const* text) const;
  int FindOneOfNoCase(char const* set) const;
  /// The zero character is never found.
  int ReverseFindNoCase(char c) const;

  // --- Access ---------------------------------------------------------------

  /// Out of range (compared unsigned) reports "(uint32)idx<string_length" and
  /// returns not_a_char.
  char const& operator[](int idx) const;
  /// Out of range reports "(uint32)idx<string_length" and returns a shared
  /// dummy character, 0 each time it is handed out, whose writes reach no string.
  char& operator[](int idx);
  /// 0 out of range.
  char GetAt(int idx) const;
  /// Out of range: nothing. Storing the zero character cuts the length to idx.
  void SetAt(int idx, char c);

  // --- Substrings -----------------------------------------------------------

  /// From `start` to the end; empty if `start` is not below the length. A
  /// negative start reports "start>=0".
  cl_String Mid(int start) const;
  /// `count` characters from `start`; empty unless the whole range lies inside
  /// the text (a range running past the end is not shortened). A negative
  /// start reports "start>=0"; a negative start or count gives an empty string.
  cl_String Mid(int start, int count) const;
  /// The first n characters; the whole string if n is not below the length
  /// (compared unsigned, so a negative n too).
  cl_String Left(int n) const;
  /// The last n characters; the whole string if n is not below the length
  /// (compared unsigned).
  cl_String Right(int n) const;
  /// `line` becomes the text up to and including the first line feed, or the
  /// whole text without one. This string is unchanged.
  void GetLine(cl_String& line) const;

  // --- Editing --------------------------------------------------------------

  /// Removes the first min(count, length) characters; count is compared
  /// unsigned, so a negative one removes everything.
  void Delete(int count);
  /// For pos below the length (compared unsigned): removes min(count, length -
  /// pos) characters from pos, count compared unsigned like Delete(int).
  void Delete(int pos, int count);
  /// Inserts c before position pos. pos not below the length reports
  /// "(uint32)idx<string_length" and changes nothing: this form cannot append.
  void Insert(int pos, char c);
  /// Inserts the text at pos; pos equal to the length appends. pos above the
  /// length reports "(uint32)idx<=string_length" and changes nothing. A null
  /// text inserts nothing; a text inside this string's buffer works.
  void Insert(int pos, char const* text);
  void Insert(int pos, cl_String const& text);
  /// Every `from` among the GetLength() bytes becomes `to`. The length stays,
  /// even when `to` is the zero character (the text then ends early).
  void Replace(char from, char to);
  /// Replaces every occurrence of `from`, left to right, searching again behind
  /// each inserted `to`: replacements never overlap and inserted text is never
  /// rescanned ("a" -> "aa" on "aaa" gives six a). An empty `from` does nothing;
  /// so does a replacement whose result would be too long (nothing is replaced).
  void Replace(cl_String const& from, cl_String const& to);
  /// Remove characters of CharIsWhitespace at the start, the end, or both.
  void TrimLeft();
  void TrimRight();
  void Trim();
  /// A to Z and a to z only, up to the first zero byte.
  void ToUpper();
  void ToLower();
  /// Reverses the GetLength() bytes.
  void Reverse();

  // --- Formatting -----------------------------------------------------------

  /// Replaces the text with the printf-style formatting of the arguments, in
  /// the "C" locale whatever the process locale. `size` is the expected length:
  /// the buffer gets room for it as Reserve(size) would, and grows further when
  /// the text is longer, so the result is always the whole text. Returns the new
  /// length. Arguments may point into this string's own text. A null format
  /// gives an empty text. A formatted text longer than INT_MAX gives -1 and
  /// leaves the string as it was. The conversions are listed in textformat_p.h.
  int Format(int size, char const* format, ...) ORVAN_STRING_PRINTF_FORMAT(3, 4);
  /// Format with the arguments as a va_list (which is left unread).
  int FormatV(int size, char const* format, std::va_list arguments)
      ORVAN_STRING_PRINTF_FORMAT(3, 0);

  // --- Numbers --------------------------------------------------------------

  /// An optional sign, then "0x" and hexadecimal digits (either case) or decimal
  /// digits, at least one, and nothing else: "+0x1f" yes; "0X1F", "1.0", " 1" no.
  bool IsInteger() const;
  /// An optional sign, digits and at most one point, an optional f or F, and an
  /// optional exponent e or E followed by an IsInteger text; something must
  /// stand before the exponent: "1.5", ".", "+", "f", "1e0x1F" yes; "", "e5",
  /// "1e", "1.2.3" no.
  bool IsFloat() const;
  /// One optional "+", then one optional "-", then "0x" (hexadecimal) or
  /// decimal digits; stops at the first other character. No white space is
  /// skipped. Wraps around in 32 bits: "-0x1A" gives -26, "12ab" 12, " 5" 0.
  int ToInteger() const;
  /// atof of the text in the "C" locale, narrowed to float.
  float ToFloat() const;

  // --- Hashing --------------------------------------------------------------

  /// The ELF (PJW) hash over the bytes taken as signed ("abc" gives 26499); 0
  /// for a null pointer.
  static unsigned int CalcHashCode(char const* text);
  /// The same with A to Z taken as a to z; 0 for a null pointer.
  static unsigned int CalcHashCodeLowerCase(char const* text);
  /// CalcHashCode of the GetLength() bytes; 0 for an empty string.
  unsigned int GetHashCode() const;

  /// cl_UnicodeString(GetBuffer()). Explicit because cl_UnicodeString has a
  /// constructor from cl_String too: with both implicit, `cl_UnicodeString u =
  /// s;` would be ambiguous.
  explicit operator cl_UnicodeString() const;

 protected:
  /// The first `count` bytes of `text` (which must hold that many); a null text
  /// gives an empty string.
  cl_String(char const* text, unsigned int count);

  /// Makes the buffer fit string_length, which the caller has already set to the
  /// length the text will have. A buffer that is too small is replaced by one of
  /// floor(string_length * 1.5) + 1 bytes, starting with a terminator and, with
  /// `keep_text`, holding the old buffer's bytes. A null buffer (only right after
  /// the sized constructor, above 32) gets a heap block of buffer_size bytes. A
  /// failed allocation reports "p_buffer", leaves the buffer as it was and
  /// returns false.
  bool AllocBuffer(bool keep_text);

  /// The integer test of IsInteger on a zero-terminated text.
  static bool _IsInteger(char const* text);

  int string_length;
  std::uint32_t buffer_size;
  char* p_buffer;
  char local_buffer[32];

 private:
  // The algorithms this class shares with cl_UnicodeString work on the members
  // above (string/stringalgorithms_p.h, private to the library).
  template <class S>
  friend struct st_StringAlgorithms;

  cl_String& AppendCharSlow(char c);

  // Appends `count` bytes of `text` (which may lie in this string's own
  // buffer). Inline while they fit the buffer; the rest, growth and the
  // length limit included, is AppendTextSlow's.
  cl_String& AppendText(char const* text, std::size_t count) {
    int const length = string_length;
    char* const buffer = p_buffer;
    if (count != 0 && count < buffer_size - static_cast<std::uint32_t>(length) &&
        count <= static_cast<std::size_t>(INT_MAX - length)) {
      // memmove: a source in the buffer's unused part may overlap the target.
      std::memmove(buffer + length, text, count);
      buffer[static_cast<std::size_t>(length) + count] = 0;
      string_length = length + static_cast<int>(count);
      return *this;
    }
    return AppendTextSlow(text, count);
  }
  cl_String& AppendTextSlow(char const* text, std::size_t count);
  cl_String& AssignTextSlow(char const* text);
  bool EqualUpToZero(cl_String const& other) const;
  // Find(start, text) on a buffer whose terminator is not at the length
  // (after Reserve or writes through GetBuffer): strstr.
  int FindText(int start, char const* text) const;

  // Whether the `count` bytes at `a` and `b` are equal: one or two
  // overlapping loads from each for up to 16 bytes, memcmp beyond.
  static bool EqualBytes(char const* a, char const* b, std::size_t count) {
    auto const same = [a, b]<class W>(W, std::size_t at) {
      W x;
      W y;
      std::memcpy(&x, a + at, sizeof x);
      std::memcpy(&y, b + at, sizeof y);
      return x == y;
    };
    if (count > 16) return std::memcmp(a, b, count) == 0;
    if (count >= 8) return same(std::uint64_t{}, 0) && same(std::uint64_t{}, count - 8);
    if (count >= 4) return same(std::uint32_t{}, 0) && same(std::uint32_t{}, count - 4);
    if (count >= 2) return same(std::uint16_t{}, 0) && same(std::uint16_t{}, count - 2);
    return count == 0 || *a == *b;
  }

  // Whether the `count` bytes at `a` and `b` are equal up to their end or up
  // to and including a zero byte of both: one pass over 8-byte words, which
  // stops at the first byte that differs or is zero in `a`, where the texts
  // are equal only if both end. No byte past `count` is read.
  static bool SameText(char const* a, char const* b, std::size_t count) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    constexpr bool kLittle = std::endian::native == std::endian::little;
    // Bits from the first stop in the word at `at` on, none before it. The
    // quick zero test can flag a byte behind a zero byte, never one before
    // it; on a big-endian machine "behind" is the lower address, so the
    // exact test is used there.
    auto const stops = [a, b](std::size_t at) {
      std::uint64_t x;
      std::uint64_t y;
      std::memcpy(&x, a + at, sizeof x);
      std::memcpy(&y, b + at, sizeof y);
      std::uint64_t zero;
      if constexpr (kLittle) {
        zero = (x - kOnes) & ~x & kHigh;
      } else {
        zero = ~((((x & ~kHigh) + ~kHigh) | x) | ~kHigh);
      }
      return (x ^ y) | zero;
    };
    auto const decide = [a, b](std::size_t at, std::uint64_t mask) {
      std::size_t const i =
          at +
          static_cast<std::size_t>(kLittle ? std::countr_zero(mask) : std::countl_zero(mask)) / 8u;
      return a[i] == b[i];
    };
#if defined(__SSE2__)
    // Sixteen bytes at a time where the target has SSE2 (every x86-64): a
    // difference or a zero byte of `a`, exactly, per byte.
    if (count >= 16) {
      auto const stops16 = [a, b](std::size_t at) {
        __m128i const x = _mm_loadu_si128(reinterpret_cast<__m128i const*>(a + at));
        __m128i const y = _mm_loadu_si128(reinterpret_cast<__m128i const*>(b + at));
        __m128i const same = _mm_cmpeq_epi8(x, y);
        __m128i const zero = _mm_cmpeq_epi8(x, _mm_setzero_si128());
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(zero, same))) ^ 0xFFFFu;
      };
      // At the first stop the texts are equal only if both end there.
      auto const decide16 = [a, b](std::size_t at, unsigned mask) {
        std::size_t const i = at + static_cast<std::size_t>(std::countr_zero(mask));
        return a[i] == b[i];
      };
      std::size_t at = 0;
      for (; count - at > 16; at += 16) {
        if (unsigned const mask = stops16(at)) return decide16(at, mask);
      }
      // The last chunk ends at `count`, overlapping bytes that hold no stop.
      unsigned const mask = stops16(count - 16);
      return !mask || decide16(count - 16, mask);
    }
#endif
    if (count < 8) {
      for (std::size_t i = 0; i < count; ++i) {
        if (a[i] != b[i] || a[i] == 0) return a[i] == b[i];
      }
      return true;
    }
    std::size_t at = 0;
    for (; count - at > 8; at += 8) {
      if (std::uint64_t const mask = stops(at)) return decide(at, mask);
    }
    // The last word ends at `count`; the bytes it shares with the one before
    // hold no stop.
    if (std::uint64_t const mask = stops(count - 8)) return decide(count - 8, mask);
    return true;
  }

  // strstr(text, needle) for a text whose byte at `length` is zero (an
  // earlier zero byte ends it as it ends strstr's) and a needle of
  // `needleLength` bytes. Each occurrence of the needle's first byte is found
  // with strchr, which stops at a zero byte as well, and only there are the
  // needle's bytes compared, within the `length` bytes. Texts with many false
  // starts (a needle that begins with the path separator) hand over to
  // strstr, whose time is linear in every case, after a budget of candidates
  // that keeps this loop linear too.
  static char const* FindBounded(char const* text, std::size_t length, char const* needle,
                                 std::size_t needleLength) {
    if (needleLength == 0) return text;
    char const* const end = text + length;
    std::size_t budget = length / 8 + 8;
    for (char const* at = text;; ++at) {
      at = std::strchr(at, needle[0]);
      if (!at || static_cast<std::size_t>(end - at) < needleLength) return nullptr;
      if (EqualBytes(at, needle, needleLength)) return at;
      if (--budget == 0) return std::strstr(at + 1, needle);
    }
  }
};

}  // namespace orvan::kernel
