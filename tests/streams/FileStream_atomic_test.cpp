// cl_FileStream's atomic write mode: the target holds either its old bytes or
// all the new ones, whatever fails on the way, and no temporary file is left
// behind. Each test works in a directory of its own, so that a leftover shows
// as an unexpected directory entry.
#include "stream_backends.h"
#include "streams/FileStream.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace orvan::kernel {
namespace {

using test::t_Bytes;

class ScratchDirectory {
 public:
  ScratchDirectory() {
    std::string pattern = test::UniqueTempPath("dir") + "XXXXXX";
    if (char* made = ::mkdtemp(pattern.data())) m_Path = made;
  }
  ~ScratchDirectory() {
    if (m_Path.empty()) return;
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
  std::string m_Path;
};

t_Bytes const kOldSave = {'o', 'l', 'd', ' ', 's', 'a', 'v', 'e'};
t_Bytes const kNewSave = {'t', 'h', 'e', ' ', 'n', 'e', 'w', ' ', 'o', 'n', 'e'};

bool WriteAll(cl_FileStream& stream, t_Bytes bytes) {
  return stream.WriteBuffer(bytes.data(), static_cast<int>(bytes.size())) ==
         static_cast<int>(bytes.size());
}

using Names = std::vector<std::string>;

TEST(FileStreamAtomic, CloseReplacesTheTargetOnlyThen) {
  ScratchDirectory dir;
  ASSERT_TRUE(dir.Made());
  std::string const target = dir.File("slot.sav");
  ASSERT_TRUE(test::WriteFileBytes(target, kOldSave));

  cl_FileStream stream;
  ASSERT_TRUE(stream.OpenAtomic(target.c_str()));
  ASSERT_TRUE(WriteAll(stream, kNewSave));
  ASSERT_TRUE(stream.Flush());
  // Written and flushed, but the target is still the old save.
  EXPECT_EQ(test::ReadFileBytes(target), kOldSave);
  EXPECT_EQ(dir.Entries().size(), 2u);
  // What was written reads back before the commit, as in the plain mode.
  ASSERT_TRUE(stream.Seek(4));
  char c = 0;
  ASSERT_TRUE(stream.ReadChar(c));
  EXPECT_EQ(c, 'n');

  EXPECT_TRUE(stream.Close());
  EXPECT_FALSE(stream.IsOpen());
  EXPECT_EQ(test::ReadFileBytes(target), kNewSave);
  EXPECT_EQ(dir.Entries(), Names{"slot.sav"});
}

TEST(FileStreamAtomic, CreatesAMissingTargetWithTheUmasksPermissions) {
  ScratchDirectory dir;
  ASSERT_TRUE(dir.Made());
  std::string const target = dir.File("new.sav");
  mode_t const previous = ::umask(022);
  cl_FileStream stream;
  bool const opened = stream.OpenAtomic(target.c_str());
  ::umask(previous);
  ASSERT_TRUE(opened);
  ASSERT_TRUE(WriteAll(stream, kNewSave));
  ASSERT_TRUE(stream.Close());
  EXPECT_EQ(test::ReadFileBytes(target), kNewSave);
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  EXPECT_EQ(dir.Entries(), Names{"new.sav"});
}

// Every way of giving the write up leaves the old save and nothing else.
struct GivingUp {
  char const* name;
  void (*giveUp)(std::optional<cl_FileStream>& stream, std::string const& other);
};

GivingUp const kGivingUp[] = {
    {"Discard",
     [](std::optional<cl_FileStream>& stream, std::string const&) { stream->Discard(); }},
    {"Destructor",
     [](std::optional<cl_FileStream>& stream, std::string const&) { stream.reset(); }},
    {"OpenAnotherFile",
     [](std::optional<cl_FileStream>& stream, std::string const& other) {
       EXPECT_TRUE(stream->Open(other.c_str(), true));
       EXPECT_TRUE(stream->Close());
     }},
    {"OpenAtomicAgain",
     [](std::optional<cl_FileStream>& stream, std::string const& other) {
       EXPECT_TRUE(stream->OpenAtomic(other.c_str()));
       stream->Discard();
     }},
};

void PrintTo(GivingUp const& way, std::ostream* out) { *out << way.name; }

class FileStreamAtomicGivenUp : public ::testing::TestWithParam<GivingUp> {};

TEST_P(FileStreamAtomicGivenUp, LeavesTheTargetAsItWas) {
  ScratchDirectory dir;
  ASSERT_TRUE(dir.Made());
  std::string const target = dir.File("slot.sav");
  ASSERT_TRUE(test::WriteFileBytes(target, kOldSave));
  std::optional<cl_FileStream> stream;
  stream.emplace();
  ASSERT_TRUE(stream->OpenAtomic(target.c_str()));
  ASSERT_TRUE(WriteAll(*stream, kNewSave));
  GetParam().giveUp(stream, dir.File("other"));
  EXPECT_EQ(test::ReadFileBytes(target), kOldSave);
  Names entries = dir.Entries();
  std::erase(entries, std::string("other"));
  EXPECT_EQ(entries, Names{"slot.sav"});
}

INSTANTIATE_TEST_SUITE_P(Ways, FileStreamAtomicGivenUp, ::testing::ValuesIn(kGivingUp),
                         [](auto const& info) { return std::string(info.param.name); });

TEST(FileStreamAtomic, AFailedRenameIsReportedAndCleanedUp) {
  ScratchDirectory dir;
  ASSERT_TRUE(dir.Made());
  // A directory that is not empty cannot be replaced by a file.
  std::string const target = dir.File("slot.sav");
  ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
  std::string const inside = target + "/keep";
  ASSERT_TRUE(test::WriteFileBytes(inside, kOldSave));

  cl_FileStream stream;
  ASSERT_TRUE(stream.OpenAtomic(target.c_str()));
  ASSERT_TRUE(WriteAll(stream, kNewSave));
  EXPECT_FALSE(stream.Close());
  EXPECT_FALSE(stream.IsOpen());
  EXPECT_EQ(test::ReadFileBytes(inside), kOldSave);
  EXPECT_EQ(dir.Entries(), Names{"slot.sav"});
  ::unlink(inside.c_str());
}

TEST(FileStreamAtomic, OpenFailsWhereNoFileCanBeCreated) {
  ScratchDirectory dir;
  ASSERT_TRUE(dir.Made());
  cl_FileStream stream;
  EXPECT_FALSE(stream.OpenAtomic(dir.File("missing/slot.sav").c_str()));
  EXPECT_FALSE(stream.OpenAtomic(""));
  EXPECT_FALSE(stream.OpenAtomic(nullptr));
  EXPECT_FALSE(stream.IsOpen());
  EXPECT_FALSE(stream.Close());
}

// A directory the process may not write into. root writes into any
// directory, whatever its mode says, so as root the attempt runs in a child
// process that has given up root for the user nobody (65534).
[[noreturn]] void OpenInReadOnlyDirectoryAndExit(std::string const& target, bool dropRoot) {
  if (dropRoot && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
    std::fputs("cannot become nobody", stderr);
    std::_Exit(2);
  }
  cl_FileStream stream;
  bool const opened = stream.OpenAtomic(target.c_str());
  if (opened) std::fputs("OpenAtomic succeeded", stderr);
  std::_Exit(opened ? 1 : 0);
}

TEST(FileStreamAtomicDeathTest, OpenFailsInAReadOnlyDirectory) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ScratchDirectory dir;
  ASSERT_TRUE(dir.Made());
  std::string const target = dir.File("slot.sav");
  ASSERT_TRUE(test::WriteFileBytes(target, kOldSave));
  // Readable and searchable for everyone (nobody must reach the target), but
  // not writable.
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0555), 0);
  EXPECT_EXIT(OpenInReadOnlyDirectoryAndExit(target, ::geteuid() == 0),
              ::testing::ExitedWithCode(0), "^$");
  ::chmod(dir.Path().c_str(), 0700);
  EXPECT_EQ(test::ReadFileBytes(target), kOldSave);
  EXPECT_EQ(dir.Entries(), Names{"slot.sav"});
}

