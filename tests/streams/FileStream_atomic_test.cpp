// cl_FileStream's atomic write mode: the target holds either its old bytes or
// all the new ones, whatever fails on the way, and no temporary file is left
// behind. Each test works in a directory of its own, so that a leftover shows
// as an unexpected directory entry.
#include "scratch_directory.h"
#include "stream_backends.h"
#include "streams/FileStream.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace orvan::kernel {
namespace {

using test::ScratchDirectory;
using test::t_Bytes;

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
  EXPECT_EQ(stream.GetLastError(), EISDIR);
  EXPECT_EQ(std::string(stream.GetErrorText()), "replace '" + target + "': Is a directory");
  EXPECT_EQ(test::ReadFileBytes(inside), kOldSave);
  EXPECT_EQ(dir.Entries(), Names{"slot.sav"});
  ::unlink(inside.c_str());
}

TEST(FileStreamAtomic, OpenFailsWhereNoFileCanBeCreated) {
  ScratchDirectory dir;
  ASSERT_TRUE(dir.Made());
  cl_FileStream stream;
  std::string const target = dir.File("missing/slot.sav");
  EXPECT_FALSE(stream.OpenAtomic(target.c_str()));
  EXPECT_EQ(std::string(stream.GetErrorText()),
            "create a file beside '" + target + "': No such file or directory");
  EXPECT_FALSE(stream.OpenAtomic(""));
  EXPECT_STREQ(stream.GetErrorText(), "open (no path): Invalid argument");
  EXPECT_FALSE(stream.OpenAtomic(nullptr));
  EXPECT_EQ(stream.GetLastError(), EINVAL);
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
  char const* wrong = nullptr;
  if (stream.OpenAtomic(target.c_str()))
    wrong = "OpenAtomic succeeded";
  else if (stream.GetLastError() != EACCES)
    wrong = *stream.GetErrorText() ? stream.GetErrorText() : "no reason given";
  if (wrong) std::fputs(wrong, stderr);
  std::_Exit(wrong ? 1 : 0);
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
    bool const closed = stream.Close();
    // The text names the file that refused the bytes, the temporary one.
    std::string const text = stream.GetErrorText();
    std::string const start = "write '" + target + ".tmp.";
    std::string const end = "': File too large";
    if (closed)
      wrong = "Close reported success";
    else if (text.compare(0, start.size(), start) != 0 || text.size() < start.size() + end.size() ||
             text.compare(text.size() - end.size(), end.size(), end) != 0)
      wrong = "no reason for the failure";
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

// A writer that is killed before Close leaves its temporary file; the next
// atomic write of the same target removes it. In a child process that dies of
// SIGKILL halfway through its save.
[[noreturn]] void StartSavingAndDie(std::string const& target) {
  cl_FileStream stream;
  if (stream.OpenAtomic(target.c_str()) && WriteAll(stream, kNewSave) && stream.Flush())
    std::raise(SIGKILL);
  std::fputs("cannot start the save", stderr);
  std::_Exit(1);
}

TEST(FileStreamAtomicDeathTest, TheNextWriteRemovesWhatAKilledWriterLeft) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ScratchDirectory dir;
  ASSERT_TRUE(dir.Made());
  std::string const target = dir.File("slot.sav");
  ASSERT_TRUE(test::WriteFileBytes(target, kOldSave));
  EXPECT_EXIT(StartSavingAndDie(target), ::testing::KilledBySignal(SIGKILL), "^$");
  ASSERT_EQ(dir.Entries().size(), 2u) << "the killed writer left no temporary file";
  EXPECT_EQ(test::ReadFileBytes(target), kOldSave);

  cl_FileStream stream;
  ASSERT_TRUE(stream.OpenAtomic(target.c_str()));
  ASSERT_TRUE(WriteAll(stream, kOldSave));
  ASSERT_TRUE(stream.Close());
  EXPECT_EQ(dir.Entries(), Names{"slot.sav"});
}

