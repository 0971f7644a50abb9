// What every data stream of orvan_streams promises, run against each of them:
// the stored bytes of each typed operation, reading them back, the failure of
// every read at every truncation point, damaged counts, the bound of
// ReadCString, patching in place and the rules of Seek.
#include "Serialize/DataStream.h"
#include "allocation_probe.h"
#include "stream_backends.h"
#include "string/String.h"
#include "string/UnicodeString.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

namespace orvan::kernel {
namespace {

using test::t_Bytes;

// Runs one set of tests twice, against a memory stream and a file stream, with each test seeing
// only the i_DataStream interface. A test writes to the stream from m_Backend.Empty(), takes the
// stored bytes with Contents(), and reads from the stream that Holding() returns for given bytes.
// After Holding() the tests leave the earlier writing stream alone. Tables of closures supply the
// typed operations, so the round-trip and truncation loops handle numbers and texts alike, while
// byte layouts are spelled out by hand to pin the stored format.
template <class Backend>
class DataStreamContract : public ::testing::Test {
 protected:
  Backend m_Backend;
};

struct BackendNames {
  // googletest calls this once for each type in Backends. Whatever is not MemBackend is named
  // FileStream, so a third backend needs a branch of its own or two suites would share a name.
  template <class T>
  static std::string GetName(int) {
    return std::is_same_v<T, test::MemBackend> ? "MemStream" : "FileStream";
  }
};

using Backends = ::testing::Types<test::MemBackend, test::FileBackend>;
TYPED_TEST_SUITE(DataStreamContract, Backends, BackendNames);

// Floating-point values compare by their bits, so -0 and NaN payloads count.
template <class T>
bool SameBits(T a, T b) {
  // With plain ==, a NaN would differ from itself and fail a correct round trip, while -0.0f would
  // equal 0.0f and hide a lost sign.
  if constexpr (std::is_same_v<T, float>) {
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
  } else if constexpr (std::is_same_v<T, double>) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
  } else {
    return a == b;
  }
}

// The constructor is given only a pointer, so the text's end has to be marked by a zero unit. The
// vector is taken by value: the added zero stays in the copy, and callers can still compare
// against their own vector at its original size.
cl_UnicodeString Units(std::vector<unsigned short> units) {
  units.push_back(0);
  return cl_UnicodeString(units.data());
}

// The text "a", zero byte, "c": three bytes long.
cl_String TextWithZeroByte() {
  cl_String text("a_c");
  text.Replace('_', '\0');
  return text;
}

bool EqualUnits(cl_UnicodeString const& text, std::vector<unsigned short> const& units) {
  // The lengths are compared first because std::equal walks the buffer for units.size() elements
  // and would run past the end of a shorter text.
  if (text.GetLength() != static_cast<int>(units.size())) return false;
  return std::equal(units.begin(), units.end(), text.GetBuffer());
}

// One typed operation: how it is written, the bytes it must store, and a read
// that must return true with the same value.
struct st_EncodingCase {
  char const* name;
  std::function<bool(i_DataStream&)> write;
  t_Bytes bytes;
  std::function<bool(i_DataStream&)> readsBack;
};

// Builds a case from a pair of member pointers. The closures capture by copy, since they are
// called long after this function has returned. Callers name T explicitly: a literal such as
// 0x1234 is an int and would clash with the short in the member pointers' signatures.
template <class T>
st_EncodingCase Value(char const* name, T value, t_Bytes bytes, bool (i_DataStream::*write)(T),
                      bool (i_DataStream::*read)(T&)) {
  return {name, [=](i_DataStream& s) { return (s.*write)(value); }, std::move(bytes),
          [=](i_DataStream& s) {
            T got{};
            return (s.*read)(got) && SameBits(got, value);
          }};
}

std::vector<st_EncodingCase> EncodingCases() {
  using S = i_DataStream;
  // The expected bytes are literals, least significant byte first: 0x1234 is stored as 34 12, and
  // -2 as a short is 0xFFFE, stored as FE FF. Text cases mix the operations, writing with one and
  // reading with another, which holds the narrow text functions to one shared format.
  return {
      Value<char>("char", 'A', {0x41}, &S::WriteChar, &S::ReadChar),
      Value<char>("char 0xFF", '\xFF', {0xFF}, &S::WriteChar, &S::ReadChar),
      Value<bool>("bool true", true, {0x01}, &S::WriteBool, &S::ReadBool),
      Value<bool>("bool false", false, {0x00}, &S::WriteBool, &S::ReadBool),
      Value<short>("short", 0x1234, {0x34, 0x12}, &S::WriteShort, &S::ReadShort),
      Value<short>("short -2", -2, {0xFE, 0xFF}, &S::WriteShort, &S::ReadShort),
      Value<int>("int", 0x12345678, {0x78, 0x56, 0x34, 0x12}, &S::WriteInt, &S::ReadInt),
      Value<int>("int -2", -2, {0xFE, 0xFF, 0xFF, 0xFF}, &S::WriteInt, &S::ReadInt),
      Value<int>("int min", INT_MIN, {0x00, 0x00, 0x00, 0x80}, &S::WriteInt, &S::ReadInt),
      Value<std::int64_t>("int64", 0x0102030405060708,
                          {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}, &S::WriteInt64,
                          &S::ReadInt64),
      Value<std::int64_t>("int64 -2", -2, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                          &S::WriteInt64, &S::ReadInt64),
      Value<float>("float 1", 1.0f, {0x00, 0x00, 0x80, 0x3F}, &S::WriteFloat, &S::ReadFloat),
      Value<float>("float -0", -0.0f, {0x00, 0x00, 0x00, 0x80}, &S::WriteFloat, &S::ReadFloat),
      // A NaN keeps its payload bit for bit.
      Value<float>("float NaN", std::bit_cast<float>(0x7FC00001u), {0x01, 0x00, 0xC0, 0x7F},
                   &S::WriteFloat, &S::ReadFloat),
      Value<double>("double 1", 1.0, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F},
                    &S::WriteDouble, &S::ReadDouble),
      Value<double>("double -2.5", -2.5, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0xC0},
                    &S::WriteDouble, &S::ReadDouble),
      // Texts: an int32 count, then the bytes, no terminator. A text written with
      // WriteCString reads back with ReadString.
      {"c-string",
       [](S& s) { return s.WriteCString("abc"); },
       {0x03, 0x00, 0x00, 0x00, 'a', 'b', 'c'},
       [](S& s) {
         cl_String text;
         return s.ReadString(text) && text == "abc" && text.GetLength() == 3;
       }},
      {"c-string null",
       [](S& s) { return s.WriteCString(nullptr); },
       {0x00, 0x00, 0x00, 0x00},
       [](S& s) {
         // Starting from a non-empty text shows that a count of 0 replaces the old content; a read
         // that returned true and changed nothing would fail here.
         cl_String text("old");
         return s.ReadString(text) && text.IsEmpty();
       }},
      {"c-string empty",
       [](S& s) { return s.WriteCString(""); },
       {0x00, 0x00, 0x00, 0x00},
       [](S& s) {
         char text[i_DataStream::kCStringCapacity] = "old";
         return s.ReadCString(text) && text[0] == 0;
       }},
      {"string",
       [](S& s) { return s.WriteString(cl_String("Door")); },
       {0x04, 0x00, 0x00, 0x00, 'D', 'o', 'o', 'r'},
       [](S& s) {
         char text[i_DataStream::kCStringCapacity];
         return s.ReadCString(text) && std::strcmp(text, "Door") == 0;
       }},
      // All GetLength() bytes are stored, so a zero byte inside survives.
      {"string with a zero byte",
       [](S& s) { return s.WriteString(TextWithZeroByte()); },
       {0x03, 0x00, 0x00, 0x00, 'a', 0x00, 'c'},
       [](S& s) {
         cl_String text;
         // Four bytes are compared for a text of length 3: 'a', zero, 'c' and the terminator that
         // has to follow them. A comparison that stops at the first zero would never reach the
         // 'c'.
         return s.ReadString(text) && text.GetLength() == 3 &&
                std::memcmp(text.GetBuffer(), "a\0c", 4) == 0;
       }},
      // A count of code units, then two bytes each, low byte first.
      {"unicode string",
       [](S& s) {
         return s.WriteUnicodeString(Units({0x0041, 0x00E4, 0x20AC}));
       },
       {0x03, 0x00, 0x00, 0x00, 0x41, 0x00, 0xE4, 0x00, 0xAC, 0x20},
       [](S& s) {
         cl_UnicodeString text;
         return s.ReadUnicodeString(text) && EqualUnits(text, {0x0041, 0x00E4, 0x20AC}) &&
                text.GetBuffer()[3] == 0;
       }},
      {"unicode string empty",
       [](S& s) { return s.WriteUnicodeString(cl_UnicodeString()); },
       {0x00, 0x00, 0x00, 0x00},
       [](S& s) {
         cl_UnicodeString text("old");
         return s.ReadUnicodeString(text) && text.IsEmpty();
       }},
  };
}

