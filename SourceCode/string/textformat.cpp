// The formatter runs in three steps per directive: ParseDirective reads the
// flags, width, precision, length and conversion into an st_Directive (taking
// the arguments of * on the way), Convert takes the conversion's argument and
// writes its field, and Run copies everything between directives.
#include "string/textformat_p.h"
#include "string/textroutines_p.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <memory>
#include <new>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace orvan::kernel::detail {
namespace {

// Collects the output: writes while there is room (one unit is kept for the
// terminator) and counts everything, like vsnprintf.
template <class U>
class cl_Sink {
 public:
  cl_Sink(U* out, std::size_t capacity) : m_pOut(out), m_Capacity(capacity) {}

  void Put(U unit) {
    if (m_Count + 1 < m_Capacity) m_pOut[m_Count] = unit;
    ++m_Count;
  }
  void Repeat(U unit, std::size_t n) {
    std::size_t const room = m_Count + 1 < m_Capacity ? m_Capacity - 1 - m_Count : 0;
    for (std::size_t i = 0; i < n && i < room; ++i) m_pOut[m_Count + i] = unit;
    m_Count += n;
  }
  // Each byte becomes the unit of the same value: number texts are ASCII, and
  // the format's own characters are taken as they are.
  void PutBytes(char const* text, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) Put(static_cast<U>(static_cast<unsigned char>(text[i])));
  }
  std::size_t Count() const { return m_Count; }
  std::size_t Finish() {
    if (m_Capacity) m_pOut[m_Count < m_Capacity ? m_Count : m_Capacity - 1] = 0;
    return m_Count;
  }

 private:
  U* m_pOut;
  std::size_t m_Capacity;
  std::size_t m_Count = 0;
};

enum class en_Length { None, HH, H, L, LL, J, Z, T, BigL };

struct st_Directive {
  bool left = false;
  bool plus = false;
  bool space = false;
  bool alt = false;
  bool zero = false;
  std::size_t width = 0;
  int precision = -1;  // -1: none given
  en_Length length = en_Length::None;
  char conversion = 0;
};

// --- Fields and integers --------------------------------------------------

template <class U>
void PutPadding(cl_Sink<U>& sink, std::size_t width, std::size_t length) {
  if (width > length) sink.Repeat(U(' '), width - length);
}

// One field: [prefix][zeros][body], padded to the width with spaces, or with
// zeros behind the prefix when the 0 flag applies.
template <class U>
void EmitField(cl_Sink<U>& sink, st_Directive const& directive, char const* prefix,
               std::size_t zeros, char const* body, std::size_t bodyLength, bool zeroPadAllowed) {
  std::size_t const prefixLength = std::strlen(prefix);
  std::size_t const total = prefixLength + zeros + bodyLength;
  std::size_t const pad = directive.width > total ? directive.width - total : 0;
  if (directive.left) {
    sink.PutBytes(prefix, prefixLength);
    sink.Repeat(U('0'), zeros);
    sink.PutBytes(body, bodyLength);
    sink.Repeat(U(' '), pad);
  } else if (directive.zero && zeroPadAllowed) {
    sink.PutBytes(prefix, prefixLength);
    sink.Repeat(U('0'), zeros + pad);
    sink.PutBytes(body, bodyLength);
  } else {
    sink.Repeat(U(' '), pad);
    sink.PutBytes(prefix, prefixLength);
    sink.Repeat(U('0'), zeros);
    sink.PutBytes(body, bodyLength);
  }
}

template <class U>
void FormatInteger(cl_Sink<U>& sink, st_Directive const& directive, std::uintmax_t magnitude,
                   bool negative) {
  char const conversion = directive.conversion;
  unsigned const base = conversion == 'o'                                               ? 8
                        : (conversion == 'x' || conversion == 'X' || conversion == 'p') ? 16
                                                                                        : 10;
  char const* const digitSet = conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";

  char digits[72];
  char* const end = digits + sizeof digits;
  char* first = end;
  // With precision 0 the value 0 has no digits at all.
  if (magnitude != 0 || directive.precision != 0) {
    do {
      *--first = digitSet[magnitude % base];
      magnitude /= base;
    } while (magnitude);
  }
  auto const digitCount = static_cast<std::size_t>(end - first);
  std::size_t const precision =
      directive.precision < 0 ? 1 : static_cast<std::size_t>(directive.precision);
  std::size_t zeros = precision > digitCount ? precision - digitCount : 0;
  // "#o" makes the first digit a 0.
  if (conversion == 'o' && directive.alt && zeros == 0 && (digitCount == 0 || *first != '0'))
    zeros = 1;

  char prefix[3] = {0, 0, 0};
  bool const isSigned = conversion == 'd' || conversion == 'i';
  if (isSigned) {
    if (negative)
      prefix[0] = '-';
    else if (directive.plus)
      prefix[0] = '+';
    else if (directive.space)
      prefix[0] = ' ';
  } else if ((conversion == 'x' || conversion == 'X' || conversion == 'p') && directive.alt &&
             digitCount != 0 && !(digitCount == 1 && *first == '0')) {
    prefix[0] = '0';
    prefix[1] = conversion == 'X' ? 'X' : 'x';
  }
  EmitField(sink, directive, prefix, zeros, first, digitCount, directive.precision < 0);
}

