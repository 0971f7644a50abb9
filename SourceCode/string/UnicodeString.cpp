#include "string/UnicodeString.h"

#include "debug.h"
#include "string/String.h"
#include "string/textformat_p.h"
#include "string/textroutines_p.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

namespace orvan::kernel {

using detail::AddLength;
using detail::CompareText;
using detail::CompareTextNoCase;
using detail::ConvertByte;
using detail::LowerUnit;
using detail::PointsInto;
using detail::WidenByte;

namespace {

constexpr std::uint32_t kLocalSize = 32;

// The same characters as the 8-bit set, in the 16-bit string's historical
// order (line feed appears twice).
constexpr unsigned short kWhitespace[] = {'\t', '\n', '\a', '\b', ' ', '\r', '\v', '\f', '\n'};

// Handed out by the non-const operator[] for an index out of range.
unsigned short g_DummyUnit = 0xFFFF;

// The longest number text that ToInteger and ToFloat read.
constexpr int kNumberUnits = 19;

bool Below(int idx, int length) {
  return static_cast<std::uint32_t>(idx) < static_cast<std::uint32_t>(length);
}

int PositionIn(unsigned short const* found, unsigned short const* text) {
  return found ? static_cast<int>(found - text) : -1;
}

int Order(unsigned short const* a, bool a_empty, unsigned short const* b, bool b_empty) {
  if (a_empty || b_empty) return (a_empty ? 0 : 1) - (b_empty ? 0 : 1);
  return CompareText(a, b);
}

std::unique_ptr<unsigned short[]> LowerCopy(unsigned short const* text, std::size_t count,
                                            char const* what) {
  std::unique_ptr<unsigned short[]> copy(new (std::nothrow) unsigned short[count + 1]);
  ORVAN_ASSERT_MSG(copy, what);
  if (!copy) return nullptr;
  std::copy(text, text + count, copy.get());
  copy[count] = 0;
  detail::LowerText(copy.get());
  return copy;
}

// The last `c` in the zero-terminated text; never the terminator.
unsigned short const* FindLastUnit(unsigned short const* text, unsigned short c) {
  unsigned short const* last = nullptr;
  if (!c) return nullptr;
  for (; *text; ++text) {
    if (*text == c) last = text;
  }
  return last;
}

// The first units converted to 8 bits, as the runtime's number functions read
// them.
void NumberText(unsigned short const* units, char (&out)[kNumberUnits + 1]) {
  int i = 0;
  for (; i < kNumberUnits && units[i]; ++i) out[i] = detail::NarrowUnit(units[i]);
  out[i] = 0;
}

}  // namespace

unsigned short const cl_UnicodeString::not_a_char = 0xFFFF;

// ---------------------------------------------------------------------------
// Construction

cl_UnicodeString::cl_UnicodeString()
    : string_length(0), buffer_size(kLocalSize), p_buffer(local_buffer) {
  local_buffer[0] = 0;
}

cl_UnicodeString::cl_UnicodeString(unsigned int size)
    : string_length(0),
      buffer_size(size > kLocalSize ? size : kLocalSize),
      p_buffer(size > kLocalSize ? nullptr : local_buffer) {
  local_buffer[0] = 0;
  if (!p_buffer && !AllocBuffer(false)) {
    p_buffer = local_buffer;
    buffer_size = kLocalSize;
  }
}

// A copy takes an object ID of its own, hence cl_Root().
// NOLINTNEXTLINE(bugprone-copy-constructor-init)
cl_UnicodeString::cl_UnicodeString(cl_UnicodeString const& other)
    : cl_Root(), string_length(0), buffer_size(kLocalSize), p_buffer(local_buffer) {
  local_buffer[0] = 0;
  AssignUnits(other.p_buffer, static_cast<std::size_t>(other.string_length));
}

cl_UnicodeString::cl_UnicodeString(char const* text)
    : string_length(0), buffer_size(kLocalSize), p_buffer(local_buffer) {
  local_buffer[0] = 0;
  if (text) AssignConverted(text, std::strlen(text));
}

cl_UnicodeString::cl_UnicodeString(unsigned short const* text)
    : string_length(0), buffer_size(kLocalSize), p_buffer(local_buffer) {
  local_buffer[0] = 0;
  if (text) AssignUnits(text, detail::TextLength(text));
}

cl_UnicodeString::cl_UnicodeString(cl_String const& text)
    : string_length(0), buffer_size(kLocalSize), p_buffer(local_buffer) {
  local_buffer[0] = 0;
  *this = text;
}

cl_UnicodeString::cl_UnicodeString(char const* text, unsigned int count)
    : string_length(0), buffer_size(kLocalSize), p_buffer(local_buffer) {
  local_buffer[0] = 0;
  ORVAN_ASSERT_MSG(text, "p_str");
  if (text) AssignConverted(text, count);
}

cl_UnicodeString::cl_UnicodeString(unsigned short const* text, unsigned int count)
    : string_length(0), buffer_size(kLocalSize), p_buffer(local_buffer) {
  local_buffer[0] = 0;
  ORVAN_ASSERT_MSG(text, "p_str");
  if (text) AssignUnits(text, count);
}

cl_UnicodeString::~cl_UnicodeString() {
  if (p_buffer != local_buffer) delete[] p_buffer;
}

char const* cl_UnicodeString::NameOfClass() const { return "cl_UnicodeString"; }

char const* cl_UnicodeString::NameOfBaseClass() const { return "cl_Root"; }

// ---------------------------------------------------------------------------
// Buffer

bool cl_UnicodeString::AllocBuffer(bool keep_text) {
  auto const needed = static_cast<std::uint32_t>(string_length) + 1u;
  if (buffer_size < needed) {
    auto const size = static_cast<std::uint32_t>(static_cast<double>(string_length) * 1.5) + 1u;
    unsigned short* const block = new (std::nothrow) unsigned short[size];
    ORVAN_ASSERT_MSG(block, "p_buffer");
    if (!block) return false;
    block[0] = 0;
    // The whole old buffer: a text holding zero units keeps its tail.
    if (keep_text && p_buffer) std::copy(p_buffer, p_buffer + buffer_size, block);
    if (p_buffer != local_buffer) delete[] p_buffer;
    p_buffer = block;
    buffer_size = size;
  } else if (!p_buffer) {
    p_buffer = new (std::nothrow) unsigned short[buffer_size];
    ORVAN_ASSERT_MSG(p_buffer, "p_buffer");
    if (!p_buffer) return false;
    p_buffer[0] = 0;
  }
  return true;
}

bool cl_UnicodeString::Grow(int new_length, bool keep_text) {
  if (static_cast<std::uint32_t>(new_length) < buffer_size && p_buffer) {
    string_length = new_length;
    return true;
  }
  int const old_length = string_length;
  string_length = new_length;
  if (AllocBuffer(keep_text)) return true;
  string_length = old_length;
  return false;
}

void cl_UnicodeString::AssignUnits(unsigned short const* text, std::size_t count) {
  int length;
  if (!AddLength(0, count, length)) return;
  if (PointsInto(text, p_buffer, buffer_size)) {
    std::memmove(p_buffer, text, count * sizeof(unsigned short));
    string_length = length;
    p_buffer[length] = 0;
    return;
  }
  if (!Grow(length, false)) return;
  std::copy(text, text + count, p_buffer);
  p_buffer[length] = 0;
}

void cl_UnicodeString::AssignConverted(char const* text, std::size_t count) {
  int length;
  if (!AddLength(0, count, length)) return;
  if (!Grow(length, false)) return;
  for (std::size_t i = 0; i < count; ++i) p_buffer[i] = ConvertByte(text[i]);
  p_buffer[length] = 0;
}

void cl_UnicodeString::AppendUnits(unsigned short const* text, std::size_t count) {
  if (count == 0) return;
  int const old_length = string_length;
  int new_length;
  if (!AddLength(old_length, count, new_length)) return;
  bool const inside = PointsInto(text, p_buffer, buffer_size);
  std::size_t const offset = inside ? static_cast<std::size_t>(text - p_buffer) : 0;
  if (!Grow(new_length, true)) return;
  if (inside) text = p_buffer + offset;
  std::memmove(p_buffer + old_length, text, count * sizeof(unsigned short));
  p_buffer[new_length] = 0;
}

void cl_UnicodeString::AppendWidened(char const* text, std::size_t count) {
  if (count == 0) return;
  int const old_length = string_length;
  int new_length;
  if (!AddLength(old_length, count, new_length)) return;
  if (!Grow(new_length, true)) return;
  for (std::size_t i = 0; i < count; ++i) p_buffer[old_length + i] = WidenByte(text[i]);
  p_buffer[new_length] = 0;
}

void cl_UnicodeString::InsertUnits(int pos, unsigned short const* text, std::size_t count) {
  if (count == 0) return;
  int const old_length = string_length;
  int new_length;
  if (!AddLength(old_length, count, new_length)) return;
  std::unique_ptr<unsigned short[]> copy;
  if (PointsInto(text, p_buffer, buffer_size)) {
    copy.reset(new (std::nothrow) unsigned short[count]);
    ORVAN_ASSERT_MSG(copy, "p_buffer");
    if (!copy) return;
    std::copy(text, text + count, copy.get());
    text = copy.get();
  }
  if (!Grow(new_length, true)) return;
  std::memmove(p_buffer + pos + count, p_buffer + pos,
               static_cast<std::size_t>(old_length - pos) * sizeof(unsigned short));
  std::copy(text, text + count, p_buffer + pos);
  p_buffer[new_length] = 0;
}

void cl_UnicodeString::Empty() {
  string_length = 0;
  p_buffer[0] = 0;
}

void cl_UnicodeString::ReleaseBuffer() {
  // As cl_String::ReleaseBuffer: at most the longest text is searched, and a
  // text without a terminator there is cut (and reported).
  std::uint32_t const searched =
      std::min<std::uint32_t>(buffer_size, static_cast<std::uint32_t>(detail::kMaxTextLength) + 1u);
  std::uint32_t length = 0;
  while (length < searched && p_buffer[length]) ++length;
  if (length == searched) {
    if (!AddLength(0, buffer_size - 1u, string_length)) string_length = detail::kMaxTextLength;
    p_buffer[string_length] = 0;
    return;
  }
  string_length = static_cast<int>(length);
}

void cl_UnicodeString::Reserve(int n) { Grow(n < 0 ? 0 : n, false); }

void cl_UnicodeString::SetLength(int n) {
  if (string_length != 0 && Below(n, string_length)) {
    string_length = n;
    p_buffer[n] = 0;
  }
}

bool cl_UnicodeString::CharIsWhitespace(unsigned short c) {
  return std::find(std::begin(kWhitespace), std::end(kWhitespace), c) != std::end(kWhitespace);
}

// ---------------------------------------------------------------------------
// Assignment

cl_UnicodeString& cl_UnicodeString::operator=(cl_UnicodeString const& other) {
  if (this != &other) AssignUnits(other.p_buffer, other.string_length);
  return *this;
}

cl_UnicodeString& cl_UnicodeString::operator=(cl_String const& text) {
  // Converted up to the first zero byte, like the runtime's mbstowcs.
  char const* const bytes = text.GetBuffer();
  auto const limit = static_cast<std::size_t>(text.GetLength());
  std::size_t count = 0;
  while (count < limit && bytes[count]) ++count;
  AssignConverted(bytes, count);
  return *this;
}

cl_UnicodeString& cl_UnicodeString::operator=(char const* text) {
  if (text)
    AssignConverted(text, std::strlen(text));
  else
    Empty();
  return *this;
}

cl_UnicodeString& cl_UnicodeString::operator=(unsigned short const* text) {
  if (text)
    AssignUnits(text, detail::TextLength(text));
  else
    Empty();
  return *this;
}

void cl_UnicodeString::Set(unsigned short const* text) { *this = text; }

// ---------------------------------------------------------------------------
// Concatenation

cl_UnicodeString& cl_UnicodeString::operator+=(cl_UnicodeString const& text) {
  AppendUnits(text.p_buffer, static_cast<std::size_t>(text.string_length));
  return *this;
}

cl_UnicodeString& cl_UnicodeString::operator+=(unsigned short const* text) {
  if (text) AppendUnits(text, detail::TextLength(text));
  return *this;
}

cl_UnicodeString& cl_UnicodeString::operator+=(char const* text) {
  if (text) AppendWidened(text, std::strlen(text));
  return *this;
}

cl_UnicodeString& cl_UnicodeString::AppendUnitSlow(unsigned short c) {
  AppendUnits(&c, 1);
  return *this;
}

void cl_UnicodeString::AppendNumberText(char const* text, std::size_t count) {
  // Number texts are ASCII, where both routes agree.
  AppendWidened(text, count);
}

cl_UnicodeString& cl_UnicodeString::operator+=(int const& value) {
  char text[detail::kNumberTextSize];
  AppendNumberText(text, detail::FormatIntText(value, text));
  return *this;
}

cl_UnicodeString& cl_UnicodeString::operator+=(unsigned int const& value) {
  int const as_int = static_cast<int>(value);
  return *this += as_int;
}

cl_UnicodeString& cl_UnicodeString::operator+=(float const& value) {
  char text[detail::kNumberTextSize];
  AppendNumberText(text, detail::FormatFloatText(value, text));
  return *this;
}

cl_UnicodeString cl_UnicodeString::operator+(cl_UnicodeString const& text) const {
  cl_UnicodeString result(*this);
  result += text;
  return result;
}

cl_UnicodeString cl_UnicodeString::operator+(unsigned short const* text) const {
  cl_UnicodeString result(*this);
  result += text;
  return result;
}

cl_UnicodeString cl_UnicodeString::operator+(char const* text) const {
  cl_UnicodeString result(*this);
  result += text;
  return result;
}

cl_UnicodeString cl_UnicodeString::operator+(int const& value) const {
  cl_UnicodeString result(*this);
  result += value;
  return result;
}

cl_UnicodeString cl_UnicodeString::operator+(unsigned int const& value) const {
  cl_UnicodeString result(*this);
  result += value;
  return result;
}

cl_UnicodeString cl_UnicodeString::operator+(float const& value) const {
  cl_UnicodeString result(*this);
  result += value;
  return result;
}

// ---------------------------------------------------------------------------
// Comparison

bool cl_UnicodeString::operator==(cl_UnicodeString const& other) const {
  if (string_length == 0 && other.string_length == 0) return true;
  if (string_length != other.string_length) return false;
  if (std::memcmp(p_buffer, other.p_buffer,
                  static_cast<std::size_t>(string_length) * sizeof(unsigned short)) == 0) {
    return true;
  }
  return CompareText(p_buffer, other.p_buffer) == 0;
}

bool cl_UnicodeString::operator!=(cl_UnicodeString const& other) const { return !(*this == other); }

bool cl_UnicodeString::operator==(unsigned short const* text) const {
  ORVAN_ASSERT_MSG(text, "p_str_rhs");
  static unsigned short const kNone[1] = {0};
  if (!text) text = kNone;
  if (string_length == 0 && *text == 0) return true;
  return CompareText(static_cast<unsigned short const*>(p_buffer), text) == 0;
}

bool cl_UnicodeString::operator!=(unsigned short const* text) const { return !(*this == text); }

bool cl_UnicodeString::operator==(char const* text) const {
  ORVAN_ASSERT_MSG(text, "p_str_rhs");
  if (!text) text = "";
  if (string_length == 0 && *text == 0) return true;
  unsigned short const* unit = p_buffer;
  for (; *unit == WidenByte(*text); ++unit, ++text) {
    if (!*unit) return true;  // both ended together
  }
  return false;
}

bool cl_UnicodeString::operator!=(char const* text) const { return !(*this == text); }

bool cl_UnicodeString::operator<(unsigned short const* text) const {
  ORVAN_ASSERT_MSG(text, "p_str_rhs");
  static unsigned short const kNone[1] = {0};
  if (!text) text = kNone;
  return Order(p_buffer, string_length == 0, text, *text == 0) < 0;
}

bool cl_UnicodeString::operator<(cl_UnicodeString const& other) const {
  return Order(p_buffer, string_length == 0, other.p_buffer, other.string_length == 0) < 0;
}

bool cl_UnicodeString::operator>(cl_UnicodeString const& other) const {
  return Order(p_buffer, string_length == 0, other.p_buffer, other.string_length == 0) > 0;
}

bool cl_UnicodeString::operator<=(cl_UnicodeString const& other) const {
  return Order(p_buffer, string_length == 0, other.p_buffer, other.string_length == 0) <= 0;
}

bool cl_UnicodeString::operator>=(cl_UnicodeString const& other) const {
  return Order(p_buffer, string_length == 0, other.p_buffer, other.string_length == 0) >= 0;
}

bool cl_UnicodeString::operator<(char const* text) const {
  ORVAN_ASSERT_MSG(text, "p_str_rhs");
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
  if (string_length && other.string_length) {
    return CompareTextNoCase(p_buffer, other.p_buffer) == 0;
  }
  return string_length == 0 && other.string_length == 0;
}

// ---------------------------------------------------------------------------
// Search

int cl_UnicodeString::Find(char c) const {
  if (!string_length) return -1;
  return PositionIn(detail::FindUnit(p_buffer, WidenByte(c)), p_buffer);
}

int cl_UnicodeString::Find(char const* text) const {
  if (!string_length || !text) return -1;
  return Find(cl_UnicodeString(text));
}

int cl_UnicodeString::FindOneOf(char const* set) const {
  if (!string_length || !set) return -1;
  return FindOneOf(cl_UnicodeString(set).p_buffer);
}

int cl_UnicodeString::Find(cl_UnicodeString const& text) const {
  if (!string_length) return -1;
  return PositionIn(detail::FindText(p_buffer, text.p_buffer), p_buffer);
}

int cl_UnicodeString::Find(int start, unsigned short c) const {
  if (!Below(start, string_length)) return -1;
  return PositionIn(detail::FindUnit(p_buffer + start, c), p_buffer);
}

int cl_UnicodeString::Find(int start, unsigned short const* text) const {
  if (!Below(start, string_length) || !text) return -1;
  return PositionIn(detail::FindText(p_buffer + start, text), p_buffer);
}

int cl_UnicodeString::Find(int start, cl_UnicodeString const& text) const {
  return Find(start, text.p_buffer);
}

int cl_UnicodeString::FindOneOf(unsigned short const* set) const {
  if (!string_length || !set) return -1;
  return PositionIn(detail::FindOneOfText(p_buffer, set), p_buffer);
}

int cl_UnicodeString::FindOneOf(int start, unsigned short const* set) const {
  if (!Below(start, string_length) || !set) return -1;
  return PositionIn(detail::FindOneOfText(p_buffer + start, set), p_buffer);
}

int cl_UnicodeString::ReverseFind(unsigned short c) const {
  if (!string_length) return -1;
  return PositionIn(FindLastUnit(p_buffer, c), p_buffer);
}

int cl_UnicodeString::ReverseFind(int start, unsigned short c) const {
  if (!Below(start, string_length) || !c) return -1;
  for (int i = start; i >= 0; --i) {
    if (p_buffer[i] == c) return i;
  }
  return -1;
}

int cl_UnicodeString::FindNoCase(unsigned short c) const {
  if (!string_length) return -1;
  auto const copy = LowerCopy(p_buffer, static_cast<std::size_t>(string_length), "p_tmp");
  if (!copy) return -1;
  unsigned short const needle[2] = {LowerUnit(c), 0};
  return PositionIn(detail::FindText(copy.get(), needle), copy.get());
}

int cl_UnicodeString::FindNoCase(unsigned short const* text) const {
  if (!string_length || !text) return -1;
  auto const copy = LowerCopy(p_buffer, static_cast<std::size_t>(string_length), "p_tmp");
  if (!copy) return -1;
  auto const needle = LowerCopy(text, detail::TextLength(text), "p_tmp_str");
  if (!needle) return -1;
  return PositionIn(detail::FindText(copy.get(), needle.get()), copy.get());
}

int cl_UnicodeString::FindOneOfNoCase(unsigned short const* set) const {
  if (!string_length || !set) return -1;
  auto const copy = LowerCopy(p_buffer, static_cast<std::size_t>(string_length), "p_tmp");
  if (!copy) return -1;
  auto const lowered_set = LowerCopy(set, detail::TextLength(set), "p_tmp_set");
  if (!lowered_set) return -1;
  return PositionIn(detail::FindOneOfText(copy.get(), lowered_set.get()), copy.get());
}

int cl_UnicodeString::ReverseFindNoCase(unsigned short c) const {
  if (!string_length || !c) return -1;
  auto const copy = LowerCopy(p_buffer, static_cast<std::size_t>(string_length), "p_tmp");
  if (!copy) return -1;
  return PositionIn(FindLastUnit(copy.get(), LowerUnit(c)), copy.get());
}

// ---------------------------------------------------------------------------
// Access

unsigned short cl_UnicodeString::operator[](int idx) const {
  bool const inside = Below(idx, string_length);
  ORVAN_ASSERT_MSG(inside, "(uint32)idx<string_length");
  return inside ? p_buffer[idx] : not_a_char;
}

unsigned short& cl_UnicodeString::operator[](int idx) {
  bool const inside = Below(idx, string_length);
  ORVAN_ASSERT_MSG(inside, "(uint32)idx<string_length");
  if (inside) return p_buffer[idx];
  g_DummyUnit = 0xFFFF;
  return g_DummyUnit;
}

unsigned short cl_UnicodeString::GetAt(int idx) const {
  bool const inside = Below(idx, string_length);
  ORVAN_ASSERT_MSG(inside, "string_length && (size_t)idx<string_length");
  return inside ? p_buffer[idx] : not_a_char;
}

void cl_UnicodeString::SetAt(int idx, unsigned short c) {
  bool const inside = Below(idx, string_length);
  ORVAN_ASSERT_MSG(inside, "string_length && (size_t)idx<string_length");
  if (!inside) return;
  p_buffer[idx] = c;
  if (!c) string_length = idx;
}

// ---------------------------------------------------------------------------
// Substrings

cl_UnicodeString cl_UnicodeString::Mid(int start) const {
  bool const inside = Below(start, string_length);
  ORVAN_ASSERT_MSG(inside, "start>=0 && (size_t)start<string_length");
  if (!inside) return cl_UnicodeString();
  return cl_UnicodeString(p_buffer + start, static_cast<unsigned int>(string_length - start));
}

cl_UnicodeString cl_UnicodeString::Mid(int start, int count) const {
  ORVAN_ASSERT_MSG(start >= 0, "start>=0");
  if (start < 0 || count < 0) return cl_UnicodeString();
  auto const last = static_cast<std::uint32_t>(start) + static_cast<std::uint32_t>(count) - 1u;
  if (last >= static_cast<std::uint32_t>(string_length)) return cl_UnicodeString();
  return cl_UnicodeString(p_buffer + start, static_cast<unsigned int>(count));
}

cl_UnicodeString cl_UnicodeString::Left(int n) const {
  if (!Below(n, string_length)) return *this;
  return cl_UnicodeString(p_buffer, static_cast<unsigned int>(n));
}

cl_UnicodeString cl_UnicodeString::Right(int n) const {
  if (!Below(n, string_length)) return *this;
  return cl_UnicodeString(p_buffer + string_length - n, static_cast<unsigned int>(n));
}

void cl_UnicodeString::GetLine(cl_UnicodeString& line) const {
  unsigned short const* const feed = detail::FindUnit(p_buffer, static_cast<unsigned short>('\n'));
  auto const count = feed ? static_cast<std::size_t>(feed - p_buffer) + 1u
                          : static_cast<std::size_t>(string_length);
  line.AssignUnits(p_buffer, count);
}

// ---------------------------------------------------------------------------
// Editing

void cl_UnicodeString::Delete(int count) {
  auto const n =
      std::min(static_cast<std::uint32_t>(count), static_cast<std::uint32_t>(string_length));
  std::memmove(p_buffer, p_buffer + n,
               (static_cast<std::size_t>(string_length) - n) * sizeof(unsigned short));
  string_length -= static_cast<int>(n);
  p_buffer[string_length] = 0;
}

void cl_UnicodeString::Delete(int pos, int count) {
  if (!Below(pos, string_length)) return;
  auto const rest = static_cast<std::uint32_t>(string_length - pos);
  auto const n = std::min(static_cast<std::uint32_t>(count), rest);
  std::memmove(p_buffer + pos, p_buffer + pos + n, (rest - n) * sizeof(unsigned short));
  string_length -= static_cast<int>(n);
  p_buffer[string_length] = 0;
}

void cl_UnicodeString::Insert(int pos, unsigned short c) {
  bool const inside = Below(pos, string_length);
  ORVAN_ASSERT_MSG(inside, "(uint32)idx<string_length");
  if (inside) InsertUnits(pos, &c, 1);
}

void cl_UnicodeString::Insert(int pos, unsigned short const* text) {
  bool const inside = static_cast<std::uint32_t>(pos) <= static_cast<std::uint32_t>(string_length);
  ORVAN_ASSERT_MSG(inside, "(uint32)idx<=string_length");
  if (inside && text) InsertUnits(pos, text, detail::TextLength(text));
}

void cl_UnicodeString::Insert(int pos, cl_UnicodeString const& text) {
  bool const inside = static_cast<std::uint32_t>(pos) <= static_cast<std::uint32_t>(string_length);
  ORVAN_ASSERT_MSG(inside, "(uint32)idx<=string_length");
  if (inside) InsertUnits(pos, text.p_buffer, static_cast<std::size_t>(text.string_length));
}

void cl_UnicodeString::Replace(cl_UnicodeString const& from, cl_UnicodeString const& to) {
  if (!string_length || from.IsEmpty()) return;
  std::optional<cl_UnicodeString> from_copy;
  std::optional<cl_UnicodeString> to_copy;
  cl_UnicodeString const* pattern = &from;
  cl_UnicodeString const* replacement = &to;
  if (pattern == this) pattern = &from_copy.emplace(from);
  if (replacement == this) replacement = &to_copy.emplace(to);

  int const pattern_length = pattern->string_length;
  int const replacement_length = replacement->string_length;
  if (replacement_length > pattern_length) {
    // As in cl_String::Replace: the final length is known beforehand.
    std::int64_t occurrences = 0;
    for (int at = Find(*pattern); at != -1; at = Find(at + pattern_length, *pattern)) {
      ++occurrences;
    }
    int final_length;
    if (!AddLength(string_length, occurrences * (replacement_length - pattern_length),
                   final_length)) {
      return;
    }
  }
  for (int at = Find(*pattern); at != -1; at = Find(at + replacement_length, *pattern)) {
    Delete(at, pattern_length);
    Insert(at, *replacement);
  }
}

void cl_UnicodeString::Replace(char from, char to) {
  unsigned short const wide_from = WidenByte(from);
  unsigned short const wide_to = WidenByte(to);
  for (int i = 0; i < string_length; ++i) {
    if (p_buffer[i] == wide_from) p_buffer[i] = wide_to;
  }
}

void cl_UnicodeString::TrimLeft() {
  int n = 0;
  while (n < string_length && CharIsWhitespace(p_buffer[n])) ++n;
  if (!n) return;
  std::memmove(p_buffer, p_buffer + n,
               static_cast<std::size_t>(string_length - n) * sizeof(unsigned short));
  string_length -= n;
  p_buffer[string_length] = 0;
}

void cl_UnicodeString::TrimRight() {
  int length = string_length;
  while (length > 0 && CharIsWhitespace(p_buffer[length - 1])) --length;
  if (length == string_length) return;
  string_length = length;
  p_buffer[length] = 0;
}

void cl_UnicodeString::Trim() {
  TrimLeft();
  TrimRight();
}

void cl_UnicodeString::ToUpper() {
  if (string_length) detail::UpperText(p_buffer);
}

void cl_UnicodeString::ToLower() {
  if (string_length) detail::LowerText(p_buffer);
}

void cl_UnicodeString::Reverse() { std::reverse(p_buffer, p_buffer + string_length); }

// ---------------------------------------------------------------------------
// Formatting

int cl_UnicodeString::Format(int size, char const* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  int const length = FormatV(size, format, arguments);
  va_end(arguments);
  return length;
}

int cl_UnicodeString::FormatV(int size, char const* format, std::va_list arguments) {
  if (!format) format = "";
  unsigned short local[256];
  std::size_t const length = detail::FormatText(local, 256, format, arguments);
  int count;
  if (!AddLength(0, length, count)) return -1;
  unsigned short const* text = local;
  std::unique_ptr<unsigned short[]> heap;
  if (length >= 256) {
    heap.reset(new (std::nothrow) unsigned short[length + 1]);
    ORVAN_ASSERT_MSG(heap, "p_buffer");
    if (!heap) {
      Empty();
      return -1;
    }
    detail::FormatText(heap.get(), length + 1, format, arguments);
    text = heap.get();
  }
  Reserve(size > count ? size : count);
  if (static_cast<std::uint32_t>(count) >= buffer_size) {
    Empty();
    return -1;
  }
  std::copy(text, text + count, p_buffer);
  p_buffer[count] = 0;
  string_length = count;
  return count;
}

// ---------------------------------------------------------------------------
// Numbers

bool cl_UnicodeString::_IsInteger(unsigned short const* text) {
  unsigned short const* p = text;
  if (*p == '+' || *p == '-') ++p;
  bool const hex = p[0] == '0' && p[1] == 'x';
  if (hex) p += 2;
  unsigned short const* const digits = p;
  for (;; ++p) {
    unsigned short const c = *p;
    if (c >= '0' && c <= '9') continue;
    if (hex && ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) continue;
    break;
  }
  return p != digits && *p == 0;
}

bool cl_UnicodeString::IsInteger() const { return _IsInteger(p_buffer); }

bool cl_UnicodeString::IsFloat() const {
  unsigned short const* p = p_buffer;
  if (*p == '+' || *p == '-') ++p;
  bool point = false;
  for (;; ++p) {
    if (*p >= '0' && *p <= '9') continue;
    if (*p != '.') break;
    if (point) return false;
    point = true;
  }
  if (*p == 'f' || *p == 'F') ++p;
  if (*p == 0) return true;
  if (*p == 'e' || *p == 'E') return _IsInteger(p + 1);
  return false;
}

int cl_UnicodeString::ToInteger() const {
  ORVAN_ASSERT(p_buffer);
  char text[kNumberUnits + 1];
  NumberText(p_buffer, text);
  return detail::ParseInt(text);
}

float cl_UnicodeString::ToFloat() const {
  char text[kNumberUnits + 1];
  NumberText(p_buffer, text);
  return static_cast<float>(detail::ParseDouble(text));
}

unsigned int cl_UnicodeString::GetHashCode() const {
  std::uint32_t hash = 0;
  for (int i = 0; i < string_length; ++i) {
    hash += static_cast<std::uint32_t>(p_buffer[i]) * static_cast<std::uint32_t>(i + 1);
  }
  return hash;
}

// ---------------------------------------------------------------------------
// 8-bit escaped form

void cl_UnicodeString::_8BitToIniFile(unsigned char byte, cl_String& out) {
  if (byte >= 32 && byte != '\\') {
    out += static_cast<char>(byte);
    return;
  }
  out += '\\';
  if (byte < 10) out += '0';
  out += static_cast<int>(byte);
}

int cl_UnicodeString::_IniFileTo8Bit(cl_String const& in, int& position) {
  int const length = in.GetLength();
  if (position < 0 || position >= length) return -1;
  char const* const text = in.GetBuffer();
  auto const byte = static_cast<unsigned char>(text[position++]);
  if (byte != '\\') return byte;
  // Only a complete escape is decoded; anything else (cut off at the end, or
  // no digits) leaves the backslash standing for itself.
  auto const is_digit = [](char c) { return c >= '0' && c <= '9'; };
  // `length - position`, not `position + 1`: a backslash can be the last
  // character of the longest text, where position + 1 would wrap.
  if (length - position >= 2 && is_digit(text[position]) && is_digit(text[position + 1])) {
    int const value = (text[position] - '0') * 10 + (text[position + 1] - '0');
    position += 2;
    return value;
  }
  return byte;
}

void cl_UnicodeString::GetIniString(cl_String& out) const {
  // Two to six bytes per code unit. Only a text between those bounds needs
  // measuring to know whether its escaped form fits into one cl_String; one
  // that does not is refused once, before `out` changes.
  std::int64_t bytes = 6 * std::int64_t{string_length};
  if (bytes > detail::kMaxTextLength && 2 * std::int64_t{string_length} <= detail::kMaxTextLength) {
    auto const escaped_size = [](unsigned int byte) { return byte >= 32 && byte != '\\' ? 1 : 3; };
    bytes = 0;
    for (int i = 0; i < string_length; ++i) {
      bytes += escaped_size(p_buffer[i] & 0xFFu) + escaped_size(p_buffer[i] >> 8u);
    }
  }
  int escaped_length;
  if (!AddLength(0, bytes, escaped_length)) return;
  out.Empty();
  for (int i = 0; i < string_length; ++i) {
    unsigned short const c = p_buffer[i];
    _8BitToIniFile(static_cast<unsigned char>(c & 0xFF), out);
    _8BitToIniFile(static_cast<unsigned char>(c >> 8), out);
  }
}

void cl_UnicodeString::SetIniString(cl_String const& in) {
  Empty();
  int position = 0;
  while (position < in.GetLength()) {
    int const low = _IniFileTo8Bit(in, position);
    int high = _IniFileTo8Bit(in, position);
    if (high < 0) high = 0;  // an odd number of bytes: the last unit has no high byte
    unsigned short const unit = static_cast<unsigned short>(low + 256 * high);
    *this += unit;
  }
}

}  // namespace orvan::kernel
