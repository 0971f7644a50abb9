// The mapping of object names to shared-memory object names.
#include "threading/PosixSync.h"

#include <gtest/gtest.h>

#include <limits.h>

#include <set>
#include <string>

namespace {

using orvan::kernel::PosixObjectName;

bool IsSafeName(std::string const& name) {
  // rfind with position 0 can match only at the start, so this tests for the prefix without
  // searching the whole name.
  if (name.size() > NAME_MAX || name.rfind("/orvan-kernel-", 0) != 0) {
    return false;
  }
  // The check starts at 1 because the slash at index 0 is the only one allowed; a slash further on
  // fails the test below.
  for (std::size_t i = 1; i < name.size(); ++i) {
    char const c = name[i];
    bool const bOk = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!bOk) {
      return false;
    }
  }
  return true;
}

TEST(PosixObjectName, UnnamedGivesNoName) {
  EXPECT_EQ(PosixObjectName(nullptr), "");
  EXPECT_EQ(PosixObjectName(""), "");
}

TEST(PosixObjectName, AnyTextGivesOneSafeName) {
  // The lengths 112 and 113 lie on either side of the change from the short to the long form.
  std::string const cases[] = {"a",
                               "SaveSlots",
                               "/",
                               "a/b",
                               "../../etc/passwd",
                               ".",
                               "..",
                               "Global\\Name",
                               "\xff\xfe\x80 \x01",
                               std::string(112, 'x'),
                               std::string(113, 'x'),
                               std::string(5000, '/')};
  std::set<std::string> seen;
  for (std::string const& text : cases) {
    SCOPED_TRACE(text.substr(0, 40));
    std::string const name = PosixObjectName(text.c_str());
    EXPECT_TRUE(IsSafeName(name)) << name;
    EXPECT_EQ(name, PosixObjectName(text.c_str()));  // the same every time
    EXPECT_TRUE(seen.insert(name).second) << "two texts share " << name;
  }
}

TEST(PosixObjectName, DistinctTextsGiveDistinctNames) {
  std::set<std::string> seen;
  int texts = 0;
  // Both loops start at 1 because a zero byte would end the C string. Each first byte gives one
  // text of one byte and 15 of two bytes, so 255 * 16 = 4080 texts.
  for (int first = 1; first < 256; ++first) {
    char one[2] = {static_cast<char>(first), 0};
    seen.insert(PosixObjectName(one));
    ++texts;
    for (int second = 1; second < 256; second += 17) {
      char two[3] = {static_cast<char>(first), static_cast<char>(second), 0};
      seen.insert(PosixObjectName(two));
      ++texts;
    }
  }
  // Long texts that differ in one byte or in their length only.
  for (std::size_t length : {113u, 114u, 200u, 1000u}) {
    // Index 112 is the last byte of the shortest text here, so lengths below 113 would put it out
    // of range.
    for (int at : {0, 50, 112}) {
      std::string text(length, 'q');
      text[static_cast<std::size_t>(at)] = 'r';
      seen.insert(PosixObjectName(text.c_str()));
      ++texts;
    }
  }
  // Two texts with the same name leave the set smaller than the number of texts tried.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(texts));
}

TEST(PosixObjectName, ShortAndLongFormsNeverMeet) {
  // The character after the common prefix, x or h, separates the forms, so a short name cannot
  // equal a long one whatever follows.
  std::string const shortName = PosixObjectName(std::string(112, 'h').c_str());
  std::string const longName = PosixObjectName(std::string(113, 'h').c_str());
  EXPECT_EQ(shortName.rfind("/orvan-kernel-x", 0), 0u);
  EXPECT_EQ(longName.rfind("/orvan-kernel-h113-", 0), 0u);
}

}  // namespace
