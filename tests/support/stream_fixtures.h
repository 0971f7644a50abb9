// Byte-layout helpers and class-declaration macros shared by every test that
// saves or loads: the serializer's and the properties'.
#pragma once

#include "SaveFile.h"
#include "Serialize/SerializeStream.h"
#include "streams/MemStream.h"
#include "support/capture.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace orvan::kernel::test {

using ::orvan::test::AssertCapture;
using ::orvan::test::DebugOutputCapture;

/// Builds expected stream bytes field by field, little-endian.
class Bytes {
 public:
  Bytes& i32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) m_Data.push_back(static_cast<unsigned char>(v >> (8 * i)));
    return *this;
  }
  Bytes& i16(std::uint16_t v) {
    m_Data.push_back(static_cast<unsigned char>(v));
    m_Data.push_back(static_cast<unsigned char>(v >> 8));
    return *this;
  }
  /// A text as WriteCString and ReadString encode it.
  Bytes& name(std::string const& text) {
    i32(static_cast<std::uint32_t>(text.size()));
    m_Data.insert(m_Data.end(), text.begin(), text.end());
    return *this;
  }
  Bytes& raw(std::vector<unsigned char> const& bytes) {
    m_Data.insert(m_Data.end(), bytes.begin(), bytes.end());
    return *this;
  }
  std::vector<unsigned char> const& data() const { return m_Data; }
  std::size_t size() const { return m_Data.size(); }

 private:
  std::vector<unsigned char> m_Data;
};

/// Little-endian reader over saved bytes, for checking parts of a layout.
class Reader {
 public:
  explicit Reader(std::vector<unsigned char> data, std::size_t position = 0)
      : m_Data(std::move(data)), m_Position(position) {}
  std::uint32_t i32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(m_Data.at(m_Position++)) << (8 * i);
    return v;
  }
  std::uint16_t i16() {
    std::uint16_t v = m_Data.at(m_Position);
    v = static_cast<std::uint16_t>(v | (m_Data.at(m_Position + 1) << 8));
    m_Position += 2;
    return v;
  }
  std::string name() {
    std::uint32_t const n = i32();
    std::string text(m_Data.begin() + static_cast<std::ptrdiff_t>(m_Position),
                     m_Data.begin() + static_cast<std::ptrdiff_t>(m_Position + n));
    m_Position += n;
    return text;
  }
  void skip(std::size_t n) { m_Position += n; }
  std::size_t position() const { return m_Position; }

 private:
  std::vector<unsigned char> m_Data;
  std::size_t m_Position;
};

/// A save with every object ID replaced by its rank in the order in which the
/// IDs first appear in the object records (from 1), and the object
/// collection sorted by it, so that saves of one graph compare equal wherever
/// IDs are addresses (32-bit builds), whose collection is in address order.
/// Each occurrence of an ID's four bytes from the record count on is
/// replaced; a save whose body is compressed, that is not of the current
/// layout or whose collection the save inspector's decoder cannot read whole
/// comes back unchanged. A test binary that includes this links
/// orvan_save_inspector.
inline std::vector<unsigned char> Renumbered(std::vector<unsigned char> bytes) {
  namespace save = ::orvan::save;
  save::st_SaveFile file;
  save::ReadSave({bytes.begin(), bytes.end()}, "save", save::st_OpenOptions(), file);
  std::uint32_t const flags = file.flags;
  if (!(flags & HF_Header) || !(flags & HF_Version) || (flags & HF_Compressed)) return bytes;
  // The collection was read whole exactly when the record count follows it.
  std::size_t const entries = file.collectionPosition + 4;
  if (file.recordsPosition != entries + 6 * file.objects.size()) return bytes;
  auto const put = [&](std::size_t where, std::uint32_t v, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) bytes[where + i] = static_cast<unsigned char>(v >> (8 * i));
  };
  std::vector<std::pair<std::uint32_t, std::uint32_t>> collection;  // ID, class
  for (save::st_Object const& object : file.objects) {
    collection.emplace_back(static_cast<std::uint32_t>(object.id),
                            static_cast<std::uint16_t>(object.classID));
  }
  std::map<std::uint32_t, std::uint32_t> rank;
  for (auto const& entry : collection) rank.emplace(entry.first, 0);
  std::uint32_t next = 0;
  for (std::size_t i = file.recordsPosition; i + 4 <= bytes.size();) {
    std::uint32_t v = 0;
    for (std::size_t b = 0; b < 4; ++b) v |= static_cast<std::uint32_t>(bytes[i + b]) << (8 * b);
    auto const found = rank.find(v);
    if (v == 0 || found == rank.end()) {
      ++i;
      continue;
    }
    if (found->second == 0) found->second = ++next;
    put(i, found->second, 4);
    i += 4;
  }
  for (auto& entry : collection) {
    std::uint32_t& r = rank[entry.first];
    if (r == 0) r = ++next;  // an object no record names
    entry.first = r;
  }
  std::sort(collection.begin(), collection.end());
  for (std::size_t i = 0; i < collection.size(); ++i) {
    put(entries + 6 * i, collection[i].first, 4);
    put(entries + 6 * i + 4, collection[i].second, 2);
  }
  return bytes;
}

inline std::vector<unsigned char> Contents(cl_MemStream const& stream) {
  return {stream.GetData(), stream.GetData() + stream.GetSize()};
}

inline void SetContents(cl_MemStream& stream, std::vector<unsigned char> const& bytes) {
  stream.SetData(bytes.data(), static_cast<int>(bytes.size()));
}

inline std::string LastError(cl_SerializeStream const& stream, en_StreamingError* code = nullptr) {
  cl_String text;
  en_StreamingError const error = stream.GetLastError(text);
  if (code) *code = error;
  return text.GetBuffer();
}

// Declares the registration members of a test class.
#define ORVAN_TEST_CLASS_MEMBERS(Name)                           \
 public:                                                         \
  static ::orvan::st_ObjectCreateStruct m_cs;                    \
  static ::orvan::cl_Root* CreateInstance() { return new Name; } \
  ::orvan::st_ObjectCreateStruct const* GetCreateStruct() const override { return &m_cs; }

// The automatic-member overrides of a class with its own member list.
#define ORVAN_AUTO_PASSES(Base)                             \
  bool AutoCollectObjects(cl_SerializeStream& s) override { \
    Base::AutoCollectObjects(s);                            \
    return DoAutoCollectObjects(s, &m_cs);                  \
  }                                                         \
  bool AutoSave(cl_SerializeStream& s) override {           \
    Base::AutoSave(s);                                      \
    return DoAutoSave(s, &m_cs);                            \
  }                                                         \
  bool AutoLoad(cl_SerializeStream& s) override {           \
    Base::AutoLoad(s);                                      \
    return DoAutoLoad(s, &m_cs);                            \
  }                                                         \
  bool AutoLinkObjects(cl_SerializeStream& s) override {    \
    Base::AutoLinkObjects(s);                               \
    return DoAutoLinkObjects(s, &m_cs);                     \
  }

}  // namespace orvan::kernel::test
