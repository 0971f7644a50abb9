#include "string/String.h"

#include "Serialize/SerializeStream.h"
#include "debug.h"
#include "string/UnicodeString.h"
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
using detail::LowerUnit;
using detail::PointsInto;

namespace {

constexpr std::uint32_t kLocalSize = 32;

// The white space set in its historical spelling (tab and line feed appear
// twice; the duplicates are harmless). The zero byte is never part of it.
constexpr char kWhitespace[] = " \t\n\a\b\t\r\v\f\n";

// Handed out by the non-const operator[] for an index out of range.
char g_DummyChar = 0;

bool Below(int idx, int length) {
  return static_cast<std::uint32_t>(idx) < static_cast<std::uint32_t>(length);
}

int PositionIn(char const* found, char const* text) {
  return found ? static_cast<int>(found - text) : -1;
}

// -1, 0 or 1: the byte order, with an empty text before every non-empty one
// (an empty text would otherwise sort after a text that starts with a byte
// from 0x80 upward, which is negative).
int Order(char const* a, bool a_empty, char const* b, bool b_empty) {
  if (a_empty || b_empty) return (a_empty ? 0 : 1) - (b_empty ? 0 : 1);
  return CompareText(a, b);
}

// A lower-cased copy of the first `count` bytes, terminated; null after
// reporting `what` when the copy cannot be allocated.
std::unique_ptr<char[]> LowerCopy(char const* text, std::size_t count, char const* what) {
  std::unique_ptr<char[]> copy(new (std::nothrow) char[count + 1]);
  ORVAN_ASSERT_MSG(copy, what);
  if (!copy) return nullptr;
  std::memcpy(copy.get(), text, count);
  copy[count] = 0;
  detail::LowerText(copy.get());
  return copy;
}

std::uint32_t ElfStep(std::uint32_t hash, char c) {
  hash = (hash << 4) + static_cast<std::uint32_t>(static_cast<int>(static_cast<signed char>(c)));
  std::uint32_t const high = hash & 0xF0000000u;
  if (high) hash = (hash ^ (high >> 24)) & ~high;
  return hash;
}

}  // namespace

char const cl_String::not_a_char = static_cast<char>(0xFF);

// ---------------------------------------------------------------------------
// Construction

cl_String::cl_String() : string_length(0), buffer_size(kLocalSize), p_buffer(local_buffer) {
  local_buffer[0] = 0;
}

cl_String::cl_String(unsigned int size)
    : string_length(0),
      buffer_size(size > kLocalSize ? size : kLocalSize),
      p_buffer(size > kLocalSize ? nullptr : local_buffer) {
  local_buffer[0] = 0;
  if (!p_buffer && !AllocBuffer(false)) {
    p_buffer = local_buffer;
    buffer_size = kLocalSize;
  }
}

// A copy is a new root object with an object ID of its own, hence cl_Root().
// NOLINTNEXTLINE(bugprone-copy-constructor-init)
cl_String::cl_String(cl_String const& other)
    : cl_Root(), string_length(0), buffer_size(kLocalSize), p_buffer(local_buffer) {
  local_buffer[0] = 0;
  AssignText(other.p_buffer, static_cast<std::size_t>(other.string_length));
}

cl_String::cl_String(char const* text)
    : string_length(0), buffer_size(kLocalSize), p_buffer(local_buffer) {
  local_buffer[0] = 0;
  if (text) AssignText(text, std::strlen(text));
}

cl_String::cl_String(char const* text, unsigned int count)
    : string_length(0), buffer_size(kLocalSize), p_buffer(local_buffer) {
  local_buffer[0] = 0;
  if (text) AssignText(text, count);
}

cl_String::cl_String(std::string_view text)
    : string_length(0), buffer_size(kLocalSize), p_buffer(local_buffer) {
  local_buffer[0] = 0;
  AssignText(text.data(), text.size());
}

cl_String::cl_String(std::string const& text) : cl_String(std::string_view(text)) {}

cl_String::cl_String(cl_UnicodeString const& text)
    : string_length(0), buffer_size(kLocalSize), p_buffer(local_buffer) {
  local_buffer[0] = 0;
  ConvertFrom(text.GetBuffer(), static_cast<std::size_t>(text.GetLength()), false);
}

