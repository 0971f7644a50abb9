// Test classes and stream helpers shared by the property map and holder tests.
#pragma once

#include "Property/PropertyHolder.h"
#include "Property/PropertyMap.h"
#include "Property/ScalarProperty.h"
#include "Serialize/SerializeStream.h"
#include "streams/MemStream.h"
#include "support/stream_fixtures.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace orvan::kernel::test {

/// A property of a class of its own: stored by a map as an object of its own,
/// like the graph and array properties.
class tChartProperty : public cl_Property {
  ORVAN_TEST_CLASS_MEMBERS(tChartProperty)
  tChartProperty() = default;
  tChartProperty(char const* name, char const* text) : cl_Property(name), m_Text(text) {}

  bool Save(cl_SerializeStream& s) override {
    s << m_Text;
    return true;
  }
  bool Load(cl_SerializeStream& s) override {
    s >> m_Text;
    return !s.HasReadFailed();
  }
  bool Set(cl_Property const& other) override {
    if (!cl_Root::IsExactKindOf(other.GetCreateStruct(), &m_cs)) return false;
    m_Text = static_cast<tChartProperty const&>(other).m_Text;
    return true;
  }
  cl_Property* CloneProperty() const override {
    auto* clone = new tChartProperty;
    clone->SetPropertyID(GetPropertyID());
    clone->m_Text = m_Text;
    return clone;
  }

  cl_String m_Text;
};

/// Derived from an int property: not an int property to the map's type codes.
class tDerivedIntProperty : public cl_IntProperty {
  ORVAN_TEST_CLASS_MEMBERS(tDerivedIntProperty)
  tDerivedIntProperty() = default;
  tDerivedIntProperty(char const* name, int value) : cl_IntProperty(name, value) {}
};

/// A map that watches the properties it holds between Load and LinkObjects.
class tPendingWatchMap : public cl_PropertyMap {
  ORVAN_TEST_CLASS_MEMBERS(tPendingWatchMap)
  bool Load(cl_SerializeStream& s) override {
    bool const ok = cl_PropertyMap::Load(s);
    for (int i = 0; i < GetPendingCount(); ++i) ms_Pending.emplace_back(GetPending(i));
    return ok;
  }
  /// One entry per stored entry of every map of this class loaded so far;
  /// null for entries stored as links.
  static inline std::vector<cl_WeakPointer<cl_Property>> ms_Pending;
};

/// A holder whose constructor builds its map with P (a string) and Q (an
/// int), and which counts its change callbacks for P and R.
class tPresetHolder : public cl_PropertyHolder {
  ORVAN_TEST_CLASS_MEMBERS(tPresetHolder)
  tPresetHolder() {
    AddProperty(*new cl_StringProperty("P", cl_String("p-default")));
    AddProperty(*new cl_IntProperty("Q", 17));
    m_pConstructedMap = m_spOwnMap;
    m_pConstructedP = GetProperty("P");
    auto const onChange = static_cast<t_PropertyCallback>(&tPresetHolder::OnChange);
    RegisterChangePropertyCallback(ms_Callbacks, "P", onChange);
    RegisterChangePropertyCallback(ms_Callbacks, "R", onChange);
    EnablePropertyCallbacks(true);
  }

  cl_PropertyMap* Map() const { return m_spOwnMap; }
  void DropMap() { m_spOwnMap = nullptr; }

  cl_PropertyMap* m_pConstructedMap = nullptr;
  cl_Property const* m_pConstructedP = nullptr;
  int m_Calls = 0;

 protected:
  t_CallbackMap* GetCallbackMap() override { return &ms_Callbacks; }
  bool OnChange(cl_Property const&) {
    ++m_Calls;
    return true;
  }
  static inline t_CallbackMap ms_Callbacks;
};

// ---------------------------------------------------------------------------
// Streams

/// The ID that a save gives the object met `ordinal`-th (from 1) by its
/// collect pass: its address where pointers are 32 bits, else the ordinal.
inline std::uint32_t StoredID(void const* object, std::uint32_t ordinal) {
  if (sizeof(void*) == sizeof(std::uint32_t)) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(object));
  }
  return ordinal;
}

inline std::vector<unsigned char> SaveBytes(std::vector<cl_Serializeable*> const& roots,
                                            unsigned int flags = SF_ObjectSizes,
                                            bool* ok = nullptr) {
  cl_SerializeStream stream;
  for (cl_Serializeable* root : roots) stream.AddSerializeable(*root);
  stream.SetSerializeFlags(flags);
  cl_MemStream memory;
  bool const saved = stream.Save(memory);
  if (ok) *ok = saved;
  return Contents(memory);
}

struct tLoaded {
  bool ok = false;
  en_StreamingError error = SE_None;
  std::string text;
  std::vector<cl_SmartPointer<cl_Serializeable>> roots;

  template <class T>
  T* Root(std::size_t i) const {
    if (i >= roots.size()) return nullptr;
    return KindCast<T>(roots[i].Get());
  }
};

