// The two data streams of orvan_streams behind one face, so that the contract
// every data stream keeps is tested once and run against both.
//
//   Backend backend;
//   i_DataStream& out = backend.Empty();          // a new, empty stream
//   out.WriteInt(7);
//   auto bytes = backend.Contents();              // what it holds
//   i_DataStream& in = backend.Holding(bytes);    // a stream of those bytes, at 0
//
// The file backend writes through a cl_FileStream opened for writing and reads
// through one opened for reading, on a file of its own in the test temp dir.
#pragma once

#include "streams/FileStream.h"
#include "streams/MemStream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace orvan::test {

using t_Bytes = std::vector<unsigned char>;

/// A path in the test temp dir that no other test, and no other run of this
/// one, uses.
inline std::string UniqueTempPath(char const* tag) {
  ::testing::TestInfo const* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info ? info->test_suite_name() : "none") + "_" +
                     (info ? info->name() : "none") + "_" + tag;
  for (char& c : name) {
    bool const plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!plain) c = '_';
  }
  static std::random_device entropy;
  static int counter = 0;
  return ::testing::TempDir() + "orvan_streams_" + name + "_" + std::to_string(entropy()) + "_" +
         std::to_string(++counter);
}

inline t_Bytes ReadFileBytes(std::string const& path) {
  t_Bytes bytes;
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    int c;
    while ((c = std::fgetc(file)) != EOF) bytes.push_back(static_cast<unsigned char>(c));
    std::fclose(file);
  }
  return bytes;
}

inline bool WriteFileBytes(std::string const& path, t_Bytes const& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  bool const ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && ok;
}

class MemBackend {
 public:
  kernel::i_DataStream& Empty() {
    m_Stream.SetData(nullptr, 0);
    return m_Stream;
  }
  t_Bytes Contents() const {
    unsigned char const* data = m_Stream.GetData();
    return data ? t_Bytes(data, data + m_Stream.GetSize()) : t_Bytes();
  }
  kernel::i_DataStream& Holding(t_Bytes const& bytes) {
    m_Stream.SetData(bytes.data(), static_cast<int>(bytes.size()));
    return m_Stream;
  }

 private:
  kernel::cl_MemStream m_Stream;
};

class FileBackend {
 public:
  FileBackend() : m_Path(UniqueTempPath("contract")) {}
  ~FileBackend() {
    m_Stream.Close();
    std::remove(m_Path.c_str());
  }
  FileBackend(FileBackend const&) = delete;
  FileBackend& operator=(FileBackend const&) = delete;

  kernel::i_DataStream& Empty() {
    EXPECT_TRUE(m_Stream.Open(m_Path.c_str(), true)) << m_Path;
    return m_Stream;
  }
  /// Closes the stream and reads the file.
  t_Bytes Contents() {
    m_Stream.Close();
    return ReadFileBytes(m_Path);
  }
  kernel::i_DataStream& Holding(t_Bytes const& bytes) {
    m_Stream.Close();
    EXPECT_TRUE(WriteFileBytes(m_Path, bytes)) << m_Path;
    EXPECT_TRUE(m_Stream.Open(m_Path.c_str(), false)) << m_Path;
    return m_Stream;
  }

 private:
  std::string m_Path;
  kernel::cl_FileStream m_Stream;
};

}  // namespace orvan::test
