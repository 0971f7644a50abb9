// The reference byte encoding of the typed data-stream operations.
//
// The library's memory stream (cl_MemoryDataStream, which buffers a
// compressed body) and the host-side streams of orvan_streams forward every
// typed operation here, so they all write and read exactly the same bytes; a
// host that writes a data stream of its own can do the same. The functions
// reach the stream only through its raw slots (ReadBuffer, WriteBuffer,
// GetLength, Tell, Seek). The layout of each value is listed in
// streams/README.md.
//
// Contract of every Read function:
//  - true only when the whole value was read;
//  - on false the output is 0, false or empty, and the stream has been moved to
//    the end of its data (a failed read never moves backwards and never reads
//    past the end), so that every later read fails as well;
//  - a stored count that is negative, or larger than the bytes the stream says
//    it still holds, fails before anything is allocated for it. A stream that
//    cannot tell its length (GetLength() == -1) gets memory only as its bytes
//    actually arrive.
//
// Writes report false when the stream took fewer bytes than the value has; the
// part that was taken stays written.
#pragma once

#include "orvan_kernel_export.h"

#include <cstdint>

namespace orvan::kernel {

class cl_String;
class cl_UnicodeString;
class i_DataStream;

namespace encoding {

ORVAN_KERNEL_EXPORT bool WriteChar(i_DataStream& stream, char value);
ORVAN_KERNEL_EXPORT bool WriteBool(i_DataStream& stream, bool value);
ORVAN_KERNEL_EXPORT bool WriteShort(i_DataStream& stream, short value);
ORVAN_KERNEL_EXPORT bool WriteInt(i_DataStream& stream, int value);
ORVAN_KERNEL_EXPORT bool WriteInt64(i_DataStream& stream, std::int64_t value);
ORVAN_KERNEL_EXPORT bool WriteFloat(i_DataStream& stream, float value);
ORVAN_KERNEL_EXPORT bool WriteDouble(i_DataStream& stream, double value);
/// A null text writes the empty text.
ORVAN_KERNEL_EXPORT bool WriteCString(i_DataStream& stream, char const* text);
/// All GetLength() bytes, zero bytes inside the text included.
ORVAN_KERNEL_EXPORT bool WriteString(i_DataStream& stream, cl_String const& text);
ORVAN_KERNEL_EXPORT bool WriteUnicodeString(i_DataStream& stream, cl_UnicodeString const& text);

ORVAN_KERNEL_EXPORT bool ReadChar(i_DataStream& stream, char& value);
ORVAN_KERNEL_EXPORT bool ReadBool(i_DataStream& stream, bool& value);
ORVAN_KERNEL_EXPORT bool ReadShort(i_DataStream& stream, short& value);
ORVAN_KERNEL_EXPORT bool ReadInt(i_DataStream& stream, int& value);
ORVAN_KERNEL_EXPORT bool ReadInt64(i_DataStream& stream, std::int64_t& value);
ORVAN_KERNEL_EXPORT bool ReadFloat(i_DataStream& stream, float& value);
ORVAN_KERNEL_EXPORT bool ReadDouble(i_DataStream& stream, double& value);
/// Writes at most i_DataStream::kCStringCapacity bytes to `text`, always
/// terminated; the rest of a longer field is consumed. A null `text` is
/// reported, its field consumed, and the result is false.
ORVAN_KERNEL_EXPORT bool ReadCString(i_DataStream& stream, char* text);
ORVAN_KERNEL_EXPORT bool ReadString(i_DataStream& stream, cl_String& text);
ORVAN_KERNEL_EXPORT bool ReadUnicodeString(i_DataStream& stream, cl_UnicodeString& text);

/// Moves to the end of the data: by Seek when the stream knows its length,
/// else by reading until nothing comes.
ORVAN_KERNEL_EXPORT void SkipToEnd(i_DataStream& stream);

}  // namespace encoding
}  // namespace orvan::kernel
