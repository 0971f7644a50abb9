#include "Serialize/MemoryDataStream.h"

#include "Serialize/StreamEncoding.h"
#include "Serialize/StreamWords_p.h"
#include "debug.h"
#include "string/String.h"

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

// --- Typed operations ---------------------------------------------------------
//
// The bytes are the shared encoding's (Serialize/StreamEncoding.h). A value
// that fits the block as it stands is packed or unpacked in place: a bounds
// check and a few stores, since the saver and loader make one such call for
// every number of every object. Everything else (growing the block, a
// read-only stream, data that ends, a count that does not fit) goes through
// the shared encoding, which fails and reports exactly as it always has.

using encoding::words::FromWord;
using encoding::words::Pack;
using encoding::words::ToWord;
using encoding::words::Unpack;
using encoding::words::Word;

unsigned char* cl_MemoryDataStream::WriteWindow(int count) {
  if (m_bReadOnly || m_Capacity - m_Position < count) return nullptr;
  unsigned char* const at = m_pData + m_Position;
  m_Position += count;
  if (m_Position > m_Size) m_Size = m_Position;
  return at;
}

unsigned char const* cl_MemoryDataStream::ReadWindow(int count) {
  if (m_Size - m_Position < count) return nullptr;
  unsigned char const* const at = m_pData + m_Position;
  m_Position += count;
  return at;
}

int cl_MemoryDataStream::PeekTextCount(int unit) const {
  if (m_Size - m_Position < 4) return -1;
  auto const stored = static_cast<int>(Unpack<std::uint32_t>(m_pData + m_Position));
  if (stored < 0 || stored > (m_Size - m_Position - 4) / unit) return -1;
  return stored;
}

template <class Text>
bool cl_MemoryDataStream::ReadTextInPlace(Text& text) {
  constexpr int kUnit = static_cast<int>(sizeof *text.GetBuffer());
  int const count = PeekTextCount(kUnit);
  if (count < 0) return false;
  text.Empty();
  text.Reserve(count);
  // Reserve leaves the length unchanged when it cannot allocate.
  if (text.GetLength() != count) return false;
  std::memcpy(text.GetBuffer(), m_pData + m_Position + 4,
              static_cast<std::size_t>(count) * static_cast<std::size_t>(kUnit));
  m_Position += 4 + count * kUnit;
  return true;
}

#define ORVAN_MEMORY_NUMBER(Type, Name)                             \
  bool cl_MemoryDataStream::Write##Name(Type value) {               \
    if (unsigned char* const at = WriteWindow(sizeof(Type))) {      \
      Pack(at, ToWord(value));                                      \
      return true;                                                  \
    }                                                               \
    return encoding::Write##Name(*this, value);                     \
  }                                                                 \
  bool cl_MemoryDataStream::Read##Name(Type& value) {               \
    if (unsigned char const* const at = ReadWindow(sizeof(Type))) { \
      value = FromWord<Type>(Unpack<Word<Type>>(at));               \
      return true;                                                  \
    }                                                               \
    return encoding::Read##Name(*this, value);                      \
  }

ORVAN_MEMORY_NUMBER(char, Char)
ORVAN_MEMORY_NUMBER(bool, Bool)
ORVAN_MEMORY_NUMBER(short, Short)
ORVAN_MEMORY_NUMBER(int, Int)
ORVAN_MEMORY_NUMBER(std::int64_t, Int64)
ORVAN_MEMORY_NUMBER(float, Float)
ORVAN_MEMORY_NUMBER(double, Double)

#undef ORVAN_MEMORY_NUMBER

bool cl_MemoryDataStream::WriteText(void const* bytes, int count) {
  if (count < 0 || count > INT_MAX - 4) return false;
  unsigned char* const at = WriteWindow(4 + count);
  if (!at) return false;
  Pack(at, static_cast<std::uint32_t>(count));
  // `bytes` may lie inside the block; it does not move while the window fits.
  if (count > 0) std::memmove(at + 4, bytes, static_cast<std::size_t>(count));
  return true;
}

bool cl_MemoryDataStream::WriteUnicodeString(cl_UnicodeString const& text) {
  return encoding::WriteUnicodeString(*this, text);
}
bool cl_MemoryDataStream::WriteString(cl_String const& text) {
  return WriteText(text.GetBuffer(), text.GetLength()) || encoding::WriteString(*this, text);
}
bool cl_MemoryDataStream::WriteCString(char const* text) {
  std::size_t const length = text ? std::strlen(text) : 0;
  return (length <= static_cast<std::size_t>(INT_MAX) &&
          WriteText(text, static_cast<int>(length))) ||
         encoding::WriteCString(*this, text);
}

bool cl_MemoryDataStream::ReadUnicodeString(cl_UnicodeString& text) {
  return encoding::ReadUnicodeString(*this, text);
}
bool cl_MemoryDataStream::ReadString(cl_String& text) {
  if (ReadTextInPlace(text)) {
    // The length stays the count, so zero bytes inside the text survive.
    text.GetBuffer()[text.GetLength()] = 0;
    return true;
  }
  return encoding::ReadString(*this, text);
}
bool cl_MemoryDataStream::ReadCString(char* text) { return encoding::ReadCString(*this, text); }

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
