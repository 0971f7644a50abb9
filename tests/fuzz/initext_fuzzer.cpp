// cl_UnicodeString::SetIniString on any text: it never reads past the text,
// and the escaped form of what it rebuilt rebuilds the same string.
#include "fuzz_support.h"
#include "string/String.h"
#include "string/UnicodeString.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  orvan::fuzz::InstallQuietHandlers();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  using namespace orvan::fuzz;
  std::string const text(reinterpret_cast<char const*>(data), size);
  cl_String const in(text.c_str());
  cl_UnicodeString rebuilt;
  rebuilt.SetIniString(in);
  Require(rebuilt.GetLength() >= 0 && rebuilt.GetLength() <= in.GetLength(),
          "the rebuilt string has at most a unit per byte");
  cl_String escaped;
  rebuilt.GetIniString(escaped);
  cl_UnicodeString again;
  again.SetIniString(escaped);
  Require(again.GetLength() == rebuilt.GetLength(), "the escaped form rebuilds the same length");
  for (int i = 0; i < rebuilt.GetLength(); ++i) {
    Require(again.GetBuffer()[i] == rebuilt.GetBuffer()[i],
            "the escaped form rebuilds the same units");
  }
  return 0;
}
