// A directory of its own for one test, removed with everything in it when the
// test ends, and shared with the test's death-test children.
//
//   ScratchDirectory dir;
//   ASSERT_TRUE(dir.Made());
//   std::string const target = dir.File("slot.sav");
//
// A death test in the "threadsafe" style runs its child as a new run of the
// test binary, which goes through the test body again from its start: a
// directory made there would be the child's own, the child would work in it
// instead of in the parent's, and since the child ends in _Exit nobody would
// remove it. So the first ScratchDirectory of a test announces its path in
// the environment, which the child inherits, and a ScratchDirectory made in a
// child takes that directory over instead of making one; only the parent
// removes it. What the body does before the death test therefore runs twice
// on the same directory and must give the same result both times.
#pragma once

#include "stream_backends.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace orvan::test {

class ScratchDirectory {
 public:
  ScratchDirectory() {
    std::string const test = CurrentTest();
    if (!ms_pAnnounced) {
      // A directory announced for this test by another process is the
      // parent's: this is the death test's child.
      if (char const* announced = std::getenv(kVariable)) {
        std::string const value = announced;
        std::string::size_type const bar = value.find('|');
        struct stat info {};
        if (bar != std::string::npos && value.compare(0, bar, test) == 0 &&
            ::stat(value.c_str() + bar + 1, &info) == 0 && S_ISDIR(info.st_mode)) {
          m_Path = value.substr(bar + 1);
          m_bAdopted = true;
          return;
        }
      }
    }
    std::string pattern = UniqueTempPath("dir") + "XXXXXX";
    if (char* made = ::mkdtemp(pattern.data())) m_Path = made;
    if (!m_Path.empty() && !ms_pAnnounced &&
        ::setenv(kVariable, (test + "|" + m_Path).c_str(), 1) == 0)
      ms_pAnnounced = this;
  }
  ~ScratchDirectory() {
    if (ms_pAnnounced == this) {
      ::unsetenv(kVariable);
      ms_pAnnounced = nullptr;
    }
    if (m_Path.empty() || m_bAdopted) return;
    ::chmod(m_Path.c_str(), 0700);
    for (std::string const& name : Entries()) {
      std::string const path = m_Path + "/" + name;
      if (std::remove(path.c_str()) != 0) ::rmdir(path.c_str());
    }
    ::rmdir(m_Path.c_str());
  }
  ScratchDirectory(ScratchDirectory const&) = delete;
  ScratchDirectory& operator=(ScratchDirectory const&) = delete;

  bool Made() const { return !m_Path.empty(); }
  std::string File(char const* name) const { return m_Path + "/" + name; }
  std::string const& Path() const { return m_Path; }

  /// The names in the directory, "." and ".." left out.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(m_Path.c_str())) {
      while (dirent* entry = ::readdir(dir)) {
        std::string const name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
      }
      ::closedir(dir);
    }
    return names;
  }

 private:
  static constexpr char kVariable[] = "ORVAN_TEST_SCRATCH_DIRECTORY";

  static std::string CurrentTest() {
    ::testing::TestInfo const* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return info ? std::string(info->test_suite_name()) + "." + info->name() : std::string();
  }

  /// The directory of this process that the environment announces, if any.
  static inline ScratchDirectory* ms_pAnnounced = nullptr;
  std::string m_Path;
  bool m_bAdopted = false;
};

}  // namespace orvan::test
