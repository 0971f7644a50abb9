/*
 * Filters a byte stream through a small UTF-8 state machine before it reaches the target buffer.
 * Plain text goes straight on; Take holds the bytes of a longer sequence in m_Pending until the
 * last one decides whether they pass whole or are escaped one by one. A sequence may span several
 * writes. The destructor still writes what is pending, so the target must outlive this object.
 */
#include "PrintableOutput.h"

#include <cstdio>

namespace orvan::save {

cl_PrintableBuffer::~cl_PrintableBuffer() { EscapePending(); }

bool cl_PrintableBuffer::Put(char const* text, std::streamsize count) {
  return m_pTarget->sputn(text, count) == count;
}

bool cl_PrintableBuffer::Escape(unsigned char byte) {
  char escape[8];
  int const length = std::snprintf(escape, sizeof escape, "\\x%02x", byte);
  return Put(escape, length);
}

bool cl_PrintableBuffer::EscapePending() {
  bool ok = true;
  for (int i = 0; i < m_Have; ++i) ok = Escape(m_Pending[i]) && ok;
  m_Have = 0;
  m_Need = 0;
  return ok;
}

bool cl_PrintableBuffer::Take(unsigned char byte) {
  if (m_Need > 0) {
    if ((byte & 0xC0) == 0x80) {
      m_Pending[m_Have++] = byte;
      if (m_Have < m_Need) return true;
      // The first byte keeps its low 7 - m_Need bits: C3 A9 gives 0xC3 & 0x1F = 3, then (3 << 6) |
      // 0x29 = 0xE9.
      unsigned code = m_Pending[0] & (0x7F >> m_Need);
      for (int i = 1; i < m_Have; ++i) code = (code << 6) | (m_Pending[i] & 0x3F);
      // Overlong forms are refused: E0 80 80 decodes to 0, below 0x800, and comes out as three
      // escapes.
      unsigned const lowest = m_Need == 2 ? 0x80 : m_Need == 3 ? 0x800 : 0x10000;
      bool const valid = code >= lowest && code <= 0x10FFFF &&
                         !(code >= 0xD800 && code <= 0xDFFF) && !(code >= 0x80 && code <= 0x9F);
      if (!valid) return EscapePending();
      bool const ok = Put(reinterpret_cast<char const*>(m_Pending), m_Have);
      m_Have = 0;
      m_Need = 0;
      return ok;
    }
    // A sequence cut short: its bytes are escaped, this one starts afresh.
    if (!EscapePending()) return false;
  }
  if (byte < 0x80) {
    bool const text = (byte >= 0x20 && byte < 0x7F) || byte == '\n' || byte == '\t' || byte == '\r';
    if (!text) return Escape(byte);
    char const ch = static_cast<char>(byte);
    return Put(&ch, 1);
  }
  // C0 and C1 could only begin overlong forms, and F5 and above only code points past 0x10FFFF.
  if (byte >= 0xC2 && byte <= 0xF4) {
    m_Need = byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    m_Pending[0] = byte;
    m_Have = 1;
    return true;
  }
  return Escape(byte);
}

cl_PrintableBuffer::int_type cl_PrintableBuffer::overflow(int_type ch) {
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  return Take(static_cast<unsigned char>(traits_type::to_char_type(ch))) ? ch : traits_type::eof();
}

std::streamsize cl_PrintableBuffer::xsputn(char const* text, std::streamsize count) {
  std::streamsize i = 0;
  while (i < count) {
    // Outside a sequence, a run of printable ASCII passes as it is, at once.
    if (m_Need == 0) {
      std::streamsize run = i;
      while (run < count) {
        auto const byte = static_cast<unsigned char>(text[run]);
        if (!((byte >= 0x20 && byte < 0x7F) || byte == '\n' || byte == '\t' || byte == '\r')) break;
        ++run;
      }
      if (run > i) {
        std::streamsize const put = m_pTarget->sputn(text + i, run - i);
        if (put != run - i) return i + put;
        i = run;
        continue;
      }
    }
    // A byte held in m_Pending counts as taken, though nothing has reached the target yet.
    if (!Take(static_cast<unsigned char>(text[i]))) return i;
    ++i;
  }
  return count;
}

int cl_PrintableBuffer::sync() { return m_pTarget->pubsync(); }

}  // namespace orvan::save
