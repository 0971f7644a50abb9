// zlib compression of a whole stream body, from one data stream into another.
// Private to the serializer.
//
// Both directions have two implementations with the same contract and the
// same stored form, one zlib stream (RFC 1950), which either reads back: zlib
// itself (ZlibCompression.cpp, the default), which streams in chunks, and
// libdeflate (LibdeflateCompression.cpp, the build option
// ORVAN_KERNEL_LIBDEFLATE), which works on whole buffers and so also holds
// the compressed bytes and the body at once. Results are zlib's codes in
// both.
#pragma once

#include "RefBase.h"
#include "Serialize/DataStream.h"

namespace orvan::kernel {

/// Size of the input and the output buffer of both directions (zlib), and of
/// each read of a stream that libdeflate needs whole.
constexpr int kCompressionChunk = 0x8000;

/// The memory stream that holds a compressed body while it is written or
/// read: the class the host registered as "cl_MemStream", or the library's
/// own cl_MemoryDataStream when there is none. Never null.
cl_SmartPointer<i_DataStream> CreateBodyStream();

/// True when `head`, the first two bytes of a body, open a zlib stream as
/// this library writes one (deflate, no preset dictionary, valid check bits).
bool StartsAsZlib(unsigned char const head[2]);

/// Inflates one zlib stream read from `source` (from its position on) into
/// `target`. Z_OK when the end of the compressed data was reached, else a
/// zlib error code: Z_DATA_ERROR for damaged or cut data, Z_MEM_ERROR when
/// memory ran out or `target` took fewer bytes than it was given (as a
/// memory stream does past INT_MAX bytes).
int InflateStream(i_DataStream& source, i_DataStream& target, int chunk);

/// Deflates everything `source` yields into one zlib stream (RFC 1950) in
/// `target`, at `level` (-1 is the default, zlib's 6; libdeflate also takes
/// 10 to 12). Z_OK, Z_ERRNO when `target` took fewer bytes than it was given,
/// or a zlib error code (Z_STREAM_ERROR for a level the compressor lacks).
int DeflateStream(i_DataStream& source, i_DataStream& target, int level, int chunk);

}  // namespace orvan::kernel
