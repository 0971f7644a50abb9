// A representative save through cl_FileStream onto a device that takes
// nothing (/dev/full) and into a file under a file-size limit: the save (or
// the Close that ends it) reports the loss, the cut file never loads, and
// the same serialize stream saves and loads cleanly afterwards.
#include "Serialize/SerializeStream.h"
#include "fault_world.h"
#include "streams/FileStream.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace orvan::kernel::test {
namespace {

constexpr unsigned int kFlags = SF_Versioning | SF_ObjectSizes | SF_EndPosition;

std::string TempPath(char const* tag) {
  return ::testing::TempDir() + "orvan_file_faults_" + tag + "_" + std::to_string(::getpid());
}

std::vector<unsigned char> ReadAll(std::string const& path) {
  std::vector<unsigned char> bytes;
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    for (int c; (c = std::fgetc(file)) != EOF;) bytes.push_back(static_cast<unsigned char>(c));
    std::fclose(file);
  }
  return bytes;
}

// Saves `roots` into the file at `path`; true only when the save and the
// Close that writes out its last bytes both succeeded.
bool SaveToFile(cl_SerializeStream& saver, char const* path) {
  cl_FileStream file;
  if (!file.Open(path, true)) return false;
  bool const saved = saver.Save(file);
  bool const closed = file.Close();
  return saved && closed;
}

class FileFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    m_World = BuildWorld();
    for (auto const& root : m_World) m_Saver.AddSerializeable(*root);
    m_Saver.SetSerializeFlags(kFlags);
    m_Expected = SaveToMemory(m_World, kFlags);
  }
  void TearDown() override { Cut(m_World); }

  // The saver still saves the world into a file, and it loads.
  void ExpectUsable() {
    std::string const path = TempPath("after");
    ASSERT_TRUE(SaveToFile(m_Saver, path.c_str()));
    EXPECT_EQ(ReadAll(path), m_Expected);
    cl_FileStream file;
    ASSERT_TRUE(file.Open(path.c_str(), false));
    cl_SerializeStream loader;
    EXPECT_TRUE(loader.Load(file));
    EXPECT_EQ(loader.GetSerializeableCnt(), static_cast<int>(m_World.size()));
    Cut(RootsOf(loader));
    std::remove(path.c_str());
  }

  DebugOutputCapture m_Output;
  cl_Core m_Core;
  t_Roots m_World;
  cl_SerializeStream m_Saver;
  std::vector<unsigned char> m_Expected;
};

TEST_F(FileFaults, ASaveOntoAFullDeviceFails) {
  ASSERT_GT(m_Expected.size(), 1000u);
  cl_FileStream file;
  if (!file.Open("/dev/full", true)) GTEST_SKIP() << "/dev/full cannot be opened here";
  bool const saved = m_Saver.Save(file);
  EXPECT_FALSE(saved && file.Close()) << "the save reported success on a full device";
  ExpectUsable();
}

// The kernel takes the bytes up to the limit (half the save) and refuses the
// rest with EFBIG; SIGXFSZ, which would end the process, is ignored. The
// sizes and the end position that a save fills in afterwards are not
// patched once a write failed, so the cut file is no prefix of the save. In
// a child process, which exits with 0 when everything told the truth.
[[noreturn]] void SaveUnderAFileSizeLimitAndExit(cl_SerializeStream& saver,
                                                 std::vector<unsigned char> const& whole) {
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = whole.size() / 2;
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0 || std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR) {
    std::fputs("cannot limit the file size", stderr);
    std::_Exit(2);
  }
  std::string const path = TempPath("limited");
  char const* wrong = nullptr;
  if (SaveToFile(saver, path.c_str())) {
    wrong = "the save reported success";
  } else if (ReadAll(path).size() != whole.size() / 2) {
    wrong = "the file is not cut at the limit";
  } else {
    cl_FileStream file;
    cl_SerializeStream loader;
    if (!file.Open(path.c_str(), false)) {
      wrong = "cannot open the cut file";
    } else if (loader.Load(file)) {
      wrong = "the cut file loaded";
    } else if (loader.GetSerializeableCnt() != 0) {
      wrong = "the cut file's load handed out objects";
    }
  }
  std::remove(path.c_str());
  if (wrong) std::fputs(wrong, stderr);
  std::_Exit(wrong ? 1 : 0);
}

TEST_F(FileFaults, ASaveUnderAFileSizeLimitFailsAndTheCutFileDoesNotLoad) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(SaveUnderAFileSizeLimitAndExit(m_Saver, m_Expected), ::testing::ExitedWithCode(0),
              "^$");
  ExpectUsable();
}

}  // namespace
}  // namespace orvan::kernel::test
