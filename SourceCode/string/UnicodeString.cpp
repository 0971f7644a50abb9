/*
 * Implements a string of zero-terminated 16-bit units whose text sits either in a small buffer
 * inside the object or in one from the heap. Most methods hand `*this` to the shared algorithms in
 * `Text`; the code here adds null handling, index checks, conversion from 8-bit text, number
 * parsing, a hash and an escaped byte form. `p_buffer`, `string_length` and `buffer_size` are the
 * shared state, and the default constructor makes them valid before another constructor stores
 * text. Bytes enter by two routes: assignment and construction convert them, while appending
 * widens them. GetIniString and SetIniString are a pair and must agree on byte order and escapes.
 */
#include "string/UnicodeString.h"

#include "debug.h"
#include "string/String.h"
#include "string/stringalgorithms_p.h"
#include "string/textroutines_p.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace orvan::kernel {

using detail::AddLength;
using detail::Below;
using detail::ConvertByte;
using detail::WidenByte;

namespace {

using Text = st_StringAlgorithms<cl_UnicodeString>;

// Recorded as `buffer_size` while `p_buffer` points to `local_buffer`, so it must never exceed the
// number of units that array holds.
constexpr std::uint32_t kLocalSize = 32;

// The same characters as the 8-bit set, in the 16-bit string's historical
// order (line feed appears twice).
constexpr unsigned short kWhitespace[] = {'\t', '\n', '\a', '\b', ' ', '\r', '\v', '\f', '\n'};

// Handed out by the non-const operator[] for an index out of range.
unsigned short g_DummyUnit = 0xFFFF;

// The longest number text that ToInteger and ToFloat read.
constexpr int kNumberUnits = 19;

// The right operand of the comparisons with a 16-bit text: a null pointer is
// reported and compared as the empty text.
unsigned short const* RightOperand(unsigned short const* text) {
  // A null pointer is reported first and then replaced. `kNone` is static because its address is
  // returned and must stay valid after the call.
  ORVAN_ASSERT_MSG(text, "p_str_rhs");
  static unsigned short const kNone[1] = {0};
  return text ? text : kNone;
}

// The two routes from 8 bits (see UnicodeString.h): conversion replaces the
// text, widening appends to it.
void AssignConverted(cl_UnicodeString& s, char const* text, std::size_t count) {
  // A count of 0 is passed on as well; skipping it, as AppendWidened does, would leave the old
  // text in place when an empty text is assigned.
  Text::StoreMapped(s, 0, text, count, false, ConvertByte);
}
void AppendWidened(cl_UnicodeString& s, char const* text, std::size_t count) {
  if (count) Text::StoreMapped(s, s.GetLength(), text, count, true, WidenByte);
}

// The first units converted to 8 bits, as the runtime's number functions read
// them.
void NumberText(unsigned short const* units, char (&out)[kNumberUnits + 1]) {
  // Stops at the terminator or after 19 units, so `i` is at most 19 and the closing zero still
  // fits into the 20 bytes. Leading blanks count too: of 19 spaces followed by "7" only the spaces
  // are copied.
  int i = 0;
  for (; i < kNumberUnits && units[i]; ++i) out[i] = detail::NarrowUnit(units[i]);
  out[i] = 0;
}

}  // namespace

// GetAt returns this for an index out of range. A stored unit of 0xFFFF looks the same, so callers
// that must tell the two apart have to check the index themselves.
unsigned short const cl_UnicodeString::not_a_char = 0xFFFF;

// ---------------------------------------------------------------------------
// Construction

cl_UnicodeString::cl_UnicodeString()
    : string_length(0), buffer_size(kLocalSize), p_buffer(local_buffer) {
  // The other constructors here delegate to this one, so the algorithms they call, and the early
  // exits for a null pointer, start from a terminated empty text.
  local_buffer[0] = 0;
}

cl_UnicodeString::cl_UnicodeString(unsigned int size) : cl_UnicodeString() {
  Text::StartSized(*this, size);
}

// A copy is a new root object with an object ID of its own: the base comes
// from the default constructor, never from `other`.
cl_UnicodeString::cl_UnicodeString(cl_UnicodeString const& other) : cl_UnicodeString() {
  // Passes the stored length instead of searching for the terminator, unlike the constructors that
  // take only a pointer.
  Text::AssignUnits(*this, other.p_buffer, static_cast<std::size_t>(other.string_length));
}

