// Runs every string test with a non-"C" locale active in the process, so that
// any reliance on the C library's locale-dependent behaviour shows up. The
// German locale is the sharpest check: its decimal separator is a comma.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

char const* const kLocales[] = {"de_DE.UTF-8", "de_DE.utf8", "C.UTF-8", "C.utf8"};

class HostLocaleEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    for (char const* name : kLocales) {
      if (std::setlocale(LC_ALL, name)) {
        if (std::strncmp(name, "de_DE", 5) != 0) {
          std::fprintf(stderr,
                       "string_tests: de_DE.UTF-8 is not installed; running with %s instead "
                       "(decimal-separator checks lose their edge)\n",
                       name);
        }
        return;
      }
    }
    ADD_FAILURE() << "string_tests: neither de_DE.UTF-8 nor C.UTF-8 can be set; the tests must "
                     "run with a non-\"C\" locale";
  }
  void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

::testing::Environment* const g_Environment =
    ::testing::AddGlobalTestEnvironment(new HostLocaleEnvironment);

// Shows that the environment is in force: the process locale is not "C", and
// with the German locale the C library itself would print a comma.
TEST(StringHostLocale, IsNotTheCLocale) {
  std::string const name = std::setlocale(LC_ALL, nullptr);
  EXPECT_NE(name, "C");
  EXPECT_NE(name, "POSIX");
  if (name.rfind("de_DE", 0) == 0) {
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", 1.5);
    EXPECT_STREQ(text, "1,5");
  }
}

}  // namespace
