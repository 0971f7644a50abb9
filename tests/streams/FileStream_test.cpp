/*
 * Exercises a data stream that works on a disk file: how it opens, what it reports when it cannot,
 * and how reads, writes and seeks share one position. The tests take paths from a fixture, set
 * files up with plain byte helpers and read them back outside the stream, so the bytes on disk are
 * checked without relying on the stream's own reader. Numbers are expected low byte first, and a
 * text as a four-byte count followed by its characters. A stream without a file has its own
 * contract, covering both its direct operations and a load attempted from it.
 */
#include "Serialize/SerializeStream.h"
#include "stream_backends.h"
#include "streams/FileStream.h"
#include "string/String.h"
#include "string/UnicodeString.h"
#include "support/capture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace orvan::kernel {
namespace {

using test::ReadFileBytes;
using test::t_Bytes;
using test::UniqueTempPath;
using test::WriteFileBytes;

// Removes the files a test made, whatever happens in it.
class FileStreamTest : public ::testing::Test {
 protected:
  // The path is recorded before anything exists there, so TearDown finds it even when an assertion
  // ends the test early. The result is a copy because a later push_back may move the strings in
  // the vector.
  std::string NewPath(char const* tag) {
    m_Paths.push_back(UniqueTempPath(tag));
    return m_Paths.back();
  }
  void TearDown() override {
    // With an error_code, remove_all reports a failure instead of throwing, and a path that was
    // never created is no error. It also takes directories with their content.
    std::error_code ignored;
    for (std::string const& path : m_Paths) std::filesystem::remove_all(path, ignored);
  }