cl_UnicodeString::cl_UnicodeString(char const* text) : cl_UnicodeString() {
  // A null pointer gives an empty string without a report; the forms with a count do report it.
  if (text) AssignConverted(*this, text, std::strlen(text));
}

cl_UnicodeString::cl_UnicodeString(unsigned short const* text) : cl_UnicodeString() {
  if (text) Text::AssignUnits(*this, text, detail::TextLength(text));
}

cl_UnicodeString::cl_UnicodeString(cl_String const& text) : cl_UnicodeString() { *this = text; }

cl_UnicodeString::cl_UnicodeString(char const* text, unsigned int count) : cl_UnicodeString() {
  ORVAN_ASSERT_MSG(text, "p_str");
  // The count is taken as given and no terminator is looked for, so the caller must have at least
  // `count` readable bytes at `text`.
  if (text) AssignConverted(*this, text, count);
}

cl_UnicodeString::cl_UnicodeString(unsigned short const* text, unsigned int count)
    : cl_UnicodeString() {
  ORVAN_ASSERT_MSG(text, "p_str");
  if (text) Text::AssignUnits(*this, text, count);
}

cl_UnicodeString::~cl_UnicodeString() {
  // The local buffer is part of the object and must not be deleted. Any other buffer is owned by
  // this string alone and has to come from `new[]`.
  if (p_buffer != local_buffer) delete[] p_buffer;
}

char const* cl_UnicodeString::NameOfClass() const { return "cl_UnicodeString"; }

char const* cl_UnicodeString::NameOfBaseClass() const { return "cl_Root"; }

// ---------------------------------------------------------------------------
// Buffer

bool cl_UnicodeString::AllocBuffer(bool keep_text) { return Text::AllocBuffer(*this, keep_text); }

void cl_UnicodeString::Empty() { Text::Empty(*this); }

void cl_UnicodeString::ReleaseBuffer() { Text::ReleaseBuffer(*this); }

void cl_UnicodeString::Reserve(int n) { Text::Reserve(*this, n); }

void cl_UnicodeString::SetLength(int n) { Text::SetLength(*this, n); }

bool cl_UnicodeString::CharIsWhitespace(unsigned short c) {
  return std::find(std::begin(kWhitespace), std::end(kWhitespace), c) != std::end(kWhitespace);
}

// ---------------------------------------------------------------------------
// Assignment

cl_UnicodeString& cl_UnicodeString::operator=(cl_UnicodeString const& other) {
  // On self-assignment the source would be the very buffer being overwritten, so nothing is done.
  if (this != &other) Text::AssignUnits(*this, other.p_buffer, other.string_length);
  return *this;
}

cl_UnicodeString& cl_UnicodeString::operator=(cl_String const& text) {
  // Converted up to the first zero byte, like the runtime's mbstowcs.
  char const* const bytes = text.GetBuffer();
  // The five bytes 'a', 'b', 0, 'c', 'd' give a count of 2, and the string becomes "ab" although
  // the source has length 5.
  AssignConverted(*this, bytes,
                  detail::ZeroIndex(bytes, static_cast<std::size_t>(text.GetLength())));
  return *this;
}

cl_UnicodeString& cl_UnicodeString::operator=(char const* text) {
  // Assigning a null pointer clears the string, whereas += with a null pointer leaves it as it is.
  if (text)
    AssignConverted(*this, text, std::strlen(text));
  else
    Empty();
  return *this;
}

cl_UnicodeString& cl_UnicodeString::operator=(unsigned short const* text) {
  if (text)
    Text::AssignUnits(*this, text, detail::TextLength(text));
  else
    Empty();
  return *this;
}

void cl_UnicodeString::Set(unsigned short const* text) { *this = text; }

// ---------------------------------------------------------------------------
// Concatenation

cl_UnicodeString& cl_UnicodeString::operator+=(cl_UnicodeString const& text) {
  // With `s += s` the source is the string's own buffer, so growth inside AppendUnits must not
  // free that buffer before its units are copied.
  Text::AppendUnits(*this, text.p_buffer, static_cast<std::size_t>(text.string_length));
  return *this;
}

cl_UnicodeString& cl_UnicodeString::operator+=(unsigned short const* text) {
  if (text) Text::AppendUnits(*this, text, detail::TextLength(text));
  return *this;
}

cl_UnicodeString& cl_UnicodeString::operator+=(char const* text) {
  if (text) AppendWidened(*this, text, std::strlen(text));
  return *this;
}

