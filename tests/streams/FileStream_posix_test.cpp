// cl_FileStream on what POSIX systems offer beyond plain files:
//  - a file without a size, a named pipe fed by a thread: texts are then
//    collected as their bytes arrive, so a damaged count still costs no memory
//    beyond the data that really comes;
//  - files that refuse writes, /dev/full and a file-size limit: no write, Flush
//    or Close reports success for bytes that never reached the file.
#include "allocation_probe.h"
#include "scratch_directory.h"
#include "stream_backends.h"
#include "streams/FileStream.h"
#include "string/String.h"
#include "string/UnicodeString.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace orvan::kernel {
namespace {

using test::t_Bytes;

t_Bytes Int32(int value) {
  auto const bits = static_cast<std::uint32_t>(value);
  return {static_cast<unsigned char>(bits), static_cast<unsigned char>(bits >> 8),
          static_cast<unsigned char>(bits >> 16), static_cast<unsigned char>(bits >> 24)};
}

// A named pipe that a thread fills with `bytes` and then closes. Opening the
// read end waits for the writer, as with any pipe.
class FedPipe {
 public:
  explicit FedPipe(t_Bytes bytes) : m_Path(test::UniqueTempPath("pipe")) {
    m_Made = ::mkfifo(m_Path.c_str(), 0600) == 0;
    if (!m_Made) return;
    m_Writer = std::thread([this, bytes = std::move(bytes)] {
      if (std::FILE* pipe = std::fopen(m_Path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), pipe);
        std::fclose(pipe);
      }
    });
  }
  ~FedPipe() {
    if (m_Writer.joinable()) m_Writer.join();
    if (m_Made) std::remove(m_Path.c_str());
  }
  FedPipe(FedPipe const&) = delete;
  FedPipe& operator=(FedPipe const&) = delete;

  bool Made() const { return m_Made; }
  char const* Path() const { return m_Path.c_str(); }

 private:
  std::string m_Path;
  bool m_Made = false;
  std::thread m_Writer;
};

TEST(FileStreamPipe, ReadsTextsThatArriveInPieces) {
  std::string const long_text(100000, 'p');  // more than a pipe holds at once
  t_Bytes bytes = Int32(static_cast<int>(long_text.size()));
  bytes.insert(bytes.end(), long_text.begin(), long_text.end());
  t_Bytes const tail = Int32(0x5EED);
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  FedPipe pipe(bytes);
  ASSERT_TRUE(pipe.Made());

  cl_FileStream stream;
  ASSERT_TRUE(stream.Open(pipe.Path(), false));
  EXPECT_EQ(stream.GetLength(), -1);
  cl_String text;
  ASSERT_TRUE(stream.ReadString(text));
  EXPECT_EQ(text.GetLength(), static_cast<int>(long_text.size()));
  EXPECT_EQ(std::string(text.GetBuffer()), long_text);
  int value = 0;
  EXPECT_TRUE(stream.ReadInt(value));
  EXPECT_EQ(value, 0x5EED);
  EXPECT_FALSE(stream.ReadInt(value));
  EXPECT_TRUE(stream.IsEndOfStream());
  EXPECT_FALSE(stream.Seek(0));
}

TEST(FileStreamPipe, ImpossibleCountsCostOnlyTheDataThatCame) {
  struct {
    char const* name;
    int count;
    bool wide;
  } const cases[] = {
      {"int max", INT_MAX, false},
      {"negative", -5, false},
      {"units whose bytes pass int max", 0x40000000, true},
      {"units int max", INT_MAX, true},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    t_Bytes bytes = Int32(c.count);
    bytes.insert(bytes.end(), 10, 'x');
    FedPipe pipe(bytes);
    ASSERT_TRUE(pipe.Made());
    cl_FileStream stream;
    ASSERT_TRUE(stream.Open(pipe.Path(), false));
    cl_String narrow("junk");
    cl_UnicodeString wide("junk");
    bool ok = true;
    std::size_t largest = 0;
    {
      test::AllocationProbe probe;
      ok = c.wide ? stream.ReadUnicodeString(wide) : stream.ReadString(narrow);
      largest = probe.Largest();
    }
    EXPECT_FALSE(ok);
    EXPECT_TRUE(narrow.IsEmpty() || c.wide);
    EXPECT_TRUE(wide.IsEmpty() || !c.wide);
    EXPECT_LE(largest, 4096u);
    // The failed read drained the pipe.
    EXPECT_EQ(stream.Tell(), 14);
    EXPECT_TRUE(stream.IsEndOfStream());
  }
}

// --- Writes the file refuses ---------------------------------------------------

// /dev/full takes no byte: every write(2) to it fails with ENOSPC, as on a full
// disk. The C library buffers, so the failure shows only when a buffer goes out.
constexpr char kFullDevice[] = "/dev/full";

bool OpenFullDevice(cl_FileStream& stream) { return stream.Open(kFullDevice, true); }

// Well past any buffer the C library may keep for the device.
constexpr int kPastAnyBuffer = 1 << 20;