// Of the entries in the target's directory only regular files named exactly as
// a temporary file of that target, and not in use, are removed.
TEST(FileStreamAtomic, RemovesOnlyAbandonedTemporaryFilesOfItsTarget) {
  ScratchDirectory dir;
  ASSERT_TRUE(dir.Made());
  std::string const target = dir.File("slot.sav");
  ASSERT_TRUE(test::WriteFileBytes(target, kOldSave));
  // Any process ID: the name does not tell whether its writer lives.
  Names const abandoned = {"slot.sav.tmp.4242.7", "slot.sav.tmp.1.0", "slot.sav.tmp.0.12345678"};
  Names kept = {
      "slot.sav",
      "slot.sav.tmp.1.2.bak",      // more after the counter
      "slot.sav.tmp.12",           // no counter
      "slot.sav.tmp.1.",           // an empty counter
      "slot.sav.tmp..1",           // an empty process ID
      "slot.sav.tmp.x.1",          // not a number
      "slot.sav.tmp.-1.1",         // not a number
      "slot.sav.tmp1.2",           // another suffix
      "slot.sav.TMP.1.2",          // names are case-sensitive
      "xslot.sav.tmp.1.2",         // another target's
      "lot.sav.tmp.1.2",           // another target's
      "other.sav.tmp.1.2",         // another target's
      "slot.sav.tmp.1.2.tmp.3.4",  // a temporary file of another target
      "linked",                    // what the symbolic link below points to
      "sub",                       // a directory with a file of the name inside
  };
  for (std::string const& name : abandoned)
    ASSERT_TRUE(test::WriteFileBytes(dir.File(name.c_str()), kNewSave));
  for (std::string const& name : kept) {
    if (name == "sub") {
      ASSERT_EQ(::mkdir(dir.File("sub").c_str(), 0700), 0);
      ASSERT_TRUE(test::WriteFileBytes(dir.File("sub/slot.sav.tmp.1.2"), kNewSave));
    } else if (name != "slot.sav") {
      ASSERT_TRUE(test::WriteFileBytes(dir.File(name.c_str()), kNewSave));
    }
  }
  // Named like a temporary file, but no regular file: neither followed nor
  // removed, and the FIFO is never opened (an open of it for reading would
  // wait for a writer).
  ASSERT_EQ(::symlink("linked", dir.File("slot.sav.tmp.3.3").c_str()), 0);
  ASSERT_EQ(::mkdir(dir.File("slot.sav.tmp.5.5").c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo(dir.File("slot.sav.tmp.6.6").c_str(), 0600), 0);
  kept.insert(kept.end(), {"slot.sav.tmp.3.3", "slot.sav.tmp.5.5", "slot.sav.tmp.6.6"});

  cl_FileStream stream;
  ASSERT_TRUE(stream.OpenAtomic(target.c_str()));
  stream.Discard();
  Names left = dir.Entries();
  std::sort(left.begin(), left.end());
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(left, kept);
  EXPECT_EQ(test::ReadFileBytes(dir.File("linked")), kNewSave);
  EXPECT_EQ(test::ReadFileBytes(dir.File("sub/slot.sav.tmp.1.2")), kNewSave);
  ::unlink(dir.File("sub/slot.sav.tmp.1.2").c_str());
}

// A temporary file that is still being written, here by another stream of the
// same process, is left alone, and its save goes through.
TEST(FileStreamAtomic, LeavesTheTemporaryFileOfALiveWriter) {
  ScratchDirectory dir;
  ASSERT_TRUE(dir.Made());
  std::string const target = dir.File("slot.sav");
  cl_FileStream first;
  ASSERT_TRUE(first.OpenAtomic(target.c_str()));
  ASSERT_TRUE(WriteAll(first, kOldSave));
  ASSERT_TRUE(first.Flush());
  cl_FileStream second;
  ASSERT_TRUE(second.OpenAtomic(target.c_str()));
  EXPECT_EQ(dir.Entries().size(), 2u);
  second.Discard();
  EXPECT_EQ(dir.Entries().size(), 1u);
  EXPECT_TRUE(first.Close());
  EXPECT_EQ(test::ReadFileBytes(target), kOldSave);
  EXPECT_EQ(dir.Entries(), Names{"slot.sav"});
}

}  // namespace
}  // namespace orvan::kernel
