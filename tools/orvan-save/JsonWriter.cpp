/*
 * Builds a JSON document piece by piece in a buffer and writes it to a stream. Values and keys
 * pass through one separator step, which places commas from a stack holding one flag per open
 * object or array, and from a flag that a key leaves for its value. Callers therefore give a key
 * before each value in an object, close what they open in reverse order, and call Finish last.
 * Text may be arbitrary bytes: valid UTF-8 is kept, and a byte that is not is escaped by its
 * value, so the output stays valid JSON.
 */
#include "JsonWriter.h"

#include <cmath>
#include <cstdio>

namespace orvan::save {

namespace {

void AppendEscaped(std::string& out, std::uint32_t unit) {
  char text[8];
  std::snprintf(text, sizeof text, "\\u%04x", static_cast<unsigned>(unit));
  out += text;
}

// Length of the valid UTF-8 sequence at `s[i]`, or 0.
std::size_t Utf8Length(std::string const& s, std::size_t i) {
  auto const byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned const c = byte(i);
  std::size_t length = 0;
  std::uint32_t lowest = 0;
  // C0 and C1 could only begin overlong forms, F5 and above would pass U+10FFFF, and 80 to BF only
  // continue a sequence, so none of them is taken as a first byte.
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
    lowest = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    lowest = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    lowest = 0x10000;
  } else {
    return 0;
  }
  // Must come before the loop, which reads the following bytes unchecked.
  if (i + length > s.size()) return 0;
  // The shift leaves the payload bits of the first byte: 0x1F, 0x0F or 0x07 for lengths 2, 3 and
  // 4. For C3 A9 this gives 3, and the loop makes it (3 << 6) | 0x29 = 0xE9.
  std::uint32_t code = c & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  // Refuses overlong forms, such as E0 80 80, which decodes to 0 where three bytes must give at
  // least 0x800, and the surrogates, which UTF-8 may not encode.
  if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

// The JSON string form of `bytes`, appended to `out`; `spill` is called
// between pieces, so that a long text can be written out as it grows.
template <class Spill>
void QuoteInto(std::string& out, std::string const& bytes, Spill const& spill) {
  out += '"';
  constexpr std::size_t kRun = 1 << 16;
  for (std::size_t i = 0; i < bytes.size();) {
    spill();
    // Runs of plain ASCII are copied whole, a block at a time.
    std::size_t run = i;
    while (run < bytes.size() && run - i < kRun) {
      auto const c = static_cast<unsigned char>(bytes[run]);
      if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') break;
      ++run;
    }
    if (run > i) {
      out.append(bytes, i, run - i);
      i = run;
      continue;
    }
    auto const c = static_cast<unsigned char>(bytes[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c == '\n') {
      out += "\\n";
      ++i;
    } else if (c == '\r') {
      out += "\\r";
      ++i;
    } else if (c == '\t') {
      out += "\\t";
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      AppendEscaped(out, c);
      ++i;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else if (std::size_t const length = Utf8Length(bytes, i)) {
      // Utf8Length returned at least 2, so the second byte exists. After C2 that byte equals the
      // code point: C2 85 is U+0085.
      auto const next = static_cast<unsigned char>(bytes[i + 1]);
      if (c == 0xC2 && next < 0xA0) {
        // A C1 control (U+0080 to U+009F): written escaped, as the C0 ones
        // are, so that the document is printable text on a terminal.
        AppendEscaped(out, next);
      } else {
        out.append(bytes, i, length);
      }
      i += length;
    } else {
      AppendEscaped(out, c);  // its Latin-1 reading
      ++i;
    }
  }
  out += '"';
}

}  // namespace

std::string cl_JsonWriter::Quote(std::string const& bytes) {
  std::string out;
  AppendQuoted(out, bytes);
  return out;
}

void cl_JsonWriter::AppendQuoted(std::string& out, std::string const& bytes) {
  QuoteInto(out, bytes, [] {});
}

void cl_JsonWriter::Flush() {
  if (m_Buffer.empty()) return;
  m_Out.write(m_Buffer.data(), static_cast<std::streamsize>(m_Buffer.size()));
  m_Buffer.clear();
}

// A value right after its key takes no comma. Otherwise the innermost container's flag decides: in
// {"a":1,"b":2} the first key sets it, and the second key finds it set and writes the comma.
// Outside any container nothing is written.
void cl_JsonWriter::Separate() {
  if (m_bAfterKey) {
    m_bAfterKey = false;
    return;
  }
  if (!m_HasValue.empty()) {
    if (m_HasValue.back()) m_Buffer += ',';
    m_HasValue.back() = true;
  }
}

void cl_JsonWriter::BeginObject() {
  Spill();
  // Has to run before the push, because it marks the enclosing container as holding a value, not
  // the new one.
  Separate();
  m_Buffer += '{';
  m_HasValue.push_back(false);
}

void cl_JsonWriter::EndObject() {
  m_Buffer += '}';
  // Needs a matching BeginObject, since popping an empty stack is undefined.
  m_HasValue.pop_back();
}

void cl_JsonWriter::BeginArray() {
  Spill();
  Separate();
  m_Buffer += '[';
  m_HasValue.push_back(false);
}

void cl_JsonWriter::EndArray() {
  m_Buffer += ']';
  m_HasValue.pop_back();
}

void cl_JsonWriter::Key(char const* key) {
  Separate();
  AppendQuoted(m_Buffer, key);
  m_Buffer += ':';
  // Set only after Separate, which would otherwise clear it at once and leave the value to get a
  // comma after the colon.
  m_bAfterKey = true;
}

void cl_JsonWriter::Int(std::int64_t value) {
  Spill();
  Separate();
  m_Buffer += std::to_string(value);
}

void cl_JsonWriter::UInt(std::uint64_t value) {
  Spill();
  Separate();
  m_Buffer += std::to_string(value);
}

void cl_JsonWriter::Float(double value) {
  Spill();
  Separate();
  // JSON has no literals for NaN and the infinities, so they are written as strings and readers
  // must expect either type here.
  if (std::isnan(value)) {
    m_Buffer += "\"nan\"";
  } else if (std::isinf(value)) {
    m_Buffer += value > 0 ? "\"inf\"" : "\"-inf\"";
  } else {
    // Nine significant digits give every float back exactly.
    char text[40];
    std::snprintf(text, sizeof text, "%.9g", value);
    m_Buffer += text;
  }
}

void cl_JsonWriter::Bool(bool value) {
  Spill();
  Separate();
  m_Buffer += value ? "true" : "false";
}

void cl_JsonWriter::Null() {
  Spill();
  Separate();
  m_Buffer += "null";
}

void cl_JsonWriter::String(std::string const& bytes) {
  Spill();
  Separate();
  QuoteInto(m_Buffer, bytes, [this] { Spill(); });
}

void cl_JsonWriter::Unicode(std::u16string const& units) {
  Spill();
  Separate();
  m_Buffer += '"';
  for (char16_t unit : units) {
    if (unit == u'"' || unit == u'\\') {
      m_Buffer += '\\';
      m_Buffer += static_cast<char>(unit);
    } else if (unit >= 0x20 && unit < 0x7F) {
      m_Buffer += static_cast<char>(unit);
    } else {
      AppendEscaped(m_Buffer, unit);
    }
    Spill();
  }
  m_Buffer += '"';
}

// Two digits per byte, high half first: 0x3F gives 3f. A size of 0 gives an empty string and never
// reads the data.
void cl_JsonWriter::Hex(std::uint8_t const* data, std::size_t size) {
  Spill();
  Separate();
  static char const kDigits[] = "0123456789abcdef";
  m_Buffer += '"';
  for (std::size_t i = 0; i < size; ++i) {
    m_Buffer += kDigits[data[i] >> 4];
    m_Buffer += kDigits[data[i] & 0xF];
    Spill();
  }
  m_Buffer += '"';
}

void cl_JsonWriter::Finish() {
  m_Buffer += '\n';
  Flush();
}

}  // namespace orvan::save