 private:
  std::vector<std::string> m_Paths;
};

TEST_F(FileStreamTest, IdentifiesAsAnUnregisteredDataStream) {
  cl_FileStream stream;
  EXPECT_STREQ(stream.NameOfClass(), "cl_FileStream");
  EXPECT_STREQ(stream.NameOfBaseClass(), "i_DataStream");
  // The stream hands out its base's create record, not one of its own. That is why the cast to
  // i_DataStream succeeds while the lookup by class name finds nothing.
  EXPECT_EQ(stream.GetCreateStruct(), &i_DataStream::m_cs);
  EXPECT_EQ(cl_Root::DynamicCast(&stream, &i_DataStream::m_cs), &stream);
  EXPECT_FALSE(cl_ClassRegistrar::IsRegistered("cl_FileStream"));
}

TEST_F(FileStreamTest, ReadingNeedsAnExistingFile) {
  cl_FileStream stream;
  // NewPath only makes up a name, so there is no file here, and opening for reading must not
  // create one.
  EXPECT_FALSE(stream.Open(NewPath("missing").c_str(), false));
  EXPECT_FALSE(stream.IsOpen());
  EXPECT_FALSE(stream.Open(nullptr, false));
  EXPECT_FALSE(stream.Open(nullptr, true));
  EXPECT_FALSE(stream.IsOpen());
}

// A failed open keeps the system's reason with the path; the next open that
// succeeds starts without it.
TEST_F(FileStreamTest, AFailedOpenSaysWhy) {
  std::string const missing = NewPath("missing");
  // Opening for writing creates a file but not the folder above it, so this path fails in write
  // mode too.
  std::string const inMissing = missing + "/a.sav";
  std::string const dir = NewPath("dir");
  ASSERT_TRUE(std::filesystem::create_directory(dir));
  std::string const file = NewPath("file");
  ASSERT_TRUE(WriteFileBytes(file, {1, 2}));
  // Each row holds the arguments of one open with the error code and full text it must leave. The
  // path pointers borrow from the strings above, which therefore have to outlive the table.
  struct {
    char const* name;
    char const* path;
    bool write;
    int error;
    std::string text;
  } const cases[] = {
      {"missing file", missing.c_str(), false, ENOENT,
       "open '" + missing + "': No such file or directory"},
      {"missing folder", inMissing.c_str(), true, ENOENT,
       "open '" + inMissing + "': No such file or directory"},
      // The C library opens a directory for reading; its reads would all fail.
      {"directory for reading", dir.c_str(), false, EISDIR, "open '" + dir + "': Is a directory"},
      {"directory for writing", dir.c_str(), true, EISDIR, "open '" + dir + "': Is a directory"},
      {"no path", nullptr, false, EINVAL, "open (no path): Invalid argument"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    cl_FileStream stream;
    EXPECT_FALSE(stream.Open(c.path, c.write));
    EXPECT_FALSE(stream.IsOpen());
    EXPECT_EQ(stream.GetLastError(), c.error);
    EXPECT_EQ(std::string(stream.GetErrorText()), c.text);
    // There is nothing to close after a failed open, so Close returns false, and it must not wipe
    // the reason.
    EXPECT_FALSE(stream.Close());
    EXPECT_EQ(std::string(stream.GetErrorText()), c.text);  // kept for the caller
    // The same object is used again on purpose: a fresh stream would have no old error to clear.
    ASSERT_TRUE(stream.Open(file.c_str(), false));
    EXPECT_EQ(stream.GetLastError(), 0);
    EXPECT_STREQ(stream.GetErrorText(), "");
  }
}

// A load from a file stream that is not open says so, and why it is not,
// instead of reporting data that ended at once.
TEST_F(FileStreamTest, LoadingFromAStreamThatIsNotOpenSaysSo) {
  test::DebugOutputCapture output;
  std::string const missing = NewPath("missing");
  std::string const dir = NewPath("dir");
  ASSERT_TRUE(std::filesystem::create_directory(dir));
  std::string const closed = NewPath("closed");
  struct {
    char const* name;
    // Brings the stream into one of the states that are not open. The reason field is the tail
    // expected on the message, empty where no open has failed.
    void (*prepare)(cl_FileStream& stream, std::string const& path);
    std::string path;
    std::string reason;
  } const cases[] = {
      {"never opened", [](cl_FileStream&, std::string const&) {}, "", ""},
      {"missing file",
       [](cl_FileStream& stream, std::string const& path) {
         EXPECT_FALSE(stream.Open(path.c_str(), false));
       },
       missing, ": open '" + missing + "': No such file or directory"},
      {"directory",
       [](cl_FileStream& stream, std::string const& path) {
         EXPECT_FALSE(stream.Open(path.c_str(), false));
       },
       dir, ": open '" + dir + "': Is a directory"},
      {"closed after a save",
       [](cl_FileStream& stream, std::string const& path) {
         cl_SerializeStream saver;
         ASSERT_TRUE(stream.Open(path.c_str(), true));
         // A saver with no objects added still saves successfully, so the later load fails only
         // because the stream is closed.
         EXPECT_TRUE(saver.Save(stream));
         EXPECT_TRUE(stream.Close());
       },
       closed, ""},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    cl_FileStream stream;
    c.prepare(stream, c.path);
    // Drops whatever the preparation printed, so that the final comparison sees just the two load
    // messages.
    output.Clear();
    cl_SerializeStream loader;
    cl_String text;
    EXPECT_FALSE(loader.Load(stream));
    EXPECT_EQ(loader.GetLastError(text), SE_NoStream);
    std::string const loadMessage = "Load is called with a data stream that is not open" + c.reason;
    EXPECT_EQ(std::string(text.GetBuffer()), loadMessage);
    EXPECT_EQ(loader.GetSerializeableCnt(), 0);

    // Both outputs start out set, so the checks below prove that the failed call resets them to 0
    // and null.
    unsigned int size = 7;
    void const* data = &size;
    EXPECT_FALSE(loader.LoadMetaData(stream, size, data));
    EXPECT_EQ(loader.GetLastError(text), SE_NoStream);
    std::string const metaMessage =
        "LoadMetaData is called with a data stream that is not open" + c.reason;
    EXPECT_EQ(std::string(text.GetBuffer()), metaMessage);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(data, nullptr);
    // Each message is the one the debug output shows, and nothing else is.
    EXPECT_EQ(output.Texts(),
              (std::vector<std::string>{"\ncl_SerializeStream Error:" + loadMessage + "\n",
                                        "\ncl_SerializeStream Error:" + metaMessage + "\n"}));
  }
}

TEST_F(FileStreamTest, WritingCreatesOrTruncates) {
  std::string const path = NewPath("truncated");
  // Ten old bytes make a missing truncation visible: the length would be 10 instead of 0 after the
  // open.
  ASSERT_TRUE(WriteFileBytes(path, t_Bytes(10, 0x55)));
  cl_FileStream stream;
  ASSERT_TRUE(stream.Open(path.c_str(), true));
  EXPECT_TRUE(stream.IsOpen());
  EXPECT_EQ(stream.GetLength(), 0);
  EXPECT_EQ(stream.Tell(), 0);
  ASSERT_TRUE(stream.WriteShort(0x0102));
  EXPECT_EQ(stream.GetLength(), 2);  // unflushed bytes count
  EXPECT_TRUE(stream.Close());
  EXPECT_EQ(ReadFileBytes(path), (t_Bytes{0x02, 0x01}));

  // Opening for writing is enough to create the file, even if nothing is written before the close.
  std::string const fresh = NewPath("created");
  ASSERT_TRUE(stream.Open(fresh.c_str(), true));
  stream.Close();
  EXPECT_TRUE(std::filesystem::exists(fresh));
  EXPECT_EQ(std::filesystem::file_size(fresh), 0u);
}

TEST_F(FileStreamTest, ReadingReportsTheFileSizeAndRefusesWrites) {
  std::string const path = NewPath("readonly");
  t_Bytes const bytes = {1, 2, 3, 4, 5, 6, 7};
  ASSERT_TRUE(WriteFileBytes(path, bytes));
  cl_FileStream stream;
  ASSERT_TRUE(stream.Open(path.c_str(), false));
  EXPECT_EQ(stream.GetLength(), 7);
  // A refused write must leave the position at 0, otherwise the read below would not start at the
  // first byte and give 0x04030201 from 1, 2, 3, 4.
  EXPECT_FALSE(stream.WriteInt(9));
  unsigned char byte = 0;
  EXPECT_EQ(stream.WriteBuffer(&byte, 1), 0);
  EXPECT_EQ(stream.Tell(), 0);
  int value = 0;
  ASSERT_TRUE(stream.ReadInt(value));
  EXPECT_EQ(value, 0x04030201);
  EXPECT_TRUE(stream.Flush());
  EXPECT_TRUE(stream.Close());  // refused writes lose nothing
  EXPECT_EQ(ReadFileBytes(path), bytes);
}

// Reading and writing alternate on one file opened for writing: the saver
// writes, seeks back, patches; a caller may read back what was written.
TEST_F(FileStreamTest, ReadsBackAndPatchesWhatItWrote) {
  std::string const path = NewPath("readback");
  cl_FileStream stream;
  ASSERT_TRUE(stream.Open(path.c_str(), true));
  // The two numbers take offsets 0 to 3 and 4 to 7. Reading the first leaves the position at 4, so
  // the 9 replaces the 2 and the file stays 8 bytes long.
  ASSERT_TRUE(stream.WriteInt(1));
  ASSERT_TRUE(stream.WriteInt(2));
  ASSERT_TRUE(stream.Seek(0));
  int value = 0;
  ASSERT_TRUE(stream.ReadInt(value));
  EXPECT_EQ(value, 1);
  // The caller makes no seek between the read and this write, so the stream has to handle the
  // change of direction itself.
  ASSERT_TRUE(stream.WriteInt(9));  // straight after a read
  ASSERT_TRUE(stream.Seek(4));
  ASSERT_TRUE(stream.ReadInt(value));  // straight after a seek following a write
  EXPECT_EQ(value, 9);
  // The previous read ended at offset 8, the end of the file, so there is nothing left for this
  // one.
  EXPECT_FALSE(stream.ReadInt(value));
  EXPECT_EQ(stream.GetLength(), 8);
  EXPECT_TRUE(stream.IsEndOfStream());
  stream.Close();
  EXPECT_EQ(ReadFileBytes(path), (t_Bytes{1, 0, 0, 0, 9, 0, 0, 0}));
}

TEST_F(FileStreamTest, OpeningClosesTheFileItHad) {
  std::string const first = NewPath("first");
  std::string const second = NewPath("second");
  ASSERT_TRUE(WriteFileBytes(second, {7, 7}));
  cl_FileStream stream;
  ASSERT_TRUE(stream.Open(first.c_str(), true));
  ASSERT_TRUE(stream.WriteCString("kept"));
  // There is no Close before this second Open. The text must still reach the first file, which is
  // read back while the stream already holds the second.
  ASSERT_TRUE(stream.Open(second.c_str(), false));
  EXPECT_EQ(ReadFileBytes(first), (t_Bytes{4, 0, 0, 0, 'k', 'e', 'p', 't'}));
  EXPECT_EQ(stream.GetLength(), 2);
  EXPECT_EQ(stream.Tell(), 0);
}

// Every operation of a stream without a file fails and touches nothing.
void ExpectEveryOperationFails(cl_FileStream& stream) {
  EXPECT_FALSE(stream.IsOpen());
  EXPECT_FALSE(stream.WriteUnicodeString(cl_UnicodeString("u")));
  EXPECT_FALSE(stream.WriteString(cl_String("s")));
  EXPECT_FALSE(stream.WriteCString("c"));
  EXPECT_FALSE(stream.WriteBool(true));
  EXPECT_FALSE(stream.WriteDouble(1.0));
  EXPECT_FALSE(stream.WriteFloat(1.0f));
  EXPECT_FALSE(stream.WriteInt(1));
  EXPECT_FALSE(stream.WriteShort(1));
  EXPECT_FALSE(stream.WriteInt64(1));
  EXPECT_FALSE(stream.WriteChar('c'));

  // The outputs start with values other than empty or zero, so the checks after the reads show
  // that a failed read clears its target instead of leaving it alone.
  cl_UnicodeString wide("junk");
  cl_String narrow("junk");
  // ReadCString receives no size, so the buffer takes its length from the stream's own constant.
  char text[i_DataStream::kCStringCapacity] = "junk";
  bool flag = true;
  double d = 1.0;
  float f = 1.0f;
  int i = 1;
  short s = 1;
  std::int64_t l = 1;
  char c = 'c';
  EXPECT_FALSE(stream.ReadUnicodeString(wide));
  EXPECT_FALSE(stream.ReadString(narrow));
  EXPECT_FALSE(stream.ReadCString(text));
  EXPECT_FALSE(stream.ReadBool(flag));
  EXPECT_FALSE(stream.ReadDouble(d));
  EXPECT_FALSE(stream.ReadFloat(f));
  EXPECT_FALSE(stream.ReadInt(i));
  EXPECT_FALSE(stream.ReadShort(s));
  EXPECT_FALSE(stream.ReadInt64(l));
  EXPECT_FALSE(stream.ReadChar(c));
  EXPECT_TRUE(wide.IsEmpty());
  EXPECT_TRUE(narrow.IsEmpty());
  EXPECT_EQ(text[0], 0);
  EXPECT_FALSE(flag);
  EXPECT_EQ(d, 0.0);
  EXPECT_EQ(f, 0.0f);
  EXPECT_EQ(i, 0);
  EXPECT_EQ(s, 0);
  EXPECT_EQ(l, 0);
  EXPECT_EQ(c, 0);

  unsigned char buffer[4] = {};
  EXPECT_EQ(stream.ReadBuffer(buffer, 4), 0);
  EXPECT_EQ(stream.WriteBuffer(buffer, 4), 0);
  // Length and position are -1 without a file, which tells this state apart from an open empty
  // file, where both are 0.
  EXPECT_EQ(stream.GetLength(), -1);
  EXPECT_EQ(stream.Tell(), -1);
  EXPECT_FALSE(stream.Seek(0));
  EXPECT_FALSE(stream.Flush());
  // Being at the end here lets a loop that reads until the end of the stream stop.
  EXPECT_TRUE(stream.IsEndOfStream());
  // SetMode gives no result to check; it must simply not make the stream look open to the Close
  // that follows.
  stream.SetMode(true);
  EXPECT_FALSE(stream.Close());
}

TEST_F(FileStreamTest, ClosedStreamFailsEveryOperation) {
  // Captures over both cases: using a stream without a file is an ordinary failure and must not
  // raise an assert.
  test::AssertCapture asserts;
  {
    SCOPED_TRACE("never opened");
    cl_FileStream stream;
    ExpectEveryOperationFails(stream);
  }
  {
    SCOPED_TRACE("closed after use");
    std::string const path = NewPath("closed");
    cl_FileStream stream;
    ASSERT_TRUE(stream.Open(path.c_str(), true));
    ASSERT_TRUE(stream.WriteInt(5));
    stream.Close();
    ExpectEveryOperationFails(stream);
    // The file still holds just the 5, so none of the failed writes after the close reached it.
    EXPECT_EQ(ReadFileBytes(path), (t_Bytes{5, 0, 0, 0}));
  }
  EXPECT_TRUE(asserts.Texts().empty());
}

// Characters that mean something to a shell are just part of the name: the one
// file of that name is made, and nothing else happens.
TEST_F(FileStreamTest, TakesThePathAsAPlainFileName) {
  std::filesystem::path const dir = NewPath("dir");
  ASSERT_TRUE(std::filesystem::create_directory(dir));
  // Run from inside the directory, so that anything a shell made would show
  // up next to the file.
  std::filesystem::path const previous = std::filesystem::current_path();
  // The current directory belongs to the whole process. Results are therefore kept in flags and
  // checked after it is restored, since an assertion that returned early would leave later tests
  // inside a directory TearDown deletes.
  std::filesystem::current_path(dir);
  // The name has no slash, so it is a single file name. Run by a shell, it could leave files such
  // as x, y, z or w behind.
  std::string const name = "a; touch x | $(touch y) `touch z` > w & *";
  cl_FileStream stream;
  bool const written = stream.Open(name.c_str(), true) && stream.WriteCString("touch v; echo v");
  stream.Close();
  cl_String text;
  // Text written with WriteCString is readable with ReadString, as both use the same counted form.
  bool const read = stream.Open(name.c_str(), false) && stream.ReadString(text);
  stream.Close();
  std::filesystem::current_path(previous);
  EXPECT_TRUE(written);
  EXPECT_TRUE(read);
  EXPECT_TRUE(text == "touch v; echo v");

  std::vector<std::string> entries;
  for (auto const& entry : std::filesystem::directory_iterator(dir)) {
    entries.push_back(entry.path().filename().string());
  }
  // The directory must hold exactly this one entry, which rules out both a shortened name and
  // extra files.
  EXPECT_EQ(entries, std::vector<std::string>{name});
}

}  // namespace
}  // namespace orvan::kernel
