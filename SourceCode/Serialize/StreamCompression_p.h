// zlib compression of a whole stream body, from one data stream into another.
// Private to the serializer.
//
// Both directions have two implementations with the same contract and the
// same stored form, one zlib stream (RFC 1950), which either reads back: zlib
// itself (ZlibCompression.cpp, the default), which streams in chunks, and
// libdeflate (LibdeflateCompression.cpp, the build option
// ORVAN_KERNEL_LIBDEFLATE), which works on whole buffers and so also holds
// the compressed bytes and the body at once. Results are zlib's codes in
// both, and kInflateLimitPassed.
//
// Inflating is bounded by a limit that the caller gives. Nothing stored in
// front of a body tells how large it inflates (the end position of the
// header counts compressed bytes), so the bound is kept as the body grows,
// and a body that shrank far better than save data does is measured before
// more of it is kept: a small bomb is refused after a megabyte or so of
// memory instead of after the whole limit (StreamCompression.cpp).
#pragma once

#include "RefBase.h"
#include "Serialize/DataStream.h"

#include <zlib.h>

namespace orvan::kernel {

/// Size of the input and the output buffer of both directions (zlib), and of
/// each read of a stream that libdeflate needs whole.
constexpr int kCompressionChunk = 0x8000;

/// InflateStream's result for a body that would inflate past the limit. No
/// zlib code has this value.
constexpr int kInflateLimitPassed = 100;

/// The memory stream that holds a compressed body while it is written or
/// read: the class the host registered as "cl_MemStream", or the library's
/// own cl_MemoryDataStream when there is none. Never null.
cl_SmartPointer<i_DataStream> CreateBodyStream();

/// True when `head`, the first two bytes of a body, open a zlib stream as
/// this library writes one (deflate, no preset dictionary, valid check bits).
bool StartsAsZlib(unsigned char const head[2]);

/// Inflates one zlib stream read from `source` (from its position on) into
/// `target`, which takes at most `limit` bytes (0 to INT_MAX). Z_OK when the
/// end of the compressed data was reached within the limit;
/// kInflateLimitPassed as soon as the body is known to pass it, with no more
/// than about the limit held (and written into `target`); else a zlib error
/// code: Z_DATA_ERROR for damaged or cut data, Z_MEM_ERROR when memory ran out
/// or `target` took fewer bytes than it was given, Z_ERRNO when `source`
/// could not be put back where it was after a body was measured (zlib
/// reads the rest twice; libdeflate holds it whole and never seeks).
int InflateStream(i_DataStream& source, i_DataStream& target, int chunk, int limit);

/// Deflates everything `source` yields into one zlib stream (RFC 1950) in
/// `target`, at `level` (-1 is the default, zlib's 6; libdeflate also takes
/// 10 to 12). Z_OK, Z_ERRNO when `target` took fewer bytes than it was given,
/// or a zlib error code (Z_STREAM_ERROR for a level the compressor lacks).
int DeflateStream(i_DataStream& source, i_DataStream& target, int level, int chunk);

// The early check that both compressors share (StreamCompression.cpp).

/// Whether a body that grew to `inflated` bytes out of `consumed` compressed
/// ones is to be measured before more of it is kept.
bool ShrankLikeABomb(long long inflated, long long consumed);

/// Runs the rest of the zlib stream in `strm` (initialised, with its input
/// in next_in and avail_in) through zlib without keeping the output, reading
/// further input from `more` (may be null) once that input is used up, and
/// counts the body: `inflated` bytes that came before plus what is left.
/// Z_OK with the count in `total` when the stream ended within `limit`;
/// kInflateLimitPassed as soon as the count passes `limit`; Z_DATA_ERROR for
/// damaged or cut data; Z_MEM_ERROR when memory ran out. Holds two chunks.
int MeasureInflated(z_stream& strm, i_DataStream* more, int chunk, long long inflated,
                    long long limit, long long& total);

}  // namespace orvan::kernel
