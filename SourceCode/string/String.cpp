#include "string/String.h"

#include "Serialize/SerializeStream.h"
#include "debug.h"
#include "string/UnicodeString.h"
#include "string/stringalgorithms_p.h"
#include "string/textroutines_p.h"

#include <cstring>

namespace orvan::kernel {

using detail::Below;
using detail::CompareTextNoCase;
using detail::LowerUnit;

namespace {

using Text = st_StringAlgorithms<cl_String>;

constexpr std::uint32_t kLocalSize = 32;

// The white space set in its historical spelling (tab and line feed appear
// twice; the duplicates are harmless). The zero byte is never part of it.
constexpr char kWhitespace[] = " \t\n\a\b\t\r\v\f\n";

// Handed out by the non-const operator[] for an index out of range.
char g_DummyChar = 0;

// The right operand of the comparisons with a char const*: a null pointer is
// reported and compared as the empty text.
char const* RightOperand(char const* text) {
  ORVAN_ASSERT_MSG(text, "p_str_rhs");
  return text ? text : "";
}

// The 16-bit text converted to 8 bits, in place of the text or appended. It
// ends at the first zero code unit, so that the length always matches the text.
void ConvertFrom(cl_String& s, unsigned short const* text, std::size_t count, bool append) {
  Text::StoreMapped(s, append ? s.GetLength() : 0, text, detail::ZeroIndex(text, count), append,
                    detail::NarrowUnit);
}

// The ELF hash step by step is
//   h = (h << 4) + c; g = h & 0xF0000000; if (g) h = (h ^ (g >> 24)) & ~g;
// where g >> 24 is the top nibble moved to bits 4 to 7 and & ~g clears it. The
// hash is one chain of dependent steps, so its time is the chain's length per
// character. Kept here without the branch and without clearing the top nibble
// (the next shift drops it; Result clears it at the end), and carried as
// the sum `y` of one step, from which the next step's shifted state follows
// in three operations after the addition.
struct st_ElfHash {
  std::uint32_t shifted = 0;  // h << 4 of the step so far
  std::uint32_t sum = 0;      // (h << 4) + c of the last step

