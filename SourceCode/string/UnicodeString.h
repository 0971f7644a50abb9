// cl_UnicodeString: the library's 16-bit string, the twin of cl_String.
//
// The same design as cl_String (String.h) over 16-bit code units (unsigned
// short; UTF-16 units taken one by one, never as pairs): an explicit length, a
// buffer of 32 code units inside the object, a heap buffer of floor(length *
// 1.5) + 1 units that grows and never shrinks. Lengths and positions count code
// units. It holds the texts shown to players and unicode string properties.
//
//   cl_UnicodeString name("K\xE4se");   // converted: 0xE4 becomes 0x00E4
//   name += '!';                        // widened: ASCII unchanged
//   cl_String ini;
//   name.GetIniString(ini);             // 8-bit escaped form for text files
//
// Two routes lead from 8-bit text to 16-bit text and differ from 0x80 upward:
// - conversion: each byte becomes the code unit of the same value (0xE4 gives
//   0x00E4). Used by the constructors and assignments from 8-bit text, the
//   char const* searches, the ordering with a char const*, and Format.
// - widening: the byte is taken as signed and sign-extended (0xE4 gives
//   0xFFE4). Used by operator+=(char const&), operator+=(char const*) and
//   operator+(char const*), Find(char), Replace(char, char), and == / != with a
//   char const*. So a string built from the 8-bit text "\xE4" is not == "\xE4".
// The way back to 8 bits (cl_String's constructor and assignment) turns a code
// unit below 256 into the byte of the same value and any other into '?'.
//
// The comparisons, searches, case mapping and formatting are the library's own
// routines over 16-bit units (wchar_t is 32 bits on Linux), independent of the
// process locale. Code units compare as unsigned values; case operations change
// A to Z and a to z only.
//
// Traps of the operand set: there is no Find(unsigned short) without a start
// and no Replace(unsigned short, unsigned short); a code unit passed there
// converts to char and is truncated. A char16_t appended with += converts to
// int and appends its number.
//
// A text holds at most INT_MAX code units; as in cl_String, an operation whose
// result would be longer reports "string length beyond INT_MAX" and leaves the
// string as it was.
//
// A string is a root object (an object ID per construction) but not registered,
// and is not synchronised: one thread at a time.
#pragma once

#include "base.h"
#include "orvan_kernel_export.h"

#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace orvan::kernel {

class cl_String;

class ORVAN_KERNEL_EXPORT cl_UnicodeString : public cl_Root {
 public:
  /// 0xFFFF, returned by the const operator[] for an index out of range.
  static unsigned short const not_a_char;

  // --- Construction ---------------------------------------------------------

  /// Empty, in the inside buffer (32 code units).
  cl_UnicodeString();
  /// Empty, with room for `size` code units (terminator included): the inside
  /// buffer up to 32, else a heap buffer of exactly `size` units.
  explicit cl_UnicodeString(unsigned int size);
  /// A copy of the text; an object ID of its own.
  cl_UnicodeString(cl_UnicodeString const& other);
  /// Converted; a null pointer gives an empty string.
  cl_UnicodeString(char const* text);
  /// Copied; a null pointer gives an empty string.
  cl_UnicodeString(unsigned short const* text);
  /// Converted, up to the first zero byte.
  cl_UnicodeString(cl_String const& text);
  ~cl_UnicodeString() override;

  char const* NameOfClass() const override;
  char const* NameOfBaseClass() const override;

  // --- State and buffer (as cl_String, in code units) -----------------------

  int GetLength() const { return string_length; }
  bool IsEmpty() const { return string_length == 0; }
  void Empty();
  unsigned short* GetBuffer() { return p_buffer; }
  unsigned short const* GetBuffer() const { return p_buffer; }
  operator unsigned short const*() const { return p_buffer; }
  /// The length becomes that of the zero-terminated text; without any
  /// terminator in the buffer its last unit becomes one.
  void ReleaseBuffer();
  /// As cl_String::Reserve, in code units.
  void Reserve(int n);
  void SetLength(int n);
  /// Tab, line feed, bell, backspace, space, carriage return, vertical tab and
  /// form feed; the zero unit is not white space.
  static bool CharIsWhitespace(unsigned short c);

  // --- Assignment -----------------------------------------------------------

  cl_UnicodeString& operator=(cl_UnicodeString const& other);
  /// Converted, up to the first zero byte.
  cl_UnicodeString& operator=(cl_String const& text);
  /// Converted. Requires a non-null pointer; a null one gives an empty string.
  cl_UnicodeString& operator=(char const* text);
  /// Copied. Requires a non-null pointer; a null one gives an empty string.
  cl_UnicodeString& operator=(unsigned short const* text);
  /// Copied; a null pointer gives an empty string.
  void Set(unsigned short const* text);

  // --- Concatenation --------------------------------------------------------
  // A text inside this string's own buffer may be appended.