TYPED_TEST(DataStreamContract, StoresEachValueInItsDocumentedBytesAndReadsItBack) {
  for (st_EncodingCase const& c : EncodingCases()) {
    SCOPED_TRACE(c.name);
    i_DataStream& out = this->m_Backend.Empty();
    ASSERT_TRUE(c.write(out));
    EXPECT_EQ(out.Tell(), static_cast<int>(c.bytes.size()));
    EXPECT_EQ(this->m_Backend.Contents(), c.bytes);

    // Reading starts from the expected literal and not from what was just written, so a writer and
    // a reader that share the same mistake cannot cancel each other out.
    i_DataStream& in = this->m_Backend.Holding(c.bytes);
    EXPECT_TRUE(c.readsBack(in));
    EXPECT_EQ(in.Tell(), static_cast<int>(c.bytes.size()));
    // Together with Tell(), this shows that the read took exactly the field: nothing is left over
    // and nothing beyond it was needed.
    EXPECT_TRUE(in.IsEndOfStream());
  }
}

TYPED_TEST(DataStreamContract, ReadsAnyNonZeroByteAsTrue) {
  i_DataStream& in = this->m_Backend.Holding({0x00, 0x01, 0x02, 0x80, 0xFF});
  bool const expected[] = {false, true, true, true, true};
  for (bool want : expected) {
    // Starting from the opposite value makes a read that returns true without storing anything
    // fail for each of the five bytes.
    bool value = !want;
    ASSERT_TRUE(in.ReadBool(value));
    EXPECT_EQ(value, want);
  }
}

