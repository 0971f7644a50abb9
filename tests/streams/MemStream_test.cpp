/*
 * Exercises a data stream that keeps its bytes in one growing memory block. Reading and writing
 * share a position, so the tests seek back before they read what they wrote, and they compare the
 * raw block with expected bytes to pin down the encoding. Much of the attention goes to the
 * block's edges: growth past its capacity, sources that lie inside the block itself, and values
 * cut short at the end of the data. The stream can also be made by class name through the
 * registrar and used through its base interface.
 */
#include "RefBase.h"
#include "streams/MemStream.h"
#include "string/String.h"
#include "support/capture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace orvan::kernel {
namespace {

using Bytes = std::vector<unsigned char>;

// Copies the whole content, whatever the position, so the result stays valid when a later write
// moves the block. A stream without a block gives an empty vector.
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
  // Seeking to the very end is allowed, and in an empty stream that is offset 0. One past it is
  // refused and leaves the position where it was.
  EXPECT_TRUE(stream.Seek(0));
  EXPECT_FALSE(stream.Seek(1));
  EXPECT_EQ(stream.Tell(), 0);
}

TEST(MemStream, GrowsAndKeepsEverythingWritten) {
  cl_MemStream stream;
  // These are 400000 bytes, far more than a first block of 256, so the content has to survive
  // growth. The largest value, 699993, still fits an int.
  constexpr int kCount = 100000;
  for (int i = 0; i < kCount; ++i) ASSERT_TRUE(stream.WriteInt(i * 7));
  EXPECT_EQ(stream.GetSize(), 4 * kCount);
  EXPECT_TRUE(stream.Flush());
  ASSERT_TRUE(stream.Seek(0));
  for (int i = 0; i < kCount; ++i) {
    // No written value is negative, so -1 cannot pass for a successful read.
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
  // Every round appends the whole content to itself, so the size doubles from 3 to 6, 12 and
  // finally 3072. The step from 192 to 384 is the first to outgrow 256 bytes.
  for (int round = 0; round < 10; ++round) {
    int const size = stream.GetSize();
    // This points into the block that the write may have to move. The cast is needed because
    // WriteBuffer takes a pointer to non-const bytes.
    auto* const own = const_cast<unsigned char*>(stream.GetData());
    ASSERT_EQ(stream.WriteBuffer(own, size), size);
  }
  ASSERT_EQ(stream.GetSize(), 3 << 10);
  // Each copied part has a length divisible by 3, so the pattern 1, 2, 3 never shifts.
  for (int i = 0; i < stream.GetSize(); ++i) ASSERT_EQ(stream.GetData()[i], seed[i % 3]) << i;
}

TEST(MemStream, SetDataReplacesTheContentAndRewinds) {
  unsigned char const bytes[5] = {9, 8, 7, 6, 5};
  // The source is named rather than stored as a pointer, because the stream's own block exists
  // only once the loop has filled it.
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
    // The count takes offsets 0 to 3 and the letter a is at 4, so offset 6 is c and three bytes
    // give c, d, e. The source lies inside the content being replaced, so it must not be lost
    // before it is copied.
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
  // True means reading only. Switching the mode leaves the position at 0, and the refused writes
  // do not move it either, so the read below still finds the number.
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
  // The read left the position at 4, the end of the data, so this byte is appended and the size
  // becomes 5.
  EXPECT_TRUE(stream.WriteChar('z'));
  EXPECT_EQ(stream.GetSize(), 5);
}

// Typed values that fit the block are packed in place, the others through the
// shared encoding: on either side of the block's end, and of the data's end
// when reading, both give the encoding's bytes and its failures.
TEST(MemStream, TypedValuesKeepTheEncodingAtTheEdgeOfTheBlock) {
  struct {
    char const* name;
    // Both functions work through the base interface. Each reader starts from a value other than
    // the written one, so a read that stores nothing cannot pass.
    bool (*write)(i_DataStream& stream);
    bool (*read)(i_DataStream& stream);  // true when it read the written value
  } const cases[] = {
      {"char", [](i_DataStream& s) { return s.WriteChar('q'); },
       [](i_DataStream& s) {
         char v = 0;
         return s.ReadChar(v) && v == 'q';
       }},
      {"bool", [](i_DataStream& s) { return s.WriteBool(true); },
       [](i_DataStream& s) {
         bool v = false;
         return s.ReadBool(v) && v;
       }},
      {"short", [](i_DataStream& s) { return s.WriteShort(-2); },
       [](i_DataStream& s) {
         short v = 0;
         return s.ReadShort(v) && v == -2;
       }},
      {"int", [](i_DataStream& s) { return s.WriteInt(0x01020304); },
       [](i_DataStream& s) {
         int v = 0;
         return s.ReadInt(v) && v == 0x01020304;
       }},
      {"int64", [](i_DataStream& s) { return s.WriteInt64(-0x0102030405060708LL); },
       [](i_DataStream& s) {
         std::int64_t v = 0;
         return s.ReadInt64(v) && v == -0x0102030405060708LL;
       }},
      {"float", [](i_DataStream& s) { return s.WriteFloat(1.5f); },
       [](i_DataStream& s) {
         float v = 0;
         return s.ReadFloat(v) && v == 1.5f;
       }},
      {"double", [](i_DataStream& s) { return s.WriteDouble(-0.25); },
       [](i_DataStream& s) {
         double v = 0;
         return s.ReadDouble(v) && v == -0.25;
       }},
      {"C string", [](i_DataStream& s) { return s.WriteCString("harbour"); },
       [](i_DataStream& s) {
         cl_String v;
         return s.ReadString(v) && v == "harbour" && v.GetLength() == 7;
       }},
      {"string",
       [](i_DataStream& s) { return s.WriteString(cl_String(std::string_view("dock\0yard", 9))); },
       [](i_DataStream& s) {
         // The old text must be replaced completely. Comparing 10 bytes covers the zero inside the
         // text and the terminator after its 9 characters.
         cl_String v("stale");
         return s.ReadString(v) && v.GetLength() == 9 &&
                std::memcmp(v.GetBuffer(), "dock\0yard", 10) == 0;
       }},
  };
  constexpr int kFirstBlock = 256;  // the capacity of a stream's first block
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh stream has no block yet: its first write goes through the encoding.
    cl_MemStream reference;
    // These bytes are the yardstick for the loop below, where the same value is written at
    // different distances from the block's end.
    ASSERT_TRUE(c.write(reference));
    // The fill runs from 240 to 256 bytes. An 8-byte double ends exactly at the block's end from
    // 248 and crosses it by one byte from 249; at 256 even a char needs new room.
    for (int before = kFirstBlock - 16; before <= kFirstBlock; ++before) {
      SCOPED_TRACE(before);
      cl_MemStream stream;
      Bytes const filler(static_cast<std::size_t>(before), 0xEE);
      ASSERT_EQ(stream.WriteBuffer(const_cast<unsigned char*>(filler.data()), before), before);
      ASSERT_TRUE(c.write(stream));
      Bytes expected = filler;
      expected.insert(expected.end(), reference.GetData(),
                      reference.GetData() + reference.GetSize());
      ASSERT_EQ(Held(stream), expected);
      // Nothing follows the value, so reading it also tests the end of the data, and ending there
      // shows that the read took exactly its own bytes.
      ASSERT_TRUE(stream.Seek(before));
      EXPECT_TRUE(c.read(stream));
      EXPECT_TRUE(stream.IsEndOfStream());

      // The same value cut one byte short: the read fails at the end.
      stream.SetData(expected.data(), static_cast<int>(expected.size()) - 1);
      // SetData rewinds to 0, so the position has to be moved past the filler again.
      ASSERT_TRUE(stream.Seek(before));
      EXPECT_FALSE(c.read(stream));
      // A failed read still uses up what was left: an int with three bytes remaining moves the
      // position on by three.
      EXPECT_EQ(stream.Tell(), stream.GetSize());
    }
  }
}

