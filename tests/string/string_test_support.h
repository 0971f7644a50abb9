// Shared pieces of the string tests: a fixture that fails on any assertion a
// test did not take, read access to the strings' buffer members, and 16-bit
// text helpers (char16_t literals copied into unsigned short storage).
#pragma once

#include "string/stringclass.h"
#include "support/capture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace orvan::kernel::test {

// Every test runs with an assertion capture; TearDown fails the test on any
// report that it did not take with TakeAsserts().
class StringTest : public ::testing::Test {
 protected:
  std::vector<std::string> TakeAsserts() {
    std::vector<std::string> texts = m_Asserts.Texts();
    m_Asserts.Clear();
    return texts;
  }
  void TearDown() override { EXPECT_TRUE(m_Asserts.Texts().empty()) << "unexpected assertions"; }

 private:
  orvan::test::AssertCapture m_Asserts;
};

// The buffer members are protected; pointers to members named through a
// derived class may read them.
struct StringProbe : cl_String {
  static std::uint32_t BufferSize(cl_String const& s) { return s.*(&StringProbe::buffer_size); }
  static bool InLocalBuffer(cl_String const& s) {
    return s.*(&StringProbe::p_buffer) == s.*(&StringProbe::local_buffer);
  }
};

struct UnicodeProbe : cl_UnicodeString {
  using cl_UnicodeString::_IniFileTo8Bit;
  static std::uint32_t BufferSize(cl_UnicodeString const& s) {
    return s.*(&UnicodeProbe::buffer_size);
  }
  static bool InLocalBuffer(cl_UnicodeString const& s) {
    return s.*(&UnicodeProbe::p_buffer) == s.*(&UnicodeProbe::local_buffer);
  }
};

// A zero-terminated 16-bit text built from a char16_t literal.
class U16 {
 public:
  U16(std::u16string_view text) : m_Units(text.begin(), text.end()) { m_Units.push_back(0); }
  operator unsigned short const*() const { return m_Units.data(); }
  unsigned short const* get() const { return m_Units.data(); }

 private:
  std::vector<unsigned short> m_Units;
};

// The GetLength() code units of a string, zero units included.
inline std::u16string Units(cl_UnicodeString const& s) {
  std::u16string units;
  for (int i = 0; i < s.GetLength(); ++i) units.push_back(static_cast<char16_t>(s.GetBuffer()[i]));
  return units;
}

// The GetLength() bytes of a string, zero bytes included.
inline std::string Bytes(cl_String const& s) { return std::string(s.GetBuffer(), s.GetLength()); }

}  // namespace orvan::kernel::test
