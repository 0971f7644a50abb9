// The library's hash functions, one per purpose, and the constants they share.
// Private to the library. Nothing here is stored: a save holds none of these
// values, but the named shared objects of the threading layer are found by
// the two name hashes, so every process of one host must compute them alike.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvan::kernel::detail {

/// 2^32 and 2^64 divided by the golden ratio, odd: a multiplication by one
/// spreads keys that differ in their low bits over the high bits.
inline constexpr std::uint32_t kGoldenRatio32 = 0x9E3779B1u;
inline constexpr std::uint64_t kGoldenRatio64 = 0x9E3779B97F4A7C15ull;

inline constexpr std::uint64_t kFnvOffset64 = 0xCBF29CE484222325ull;
inline constexpr std::uint64_t kFnvPrime64 = 0x100000001B3ull;

/// FNV-1a over `size` bytes.
inline std::uint64_t Fnv1a64(unsigned char const* bytes, std::size_t size) {
  std::uint64_t hash = kFnvOffset64;
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * kFnvPrime64;
  return hash;
}

/// FNV-1a over the bytes of a terminated text, without its terminator.
inline std::uint64_t Fnv1a64(char const* text) {
  std::uint64_t hash = kFnvOffset64;
  for (auto const* p = reinterpret_cast<unsigned char const*>(text); *p; ++p) {
    hash = (hash ^ *p) * kFnvPrime64;
  }
  return hash;
}

/// Folds the high bits of an FNV-1a value into its low ones, which alone pick
/// a table's slot: FNV-1a's last byte reaches the low bits only through one
/// multiplication.
inline std::uint64_t FoldHigh64(std::uint64_t hash) {
  hash ^= hash >> 33;
  hash *= 0xFF51AFD7ED558CCDull;
  hash ^= hash >> 33;
  return hash;
}

/// A multiply-rotate hash with a strong finaliser; unrelated in structure to
/// FNV-1a, so that one collision of one does not make one of the other.
inline std::uint64_t MixHash64(unsigned char const* bytes, std::size_t size) {
  std::uint64_t hash = kGoldenRatio64 ^ size;
  for (std::size_t i = 0; i < size; ++i) {
    hash = (hash ^ bytes[i]) * 0xFF51AFD7ED558CCDull;
    hash = (hash << 31) | (hash >> 33);
  }
  hash ^= hash >> 33;
  hash *= 0xC4CEB9FE1A85EC53ull;
  hash ^= hash >> 33;
  return hash;
}

/// The home of a key that belongs to a run of neighbouring keys (the
/// objects of one memory page, the identifiers of one run of 256): the keys
/// of one run land in one block of 256 slots, in the order of their
/// `offset`, and the runs are spread over the blocks by a multiplicative
/// hash. The place within the block is turned by the run's hash, so that keys
/// at the same offset of many runs do not all pile up at a block's first
/// slot. Mask the result with the table's size less one.
inline std::size_t HashInRuns(std::uint64_t run, std::uint64_t offset) {
  std::uint64_t const spread = (run * kGoldenRatio64) >> 16;
  return static_cast<std::size_t>((spread & ~std::uint64_t{0xFF}) | ((offset + spread) & 0xFF));
}

}  // namespace orvan::kernel::detail
