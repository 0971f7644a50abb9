// Bounded inflating of a compressed save body.
//
// The inspector keeps an inflater of its own rather than the library's: the
// library's is internal (the shared kernel exports only its public API), it
// works between data streams whose sizes are ints, and in the libdeflate
// build it inflates whole buffers and hands out nothing of a damaged body,
// where the inspector shows what inflated before the damage, tells how many
// bytes the zlib stream took (to report bytes after it) and reports progress
// as it goes, the same in either build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvan::save {

struct st_InflateResult {
  bool ok = false;
  /// Bytes of the input that the zlib stream took, trailer included.
  std::size_t consumed = 0;
  /// Why it failed: damaged data, data cut short, or the limit.
  std::string problem;
};

/// Inflates one zlib stream (RFC 1950) from `data[0, size)` into `out`, which
/// never grows beyond `limit` bytes: a body that would is refused, so a small
/// hostile file cannot make the tool take memory it never stated it needs.
/// `progress` (may be null) is called with the input bytes taken so far.
st_InflateResult InflateBody(std::uint8_t const* data, std::size_t size, std::size_t limit,
                             std::vector<std::uint8_t>& out,
                             void (*progress)(void* context, std::size_t done, std::size_t total),
                             void* context);

/// True when `head`, the first two bytes of a body, open a zlib stream
/// (deflate, window at most 32 KiB, no preset dictionary, valid check bits).
bool StartsAsZlib(std::uint8_t const* head, std::size_t size);

}  // namespace orvan::save
