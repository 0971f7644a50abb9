// Layer: serialization. How a stored number becomes bytes: private to the library.
//
// The one statement of the number encoding that the reference encoding
// (StreamEncoding.cpp) and the memory stream's in-place fast path
// (MemoryDataStream.cpp) both use, so that the two can never write different
// bytes. Every number is stored as the unsigned word of its own size, with its
// bits (two's complement for the integers, IEEE-754 for the floats), least
// significant byte first, packed by shifts so that the stored form is the same
// on any host. A bool is stored as 1 or 0, and any nonzero byte reads as true.
#pragma once

#include <bit>
#include <cstdint>
#include <type_traits>

namespace orvan::kernel::encoding::words {

template <class T>
using Word = std::conditional_t<
    sizeof(T) == 1, std::uint8_t,
    std::conditional_t<sizeof(T) == 2, std::uint16_t,
                       std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;

template <class U>
void Pack(unsigned char* out, U word) {
  for (unsigned i = 0; i < sizeof(U); ++i) out[i] = static_cast<unsigned char>(word >> (8 * i));
}

template <class U>
U Unpack(unsigned char const* in) {
  U word = 0;
  for (unsigned i = 0; i < sizeof(U); ++i) word |= static_cast<U>(static_cast<U>(in[i]) << (8 * i));
  return word;
}

template <class T>
Word<T> ToWord(T value) {
  if constexpr (std::is_same_v<T, bool>) {
    return static_cast<Word<T>>(value ? 1 : 0);
  } else {
    return std::bit_cast<Word<T>>(value);
  }
}

template <class T>
T FromWord(Word<T> word) {
  if constexpr (std::is_same_v<T, bool>) {
    return word != 0;
  } else {
    return std::bit_cast<T>(word);
  }
}

}  // namespace orvan::kernel::encoding::words
