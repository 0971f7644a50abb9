// cl_MemoryDataStream: a data stream that keeps its bytes in memory.
//
// The stream starts empty and grows as it is written; it keeps every byte
// written until it is destroyed or given new content with SetData. The position
// runs from 0 to GetSize(): writing inside the data overwrites it in place,
// writing at the end appends, and reading copies from the position on.
//
//   cl_MemoryDataStream stream;
//   stream.WriteInt(0);                // a placeholder ...
//   stream.WriteCString("cl_Door");
//   int const end = stream.Tell();
//   stream.Seek(0);
//   stream.WriteInt(end);              // ... patched in place
//   stream.Seek(0);
//   int size; stream.ReadInt(size);    // 15
//
// The class has no record of its own (it answers as an i_DataStream) and is
// not registered: the serialize stream compresses a body through the class a
// host registers as "cl_MemStream", and through this one when there is none,
// so a compressed save never depends on the host. orvan_streams' cl_MemStream
// is this stream under that name. The typed operations use the reference
// encoding (Serialize/StreamEncoding.h), listed in streams/README.md. A value
// that fits the block as it stands is packed or unpacked in place, not through
// the virtual ReadBuffer and WriteBuffer: a class derived from this one that
// overrides those sees only the typed operations that grow the block or fail.
//
// Positions and sizes are ints: a stream holds at most INT_MAX bytes. Reads
// that find too few bytes fail and leave the position at the end, and counts
// stored in front of texts are checked against the bytes left before anything
// is allocated, so any content, however damaged, is safe to read. A failed
// allocation makes a write fail; nothing throws.
//
// Not copyable. Like every data stream, used by one thread at a time.
#pragma once

#include "Serialize/DataStream.h"

#include <cstdint>

namespace orvan::kernel {

class ORVAN_KERNEL_EXPORT cl_MemoryDataStream : public i_DataStream {
 public:
  /// Empty, writable, at position 0; no memory is taken until the first write.
  cl_MemoryDataStream();
  ~cl_MemoryDataStream() override;
  cl_MemoryDataStream(cl_MemoryDataStream const&) = delete;
  cl_MemoryDataStream& operator=(cl_MemoryDataStream const&) = delete;

  /// The GetSize() bytes held; null while the stream holds none. Valid until
  /// the next write, SetData or destruction.
  unsigned char const* GetData() const { return m_pData; }
  int GetSize() const { return m_Size; }
  /// Replaces the content with a copy of `size` bytes at `data` and moves to
  /// position 0. `data` may point into the current content. A null `data` or a
  /// size of 0 or less leaves the stream empty (a null `data` with a positive
  /// size is reported). If the copy cannot be allocated the stream is left
  /// empty. The mode set with SetMode is kept.
  void SetData(void const* data, int size);

  bool WriteUnicodeString(cl_UnicodeString const& text) override;
  bool WriteString(cl_String const& text) override;
  bool WriteCString(char const* text) override;
  bool WriteBool(bool value) override;
  bool WriteDouble(double value) override;
  bool WriteFloat(float value) override;
  bool WriteInt(int value) override;
  bool WriteShort(short value) override;
  bool WriteInt64(std::int64_t value) override;
  bool WriteChar(char value) override;

  bool ReadUnicodeString(cl_UnicodeString& text) override;
  bool ReadString(cl_String& text) override;
  /// At most kCStringCapacity bytes reach `text`, terminator included.
  bool ReadCString(char* text) override;
  bool ReadBool(bool& value) override;
  bool ReadDouble(double& value) override;
  bool ReadFloat(float& value) override;
  bool ReadInt(int& value) override;
  bool ReadShort(short& value) override;
  bool ReadInt64(std::int64_t& value) override;
  bool ReadChar(char& value) override;

  /// Copies up to `count` bytes from the position on and returns how many; 0 at
  /// the end, for a count of 0 or less, and for a null `buffer` (reported).
  int ReadBuffer(unsigned char* buffer, int count) override;
  /// Writes all `count` bytes at the position (overwriting, then extending) and
  /// returns `count`, or writes nothing and returns 0: in read-only mode, for a
  /// count of 0 or less, a null `buffer` (reported), a stream that would pass
  /// INT_MAX bytes, or a failed allocation. `buffer` may point into GetData().
  int WriteBuffer(unsigned char* buffer, int count) override;
  /// GetSize().
  int GetLength() override;
  /// Nothing is buffered: always true.
  bool Flush() override;
  int Tell() override;
  /// Any position from 0 to GetSize() is taken. A position past the end moves
  /// to the end and returns false; a negative one returns false and leaves the
  /// position as it was.
  bool Seek(int position) override;
  bool IsEndOfStream() override;
  /// true makes the stream read-only (writes fail, reading and seeking work),
  /// false makes it writable again. The loader sets true before it reads an
  /// inflated body, so a stray write cannot change the body under it.
  void SetMode(bool bRead) override;

 private:
  /// Makes room for `size` bytes; the capacity at least doubles when it grows.
  bool Reserve(int size);
  /// The `count` bytes at the position, which then moves past them, when the
  /// block holds them as it stands (writable, for WriteWindow); else null,
  /// with nothing changed. The typed operations' path that needs no call.
  /// Not exported, so that the typed operations inline them.
  ORVAN_KERNEL_NO_EXPORT unsigned char* WriteWindow(int count);
  ORVAN_KERNEL_NO_EXPORT unsigned char const* ReadWindow(int count);
  /// The count of a text at the position when the count and the text's
  /// `unit`-byte characters all lie in the data; else -1.
  ORVAN_KERNEL_NO_EXPORT int PeekTextCount(int unit) const;
  /// Reads a text that lies whole in the data; false, with the position
  /// unchanged, when it does not or the text cannot be made that long.
  template <class Text>
  ORVAN_KERNEL_NO_EXPORT bool ReadTextInPlace(Text& text);
  /// Writes a count and `count` bytes when the block holds them as it stands;
  /// false, with nothing written, when it does not.
  ORVAN_KERNEL_NO_EXPORT bool WriteText(void const* bytes, int count);

  unsigned char* m_pData;
  int m_Size;
  int m_Capacity;
  int m_Position;
  bool m_bReadOnly;
};

}  // namespace orvan::kernel