// One typed operation as the saver uses it, with the bytes it stores.
struct st_Writer {
  char const* name;
  int bytes;
  std::function<bool(cl_FileStream&)> write;
};

std::vector<st_Writer> Writers() {
  return {
      {"char", 1, [](cl_FileStream& s) { return s.WriteChar('c'); }},
      {"bool", 1, [](cl_FileStream& s) { return s.WriteBool(true); }},
      {"short", 2, [](cl_FileStream& s) { return s.WriteShort(7); }},
      {"int", 4, [](cl_FileStream& s) { return s.WriteInt(7); }},
      {"int64", 8, [](cl_FileStream& s) { return s.WriteInt64(7); }},
      {"float", 4, [](cl_FileStream& s) { return s.WriteFloat(7.0f); }},
      {"double", 8, [](cl_FileStream& s) { return s.WriteDouble(7.0); }},
      {"c-string", 4 + 7, [](cl_FileStream& s) { return s.WriteCString("cl_Door"); }},
      {"string", 4 + 7, [](cl_FileStream& s) { return s.WriteString(cl_String("cl_Door")); }},
      {"unicode string", 4 + 2 * 4,
       [](cl_FileStream& s) { return s.WriteUnicodeString(cl_UnicodeString("Door")); }},
      {"buffer", 100,
       [](cl_FileStream& s) {
         unsigned char bytes[100] = {};
         return s.WriteBuffer(bytes, 100) == 100;
       }},
  };
}

// Nothing reached the device, so the stream holds nothing (beyond what was
// read from it), refuses every further write, and neither Flush nor Close
// claims success.
void ExpectFailureReported(cl_FileStream& stream, int length = 0) {
  EXPECT_EQ(stream.GetLength(), length);
  EXPECT_FALSE(stream.Flush());
  EXPECT_FALSE(stream.WriteInt(1));
  unsigned char bytes[4] = {};
  EXPECT_EQ(stream.WriteBuffer(bytes, 4), 0);
  EXPECT_FALSE(stream.Flush());
  EXPECT_EQ(stream.GetLength(), length);
  EXPECT_FALSE(stream.Close());
  EXPECT_FALSE(stream.IsOpen());
  // Whichever call met the failure, the reason is the device's.
  EXPECT_EQ(stream.GetLastError(), ENOSPC);
  EXPECT_STREQ(stream.GetErrorText(), "write '/dev/full': No space left on device");
}

TEST(FileStreamFullDevice, EachWriteReportsTheFailureAndEveryLaterWriteFails) {
  for (st_Writer const& writer : Writers()) {
    SCOPED_TRACE(writer.name);
    cl_FileStream stream;
    if (!OpenFullDevice(stream)) GTEST_SKIP() << kFullDevice << " cannot be opened here";
    int calls = 0;
    while (calls * writer.bytes < kPastAnyBuffer && writer.write(stream)) ++calls;
    ASSERT_LT(calls * writer.bytes, kPastAnyBuffer) << "no write failed";
    // Straight after the failed write the C library holds nothing more to
    // write, so only the stream itself can still know of the loss.
    EXPECT_FALSE(stream.Flush());
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(writer.write(stream)) << "write " << i;
    ExpectFailureReported(stream);
  }
}

// However the lost bytes come to light, the stream keeps reporting them.
TEST(FileStreamFullDevice, AFailureFoundOutsideAWriteIsKeptAsWell) {
  struct {
    char const* name;
    std::function<void(cl_FileStream&)> provoke;
    int length;
  } const cases[] = {
      {"by Flush",
       [](cl_FileStream& s) {
         s.WriteInt(1);
         EXPECT_FALSE(s.Flush());
       },
       0},
      {"by a seek back to patch",
       [](cl_FileStream& s) {
         s.WriteInt(1);
         s.WriteInt(2);
         s.Seek(0);
       },
       0},
      // The device reads as endless zero bytes: the 4 read from the start of
      // the emptied device are all it is known to hold.
      {"by a read after writing",
       [](cl_FileStream& s) {
         s.WriteInt(1);
         int value = 1;
         EXPECT_TRUE(s.ReadInt(value));
         EXPECT_EQ(value, 0);
       },
       4},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    cl_FileStream stream;
    if (!OpenFullDevice(stream)) GTEST_SKIP() << kFullDevice << " cannot be opened here";
    c.provoke(stream);
    ExpectFailureReported(stream, c.length);
  }
}

TEST(FileStreamFullDevice, CloseReportsBytesThatWereStillBuffered) {
  cl_FileStream stream;
  if (!OpenFullDevice(stream)) GTEST_SKIP() << kFullDevice << " cannot be opened here";
  EXPECT_TRUE(stream.WriteInt(1));  // only buffered so far
  EXPECT_FALSE(stream.Close());
  EXPECT_STREQ(stream.GetErrorText(), "write '/dev/full': No space left on device");
  EXPECT_FALSE(stream.Close());  // closed: nothing to report success for
}