// --- Floating conversions -------------------------------------------------

// A text buffer for floating conversions: on the stack when it is enough,
// else on the heap (precisions in the hundreds, long double in %f).
class cl_NumberBuffer {
 public:
  explicit cl_NumberBuffer(std::size_t size) : m_Size(size) {
    if (size > sizeof m_Local) {
      m_pHeap.reset(new (std::nothrow) char[size]);
      if (!m_pHeap) m_Size = 0;
    }
  }
  char* Data() { return m_pHeap ? m_pHeap.get() : m_Local; }
  std::size_t Size() const { return m_Size; }

 private:
  char m_Local[512];
  std::unique_ptr<char[]> m_pHeap;
  std::size_t m_Size;
};

// What stands in front of a floating number's digits: its sign, and "0x" for
// %a. Kept zero-terminated for EmitField.
struct st_FloatPrefix {
  char text[4] = {0, 0, 0, 0};
  std::size_t length = 0;
  void Append(char c) { text[length++] = c; }
};

// '-' for every value with the sign bit (-0.0 and a negative NaN too), else
// '+' or ' ' as the flags ask.
st_FloatPrefix SignPrefix(st_Directive const& directive, bool negative) {
  st_FloatPrefix prefix;
  if (negative)
    prefix.Append('-');
  else if (directive.plus)
    prefix.Append('+');
  else if (directive.space)
    prefix.Append(' ');
  return prefix;
}

// The first `c` in [from, to), or null.
char* FindChar(char* from, char* to, char c) {
  return static_cast<char*>(std::memchr(from, c, static_cast<std::size_t>(to - from)));
}

// Inserts `c` at `at` in the text ending at `end` and returns the new end. The
// buffer has room for it (sized with a margin).
char* InsertChar(char* end, char* at, char c) {
  std::memmove(at + 1, at, static_cast<std::size_t>(end - at));
  *at = c;
  return end + 1;
}

// %F, %E, %G and %A print their letters, "INF" and "NAN" in upper case.
bool IsUpperCase(char conversion) { return conversion >= 'A' && conversion <= 'Z'; }

// The number of decimals of %f and %e: 6 unless a precision is given.
int Decimals(st_Directive const& directive) {
  return directive.precision < 0 ? 6 : directive.precision;
}

// Each writer below puts the digits of one conversion family for a finite,
// non-negative `magnitude` at `text`, stays below `limit` (which leaves room
// for one inserted character) and returns the end of what it wrote.

// %f: "#" keeps the point of a conversion without decimals.
template <class F>
char* WriteFixed(char* text, char* limit, F magnitude, st_Directive const& directive) {
  char* end =
      std::to_chars(text, limit, magnitude, std::chars_format::fixed, Decimals(directive)).ptr;
  if (directive.alt && directive.precision == 0) *end++ = '.';
  return end;
}

// %e: "#" keeps the point of a mantissa without decimals.
template <class F>
char* WriteScientific(char* text, char* limit, F magnitude, st_Directive const& directive) {
  char* end =
      std::to_chars(text, limit, magnitude, std::chars_format::scientific, Decimals(directive)).ptr;
  if (directive.alt && directive.precision == 0)
    end = InsertChar(end, FindChar(text, end, 'e'), '.');
  return end;
}

// The exponent of a scientific text; 0 when it has none.
int ExponentOf(char* text, char* end) {
  int exponent = 0;
  if (char const* const e = FindChar(text, end, 'e')) {
    char const* digits = e + 1;
    if (*digits == '+') ++digits;
    std::from_chars(digits, end, exponent);
  }
  return exponent;
}

