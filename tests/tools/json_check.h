// A small JSON reader for the inspector's tests: parses one document into a
// tree, or says where it is not JSON. Strict RFC 8259 syntax; numbers are
// kept as doubles, \u escapes are decoded to UTF-8 (lone surrogates are kept
// as their three-byte form).
#pragma once

#include <cctype>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orvan::test {

// One node of the tree. `kind` tells which of the other members holds the value; the rest keep
// their defaults. A default node is null, so the parser has nothing to store for that literal.
// After a failed parse the tree can be partly filled.
struct JsonValue {
  enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
  bool boolean = false;
  double number = 0;
  std::string string;
  std::vector<JsonValue> array;
  // A list of pairs, not a map: members keep the order of the document, and repeated keys all stay
  // in it.
  std::vector<std::pair<std::string, JsonValue>> object;

  // Defined after the struct: a pair holding the struct itself needs it
  // complete, which clang checks where these would be made implicitly.
  JsonValue();
  JsonValue(JsonValue const&);
  // noexcept matters to the vectors above: when one grows, it moves its elements only if that
  // cannot throw, and would otherwise copy whole subtrees.
  JsonValue(JsonValue&&) noexcept;
  JsonValue& operator=(JsonValue const&);
  JsonValue& operator=(JsonValue&&) noexcept;
  ~JsonValue();

  /// The member `key` of an object; a null value when there is none.
  JsonValue const& operator[](std::string const& key) const;
  // Tells a missing member from one that is present and null, which operator[] answers alike. For
  // a value that is not an object the list is empty and the answer is false.
  bool Has(std::string const& key) const {
    for (auto const& entry : object) {
      if (entry.first == key) return true;
    }
    return false;
  }
};

inline JsonValue::JsonValue() = default;
inline JsonValue::JsonValue(JsonValue const&) = default;
inline JsonValue::JsonValue(JsonValue&&) noexcept = default;
inline JsonValue& JsonValue::operator=(JsonValue const&) = default;
inline JsonValue& JsonValue::operator=(JsonValue&&) noexcept = default;
inline JsonValue::~JsonValue() = default;

inline JsonValue const& JsonValue::operator[](std::string const& key) const {
  // One shared null for all misses, so the returned reference stays valid and lookups can be
  // chained: v["a"]["b"] is null when "a" is missing.
  static JsonValue const kNone;
  for (auto const& [name, value] : object) {
    // The first of several equal keys wins.
    if (name == key) return value;
  }
  return kNone;
}

// Recursive descent over the text, with m_At as the one read position that the private methods
// move forward. They return false on failure, and callers pass that straight up. Position and
// error are not reset, so each document needs a new parser.
class JsonParser {
 public:
  explicit JsonParser(std::string const& text) : m_Text(text) {}

  /// True when the whole text is one JSON value (whitespace around allowed).
  bool Parse(JsonValue& value) {
    Space();
    if (!Value(value, 0)) return false;
    Space();
    // Catches input such as "1 2", where a complete value is followed by more.
    if (m_At != m_Text.size()) return Fail("text after the document");
    return true;
  }
  // Empty as long as nothing has failed.
  std::string const& Error() const { return m_Error; }
  // The offset where reading stopped. After a failure it can lie just behind the offending
  // character, because strings step past a character before judging it.
  std::size_t Where() const { return m_At; }

