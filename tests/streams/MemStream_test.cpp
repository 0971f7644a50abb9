#include "RefBase.h"
#include "streams/MemStream.h"
#include "support/capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace orvan::kernel {
namespace {

using Bytes = std::vector<unsigned char>;

Bytes Held(cl_MemStream const& stream) {
  unsigned char const* data = stream.GetData();
  return data ? Bytes(data, data + stream.GetSize()) : Bytes();
}

TEST(MemStream, StartsEmpty) {
  cl_MemStream stream;
  EXPECT_EQ(stream.GetData(), nullptr);
  EXPECT_EQ(stream.GetSize(), 0);
  EXPECT_EQ(stream.GetLength(), 0);
  EXPECT_EQ(stream.Tell(), 0);
  EXPECT_TRUE(stream.IsEndOfStream());
  int value = 7;
  EXPECT_FALSE(stream.ReadInt(value));
  EXPECT_EQ(value, 0);
  EXPECT_TRUE(stream.Seek(0));
  EXPECT_FALSE(stream.Seek(1));
  EXPECT_EQ(stream.Tell(), 0);
}

TEST(MemStream, GrowsAndKeepsEverythingWritten) {
  cl_MemStream stream;
  constexpr int kCount = 100000;
  for (int i = 0; i < kCount; ++i) ASSERT_TRUE(stream.WriteInt(i * 7));
  EXPECT_EQ(stream.GetSize(), 4 * kCount);
  EXPECT_TRUE(stream.Flush());
  ASSERT_TRUE(stream.Seek(0));
  for (int i = 0; i < kCount; ++i) {
    int value = -1;
    ASSERT_TRUE(stream.ReadInt(value));
    ASSERT_EQ(value, i * 7);
  }
  EXPECT_TRUE(stream.IsEndOfStream());
}

// A block that moves while it grows must not lose a source inside it.
TEST(MemStream, WritesFromItsOwnBytesWhileGrowing) {
  cl_MemStream stream;
  unsigned char seed[3] = {1, 2, 3};
  ASSERT_EQ(stream.WriteBuffer(seed, 3), 3);
  for (int round = 0; round < 10; ++round) {
    int const size = stream.GetSize();
    auto* const own = const_cast<unsigned char*>(stream.GetData());
    ASSERT_EQ(stream.WriteBuffer(own, size), size);
  }
  ASSERT_EQ(stream.GetSize(), 3 << 10);
  for (int i = 0; i < stream.GetSize(); ++i) ASSERT_EQ(stream.GetData()[i], seed[i % 3]) << i;
}

TEST(MemStream, SetDataReplacesTheContentAndRewinds) {
  unsigned char const bytes[5] = {9, 8, 7, 6, 5};
  enum class en_Source { Bytes, OwnContent, Null };
  struct {
    char const* name;
    en_Source source;
    int size;
    Bytes expected;
  } const cases[] = {
      {"a copy", en_Source::Bytes, 5, {9, 8, 7, 6, 5}},
      {"its own content", en_Source::OwnContent, 3, {'c', 'd', 'e'}},
      {"size 0", en_Source::Bytes, 0, {}},
      {"negative size", en_Source::Bytes, -3, {}},
      {"null, size 0", en_Source::Null, 0, {}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    cl_MemStream stream;
    ASSERT_TRUE(stream.WriteCString("abcdef"));  // 4 count bytes, then a to f
    test::AssertCapture asserts;
    void const* const data = c.source == en_Source::Bytes        ? bytes
                             : c.source == en_Source::OwnContent ? stream.GetData() + 6
                                                                 : nullptr;
    stream.SetData(data, c.size);
    EXPECT_EQ(Held(stream), c.expected);
    EXPECT_EQ(stream.GetSize(), static_cast<int>(c.expected.size()));
    EXPECT_EQ(stream.Tell(), 0);
    EXPECT_TRUE(asserts.Texts().empty());
  }

  // A null pointer with a positive size is a caller error: reported, and the
  // stream is left empty.
  cl_MemStream stream;
  ASSERT_TRUE(stream.WriteInt(1));
  test::AssertCapture asserts;
  stream.SetData(nullptr, 4);
  EXPECT_EQ(stream.GetSize(), 0);
  EXPECT_EQ(asserts.Texts(), std::vector<std::string>{"data || size <= 0"});
  EXPECT_EQ(asserts.All()[0].file, "SourceCode/Serialize/MemoryDataStream.cpp");
}

TEST(MemStream, ReadModeRefusesWritesUntilSwitchedBack) {
  cl_MemStream stream;
  ASSERT_TRUE(stream.WriteInt(0x01020304));
  ASSERT_TRUE(stream.Seek(0));
  stream.SetMode(true);
  EXPECT_FALSE(stream.WriteInt(5));
  unsigned char byte = 0xFF;
  EXPECT_EQ(stream.WriteBuffer(&byte, 1), 0);
  EXPECT_FALSE(stream.WriteCString("x"));
  EXPECT_EQ(Held(stream), (Bytes{4, 3, 2, 1}));
  int value = 0;
  EXPECT_TRUE(stream.ReadInt(value));
  EXPECT_EQ(value, 0x01020304);

  stream.SetMode(false);
  EXPECT_TRUE(stream.WriteChar('z'));
  EXPECT_EQ(stream.GetSize(), 5);
}

TEST(MemStream, NullBuffersAreReportedAndTransferNothing) {
  cl_MemStream stream;
  ASSERT_TRUE(stream.WriteInt(1));
  ASSERT_TRUE(stream.Seek(0));
  test::AssertCapture asserts;
  EXPECT_EQ(stream.WriteBuffer(nullptr, 4), 0);
  EXPECT_EQ(stream.ReadBuffer(nullptr, 4), 0);
  EXPECT_FALSE(stream.ReadCString(nullptr));
  EXPECT_EQ(asserts.Texts(), (std::vector<std::string>{"buffer", "buffer", "text"}));
  // The text field was consumed all the same.
  EXPECT_EQ(stream.Tell(), 4);
  EXPECT_EQ(stream.GetSize(), 4);
}

TEST(MemStream, IsRegisteredForCreationByName) {
  st_ObjectCreateStruct const& record = cl_MemStream::m_cs;
  EXPECT_STREQ(record.m_ClassName, "cl_MemStream");
  EXPECT_EQ(record.m_pParentStruct, &i_DataStream::m_cs);
  EXPECT_EQ(record.m_Version, 0u);
  EXPECT_EQ(cl_ClassRegistrar::FindCreateStruct("cl_MemStream"), &cl_MemStream::m_cs);

  // The way the serialize stream makes its compression buffer.
  cl_Root* const created = cl_ClassRegistrar::CreateObject("cl_MemStream");
  ASSERT_NE(created, nullptr);
  auto* const stream = KindCast<i_DataStream>(created);
  ASSERT_EQ(stream, created);
  cl_SmartPointer<i_DataStream> owner = stream;  // frees it at the end
  EXPECT_EQ(stream->GetCreateStruct(), &cl_MemStream::m_cs);
  EXPECT_STREQ(stream->NameOfClass(), "cl_MemStream");
  EXPECT_STREQ(stream->NameOfBaseClass(), "i_DataStream");
  EXPECT_EQ(stream->GetLength(), 0);
  EXPECT_TRUE(stream->WriteInt(3));
  EXPECT_EQ(stream->Tell(), 4);
}

}  // namespace
}  // namespace orvan::kernel
