/*
 * Keeps a stream's bytes in one heap block, with a single position that reads and writes share.
 * Typed calls hand the stream itself to the shared encoding functions, while raw calls copy
 * straight between the caller's buffer and the block. Between calls the position stays within 0 to
 * the size, and the size never passes the capacity; the bounds arithmetic relies on both.
 */
#include "Serialize/MemoryDataStream.h"

#include "Serialize/StreamEncoding.h"
#include "debug.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace orvan::kernel {

cl_MemoryDataStream::cl_MemoryDataStream()
    : m_pData(nullptr), m_Size(0), m_Capacity(0), m_Position(0), m_bReadOnly(false) {}

cl_MemoryDataStream::~cl_MemoryDataStream() { std::free(m_pData); }

void cl_MemoryDataStream::SetData(void const* data, int size) {
  ORVAN_ASSERT(data || size <= 0);
  unsigned char* copy = nullptr;
  if (data && size > 0) {
    // Copied before the old block goes, so `data` may lie inside it.
    copy = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(size)));
    if (copy) std::memcpy(copy, data, static_cast<std::size_t>(size));
  }
  std::free(m_pData);
  m_pData = copy;
  // Follows the copy rather than the argument, so a failed allocation can't leave a size with no
  // bytes behind it.
  m_Size = copy ? size : 0;
  m_Capacity = m_Size;
  m_Position = 0;
}

bool cl_MemoryDataStream::Reserve(int size) {
  if (size <= m_Capacity) return true;
  // Doubling keeps a run of small appends from reallocating each time. From capacity 256, a
  // request for 300 gives 512 and one for 2000 gives 2000; past half of INT_MAX, doubling would
  // overflow, so it jumps to INT_MAX.
  int capacity = m_Capacity < 256 ? 256 : (m_Capacity > INT_MAX / 2 ? INT_MAX : m_Capacity * 2);
  if (capacity < size) capacity = size;
  // Held in a local because a failed realloc leaves the old block allocated; the stream still owns
  // it and its content survives.
  void* const block = std::realloc(m_pData, static_cast<std::size_t>(capacity));
  if (!block) return false;
  m_pData = static_cast<unsigned char*>(block);
  m_Capacity = capacity;
  return true;
}

// --- Typed operations: the shared encoding -----------------------------------

bool cl_MemoryDataStream::WriteUnicodeString(cl_UnicodeString const& text) {
  return encoding::WriteUnicodeString(*this, text);
}
bool cl_MemoryDataStream::WriteString(cl_String const& text) {
  return encoding::WriteString(*this, text);
}
bool cl_MemoryDataStream::WriteCString(char const* text) {
  return encoding::WriteCString(*this, text);
}
bool cl_MemoryDataStream::WriteBool(bool value) { return encoding::WriteBool(*this, value); }
bool cl_MemoryDataStream::WriteDouble(double value) { return encoding::WriteDouble(*this, value); }
bool cl_MemoryDataStream::WriteFloat(float value) { return encoding::WriteFloat(*this, value); }
bool cl_MemoryDataStream::WriteInt(int value) { return encoding::WriteInt(*this, value); }
bool cl_MemoryDataStream::WriteShort(short value) { return encoding::WriteShort(*this, value); }
bool cl_MemoryDataStream::WriteInt64(std::int64_t value) {
  return encoding::WriteInt64(*this, value);
}
bool cl_MemoryDataStream::WriteChar(char value) { return encoding::WriteChar(*this, value); }

bool cl_MemoryDataStream::ReadUnicodeString(cl_UnicodeString& text) {
  return encoding::ReadUnicodeString(*this, text);
}
bool cl_MemoryDataStream::ReadString(cl_String& text) { return encoding::ReadString(*this, text); }
bool cl_MemoryDataStream::ReadCString(char* text) { return encoding::ReadCString(*this, text); }
bool cl_MemoryDataStream::ReadBool(bool& value) { return encoding::ReadBool(*this, value); }
bool cl_MemoryDataStream::ReadDouble(double& value) { return encoding::ReadDouble(*this, value); }
bool cl_MemoryDataStream::ReadFloat(float& value) { return encoding::ReadFloat(*this, value); }
bool cl_MemoryDataStream::ReadInt(int& value) { return encoding::ReadInt(*this, value); }
bool cl_MemoryDataStream::ReadShort(short& value) { return encoding::ReadShort(*this, value); }
bool cl_MemoryDataStream::ReadInt64(std::int64_t& value) {
  return encoding::ReadInt64(*this, value);
}
bool cl_MemoryDataStream::ReadChar(char& value) { return encoding::ReadChar(*this, value); }

// --- Raw transfer and position -------------------------------------------------

int cl_MemoryDataStream::ReadBuffer(unsigned char* buffer, int count) {
  if (count <= 0) return 0;
  ORVAN_ASSERT(buffer);
  if (!buffer) return 0;
  // Can't be negative, as the position never passes the size. With 10 bytes held and the position
  // at 8, a request for 4 copies 2.
  int const left = m_Size - m_Position;
  int const n = count < left ? count : left;
  if (n <= 0) return 0;
  std::memcpy(buffer, m_pData + m_Position, static_cast<std::size_t>(n));
  m_Position += n;
  return n;
}

int cl_MemoryDataStream::WriteBuffer(unsigned char* buffer, int count) {
  if (count <= 0) return 0;
  ORVAN_ASSERT(buffer);
  if (!buffer || m_bReadOnly) return 0;
  // Compared by subtraction because adding first could overflow; count is positive here.
  if (m_Position > INT_MAX - count) return 0;
  int const end = m_Position + count;
  // Growing may move the block; a source inside it is found again at the same
  // offset afterwards.
  auto const address = reinterpret_cast<std::uintptr_t>(buffer);
  // Compared as integers, since ordering pointers into unrelated blocks is unspecified.
  auto const start = reinterpret_cast<std::uintptr_t>(m_pData);
  bool const inside =
      m_pData && address >= start && address - start < static_cast<std::uintptr_t>(m_Capacity);
  unsigned char const* source = buffer;
  // Failing here leaves the size and position unchanged, so nothing is half written.
  if (!Reserve(end)) return 0;
  if (inside) source = m_pData + (address - start);
  // Source and destination may overlap when the buffer lies in this block, which memcpy doesn't
  // allow.
  std::memmove(m_pData + m_Position, source, static_cast<std::size_t>(count));
  m_Position = end;
  // Overwriting never shortens the data: with 10 bytes held, 4 written at 2 keep the size at 10,
  // and 4 written at 8 make it 12.
  if (end > m_Size) m_Size = end;
  return count;
}

int cl_MemoryDataStream::GetLength() { return m_Size; }

bool cl_MemoryDataStream::Flush() { return true; }

int cl_MemoryDataStream::Tell() { return m_Position; }

bool cl_MemoryDataStream::Seek(int position) {
  if (position < 0) return false;
  // Stopping at the end prevents a later write from leaving a gap of uninitialised bytes.
  if (position > m_Size) {
    m_Position = m_Size;
    return false;
  }
  m_Position = position;
  return true;
}

bool cl_MemoryDataStream::IsEndOfStream() { return m_Position >= m_Size; }

// Only WriteBuffer checks this flag. The position doesn't move, so a caller switching from writing
// to reading must seek back itself.
void cl_MemoryDataStream::SetMode(bool bRead) { m_bReadOnly = bRead; }

}  // namespace orvan::kernel