// --- Truncation ----------------------------------------------------------------

enum class en_Outcome { Read, FailedAndCleared, Wrong };

// One field of a record: how it is written, and a read that reports whether it
// got the value, or failed with its output cleared, or did anything else. Each
// read starts from an output that holds something else.
struct st_Field {
  char const* name;
  std::function<bool(i_DataStream&)> write;
  std::function<en_Outcome(i_DataStream&)> read;
};

// junk has to differ from T{}; otherwise a failed read that left its output untouched would pass
// for one that cleared it.
template <class T>
st_Field Field(char const* name, T value, T junk, bool (i_DataStream::*write)(T),
               bool (i_DataStream::*read)(T&)) {
  return {name, [=](i_DataStream& s) { return (s.*write)(value); },
          [=](i_DataStream& s) {
            T got = junk;
            bool const ok = (s.*read)(got);
            if (ok) return SameBits(got, value) ? en_Outcome::Read : en_Outcome::Wrong;
            return SameBits(got, T{}) ? en_Outcome::FailedAndCleared : en_Outcome::Wrong;
          }};
}

// Fields of different sizes follow one another, so the cuts fall inside plain values, inside the
// counts of texts and inside their contents. The ends are 1, 2, 4, 8, 16, 20, 28, 39, 55, 63, 67
// and 68 bytes.
std::vector<st_Field> RecordFields() {
  using S = i_DataStream;
  return {
      Field<char>("char", 'x', '?', &S::WriteChar, &S::ReadChar),
      Field<bool>("bool", true, true, &S::WriteBool, &S::ReadBool),
      Field<short>("short", -12345, 99, &S::WriteShort, &S::ReadShort),
      Field<int>("int", 0x12345678, 99, &S::WriteInt, &S::ReadInt),
      Field<std::int64_t>("int64", -0x123456789A, 99, &S::WriteInt64, &S::ReadInt64),
      Field<float>("float", 3.5f, 9.0f, &S::WriteFloat, &S::ReadFloat),
      Field<double>("double", -1e300, 9.0, &S::WriteDouble, &S::ReadDouble),
      {"c-string", [](S& s) { return s.WriteCString("cl_Door"); },
       [](S& s) {
         char text[i_DataStream::kCStringCapacity] = "junk";
         if (s.ReadCString(text))
           return std::strcmp(text, "cl_Door") == 0 ? en_Outcome::Read : en_Outcome::Wrong;
         return text[0] == 0 ? en_Outcome::FailedAndCleared : en_Outcome::Wrong;
       }},
      {"string", [](S& s) { return s.WriteString(cl_String("Hello, world")); },
       [](S& s) {
         cl_String text("junk");
         if (s.ReadString(text))
           return text == "Hello, world" ? en_Outcome::Read : en_Outcome::Wrong;
         // The first byte is checked as well as the length, so a text that reports itself empty
         // but still shows old characters through its buffer counts as wrong.
         return text.IsEmpty() && text.GetBuffer()[0] == 0 ? en_Outcome::FailedAndCleared
                                                           : en_Outcome::Wrong;
       }},
      {"unicode string",
       [](S& s) {
         return s.WriteUnicodeString(Units({0x0048, 0x20AC}));
       },
       [](S& s) {
         cl_UnicodeString text("junk");
         if (s.ReadUnicodeString(text)) {
           return EqualUnits(text, {0x0048, 0x20AC}) ? en_Outcome::Read : en_Outcome::Wrong;
         }
         return text.IsEmpty() ? en_Outcome::FailedAndCleared : en_Outcome::Wrong;
       }},
      {"empty c-string", [](S& s) { return s.WriteCString(""); },
       [](S& s) {
         cl_String text("junk");
         // Success and failure both leave an empty text here, so only the returned bool tells a
         // stored count of 0 from a count that was cut off.
         if (s.ReadString(text)) return text.IsEmpty() ? en_Outcome::Read : en_Outcome::Wrong;
         return text.IsEmpty() ? en_Outcome::FailedAndCleared : en_Outcome::Wrong;
       }},
      Field<char>("last char", 'z', '?', &S::WriteChar, &S::ReadChar),
  };
}

