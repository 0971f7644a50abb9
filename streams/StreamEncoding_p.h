// The byte encoding shared by the data streams of this library (private).
//
// Every typed operation of cl_MemStream and cl_FileStream forwards here; the
// functions reach the stream only through its raw slots (ReadBuffer,
// WriteBuffer, GetLength, Tell, Seek), so both streams write and read exactly
// the same bytes. The layout of each value is listed in streams/README.md.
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

#include <cstdint>

namespace orvan::kernel {

class cl_String;
class cl_UnicodeString;
class i_DataStream;

namespace encoding {

bool WriteChar(i_DataStream& stream, char value);
bool WriteBool(i_DataStream& stream, bool value);
bool WriteShort(i_DataStream& stream, short value);
bool WriteInt(i_DataStream& stream, int value);
bool WriteInt64(i_DataStream& stream, std::int64_t value);
bool WriteFloat(i_DataStream& stream, float value);
bool WriteDouble(i_DataStream& stream, double value);
/// A null text writes the empty text.
bool WriteCString(i_DataStream& stream, char const* text);
/// All GetLength() bytes, zero bytes inside the text included.
bool WriteString(i_DataStream& stream, cl_String const& text);
bool WriteUnicodeString(i_DataStream& stream, cl_UnicodeString const& text);

bool ReadChar(i_DataStream& stream, char& value);
bool ReadBool(i_DataStream& stream, bool& value);
bool ReadShort(i_DataStream& stream, short& value);
bool ReadInt(i_DataStream& stream, int& value);
bool ReadInt64(i_DataStream& stream, std::int64_t& value);
bool ReadFloat(i_DataStream& stream, float& value);
bool ReadDouble(i_DataStream& stream, double& value);
/// Writes at most i_DataStream::kCStringCapacity bytes to `text`, always
/// terminated; the rest of a longer field is consumed. A null `text` is
/// reported, its field consumed, and the result is false.
bool ReadCString(i_DataStream& stream, char* text);
bool ReadString(i_DataStream& stream, cl_String& text);
bool ReadUnicodeString(i_DataStream& stream, cl_UnicodeString& text);

/// Moves to the end of the data: by Seek when the stream knows its length,
/// else by reading until nothing comes.
void SkipToEnd(i_DataStream& stream);

}  // namespace encoding
}  // namespace orvan::kernel