// The failure belongs to one opening of a file: the next one starts clean.
TEST(FileStreamFullDevice, OpeningAnotherFileStartsWithoutTheFailure) {
  cl_FileStream stream;
  if (!OpenFullDevice(stream)) GTEST_SKIP() << kFullDevice << " cannot be opened here";
  unsigned char bytes[256] = {};
  for (int i = 0; i < kPastAnyBuffer / 256 && stream.WriteBuffer(bytes, 256) == 256; ++i) {
  }
  ASSERT_FALSE(stream.Flush());

  std::string const path = test::UniqueTempPath("after");
  ASSERT_TRUE(stream.Open(path.c_str(), true));
  EXPECT_TRUE(stream.WriteInt(0x0A0B0C0D));
  EXPECT_TRUE(stream.Flush());
  EXPECT_EQ(stream.GetLength(), 4);
  EXPECT_TRUE(stream.Close());
  EXPECT_EQ(test::ReadFileBytes(path), (t_Bytes{0x0D, 0x0C, 0x0B, 0x0A}));
  std::remove(path.c_str());
}

// A file that takes only part of a save: the process may write at most
// kFileSizeLimit bytes to any file. The kernel then takes part of a write(2)
// and refuses the rest with EFBIG; SIGXFSZ, which would end the process, is
// ignored. Runs in a child process, which exits with 0 when the stream told the
// truth and prints what it got wrong otherwise.
constexpr int kFileSizeLimit = 1000;
constexpr int kSaveSize = 7633;

// The bytes of the whole save: byte i is i % 251.
t_Bytes SaveBytes() {
  t_Bytes bytes(kSaveSize);
  for (int i = 0; i < kSaveSize; ++i)
    bytes[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i % 251);
  return bytes;
}

[[noreturn]] void WriteBeyondTheLimitAndExit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = kFileSizeLimit;
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0 || std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR) {
    std::fputs("cannot limit the file size", stderr);
    std::_Exit(2);
  }
  std::string const path = test::UniqueTempPath("limited");
  t_Bytes const save = SaveBytes();
  char const* wrong = nullptr;
  cl_FileStream stream;
  if (!stream.Open(path.c_str(), true)) {
    wrong = "cannot open";
  } else {
    // As a saver that does not look at the results: small writes throughout.
    for (int i = 0; i < kSaveSize; i += 7) {
      int const count = kSaveSize - i < 7 ? kSaveSize - i : 7;
      stream.WriteBuffer(const_cast<unsigned char*>(save.data()) + i, count);
    }
    if (stream.Flush())
      wrong = "Flush reported success";
    else if (stream.GetLength() != kFileSizeLimit)
      wrong = "GetLength counts bytes the file lacks";
    else if (stream.WriteChar('x'))
      wrong = "a write after the failure succeeded";
    else if (stream.Close())
      wrong = "Close reported success";
    else if (stream.GetErrorText() != "write '" + path + "': File too large")
      wrong = "Close did not say why it failed";
    else if (test::ReadFileBytes(path) != t_Bytes(save.begin(), save.begin() + kFileSizeLimit))
      wrong = "the file does not hold the first bytes of the save";
  }
  std::remove(path.c_str());
  if (wrong) std::fputs(wrong, stderr);
  std::_Exit(wrong ? 1 : 0);
}

TEST(FileStreamFileSizeLimitDeathTest, APartlyWrittenFileIsReportedAndMeasuredAsItIs) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(WriteBeyondTheLimitAndExit(), ::testing::ExitedWithCode(0), "^$");
}

// A file the process may not read. root reads any file, whatever its mode
// says, so as root the attempt runs as the user nobody (65534). In a child
// process, which exits with 0 when Open failed with the system's reason.
[[noreturn]] void OpenUnreadableAndExit(std::string const& path, bool dropRoot) {
  if (dropRoot && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
    std::fputs("cannot become nobody", stderr);
    std::_Exit(2);
  }
  // Reached, so the file's own mode is what refuses it.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    std::fputs("cannot reach the file", stderr);
    std::_Exit(2);
  }
  cl_FileStream stream;
  std::string wrong;
  if (stream.Open(path.c_str(), false))
    wrong = "Open succeeded";
  else if (stream.GetLastError() != EACCES ||
           stream.GetErrorText() != "open '" + path + "': Permission denied")
    wrong = std::string("another reason: '") + stream.GetErrorText() + "'";
  std::fputs(wrong.c_str(), stderr);
  std::_Exit(wrong.empty() ? 0 : 1);
}

TEST(FileStreamPermissionDeathTest, AnUnreadableFileIsRefusedWithTheSystemsReason) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test::ScratchDirectory dir;
  ASSERT_TRUE(dir.Made());
  std::string const path = dir.File("locked.sav");
  // The child runs this again, on the same directory.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    ASSERT_TRUE(test::WriteFileBytes(path, {1, 2, 3}));
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  }
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  EXPECT_EXIT(OpenUnreadableAndExit(path, ::geteuid() == 0), ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
}  // namespace orvan::kernel
