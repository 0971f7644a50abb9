#include "string/textformat_p.h"
#include "string/textroutines_p.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>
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
  // Number texts are ASCII: each character becomes the unit of the same value.
  void PutAscii(char const* text, std::size_t n) {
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

template <class U>
void PutPadding(cl_Sink<U>& sink, std::size_t width, std::size_t length) {
  if (width > length) sink.Repeat(U(' '), width - length);
}

// One field: [prefix][zeros][body], padded to the width with spaces, or with
// zeros behind the prefix when the 0 flag applies.
template <class U>
void EmitField(cl_Sink<U>& sink, st_Directive const& directive, char const* prefix, std::size_t zeros,
               char const* body, std::size_t body_length, bool zero_pad_allowed) {
  std::size_t const prefix_length = std::strlen(prefix);
  std::size_t const total = prefix_length + zeros + body_length;
  std::size_t const pad = directive.width > total ? directive.width - total : 0;
  if (directive.left) {
    sink.PutAscii(prefix, prefix_length);
    sink.Repeat(U('0'), zeros);
    sink.PutAscii(body, body_length);
    sink.Repeat(U(' '), pad);
  } else if (directive.zero && zero_pad_allowed) {
    sink.PutAscii(prefix, prefix_length);
    sink.Repeat(U('0'), zeros + pad);
    sink.PutAscii(body, body_length);
  } else {
    sink.Repeat(U(' '), pad);
    sink.PutAscii(prefix, prefix_length);
    sink.Repeat(U('0'), zeros);
    sink.PutAscii(body, body_length);
  }
}

template <class U>
void FormatInteger(cl_Sink<U>& sink, st_Directive const& directive, std::uintmax_t magnitude, bool negative) {
  char const conversion = directive.conversion;
  unsigned const base = conversion == 'o'                                               ? 8
                        : (conversion == 'x' || conversion == 'X' || conversion == 'p') ? 16
                                                                                        : 10;
  char const* const digit_set = conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";

  char digits[72];
  char* const end = digits + sizeof digits;
  char* first = end;
  // With precision 0 the value 0 has no digits at all.
  if (magnitude != 0 || directive.precision != 0) {
    do {
      *--first = digit_set[magnitude % base];
      magnitude /= base;
    } while (magnitude);
  }
  auto const digit_count = static_cast<std::size_t>(end - first);
  std::size_t const precision = directive.precision < 0 ? 1 : static_cast<std::size_t>(directive.precision);
  std::size_t zeros = precision > digit_count ? precision - digit_count : 0;
  // "#o" makes the first digit a 0.
  if (conversion == 'o' && directive.alt && zeros == 0 && (digit_count == 0 || *first != '0')) zeros = 1;

  char prefix[3] = {0, 0, 0};
  bool const is_signed = conversion == 'd' || conversion == 'i';
  if (is_signed) {
    if (negative)
      prefix[0] = '-';
    else if (directive.plus)
      prefix[0] = '+';
    else if (directive.space)
      prefix[0] = ' ';
  } else if ((conversion == 'x' || conversion == 'X' || conversion == 'p') && directive.alt &&
             digit_count != 0 && !(digit_count == 1 && *first == '0')) {
    prefix[0] = '0';
    prefix[1] = conversion == 'X' ? 'X' : 'x';
  }
  EmitField(sink, directive, prefix, zeros, first, digit_count, directive.precision < 0);
}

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

// Inserts `c` at `at` in the text ending at `end` and returns the new end. The
// buffer has room for it (sized with a margin).
char* InsertChar(char* end, char* at, char c) {
  std::memmove(at + 1, at, static_cast<std::size_t>(end - at));
  *at = c;
  return end + 1;
}

template <class F, class U>
void FormatFloating(cl_Sink<U>& sink, st_Directive const& directive, F value) {
  char const conversion = directive.conversion;
  bool const upper = conversion >= 'A' && conversion <= 'Z';
  char const kind = static_cast<char>(LowerUnit(conversion));

  char prefix[4] = {0, 0, 0, 0};
  std::size_t prefix_length = 0;
  if (std::signbit(value))
    prefix[prefix_length++] = '-';
  else if (directive.plus)
    prefix[prefix_length++] = '+';
  else if (directive.space)
    prefix[prefix_length++] = ' ';

  if (std::isinf(value) || std::isnan(value)) {
    char const* body = std::isnan(value) ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
    EmitField(sink, directive, prefix, 0, body, 3, false);
    return;
  }
  F const magnitude = std::fabs(value);
  int const precision = directive.precision;

  // Fixed notation of the largest long double has 4933 integer digits.
  std::size_t const integer_room = sizeof(F) > sizeof(double) ? 4960 : 330;
  std::size_t const precision_room = precision > 0 ? static_cast<std::size_t>(precision) : 0;
  cl_NumberBuffer buffer(integer_room + precision_room + 32);
  if (buffer.Size() == 0) return;
  char* const text = buffer.Data();
  // The last bytes are kept free for an inserted '.'.
  char* const limit = text + buffer.Size() - 2;
  char* end = text;

  if (kind == 'f') {
    end = std::to_chars(text, limit, magnitude, std::chars_format::fixed,
                        precision < 0 ? 6 : precision)
              .ptr;
    if (directive.alt && precision == 0) *end++ = '.';
  } else if (kind == 'e') {
    end = std::to_chars(text, limit, magnitude, std::chars_format::scientific,
                        precision < 0 ? 6 : precision)
              .ptr;
    if (directive.alt && precision == 0) {
      end = InsertChar(end, static_cast<char*>(std::memchr(text, 'e', end - text)), '.');
    }
  } else if (kind == 'g') {
    // C's rule: with P significant digits and X the exponent of the value
    // rounded to them, fixed notation with P-1-X decimals if P > X >= -4,
    // else scientific with P-1; then trailing zeros go unless '#'.
    int const p = precision < 0 ? 6 : (precision == 0 ? 1 : precision);
    end = std::to_chars(text, limit, magnitude, std::chars_format::scientific, p - 1).ptr;
    char const* e = static_cast<char const*>(std::memchr(text, 'e', end - text));
    int exponent = 0;
    if (e) {
      char const* digits = e + 1;
      if (*digits == '+') ++digits;
      std::from_chars(digits, end, exponent);
    }
    if (p > exponent && exponent >= -4) {
      end = std::to_chars(text, limit, magnitude, std::chars_format::fixed, p - 1 - exponent).ptr;
    }
    char* mantissa_end = static_cast<char*>(std::memchr(text, 'e', end - text));
    if (!mantissa_end) mantissa_end = end;
    char* point = static_cast<char*>(std::memchr(text, '.', mantissa_end - text));
    if (!directive.alt) {
      if (point) {
        char* cut = mantissa_end;
        while (cut > point + 1 && cut[-1] == '0') --cut;
        if (cut == point + 1) cut = point;
        std::memmove(cut, mantissa_end, static_cast<std::size_t>(end - mantissa_end));
        end -= mantissa_end - cut;
      }
    } else if (!point) {
      end = InsertChar(end, mantissa_end, '.');
    }
  } else {  // 'a'
    end = precision < 0
              ? std::to_chars(text, limit, magnitude, std::chars_format::hex).ptr
              : std::to_chars(text, limit, magnitude, std::chars_format::hex, precision).ptr;
    if (directive.alt && !std::memchr(text, '.', end - text)) {
      end = InsertChar(end, static_cast<char*>(std::memchr(text, 'p', end - text)), '.');
    }
    prefix[prefix_length++] = '0';
    prefix[prefix_length++] = 'x';
  }
  if (upper) {
    for (char* c = text; c != end; ++c) *c = UpperUnit(*c);
    for (std::size_t i = 0; i < prefix_length; ++i) prefix[i] = UpperUnit(prefix[i]);
  }
  EmitField(sink, directive, prefix, 0, text, static_cast<std::size_t>(end - text), true);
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
    sink.PutAscii(kNull, length);
    if (directive.left) PutPadding(sink, directive.width, length);
    return;
  }
  // Never read beyond the precision: the text need not be terminated there.
  std::size_t length = 0;
  auto const limit = directive.precision < 0 ? SIZE_MAX : static_cast<std::size_t>(directive.precision);
  while (length < limit && text[length]) ++length;
  if (!directive.left) PutPadding(sink, directive.width, length);
  for (std::size_t i = 0; i < length; ++i) {
    if constexpr (std::is_same_v<U, char>) {
      if constexpr (std::is_same_v<C, char>) {
        sink.Put(text[i]);
      } else {
        auto const code = static_cast<std::uint32_t>(text[i]);
        sink.Put(code < 256 ? static_cast<char>(static_cast<unsigned char>(code)) : kUnconvertible);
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

template <class U>
std::size_t Run(U* out, std::size_t capacity, char const* format, std::va_list* args) {
  cl_Sink<U> sink(out, capacity);
  char const* f = format;
  while (*f) {
    if (*f != '%') {
      sink.Put(static_cast<U>(static_cast<unsigned char>(*f)));
      ++f;
      continue;
    }
    char const* const start = f++;
    st_Directive directive;
    for (;; ++f) {
      if (*f == '-')
        directive.left = true;
      else if (*f == '+')
        directive.plus = true;
      else if (*f == ' ')
        directive.space = true;
      else if (*f == '#')
        directive.alt = true;
      else if (*f == '0')
        directive.zero = true;
      else if (*f == '\'')
        continue;
      else
        break;
    }
    if (*f == '*') {
      int const width = va_arg(*args, int);
      if (width < 0) {
        directive.left = true;
        directive.width = width == INT_MIN ? static_cast<std::size_t>(INT_MAX) + 1
                                      : static_cast<std::size_t>(-width);
      } else {
        directive.width = static_cast<std::size_t>(width);
      }
      ++f;
    } else {
      directive.width = static_cast<std::size_t>(ReadNumber(f));
    }
    if (*f == '.') {
      ++f;
      if (*f == '*') {
        int const precision = va_arg(*args, int);
        directive.precision = precision < 0 ? -1 : precision;
        ++f;
      } else {
        directive.precision = ReadNumber(f);
      }
    }
    switch (*f) {
      case 'h':
        ++f;
        if (*f == 'h')
          ++f, directive.length = en_Length::HH;
        else
          directive.length = en_Length::H;
        break;
      case 'l':
        ++f;
        if (*f == 'l')
          ++f, directive.length = en_Length::LL;
        else
          directive.length = en_Length::L;
        break;
      case 'q':
        ++f, directive.length = en_Length::LL;
        break;
      case 'j':
        ++f, directive.length = en_Length::J;
        break;
      case 'z':
        ++f, directive.length = en_Length::Z;
        break;
      case 't':
        ++f, directive.length = en_Length::T;
        break;
      case 'L':
        ++f, directive.length = en_Length::BigL;
        break;
      default:
        break;
    }
    directive.conversion = *f;
    if (*f) ++f;
    switch (directive.conversion) {
      case 'd':
      case 'i': {
        std::intmax_t const value = FetchSigned(args, directive.length);
        std::uintmax_t const magnitude =
            value < 0 ? 0 - static_cast<std::uintmax_t>(value) : static_cast<std::uintmax_t>(value);
        FormatInteger(sink, directive, magnitude, value < 0);
        break;
      }
      case 'u':
      case 'o':
      case 'x':
      case 'X':
        FormatInteger(sink, directive, FetchUnsigned(args, directive.length), false);
        break;
      case 'p': {
        void* const pointer = va_arg(*args, void*);
        if (!pointer) {
          EmitField(sink, directive, "", 0, "(nil)", 5, false);
        } else {
          directive.alt = true;
          FormatInteger(sink, directive, reinterpret_cast<std::uintptr_t>(pointer), false);
        }
        break;
      }
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        if (directive.length == en_Length::BigL)
          FormatFloating(sink, directive, va_arg(*args, long double));
        else
          FormatFloating(sink, directive, va_arg(*args, double));
        break;
      case 'c':
        if constexpr (std::is_same_v<U, char>) {
          if (directive.length == en_Length::L) {
            auto const code = static_cast<std::uint32_t>(va_arg(*args, std::wint_t));
            EmitChar(
                sink, directive,
                code < 256 ? static_cast<char>(static_cast<unsigned char>(code)) : kUnconvertible);
          } else {
            EmitChar(sink, directive, static_cast<char>(va_arg(*args, int)));
          }
        } else {
          int const code = va_arg(*args, int);
          EmitChar(sink, directive,
                   directive.length == en_Length::H ? ConvertByte(static_cast<char>(code))
                                               : static_cast<U>(code));
        }
        break;
      case 's':
        if constexpr (std::is_same_v<U, char>) {
          if (directive.length == en_Length::L)
            EmitText(sink, directive, va_arg(*args, wchar_t const*));
          else
            EmitText(sink, directive, va_arg(*args, char const*));
        } else {
          if (directive.length == en_Length::H)
            EmitText(sink, directive, va_arg(*args, char const*));
          else
            EmitText(sink, directive, va_arg(*args, unsigned short const*));
        }
        break;
      case 'n':
        StoreCount(args, directive.length, sink.Count());
        break;
      case '%':
        sink.Put(U('%'));
        break;
      default:
        // Unknown (or cut off at the end of the format): copied as written.
        for (char const* c = start; c != f; ++c) {
          sink.Put(static_cast<U>(static_cast<unsigned char>(*c)));
        }
        break;
    }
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
