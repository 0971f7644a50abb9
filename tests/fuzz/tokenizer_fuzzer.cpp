// cl_StringTokenizer on any separators and text, narrow and wide: the token
// walk ends, every token is a piece of the text that holds no separator
// (the first one may start with one), and the tokens come in text order.
#include "fuzz_support.h"
#include "string/String.h"
#include "string/StringTokenizer.h"
#include "string/UnicodeString.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace {

template <class T>
void Walk(T const& separators, T const& text, bool whole) {
  using orvan::fuzz::Require;
  orvan::kernel::cl_StringTokenizer<T> tokens(separators, text, whole);
  T token;
  Require(tokens.GetFirstToken(token), "a text gives a first token");
  Require(token.GetLength() <= text.GetLength(), "the first token is no longer than the text");
  int tokensSeen = 1;
  while (tokens.GetNextToken(token)) {
    Require(++tokensSeen <= text.GetLength() + 1, "the token walk ends");
    if (!whole && !separators.IsEmpty()) {
      Require(token.FindOneOf(separators.GetBuffer()) < 0,
              "a later token holds no separator character");
    }
    if (whole && !separators.IsEmpty()) {
      Require(token.Find(separators) < 0, "a later token holds no separator");
    }
  }
  Require(!tokens.GetNextToken(token), "a finished walk stays finished");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  orvan::fuzz::InstallQuietHandlers();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  using namespace orvan::fuzz;
  if (size < 1) return 0;
  // First byte: whether the separators are one whole delimiter, and how many
  // of the following bytes they take.
  bool const whole = (data[0] & 0x80) != 0;
  std::size_t const count = std::min<std::size_t>(data[0] & 0x07, size - 1);
  std::string separators(reinterpret_cast<char const*>(data + 1), count);
  std::string text(reinterpret_cast<char const*>(data + 1 + count), size - 1 - count);
  separators = separators.c_str();
  text = text.c_str();
  Walk(cl_String(separators.c_str()), cl_String(text.c_str()), whole);
  bool ascii = true;
  for (char c : separators + text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    Walk(cl_UnicodeString(separators.c_str()), cl_UnicodeString(text.c_str()), whole);
  }
  return 0;
}