// Cuts the zeros at the end of the fraction that starts at `point` and ends at
// `mantissaEnd`, and the point with them when no other decimal is left; what
// follows (the exponent) moves up. Returns the new end of the text.
char* DropTrailingZeros(char* point, char* mantissaEnd, char* end) {
  char* cut = mantissaEnd;
  while (cut > point + 1 && cut[-1] == '0') --cut;
  if (cut == point + 1) cut = point;
  std::memmove(cut, mantissaEnd, static_cast<std::size_t>(end - mantissaEnd));
  return end - (mantissaEnd - cut);
}

// %g, by C's rule: with P significant digits and X the exponent of the value
// rounded to them, fixed notation with P-1-X decimals if P > X >= -4, else
// scientific with P-1; then trailing zeros go unless '#', which instead makes
// sure there is a point.
template <class F>
char* WriteGeneral(char* text, char* limit, F magnitude, st_Directive const& directive) {
  int const precision = directive.precision;
  int const p = precision < 0 ? 6 : (precision == 0 ? 1 : precision);
  char* end = std::to_chars(text, limit, magnitude, std::chars_format::scientific, p - 1).ptr;
  int const exponent = ExponentOf(text, end);
  if (p > exponent && exponent >= -4) {
    end = std::to_chars(text, limit, magnitude, std::chars_format::fixed, p - 1 - exponent).ptr;
  }
  char* mantissaEnd = FindChar(text, end, 'e');
  if (!mantissaEnd) mantissaEnd = end;
  char* const point = FindChar(text, mantissaEnd, '.');
  if (directive.alt) return point ? end : InsertChar(end, mantissaEnd, '.');
  return point ? DropTrailingZeros(point, mantissaEnd, end) : end;
}

// %a, without its "0x": as many hex digits as the value needs unless a
// precision is given; "#" makes sure there is a point.
template <class F>
char* WriteHex(char* text, char* limit, F magnitude, st_Directive const& directive) {
  char* end =
      directive.precision < 0
          ? std::to_chars(text, limit, magnitude, std::chars_format::hex).ptr
          : std::to_chars(text, limit, magnitude, std::chars_format::hex, directive.precision).ptr;
  if (directive.alt && !FindChar(text, end, '.'))
    end = InsertChar(end, FindChar(text, end, 'p'), '.');
  return end;
}

// A finite value's field: the digits of its conversion family, in upper case
// for the upper-case conversions (prefix included: "0X").
template <class F, class U>
void FormatFinite(cl_Sink<U>& sink, st_Directive const& directive, F magnitude,
                  st_FloatPrefix prefix) {
  // Fixed notation of the largest long double has 4933 integer digits.
  std::size_t const integerRoom = sizeof(F) > sizeof(double) ? 4960 : 330;
  std::size_t const precisionRoom =
      directive.precision > 0 ? static_cast<std::size_t>(directive.precision) : 0;
  cl_NumberBuffer buffer(integerRoom + precisionRoom + 32);
  if (buffer.Size() == 0) return;
  char* const text = buffer.Data();
  // The last bytes are kept free for an inserted '.'.
  char* const limit = text + buffer.Size() - 2;
  char* end = nullptr;
  switch (LowerUnit(directive.conversion)) {
    case 'f':
      end = WriteFixed(text, limit, magnitude, directive);
      break;
    case 'e':
      end = WriteScientific(text, limit, magnitude, directive);
      break;
    case 'g':
      end = WriteGeneral(text, limit, magnitude, directive);
      break;
    default:  // 'a'
      end = WriteHex(text, limit, magnitude, directive);
      prefix.Append('0');
      prefix.Append('x');
      break;
  }
  if (IsUpperCase(directive.conversion)) {
    for (char* c = text; c != end; ++c) *c = UpperUnit(*c);
    for (std::size_t i = 0; i < prefix.length; ++i) prefix.text[i] = UpperUnit(prefix.text[i]);
  }
  EmitField(sink, directive, prefix.text, 0, text, static_cast<std::size_t>(end - text), true);
}

// Infinities and NaNs are "inf" and "nan" (upper case for the upper-case
// conversions) behind the sign, never padded with zeros.
template <class F, class U>
void FormatFloating(cl_Sink<U>& sink, st_Directive const& directive, F value) {
  st_FloatPrefix const prefix = SignPrefix(directive, std::signbit(value));
  if (std::isinf(value) || std::isnan(value)) {
    bool const upper = IsUpperCase(directive.conversion);
    char const* body = std::isnan(value) ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
    EmitField(sink, directive, prefix.text, 0, body, 3, false);
    return;
  }
  FormatFinite(sink, directive, std::fabs(value), prefix);
}