// A device that fills up while the save is written: the process may write at
// most kLimit bytes to any file (SIGXFSZ ignored, so the writes fail with
// EFBIG). Runs in a child process, which exits with 0 when the old save
// survived and prints what went wrong otherwise.
constexpr int kLimit = 1000;

[[noreturn]] void SaveOverTheLimitAndExit(std::string const& target) {
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = kLimit;
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0 || std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR) {
    std::fputs("cannot limit the file size", stderr);
    std::_Exit(2);
  }
  t_Bytes const big(3 * kLimit, 'x');
  char const* wrong = nullptr;
  cl_FileStream stream;
  if (!stream.OpenAtomic(target.c_str())) {
    wrong = "cannot open";
  } else {
    // As a saver that does not look at its results.
    for (int i = 0; i < 3 * kLimit; i += 10)
      stream.WriteBuffer(const_cast<unsigned char*>(big.data()) + i, 10);
    if (stream.Close()) wrong = "Close reported success";
  }
  if (wrong) std::fputs(wrong, stderr);
  std::_Exit(wrong ? 1 : 0);
}

TEST(FileStreamAtomicDeathTest, AFullDeviceLeavesTheOldSave) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ScratchDirectory dir;
  ASSERT_TRUE(dir.Made());
  std::string const target = dir.File("slot.sav");
  ASSERT_TRUE(test::WriteFileBytes(target, kOldSave));
  EXPECT_EXIT(SaveOverTheLimitAndExit(target), ::testing::ExitedWithCode(0), "^$");
  EXPECT_EQ(test::ReadFileBytes(target), kOldSave);
  EXPECT_EQ(dir.Entries(), Names{"slot.sav"});
}

}  // namespace
}  // namespace orvan::kernel
