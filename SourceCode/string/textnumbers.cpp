// Number parsing and number texts of the strings, free of the process locale
// (std::from_chars and std::to_chars never consult it).
#include "string/textroutines_p.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <system_error>

namespace orvan::kernel::detail {
namespace {

// isspace of the "C" locale.
bool IsCSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) {
  return IsDecimalDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// std::from_chars reports a magnitude that does not fit a double without a
// value; strtod gives HUGE_VAL for too large and 0 for too small. Which of the
// two it was follows from the order of magnitude of the number text at `p`:
// the position of its first significant digit, moved by the exponent.
bool OrderIsPositive(char const* p, bool hex) {
  long long order = 0;  // in digits; hexadecimal digits weigh 4 binary places
  bool significant = false;
  auto const isDigit = [hex](char c) { return hex ? IsHexDigit(c) : IsDecimalDigit(c); };
  int const weight = hex ? 4 : 1;
  for (; isDigit(*p); ++p) {
    if (significant)
      order += weight;
    else if (*p != '0')
      significant = true, order = weight;
  }
  if (*p == '.') {
    for (++p; isDigit(*p); ++p) {
      if (significant) continue;
      if (*p != '0')
        significant = true;
      else
        order -= weight;
    }
  }
  if (!significant) return false;
  char const marker = hex ? 'p' : 'e';
  if (*p == marker || *p == marker - 32) {
    ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    long long exponent = 0;
    for (; IsDecimalDigit(*p); ++p) {
      if (exponent < 1000000000) exponent = exponent * 10 + (*p - '0');
    }
    order += negative ? -exponent : exponent;
  }
  return order > 0;
}

}  // namespace

double ParseDouble(char const* text) {
  char const* p = text;
  while (IsCSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // from_chars takes a minus sign of its own; strtod takes one sign only.
  if (*p == '-') return 0.0;

  char const* const end = p + std::strlen(p);
  bool const hex = p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
                   (IsHexDigit(p[2]) || (p[2] == '.' && IsHexDigit(p[3])));
  char const* const number = hex ? p + 2 : p;
  // strtod reads a binary exponent only where digits follow its one sign;
  // otherwise the number ends before the "p". from_chars must not be shown
  // such an exponent: libstdc++ takes "p+-70" as "p-70".
  char const* last = end;
  if (hex) {
    char const* q = number;
    while (IsHexDigit(*q) || *q == '.') ++q;
    if (*q == 'p' || *q == 'P') {
      char const* digits = q + 1;
      if (*digits == '+' || *digits == '-') ++digits;
      if (!IsDecimalDigit(*digits)) last = q;
    }
  }
  double value = 0.0;
  auto const result = std::from_chars(number, last, value,
                                      hex ? std::chars_format::hex : std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range) {
    value = OrderIsPositive(number, hex) ? HUGE_VAL : 0.0;
  } else if (result.ec != std::errc()) {
    value = 0.0;
  }
  return negative ? -value : value;
}

int ParseInt(char const* text) {
  char const* p = text;
  while (IsCSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // Accumulates the magnitude until it passes the int range, then saturates.
  long long magnitude = 0;
  for (; IsDecimalDigit(*p); ++p) {
    if (magnitude <= static_cast<long long>(INT_MAX) + 1) magnitude = magnitude * 10 + (*p - '0');
  }
  if (negative) {
    return magnitude > static_cast<long long>(INT_MAX) + 1 ? INT_MIN : static_cast<int>(-magnitude);
  }
  return magnitude > INT_MAX ? INT_MAX : static_cast<int>(magnitude);
}

std::size_t FormatIntText(int value, char (&out)[kNumberTextSize]) {
  auto const result = std::to_chars(out, out + kNumberTextSize - 1, value);
  *result.ptr = 0;
  return static_cast<std::size_t>(result.ptr - out);
}

std::size_t FormatFloatText(float value, char (&out)[kNumberTextSize]) {
  double const wide = value;
  char* p = out;
  if (std::signbit(wide)) *p++ = '-';
  if (std::isnan(wide) || std::isinf(wide)) {
    std::memcpy(p, std::isnan(wide) ? "nan" : "inf", 4);
    return static_cast<std::size_t>(p - out) + 3;
  }
  auto const result =
      std::to_chars(p, out + kNumberTextSize - 1, std::fabs(wide), std::chars_format::fixed, 6);
  *result.ptr = 0;
  return static_cast<std::size_t>(result.ptr - out);
}

}  // namespace orvan::kernel::detail