// A text written from the stream's own bytes, which stay put while the block has room.
TEST(MemStream, WritesATextFromItsOwnBytes) {
  cl_MemStream stream;
  ASSERT_TRUE(stream.WriteCString("abc"));
  // WriteCString stores a count and no terminator, so this zero is what ends the text when the
  // block is read as a C string. It starts at offset 4, after the count, and the final 15 bytes
  // fit the first block.
  ASSERT_TRUE(stream.WriteChar('\0'));
  ASSERT_TRUE(stream.WriteCString(reinterpret_cast<char const*>(stream.GetData()) + 4));
  EXPECT_EQ(Held(stream), (Bytes{3, 0, 0, 0, 'a', 'b', 'c', 0, 3, 0, 0, 0, 'a', 'b', 'c'}));
}

TEST(MemStream, NullBuffersAreReportedAndTransferNothing) {
  cl_MemStream stream;
  // This number later serves as a text count of 1 with no character behind it. The two null buffer
  // calls leave the position at 0, so ReadCString begins on it.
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
  // The addresses are compared, so the registrar must return the class's own record and not a
  // copy.
  EXPECT_EQ(cl_ClassRegistrar::FindCreateStruct("cl_MemStream"), &cl_MemStream::m_cs);

  // The way the serialize stream makes its compression buffer.
  cl_Root* const created = cl_ClassRegistrar::CreateObject("cl_MemStream");
  ASSERT_NE(created, nullptr);
  auto* const stream = KindCast<i_DataStream>(created);
  ASSERT_EQ(stream, created);
  // CreateObject returns a raw pointer, and from here on the smart pointer holds the object, so
  // the raw pointer is usable only while the owner lives.
  cl_SmartPointer<i_DataStream> owner = stream;  // frees it at the end
  EXPECT_EQ(stream->GetCreateStruct(), &cl_MemStream::m_cs);
  EXPECT_STREQ(stream->NameOfClass(), "cl_MemStream");
  EXPECT_STREQ(stream->NameOfBaseClass(), "i_DataStream");
  EXPECT_EQ(stream->GetLength(), 0);
  // A stream made by name is writable at once, without a mode or a block being set first.
  EXPECT_TRUE(stream->WriteInt(3));
  EXPECT_EQ(stream->Tell(), 4);
}

}  // namespace
}  // namespace orvan::kernel