  void Step(char c) {
    sum = shifted + static_cast<std::uint32_t>(static_cast<int>(static_cast<signed char>(c)));
    shifted = (sum << 4) ^ ((sum >> 20) & 0xF00u);
  }
  std::uint32_t Result() const { return (sum ^ ((sum >> 24) & 0xF0u)) & 0x0FFFFFFFu; }
};

}  // namespace

// operator=(char const*) is inline; this reference emits its out-of-line
// copy here, exported, for hosts built against the header that declared it.
[[gnu::used]] cl_String& (cl_String::*const g_AssignText)(char const*) = &cl_String::operator=;

char const cl_String::not_a_char = static_cast<char>(0xFF);

// ---------------------------------------------------------------------------
// Construction

cl_String::cl_String() : string_length(0), buffer_size(kLocalSize), p_buffer(local_buffer) {
  local_buffer[0] = 0;
}

cl_String::cl_String(unsigned int size) : cl_String() { Text::StartSized(*this, size); }

// A copy is a new root object with an object ID of its own: the base comes
// from the default constructor, never from `other`.
cl_String::cl_String(cl_String const& other) : cl_String() {
  Text::AssignUnits(*this, other.p_buffer, static_cast<std::size_t>(other.string_length));
}

cl_String::cl_String(char const* text) : cl_String() {
  if (text) Text::AssignUnits(*this, text, std::strlen(text));
}

cl_String::cl_String(char const* text, unsigned int count) : cl_String() {
  if (text) Text::AssignUnits(*this, text, count);
}

cl_String::cl_String(std::string_view text) : cl_String() {
  Text::AssignUnits(*this, text.data(), text.size());
}

cl_String::cl_String(std::string const& text) : cl_String(std::string_view(text)) {}

cl_String::cl_String(cl_UnicodeString const& text) : cl_String() {
  ConvertFrom(*this, text.GetBuffer(), static_cast<std::size_t>(text.GetLength()), false);
}

cl_String::~cl_String() {
  if (p_buffer != local_buffer) delete[] p_buffer;
}

char const* cl_String::NameOfClass() const { return "cl_String"; }

char const* cl_String::NameOfBaseClass() const { return "cl_Root"; }

// ---------------------------------------------------------------------------
// Buffer

bool cl_String::AllocBuffer(bool keep_text) { return Text::AllocBuffer(*this, keep_text); }

void cl_String::Empty() { Text::Empty(*this); }

void cl_String::ReleaseBuffer() { Text::ReleaseBuffer(*this); }

void cl_String::Reserve(int n) { Text::Reserve(*this, n); }

void cl_String::SetLength(int n) { Text::SetLength(*this, n); }

bool cl_String::CharIsWhitespace(char c) {
  return c != 0 && std::memchr(kWhitespace, c, sizeof kWhitespace - 1) != nullptr;
}

// ---------------------------------------------------------------------------
// Assignment

cl_String& cl_String::operator=(cl_String const& other) {
  if (this != &other) Text::AssignUnits(*this, other.p_buffer, other.string_length);
  return *this;
}

cl_String& cl_String::operator=(cl_String const* other) {
  if (other)
    *this = *other;
  else
    Empty();
  return *this;
}

cl_String& cl_String::AssignTextSlow(char const* text) {
  if (text)
    Text::AssignUnits(*this, text, std::strlen(text));
  else
    Empty();
  return *this;
}

cl_String& cl_String::operator=(std::string_view text) {
  Text::AssignUnits(*this, text.data(), text.size());
  return *this;
}

cl_String& cl_String::operator=(std::string const& text) { return *this = std::string_view(text); }

void cl_String::Set(char const* text) { *this = text; }

cl_String& cl_String::operator=(cl_UnicodeString const& text) {
  ConvertFrom(*this, text.GetBuffer(), static_cast<std::size_t>(text.GetLength()), false);
  return *this;
}

// ---------------------------------------------------------------------------
// Concatenation

cl_String& cl_String::AppendTextSlow(char const* text, std::size_t count) {
  Text::AppendUnits(*this, text, count);
  return *this;
}

cl_String& cl_String::AppendCharSlow(char c) {
  if (c) Text::AppendUnits(*this, &c, 1);
  return *this;
}

cl_String& cl_String::operator+=(int const& value) {
  Text::AppendNumber(*this, value);
  return *this;
}

cl_String& cl_String::operator+=(unsigned int const& value) {
  // "%d" of the same bits, as the runtime's sprintf would print it.
  Text::AppendNumber(*this, static_cast<int>(value));
  return *this;
}

cl_String& cl_String::operator+=(float const& value) {
  Text::AppendNumber(*this, value);
  return *this;
}

cl_String& cl_String::operator+=(unsigned short const* text) {
  if (text) ConvertFrom(*this, text, detail::TextLength(text), true);
  return *this;
}

cl_String cl_String::operator+(cl_String const& text) const { return Text::Concat(*this, text); }

cl_String cl_String::operator+(char const* text) const { return Text::Concat(*this, text); }

cl_String cl_String::operator+(char const& c) const { return Text::Concat(*this, c); }

cl_String cl_String::operator+(int const& value) const { return Text::Concat(*this, value); }

cl_String cl_String::operator+(unsigned int const& value) const {
  return Text::Concat(*this, value);
}

cl_String cl_String::operator+(float const& value) const { return Text::Concat(*this, value); }

// ---------------------------------------------------------------------------
// Comparison

bool cl_String::EqualUpToZero(cl_String const& other) const { return Text::Equal(*this, other); }

bool cl_String::operator==(char const* text) const {
  text = RightOperand(text);
  if (string_length == 0) return *text == 0;
  // Equality does not depend on the signedness of the bytes: strcmp's.
  return std::strcmp(p_buffer, text) == 0;
}

bool cl_String::operator!=(cl_String const& other) const { return !(*this == other); }

bool cl_String::operator!=(char const* text) const { return !(*this == text); }

bool cl_String::operator<(cl_String const& other) const { return Text::Order(*this, other) < 0; }

bool cl_String::operator<(char const* text) const {
  return Text::Order(*this, RightOperand(text)) < 0;
}

bool cl_String::operator>(cl_String const& other) const { return Text::Order(*this, other) > 0; }

bool cl_String::operator>(char const* text) const {
  return Text::Order(*this, RightOperand(text)) > 0;
}

bool cl_String::operator<=(cl_String const& other) const { return Text::Order(*this, other) <= 0; }

bool cl_String::operator<=(char const* text) const {
  return Text::Order(*this, RightOperand(text)) <= 0;
}

bool cl_String::operator>=(cl_String const& other) const { return Text::Order(*this, other) >= 0; }

bool cl_String::operator>=(char const* text) const {
  // This form reports nothing for a null pointer (its siblings do).
  return Text::Order(*this, text ? text : "") >= 0;
}

bool cl_String::CompareNoCase(cl_String const& other) const {
  return Text::EqualNoCase(*this, other);
}

bool cl_String::CompareNoCasePStr(char const* text) const {
  return string_length && text && CompareTextNoCase(p_buffer, text) == 0;
}

// ---------------------------------------------------------------------------
// Search

int cl_String::Find(cl_String const& text) const { return Text::Find(*this, 0, text.p_buffer); }

int cl_String::FindText(int start, char const* text) const {
  return Text::Find(*this, start, text);
}

int cl_String::Find(int start, cl_String const& text) const {
  return Text::Find(*this, start, text.p_buffer);
}

int cl_String::FindOneOf(char const* set) const { return Text::FindOneOf(*this, 0, set); }

int cl_String::FindOneOf(int start, char const* set) const {
  return Text::FindOneOf(*this, start, set);
}

int cl_String::ReverseFind(char c) const { return Text::ReverseFind(*this, c); }

int cl_String::ReverseFind(int start, char c) const { return Text::ReverseFind(*this, start, c); }

int cl_String::FindNoCase(char c) const { return Text::FindNoCase(*this, c); }

int cl_String::FindNoCase(char const* text) const { return Text::FindNoCase(*this, text); }

int cl_String::FindOneOfNoCase(char const* set) const { return Text::FindOneOfNoCase(*this, set); }

int cl_String::ReverseFindNoCase(char c) const { return Text::ReverseFindNoCase(*this, c); }

// ---------------------------------------------------------------------------
// Access

char const& cl_String::operator[](int idx) const { return Text::At(*this, idx); }

char& cl_String::operator[](int idx) { return Text::At(*this, idx, g_DummyChar, '\0'); }

char cl_String::GetAt(int idx) const { return Below(idx, string_length) ? p_buffer[idx] : '\0'; }

void cl_String::SetAt(int idx, char c) {
  if (Below(idx, string_length)) Text::SetAt(*this, idx, c);
}

// ---------------------------------------------------------------------------
// Substrings

cl_String cl_String::Mid(int start) const {
  ORVAN_ASSERT_MSG(start >= 0, "start>=0");
  return Text::Mid(*this, start);
}

cl_String cl_String::Mid(int start, int count) const { return Text::Mid(*this, start, count); }

cl_String cl_String::Left(int n) const { return Text::Left(*this, n); }

cl_String cl_String::Right(int n) const { return Text::Right(*this, n); }

void cl_String::GetLine(cl_String& line) const { Text::GetLine(*this, line); }

// ---------------------------------------------------------------------------
// Editing

void cl_String::Delete(int count) { Text::Delete(*this, count); }

void cl_String::Delete(int pos, int count) { Text::Delete(*this, pos, count); }

void cl_String::Insert(int pos, char c) { Text::Insert(*this, pos, c); }

void cl_String::Insert(int pos, char const* text) { Text::Insert(*this, pos, text); }

void cl_String::Insert(int pos, cl_String const& text) { Text::Insert(*this, pos, text); }

void cl_String::Replace(char from, char to) { Text::Replace(*this, from, to); }

void cl_String::Replace(cl_String const& from, cl_String const& to) {
  Text::Replace(*this, from, to);
}

void cl_String::TrimLeft() { Text::TrimLeft(*this); }

void cl_String::TrimRight() { Text::TrimRight(*this); }

void cl_String::Trim() { Text::Trim(*this); }

void cl_String::ToUpper() { Text::ToUpper(*this); }

void cl_String::ToLower() { Text::ToLower(*this); }

void cl_String::Reverse() { Text::Reverse(*this); }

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
  return Text::FormatV(*this, size, format, arguments);
}

// ---------------------------------------------------------------------------
// Numbers

bool cl_String::_IsInteger(char const* text) { return Text::IsIntegerText(text); }

bool cl_String::IsInteger() const { return _IsInteger(p_buffer); }

bool cl_String::IsFloat() const { return Text::IsFloatText(p_buffer, false); }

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
  st_ElfHash hash;
  for (; *text; ++text) hash.Step(*text);
  return hash.Result();
}

unsigned int cl_String::CalcHashCodeLowerCase(char const* text) {
  if (!text) return 0;
  st_ElfHash hash;
  for (; *text; ++text) hash.Step(LowerUnit(*text));
  return hash.Result();
}

unsigned int cl_String::GetHashCode() const {
  st_ElfHash hash;
  char const* const text = p_buffer;
  for (int i = 0, n = string_length; i < n; ++i) hash.Step(text[i]);
  return hash.Result();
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
