/*
 * Pins two hash functions to exact results: Fnv1a64 to known digests, through its C-string and its
 * pointer-and-length form, and HashInRuns to the slot layout of a run.
 */
#include "containers/Hash_p.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace orvan::kernel::detail {
namespace {

// The published FNV-1a test values; the names of shared objects depend on them.
TEST(Hash, Fnv1a64MatchesThePublishedValues) {
  struct st_Case {
    char const* text;
    std::uint64_t hash;
  };
  for (st_Case const& c : {st_Case{"", 0xCBF29CE484222325ull}, st_Case{"a", 0xAF63DC4C8601EC8Cull},
                           st_Case{"foobar", 0x85944171F73967E8ull}}) {
    EXPECT_EQ(Fnv1a64(c.text), c.hash) << c.text;
    EXPECT_EQ(Fnv1a64(reinterpret_cast<unsigned char const*>(c.text), std::strlen(c.text)), c.hash)
        << c.text;
  }
}

TEST(Hash, KeysOfOneRunTakeNeighbouringSlotsOfOneBlock) {
  std::size_t const first = HashInRuns(7, 0);
  for (std::uint64_t offset = 1; offset < 256; ++offset) {
    std::size_t const at = HashInRuns(7, offset);
    EXPECT_EQ(at & ~std::size_t{0xFF}, first & ~std::size_t{0xFF}) << offset;
    // The slot wraps inside its block: if the first slot ends in 0xF0, offset 0x20 has to give
    // 0x10 of that block, not a slot of the next.
    EXPECT_EQ(at & 0xFF, (first + offset) & 0xFF) << offset;
  }
  EXPECT_NE(HashInRuns(8, 0) & ~std::size_t{0xFF}, first & ~std::size_t{0xFF});
}

}  // namespace
}  // namespace orvan::kernel::detail