 private:
  // Keeps the first message, which is the one nearest the cause; callers that fail in turn cannot
  // overwrite it.
  bool Fail(char const* what) {
    if (m_Error.empty()) m_Error = what;
    return false;
  }
  // Takes exactly the four characters JSON allows; isspace would also let vertical tab and form
  // feed through.
  void Space() {
    while (m_At < m_Text.size() && (m_Text[m_At] == ' ' || m_Text[m_At] == '\n' ||
                                    m_Text[m_At] == '\r' || m_Text[m_At] == '\t'))
      ++m_At;
  }
  bool Literal(char const* word) {
    std::string const w(word);
    // compare stops at the end of the text, so a cut-off word such as "tru" simply differs. What
    // follows the word is left to the caller: in "nullx" the x is rejected there.
    if (m_Text.compare(m_At, w.size(), w) != 0) return Fail("bad literal");
    m_At += w.size();
    return true;
  }
  // Three bytes are enough for any code of four hex digits. 0xE9 takes the middle branch: 0xC0 | 3
  // and 0x80 | 0x29 give C3 A9. 0x20AC takes the last and gives E2 82 AC.
  static void Utf8(std::string& out, unsigned code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  // The caller must make sure that a character is left to read. The decoded text is appended to
  // `out`, without the quotes.
  bool String(std::string& out) {
    if (m_Text[m_At] != '"') return Fail("expected a string");
    ++m_At;
    while (m_At < m_Text.size()) {
      // Unsigned, because with a signed char the bytes of 0x80 and above would be negative and
      // fail the control character test. They are copied as they are.
      auto const c = static_cast<unsigned char>(m_Text[m_At++]);
      if (c == '"') return true;
      if (c < 0x20) return Fail("control character in a string");
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      // A backslash at the very end leaves the loop and is reported as an unterminated string.
      if (m_At >= m_Text.size()) break;
      char const e = m_Text[m_At++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          if (m_At + 4 > m_Text.size()) return Fail("short \\u escape");
          unsigned code = 0;
          for (int i = 0; i < 4; ++i) {
            char const h = m_Text[m_At++];
            // Each digit shifts the earlier ones up by four bits: 00e9 goes through 0, 0, 0xE and
            // 0xE9.
            code <<= 4;
            if (h >= '0' && h <= '9')
              code |= static_cast<unsigned>(h - '0');
            else if (h >= 'a' && h <= 'f')
              code |= static_cast<unsigned>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
              code |= static_cast<unsigned>(h - 'A' + 10);
            else
              return Fail("bad \\u escape");
          }
          Utf8(out, code);
          break;
        }
        default:
          return Fail("bad escape");
      }
    }
    return Fail("unterminated string");
  }
  // Checks the JSON grammar by hand and only then converts, since std::stod alone would also
  // accept forms such as "0x10", "inf" or "+1".
  bool Number(double& out) {
    std::size_t const start = m_At;
    if (m_Text[m_At] == '-') ++m_At;
    if (m_At >= m_Text.size() || !isdigit(static_cast<unsigned char>(m_Text[m_At])))
      return Fail("bad number");
    // A leading zero stands alone: "012" yields 0 and leaves "12" for the caller to reject.
    if (m_Text[m_At] == '0') {
      ++m_At;
    } else {
      while (m_At < m_Text.size() && isdigit(static_cast<unsigned char>(m_Text[m_At]))) ++m_At;
    }
    if (m_At < m_Text.size() && m_Text[m_At] == '.') {
      ++m_At;
      if (m_At >= m_Text.size() || !isdigit(static_cast<unsigned char>(m_Text[m_At])))
        return Fail("bad fraction");
      while (m_At < m_Text.size() && isdigit(static_cast<unsigned char>(m_Text[m_At]))) ++m_At;
    }
    if (m_At < m_Text.size() && (m_Text[m_At] == 'e' || m_Text[m_At] == 'E')) {
      ++m_At;
      if (m_At < m_Text.size() && (m_Text[m_At] == '+' || m_Text[m_At] == '-')) ++m_At;
      if (m_At >= m_Text.size() || !isdigit(static_cast<unsigned char>(m_Text[m_At])))
        return Fail("bad exponent");
      while (m_At < m_Text.size() && isdigit(static_cast<unsigned char>(m_Text[m_At]))) ++m_At;
    }
    out = std::stod(m_Text.substr(start, m_At - start));
    return true;
  }
  // Picks the kind by the first character and fills `value` in place. Expects leading whitespace
  // to be skipped already and leaves trailing whitespace to the caller.
  bool Value(JsonValue& value, int depth) {
    // Bounds the recursion, and with it the stack used. The outermost value has depth 0, so 65
    // nested arrays still parse and a 66th fails.
    if (depth > 64) return Fail("nested too deeply");
    if (m_At >= m_Text.size()) return Fail("unexpected end");
    char const c = m_Text[m_At];
    if (c == 'n') return Literal("null");
    if (c == 't') {
      value.kind = JsonValue::Kind::Bool;
      value.boolean = true;
      return Literal("true");
    }
    if (c == 'f') {
      value.kind = JsonValue::Kind::Bool;
      return Literal("false");
    }
    if (c == '"') {
      value.kind = JsonValue::Kind::String;
      return String(value.string);
    }
    if (c == '[') {
      value.kind = JsonValue::Kind::Array;
      ++m_At;
      Space();
      // The empty array is handled here because the loop below demands a value each time round;
      // that also rejects "[1,]".
      if (m_At < m_Text.size() && m_Text[m_At] == ']') {
        ++m_At;
        return true;
      }
      while (true) {
        // The element is added first and parsed in place. Parsing it grows only its own members,
        // so the reference to it stays valid.
        value.array.emplace_back();
        Space();
        if (!Value(value.array.back(), depth + 1)) return false;
        Space();
        if (m_At < m_Text.size() && m_Text[m_At] == ',') {
          ++m_At;
          continue;
        }
        if (m_At < m_Text.size() && m_Text[m_At] == ']') {
          ++m_At;
          return true;
        }
        return Fail("expected , or ]");
      }
    }
    if (c == '{') {
      value.kind = JsonValue::Kind::Object;
      ++m_At;
      Space();
      if (m_At < m_Text.size() && m_Text[m_At] == '}') {
        ++m_At;
        return true;
      }
      while (true) {
        Space();
        std::string key;
        // String sets its own message first, so "expected a key" is seen only when the text ends
        // here.
        if (m_At >= m_Text.size() || !String(key)) return Fail("expected a key");
        Space();
        if (m_At >= m_Text.size() || m_Text[m_At] != ':') return Fail("expected :");
        ++m_At;
        Space();
        value.object.emplace_back(std::move(key), JsonValue());
        if (!Value(value.object.back().second, depth + 1)) return false;
        Space();
        if (m_At < m_Text.size() && m_Text[m_At] == ',') {
          ++m_At;
          continue;
        }
        if (m_At < m_Text.size() && m_Text[m_At] == '}') {
          ++m_At;
          return true;
        }
        return Fail("expected , or }");
      }
    }
    // Whatever matched nothing above ends here, so a stray character is reported as a bad number.
    value.kind = JsonValue::Kind::Number;
    return Number(value.number);
  }

  // A reference, not a copy: the text must outlive the parser, so a temporary string must not be
  // passed to a parser that is kept.
  std::string const& m_Text;
  std::size_t m_At = 0;
  std::string m_Error;
};

}  // namespace orvan::test