// Cut after every byte, a record fails exactly at the field the cut runs
// through: the fields before it read, that read fails with its output cleared
// and the position at the cut, and every read after it fails as well.
TYPED_TEST(DataStreamContract, FailsCleanlyAtEveryTruncationPoint) {
  std::vector<st_Field> const fields = RecordFields();
  std::vector<int> ends;
  i_DataStream& out = this->m_Backend.Empty();
  for (st_Field const& field : fields) {
    ASSERT_TRUE(field.write(out)) << field.name;
    // ends[i] is the position just behind field i, and thus the smallest cut at which that field
    // can still be read whole.
    ends.push_back(out.Tell());
  }
  t_Bytes const record = this->m_Backend.Contents();
  ASSERT_EQ(static_cast<int>(record.size()), ends.back());

  // The range includes both ends: cut 0 is an empty stream in which the first read already fails,
  // and cut 68 is the whole record, in which every field must read.
  for (int cut = 0; cut <= ends.back(); ++cut) {
    SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes");
    i_DataStream& in = this->m_Backend.Holding(t_Bytes(record.begin(), record.begin() + cut));
    for (std::size_t i = 0; i < fields.size(); ++i) {
      SCOPED_TRACE(fields[i].name);
      en_Outcome const outcome = fields[i].read(in);
      // With a cut of 10, the int ending at 8 still reads. The int64 ending at 16 finds only 2 of
      // its 8 bytes and fails, leaving the position at 10 and not back at 8. The later fields then
      // find no data at all, so none can pick up bytes from the middle of the broken one.
      if (ends[i] <= cut) {
        EXPECT_EQ(outcome, en_Outcome::Read);
        EXPECT_EQ(in.Tell(), ends[i]);
      } else {
        EXPECT_EQ(outcome, en_Outcome::FailedAndCleared);
        EXPECT_EQ(in.Tell(), cut);
        EXPECT_TRUE(in.IsEndOfStream());
      }
    }
    unsigned char byte = 0;
    EXPECT_EQ(in.ReadBuffer(&byte, 1), 0);
  }
}