/// Loads `bytes`; the error messages printed on the way are swallowed.
inline tLoaded LoadBytes(std::vector<unsigned char> const& bytes) {
  DebugOutputCapture quiet;
  cl_MemStream memory;
  SetContents(memory, bytes);
  cl_SerializeStream stream;
  tLoaded result;
  result.ok = stream.Load(memory);
  result.text = LastError(stream, &result.error);
  for (int i = 0; i < stream.GetSerializeableCnt(); ++i) {
    result.roots.emplace_back(stream.GetSerializeable(i));
  }
  return result;
}

/// Where the object records and the top-level IDs of a save made with object
/// sizes and without versioning lie, so that a test can read or damage them.
struct tSaveLayout {
  struct tSpan {
    std::uint32_t id;
    std::size_t offset;  // of the record's data, after its ID and size
    std::uint32_t size;
  };
  std::vector<tSpan> records;
  std::vector<std::uint32_t> topLevel;

  /// The first record of object `id`, or null.
  tSpan const* Find(std::uint32_t id) const {
    for (tSpan const& span : records) {
      if (span.id == id) return &span;
    }
    return nullptr;
  }
};

inline tSaveLayout LayoutOf(std::vector<unsigned char> const& bytes) {
  tSaveLayout layout;
  Reader r(bytes);
  r.i32();  // header flags
  r.i32();  // format version
  std::uint16_t const classes = r.i16();
  for (int i = 0; i < classes; ++i) {
    r.i16();
    r.name();
  }
  r.skip(6 * r.i32());  // object collection
  std::uint32_t const records = r.i32();
  for (std::uint32_t i = 0; i < records; ++i) {
    std::uint32_t const recordID = r.i32();
    std::uint32_t const size = r.i32();
    layout.records.push_back({recordID, r.position(), size});
    r.skip(size);
  }
  std::uint16_t const topLevel = r.i16();
  for (int i = 0; i < topLevel; ++i) layout.topLevel.push_back(r.i32());
  return layout;
}

/// The data of the record of object `id` in a save made with object sizes
/// and without versioning; empty if there is none.
inline std::vector<unsigned char> RecordData(std::vector<unsigned char> const& bytes,
                                             std::uint32_t id) {
  tSaveLayout const layout = LayoutOf(bytes);
  tSaveLayout::tSpan const* span = layout.Find(id);
  if (!span) return {};
  auto const begin = bytes.begin() + static_cast<std::ptrdiff_t>(span->offset);
  return {begin, begin + span->size};
}

/// Damages a save of two holders (the top-level objects, saved with object
/// sizes and without versioning): the map link of top-level holder
/// `redirected` is made to name the map of the other one, so that both
/// holders' records name one stored map. Empty if the save is not laid out
/// that way.
inline std::vector<unsigned char> OneMapForTwoHolders(std::vector<unsigned char> bytes,
                                                      int redirected) {
  tSaveLayout const layout = LayoutOf(bytes);
  if (layout.topLevel.size() != 2) return {};
  tSaveLayout::tSpan const* patched = layout.Find(layout.topLevel[redirected]);
  tSaveLayout::tSpan const* other = layout.Find(layout.topLevel[1 - redirected]);
  // A holder's record is its one automatic member, the 4-byte map link.
  if (!patched || !other || patched->size != 4 || other->size != 4) return {};
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(other->offset), 4,
              bytes.begin() + static_cast<std::ptrdiff_t>(patched->offset));
  return bytes;
}

struct tRecord {
  std::uint32_t id;
  Bytes data;
};

/// A stream as a save with object sizes and without versioning lays it out.
inline std::vector<unsigned char> SizedStream(
    std::vector<std::pair<std::uint16_t, std::string>> const& classes,
    std::vector<std::pair<std::uint32_t, std::uint16_t>> const& collection,
    std::vector<tRecord> const& records, std::vector<std::uint32_t> const& topLevel) {
  Bytes b;
  b.i32(0xE0000002).i32(1);                           // header flags, format version
  b.i16(static_cast<std::uint16_t>(classes.size()));  // class table
  for (auto const& [classID, name] : classes) b.i16(classID).name(name);
  b.i32(static_cast<std::uint32_t>(collection.size()));  // object collection
  for (auto const& [id, classID] : collection) b.i32(id).i16(classID);
  b.i32(static_cast<std::uint32_t>(records.size()));  // object records
  for (auto const& record : records) {
    b.i32(record.id).i32(static_cast<std::uint32_t>(record.data.size())).raw(record.data.data());
  }
  b.i16(static_cast<std::uint16_t>(topLevel.size()));  // top-level list
  for (std::uint32_t id : topLevel) b.i32(id);
  return b.data();
}

/// The stored body of an identifier named `name` (no versioning: no framing).
inline Bytes IdentifierData(char const* name) {
  Bytes b;
  b.name(name).i32(static_cast<std::uint32_t>(cl_PropertyID::GenerateHashKey(name)));
  return b;
}

}  // namespace orvan::kernel::test