cl_String::~cl_String() {
  if (p_buffer != local_buffer) delete[] p_buffer;
}

char const* cl_String::NameOfClass() const { return "cl_String"; }

char const* cl_String::NameOfBaseClass() const { return "cl_Root"; }

// ---------------------------------------------------------------------------
// Buffer

bool cl_String::AllocBuffer(bool keep_text) {
  auto const needed = static_cast<std::uint32_t>(string_length) + 1u;
  if (buffer_size < needed) {
    auto const size = static_cast<std::uint32_t>(static_cast<double>(string_length) * 1.5) + 1u;
    char* const block = new (std::nothrow) char[size];
    ORVAN_ASSERT_MSG(block, "p_buffer");
    if (!block) return false;
    block[0] = 0;
    // The whole old buffer, not only up to the first zero byte: a text that
    // holds zero bytes (Replace with the zero character) keeps its tail.
    if (keep_text && p_buffer) std::memcpy(block, p_buffer, buffer_size);
    if (p_buffer != local_buffer) delete[] p_buffer;
    p_buffer = block;
    buffer_size = size;
  } else if (!p_buffer) {
    p_buffer = new (std::nothrow) char[buffer_size];
    ORVAN_ASSERT_MSG(p_buffer, "p_buffer");
    if (!p_buffer) return false;
    p_buffer[0] = 0;
  }
  return true;
}

