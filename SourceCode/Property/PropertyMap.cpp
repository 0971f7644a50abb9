#include "Property/PropertyMap.h"

#include "Property/PropertyMapCodes_p.h"
#include "Property/ScalarProperty.h"
#include "Serialize/SerializeStream.h"
#include "debug.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <utility>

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

cl_PropertyMap::cl_PropertyMap() : m_LinkedCount(0), m_StoredCount(0), m_bTakenByHolder(false) {}

cl_PropertyMap::~cl_PropertyMap() {
  ClearProperties();
  ReleasePending();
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

cl_PropertyMap::t_Entries::iterator cl_PropertyMap::LowerBound(cl_PropertyID const* id) {
  std::uint32_t const key = id->GetSequence();
  auto const sequences = m_Sequences.begin();
  auto const entries = m_Entries.begin();
  auto const first = std::lower_bound(sequences, m_Sequences.end(), key);
  auto at = entries + (first - sequences);
  // Interned identifiers of one factory have a sequence each, so the entry
  // found is the match or the place for `id`, and its identifier is never
  // read. Entries of one sequence (sequence 0, or one number from two
  // factories) follow each other by address.
  if (first != m_Sequences.end() && *first == key && std::less<>()(at->first, id)) {
    auto const last = std::upper_bound(first, m_Sequences.end(), key);
    at = std::lower_bound(at, entries + (last - sequences), id,
                          [](t_Entries::value_type const& entry, cl_PropertyID const* wanted) {
                            return std::less<>()(entry.first, wanted);
                          });
  }
  return at;
}

void cl_PropertyMap::InsertEntry(t_Entries::iterator place, cl_PropertyID const* id,
                                 cl_Property* prop) {
  auto const index = place - m_Entries.begin();
  m_Entries.emplace(place, id, prop);
  m_Sequences.insert(m_Sequences.begin() + index, id->GetSequence());
  if (TypeCodeOf(*prop) == kMapLinkedCode) ++m_LinkedCount;
}

void cl_PropertyMap::EraseEntry(t_Entries::iterator place) {
  if (TypeCodeOf(*place->second) == kMapLinkedCode) --m_LinkedCount;
  m_Sequences.erase(m_Sequences.begin() + (place - m_Entries.begin()));
  m_Entries.erase(place);
}

cl_PropertyMap::t_Entries cl_PropertyMap::TakeEntries() {
  t_Entries entries;
  entries.swap(m_Entries);
  m_Sequences.clear();
  m_LinkedCount = 0;
  return entries;
}

bool cl_PropertyMap::AddProperty(cl_Property& prop) {
  cl_PropertyID const* id = prop.GetPropertyID();
  ORVAN_ASSERT_MSG(id, "Prop.GetPropertyID()");
  // An entry under no identifier could never be found, and saving it would
  // have to collect a null identifier.
  if (!id) return false;
  auto const place = LowerBound(id);
  if (place != m_Entries.end() && place->first == id) return true;
  InsertEntry(place, id, &prop);
  prop.AddRef(nullptr);
  return true;
}

cl_Property* cl_PropertyMap::GetProperty(cl_PropertyID const* id) {
  ORVAN_ASSERT_MSG(id, "pID");
  if (!id) return nullptr;
  auto const found = LowerBound(id);
  return found != m_Entries.end() && found->first == id ? found->second : nullptr;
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
  auto const found = LowerBound(id);
  if (found == m_Entries.end() || found->first != id) return false;
  cl_Property* prop = found->second;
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
  t_Entries const entries = TakeEntries();
  for (auto const& entry : entries) entry.second->Release(nullptr);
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
  for (auto const& [id, prop] : m_Entries) {
    if (anyLinked && TypeCodeOf(*prop) == kMapLinkedCode) prop->CollectObjects(stream);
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
  for (auto const& [id, prop] : m_Entries) {
    unsigned char const code = TypeCodeOf(*prop);
    stream << code;
    if (code == kMapLinkedCode) {
      stream.WriteLinkID(prop);
    } else {
      prop->Save(stream);
    }
    stream.WriteLinkID(const_cast<cl_PropertyID*>(id));
  }
  return true;
}

void cl_PropertyMap::ReleasePending() {
  std::vector<cl_Property*> pending;
  pending.swap(m_Pending);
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
  m_Pending.reserve(stream.ReservableCount(count));
  // Of entries in a row that name one identifier with the same kind of
  // value, only the first can stay (see LinkObjects): the others are read
  // into one spare property and stand in the pending list as the first one
  // again, so that a map repeating one entry costs a pointer per entry, not
  // a property. Identifiers are compared as objects, so this holds only
  // where the loader knows them while reading (every current save).
  cl_Property* spare = nullptr;
  cl_Property* previous = nullptr;
  cl_Serializeable const* previousID = nullptr;
  unsigned char previousCode = 0;
  for (int i = 0; i < count; ++i) {
    unsigned char code = 0;
    stream >> code;
    if (stream.HasReadFailed()) break;
    // The spare holds its reference already.
    bool const fromSpare = spare && previous && code == previousCode && m_Entries.empty();
    cl_Property* const prop =
        fromSpare ? std::exchange(spare, nullptr) : CreateInlineProperty(code);
    if (prop) {
      // The pending list keeps the property alive until LinkObjects files it
      // (or drops it) and frees it if the load ends before that.
      if (!fromSpare) prop->AddRef(nullptr);
      prop->Load(stream);
      cl_Serializeable const* const id = stream.ReadLinkID();
      if (previous && prop != previous && id && id == previousID && code == previousCode) {
        previous->AddRef(nullptr);
        m_Pending.push_back(previous);
        spare = prop;  // keeps its reference for the next entry, or is released below
      } else {
        m_Pending.push_back(prop);
        previous = prop;
        previousID = id;
        previousCode = code;
      }
    } else {
      m_Pending.push_back(nullptr);
      previous = nullptr;
      stream.ReadLinkID();
      stream.ReadLinkID();
    }
    if (stream.HasReadFailed()) break;
  }
  if (spare) spare->Release(nullptr);
  m_StoredCount = static_cast<int>(m_Pending.size());
  return !stream.HasReadFailed();
}

bool cl_PropertyMap::LinkObjects(cl_SerializeStream& stream) {
  if (!cl_Serializeable::LinkObjects(stream)) return false;
  std::vector<cl_Property*> pending;
  pending.swap(m_Pending);
  std::size_t const count =
      m_StoredCount > 0 ? std::min(static_cast<std::size_t>(m_StoredCount), pending.size()) : 0;
  // A freshly loaded map is empty: its entries are gathered in stored order,
  // then sorted once (stably, so that of two entries naming one identifier
  // the first stays). A map that has entries already files them one by one.
  bool const batch = m_Entries.empty();
  t_Entries gathered;
  if (batch) gathered.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    cl_Property* prop = pending[i];
    bool const inlined = prop != nullptr;
    if (!inlined) {
      prop = KindCast<cl_Property>(stream.LinkSerializeable());
    }
    // The identifier's link is taken for every entry, so that the links of
    // the following entries stay in step with what Load queued.
    auto* loadedID = KindCast<cl_PropertyID>(stream.LinkSerializeable());
    if (prop && loadedID) {
      cl_PropertyID const* interned = Factory()->GetPropertyID(loadedID->GetName().GetBuffer());
      if (interned) {
        if (batch && !gathered.empty() && gathered.back().first == interned &&
            gathered.back().second == prop) {
          // The same entry again (see Load): the first one stays.
        } else if (batch) {
          // Held until the entries are filed, like the pending ones.
          prop->AddRef(nullptr);
          gathered.emplace_back(interned, prop);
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
  for (std::size_t i = count; i < pending.size(); ++i) {
    if (pending[i]) pending[i]->Release(nullptr);
  }
  if (batch && !gathered.empty()) {
    std::stable_sort(gathered.begin(), gathered.end(),
                     [](t_Entries::value_type const& a, t_Entries::value_type const& b) {
                       return Before(a.first->GetSequence(), a.first, b.first->GetSequence(),
                                     b.first);
                     });
    // The map keeps the gathered references of the entries that stay.
    std::vector<cl_Property*> dropped;
    m_Entries.reserve(gathered.size());
    m_Sequences.reserve(gathered.size());
    for (auto const& entry : gathered) {
      if (!m_Entries.empty() && m_Entries.back().first == entry.first) {
        dropped.push_back(entry.second);
      } else {
        InsertEntry(m_Entries.end(), entry.first, entry.second);
      }
    }
    for (cl_Property* prop : dropped) prop->Release(nullptr);
  }
  return true;
}

}  // namespace orvan::kernel
