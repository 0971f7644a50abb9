// cl_JsonWriter: writes one JSON document (RFC 8259) as it is produced.
//
// Texts from a save are bytes of no declared encoding: valid UTF-8 is kept,
// and every byte that is not part of valid UTF-8 is written as the code point
// of its Latin-1 reading (\u00XX), so the document is always valid JSON and a
// reader sees every byte. 16-bit texts are written unit by unit.
//
//   cl_JsonWriter json(out);
//   json.BeginObject();
//   json.Key("classes"); json.Int(12);
//   json.EndObject();
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace orvan::save {

class cl_JsonWriter {
 public:
  explicit cl_JsonWriter(std::ostream& out) : m_Out(out) {}
  /// Writes out what is buffered.
  ~cl_JsonWriter() { Flush(); }
  cl_JsonWriter(cl_JsonWriter const&) = delete;
  cl_JsonWriter& operator=(cl_JsonWriter const&) = delete;

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  /// The key of the next value inside an object.
  void Key(char const* key);
  void Int(std::int64_t value);
  void UInt(std::uint64_t value);
  /// Non-finite numbers have no JSON form: they are written as the strings
  /// "nan", "inf" and "-inf".
  void Float(double value);
  void Bool(bool value);
  void Null();
  void String(std::string const& bytes);
  void Unicode(std::u16string const& units);
  /// The bytes as lowercase hex digits, in one string.
  void Hex(std::uint8_t const* data, std::size_t size);
  /// Ends the document with a line feed and writes out what is buffered.
  void Finish();

  /// The JSON string form of `bytes`, quotes included.
  static std::string Quote(std::string const& bytes);
  /// The same, appended to `out`.
  static void AppendQuoted(std::string& out, std::string const& bytes);

 private:
  void Separate();
  void Flush();
  /// Large documents are written in blocks, not a stream call per token.
  void Spill() {
    if (m_Buffer.size() >= (1u << 16)) Flush();
  }

  std::ostream& m_Out;
  std::string m_Buffer;
  /// Per open container: whether a value was written in it yet.
  std::vector<bool> m_HasValue;
  bool m_bAfterKey = false;
};

}  // namespace orvan::save
