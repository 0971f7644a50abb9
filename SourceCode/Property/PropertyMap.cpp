#include "Property/PropertyMap.h"

#include "Property/PropertyMapCodes_p.h"
#include "Property/ScalarProperty.h"
#include "Serialize/SerializeStream.h"
#include "debug.h"
#include "oidreserve_p.h"
#include "smallblocks_p.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

namespace orvan::kernel {

namespace {

// Smallest stored entry, for the plausibility check of the count: the type
// code, a one-byte bool value and the identifier's link.
constexpr int kSmallestEntryBytes = 1 + 1 + 4;

using detail::kMapBoolCode;
using detail::kMapFloatCode;
using detail::kMapIntCode;
using detail::kMapLinkedCode;
using detail::kMapStringCode;
using detail::kMapUnicodeStringCode;

cl_PropertyIDFactory* Factory() { return cl_PropertyIDFactory::GetInstance(); }

// Map order: by sequence, and among the identifiers outside the factory
// (which all have sequence 0) by address.
bool Before(std::uint32_t sequence, cl_PropertyID const* id, std::uint32_t keySequence,
            cl_PropertyID const* key) {
  if (sequence != keySequence) return sequence < keySequence;
  return std::less<>()(id, key);
}

}  // namespace

cl_Root* cl_PropertyMap::CreateInstance() { return new cl_PropertyMap; }

cl_PropertyMap::cl_PropertyMap()
    : m_pEntries(m_InlineEntries),
      m_Count(0),
      m_Capacity(kInlineEntries),
      m_LinkedCount(0),
      m_PendingCount(0),
      m_InlineEntries(),
      m_InlineSequences(),
      m_InlineCodes(),
      m_LazyCount(0),
      m_LazyValues(),
      m_StoredCount(0),
      m_bTakenByHolder(false) {}

cl_PropertyMap::~cl_PropertyMap() {
  ClearProperties();
  ReleasePending();
  // A property that died in ClearProperties may have filed new entries; the
  // block goes either way.
  if (!IsInline()) FreeEntryBlock(m_pEntries, EntryBlockBytes(m_Capacity));
}

st_ObjectCreateStruct const* cl_PropertyMap::GetCreateStruct() const { return &m_cs; }

void cl_PropertyMap::SetLoadedMap(cl_PropertyMap* map) {
  // The chain ends: every slot was filled through this check.
  for (cl_PropertyMap const* link = map; link; link = link->m_spLoadedMap) {
    if (link == this) {
      ORVAN_ASSERT_MSG(false, "cl_PropertyMap : a map cannot hold itself as its loaded map");
      return;
    }
  }
  m_spLoadedMap = map;
}

// ---------------------------------------------------------------------------
// Properties kept as values
//
// A map loaded with at most kInlineEntries entries keeps each int, float,
// bool and narrow string entry as its value (m_LazyValues, beside the code)
// until someone asks for the property itself; the entry's property pointer
// stays null meanwhile. Whatever hands out a property, or lets a caller see
// the entries, makes the properties first (MaterialiseAll), so no caller
// meets a null property. A property made late must be the one an eager load
// would have made, object IDs included: the IDs are taken when the entry is
// read, where the eager load constructs the property, and handed to the
// property when it is made.
//
// A value is the 32 bits of an int, a float or a bool (0 or 1) with the
// property's first object ID in the upper 32 bits; a string is the address
// of a text block: the property's first ID, the length, the bytes.
//
// Between Load and LinkObjects a pending slot of a kept value has LazyMark()
// as its identifier, and an entry that repeats the one before it (an eager
// load files the earlier property again there) has RepeatMark().

namespace {

char g_LazyMark;
char g_RepeatMark;
cl_PropertyID const* LazyMark() { return reinterpret_cast<cl_PropertyID const*>(&g_LazyMark); }
cl_PropertyID const* RepeatMark() { return reinterpret_cast<cl_PropertyID const*>(&g_RepeatMark); }

bool IsKeptCode(unsigned char code) {
  return code == kMapIntCode || code == kMapFloatCode || code == kMapBoolCode ||
         code == kMapStringCode;
}

// Object IDs the constructor of the inline property of `code` takes: the
// property's own, and that of a string property's text.
std::uint32_t OIDsOf(unsigned char code) { return code == kMapStringCode ? 2u : 1u; }

constexpr std::size_t kTextHeader = 2 * sizeof(std::uint32_t);

std::uint32_t TextOID(std::uint64_t value) {
  std::uint32_t oid;
  std::memcpy(&oid, reinterpret_cast<void const*>(static_cast<std::uintptr_t>(value)), sizeof oid);
  return oid;
}

std::string_view TextOf(std::uint64_t value) {
  auto const* block = reinterpret_cast<char const*>(static_cast<std::uintptr_t>(value));
  std::uint32_t length;
  std::memcpy(&length, block + sizeof(std::uint32_t), sizeof length);
  return std::string_view(block + kTextHeader, length);
}

std::uint32_t ScalarOID(std::uint64_t value) { return static_cast<std::uint32_t>(value >> 32); }
std::uint32_t ScalarBits(std::uint64_t value) { return static_cast<std::uint32_t>(value); }

}  // namespace

std::uint32_t cl_PropertyMap::KeptOID(int index) const {
  std::uint64_t const value = m_LazyValues[index];
  return m_InlineCodes[index] == kMapStringCode ? TextOID(value) : ScalarOID(value);
}

void cl_PropertyMap::FreeKept(int index) {
  if (m_InlineCodes[index] == kMapStringCode && m_LazyValues[index]) {
    std::size_t const bytes = kTextHeader + TextOf(m_LazyValues[index]).size();
    FreeEntryBlock(reinterpret_cast<void*>(static_cast<std::uintptr_t>(m_LazyValues[index])),
                   bytes);
  }
  m_LazyValues[index] = 0;
}

void cl_PropertyMap::LoadKept(cl_SerializeStream& stream, unsigned char code, std::uint32_t oid,
                              std::uint64_t& value) {
  value = 0;
  std::uint32_t bits = 0;
  switch (code) {
    case kMapIntCode: {
      int read = 0;
      stream >> read;
      std::memcpy(&bits, &read, sizeof bits);
      break;
    }
    case kMapFloatCode: {
      float read = 0;
      stream >> read;
      std::memcpy(&bits, &read, sizeof bits);
      break;
    }
    case kMapBoolCode: {
      unsigned char byte = 0;
      stream >> byte;
      bits = byte != 0 ? 1u : 0u;
      break;
    }
    default: {
      // Read into a string of the ID the property's text will have, so that
      // the stream sees what an eager load shows it.
      orvan::detail::cl_ReservedOIDScope scope(oid + 1, 1);
      cl_String text;
      stream >> text;
      auto const length = static_cast<std::uint32_t>(text.GetLength());
      void* const block = AllocateEntryBlock(kTextHeader + length);
      auto* const bytes = static_cast<char*>(block);
      std::memcpy(bytes, &oid, sizeof oid);
      std::memcpy(bytes + sizeof oid, &length, sizeof length);
      std::memcpy(bytes + kTextHeader, text.GetBuffer(), length);
      value = reinterpret_cast<std::uintptr_t>(block);
      return;
    }
  }
  value = static_cast<std::uint64_t>(oid) << 32 | bits;
}

void cl_PropertyMap::SaveKept(cl_SerializeStream& stream, int index) const {
  std::uint64_t const value = m_LazyValues[index];
  std::uint32_t const bits = ScalarBits(value);
  switch (m_InlineCodes[index]) {
    case kMapIntCode: {
      int stored;
      std::memcpy(&stored, &bits, sizeof stored);
      stream << stored;
      break;
    }
    case kMapFloatCode: {
      float stored;
      std::memcpy(&stored, &bits, sizeof stored);
      stream << stored;
      break;
    }
    case kMapBoolCode:
      stream << static_cast<unsigned char>(bits != 0 ? 1 : 0);
      break;
    default: {
      // The stream is handed a string of the property text's ID, as an
      // eager map hands it the text itself.
      orvan::detail::cl_ReservedOIDScope scope(TextOID(value) + 1, 1);
      cl_String const text(TextOf(value));
      stream << text;
      break;
    }
  }
}

cl_Property* cl_PropertyMap::MakeKept(int index) {
  unsigned char const code = m_InlineCodes[index];
  std::uint64_t const value = m_LazyValues[index];
  std::uint32_t const bits = ScalarBits(value);
  cl_Property* prop = nullptr;
  {
    orvan::detail::cl_ReservedOIDScope scope(KeptOID(index), OIDsOf(code));
    prop = CreateInlineProperty(code);
  }
  switch (code) {
    case kMapIntCode: {
      int stored;
      std::memcpy(&stored, &bits, sizeof stored);
      static_cast<cl_IntProperty*>(prop)->SetValue(stored);
      break;
    }
    case kMapFloatCode: {
      float stored;
      std::memcpy(&stored, &bits, sizeof stored);
      static_cast<cl_FloatProperty*>(prop)->SetValue(stored);
      break;
    }
    case kMapBoolCode:
      static_cast<cl_BoolProperty*>(prop)->SetValue(bits != 0);
      break;
    default:
      // Assigned in place: a temporary string would take an object ID.
      static_cast<cl_StringProperty*>(prop)->m_Value = TextOf(value);
      break;
  }
  FreeKept(index);
  --m_LazyCount;
  prop->AddRef(nullptr);
  return prop;
}

cl_Property* cl_PropertyMap::Materialise(int index) {
  cl_Property* const prop = MakeKept(index);
  prop->SetPropertyID(m_pEntries[index].first);
  m_pEntries[index].second = prop;
  return prop;
}

void cl_PropertyMap::DoMaterialiseAll() {
  for (int i = 0; i < m_Count; ++i) {
    if (!m_pEntries[i].second) Materialise(i);
  }
  // Pending slots become what an eager load leaves there: the property with
  // the pending reference, a repeated entry the property before it again.
  for (int i = m_Count; i < UsedSlots(); ++i) {
    if (m_pEntries[i].first == LazyMark()) {
      m_pEntries[i] = t_Entry(nullptr, MakeKept(i));
    } else if (m_pEntries[i].first == RepeatMark()) {
      cl_Property* const previous = m_pEntries[i - 1].second;
      previous->AddRef(nullptr);
      m_pEntries[i] = t_Entry(nullptr, previous);
    }
  }
}

// ---------------------------------------------------------------------------
// Entry storage

// From the small-block pool, beside the nodes and maps that one load makes.
// Throws std::bad_alloc, as the operator new it stands for.
void* cl_PropertyMap::AllocateEntryBlock(std::size_t bytes) {
  void* const block = orvan::detail::AllocateSmall(bytes);
  if (!block) throw std::bad_alloc();
  return block;
}

void cl_PropertyMap::FreeEntryBlock(void* block, std::size_t bytes) {
  orvan::detail::FreeSmall(block, bytes);
}

std::size_t cl_PropertyMap::EntryBlockBytes(int capacity) {
  auto const n = static_cast<std::size_t>(capacity);
  return n * (sizeof(t_Entry) + sizeof(std::uint32_t) + sizeof(unsigned char));
}

std::uint32_t* cl_PropertyMap::Sequences() {
  if (IsInline()) return m_InlineSequences;
  // The entries' alignment covers the sequences that follow them.
  return reinterpret_cast<std::uint32_t*>(m_pEntries + m_Capacity);
}

unsigned char* cl_PropertyMap::Codes() {
  if (IsInline()) return m_InlineCodes;
  return reinterpret_cast<unsigned char*>(
      reinterpret_cast<std::uint32_t*>(m_pEntries + m_Capacity) + m_Capacity);
}

void cl_PropertyMap::Reserve(int capacity) {
  if (capacity <= m_Capacity) return;
  // Doubling keeps a map filled one entry at a time at a copy per entry.
  Reallocate(std::max(capacity, 2 * m_Capacity));
}

void cl_PropertyMap::Reallocate(int capacity) {
  MaterialiseAll();
  void* const block = AllocateEntryBlock(EntryBlockBytes(capacity));
  auto* const entries = static_cast<t_Entry*>(block);
  auto* const sequences = reinterpret_cast<std::uint32_t*>(entries + capacity);
  auto* const codes = reinterpret_cast<unsigned char*>(sequences + capacity);
  std::uninitialized_copy_n(m_pEntries, UsedSlots(), entries);
  std::copy_n(Sequences(), m_Count, sequences);
  std::copy_n(Codes(), m_Count, codes);
  if (!IsInline()) FreeEntryBlock(m_pEntries, EntryBlockBytes(m_Capacity));
  m_pEntries = entries;
  m_Capacity = capacity;
}

void cl_PropertyMap::MoveInline() {
  ORVAN_ASSERT(UsedSlots() <= kInlineEntries);
  if (IsInline()) return;
  t_Entry* const entries = m_pEntries;
  std::copy_n(entries, UsedSlots(), m_InlineEntries);
  std::copy_n(Sequences(), m_Count, m_InlineSequences);
  std::copy_n(Codes(), m_Count, m_InlineCodes);
  FreeEntryBlock(entries, EntryBlockBytes(m_Capacity));
  m_pEntries = m_InlineEntries;
  m_Capacity = kInlineEntries;
}

int cl_PropertyMap::LowerBound(cl_PropertyID const* id) {
  std::uint32_t const key = id->GetSequence();
  std::uint32_t const* const sequences = Sequences();
  std::uint32_t const* const sequencesEnd = sequences + m_Count;
  std::uint32_t const* const first = std::lower_bound(sequences, sequencesEnd, key);
  int at = static_cast<int>(first - sequences);
  // Interned identifiers of one factory have a sequence each, so the entry
  // found is the match or the place for `id`, and its identifier is never
  // read. Entries of one sequence (sequence 0, or one number from two
  // factories) follow each other by address.
  if (first != sequencesEnd && *first == key && std::less<>()(m_pEntries[at].first, id)) {
    std::uint32_t const* const last = std::upper_bound(first, sequencesEnd, key);
    t_Entry const* const found =
        std::lower_bound(m_pEntries + at, m_pEntries + (last - sequences), id,
                         [](t_Entry const& entry, cl_PropertyID const* wanted) {
                           return std::less<>()(entry.first, wanted);
                         });
    at = static_cast<int>(found - m_pEntries);
  }
  return at;
}

void cl_PropertyMap::InsertEntry(int index, cl_PropertyID const* id, cl_Property* prop,
                                 unsigned char code) {
  MaterialiseAll();
  Reserve(UsedSlots() + 1);
  std::uint32_t* const sequences = Sequences();
  unsigned char* const codes = Codes();
  std::copy_backward(m_pEntries + index, m_pEntries + UsedSlots(), m_pEntries + UsedSlots() + 1);
  std::copy_backward(sequences + index, sequences + m_Count, sequences + m_Count + 1);
  std::copy_backward(codes + index, codes + m_Count, codes + m_Count + 1);
  m_pEntries[index] = t_Entry(id, prop);
  sequences[index] = id->GetSequence();
  codes[index] = code;
  ++m_Count;
  if (code == kMapLinkedCode) ++m_LinkedCount;
}

void cl_PropertyMap::EraseEntry(int index) {
  MaterialiseAll();
  std::uint32_t* const sequences = Sequences();
  unsigned char* const codes = Codes();
  if (codes[index] == kMapLinkedCode) --m_LinkedCount;
  std::copy(m_pEntries + index + 1, m_pEntries + UsedSlots(), m_pEntries + index);
  std::copy(sequences + index + 1, sequences + m_Count, sequences + index);
  std::copy(codes + index + 1, codes + m_Count, codes + index);
  --m_Count;
  if (UsedSlots() <= kInlineEntries) MoveInline();
}

void cl_PropertyMap::PushPending(cl_Property* prop) {
  Reserve(UsedSlots() + 1);
  m_pEntries[UsedSlots()] = t_Entry(nullptr, prop);
  ++m_PendingCount;
}

// ---------------------------------------------------------------------------
// Entries

bool cl_PropertyMap::AddProperty(cl_Property& prop) {
  cl_PropertyID const* id = prop.GetPropertyID();
  ORVAN_ASSERT_MSG(id, "Prop.GetPropertyID()");
  // An entry under no identifier could never be found, and saving it would
  // have to collect a null identifier.
  if (!id) return false;
  int const place = LowerBound(id);
  if (place < m_Count && m_pEntries[place].first == id) return true;
  InsertEntry(place, id, &prop, TypeCodeOf(prop));
  prop.AddRef(nullptr);
  return true;
}

cl_Property* cl_PropertyMap::GetProperty(cl_PropertyID const* id) {
  ORVAN_ASSERT_MSG(id, "pID");
  if (!id) return nullptr;
  int const found = LowerBound(id);
  if (found < m_Count && m_pEntries[found].first == id) {
    return m_pEntries[found].second ? m_pEntries[found].second : Materialise(found);
  }
  return nullptr;
}

cl_Property const* cl_PropertyMap::GetProperty(cl_PropertyID const* id) const {
  return const_cast<cl_PropertyMap*>(this)->GetProperty(id);
}

cl_Property* cl_PropertyMap::GetProperty(char const* name) {
  ORVAN_ASSERT_MSG(name, "Name");
  if (!name) return nullptr;
  return GetProperty(Factory()->GetPropertyID(name));
}

cl_Property const* cl_PropertyMap::GetProperty(char const* name) const {
  return const_cast<cl_PropertyMap*>(this)->GetProperty(name);
}

bool cl_PropertyMap::RemoveProperty(cl_PropertyID const* id) {
  ORVAN_ASSERT_MSG(id, "pID");
  if (!id) return false;
  MaterialiseAll();
  int const found = LowerBound(id);
  if (found >= m_Count || m_pEntries[found].first != id) return false;
  cl_Property* prop = m_pEntries[found].second;
  // Erase first: the property's destructor may run inside Release.
  EraseEntry(found);
  prop->Release(nullptr);
  return true;
}

bool cl_PropertyMap::RemoveProperty(char const* name) {
  ORVAN_ASSERT_MSG(name, "Name");
  if (!name) return false;
  return RemoveProperty(Factory()->GetPropertyID(name));
}

bool cl_PropertyMap::RemoveProperty(cl_Property const& prop) {
  return RemoveProperty(prop.GetPropertyID());
}

void cl_PropertyMap::ClearProperties() {
  // Empty the map before any property dies, so that nothing reached from a
  // dying property finds a half-cleared map.
  int const count = m_Count;
  if (count == 0) return;
  // Kept values die as values: their properties were never seen.
  if (m_PendingCount > 0) MaterialiseAll();
  if (m_LazyCount != 0) {
    for (int i = 0; i < count; ++i) {
      if (!m_pEntries[i].second) FreeKept(i);
    }
    m_LazyCount = 0;
  }
  if (m_PendingCount > 0) {
    // Only a map used between Load and LinkObjects, against its contract:
    // the pending slots move to the front and stay.
    std::vector<t_Entry> const entries(m_pEntries, m_pEntries + count);
    std::copy(m_pEntries + count, m_pEntries + UsedSlots(), m_pEntries);
    m_Count = 0;
    m_LinkedCount = 0;
    if (UsedSlots() <= kInlineEntries) MoveInline();
    for (auto const& entry : entries) entry.second->Release(nullptr);
    return;
  }
  t_Entry inlined[kInlineEntries];
  t_Entry* entries = inlined;
  std::size_t blockBytes = 0;
  if (IsInline()) {
    std::copy_n(m_pEntries, count, inlined);
  } else {
    entries = m_pEntries;
    blockBytes = EntryBlockBytes(m_Capacity);
    m_pEntries = m_InlineEntries;
    m_Capacity = kInlineEntries;
  }
  m_Count = 0;
  m_LinkedCount = 0;
  for (int i = 0; i < count; ++i) {
    if (entries[i].second) entries[i].second->Release(nullptr);
  }
  if (blockBytes) FreeEntryBlock(entries, blockBytes);
}

// Each typed getter asks the property under the key, by name or by
// identifier, and answers false or null when there is none.
#define ORVAN_MAP_GETTER(Getter, Value)                                      \
  bool cl_PropertyMap::Getter(char const* name, Value& value) const {        \
    cl_Property const* prop = GetProperty(name);                             \
    return prop && prop->Getter(value);                                      \
  }                                                                          \
  bool cl_PropertyMap::Getter(cl_PropertyID const* id, Value& value) const { \
    cl_Property const* prop = GetProperty(id);                               \
    return prop && prop->Getter(value);                                      \
  }

#define ORVAN_MAP_TEXT_GETTER(Getter, Unit)                           \
  Unit const* cl_PropertyMap::Getter(char const* name) const {        \
    cl_Property const* prop = GetProperty(name);                      \
    return prop ? prop->Getter() : nullptr;                           \
  }                                                                   \
  Unit const* cl_PropertyMap::Getter(cl_PropertyID const* id) const { \
    cl_Property const* prop = GetProperty(id);                        \
    return prop ? prop->Getter() : nullptr;                           \
  }

ORVAN_MAP_GETTER(GetValueInt, int)
ORVAN_MAP_GETTER(GetValueFloat, float)
ORVAN_MAP_GETTER(GetValueString, cl_String)
ORVAN_MAP_TEXT_GETTER(GetValueString, char)
ORVAN_MAP_GETTER(GetValueUnicodeString, cl_UnicodeString)
ORVAN_MAP_TEXT_GETTER(GetValueUnicodeString, unsigned short)

#undef ORVAN_MAP_TEXT_GETTER
#undef ORVAN_MAP_GETTER

// ---------------------------------------------------------------------------
// Stored form

unsigned char cl_PropertyMap::TypeCodeOf(cl_Property const& prop) {
  st_ObjectCreateStruct const* record = prop.GetCreateStruct();
  if (record == &cl_IntProperty::m_cs) return kMapIntCode;
  if (record == &cl_StringProperty::m_cs) return kMapStringCode;
  if (record == &cl_BoolProperty::m_cs) return kMapBoolCode;
  if (record == &cl_FloatProperty::m_cs) return kMapFloatCode;
  if (record == &cl_UnicodeStringProperty::m_cs) return kMapUnicodeStringCode;
  return kMapLinkedCode;
}

cl_Property* cl_PropertyMap::CreateInlineProperty(unsigned char code) {
  switch (code) {
    case kMapIntCode:
      return new cl_IntProperty;
    case kMapStringCode:
      return new cl_StringProperty;
    case kMapBoolCode:
      return new cl_BoolProperty;
    case kMapFloatCode:
      return new cl_FloatProperty;
    case kMapUnicodeStringCode:
      return new cl_UnicodeStringProperty;
    default:
      return nullptr;
  }
}

bool cl_PropertyMap::CollectObjects(cl_SerializeStream& stream) {
  if (!cl_Serializeable::CollectObjects(stream)) return false;
  bool const anyLinked = m_LinkedCount > 0;
  unsigned char const* const codes = Codes();
  for (int i = 0; i < m_Count; ++i) {
    auto const& [id, prop] = m_pEntries[i];
    if (anyLinked && codes[i] == kMapLinkedCode) prop->CollectObjects(stream);
    // Identifiers are shared by every map of the program; the stream stores
    // each one once however many maps name it.
    const_cast<cl_PropertyID*>(id)->CollectObjects(stream);
  }
  return true;
}

bool cl_PropertyMap::Save(cl_SerializeStream& stream) {
  if (!cl_Serializeable::Save(stream)) return false;
  m_StoredCount = GetPropertyCount();
  stream << m_StoredCount;
  unsigned char const* const codes = Codes();
  for (int i = 0; i < m_Count; ++i) {
    auto const& [id, prop] = m_pEntries[i];
    unsigned char const code = codes[i];
    stream << code;
    if (code == kMapLinkedCode) {
      stream.WriteLinkID(prop);
    } else if (prop) {
      prop->Save(stream);
    } else {
      SaveKept(stream, i);
    }
    stream.WriteLinkID(const_cast<cl_PropertyID*>(id));
  }
  return true;
}

void cl_PropertyMap::ReleasePending() {
  if (m_PendingCount == 0) return;
  std::vector<cl_Property*> pending;
  pending.reserve(static_cast<std::size_t>(m_PendingCount));
  for (int i = m_Count; i < UsedSlots(); ++i) {
    if (m_pEntries[i].first == LazyMark()) {
      FreeKept(i);
      --m_LazyCount;
    } else if (m_pEntries[i].first != RepeatMark()) {
      pending.push_back(m_pEntries[i].second);
    }
  }
  m_PendingCount = 0;
  if (UsedSlots() <= kInlineEntries) MoveInline();
  for (cl_Property* prop : pending) {
    if (prop) prop->Release(nullptr);
  }
}

bool cl_PropertyMap::Load(cl_SerializeStream& stream) {
  if (!cl_Serializeable::Load(stream)) return false;
  ReleasePending();
  m_StoredCount = 0;
  int count = 0;
  stream >> count;
  if (!stream.CheckCount(count, kSmallestEntryBytes, "map entries")) {
    return false;
  }
  Reserve(UsedSlots() + static_cast<int>(stream.ReservableCount(count)));
  // A fresh map of a few entries keeps its int, float, bool and string
  // entries as values (see "Properties kept as values"): their slots stay
  // inline, where the values are.
  bool const keep = m_Count == 0 && count <= kInlineEntries && IsInline();
  // Of entries in a row that name one identifier with the same kind of
  // value, only the first can stay (see LinkObjects): the others are read
  // into one spare property and stand in the pending list as the first one
  // again, so that a map repeating one entry costs a pointer per entry, not
  // a property. Identifiers are compared as objects, so this holds only
  // where the loader knows them while reading (every current save).
  // A kept entry's spare is its object IDs alone (spareOID), as its
  // property is its value alone.
  cl_Property* spare = nullptr;
  unsigned char spareCode = 0;
  std::uint32_t spareOID = 0;
  cl_Property* previous = nullptr;
  bool havePrevious = false;
  cl_Serializeable const* previousID = nullptr;
  unsigned char previousCode = 0;
  auto const dropSpare = [&] {
    if (spare) spare->Release(nullptr);
    spare = nullptr;
    spareCode = 0;
  };
  for (int i = 0; i < count; ++i) {
    unsigned char code = 0;
    stream >> code;
    if (stream.HasReadFailed()) break;
    // Only a spare of this entry's class can take its value.
    bool const fromSpare =
        spareCode != 0 && spareCode == code && havePrevious && code == previousCode && m_Count == 0;
    if (keep && IsKeptCode(code)) {
      std::uint32_t const oid = fromSpare ? spareOID : orvan::detail::ReserveOIDs(OIDsOf(code));
      if (fromSpare) spareCode = 0;
      std::uint64_t value = 0;
      LoadKept(stream, code, oid, value);
      cl_Serializeable const* const id = stream.ReadLinkID();
      int const slot = UsedSlots();
      if (havePrevious && id && id == previousID && code == previousCode) {
        m_LazyValues[slot] = value;
        m_InlineCodes[slot] = code;
        FreeKept(slot);
        m_pEntries[slot] = t_Entry(RepeatMark(), nullptr);
        ++m_PendingCount;
        dropSpare();
        spareCode = code;
        spareOID = oid;
      } else {
        m_pEntries[slot] = t_Entry(LazyMark(), nullptr);
        m_InlineCodes[slot] = code;
        m_LazyValues[slot] = value;
        ++m_PendingCount;
        ++m_LazyCount;
        havePrevious = true;
        previous = nullptr;
        previousID = id;
        previousCode = code;
      }
      if (stream.HasReadFailed()) break;
      continue;
    }
    // The spare holds its reference already.
    cl_Property* const prop =
        fromSpare ? std::exchange(spare, nullptr) : CreateInlineProperty(code);
    if (fromSpare) spareCode = 0;
    if (prop) {
      // The pending list keeps the property alive until LinkObjects files it
      // (or drops it) and frees it if the load ends before that.
      if (!fromSpare) prop->AddRef(nullptr);
      prop->Load(stream);
      cl_Serializeable const* const id = stream.ReadLinkID();
      if (previous && prop != previous && id && id == previousID && code == previousCode) {
        previous->AddRef(nullptr);
        PushPending(previous);
        dropSpare();
        spare = prop;  // keeps its reference for the next entry, or is released below
        spareCode = code;
      } else {
        PushPending(prop);
        havePrevious = true;
        previous = prop;
        previousID = id;
        previousCode = code;
      }
    } else {
      PushPending(nullptr);
      havePrevious = false;
      previous = nullptr;
      stream.ReadLinkID();
      stream.ReadLinkID();
    }
    if (stream.HasReadFailed()) break;
  }
  dropSpare();
  m_StoredCount = m_PendingCount;
  return !stream.HasReadFailed();
}

bool cl_PropertyMap::LinkObjects(cl_SerializeStream& stream) {
  if (!cl_Serializeable::LinkObjects(stream)) return false;
  int const pendingCount = m_PendingCount;
  int const count = m_StoredCount > 0 ? std::min(m_StoredCount, pendingCount) : 0;
  // A freshly loaded map is empty: its entries are gathered in stored order
  // into the slots of its pending properties (entry i into a slot no later
  // than i, after its property was read; the count stays 0 meanwhile, so the
  // map is empty to anyone who looks), then sorted once (stably, so that of
  // two entries naming one identifier the first stays). A map that has
  // entries already files them one by one, its pending properties taken out
  // of the way first.
  bool const batch = m_Count == 0;
  std::vector<cl_Property*> taken;
  if (!batch) {
    for (int i = 0; i < pendingCount; ++i) taken.push_back(m_pEntries[m_Count + i].second);
  }
  auto const pending = [&](int i) { return batch ? m_pEntries[i].second : taken[i]; };
  m_PendingCount = 0;
  int gathered = 0;
  for (int i = 0; i < count; ++i) {
    // Only a fresh map keeps values (see Load), and only a fresh map is
    // filed in one batch: a map that gained entries in between made its kept
    // properties then.
    if (batch && m_pEntries[i].first == RepeatMark()) {
      // The same entry again: the first one stays.
      stream.LinkSerializeable();
      continue;
    }
    if (batch && m_pEntries[i].first == LazyMark()) {
      auto* loadedID = KindCast<cl_PropertyID>(stream.LinkSerializeable());
      cl_PropertyID const* interned = loadedID ? loadedID->InternedOfName() : nullptr;
      if (interned) {
        m_InlineCodes[gathered] = m_InlineCodes[i];
        m_LazyValues[gathered] = std::exchange(m_LazyValues[i], 0);
        m_pEntries[gathered++] = t_Entry(interned, nullptr);
      } else {
        FreeKept(i);
        --m_LazyCount;
      }
      continue;
    }
    cl_Property* prop = pending(i);
    bool const inlined = prop != nullptr;
    if (!inlined) {
      prop = KindCast<cl_Property>(stream.LinkSerializeable());
    }
    // The identifier's link is taken for every entry, so that the links of
    // the following entries stay in step with what Load queued.
    auto* loadedID = KindCast<cl_PropertyID>(stream.LinkSerializeable());
    if (prop && loadedID) {
      cl_PropertyID const* interned = loadedID->InternedOfName();
      if (interned) {
        if (batch && gathered > 0 && m_pEntries[gathered - 1].first == interned &&
            m_pEntries[gathered - 1].second == prop) {
          // The same entry again (see Load): the first one stays.
        } else if (batch) {
          // Held until the entries are filed, like the pending ones.
          prop->AddRef(nullptr);
          Codes()[gathered] = TypeCodeOf(*prop);
          m_pEntries[gathered++] = t_Entry(interned, prop);
          // Bound now, as the one-by-one filing does, so that a property named
          // by two entries ends bound to the last one's identifier either way.
          prop->SetPropertyID(interned);
        } else {
          prop->SetPropertyID(interned);
          AddProperty(*prop);
        }
      }
    }
    // A property that no entry took (a dropped or duplicate entry) dies here,
    // or once the gathered entries are filed.
    if (inlined) prop->Release(nullptr);
  }
  for (int i = count; i < pendingCount; ++i) {
    if (cl_Property* const prop = pending(i)) prop->Release(nullptr);
  }
  if (batch && gathered > 0) FileGathered(gathered);
  return true;
}

void cl_PropertyMap::FileGathered(int gathered) {
  t_Entry* const entries = m_pEntries;
  auto const before = [](t_Entry const& a, t_Entry const& b) {
    return Before(a.first->GetSequence(), a.first, b.first->GetSequence(), b.first);
  };
  bool const inlineSlots = IsInline();
  unsigned char* const codes = Codes();
  if (inlineSlots) {
    for (int i = 1; i < gathered; ++i) {
      t_Entry const entry = entries[i];
      unsigned char const code = codes[i];
      std::uint64_t const value = m_LazyValues[i];
      int j = i;
      for (; j > 0 && before(entry, entries[j - 1]); --j) {
        entries[j] = entries[j - 1];
        codes[j] = codes[j - 1];
        m_LazyValues[j] = m_LazyValues[j - 1];
      }
      entries[j] = entry;
      codes[j] = code;
      m_LazyValues[j] = value;
    }
  } else if (gathered <= 16) {
    for (int i = 1; i < gathered; ++i) {
      t_Entry const entry = entries[i];
      int j = i;
      for (; j > 0 && before(entry, entries[j - 1]); --j) entries[j] = entries[j - 1];
      entries[j] = entry;
    }
  } else {
    std::stable_sort(entries, entries + gathered, before);
  }
  int kept = 0;
  for (int i = 0; i < gathered; ++i) {
    if (kept > 0 && entries[kept - 1].first == entries[i].first) continue;
    if (inlineSlots) {
      std::swap(codes[kept], codes[i]);
      std::swap(m_LazyValues[kept], m_LazyValues[i]);
    }
    std::swap(entries[kept++], entries[i]);
  }
  std::uint32_t* const sequences = Sequences();
  int linked = 0;
  for (int i = 0; i < kept; ++i) {
    sequences[i] = entries[i].first->GetSequence();
    if (!inlineSlots) codes[i] = TypeCodeOf(*entries[i].second);
    if (codes[i] == kMapLinkedCode) ++linked;
  }
  std::vector<cl_Property*> dropped;
  for (int i = kept; i < gathered; ++i) {
    if (entries[i].second) {
      dropped.push_back(entries[i].second);
    } else {
      FreeKept(i);
      --m_LazyCount;
    }
  }
  m_Count = kept;
  m_LinkedCount = linked;
  if (m_Count <= kInlineEntries) {
    MoveInline();
  } else if (m_Capacity > 2 * m_Count) {
    Reallocate(m_Count);
  }
  for (cl_Property* prop : dropped) prop->Release(nullptr);
}

}  // namespace orvan::kernel