  cl_UnicodeString& operator+=(cl_UnicodeString const& text);
  /// A null pointer appends nothing.
  cl_UnicodeString& operator+=(unsigned short const* text);
  /// Each byte widened; a null pointer appends nothing.
  cl_UnicodeString& operator+=(char const* text);
  /// The byte widened, as one code unit. The zero character is appended too:
  /// the length grows by one while the text (as a C string) ends there.
  cl_UnicodeString& operator+=(char const& c) {
    return *this += static_cast<unsigned short>(static_cast<short>(static_cast<signed char>(c)));
  }
  /// The code unit, the zero unit included (as for char).
  cl_UnicodeString& operator+=(unsigned short const& c) {
    // Inline while the buffer has room for the unit and the terminator. Room
    // alone does not mean the length may grow: see cl_String::operator+=(char).
    if (string_length < INT_MAX && static_cast<std::uint32_t>(string_length) + 2u <= buffer_size) {
      p_buffer[string_length] = c;
      p_buffer[++string_length] = 0;
      return *this;
    }
    return AppendUnitSlow(c);
  }
  /// "%d".
  cl_UnicodeString& operator+=(int const& value);
  /// "%d" as well: 4000000000 appends "-294967296".
  cl_UnicodeString& operator+=(unsigned int const& value);
  /// "%f" of the value widened to double, always the whole text.
  cl_UnicodeString& operator+=(float const& value);

  cl_UnicodeString operator+(cl_UnicodeString const& text) const;
  /// Requires a non-null pointer; a null one appends nothing.
  cl_UnicodeString operator+(unsigned short const* text) const;
  /// Each byte widened. Requires a non-null pointer; a null one appends nothing.
  cl_UnicodeString operator+(char const* text) const;
  cl_UnicodeString operator+(int const& value) const;
  cl_UnicodeString operator+(unsigned int const& value) const;
  cl_UnicodeString operator+(float const& value) const;

  // --- Comparison -----------------------------------------------------------
  // Unsigned code-unit order; an empty string is less than every non-empty one.
  // Every pointer form reports "p_str_rhs" for a null pointer, except
  // operator>=(char const*), which reports "string_length && p_str_rhs" also
  // when this string is empty; all of them then compare with the empty text.

  bool operator==(cl_UnicodeString const& other) const;
  bool operator!=(cl_UnicodeString const& other) const;
  /// An empty string equals the empty text.
  bool operator==(unsigned short const* text) const;
  bool operator!=(unsigned short const* text) const;
  /// Against the widened bytes: true when every unit matches and both end
  /// together, or when both are empty.
  bool operator==(char const* text) const;
  bool operator!=(char const* text) const;
  bool operator<(unsigned short const* text) const;
  bool operator<(cl_UnicodeString const& other) const;
  bool operator>(cl_UnicodeString const& other) const;
  bool operator<=(cl_UnicodeString const& other) const;
  bool operator>=(cl_UnicodeString const& other) const;
  /// The text converted (not widened) and then ordered as above.
  bool operator<(char const* text) const;
  bool operator>(char const* text) const;
  bool operator<=(char const* text) const;
  bool operator>=(char const* text) const;
  /// Equal ignoring the case of A to Z; two empty strings are equal.
  bool CompareNoCase(cl_UnicodeString const& other) const;

  // --- Search ---------------------------------------------------------------
  // As cl_String: the position from the start, or -1; -1 on an empty string,
  // for a null text or set, and for a start not below the length (unsigned).

  /// The byte widened; the zero character is never found.
  int Find(char c) const;
  /// The text converted; an empty text is found at 0.
  int Find(char const* text) const;
  /// The set converted.
  int FindOneOf(char const* set) const;
  int Find(cl_UnicodeString const& text) const;
  /// The zero unit is never found.
  int Find(int start, unsigned short c) const;
  int Find(int start, unsigned short const* text) const;
  int Find(int start, cl_UnicodeString const& text) const;
  int FindOneOf(unsigned short const* set) const;
  int FindOneOf(int start, unsigned short const* set) const;
  /// The zero unit is never found.
  int ReverseFind(unsigned short c) const;
  int ReverseFind(int start, unsigned short c) const;
  // Case-insensitive: lower-cased copies (A to Z only); a failed allocation
  // reports "p_tmp", "p_tmp_str" or "p_tmp_set".
  /// The zero unit is found at 0, like an empty text.
  int FindNoCase(unsigned short c) const;
  int FindNoCase(unsigned short const* text) const;
  int FindOneOfNoCase(unsigned short const* set) const;
  /// The zero unit is never found.
  int ReverseFindNoCase(unsigned short c) const;

  // --- Access ---------------------------------------------------------------

