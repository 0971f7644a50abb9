// cl_FileStream on a file without a size: a named pipe, fed by a thread.
// Texts are then collected as their bytes arrive, so a damaged count still
// costs no memory beyond the data that really comes.
#include "allocation_probe.h"
#include "stream_backends.h"
#include "streams/FileStream.h"
#include "string/String.h"
#include "string/UnicodeString.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>
#include <cstdint>
#include <cstdio>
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

}  // namespace
}  // namespace orvan::kernel
