// The zlib compressor of stream bodies: the default. It streams in chunks, so
// that neither direction holds more than the body and two chunk buffers (and
// two more while a body that shrank like a bomb is measured).
#include "Serialize/StreamCompression_p.h"
#include "debug.h"

#include <memory>

namespace orvan::kernel {

namespace {

// Drains zlib's output for the input it holds: runs `step` (one inflate or
// deflate call) with an empty output block until a call leaves room in the
// block, handing what each call produced to `take`. Returns the last result
// of `step`, or at once a result that `failed` rejects or a code other than
// Z_OK that `take` gives back.
template <class Step, class Failed, class Take>
int Drain(z_stream& strm, unsigned char* out, int chunk, Step step, Failed failed, Take take) {
  int ret = Z_OK;
  do {
    strm.avail_out = static_cast<uInt>(chunk);
    strm.next_out = out;
    ret = step();
    ORVAN_ASSERT(ret != Z_STREAM_ERROR);
    if (failed(ret)) return ret;
    int const have = chunk - static_cast<int>(strm.avail_out);
    if (have > 0) {
      int const taken = take(out, have);
      if (taken != Z_OK) return taken;
    }
  } while (strm.avail_out == 0);
  return ret;
}

bool IsInflateError(int ret) {
  return ret == Z_DATA_ERROR || ret == Z_MEM_ERROR || ret == Z_STREAM_ERROR;
}

// Whether the body, `inflated` bytes so far, could still pass `limit` with
// the `unused` bytes zlib holds and what `source` has left: deflate codes at
// most 258 bytes in 2 bits, so with room for block headers no compressed byte
// inflates to more than 1040. The bound only shrinks as the body grows. An
// unknown length could pass anything.
bool CouldPass(i_DataStream& source, long long unused, long long inflated, long long limit) {
  constexpr long long kMostInflatedPerByte = 1040;
  int const length = source.GetLength();
  int const at = source.Tell();
  if (length < 0 || at < 0 || at > length) return true;
  return inflated + (unused + length - at) * kMostInflatedPerByte > limit;
}

// Measures the rest of the body with a copy of the inflater and puts `source`
// back where it was: Z_OK when the body ends within `limit`, else what
// MeasureInflated found (the real pass would meet the same) or Z_ERRNO when
// `source` cannot be put back. A copy that cannot be made measures nothing;
// the limit still holds as the body grows.
int MeasureRest(z_stream& strm, i_DataStream& source, int chunk, long long inflated,
                long long limit) {
  int const at = source.Tell();
  if (at < 0) return Z_OK;
  z_stream probe{};
  if (inflateCopy(&probe, &strm) != Z_OK) return Z_OK;
  long long total = 0;
  int const measured = MeasureInflated(probe, &source, chunk, inflated, limit, total);
  inflateEnd(&probe);
  if (measured != Z_OK) return measured;
  return source.Seek(at) && source.Tell() == at ? Z_OK : Z_ERRNO;
}

}  // namespace

int InflateStream(i_DataStream& source, i_DataStream& target, int chunk, int limit) {
  auto in = std::make_unique<unsigned char[]>(chunk);
  auto out = std::make_unique<unsigned char[]>(chunk);
  z_stream strm{};
  int ret = inflateInit(&strm);
  if (ret != Z_OK) return ret;

  long long inflated = 0;
  long long read = 0;
  bool measured = false;
  int rest = Z_OK;
  // Checked as each output block comes, before the target takes it: one
  // block of input can inflate to a thousand blocks of output.
  auto const take = [&](unsigned char* data, int have) {
    if (have > limit - inflated) return kInflateLimitPassed;
    // Judged once: afterwards the body is known to end within the limit, or
    // that it cannot pass it.
    if (!measured && ShrankLikeABomb(inflated + have, read - strm.avail_in)) {
      measured = true;
      if (CouldPass(source, strm.avail_in, inflated + have, limit)) {
        rest = MeasureRest(strm, source, chunk, inflated + have, limit);
        if (rest != Z_OK) return rest;
      }
    }
    // The target is memory: a write it cannot take means memory ran out.
    if (target.WriteBuffer(data, have) != have) return Z_MEM_ERROR;
    inflated += have;
    return Z_OK;
  };
  do {
    int const got = source.ReadBuffer(in.get(), chunk);
    if (got <= 0) break;
    read += got;
    strm.avail_in = static_cast<uInt>(got);
    strm.next_in = in.get();
    ret = Drain(
        strm, out.get(), chunk,
        [&strm] {
          int const step = inflate(&strm, Z_NO_FLUSH);
          return step == Z_NEED_DICT ? Z_DATA_ERROR : step;
        },
        IsInflateError, take);
    if (ret == Z_STREAM_END) break;
    if (IsInflateError(ret) || ret == kInflateLimitPassed || rest != Z_OK) {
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
        strm, out.get(), chunk, [&strm, flush] { return deflate(&strm, flush); },
        [](int) { return false; },
        [&target](unsigned char* data, int have) {
          return target.WriteBuffer(data, have) == have ? Z_OK : Z_ERRNO;
        });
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
