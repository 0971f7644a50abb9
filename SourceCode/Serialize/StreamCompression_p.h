// zlib compression of a whole stream body, from one data stream into another.
// Private to the serializer.
#pragma once

namespace orvan::kernel {

class i_DataStream;

/// Size of the input and the output buffer of both directions.
constexpr int kCompressionChunk = 0x8000;

/// Inflates one zlib stream read from `source` (from its position on) into
/// `target`. Z_OK when the end of the compressed data was reached, else a
/// zlib error code (Z_DATA_ERROR for damaged or cut data).
int InflateStream(i_DataStream& source, i_DataStream& target, int chunk);

/// Deflates everything `source` yields into one zlib stream (RFC 1950) in
/// `target`, at `level` (-1 is zlib's default). Z_OK, Z_ERRNO when `target`
/// took fewer bytes than it was given, or a zlib error code.
int DeflateStream(i_DataStream& source, i_DataStream& target, int level, int chunk);

}  // namespace orvan::kernel