cl_UnicodeString& cl_UnicodeString::AppendUnitSlow(unsigned short c) {
  // `c` is a by-value copy, so its address stays valid even if the unit came from this string and
  // the buffer moves while growing.
  Text::AppendUnits(*this, &c, 1);
  return *this;
}

cl_UnicodeString& cl_UnicodeString::operator+=(int const& value) {
  Text::AppendNumber(*this, value);
  return *this;
}

cl_UnicodeString& cl_UnicodeString::operator+=(unsigned int const& value) {
  Text::AppendNumber(*this, static_cast<int>(value));
  return *this;
}

cl_UnicodeString& cl_UnicodeString::operator+=(float const& value) {
  Text::AppendNumber(*this, value);
  return *this;
}

cl_UnicodeString cl_UnicodeString::operator+(cl_UnicodeString const& text) const {
  return Text::Concat(*this, text);
}

cl_UnicodeString cl_UnicodeString::operator+(unsigned short const* text) const {
  return Text::Concat(*this, text);
}

cl_UnicodeString cl_UnicodeString::operator+(char const* text) const {
  return Text::Concat(*this, text);
}

cl_UnicodeString cl_UnicodeString::operator+(int const& value) const {
  return Text::Concat(*this, value);
}

cl_UnicodeString cl_UnicodeString::operator+(unsigned int const& value) const {
  return Text::Concat(*this, value);
}

cl_UnicodeString cl_UnicodeString::operator+(float const& value) const {
  return Text::Concat(*this, value);
}

// ---------------------------------------------------------------------------
// Comparison

bool cl_UnicodeString::operator==(cl_UnicodeString const& other) const {
  return Text::Equal(*this, other);
}

bool cl_UnicodeString::operator!=(cl_UnicodeString const& other) const { return !(*this == other); }

bool cl_UnicodeString::operator==(unsigned short const* text) const {
  text = RightOperand(text);
  if (string_length == 0 && *text == 0) return true;
  return detail::CompareText(static_cast<unsigned short const*>(p_buffer), text) == 0;
}

bool cl_UnicodeString::operator!=(unsigned short const* text) const { return !(*this == text); }

bool cl_UnicodeString::operator==(char const* text) const {
  ORVAN_ASSERT_MSG(text, "p_str_rhs");
  if (!text) text = "";
  if (string_length == 0 && *text == 0) return true;
  unsigned short const* unit = p_buffer;
  // Compares through WidenByte, the route += uses, and needs no temporary string. A terminator on
  // one side only is a mismatch and ends the loop, so neither text is read past its end: "ab"
  // against "abc" matches twice, then 0 differs from 'c'.
  for (; *unit == WidenByte(*text); ++unit, ++text) {
    if (!*unit) return true;  // both ended together
  }
  return false;
}

bool cl_UnicodeString::operator!=(char const* text) const { return !(*this == text); }

bool cl_UnicodeString::operator<(unsigned short const* text) const {
  return Text::Order(*this, RightOperand(text)) < 0;
}

bool cl_UnicodeString::operator<(cl_UnicodeString const& other) const {
  return Text::Order(*this, other) < 0;
}

bool cl_UnicodeString::operator>(cl_UnicodeString const& other) const {
  return Text::Order(*this, other) > 0;
}

bool cl_UnicodeString::operator<=(cl_UnicodeString const& other) const {
  return Text::Order(*this, other) <= 0;
}

bool cl_UnicodeString::operator>=(cl_UnicodeString const& other) const {
  return Text::Order(*this, other) >= 0;
}

bool cl_UnicodeString::operator<(char const* text) const {
  ORVAN_ASSERT_MSG(text, "p_str_rhs");
  // The temporary is built by conversion. For a null pointer, already reported above, it is empty,
  // so the comparison is then made with the empty text.
  return *this < cl_UnicodeString(text);
}

bool cl_UnicodeString::operator>(char const* text) const {
  ORVAN_ASSERT_MSG(text, "p_str_rhs");
  return *this > cl_UnicodeString(text);
}

bool cl_UnicodeString::operator<=(char const* text) const {
  ORVAN_ASSERT_MSG(text, "p_str_rhs");
  return *this <= cl_UnicodeString(text);
}

bool cl_UnicodeString::operator>=(char const* text) const {
  // Unlike its siblings this form also reports an empty string, and then goes
  // on with the comparison.
  ORVAN_ASSERT_MSG(string_length && text, "string_length && p_str_rhs");
  return *this >= cl_UnicodeString(text);
}

