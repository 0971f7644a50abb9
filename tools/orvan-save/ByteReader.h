// cl_ByteReader: little-endian reading of a save's bytes with every length
// checked.
//
// The inspector reads untrusted files. Every read checks the bytes left first;
// a read that does not fit fails, records where and why, and leaves the reader
// failed, so that every later read fails as well and the first problem is the
// one reported. A count read from the data is taken only after
// CheckCount has shown that that many entries of their smallest size can
// still be there, so nothing is ever allocated for bytes that do not exist.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvan::save {

class cl_ByteReader {
 public:
  /// Reads `data[begin, end)`; positions are indexes into `data`.
  cl_ByteReader(std::uint8_t const* data, std::size_t begin, std::size_t end)
      : m_pData(data), m_Position(begin), m_End(end) {}

  std::size_t Position() const { return m_Position; }
  std::size_t End() const { return m_End; }
  std::size_t Remaining() const { return m_End - m_Position; }
  bool Failed() const { return m_bFailed; }
  /// Where the first failure happened, and what it was.
  std::size_t FailurePosition() const { return m_FailurePosition; }
  std::string const& FailureText() const { return m_FailureText; }

  bool ReadByte(std::uint8_t& value);
  bool ReadShort(std::int16_t& value);
  bool ReadInt(std::int32_t& value);
  bool ReadFloat(float& value);
  /// An int32 byte count, then the bytes. `what` names the field in a failure.
  bool ReadText(std::string& text, char const* what);
  /// An int32 count of 16-bit units, then 2 bytes each.
  bool ReadUnicodeText(std::u16string& text, char const* what);
  /// Moves over `count` bytes.
  bool Skip(std::size_t count, char const* what);
  /// True when `count` entries of at least `bytesEach` bytes fit in what is
  /// left; otherwise fails with "count N of WHAT exceeds the remaining data".
  bool CheckCount(std::int64_t count, std::size_t bytesEach, char const* what);
  /// Fails at the current position with `text` (the first failure is kept).
  void Fail(std::string text) { Fail(m_Position, std::move(text)); }
  void Fail(std::size_t position, std::string text);
  /// A reader over `[Position(), Position() + size)`, after checking that it fits.
  bool Sub(std::size_t size, char const* what, cl_ByteReader& sub);

  std::uint8_t const* Data() const { return m_pData; }

 private:
  bool Need(std::size_t count, char const* what);

  std::uint8_t const* m_pData;
  std::size_t m_Position;
  std::size_t m_End;
  /// Where the last read began: a count found wrong is reported where it is stored.
  std::size_t m_LastStart = 0;
  bool m_bFailed = false;
  std::size_t m_FailurePosition = 0;
  std::string m_FailureText;
};

}  // namespace orvan::save