// --- Damaged counts ------------------------------------------------------------

enum class en_TextRead { String, UnicodeString, CString };

// count is the number stored in the stream: bytes for the two narrow reads, two-byte units for the
// unicode read. The 8 bytes that follow therefore satisfy a count of 8 for the former but only 4
// for the latter.
struct st_CountCase {
  char const* name;
  en_TextRead read;
  int count;
  bool succeeds;
};

// The count is followed by the 8 bytes "abcdefgh" and nothing else.
st_CountCase const kCountCases[] = {
    {"string fits", en_TextRead::String, 8, true},
    {"string one past the end", en_TextRead::String, 9, false},
    {"string int max", en_TextRead::String, INT_MAX, false},
    {"string -1", en_TextRead::String, -1, false},
    {"string int min", en_TextRead::String, INT_MIN, false},
    {"unicode fits", en_TextRead::UnicodeString, 4, true},
    {"unicode one past the end", en_TextRead::UnicodeString, 5, false},
    // Twice this count does not fit an int.
    {"unicode 2^30", en_TextRead::UnicodeString, 0x40000000, false},
    {"unicode int max", en_TextRead::UnicodeString, INT_MAX, false},
    {"unicode -1", en_TextRead::UnicodeString, -1, false},
    {"c-string fits", en_TextRead::CString, 8, true},
    {"c-string one past the end", en_TextRead::CString, 9, false},
    {"c-string int max", en_TextRead::CString, INT_MAX, false},
    {"c-string -1", en_TextRead::CString, -1, false},
};

t_Bytes CountedBytes(int count) {
  // As unsigned, a negative count has a fixed bit pattern to split: -1 gives FF FF FF FF, and 9
  // gives 09 00 00 00. Building the bytes here keeps the damaged input independent of WriteInt.
  auto const bits = static_cast<std::uint32_t>(count);
  t_Bytes bytes = {static_cast<unsigned char>(bits), static_cast<unsigned char>(bits >> 8),
                   static_cast<unsigned char>(bits >> 16), static_cast<unsigned char>(bits >> 24)};
  for (char c : std::string("abcdefgh")) bytes.push_back(static_cast<unsigned char>(c));
  return bytes;
}

TYPED_TEST(DataStreamContract, RejectsImpossibleCountsWithoutAllocatingForThem) {
  for (st_CountCase const& c : kCountCases) {
    SCOPED_TRACE(c.name);
    i_DataStream& in = this->m_Backend.Holding(CountedBytes(c.count));
    bool ok = false;
    bool cleared = false;
    std::size_t largest = 0;
    {
      // The outputs are built before the probe so that their own allocations stay out of the
      // measurement, and the block ends before the EXPECT macros run. The results are carried out
      // in ok, cleared and largest.
      cl_String narrow("junk");
      cl_UnicodeString wide("junk");
      char text[i_DataStream::kCStringCapacity] = "junk";
      test::AllocationProbe probe;
      switch (c.read) {
        case en_TextRead::String:
          ok = in.ReadString(narrow);
          cleared = narrow.IsEmpty();
          break;
        case en_TextRead::UnicodeString:
          ok = in.ReadUnicodeString(wide);
          cleared = wide.IsEmpty();
          break;
        case en_TextRead::CString:
          ok = in.ReadCString(text);
          cleared = text[0] == 0;
          break;
      }
      largest = probe.Largest();
    }
    EXPECT_EQ(ok, c.succeeds);
    // The limit leaves room for small working buffers but not for memory sized by a count such as
    // INT_MAX. For the counts that are only one too large it proves little; there the return value
    // and the cleared output matter.
    EXPECT_LT(largest, 1024u);
    // 12 is the 4-byte count plus the 8 bytes of data. Successful cases end there too, since 8
    // characters or 4 units use up all the data.
    EXPECT_EQ(in.Tell(), 12);  // a failure ends at the end of the data
    if (!c.succeeds) {
      EXPECT_TRUE(cleared);
    }
    int after = 1;
    EXPECT_FALSE(in.ReadInt(after));
    EXPECT_EQ(after, 0);
  }
}

// --- The bound of ReadCString ----------------------------------------------------