  /// Out of range reports "(uint32)idx<string_length" and returns 0xFFFF.
  unsigned short operator[](int idx) const;
  /// Out of range reports "(uint32)idx<string_length" and returns a shared
  /// dummy unit, 0xFFFF each time it is handed out, whose writes reach no string.
  unsigned short& operator[](int idx);
  /// Out of range (or on an empty string) reports
  /// "string_length && (size_t)idx<string_length" and returns 0xFFFF.
  unsigned short GetAt(int idx) const;
  /// Out of range reports "string_length && (size_t)idx<string_length" and
  /// changes nothing. Storing the zero unit cuts the length to idx.
  void SetAt(int idx, unsigned short c);

  // --- Substrings (as cl_String) --------------------------------------------

  /// Reports "start>=0 && (size_t)start<string_length" when start is negative
  /// or not below the length (the result is then empty, as in cl_String).
  cl_UnicodeString Mid(int start) const;
  /// Reports "start>=0" for a negative start; empty unless the whole range
  /// lies inside the text.
  cl_UnicodeString Mid(int start, int count) const;
  cl_UnicodeString Left(int n) const;
  cl_UnicodeString Right(int n) const;
  void GetLine(cl_UnicodeString& line) const;

  // --- Editing (as cl_String) -----------------------------------------------

  void Delete(int count);
  void Delete(int pos, int count);
  /// pos not below the length reports "(uint32)idx<string_length": no append.
  void Insert(int pos, unsigned short c);
  /// pos above the length reports "(uint32)idx<=string_length".
  void Insert(int pos, unsigned short const* text);
  void Insert(int pos, cl_UnicodeString const& text);
  void Replace(cl_UnicodeString const& from, cl_UnicodeString const& to);
  /// Every unit equal to the widened `from` becomes the widened `to`; the
  /// length stays.
  void Replace(char from, char to);
  void TrimLeft();
  void TrimRight();
  void Trim();
  void ToUpper();
  void ToLower();
  void Reverse();

  // --- Formatting -----------------------------------------------------------

  /// As cl_String::Format, with an 8-bit format and a 16-bit result: the
  /// format's characters become the code units of the same value; %s and %ls
  /// take a 16-bit text (unsigned short const*), %hs an 8-bit one, %c a code
  /// unit (see textformat_p.h). Room is made for `size` units and more if the
  /// text is longer. Returns the new length, or -1 for a text longer than
  /// INT_MAX units, which leaves the string as it was.
  int Format(int size, char const* format, ...);
  int FormatV(int size, char const* format, std::va_list arguments);

  // --- Numbers --------------------------------------------------------------

  /// As cl_String::IsInteger, on code units.
  bool IsInteger() const;
  /// As cl_String::IsFloat, but with no test for an empty number: the empty
  /// text, "+", "f" and "e5" are floats here.
  bool IsFloat() const;
  /// atoi of the first 19 code units converted to 8 bits: leading white space
  /// skipped, decimal only ("0x1F" gives 0), saturating at the int range.
  int ToInteger() const;
  /// atof of the first 19 code units converted to 8 bits.
  float ToFloat() const;

  /// The sum of each code unit times its 1-based position, wrapping in 32
  /// bits ("AB" gives 197); 0 for an empty string. Not cl_String's hash.
  unsigned int GetHashCode() const;

  // --- 8-bit escaped form ---------------------------------------------------

  /// `out` becomes the low byte and then the high byte of every code unit, each
  /// in escaped form: a byte from 32 upward other than the backslash as that
  /// character, any other as a backslash and two decimal digits ("\09", "\92").
  /// An escaped form longer than INT_MAX bytes is reported and `out` is left
  /// as it was.
  void GetIniString(cl_String& out) const;
  /// Rebuilds the string from the escaped form. Any text is accepted and never
  /// read past: a backslash not followed by two decimal digits stands for
  /// itself, and a lone last byte (odd count) gives a unit with high byte 0.
  void SetIniString(cl_String const& in);

 protected:
  /// The first `count` bytes converted / units copied, terminated at count.
  /// A null pointer reports "p_str" and gives an empty string.
  cl_UnicodeString(char const* text, unsigned int count);
  cl_UnicodeString(unsigned short const* text, unsigned int count);

  /// As cl_String::AllocBuffer, in code units (twice as many bytes).
  bool AllocBuffer(bool keep_text);

  /// Appends one byte in escaped form.
  static void _8BitToIniFile(unsigned char byte, cl_String& out);
  /// Reads one byte of the escaped form at `position` and advances it; -1
  /// (position unchanged) when `position` is not inside the text.
  static int _IniFileTo8Bit(cl_String const& in, int& position);

  static bool _IsInteger(unsigned short const* text);

  int string_length;
  std::uint32_t buffer_size;
  unsigned short* p_buffer;
  unsigned short local_buffer[32];

 private:
  // The algorithms this class shares with cl_String work on the members above
  // (string/stringalgorithms_p.h, private to the library).
  template <class S>
  friend struct st_StringAlgorithms;

  cl_UnicodeString& AppendUnitSlow(unsigned short c);
};

}  // namespace orvan::kernel
