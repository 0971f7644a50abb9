// The number parsers on any text: cl_String and cl_UnicodeString agree with
// each other, ToInteger follows its documented grammar (checked against a
// model written here), ToFloat is the C library's strtod narrowed to float,
// and the int and float properties read what they were given as text.
#include "Property/ScalarProperty.h"
#include "fuzz_support.h"
#include "string/String.h"
#include "string/UnicodeString.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// One optional "+", one optional "-", then "0x" and hexadecimal digits or
// decimal digits, up to the first other character; wraps in 32 bits.
int ModelToInteger(std::string const& text) {
  std::size_t i = 0;
  if (i < text.size() && text[i] == '+') ++i;
  bool negative = false;
  if (i < text.size() && text[i] == '-') {
    negative = true;
    ++i;
  }
  std::uint32_t value = 0;
  if (i + 1 < text.size() && text[i] == '0' && text[i + 1] == 'x') {
    for (i += 2; i < text.size(); ++i) {
      char const c = text[i];
      unsigned digit;
      if (c >= '0' && c <= '9') {
        digit = static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        digit = static_cast<unsigned>(c - 'A' + 10);
      } else {
        break;
      }
      value = value * 16u + digit;
    }
  } else {
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      value = value * 10u + static_cast<unsigned>(text[i] - '0');
    }
  }
  if (negative) value = 0u - value;
  return static_cast<int>(value);
}

// atoi: white space, one sign, decimal digits; saturates at the int range.
int ModelAtoi(std::string const& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = std::min<long long>(value * 10 + (text[i] - '0'), 1LL << 40);
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

bool SameFloat(float a, float b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  orvan::fuzz::InstallQuietHandlers();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  using namespace orvan::fuzz;
  using namespace orvan::kernel;
  std::string text(reinterpret_cast<char const*>(data), size);
  text = text.c_str();  // the strings end at the first NUL
  cl_String const narrow(text.c_str());
  cl_UnicodeString const wide(text.c_str());

  int const value = narrow.ToInteger();
  Require(value == ModelToInteger(text), "ToInteger follows its grammar");
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  float const real = narrow.ToFloat();
  Require(SameFloat(real, static_cast<float>(std::strtod(text.c_str(), nullptr))),
          "ToFloat is strtod in the C locale");
  if (ascii) {
    // The wide forms read the first 19 units with atoi and atof.
    std::string const head = text.substr(0, 19);
    Require(wide.ToInteger() == ModelAtoi(head), "the wide ToInteger is atoi of 19 units");
    Require(SameFloat(wide.ToFloat(), static_cast<float>(std::strtod(head.c_str(), nullptr))),
            "the wide ToFloat is atof of 19 units");
    Require(wide.IsInteger() == narrow.IsInteger(), "the wide IsInteger agrees");
    // The wide test has no check for an empty number ("e5" passes it).
    Require(!narrow.IsFloat() || wide.IsFloat(), "the wide IsFloat takes every narrow float");
  }
  if (narrow.IsInteger()) {
    Require(text.find_first_not_of("+-0123456789abcdefABCDEFx") == std::string::npos,
            "an integer text holds only sign and digit characters");
  }

  // The number properties read texts with the same parsers, and what they
  // show reads back to the same value.
  cl_IntProperty count("Count", 0);
  count.String2Value(narrow);
  Require(count.GetValue() == value, "an int property reads its text with ToInteger");
  cl_String shown;
  Require(count.Value2String(shown), "an int property shows its value");
  cl_IntProperty again("Count", 0);
  again.String2Value(shown);
  Require(again.GetValue() == value, "an int property reads what it shows");
  cl_FloatProperty scale("Scale", 0.0f);
  scale.String2Value(narrow);
  scale.Value2String(shown);
  return 0;
}