TYPED_TEST(DataStreamContract, ReadCStringKeepsToItsBoundAndConsumesTheWholeField) {
  // One place of the capacity belongs to the terminator, so a text of exactly kCapacity characters
  // already loses its last one.
  constexpr int kCapacity = i_DataStream::kCStringCapacity;
  struct {
    int length;
    int kept;
  } const cases[] = {{0, 0},
                     {1, 1},
                     {kCapacity - 1, kCapacity - 1},
                     {kCapacity, kCapacity - 1},
                     {1000, kCapacity - 1}};
  for (auto const& c : cases) {
    SCOPED_TRACE("length " + std::to_string(c.length));
    std::string written(static_cast<std::size_t>(c.length), ' ');
    // Cycling through the alphabet makes a shifted or skipped stretch visible, which a run of one
    // repeated letter would hide.
    for (int i = 0; i < c.length; ++i)
      written[static_cast<std::size_t>(i)] = static_cast<char>('a' + i % 26);
    i_DataStream& out = this->m_Backend.Empty();
    ASSERT_TRUE(out.WriteCString(written.c_str()));
    // This marker follows the text directly. Reading it back afterwards shows that the characters
    // ReadCString dropped were still consumed; otherwise the int would be made of leftover
    // letters.
    ASSERT_TRUE(out.WriteInt(0x5EED));
    i_DataStream& in = this->m_Backend.Holding(this->m_Backend.Contents());

    // ReadCString gets only a pointer and cannot know the real size of the array. The 16 extra
    // bytes, filled with 0xCC, reveal any write beyond the capacity.
    char text[kCapacity + 16];
    std::memset(text, 0xCC, sizeof text);
    ASSERT_TRUE(in.ReadCString(text));
    EXPECT_EQ(std::strlen(text), static_cast<std::size_t>(c.kept));
    EXPECT_EQ(std::string(text), written.substr(0, static_cast<std::size_t>(c.kept)));
    for (int i = kCapacity; i < kCapacity + 16; ++i)
      EXPECT_EQ(static_cast<unsigned char>(text[i]), 0xCC) << i;
    int next = 0;
    EXPECT_TRUE(in.ReadInt(next));
    EXPECT_EQ(next, 0x5EED);
  }
}

// --- Position ----------------------------------------------------------------------

// The saver's size fields: a placeholder written first and patched once the
// size is known, by WriteInt or by 4 raw bytes, least significant first.
TYPED_TEST(DataStreamContract, PatchesAnIntFieldInPlace) {
  i_DataStream& out = this->m_Backend.Empty();
  ASSERT_TRUE(out.WriteInt(0));
  ASSERT_TRUE(out.WriteCString("body"));
  ASSERT_TRUE(out.WriteInt(0));
  int const end = out.Tell();
  // The layout is a placeholder at 0 to 3, the text's count and "body" at 4 to 11, and a second
  // placeholder at 12 to 15. The first patch stores 16 - 4 = 12, the size of what follows it.
  ASSERT_EQ(end, 16);

  ASSERT_TRUE(out.Seek(0));
  ASSERT_TRUE(out.WriteInt(end - 4));
  EXPECT_EQ(out.Tell(), 4);
  ASSERT_TRUE(out.Seek(12));
  unsigned char raw[4] = {0x44, 0x33, 0x22, 0x11};
  ASSERT_EQ(out.WriteBuffer(raw, 4), 4);
  // Patching lies wholly inside the data, so the length must stay 16; the '!' written at the end
  // then makes it 17.
  EXPECT_EQ(out.GetLength(), end);
  ASSERT_TRUE(out.Seek(end));
  ASSERT_TRUE(out.WriteChar('!'));

  t_Bytes const expected = {0x0C, 0x00, 0x00, 0x00,                      // patched size
                            0x04, 0x00, 0x00, 0x00, 'b', 'o', 'd', 'y',  // the text
                            0x44, 0x33, 0x22, 0x11,                      // raw patch
                            '!'};
  t_Bytes const bytes = this->m_Backend.Contents();
  EXPECT_EQ(bytes, expected);

  i_DataStream& in = this->m_Backend.Holding(bytes);
  ASSERT_TRUE(in.Seek(12));
  int patched = 0;
  EXPECT_TRUE(in.ReadInt(patched));
  EXPECT_EQ(patched, 0x11223344);
}