bool cl_String::Grow(int new_length, bool keep_text) {
  // What AllocBuffer would find, without the call: room enough already.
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

void cl_String::AssignText(char const* text, std::size_t count) {
  int length;
  if (!AddLength(0, count, length)) return;
  if (PointsInto(text, p_buffer, buffer_size)) {
    // A text inside the buffer fits it: no reallocation, only a move.
    std::memmove(p_buffer, text, count);
    string_length = length;
    p_buffer[length] = 0;
    return;
  }
  if (!Grow(length, false)) return;
  std::memcpy(p_buffer, text, count);
  p_buffer[length] = 0;
}

void cl_String::AppendText(char const* text, std::size_t count) {
  if (count == 0) return;
  int const old_length = string_length;
  int new_length;
  if (!AddLength(old_length, count, new_length)) return;
  // Growing keeps the whole old buffer, so a source inside it is found again
  // at the same offset in the new one.
  bool const inside = PointsInto(text, p_buffer, buffer_size);
  std::size_t const offset = inside ? static_cast<std::size_t>(text - p_buffer) : 0;
  if (!Grow(new_length, true)) return;
  if (inside) text = p_buffer + offset;
  std::memmove(p_buffer + old_length, text, count);
  p_buffer[new_length] = 0;
}

void cl_String::InsertText(int pos, char const* text, std::size_t count) {
  if (count == 0) return;
  int const old_length = string_length;
  int new_length;
  if (!AddLength(old_length, count, new_length)) return;
  std::unique_ptr<char[]> copy;
  if (PointsInto(text, p_buffer, buffer_size)) {
    copy.reset(new (std::nothrow) char[count]);
    ORVAN_ASSERT_MSG(copy, "p_buffer");
    if (!copy) return;
    std::memcpy(copy.get(), text, count);
    text = copy.get();
  }
  if (!Grow(new_length, true)) return;
  std::memmove(p_buffer + pos + count, p_buffer + pos, static_cast<std::size_t>(old_length - pos));
  std::memcpy(p_buffer + pos, text, count);
  p_buffer[new_length] = 0;
}

void cl_String::ConvertFrom(unsigned short const* text, std::size_t count, bool append) {
  // The converted text ends at the first zero code unit, so that the length
  // always matches the text.
  std::size_t units = 0;
  while (units < count && text[units]) ++units;
  int const base = append ? string_length : 0;
  int new_length;
  if (!AddLength(base, units, new_length)) return;
  if (!Grow(new_length, append)) return;
  for (std::size_t i = 0; i < units; ++i) p_buffer[base + i] = detail::NarrowUnit(text[i]);
  p_buffer[new_length] = 0;
}

void cl_String::Empty() {
  string_length = 0;
  p_buffer[0] = 0;
}

void cl_String::ReleaseBuffer() {
  // A sized buffer may be longer than the longest text: only that much is
  // searched, and a text without a terminator there is cut (and reported).
  std::size_t const searched =
      std::min<std::size_t>(buffer_size, static_cast<std::size_t>(detail::kMaxTextLength) + 1u);
  void const* const terminator = std::memchr(p_buffer, 0, searched);
  if (terminator) {
    string_length = static_cast<int>(static_cast<char const*>(terminator) - p_buffer);
  } else {
    // Written right up to the end: the text keeps inside the buffer.
    if (!AddLength(0, buffer_size - 1u, string_length)) string_length = detail::kMaxTextLength;
    p_buffer[string_length] = 0;
  }
}

void cl_String::Reserve(int n) { Grow(n < 0 ? 0 : n, false); }

void cl_String::SetLength(int n) {
  if (string_length != 0 && Below(n, string_length)) {
    string_length = n;
    p_buffer[n] = 0;
  }
}

bool cl_String::CharIsWhitespace(char c) {
  return c != 0 && std::memchr(kWhitespace, c, sizeof kWhitespace - 1) != nullptr;
}

// ---------------------------------------------------------------------------
// Assignment

cl_String& cl_String::operator=(cl_String const& other) {
  if (this != &other) AssignText(other.p_buffer, other.string_length);
  return *this;
}

cl_String& cl_String::operator=(cl_String const* other) {
  if (other)
    *this = *other;
  else
    Empty();
  return *this;
}

cl_String& cl_String::operator=(char const* text) {
  if (text)
    AssignText(text, std::strlen(text));
  else
    Empty();
  return *this;
}

cl_String& cl_String::operator=(std::string_view text) {
  AssignText(text.data(), text.size());
  return *this;
}

cl_String& cl_String::operator=(std::string const& text) { return *this = std::string_view(text); }

void cl_String::Set(char const* text) { *this = text; }

cl_String& cl_String::operator=(cl_UnicodeString const& text) {
  ConvertFrom(text.GetBuffer(), static_cast<std::size_t>(text.GetLength()), false);
  return *this;
}

// ---------------------------------------------------------------------------
// Concatenation

cl_String& cl_String::operator+=(cl_String const& text) {
  AppendText(text.p_buffer, static_cast<std::size_t>(text.string_length));
  return *this;
}

cl_String& cl_String::operator+=(char const* text) {
  if (text) AppendText(text, std::strlen(text));
  return *this;
}

cl_String& cl_String::AppendCharSlow(char c) {
  if (c) AppendText(&c, 1);
  return *this;
}

void cl_String::AppendNumberText(char const* text, std::size_t count) { AppendText(text, count); }

cl_String& cl_String::operator+=(int const& value) {
  char text[detail::kNumberTextSize];
  AppendNumberText(text, detail::FormatIntText(value, text));
  return *this;
}

cl_String& cl_String::operator+=(unsigned int const& value) {
  // "%d" of the same bits, as the runtime's sprintf would print it.
  int const as_int = static_cast<int>(value);
  return *this += as_int;
}

cl_String& cl_String::operator+=(float const& value) {
  char text[detail::kNumberTextSize];
  AppendNumberText(text, detail::FormatFloatText(value, text));
  return *this;
}

cl_String& cl_String::operator+=(unsigned short const* text) {
  if (text) ConvertFrom(text, detail::TextLength(text), true);
  return *this;
}

cl_String& cl_String::Append(cl_String const& text) { return *this += text; }

cl_String& cl_String::Append(char const* text) { return *this += text; }

cl_String cl_String::operator+(cl_String const& text) const {
  cl_String result(*this);
  result += text;
  return result;
}

cl_String cl_String::operator+(char const* text) const {
  cl_String result(*this);
  result += text;
  return result;
}

cl_String cl_String::operator+(char const& c) const {
  cl_String result(*this);
  result += c;
  return result;
}

cl_String cl_String::operator+(int const& value) const {
  cl_String result(*this);
  result += value;
  return result;
}

cl_String cl_String::operator+(unsigned int const& value) const {
  cl_String result(*this);
  result += value;
  return result;
}

cl_String cl_String::operator+(float const& value) const {
  cl_String result(*this);
  result += value;
  return result;
}

// ---------------------------------------------------------------------------
// Comparison

bool cl_String::operator==(cl_String const& other) const {
  if (string_length == 0 && other.string_length == 0) return true;
  if (string_length != other.string_length) return false;
  // Identical bytes are equal for strcmp too; only texts that differ after a
  // zero byte need the strcmp rule.
  if (std::memcmp(p_buffer, other.p_buffer, static_cast<std::size_t>(string_length)) == 0)
    return true;
  return CompareText(p_buffer, other.p_buffer) == 0;
}

bool cl_String::operator==(char const* text) const {
  ORVAN_ASSERT_MSG(text, "p_str_rhs");
  if (!text) text = "";
  if (string_length == 0) return *text == 0;
  return CompareText(p_buffer, text) == 0;
}

bool cl_String::operator!=(cl_String const& other) const { return !(*this == other); }

bool cl_String::operator!=(char const* text) const { return !(*this == text); }

bool cl_String::operator<(cl_String const& other) const {
  return Order(p_buffer, string_length == 0, other.p_buffer, other.string_length == 0) < 0;
}

bool cl_String::operator<(char const* text) const {
  ORVAN_ASSERT_MSG(text, "p_str_rhs");
  if (!text) text = "";
  return Order(p_buffer, string_length == 0, text, *text == 0) < 0;
}

bool cl_String::operator>(cl_String const& other) const {
  return Order(p_buffer, string_length == 0, other.p_buffer, other.string_length == 0) > 0;
}

bool cl_String::operator>(char const* text) const {
  ORVAN_ASSERT_MSG(text, "p_str_rhs");
  if (!text) text = "";
  return Order(p_buffer, string_length == 0, text, *text == 0) > 0;
}

bool cl_String::operator<=(cl_String const& other) const {
  return Order(p_buffer, string_length == 0, other.p_buffer, other.string_length == 0) <= 0;
}

bool cl_String::operator<=(char const* text) const {
  ORVAN_ASSERT_MSG(text, "p_str_rhs");
  if (!text) text = "";
  return Order(p_buffer, string_length == 0, text, *text == 0) <= 0;
}

bool cl_String::operator>=(cl_String const& other) const {
  return Order(p_buffer, string_length == 0, other.p_buffer, other.string_length == 0) >= 0;
}

bool cl_String::operator>=(char const* text) const {
  // This form reports nothing for a null pointer (its siblings do).
  if (!text) text = "";
  return Order(p_buffer, string_length == 0, text, *text == 0) >= 0;
}

bool cl_String::CompareNoCase(cl_String const& other) const {
  if (string_length && other.string_length) {
    return CompareTextNoCase(p_buffer, other.p_buffer) == 0;
  }
  return string_length == 0 && other.string_length == 0;
}

bool cl_String::CompareNoCasePStr(char const* text) const {
  return string_length && text && CompareTextNoCase(p_buffer, text) == 0;
}

// ---------------------------------------------------------------------------
// Search

int cl_String::Find(char c) const {
  if (!string_length) return -1;
  return PositionIn(detail::FindUnit(p_buffer, c), p_buffer);
}

int cl_String::Find(char const* text) const {
  if (!string_length || !text) return -1;
  return PositionIn(detail::FindText(p_buffer, text), p_buffer);
}

int cl_String::Find(cl_String const& text) const { return Find(text.p_buffer); }

int cl_String::Find(int start, char c) const {
  if (!Below(start, string_length)) return -1;
  return PositionIn(detail::FindUnit(p_buffer + start, c), p_buffer);
}

int cl_String::Find(int start, char const* text) const {
  if (!Below(start, string_length) || !text) return -1;
  return PositionIn(detail::FindText(p_buffer + start, text), p_buffer);
}

int cl_String::Find(int start, cl_String const& text) const { return Find(start, text.p_buffer); }

int cl_String::FindOneOf(char const* set) const {
  if (!string_length || !set) return -1;
  return PositionIn(detail::FindOneOfText(p_buffer, set), p_buffer);
}

int cl_String::FindOneOf(int start, char const* set) const {
  if (!Below(start, string_length) || !set) return -1;
  return PositionIn(detail::FindOneOfText(p_buffer + start, set), p_buffer);
}

int cl_String::ReverseFind(char c) const {
  if (!string_length || !c) return -1;
  return PositionIn(std::strrchr(p_buffer, c), p_buffer);
}

int cl_String::ReverseFind(int start, char c) const {
  if (!Below(start, string_length) || !c) return -1;
  for (int i = start; i >= 0; --i) {
    if (p_buffer[i] == c) return i;
  }
  return -1;
}

int cl_String::FindNoCase(char c) const {
  if (!string_length) return -1;
  auto const copy = LowerCopy(p_buffer, static_cast<std::size_t>(string_length), "p_tmp");
  if (!copy) return -1;
  // The character is searched as a one-character text, so the zero character
  // (an empty text) is found at 0.
  char const needle[2] = {LowerUnit(c), 0};
  return PositionIn(std::strstr(copy.get(), needle), copy.get());
}

int cl_String::FindNoCase(char const* text) const {
  if (!string_length || !text) return -1;
  auto const copy = LowerCopy(p_buffer, static_cast<std::size_t>(string_length), "p_tmp");
  if (!copy) return -1;
  auto const needle = LowerCopy(text, std::strlen(text), "p_tmp_str");
  if (!needle) return -1;
  return PositionIn(std::strstr(copy.get(), needle.get()), copy.get());
}

int cl_String::FindOneOfNoCase(char const* set) const {
  if (!string_length || !set) return -1;
  auto const copy = LowerCopy(p_buffer, static_cast<std::size_t>(string_length), "p_tmp");
  if (!copy) return -1;
  auto const lowered_set = LowerCopy(set, std::strlen(set), "p_tmp_set");
  if (!lowered_set) return -1;
  return PositionIn(std::strpbrk(copy.get(), lowered_set.get()), copy.get());
}

int cl_String::ReverseFindNoCase(char c) const {
  if (!string_length || !c) return -1;
  auto const copy = LowerCopy(p_buffer, static_cast<std::size_t>(string_length), "p_tmp");
  if (!copy) return -1;
  return PositionIn(std::strrchr(copy.get(), LowerUnit(c)), copy.get());
}

// ---------------------------------------------------------------------------
// Access

char const& cl_String::operator[](int idx) const {
  bool const inside = Below(idx, string_length);
  ORVAN_ASSERT_MSG(inside, "(uint32)idx<string_length");
  return inside ? p_buffer[idx] : not_a_char;
}

char& cl_String::operator[](int idx) {
  bool const inside = Below(idx, string_length);
  ORVAN_ASSERT_MSG(inside, "(uint32)idx<string_length");
  if (inside) return p_buffer[idx];
  g_DummyChar = 0;
  return g_DummyChar;
}

char cl_String::GetAt(int idx) const { return Below(idx, string_length) ? p_buffer[idx] : '\0'; }

void cl_String::SetAt(int idx, char c) {
  if (!Below(idx, string_length)) return;
  p_buffer[idx] = c;
  if (!c) string_length = idx;
}

// ---------------------------------------------------------------------------
// Substrings

cl_String cl_String::Mid(int start) const {
  ORVAN_ASSERT_MSG(start >= 0, "start>=0");
  if (!Below(start, string_length)) return cl_String();
  return cl_String(p_buffer + start, static_cast<unsigned int>(string_length - start));
}

cl_String cl_String::Mid(int start, int count) const {
  ORVAN_ASSERT_MSG(start >= 0, "start>=0");
  // The range check works in unsigned arithmetic (start + count - 1 below the
  // length); a negative start or count could pass it and then read outside
  // the text.
  if (start < 0 || count < 0) return cl_String();
  auto const last = static_cast<std::uint32_t>(start) + static_cast<std::uint32_t>(count) - 1u;
  if (last >= static_cast<std::uint32_t>(string_length)) return cl_String();
  return cl_String(p_buffer + start, static_cast<unsigned int>(count));
}

cl_String cl_String::Left(int n) const {
  if (!Below(n, string_length)) return *this;
  return cl_String(p_buffer, static_cast<unsigned int>(n));
}

cl_String cl_String::Right(int n) const {
  if (!Below(n, string_length)) return *this;
  return cl_String(p_buffer + string_length - n, static_cast<unsigned int>(n));
}

void cl_String::GetLine(cl_String& line) const {
  char const* const feed = std::strchr(p_buffer, '\n');
  auto const count = feed ? static_cast<std::size_t>(feed - p_buffer) + 1u
                          : static_cast<std::size_t>(string_length);
  line.AssignText(p_buffer, count);
}

// ---------------------------------------------------------------------------
// Editing

void cl_String::Delete(int count) {
  auto const n =
      std::min(static_cast<std::uint32_t>(count), static_cast<std::uint32_t>(string_length));
  std::memmove(p_buffer, p_buffer + n, static_cast<std::size_t>(string_length) - n);
  string_length -= static_cast<int>(n);
  p_buffer[string_length] = 0;
}

void cl_String::Delete(int pos, int count) {
  if (!Below(pos, string_length)) return;
  auto const rest = static_cast<std::uint32_t>(string_length - pos);
  auto const n = std::min(static_cast<std::uint32_t>(count), rest);
  std::memmove(p_buffer + pos, p_buffer + pos + n, rest - n);
  string_length -= static_cast<int>(n);
  p_buffer[string_length] = 0;
}

void cl_String::Insert(int pos, char c) {
  bool const inside = Below(pos, string_length);
  ORVAN_ASSERT_MSG(inside, "(uint32)idx<string_length");
  if (inside) InsertText(pos, &c, 1);
}

void cl_String::Insert(int pos, char const* text) {
  bool const inside = static_cast<std::uint32_t>(pos) <= static_cast<std::uint32_t>(string_length);
  ORVAN_ASSERT_MSG(inside, "(uint32)idx<=string_length");
  if (inside && text) InsertText(pos, text, std::strlen(text));
}

void cl_String::Insert(int pos, cl_String const& text) {
  bool const inside = static_cast<std::uint32_t>(pos) <= static_cast<std::uint32_t>(string_length);
  ORVAN_ASSERT_MSG(inside, "(uint32)idx<=string_length");
  if (inside) InsertText(pos, text.p_buffer, static_cast<std::size_t>(text.string_length));
}

void cl_String::Replace(char from, char to) {
  for (int i = 0; i < string_length; ++i) {
    if (p_buffer[i] == from) p_buffer[i] = to;
  }
}

void cl_String::Replace(cl_String const& from, cl_String const& to) {
  if (!string_length || from.IsEmpty()) return;
  // Either operand may be this string itself, which changes as we go.
  std::optional<cl_String> from_copy;
  std::optional<cl_String> to_copy;
  cl_String const* pattern = &from;
  cl_String const* replacement = &to;
  if (pattern == this) pattern = &from_copy.emplace(from);
  if (replacement == this) replacement = &to_copy.emplace(to);

  int const pattern_length = pattern->string_length;
  int const replacement_length = replacement->string_length;
  if (replacement_length > pattern_length) {
    // The search resumes behind each inserted text, on the unchanged rest, so
    // the occurrences are those of the text as it is now: the final length is
    // known before anything is replaced, and is the longest the text gets.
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

void cl_String::TrimLeft() {
  int n = 0;
  while (n < string_length && CharIsWhitespace(p_buffer[n])) ++n;
  if (!n) return;
  std::memmove(p_buffer, p_buffer + n, static_cast<std::size_t>(string_length - n));
  string_length -= n;
  p_buffer[string_length] = 0;
}

void cl_String::TrimRight() {
  int length = string_length;
  while (length > 0 && CharIsWhitespace(p_buffer[length - 1])) --length;
  if (length == string_length) return;
  string_length = length;
  p_buffer[length] = 0;
}

void cl_String::Trim() {
  TrimLeft();
  TrimRight();
}

void cl_String::ToUpper() {
  if (string_length) detail::UpperText(p_buffer);
}

void cl_String::ToLower() {
  if (string_length) detail::LowerText(p_buffer);
}

void cl_String::Reverse() { std::reverse(p_buffer, p_buffer + string_length); }

// ---------------------------------------------------------------------------
// Formatting

int cl_String::Format(int size, char const* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  int const length = FormatV(size, format, arguments);
  va_end(arguments);
  return length;
}

int cl_String::FormatV(int size, char const* format, std::va_list arguments) {
  if (!format) format = "";
  // Formatted apart from the buffer, which may be replaced below, and which the
  // arguments may point into.
  char local[256];
  std::size_t const length = detail::FormatText(local, sizeof local, format, arguments);
  int count;
  if (!AddLength(0, length, count)) return -1;
  char const* text = local;
  std::unique_ptr<char[]> heap;
  if (length >= sizeof local) {
    heap.reset(new (std::nothrow) char[length + 1]);
    ORVAN_ASSERT_MSG(heap, "p_buffer");
    if (!heap) {
      Empty();
      return -1;
    }
    detail::FormatText(heap.get(), length + 1, format, arguments);
    text = heap.get();
  }
  Reserve(size > count ? size : count);
  if (static_cast<std::uint32_t>(count) >= buffer_size) {  // the buffer could not grow
    Empty();
    return -1;
  }
  std::memcpy(p_buffer, text, length);
  p_buffer[count] = 0;
  string_length = count;
  return count;
}

// ---------------------------------------------------------------------------
// Numbers

bool cl_String::_IsInteger(char const* text) {
  char const* p = text;
  if (*p == '+' || *p == '-') ++p;
  bool const hex = p[0] == '0' && p[1] == 'x';
  if (hex) p += 2;
  char const* const digits = p;
  for (;; ++p) {
    char const c = *p;
    if (c >= '0' && c <= '9') continue;
    if (hex && ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) continue;
    break;
  }
  return p != digits && *p == 0;
}

bool cl_String::IsInteger() const { return _IsInteger(p_buffer); }

bool cl_String::IsFloat() const {
  char const* p = p_buffer;
  if (*p == '+' || *p == '-') ++p;
  bool point = false;
  for (;; ++p) {
    if (*p >= '0' && *p <= '9') continue;
    if (*p != '.') break;
    if (point) return false;
    point = true;
  }
  if (*p == 'f' || *p == 'F') ++p;
  if (p == p_buffer) return false;
  if (*p == 0) return true;
  if (*p == 'e' || *p == 'E') return _IsInteger(p + 1);
  return false;
}

int cl_String::ToInteger() const {
  ORVAN_ASSERT(p_buffer);
  char const* p = p_buffer;
  if (*p == '+') ++p;
  bool const negative = *p == '-';
  if (negative) ++p;
  std::uint32_t base = 10;
  if (p[0] == '0' && p[1] == 'x') {
    base = 16;
    p += 2;
  }
  std::uint32_t value = 0;
  for (;; ++p) {
    char const c = detail::UpperUnit(*p);
    std::uint32_t digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<std::uint32_t>(c - '0');
    else if (c >= 'A')
      digit = static_cast<std::uint32_t>(c - 55);
    else
      break;
    if (digit >= base) break;
    value = value * base + digit;
  }
  return static_cast<int>(negative ? 0u - value : value);
}

float cl_String::ToFloat() const { return static_cast<float>(detail::ParseDouble(p_buffer)); }

// ---------------------------------------------------------------------------
// Hashing

unsigned int cl_String::CalcHashCode(char const* text) {
  if (!text) return 0;
  std::uint32_t hash = 0;
  for (; *text; ++text) hash = ElfStep(hash, *text);
  return hash;
}

unsigned int cl_String::CalcHashCodeLowerCase(char const* text) {
  if (!text) return 0;
  std::uint32_t hash = 0;
  for (; *text; ++text) hash = ElfStep(hash, LowerUnit(*text));
  return hash;
}

unsigned int cl_String::GetHashCode() const {
  std::uint32_t hash = 0;
  for (int i = 0; i < string_length; ++i) hash = ElfStep(hash, p_buffer[i]);
  return hash;
}

cl_String::operator cl_UnicodeString() const { return cl_UnicodeString(GetBuffer()); }

bool cl_String::Save(cl_SerializeStream& stream) const {
  stream << *this;
  return true;
}

bool cl_String::Load(cl_SerializeStream& stream) {
  stream >> *this;
  return true;
}

}  // namespace orvan::kernel