bool cl_UnicodeString::CompareNoCase(cl_UnicodeString const& other) const {
  // True means equal when case is ignored; the result is not a negative, zero or positive order as
  // in the C library's comparison functions.
  return Text::EqualNoCase(*this, other);
}

// ---------------------------------------------------------------------------
// Search

int cl_UnicodeString::Find(char c) const { return Text::Find(*this, 0, WidenByte(c)); }

int cl_UnicodeString::Find(char const* text) const {
  // Leaves before a temporary is built when there is nothing to search or to search for; a null
  // pointer is not reported.
  if (!string_length || !text) return -1;
  return Find(cl_UnicodeString(text));
}

int cl_UnicodeString::FindOneOf(char const* set) const {
  if (!string_length || !set) return -1;
  // The temporary lives until the end of the full expression, so its buffer stays valid during the
  // search. Passing a 16-bit pointer selects the other overload and avoids recursion.
  return FindOneOf(cl_UnicodeString(set).p_buffer);
}

int cl_UnicodeString::Find(cl_UnicodeString const& text) const {
  return Text::Find(*this, 0, text.p_buffer);
}

int cl_UnicodeString::Find(int start, unsigned short c) const {
  return Text::Find(*this, start, c);
}

int cl_UnicodeString::Find(int start, unsigned short const* text) const {
  return Text::Find(*this, start, text);
}

int cl_UnicodeString::Find(int start, cl_UnicodeString const& text) const {
  // Only the pointer is handed over, so the length of the searched text is not known to the
  // algorithm and the terminator marks its end.
  return Text::Find(*this, start, text.p_buffer);
}

int cl_UnicodeString::FindOneOf(unsigned short const* set) const {
  return Text::FindOneOf(*this, 0, set);
}

int cl_UnicodeString::FindOneOf(int start, unsigned short const* set) const {
  // cl_StringTokenizer steps through a text with this overload. It needs an index counted from the
  // beginning of the text, not from `start`, and a negative result when no separator is left.
  // `start` may equal the length: for "A\" the second search begins at 2.
  return Text::FindOneOf(*this, start, set);
}

int cl_UnicodeString::ReverseFind(unsigned short c) const { return Text::ReverseFind(*this, c); }

int cl_UnicodeString::ReverseFind(int start, unsigned short c) const {
  return Text::ReverseFind(*this, start, c);
}

int cl_UnicodeString::FindNoCase(unsigned short c) const { return Text::FindNoCase(*this, c); }

int cl_UnicodeString::FindNoCase(unsigned short const* text) const {
  return Text::FindNoCase(*this, text);
}

int cl_UnicodeString::FindOneOfNoCase(unsigned short const* set) const {
  return Text::FindOneOfNoCase(*this, set);
}

int cl_UnicodeString::ReverseFindNoCase(unsigned short c) const {
  return Text::ReverseFindNoCase(*this, c);
}

// ---------------------------------------------------------------------------
// Access

unsigned short cl_UnicodeString::operator[](int idx) const { return Text::At(*this, idx); }

unsigned short& cl_UnicodeString::operator[](int idx) {
  // The dummy unit is one variable shared by all strings, so a reference obtained with a bad index
  // must not be kept or read back later.
  return Text::At(*this, idx, g_DummyUnit, 0xFFFF);
}

unsigned short cl_UnicodeString::GetAt(int idx) const {
  // The valid indexes of a text of length 3 are 0 to 2. The terminator's index counts as outside,
  // and an empty string has no valid index.
  bool const inside = Below(idx, string_length);
  ORVAN_ASSERT_MSG(inside, "string_length && (size_t)idx<string_length");
  return inside ? p_buffer[idx] : not_a_char;
}

void cl_UnicodeString::SetAt(int idx, unsigned short c) {
  bool const inside = Below(idx, string_length);
  ORVAN_ASSERT_MSG(inside, "string_length && (size_t)idx<string_length");
  // A write outside the text is reported and dropped, so the terminator cannot be overwritten
  // through this method.
  if (inside) Text::SetAt(*this, idx, c);
}

// ---------------------------------------------------------------------------
// Substrings

cl_UnicodeString cl_UnicodeString::Mid(int start) const {
  // A start equal to the length is reported too. cl_StringTokenizer stays clear of that by testing
  // `first < text.GetLength()` and making its empty last token itself.
  ORVAN_ASSERT_MSG(Below(start, string_length), "start>=0 && (size_t)start<string_length");
  return Text::Mid(*this, start);
}

