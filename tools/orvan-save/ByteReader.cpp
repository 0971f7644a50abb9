/*
 * Turns bytes into values while moving m_Position towards m_End. Fixed-size reads, Skip and Sub
 * pass through Need, which checks the room and notes where the read began; the text reads take
 * their length through ReadInt and then check it against what is left. Numbers are put together
 * byte by byte, so neither the host's byte order nor alignment matters. Outputs of the value reads
 * are cleared first, so a failed read leaves zero or an empty text.
 */
#include "ByteReader.h"

#include <cstring>
#include <utility>

namespace orvan::save {

// Moving m_Position to m_End makes Remaining() zero, so messages that quote the bytes left must be
// built before this runs, as the callers do.
void cl_ByteReader::Fail(std::size_t position, std::string text) {
  if (m_bFailed) return;
  m_bFailed = true;
  m_FailurePosition = position;
  m_FailureText = std::move(text);
  // Every later read fails too: the data after a failure means nothing.
  m_Position = m_End;
}

bool cl_ByteReader::Need(std::size_t count, char const* what) {
  if (m_bFailed) return false;
  m_LastStart = m_Position;
  // Compares with what is left instead of adding to m_Position, which a huge count could overflow.
  if (count > Remaining()) {
    Fail("the data ends inside " + std::string(what) + " (" + std::to_string(count) +
         " bytes needed, " + std::to_string(Remaining()) + " left)");
    return false;
  }
  return true;
}

bool cl_ByteReader::ReadByte(std::uint8_t& value) {
  value = 0;
  if (!Need(1, "a byte")) return false;
  value = m_pData[m_Position++];
  return true;
}

bool cl_ByteReader::ReadShort(std::int16_t& value) {
  value = 0;
  if (!Need(2, "a 16-bit field")) return false;
  auto const bits =
      static_cast<std::uint16_t>(m_pData[m_Position] | (unsigned{m_pData[m_Position + 1]} << 8));
  // The bits are joined unsigned and then converted: bytes FE FF give 0xFFFE, which is -2.
  value = static_cast<std::int16_t>(bits);
  m_Position += 2;
  return true;
}

bool cl_ByteReader::ReadInt(std::int32_t& value) {
  value = 0;
  if (!Need(4, "a 32-bit field")) return false;
  std::uint32_t bits = 0;
  // Runs from the highest byte down: 78 56 34 12 becomes 0x12345678.
  for (int i = 3; i >= 0; --i) bits = (bits << 8) | m_pData[m_Position + static_cast<unsigned>(i)];
  value = static_cast<std::int32_t>(bits);
  m_Position += 4;
  return true;
}

bool cl_ByteReader::ReadFloat(float& value) {
  value = 0;
  std::int32_t bits = 0;
  if (!ReadInt(bits)) return false;
  // Copies the bit pattern; a cast would convert the integer's value instead.
  std::memcpy(&value, &bits, sizeof value);
  return true;
}

bool cl_ByteReader::ReadText(std::string& text, char const* what) {
  text.clear();
  std::size_t const start = m_Position;
  std::int32_t count = 0;
  if (!ReadInt(count)) return false;
  // Remaining() no longer includes the four length bytes. The check precedes assign, so a false
  // length allocates nothing, and `start` places the failure at the length field.
  if (count < 0 || static_cast<std::size_t>(count) > Remaining()) {
    Fail(start, "the length " + std::to_string(count) + " of " + what +
                    " does not fit the remaining data (" + std::to_string(Remaining()) + " bytes)");
    return false;
  }
  text.assign(reinterpret_cast<char const*>(m_pData + m_Position), static_cast<std::size_t>(count));
  m_Position += static_cast<std::size_t>(count);
  return true;
}

bool cl_ByteReader::ReadUnicodeText(std::u16string& text, char const* what) {
  text.clear();
  std::size_t const start = m_Position;
  std::int32_t count = 0;
  if (!ReadInt(count)) return false;
  // Halves the bytes left rather than doubling the count: with 5 bytes left, at most 2 units fit.
  if (count < 0 || static_cast<std::size_t>(count) > Remaining() / 2) {
    Fail(start, "the length " + std::to_string(count) + " of " + what +
                    " does not fit the remaining data (" + std::to_string(Remaining()) + " bytes)");
    return false;
  }
  text.resize(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<char16_t>(m_pData[m_Position] | (unsigned{m_pData[m_Position + 1]} << 8));
    m_Position += 2;
  }
  return true;
}

bool cl_ByteReader::Skip(std::size_t count, char const* what) {
  if (!Need(count, what)) return false;
  m_Position += count;
  return true;
}

// Call it right after reading the count, since failures are placed at m_LastStart. Dividing avoids
// an overflowing product: with 100 bytes left and 8 bytes each, 100 / 8 = 12 is the largest count
// accepted. With bytesEach 0 only the sign is checked.
bool cl_ByteReader::CheckCount(std::int64_t count, std::size_t bytesEach, char const* what) {
  if (m_bFailed) return false;
  if (count < 0) {
    Fail(m_LastStart, "the count " + std::to_string(count) + " of " + what + " is negative");
    return false;
  }
  if (bytesEach > 0 && static_cast<std::uint64_t>(count) > Remaining() / bytesEach) {
    Fail(m_LastStart, "the count " + std::to_string(count) + " of " + what +
                          " exceeds the remaining data (" + std::to_string(Remaining()) +
                          " bytes)");
    return false;
  }
  return true;
}

// The sub-reader shares the data, so its positions stay indexes into the whole. This reader moves
// past the region at once, however much of it `sub` reads, and a later failure in `sub` does not
// mark this one.
bool cl_ByteReader::Sub(std::size_t size, char const* what, cl_ByteReader& sub) {
  if (!Need(size, what)) return false;
  sub = cl_ByteReader(m_pData, m_Position, m_Position + size);
  m_Position += size;
  return true;
}

}  // namespace orvan::save
