// A compressed body is one zlib stream of the plain body, whichever compressor
// the build chose: zlib's own inflate reads what the library writes, and the
// library reads what zlib writes at any level, from a memory stream (read in
// place by libdeflate) and from any other stream (read whole first). Damage
// to the stream fails the load with zlib's code, the same for both, and so
// does a body that would inflate past the stream's limit, with a text of the
// library's own.
#include "Serialize/SerializeStream.h"
#include "serialize_fixtures.h"
#include "support/allocations.h"
#include "support/fault_stream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <ostream>
#include <string>
#include <vector>

namespace orvan::kernel::test {

namespace {

using ::orvan::test::CountAllocated;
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
  int topLevel = 0;      // entries the load appended
  std::size_t live = 0;  // items alive after the load, before cycles are broken
};

LoadResult Load(i_DataStream& from, int limit = cl_SerializeStream::kDefaultInflateLimit) {
  LoadResult result;
  cl_SerializeStream loader;
  EXPECT_TRUE(loader.SetInflateLimit(limit));
  DebugOutputCapture output;
  result.ok = loader.Load(from);
  result.text = LastError(loader, &result.code);
  result.topLevel = loader.GetSerializeableCnt();
  result.live = tItem::Live().size();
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

std::string LimitText(int limit) {
  return "Compressed stream data inflates past the limit of " + std::to_string(limit) + " bytes";
}

// The limit counts the plain body: a body of exactly the limit loads, one
// byte more fails, and the failed load keeps nothing. The body that shrinks a
// thousandfold is measured before it is kept, which reads a stream that is
// not memory a second time.
TEST_P(CompressedBody, LoadsWithinItsSizeAsLimitAndFailsOneByteBelow) {
  auto const plain = Save(GetParam().label, kFlags);
  auto const packed = Save(GetParam().label, kFlags | SF_Compress);
  int const body = static_cast<int>(plain.size() - kHeader);
  cl_MemStream memory;
  FaultStream other(packed);
  for (i_DataStream* from :
       {static_cast<i_DataStream*>(&memory), &static_cast<i_DataStream&>(other)}) {
    SetContents(memory, packed);
    ASSERT_TRUE(from->Seek(0));
    LoadResult const atLimit = Load(*from, body);
    EXPECT_TRUE(atLimit.ok) << atLimit.text;
    EXPECT_TRUE(atLimit.label == GetParam().label);

    ASSERT_TRUE(from->Seek(0));
    LoadResult const past = Load(*from, body - 1);
    EXPECT_FALSE(past.ok);
    EXPECT_EQ(past.code, SE_BadObject);
    EXPECT_EQ(past.text, LimitText(body - 1));
    EXPECT_EQ(past.topLevel, 0);
    EXPECT_EQ(past.live, 0u);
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

// A compressed save whose body is `mebibytes` MiB of zero bytes, made without
// deflating them all: after a full flush deflate starts afresh, so every MiB
// after the first compresses to the same bytes, about a kilobyte.
std::vector<unsigned char> ZeroBomb(unsigned int mebibytes) {
  auto bytes = Save("x", kFlags);
  bytes.resize(kHeader);
  bytes[0] |= HF_Compressed;
  std::vector<unsigned char> zeros(1 << 20, 0);
  z_stream strm{};
  EXPECT_EQ(deflateInit(&strm, Z_BEST_COMPRESSION), Z_OK);
  auto const step = [&strm](unsigned char* in, std::size_t size, int flush) {
    std::vector<unsigned char> out(compressBound(static_cast<uLong>(size)) + 64);
    strm.next_in = in;
    strm.avail_in = static_cast<uInt>(size);
    strm.next_out = out.data();
    strm.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&strm, flush), flush == Z_FINISH ? Z_STREAM_END : Z_OK);
    out.resize(out.size() - strm.avail_out);
    return out;
  };
  auto const first = step(zeros.data(), zeros.size(), Z_FULL_FLUSH);
  auto const second = step(zeros.data(), zeros.size(), Z_FULL_FLUSH);
  EXPECT_EQ(step(zeros.data(), zeros.size(), Z_FULL_FLUSH), second);
  auto end = step(nullptr, 0, Z_FINISH);
  deflateEnd(&strm);
  bytes.insert(bytes.end(), first.begin(), first.end());
  uLong const one = adler32(adler32(0, nullptr, 0), zeros.data(), static_cast<uInt>(zeros.size()));
  uLong check = one;
  for (unsigned int i = 1; i < mebibytes; ++i) {
    bytes.insert(bytes.end(), second.begin(), second.end());
    check = adler32_combine(check, one, static_cast<z_off_t>(zeros.size()));
  }
  // The trailer: the check value of the whole body, most significant first.
  for (int i = 0; i < 4; ++i)
    end[end.size() - 4 + i] = static_cast<unsigned char>(check >> (24 - 8 * i));
  bytes.insert(bytes.end(), end.begin(), end.end());
  return bytes;
}

TEST(InflateLimit, DefaultsToOneGibibyteAndTakesNoNegativeSize) {
  EXPECT_EQ(cl_SerializeStream::kDefaultInflateLimit, 1073741824);
  cl_SerializeStream stream;
  EXPECT_EQ(stream.GetInflateLimit(), 1073741824);
  EXPECT_FALSE(stream.SetInflateLimit(-1));
  EXPECT_EQ(stream.GetInflateLimit(), 1073741824);
  EXPECT_TRUE(stream.SetInflateLimit(0));
  EXPECT_EQ(stream.GetInflateLimit(), 0);
}

TEST(InflateLimit, TheBombBuilderMakesAValidZlibStream) {
  auto const bomb = ZeroBomb(3);
  auto const body = ZlibInflate(bomb.data() + kHeader, bomb.size() - kHeader, 3u << 20);
  EXPECT_EQ(body, std::vector<unsigned char>(3u << 20, 0));
}

struct BombCase {
  char const* name;
  unsigned int mebibytes;  // the body of zero bytes
  int limit;
  unsigned int mostAllocated;  // far below the limit: the bomb is measured before it is kept
  friend void PrintTo(BombCase const& bomb, std::ostream* out) { *out << bomb.name; }
};

class InflateBomb : public ::testing::TestWithParam<BombCase> {};

// A bomb of a few hundred kilobytes fails the load with the limit's text and
// keeps nothing, from memory and from any other stream, after allocating a
// small part of what the limit allows.
TEST_P(InflateBomb, FailsEarlyWithTheLimitsText) {
  auto const bomb = ZeroBomb(GetParam().mebibytes);
  ASSERT_LT(bomb.size(), GetParam().mebibytes * 1100u);
  cl_MemStream memory;
  SetContents(memory, bomb);
  FaultStream other(bomb);
  for (i_DataStream* from :
       {static_cast<i_DataStream*>(&memory), &static_cast<i_DataStream&>(other)}) {
    LoadResult loaded;
    unsigned int allocated = 0;
    bool const counted = CountAllocated([&] { loaded = Load(*from, GetParam().limit); }, allocated);
    EXPECT_FALSE(loaded.ok);
    EXPECT_EQ(loaded.code, SE_BadObject);
    EXPECT_EQ(loaded.text, LimitText(GetParam().limit));
    EXPECT_EQ(loaded.topLevel, 0);
    EXPECT_EQ(loaded.live, 0u);
    if (counted) {
      EXPECT_LT(allocated, GetParam().mostAllocated);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Compression, InflateBomb,
                         ::testing::ValuesIn(std::vector<BombCase>{
                             {"PastASmallLimit", 256, 16 << 20, 8u << 20},
                             // All of it in the first block read from the stream.
                             {"InOneInputBlock", 24, 4 << 20, 3u << 20},
                             {"PastTheDefault", 1100, cl_SerializeStream::kDefaultInflateLimit,
                              16u << 20}}),
                         [](auto const& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvan::kernel::test
