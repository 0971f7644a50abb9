// The generated version header states the project version CMake was given.
// The build passes that version in as ORVAN_TEST_PROJECT_VERSION and its parts.
#include "Kernel.h"

#include <gtest/gtest.h>

#include <string>

#if !defined(ORVAN_KERNEL_VERSION_MAJOR) || !defined(ORVAN_KERNEL_VERSION_MINOR) || \
    !defined(ORVAN_KERNEL_VERSION_PATCH) || !defined(ORVAN_KERNEL_VERSION_STRING)
#error "Kernel.h does not bring in the version macros"
#endif

// The parts are plain numbers, usable in #if.
#if ORVAN_KERNEL_VERSION_MAJOR < 0 || ORVAN_KERNEL_VERSION_MINOR < 0 || \
    ORVAN_KERNEL_VERSION_PATCH < 0
#error "a version part is not a number"
#endif

namespace {

TEST(KernelVersion, PartsAreTheProjectVersion) {
  EXPECT_EQ(ORVAN_KERNEL_VERSION_MAJOR, ORVAN_TEST_PROJECT_VERSION_MAJOR);
  EXPECT_EQ(ORVAN_KERNEL_VERSION_MINOR, ORVAN_TEST_PROJECT_VERSION_MINOR);
  EXPECT_EQ(ORVAN_KERNEL_VERSION_PATCH, ORVAN_TEST_PROJECT_VERSION_PATCH);
}

TEST(KernelVersion, StringIsTheProjectVersion) {
  EXPECT_STREQ(ORVAN_KERNEL_VERSION_STRING, ORVAN_TEST_PROJECT_VERSION);
}

TEST(KernelVersion, StringJoinsTheParts) {
  std::string const joined = std::to_string(ORVAN_KERNEL_VERSION_MAJOR) + "." +
                             std::to_string(ORVAN_KERNEL_VERSION_MINOR) + "." +
                             std::to_string(ORVAN_KERNEL_VERSION_PATCH);
  EXPECT_EQ(joined, ORVAN_KERNEL_VERSION_STRING);
}

}  // namespace
