/*
 * Inflates a zlib stream into a vector piece by piece, and tests whether two bytes can open such a
 * stream. The loop hands zlib a slice of input, grows the output by at most 64 KiB, lets zlib fill
 * it and trims what was not used. It ends at the end of the stream, at the limit, or on damaged or
 * missing input. On failure the output keeps what was inflated up to then, and the result says
 * why.
 */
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

st_InflateResult InflateBody(std::uint8_t const* data, std::size_t size, std::size_t limit,
                             std::vector<std::uint8_t>& out,
                             void (*progress)(void* context, std::size_t done, std::size_t total),
                             void* context) {
  st_InflateResult result;
  out.clear();
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) {
    result.problem = "zlib could not be initialised";
    return result;
  }
  constexpr std::size_t kChunk = 1 << 16;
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
    if (out.size() >= limit) {
      result.problem = "the inflated body would exceed " + std::to_string(limit) + " bytes";
      break;
    }
    // The test above leaves at least one byte of room. With a limit of 100000, a first piece of
    // 65536 bytes leaves 34464 for the second.
    std::size_t const room = std::min(kChunk, limit - out.size());
    std::size_t const before = out.size();
    out.resize(before + room);
    // Set anew on each round, because the resize may have moved the buffer.
    zs.next_out = out.data() + before;
    zs.avail_out = static_cast<uInt>(room);
    bool const hadInput = zs.avail_in > 0;
    status = inflate(&zs, Z_NO_FLUSH);
    out.resize(before + (room - zs.avail_out));
    if (progress) progress(context, fed - zs.avail_in, size);
    if (status == Z_NEED_DICT || status == Z_DATA_ERROR || status == Z_MEM_ERROR ||
        status == Z_STREAM_ERROR) {
      // Z_NEED_DICT is a positive status, not an error code, so it is reported as the data error
      // it amounts to here: no dictionary is ever supplied.
      result.problem = "damaged compressed data (zlib error " +
                       std::to_string(status == Z_NEED_DICT ? Z_DATA_ERROR : status) + ")";
      break;
    }
    // Z_BUF_ERROR only says that this call made no progress. It is final when the call had no
    // input and none is left to feed; without this exit, a stream cut short would keep the loop
    // running for ever.
    if (status == Z_BUF_ERROR && !hadInput && fed >= size) {
      result.problem = "the compressed data ends before the end of its zlib stream";
      break;
    }
  }
  // What zlib left unread is subtracted, so bytes after the end of the stream do not count as
  // consumed.
  result.consumed = fed - zs.avail_in;
  inflateEnd(&zs);
  result.ok = status == Z_STREAM_END && result.problem.empty();
  if (!result.ok && result.problem.empty())
    result.problem = "the compressed data ends before the end of its zlib stream";
  out.shrink_to_fit();
  return result;
}

}  // namespace orvan::save
