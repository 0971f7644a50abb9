// The zlib compressor of stream bodies: the default. It streams in chunks, so
// that neither direction holds more than the body and two chunk buffers.
#include "Serialize/StreamCompression_p.h"
#include "debug.h"

#include <zlib.h>

#include <memory>

namespace orvan::kernel {

namespace {

// Drains zlib's output for the input it holds: runs `step` (one inflate or
// deflate call) with an empty output block until a call leaves room in the
// block, handing what each call produced to `target`. Returns the last
// result of `step`, or at once a result that `failed` rejects, or `refused`
// when the target took fewer bytes than it was given.
template <class Step, class Failed>
int Drain(z_stream& strm, unsigned char* out, int chunk, i_DataStream& target, int refused,
          Step step, Failed failed) {
  int ret = Z_OK;
  do {
    strm.avail_out = static_cast<uInt>(chunk);
    strm.next_out = out;
    ret = step();
    ORVAN_ASSERT(ret != Z_STREAM_ERROR);
    if (failed(ret)) return ret;
    int const have = chunk - static_cast<int>(strm.avail_out);
    if (have > 0 && target.WriteBuffer(out, have) != have) return refused;
  } while (strm.avail_out == 0);
  return ret;
}

bool IsInflateError(int ret) {
  return ret == Z_DATA_ERROR || ret == Z_MEM_ERROR || ret == Z_STREAM_ERROR;
}

}  // namespace

int InflateStream(i_DataStream& source, i_DataStream& target, int chunk) {
  auto in = std::make_unique<unsigned char[]>(chunk);
  auto out = std::make_unique<unsigned char[]>(chunk);
  z_stream strm{};
  int ret = inflateInit(&strm);
  if (ret != Z_OK) return ret;

  do {
    int const got = source.ReadBuffer(in.get(), chunk);
    if (got <= 0) break;
    strm.avail_in = static_cast<uInt>(got);
    strm.next_in = in.get();
    // The target is memory: a write it cannot take means memory ran out.
    ret = Drain(
        strm, out.get(), chunk, target, Z_MEM_ERROR,
        [&strm] {
          int const step = inflate(&strm, Z_NO_FLUSH);
          return step == Z_NEED_DICT ? Z_DATA_ERROR : step;
        },
        IsInflateError);
    if (IsInflateError(ret)) {
      inflateEnd(&strm);
      return ret;
    }
  } while (ret != Z_STREAM_END);

  inflateEnd(&strm);
  return ret == Z_STREAM_END ? Z_OK : Z_DATA_ERROR;
}

int DeflateStream(i_DataStream& source, i_DataStream& target, int level, int chunk) {
  auto in = std::make_unique<unsigned char[]>(chunk);
  auto out = std::make_unique<unsigned char[]>(chunk);
  z_stream strm{};
  int ret = deflateInit(&strm, level);
  if (ret != Z_OK) return ret;

  int flush = Z_NO_FLUSH;
  do {
    int const got = source.ReadBuffer(in.get(), chunk);
    flush = got <= 0 ? Z_FINISH : Z_NO_FLUSH;
    strm.avail_in = got > 0 ? static_cast<uInt>(got) : 0;
    strm.next_in = in.get();
    // deflate itself never answers Z_ERRNO, so it can stand for the refusal.
    ret = Drain(
        strm, out.get(), chunk, target, Z_ERRNO, [&strm, flush] { return deflate(&strm, flush); },
        [](int) { return false; });
    if (ret == Z_ERRNO) {
      deflateEnd(&strm);
      return Z_ERRNO;
    }
    ORVAN_ASSERT(strm.avail_in == 0);
  } while (flush != Z_FINISH);
  ORVAN_ASSERT(ret == Z_STREAM_END);

  deflateEnd(&strm);
  return Z_OK;
}

}  // namespace orvan::kernel
