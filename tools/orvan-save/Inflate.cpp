#include "Inflate.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace orvan::save {

bool StartsAsZlib(std::uint8_t const* head, std::size_t size) {
  if (size < 2) return false;
  unsigned const cmf = head[0];
  unsigned const flg = head[1];
  // The two bytes read as one big-endian number must be divisible by 31. For 0x78 0x9C the method
  // is 8, the window field is 7, the dictionary bit is clear, and 0x789C = 30876 = 31 * 996, so
  // they pass.
  return (cmf & 0x0F) == 8 && (cmf >> 4) <= 7 && (flg & 0x20) == 0 && ((cmf << 8) | flg) % 31 == 0;
}

namespace {

constexpr std::size_t kChunk = 1 << 16;

using t_Progress = void (*)(void* context, std::size_t done, std::size_t total);

// One run of zlib over the input. With `target` null the output goes into a
// scratch chunk and is only counted; otherwise into `target`, which has room
// for `limit` bytes. Stops after `limit` bytes or one byte more, whichever
// the stream reaches first; `produced` says how many there were.
st_InflateResult Run(std::uint8_t const* data, std::size_t size, std::size_t limit,
                     std::uint8_t* target, std::size_t& produced, t_Progress progress,
                     void* context, std::size_t progressBase, std::size_t progressTotal) {
  st_InflateResult result;
  produced = 0;
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) {
    result.problem = "zlib could not be initialised";
    return result;
  }
  std::uint8_t scratch[kChunk];
  // zlib counts in uInt: the input is fed in slices that fit one.
  std::size_t fed = 0;
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    if (zs.avail_in == 0 && fed < size) {
      std::size_t const slice = std::min<std::size_t>(size - fed, UINT_MAX / 2);
      zs.next_in = const_cast<Bytef*>(data + fed);
      zs.avail_in = static_cast<uInt>(slice);
      fed += slice;
    }
    if (produced > limit || (target && produced == limit)) {
      result.problem = "the inflated body would exceed " + std::to_string(limit) + " bytes";
      break;
    }
    // Counting, one byte past the limit tells a body that is longer.
    std::size_t const room = target ? std::min(kChunk, limit - produced) : kChunk;
    zs.next_out = target ? target + produced : scratch;
    zs.avail_out = static_cast<uInt>(room);
    bool const hadInput = zs.avail_in > 0;
    status = inflate(&zs, Z_NO_FLUSH);
    produced += room - zs.avail_out;
    if (progress) progress(context, progressBase + fed - zs.avail_in, progressTotal);
    if (status == Z_NEED_DICT || status == Z_DATA_ERROR || status == Z_MEM_ERROR ||
        status == Z_STREAM_ERROR) {
      result.problem = "damaged compressed data (zlib error " +
                       std::to_string(status == Z_NEED_DICT ? Z_DATA_ERROR : status) + ")";
      break;
    }
    if (status == Z_BUF_ERROR && !hadInput && fed >= size) {
      result.problem = "the compressed data ends before the end of its zlib stream";
      break;
    }
  }
  if (status == Z_STREAM_END && produced > limit)
    result.problem = "the inflated body would exceed " + std::to_string(limit) + " bytes";
  result.consumed = fed - zs.avail_in;
  inflateEnd(&zs);
  result.ok = status == Z_STREAM_END && result.problem.empty();
  if (!result.ok && result.problem.empty())
    result.problem = "the compressed data ends before the end of its zlib stream";
  return result;
}

}  // namespace

st_InflateResult InflateBody(std::uint8_t const* data, std::size_t size, std::size_t limit,
                             std::vector<std::uint8_t>& out, t_Progress progress, void* context) {
  out.clear();
  out.shrink_to_fit();
  // The body's size is found first, by inflating into a scratch chunk, and
  // then exactly that much is allocated and inflated into: a growing buffer
  // would hold up to three times the body while it moves.
  std::size_t produced = 0;
  st_InflateResult const counted =
      Run(data, size, limit, nullptr, produced, progress, context, 0, 2 * size);
  std::size_t const keep = std::min(produced, limit);
  out.resize(keep);
  if (keep > 0) {
    // The same bytes inflate to the same body; what the first run found
    // (its problem, the input it took) is the result.
    Run(data, size, keep, out.data(), produced, progress, context, size, 2 * size);
    out.resize(produced);
  }
  return counted;
}

}  // namespace orvan::save