// --- Text and character conversions ---------------------------------------

// A wide character in 8-bit output: below 256 the byte of that value, else
// the mark of an unconvertible character.
char NarrowWide(std::uint32_t code) {
  return code < 256 ? static_cast<char>(static_cast<unsigned char>(code)) : kUnconvertible;
}

// The text arguments: 8-bit, wide (wchar_t) or 16-bit, each written unit by
// unit into the sink's own unit type.
template <class U, class C>
void EmitText(cl_Sink<U>& sink, st_Directive const& directive, C const* text) {
  static char const kNull[] = "(null)";
  if (!text) {
    // As glibc: "(null)" unless the precision is too short for it.
    bool const fits = directive.precision < 0 || directive.precision >= 6;
    std::size_t const length = fits ? 6 : 0;
    if (!directive.left) PutPadding(sink, directive.width, length);
    sink.PutBytes(kNull, length);
    if (directive.left) PutPadding(sink, directive.width, length);
    return;
  }
  // Never read beyond the precision: the text need not be terminated there.
  std::size_t length = 0;
  auto const limit =
      directive.precision < 0 ? SIZE_MAX : static_cast<std::size_t>(directive.precision);
  while (length < limit && text[length]) ++length;
  if (!directive.left) PutPadding(sink, directive.width, length);
  for (std::size_t i = 0; i < length; ++i) {
    if constexpr (std::is_same_v<U, char>) {
      if constexpr (std::is_same_v<C, char>) {
        sink.Put(text[i]);
      } else {
        sink.Put(NarrowWide(static_cast<std::uint32_t>(text[i])));
      }
    } else {
      if constexpr (std::is_same_v<C, char>) {
        sink.Put(ConvertByte(text[i]));
      } else {
        sink.Put(static_cast<U>(text[i]));
      }
    }
  }
  if (directive.left) PutPadding(sink, directive.width, length);
}

template <class U>
void EmitChar(cl_Sink<U>& sink, st_Directive const& directive, U unit) {
  if (!directive.left) PutPadding(sink, directive.width, 1);
  sink.Put(unit);
  if (directive.left) PutPadding(sink, directive.width, 1);
}

// --- Arguments by length modifier -----------------------------------------

std::intmax_t FetchSigned(std::va_list* args, en_Length length) {
  switch (length) {
    case en_Length::HH:
      return static_cast<signed char>(va_arg(*args, int));
    case en_Length::H:
      return static_cast<short>(va_arg(*args, int));
    case en_Length::L:
      return va_arg(*args, long);
    case en_Length::LL:
    case en_Length::BigL:
      return va_arg(*args, long long);
    case en_Length::J:
      return va_arg(*args, std::intmax_t);
    case en_Length::Z:
      return va_arg(*args, std::make_signed_t<std::size_t>);
    case en_Length::T:
      return va_arg(*args, std::ptrdiff_t);
    case en_Length::None:
      break;
  }
  return va_arg(*args, int);
}

std::uintmax_t FetchUnsigned(std::va_list* args, en_Length length) {
  switch (length) {
    case en_Length::HH:
      return static_cast<unsigned char>(va_arg(*args, unsigned int));
    case en_Length::H:
      return static_cast<unsigned short>(va_arg(*args, unsigned int));
    case en_Length::L:
      return va_arg(*args, unsigned long);
    case en_Length::LL:
    case en_Length::BigL:
      return va_arg(*args, unsigned long long);
    case en_Length::J:
      return va_arg(*args, std::uintmax_t);
    case en_Length::Z:
      return va_arg(*args, std::size_t);
    case en_Length::T:
      return va_arg(*args, std::make_unsigned_t<std::ptrdiff_t>);
    case en_Length::None:
      break;
  }
  return va_arg(*args, unsigned int);
}

void StoreCount(std::va_list* args, en_Length length, std::size_t count) {
  switch (length) {
    case en_Length::HH:
      *va_arg(*args, signed char*) = static_cast<signed char>(count);
      return;
    case en_Length::H:
      *va_arg(*args, short*) = static_cast<short>(count);
      return;
    case en_Length::L:
      *va_arg(*args, long*) = static_cast<long>(count);
      return;
    case en_Length::LL:
    case en_Length::BigL:
      *va_arg(*args, long long*) = static_cast<long long>(count);
      return;
    case en_Length::J:
      *va_arg(*args, std::intmax_t*) = static_cast<std::intmax_t>(count);
      return;
    case en_Length::Z:
      *va_arg(*args, std::make_signed_t<std::size_t>*) =
          static_cast<std::make_signed_t<std::size_t>>(count);
      return;
    case en_Length::T:
      *va_arg(*args, std::ptrdiff_t*) = static_cast<std::ptrdiff_t>(count);
      return;
    case en_Length::None:
      break;
  }
  *va_arg(*args, int*) = static_cast<int>(count);
}