TYPED_TEST(DataStreamContract, WritingInsideOverwritesAndWritingPastTheEndExtends) {
  i_DataStream& out = this->m_Backend.Empty();
  unsigned char first[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(out.WriteBuffer(first, 8), 8);
  ASSERT_TRUE(out.Seek(6));
  unsigned char second[4] = {0xA, 0xB, 0xC, 0xD};
  // Starting at 6 of 8, the first two bytes replace 7 and 8 and the other two extend the data,
  // giving a length of 6 + 4 = 10.
  ASSERT_EQ(out.WriteBuffer(second, 4), 4);
  EXPECT_EQ(out.GetLength(), 10);
  EXPECT_EQ(out.Tell(), 10);
  // The extra parentheses are needed because the preprocessor does not treat braces as grouping
  // and would split the list at its commas into separate macro arguments.
  EXPECT_EQ(this->m_Backend.Contents(), (t_Bytes{1, 2, 3, 4, 5, 6, 0xA, 0xB, 0xC, 0xD}));
}

TYPED_TEST(DataStreamContract, SeeksWithinTheDataAndStopsAtItsEnd) {
  i_DataStream& in = this->m_Backend.Holding({10, 11, 12, 13, 14, 15});
  EXPECT_EQ(in.GetLength(), 6);
  EXPECT_FALSE(in.IsEndOfStream());

  EXPECT_TRUE(in.Seek(4));
  EXPECT_EQ(in.Tell(), 4);
  EXPECT_FALSE(in.Seek(-1));  // refused, position kept
  EXPECT_EQ(in.Tell(), 4);
  EXPECT_TRUE(in.Seek(6));  // the end itself is a position
  EXPECT_TRUE(in.IsEndOfStream());
  // Moving back first makes the next check meaningful: from 2, the refused Seek(7) has to change
  // the position to 6, whereas Seek(-1) changes nothing.
  EXPECT_TRUE(in.Seek(2));
  EXPECT_FALSE(in.Seek(7));  // past the end: moved to the end
  EXPECT_EQ(in.Tell(), 6);

  // ReadBuffer hands out what is there, then 0.
  ASSERT_TRUE(in.Seek(3));
  unsigned char buffer[10] = {};
  // From position 3 of 6 only 3 of the 10 requested bytes exist, and a short read returns that
  // number. Requests for 0 or fewer bytes return 0 and do not move the position.
  EXPECT_EQ(in.ReadBuffer(buffer, 10), 3);
  EXPECT_EQ((t_Bytes(buffer, buffer + 3)), (t_Bytes{13, 14, 15}));
  EXPECT_EQ(in.ReadBuffer(buffer, 10), 0);
  EXPECT_EQ(in.ReadBuffer(buffer, 0), 0);
  EXPECT_EQ(in.ReadBuffer(buffer, -5), 0);
  EXPECT_EQ(in.Tell(), 6);
}

TYPED_TEST(DataStreamContract, LongTextsRoundTrip) {
  // Beyond the strings' inside buffers and the first growth steps.
  std::string const narrow(5000, 'q');
  std::vector<unsigned short> wide(3000);
  // The units run from 0x100 to 0xCB7, each one different and none zero, so the terminator search
  // in Units cannot stop early and a lost or swapped byte shows.
  for (std::size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<unsigned short>(0x100 + i);
  i_DataStream& out = this->m_Backend.Empty();
  ASSERT_TRUE(out.WriteCString(narrow.c_str()));
  ASSERT_TRUE(out.WriteUnicodeString(Units(wide)));
  i_DataStream& in = this->m_Backend.Holding(this->m_Backend.Contents());
  cl_String text;
  cl_UnicodeString units;
  ASSERT_TRUE(in.ReadString(text));
  ASSERT_TRUE(in.ReadUnicodeString(units));
  // Building the string from pointer and length compares all 5000 characters and the reported
  // length, not just the part before a first zero.
  EXPECT_EQ(std::string(text.GetBuffer(), static_cast<std::size_t>(text.GetLength())), narrow);
  EXPECT_TRUE(EqualUnits(units, wide));
  EXPECT_TRUE(in.IsEndOfStream());
}

}  // namespace
}  // namespace orvan::kernel
