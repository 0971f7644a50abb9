// A compressed body is one zlib stream of the plain body, whichever compressor
// the build chose: zlib's own inflate reads what the library writes, and the
// library reads what zlib writes at any level, from a memory stream (read in
// place by libdeflate) and from any other stream (read whole first). Damage
// to the stream fails the load with zlib's code, the same for both.
#include "Serialize/SerializeStream.h"
#include "serialize_fixtures.h"
#include "support/fault_stream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <ostream>
#include <string>
#include <vector>

namespace orvan::kernel::test {

namespace {

using ::orvan::test::DebugOutputCapture;
using ::orvan::test::FaultStream;

constexpr unsigned int kFlags = SF_Versioning | SF_ObjectSizes;
constexpr std::size_t kHeader = 8;  // flags and format version, never compressed

struct BodyCase {
  char const* name;
  std::string label;  // the item's text, most of the body

  // GoogleTest would otherwise print the record's bytes, padding included.
  friend void PrintTo(BodyCase const& body, std::ostream* out) { *out << body.name; }
};

// Bodies of one item whose label decides how the body compresses: a few
// bytes; several 32 KiB chunks of text that shrinks little; and 4 MiB of one
// letter, which shrinks a thousandfold, past any first guess of how far a
// stream of that size inflates.
std::vector<BodyCase> BodyCases() {
  std::string varied;
  unsigned int seed = 12345;
  while (varied.size() < 200000) {
    seed = seed * 1103515245u + 12345u;
    varied += static_cast<char>('a' + (seed >> 16) % 26);
  }
  return {{"Small", "short"}, {"ManyChunks", varied}, {"Thousandfold", std::string(4 << 20, 'z')}};
}

std::vector<unsigned char> Save(std::string const& label, unsigned int flags) {
  cl_SmartPointer<tItem> item(new tItem);
  item->m_Value = 7;
  item->m_Label = label.c_str();
  cl_SerializeStream saver;
  saver.AddSerializeable(*item);
  saver.SetSerializeFlags(flags);
  cl_MemStream memory;
  EXPECT_TRUE(saver.Save(memory)) << LastError(saver);
  return Contents(memory);
}

std::vector<unsigned char> ZlibInflate(unsigned char const* data, std::size_t size,
                                       std::size_t expected) {
  std::vector<unsigned char> body(expected + 1);
  uLongf length = static_cast<uLongf>(body.size());
  EXPECT_EQ(uncompress(body.data(), &length, data, static_cast<uLong>(size)), Z_OK);
  body.resize(length);
  return body;
}

// The plain save with its body deflated by zlib at `level` and the header
// announcing it.
std::vector<unsigned char> ZlibCompressed(std::vector<unsigned char> const& plain, int level) {
  std::vector<unsigned char> bytes(plain.begin(), plain.begin() + kHeader);
  bytes[0] |= HF_Compressed;
  uLong const bodySize = static_cast<uLong>(plain.size() - kHeader);
  std::vector<unsigned char> packed(compressBound(bodySize));
  uLongf length = static_cast<uLongf>(packed.size());
  EXPECT_EQ(compress2(packed.data(), &length, plain.data() + kHeader, bodySize, level), Z_OK);
  bytes.insert(bytes.end(), packed.begin(), packed.begin() + static_cast<long>(length));
  return bytes;
}

struct LoadResult {
  bool ok = false;
  en_StreamingError code = SE_None;
  std::string text;
  int value = 0;
  std::string label;
};

LoadResult Load(i_DataStream& from) {
  LoadResult result;
  cl_SerializeStream loader;
  DebugOutputCapture output;
  result.ok = loader.Load(from);
  result.text = LastError(loader, &result.code);
  if (loader.GetSerializeableCnt() == 1) {
    if (auto* item =
            static_cast<tItem*>(cl_Root::DynamicCast(loader.GetSerializeable(0), &tItem::m_cs))) {
      result.value = item->m_Value;
      result.label = item->m_Label.GetLength() > 0 ? item->m_Label.GetBuffer() : "";
    }
  }
  tItem::UnlinkAll();
  return result;
}

class CompressedBody : public ::testing::TestWithParam<BodyCase> {};

TEST_P(CompressedBody, ZlibInflatesItToThePlainBody) {
  auto const plain = Save(GetParam().label, kFlags);
  auto const packed = Save(GetParam().label, kFlags | SF_Compress);
  ASSERT_GT(packed.size(), kHeader);
  EXPECT_EQ(packed[0], plain[0] | HF_Compressed);
  EXPECT_TRUE(std::equal(plain.begin() + 1, plain.begin() + kHeader, packed.begin() + 1));
  std::vector<unsigned char> const body(plain.begin() + kHeader, plain.end());
  EXPECT_EQ(ZlibInflate(packed.data() + kHeader, packed.size() - kHeader, body.size()), body);
}

TEST_P(CompressedBody, WhatZlibWritesLoadsFromEveryKindOfStream) {
  auto const plain = Save(GetParam().label, kFlags);
  for (int level : {Z_DEFAULT_COMPRESSION, Z_NO_COMPRESSION, Z_BEST_SPEED, Z_BEST_COMPRESSION}) {
    auto const bytes = ZlibCompressed(plain, level);
    cl_MemStream memory;
    SetContents(memory, bytes);
    FaultStream other(bytes);  // no memory stream: read through ReadBuffer
    for (i_DataStream* from :
         {static_cast<i_DataStream*>(&memory), &static_cast<i_DataStream&>(other)}) {
      LoadResult const loaded = Load(*from);
      EXPECT_TRUE(loaded.ok) << "level " << level << ": " << loaded.text;
      EXPECT_EQ(loaded.value, 7) << "level " << level;
      EXPECT_TRUE(loaded.label == GetParam().label) << "level " << level;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Compression, CompressedBody, ::testing::ValuesIn(BodyCases()),
                         [](auto const& info) { return std::string(info.param.name); });

// Damage that only the zlib stream can notice: the body is cut, its check
// value is wrong, or its first block is no block at all. Every load fails
// with zlib's data error, and trailing bytes after an intact stream are left
// unread.
TEST(CompressedBodyDamage, FailsWithZlibsDataError) {
  std::string const label(300000, 'q');
  auto const packed = Save(label, kFlags | SF_Compress);
  struct Damage {
    char const* name;
    std::vector<unsigned char> bytes;
  };
  std::vector<Damage> damages;
  damages.push_back(
      {"cut", {packed.begin(), packed.begin() + static_cast<long>(packed.size() / 2)}});
  damages.push_back({"check value", packed});
  damages.back().bytes.back() ^= 0x01;
  damages.push_back({"block type", packed});
  damages.back().bytes[kHeader + 2] |= 0x06;  // BTYPE 11: reserved
  for (auto const& damage : damages) {
    cl_MemStream memory;
    SetContents(memory, damage.bytes);
    FaultStream other(damage.bytes);
    for (i_DataStream* from :
         {static_cast<i_DataStream*>(&memory), &static_cast<i_DataStream&>(other)}) {
      LoadResult const loaded = Load(*from);
      EXPECT_FALSE(loaded.ok) << damage.name;
      EXPECT_EQ(loaded.code, SE_BadObject) << damage.name;
      EXPECT_EQ(loaded.text, "Damaged compressed stream data (zlib error -3)") << damage.name;
    }
  }

  auto trailing = packed;
  trailing.insert(trailing.end(), 64, 0xAB);
  cl_MemStream memory;
  SetContents(memory, trailing);
  LoadResult const loaded = Load(memory);
  EXPECT_TRUE(loaded.ok) << loaded.text;
  EXPECT_TRUE(loaded.label == label);
}

}  // namespace
}  // namespace orvan::kernel::test