// --- Parsing a directive --------------------------------------------------

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads digits into a count that stops growing at INT_MAX.
int ReadNumber(char const*& f) {
  long long value = 0;
  while (IsDigit(*f)) {
    if (value < INT_MAX) value = value * 10 + (*f - '0');
    ++f;
  }
  return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

struct st_Flag {
  char spelling;
  bool st_Directive::*member;  // null: accepted and ignored
};
// ' (grouping) is accepted and ignored: the "C" locale groups nothing.
constexpr st_Flag kFlags[] = {
    {'-', &st_Directive::left}, {'+', &st_Directive::plus}, {' ', &st_Directive::space},
    {'#', &st_Directive::alt},  {'0', &st_Directive::zero}, {'\'', nullptr},
};

// Reads the flags, in any order and repeated.
void ReadFlags(char const*& f, st_Directive& directive) {
  for (;; ++f) {
    st_Flag const* flag = std::begin(kFlags);
    while (flag != std::end(kFlags) && flag->spelling != *f) ++flag;
    if (flag == std::end(kFlags)) return;
    if (flag->member) directive.*(flag->member) = true;
  }
}

// A * width is taken from the arguments; a negative one stands for the -
// flag and its magnitude (that of INT_MIN included).
void ReadWidth(char const*& f, std::va_list* args, st_Directive& directive) {
  if (*f != '*') {
    directive.width = static_cast<std::size_t>(ReadNumber(f));
    return;
  }
  ++f;
  int const width = va_arg(*args, int);
  if (width >= 0) {
    directive.width = static_cast<std::size_t>(width);
    return;
  }
  directive.left = true;
  directive.width =
      width == INT_MIN ? static_cast<std::size_t>(INT_MAX) + 1 : static_cast<std::size_t>(-width);
}

// A point without digits is precision 0; a negative * precision counts as
// none given.
void ReadPrecision(char const*& f, std::va_list* args, st_Directive& directive) {
  if (*f != '.') return;
  ++f;
  if (*f == '*') {
    int const precision = va_arg(*args, int);
    directive.precision = precision < 0 ? -1 : precision;
    ++f;
  } else {
    directive.precision = ReadNumber(f);
  }
}

struct st_LengthModifier {
  std::string_view spelling;
  en_Length length;
};
// A spelling stands before any shorter one it starts with ("hh" before "h").
constexpr st_LengthModifier kLengthModifiers[] = {
    {"hh", en_Length::HH}, {"h", en_Length::H},  {"ll", en_Length::LL},
    {"l", en_Length::L},   {"q", en_Length::LL}, {"j", en_Length::J},
    {"z", en_Length::Z},   {"t", en_Length::T},  {"L", en_Length::BigL},
};

en_Length ReadLength(char const*& f) {
  for (st_LengthModifier const& modifier : kLengthModifiers) {
    // strncmp stops at the format's terminator: a spelling never reads past it.
    if (std::strncmp(f, modifier.spelling.data(), modifier.spelling.size()) == 0) {
      f += modifier.spelling.size();
      return modifier.length;
    }
  }
  return en_Length::None;
}

// Reads one directive from behind its '%' up to and including the conversion
// character, and leaves `f` behind it. At the end of the format the
// conversion is 0. The arguments of * widths and precisions are taken here,
// in the order they are written, before the conversion takes its own.
st_Directive ParseDirective(char const*& f, std::va_list* args) {
  st_Directive directive;
  ReadFlags(f, directive);
  ReadWidth(f, args, directive);
  ReadPrecision(f, args, directive);
  directive.length = ReadLength(f);
  directive.conversion = *f;
  if (*f) ++f;
  return directive;
}

// --- Converting a directive -----------------------------------------------

template <class U>
void ConvertSigned(cl_Sink<U>& sink, st_Directive const& directive, std::va_list* args) {
  std::intmax_t const value = FetchSigned(args, directive.length);
  std::uintmax_t const magnitude =
      value < 0 ? 0 - static_cast<std::uintmax_t>(value) : static_cast<std::uintmax_t>(value);
  FormatInteger(sink, directive, magnitude, value < 0);
}

// An address is printed as %#x would print it; null is "(nil)".
template <class U>
void ConvertPointer(cl_Sink<U>& sink, st_Directive directive, std::va_list* args) {
  void* const pointer = va_arg(*args, void*);
  if (!pointer) {
    EmitField(sink, directive, "", 0, "(nil)", 5, false);
    return;
  }
  directive.alt = true;
  FormatInteger(sink, directive, reinterpret_cast<std::uintptr_t>(pointer), false);
}

template <class U>
void ConvertFloating(cl_Sink<U>& sink, st_Directive const& directive, std::va_list* args) {
  if (directive.length == en_Length::BigL)
    FormatFloating(sink, directive, va_arg(*args, long double));
  else
    FormatFloating(sink, directive, va_arg(*args, double));
}

// The argument types of %c and %s for each output are listed in
// textformat_p.h.
void ConvertChar(cl_Sink<char>& sink, st_Directive const& directive, std::va_list* args) {
  if (directive.length == en_Length::L)
    EmitChar(sink, directive, NarrowWide(static_cast<std::uint32_t>(va_arg(*args, std::wint_t))));
  else
    EmitChar(sink, directive, static_cast<char>(va_arg(*args, int)));
}

void ConvertChar(cl_Sink<unsigned short>& sink, st_Directive const& directive, std::va_list* args) {
  int const code = va_arg(*args, int);
  EmitChar(sink, directive,
           directive.length == en_Length::H ? ConvertByte(static_cast<char>(code))
                                            : static_cast<unsigned short>(code));
}

void ConvertText(cl_Sink<char>& sink, st_Directive const& directive, std::va_list* args) {
  if (directive.length == en_Length::L)
    EmitText(sink, directive, va_arg(*args, wchar_t const*));
  else
    EmitText(sink, directive, va_arg(*args, char const*));
}

void ConvertText(cl_Sink<unsigned short>& sink, st_Directive const& directive, std::va_list* args) {
  if (directive.length == en_Length::H)
    EmitText(sink, directive, va_arg(*args, char const*));
  else
    EmitText(sink, directive, va_arg(*args, unsigned short const*));
}

// Converts one directive and takes its argument from `args`. Returns false,
// having taken nothing, for a conversion it does not know (or none).
template <class U>
bool Convert(cl_Sink<U>& sink, st_Directive const& directive, std::va_list* args) {
  switch (directive.conversion) {
    case 'd':
    case 'i':
      ConvertSigned(sink, directive, args);
      return true;
    case 'u':
    case 'o':
    case 'x':
    case 'X':
      FormatInteger(sink, directive, FetchUnsigned(args, directive.length), false);
      return true;
    case 'p':
      ConvertPointer(sink, directive, args);
      return true;
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      ConvertFloating(sink, directive, args);
      return true;
    case 'c':
      ConvertChar(sink, directive, args);
      return true;
    case 's':
      ConvertText(sink, directive, args);
      return true;
    case 'n':
      StoreCount(args, directive.length, sink.Count());
      return true;
    case '%':
      sink.Put(U('%'));
      return true;
    default:
      return false;
  }
}

// --- The driver -----------------------------------------------------------

template <class U>
std::size_t Run(U* out, std::size_t capacity, char const* format, std::va_list* args) {
  cl_Sink<U> sink(out, capacity);
  char const* f = format;
  while (*f) {
    char const* const start = f;
    if (*f++ != '%') {
      sink.PutBytes(start, 1);
      continue;
    }
    st_Directive const directive = ParseDirective(f, args);
    // Unknown (or cut off at the end of the format): copied as written.
    if (!Convert(sink, directive, args)) sink.PutBytes(start, static_cast<std::size_t>(f - start));
  }
  return sink.Finish();
}

}  // namespace

std::size_t FormatText(char* out, std::size_t capacity, char const* format,
                       std::va_list arguments) {
  std::va_list args;
  va_copy(args, arguments);
  std::size_t const length = Run(out, capacity, format, &args);
  va_end(args);
  return length;
}

std::size_t FormatText(unsigned short* out, std::size_t capacity, char const* format,
                       std::va_list arguments) {
  std::va_list args;
  va_copy(args, arguments);
  std::size_t const length = Run(out, capacity, format, &args);
  va_end(args);
  return length;
}

}  // namespace orvan::kernel::detail
