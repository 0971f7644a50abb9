#include "Serialize/StreamEncoding.h"

#include "Serialize/DataStream.h"
#include "Serialize/StreamWords_p.h"
#include "debug.h"
#include "string/String.h"
#include "string/UnicodeString.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace orvan::kernel::encoding {
namespace {

using words::FromWord;
using words::Pack;
using words::ToWord;
using words::Unpack;
using words::Word;

static_assert(sizeof(int) == 4 && sizeof(short) == 2,
              "the stored widths are those of int and short");
static_assert(std::numeric_limits<float>::is_iec559 && sizeof(float) == 4,
              "float must be IEEE-754 binary32");
static_assert(std::numeric_limits<double>::is_iec559 && sizeof(double) == 8,
              "double must be IEEE-754 binary64");

// --- Raw transfer ----------------------------------------------------------

// The interface takes a non-const pointer for writing; the streams of this
// library never write through it, so constant data may be handed in.
bool PutBytes(i_DataStream& stream, void const* bytes, int count) {
  if (count == 0) return true;
  auto* const data = const_cast<unsigned char*>(static_cast<unsigned char const*>(bytes));
  return stream.WriteBuffer(data, count) == count;
}

// A short read has already left the stream at the end of its data.
bool GetBytes(i_DataStream& stream, void* bytes, int count) {
  if (count == 0) return true;
  return stream.ReadBuffer(static_cast<unsigned char*>(bytes), count) == count;
}

template <class U>
bool WriteUnsigned(i_DataStream& stream, U value) {
  unsigned char bytes[sizeof(U)];
  Pack(bytes, value);
  return PutBytes(stream, bytes, sizeof(U));
}

template <class U>
bool ReadUnsigned(i_DataStream& stream, U& value) {
  unsigned char bytes[sizeof(U)];
  if (!GetBytes(stream, bytes, sizeof(U))) {
    value = 0;
    return false;
  }
  value = Unpack<U>(bytes);
  return true;
}

template <class T>
bool WriteNumber(i_DataStream& stream, T value) {
  return WriteUnsigned(stream, ToWord(value));
}

template <class T>
bool ReadNumber(i_DataStream& stream, T& value) {
  Word<T> word;
  bool const ok = ReadUnsigned(stream, word);
  value = FromWord<T>(word);
  return ok;
}

// --- Counted fields ----------------------------------------------------------

// Reads the count in front of a text of `unit`-byte characters. A count that is
// negative, or claims more than the stream still holds, fails here, before the
// caller allocates anything for it.
bool ReadCount(i_DataStream& stream, int unit, int& count) {
  count = 0;
  int stored = 0;
  if (!ReadInt(stream, stored)) return false;
  // No stream holds more than INT_MAX bytes; this also keeps unit * count an int
  // for a stream that cannot tell its length.
  if (stored < 0 || stored > INT_MAX / unit) {
    SkipToEnd(stream);
    return false;
  }
  int const length = stream.GetLength();
  if (length >= 0) {
    int const position = stream.Tell();
    int const left = position >= 0 && position < length ? length - position : 0;
    if (stored > left / unit) {
      SkipToEnd(stream);
      return false;
    }
  }
  count = stored;
  return true;
}

// Reads and drops `count` bytes; false if the data ends first.
bool Discard(i_DataStream& stream, int count) {
  unsigned char scratch[256];
  while (count > 0) {
    int const chunk =
        count < static_cast<int>(sizeof scratch) ? count : static_cast<int>(sizeof scratch);
    int const got = stream.ReadBuffer(scratch, chunk);
    if (got <= 0) return false;
    count -= got;
  }
  return true;
}

// The bytes of a text from a stream that cannot tell its length: the block
// starts small and doubles only as bytes arrive, so a damaged count costs at
// most about twice the data that is really there.
class cl_ArrivingBytes {
 public:
  bool Collect(i_DataStream& stream, int count) {
    int capacity = 0;
    int size = 0;
    while (size < count) {
      if (size == capacity) {
        int const grown = capacity == 0 ? 4096 : (capacity > INT_MAX / 2 ? INT_MAX : capacity * 2);
        int const next = grown < count ? grown : count;
        std::unique_ptr<unsigned char[]> block(
            new (std::nothrow) unsigned char[static_cast<std::size_t>(next)]);
        if (!block) return false;
        if (size > 0) std::memcpy(block.get(), m_pBytes.get(), static_cast<std::size_t>(size));
        m_pBytes = std::move(block);
        capacity = next;
      }
      int const got = stream.ReadBuffer(m_pBytes.get() + size, capacity - size);
      if (got <= 0) return false;
      size += got;
    }
    return true;
  }
  unsigned char const* Bytes() const { return m_pBytes.get(); }

