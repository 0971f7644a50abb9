// printf-style formatting for the strings, independent of the process locale.
// Private to the string folder.
//
// The strings' Format operations must give the runtime's "C"-locale text (a
// point as decimal separator, no grouping) even when the host has set another
// locale, and the 16-bit strings need a formatter over 16-bit code units that
// the C library does not have on platforms with a 32-bit wchar_t. Floating
// conversions use std::to_chars, which is exact and locale-free.
//
// Supported: the flags - + space # 0 (' is accepted and ignored: the "C" locale
// groups nothing), width and precision as digits or *, the length modifiers
// hh h l ll j z t L (q as ll), and the conversions d i u o x X c s p n % f F e E
// g G a A. %p prints "0x" and lower-case hex digits, or "(nil)"; a null %s
// prints "(null)". Positional arguments (%1$d) are not supported. An unknown
// conversion is copied to the output as written.
//
// Text arguments:
// - 8-bit output: %s takes char const*, %ls a wchar_t const*, %c an int, %lc a
//   wint_t; a wide character below 256 becomes the byte of that value, any
//   other becomes '?'.
// - 16-bit output: %s and %ls take a 16-bit text (unsigned short const*) and %c
//   and %lc a 16-bit code unit, as the 16-bit formatting of the 32-bit
//   Windows runtime does; %hs takes an 8-bit text and %hc an 8-bit character,
//   each byte becoming the code unit of the same value. All literal characters
//   of the (8-bit) format become the code unit of the same value.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace orvan::kernel::detail {

/// Writes at most `capacity` - 1 units of the formatted text and a terminator
/// (nothing when `capacity` is 0) and returns the length of the whole text, so
/// a caller can size a buffer and format again. `arguments` is read through a
/// copy and stays usable for a second call.
std::size_t FormatText(char* out, std::size_t capacity, char const* format, std::va_list arguments);
std::size_t FormatText(unsigned short* out, std::size_t capacity, char const* format,
                       std::va_list arguments);

}  // namespace orvan::kernel::detail
