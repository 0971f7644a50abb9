// i_DataStream: the byte stream under a save or load.
//
// The library only declares and calls this interface; hosts implement it (the
// orvan_streams library has a memory stream registered as "cl_MemStream" and a
// file stream). cl_SerializeStream forwards every primitive to it.
//
// What every implementation must give:
//  - WriteInt stores 4 bytes, least significant first; the saver patches such
//    fields later with 4 raw bytes in memory order, and ReadInt reads them back.
//  - Tell is a byte offset from the start; Seek(p) moves to the absolute
//    position p; writing inside the data overwrites in place.
//  - A text written with WriteCString reads back with ReadString as the same
//    string (class and member names are written from plain text).
//  - ReadBuffer returns the number of bytes copied, 0 once nothing is left;
//    WriteBuffer returns the number of bytes written.
//  - Every Read* operation returns false when the stream ends before the whole
//    value was read (the value is then 0 or empty). Loading relies on this to
//    stop cleanly on truncated data.
//  - GetLength returns the number of bytes the stream holds, or -1 when it
//    cannot tell; the loader checks counts read from the stream against what is
//    left, so a stream that can tell should.
//  - Strings read by ReadString and ReadUnicodeString never make the stream
//    allocate more than the stream actually holds.
//  - A stream that can be closed answers IsOpen, and GetErrorText where it
//    knows why it failed: the loader reports a stream that is not open as such
//    instead of as data that ended at once.
#pragma once

#include "RefBase.h"

#include <cstdint>

namespace orvan::kernel {

class cl_String;
class cl_UnicodeString;

class ORVAN_KERNEL_EXPORT i_DataStream : public cl_RootRef {
 public:
  static st_ObjectCreateStruct m_cs;

  /// ReadCString writes at most this many bytes, the terminator included: a
  /// longer text is cut at kCStringCapacity - 1 characters, and the rest of it
  /// is consumed from the stream all the same.
  static constexpr int kCStringCapacity = 256;

  i_DataStream();
  ~i_DataStream() override;

  st_ObjectCreateStruct const* GetCreateStruct() const override;

  // Slots 7 to 16: writing.
  virtual bool WriteUnicodeString(cl_UnicodeString const& text) = 0;
  virtual bool WriteString(cl_String const& text) = 0;
  /// A null pointer writes the empty text.
  virtual bool WriteCString(char const* text) = 0;
  virtual bool WriteBool(bool value) = 0;
  virtual bool WriteDouble(double value) = 0;
  virtual bool WriteFloat(float value) = 0;
  virtual bool WriteInt(int value) = 0;
  virtual bool WriteShort(short value) = 0;
  virtual bool WriteInt64(std::int64_t value) = 0;
  virtual bool WriteChar(char value) = 0;

  // Slots 17 to 26: reading.
  virtual bool ReadUnicodeString(cl_UnicodeString& text) = 0;
  virtual bool ReadString(cl_String& text) = 0;
  /// `text` must hold kCStringCapacity bytes.
  virtual bool ReadCString(char* text) = 0;
  virtual bool ReadBool(bool& value) = 0;
  virtual bool ReadDouble(double& value) = 0;
  virtual bool ReadFloat(float& value) = 0;
  virtual bool ReadInt(int& value) = 0;
  virtual bool ReadShort(short& value) = 0;
  virtual bool ReadInt64(std::int64_t& value) = 0;
  virtual bool ReadChar(char& value) = 0;

  // Slots 27 to 34: raw transfer and position.
  virtual int ReadBuffer(unsigned char* buffer, int count) = 0;
  virtual int WriteBuffer(unsigned char* buffer, int count) = 0;
  /// The number of bytes the stream holds, or -1 when it cannot tell.
  virtual int GetLength() = 0;
  /// Pushes buffered writes to where the stream keeps them.
  virtual bool Flush() = 0;
  virtual int Tell() = 0;
  virtual bool Seek(int position) = 0;
  /// True once the position is at or past the end of the data.
  virtual bool IsEndOfStream() = 0;
  /// Called with true on a memory stream before an inflated body is read from it.
  virtual void SetMode(bool bRead) = 0;

  // Slots 35 and 36: the state of a stream that can be closed. Both have a
  // default, so a stream that is always usable (one in memory) need not know
  // them.
  /// False when the stream has nothing to read from or write to, as a file
  /// stream that is closed or failed to open: every read of it would fail.
  /// The loader reports such a stream as not open instead of reading from
  /// it. True by default.
  virtual bool IsOpen() const { return true; }
  /// Why an open, write or close of the stream failed, as one line of text
  /// for a message (such as "open 'save.sav': No such file or directory");
  /// "" when none did since the stream was last opened, or when the stream
  /// cannot tell (the default). The text belongs to the stream and may change
  /// with its next operation.
  virtual char const* GetErrorText() const { return ""; }
};

}  // namespace orvan::kernel