 private:
  std::unique_ptr<unsigned char[]> m_pBytes;
};

// Fills the room that `prepare` makes for `count` bytes (once the count has
// been accepted) with the next `count` bytes. `prepare` returns null when it
// cannot make the room. Every failure ends at the end of the data.
template <class Prepare>
bool ReadPayload(i_DataStream& stream, int count, Prepare prepare) {
  bool ok = false;
  if (stream.GetLength() >= 0) {
    // The count has been checked against the bytes that are left.
    unsigned char* const target = prepare();
    ok = target && GetBytes(stream, target, count);
  } else {
    cl_ArrivingBytes arrived;
    if (arrived.Collect(stream, count)) {
      unsigned char* const target = prepare();
      if (target && count > 0)
        std::memcpy(target, arrived.Bytes(), static_cast<std::size_t>(count));
      ok = target != nullptr;
    }
  }
  if (!ok) SkipToEnd(stream);
  return ok;
}

// Reads the count and the units of a narrow or 16-bit text into `text`, whose
// length is then the count; the units are the stored bytes as they came.
// False, with `text` empty, when the count or the bytes are not all there or
// the text cannot be made that long.
template <class Text>
bool ReadTextBytes(i_DataStream& stream, Text& text) {
  constexpr int kUnit = static_cast<int>(sizeof *text.GetBuffer());
  text.Empty();
  int count = 0;
  if (!ReadCount(stream, kUnit, count)) return false;
  bool const ok = ReadPayload(stream, kUnit * count, [&]() -> unsigned char* {
    text.Reserve(count);
    // Reserve leaves the length unchanged when it cannot allocate.
    if (text.GetLength() != count) return nullptr;
    return reinterpret_cast<unsigned char*>(text.GetBuffer());
  });
  if (!ok) text.Empty();
  return ok;
}

}  // namespace

void SkipToEnd(i_DataStream& stream) {
  int const length = stream.GetLength();
  if (length >= 0 && stream.Seek(length)) return;
  unsigned char scratch[256];
  while (stream.ReadBuffer(scratch, static_cast<int>(sizeof scratch)) > 0) {
  }
}

// --- Numbers -----------------------------------------------------------------

#define ORVAN_ENCODE_NUMBER(Type, Name)                                                     \
  bool Write##Name(i_DataStream& stream, Type value) { return WriteNumber(stream, value); } \
  bool Read##Name(i_DataStream& stream, Type& value) { return ReadNumber(stream, value); }

ORVAN_ENCODE_NUMBER(char, Char)
ORVAN_ENCODE_NUMBER(bool, Bool)
ORVAN_ENCODE_NUMBER(short, Short)
ORVAN_ENCODE_NUMBER(int, Int)
ORVAN_ENCODE_NUMBER(std::int64_t, Int64)
ORVAN_ENCODE_NUMBER(float, Float)
ORVAN_ENCODE_NUMBER(double, Double)

#undef ORVAN_ENCODE_NUMBER

// --- Texts -------------------------------------------------------------------

bool WriteCString(i_DataStream& stream, char const* text) {
  std::size_t const length = text ? std::strlen(text) : 0;
  if (length > static_cast<std::size_t>(INT_MAX)) return false;
  int const count = static_cast<int>(length);
  return WriteInt(stream, count) && PutBytes(stream, text, count);
}

bool WriteString(i_DataStream& stream, cl_String const& text) {
  int const count = text.GetLength();
  return WriteInt(stream, count) && PutBytes(stream, text.GetBuffer(), count);
}

bool WriteUnicodeString(i_DataStream& stream, cl_UnicodeString const& text) {
  int const count = text.GetLength();
  if (!WriteInt(stream, count)) return false;
  unsigned short const* units = text.GetBuffer();
  unsigned char chunk[512];
  constexpr int kUnitsPerChunk = static_cast<int>(sizeof chunk / 2);
  for (int done = 0; done < count;) {
    int const n = count - done < kUnitsPerChunk ? count - done : kUnitsPerChunk;
    for (int i = 0; i < n; ++i)
      Pack(chunk + 2 * static_cast<std::size_t>(i), static_cast<std::uint16_t>(units[done + i]));
    if (!PutBytes(stream, chunk, 2 * n)) return false;
    done += n;
  }
  return true;
}

bool ReadCString(i_DataStream& stream, char* text) {
  ORVAN_ASSERT(text);
  if (text) text[0] = 0;
  int count = 0;
  if (!ReadCount(stream, 1, count)) return false;
  if (!text) {
    if (!Discard(stream, count)) SkipToEnd(stream);
    return false;
  }
  // The field is read whole whatever the bound, so the next field starts
  // where the writer put it.
  int const kept =
      count < i_DataStream::kCStringCapacity ? count : i_DataStream::kCStringCapacity - 1;
  if (!GetBytes(stream, text, kept) || !Discard(stream, count - kept)) {
    text[0] = 0;
    SkipToEnd(stream);
    return false;
  }
  text[kept] = 0;
  return true;
}

bool ReadString(i_DataStream& stream, cl_String& text) {
  if (!ReadTextBytes(stream, text)) return false;
  // The length stays the count, so zero bytes inside the text survive.
  text.GetBuffer()[text.GetLength()] = 0;
  return true;
}

bool ReadUnicodeString(i_DataStream& stream, cl_UnicodeString& text) {
  if (!ReadTextBytes(stream, text)) return false;
  // The stored bytes sit in the unit buffer; turn each pair into its unit in
  // place. Unit i occupies exactly stored bytes 2i and 2i + 1, which are read
  // before the unit is written.
  int const count = text.GetLength();
  unsigned short* const units = text.GetBuffer();
  auto const* const bytes = reinterpret_cast<unsigned char const*>(units);
  for (int i = 0; i < count; ++i) {
    auto const unit = Unpack<std::uint16_t>(bytes + 2 * static_cast<std::size_t>(i));
    units[i] = unit;
  }
  units[count] = 0;
  return true;
}

}  // namespace orvan::kernel::encoding