cl_UnicodeString cl_UnicodeString::Mid(int start, int count) const {
  return Text::Mid(*this, start, count);
}

cl_UnicodeString cl_UnicodeString::Left(int n) const { return Text::Left(*this, n); }

cl_UnicodeString cl_UnicodeString::Right(int n) const { return Text::Right(*this, n); }

void cl_UnicodeString::GetLine(cl_UnicodeString& line) const { Text::GetLine(*this, line); }

// ---------------------------------------------------------------------------
// Editing

void cl_UnicodeString::Delete(int count) { Text::Delete(*this, count); }

void cl_UnicodeString::Delete(int pos, int count) { Text::Delete(*this, pos, count); }

void cl_UnicodeString::Insert(int pos, unsigned short c) { Text::Insert(*this, pos, c); }

void cl_UnicodeString::Insert(int pos, unsigned short const* text) {
  Text::Insert(*this, pos, text);
}

void cl_UnicodeString::Insert(int pos, cl_UnicodeString const& text) {
  Text::Insert(*this, pos, text);
}

void cl_UnicodeString::Replace(cl_UnicodeString const& from, cl_UnicodeString const& to) {
  Text::Replace(*this, from, to);
}

void cl_UnicodeString::Replace(char from, char to) {
  // Both characters are widened, as in Find(char), so they match units that were appended from
  // 8-bit text.
  Text::Replace(*this, WidenByte(from), WidenByte(to));
}

void cl_UnicodeString::TrimLeft() { Text::TrimLeft(*this); }

void cl_UnicodeString::TrimRight() { Text::TrimRight(*this); }

void cl_UnicodeString::Trim() { Text::Trim(*this); }

void cl_UnicodeString::ToUpper() { Text::ToUpper(*this); }

void cl_UnicodeString::ToLower() { Text::ToLower(*this); }

void cl_UnicodeString::Reverse() { Text::Reverse(*this); }

// ---------------------------------------------------------------------------
// Formatting

int cl_UnicodeString::Format(int size, char const* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  // The length is kept in a variable because va_end has to run before returning; `arguments` must
  // not be used again once FormatV has had it.
  int const length = FormatV(size, format, arguments);
  va_end(arguments);
  return length;
}

int cl_UnicodeString::FormatV(int size, char const* format, std::va_list arguments) {
  return Text::FormatV(*this, size, format, arguments);
}

// ---------------------------------------------------------------------------
// Numbers

bool cl_UnicodeString::_IsInteger(unsigned short const* text) { return Text::IsIntegerText(text); }

bool cl_UnicodeString::IsInteger() const { return _IsInteger(p_buffer); }

bool cl_UnicodeString::IsFloat() const { return Text::IsFloatText(p_buffer, true); }

int cl_UnicodeString::ToInteger() const {
  ORVAN_ASSERT(p_buffer);
  char text[kNumberUnits + 1];
  // The parser reads 8-bit text, so it gets a narrowed copy; whatever follows the first 19 units
  // has no influence on the result.
  NumberText(p_buffer, text);
  return detail::ParseInt(text);
}

float cl_UnicodeString::ToFloat() const {
  char text[kNumberUnits + 1];
  NumberText(p_buffer, text);
  // Parsed in double precision and rounded to float only at the end. Of "0.12345678901234567890"
  // the parser sees "0.12345678901234567".
  return static_cast<float>(detail::ParseDouble(text));
}

unsigned int cl_UnicodeString::GetHashCode() const {
  std::uint32_t hash = 0;
  for (int i = 0; i < string_length; ++i) {
    // Weighting each unit by its position makes order count: "AB" gives 65 + 2 * 66 = 197, "BA"
    // gives 66 + 2 * 65 = 196. The casts keep the product unsigned, so it wraps instead of
    // overflowing an int. Different texts can share a hash, for example the single unit 5 and the
    // units 1, 2, so a match still needs a comparison. An empty string hashes to 0.
    hash += static_cast<std::uint32_t>(p_buffer[i]) * static_cast<std::uint32_t>(i + 1);
  }
  return hash;
}

// ---------------------------------------------------------------------------
// 8-bit escaped form

void cl_UnicodeString::_8BitToIniFile(unsigned char byte, cl_String& out) {
  // Bytes of 128 and above pass through unchanged. The backslash must be escaped, or a literal one
  // followed by two digits would be read back as an escape.
  if (byte >= 32 && byte != '\\') {
    out += static_cast<char>(byte);
    return;
  }
  out += '\\';
  // The reader expects exactly two digits, so 9 becomes "\09". Two always suffice, since the
  // largest escaped value is the backslash itself, 92. Without the zero, byte 1 followed by the
  // character '2' would read back as 12.
  if (byte < 10) out += '0';
  // The cast selects the overload that appends a decimal number; as a character type the byte
  // itself would be appended.
  out += static_cast<int>(byte);
}

int cl_UnicodeString::_IniFileTo8Bit(cl_String const& in, int& position) {
  int const length = in.GetLength();
  // At the end of the text `position` stays where it is, and -1 cannot be mistaken for a byte,
  // since the other results lie between 0 and 255.
  if (position < 0 || position >= length) return -1;
  char const* const text = in.GetBuffer();
  // Read as unsigned, so that a byte such as 0xFF gives 255 and not -1, which means the end of the
  // text.
  auto const byte = static_cast<unsigned char>(text[position++]);
  if (byte != '\\') return byte;
  // Only a complete escape is decoded; anything else (cut off at the end, or
  // no digits) leaves the backslash standing for itself.
  auto const isDigit = [](char c) { return c >= '0' && c <= '9'; };
  // `length - position`, not `position + 1`: a backslash can be the last
  // character of the longest text, where position + 1 would wrap.
  if (length - position >= 2 && isDigit(text[position]) && isDigit(text[position + 1])) {
    // For "\92" this gives 9 * 10 + 2 = 92. Any two digits are accepted, so "\65" yields 65
    // although _8BitToIniFile writes that byte as "A".
    int const value = (text[position] - '0') * 10 + (text[position + 1] - '0');
    position += 2;
    return value;
  }
  // Only the backslash has been consumed here, so the characters after it are returned by the
  // following calls: "\x" gives 92, then 'x'.
  return byte;
}

void cl_UnicodeString::GetIniString(cl_String& out) const {
  // Two to six bytes per code unit. Only a text between those bounds needs
  // measuring to know whether its escaped form fits into one cl_String; one
  // that does not is refused once, before `out` changes.
  std::int64_t bytes = 6 * std::int64_t{string_length};
  // The sizes are 64-bit because six times a large length does not fit into an int. A text too
  // long even at two bytes per unit skips the measuring and keeps the larger figure, which is over
  // the limit as well.
  if (bytes > detail::kMaxTextLength && 2 * std::int64_t{string_length} <= detail::kMaxTextLength) {
    auto const escapedSize = [](unsigned int byte) { return byte >= 32 && byte != '\\' ? 1 : 3; };
    bytes = 0;
    for (int i = 0; i < string_length; ++i) {
      // Has to agree with what _8BitToIniFile writes, so change both together. The unit 0x0041
      // takes 1 byte for "A" and 3 for "\00", 4 in all.
      bytes += escapedSize(p_buffer[i] & 0xFFu) + escapedSize(p_buffer[i] >> 8u);
    }
  }
  int escapedLength;
  // Called for its check only; `escapedLength` is not used afterwards. Returning here leaves the
  // caller's old text in `out`.
  if (!AddLength(0, bytes, escapedLength)) return;
  out.Empty();
  for (int i = 0; i < string_length; ++i) {
    unsigned short const c = p_buffer[i];
    // The low byte goes first, as SetIniString expects. The unit 0x0141 is written as "A\01" and
    // read back as 65 + 256 * 1 = 321, which is 0x0141.
    _8BitToIniFile(static_cast<unsigned char>(c & 0xFF), out);
    _8BitToIniFile(static_cast<unsigned char>(c >> 8), out);
  }
}

void cl_UnicodeString::SetIniString(cl_String const& in) {
  Empty();
  int position = 0;
  while (position < in.GetLength()) {
    // Both calls advance `position`, so they stand in separate statements: within one expression
    // their order would not be fixed and the bytes could be swapped. The loop condition guarantees
    // that `low` is a real byte, and each pass consumes at least one, so the loop ends.
    int const low = _IniFileTo8Bit(in, position);
    int high = _IniFileTo8Bit(in, position);
    if (high < 0) high = 0;  // an odd number of bytes: the last unit has no high byte
    // Both parts are at most 255, so the sum is at most 255 + 256 * 255 = 65535 and the cast loses
    // nothing.
    unsigned short const unit = static_cast<unsigned short>(low + 256 * high);
    *this += unit;
  }
}

}  // namespace orvan::kernel
