#include "Property/PropertyHolder.h"

#include "Property/ScalarProperty.h"
#include "Serialize/SerialClass.h"
#include "Serialize/SerializeStream.h"
#include "debug.h"
#include "string/UnicodeString.h"

#include <algorithm>
#include <cstring>

namespace orvan::kernel {

namespace {

cl_PropertyIDFactory* Factory() { return cl_PropertyIDFactory::GetInstance(); }

// Adds `clone`, a property nobody references yet, to `holder`; a clone that
// the holder did not take is freed.
void AdoptClone(cl_PropertyHolder& holder, cl_Property* clone) {
  clone->AddRef(nullptr);
  holder.AddProperty(*clone);
  clone->Release(nullptr);
}

}  // namespace

bool cl_PropertyHolder::ms_AutoSerializeInit = false;

cl_Root* cl_PropertyHolder::CreateInstance() { return new cl_PropertyHolder; }

cl_PropertyHolder::cl_PropertyHolder() : m_bCallbacksEnabled(false) {}

cl_PropertyHolder::~cl_PropertyHolder() { m_spOwnMap = nullptr; }

st_ObjectCreateStruct const* cl_PropertyHolder::GetCreateStruct() const { return &m_cs; }

cl_PropertyMap& cl_PropertyHolder::OwnMap() {
  if (!m_spOwnMap) m_spOwnMap = new cl_PropertyMap;
  return *m_spOwnMap;
}

// ---------------------------------------------------------------------------
// Callbacks

cl_PropertyHolder::t_CallbackMap* cl_PropertyHolder::GetCallbackMap() { return nullptr; }

void cl_PropertyHolder::InitCallbacks() {}

void cl_PropertyHolder::CreateCallbacks(t_CallbackMap&) {}

bool cl_PropertyHolder::ExecPropertyCallback(cl_Property const* prop) {
  if (!m_bCallbacksEnabled || !prop) return true;
  t_CallbackMap* callbacks = GetCallbackMap();
  if (!callbacks) return true;
  auto const found = callbacks->find(prop->GetPropertyID());
  if (found == callbacks->end() || !found->second) return true;
  (static_cast<cl_RootRef*>(this)->*(found->second))(*prop);
  return true;
}

void cl_PropertyHolder::RegisterChangePropertyCallback(t_CallbackMap& callbacks,
                                                       cl_PropertyID const* id,
                                                       t_PropertyCallback callback) {
  callbacks.emplace(id, callback);
}

void cl_PropertyHolder::RegisterChangePropertyCallback(t_CallbackMap& callbacks, char const* name,
                                                       t_PropertyCallback callback) {
  RegisterChangePropertyCallback(callbacks, Factory()->GetPropertyID(name), callback);
}

// ---------------------------------------------------------------------------
// Adding, changing and removing

bool cl_PropertyHolder::AddProperty(cl_Property& prop) {
  cl_PropertyID const* id = prop.GetPropertyID();
  if (!id) return false;
  cl_PropertyMap& map = OwnMap();
  if (cl_Property* stored = map.GetProperty(id)) {
    // Removing the property itself would free it when the map holds its
    // last reference, and then add a dead object.
    if (stored == &prop) return true;
    map.RemoveProperty(id);
  }
  return map.AddProperty(prop);
}

bool cl_PropertyHolder::ChangeProperty(cl_Property const& prop) {
  cl_PropertyID const* id = prop.GetPropertyID();
  if (!id) return false;
  if (m_spOwnMap) {
    if (cl_Property* stored = m_spOwnMap->GetProperty(id)) {
      if (!stored->Set(prop)) return false;
      return ExecPropertyCallback(stored);
    }
  }
  cl_PropertyMap& map = OwnMap();
  cl_Property* clone = prop.CloneProperty();
  if (!clone) return false;
  // Held while it is filed and announced, so that a clone the map did not
  // take is freed afterwards.
  clone->AddRef(nullptr);
  bool const changed = map.AddProperty(*clone) && ExecPropertyCallback(clone);
  clone->Release(nullptr);
  return changed;
}

bool cl_PropertyHolder::ChangePropertyMap(cl_PropertyMap const& other) {
  // Over a copy, held: a change callback may add to or remove from `other`
  // (it may be this holder's own map), which invalidates the map's iterators
  // and may release its properties.
  std::vector<cl_Property*> props;
  props.reserve(static_cast<std::size_t>(other.GetPropertyCount()));
  for (auto it = other.const_begin(); it != other.const_end(); ++it) {
    if (!it->second) continue;
    it->second->AddRef(nullptr);
    props.push_back(it->second);
  }
  for (cl_Property* prop : props) ChangeProperty(*prop);
  for (cl_Property* prop : props) prop->Release(nullptr);
  return true;
}

bool cl_PropertyHolder::RemoveProperty(cl_Property const& prop) {
  if (!m_spOwnMap) return false;
  return m_spOwnMap->RemoveProperty(prop);
}

bool cl_PropertyHolder::RemoveProperty(char const* name) {
  cl_Property const* prop = GetProperty(name);
  return prop && RemoveProperty(*prop);
}

bool cl_PropertyHolder::RemoveProperty(cl_PropertyID const* id) {
  cl_Property const* prop = GetProperty(id);
  return prop && RemoveProperty(*prop);
}

void cl_PropertyHolder::ClearPropertys() {
  if (m_spOwnMap) m_spOwnMap->ClearProperties();
}

void cl_PropertyHolder::CopyAllProperties(cl_PropertyHolder const& other) {
  if (!other.m_spOwnMap) return;
  // Clone everything before adding anything: adding replaces entries, which
  // would pull them from under the iteration when `other` is this holder.
  std::vector<cl_Property*> clones;
  clones.reserve(static_cast<std::size_t>(other.m_spOwnMap->GetPropertyCount()));
  for (auto it = other.m_spOwnMap->const_begin(); it != other.m_spOwnMap->const_end(); ++it) {
    if (!it->second) continue;
    if (cl_Property* clone = it->second->CloneProperty()) clones.push_back(clone);
  }
  for (cl_Property* clone : clones) AdoptClone(*this, clone);
}

bool cl_PropertyHolder::String2Value(char const* name, cl_String const& text) {
  if (!m_spOwnMap) return false;
  cl_PropertyID const* id = Factory()->GetPropertyID(name);
  if (!id) return false;
  cl_Property* prop = m_spOwnMap->GetProperty(id);
  if (!prop || !prop->String2Value(text)) return false;
  return ExecPropertyCallback(prop);
}

// ---------------------------------------------------------------------------
// Reading

cl_Property const* cl_PropertyHolder::GetProperty(cl_PropertyID const* id) const {
  if (!m_spOwnMap) return nullptr;
  return static_cast<cl_PropertyMap const&>(*m_spOwnMap).GetProperty(id);
}

cl_Property const* cl_PropertyHolder::GetProperty(char const* name) const {
  cl_PropertyID const* id = Factory()->GetPropertyID(name);
  return id ? GetProperty(id) : nullptr;
}

int cl_PropertyHolder::GetPropertyCount() const {
  return m_spOwnMap ? m_spOwnMap->GetPropertyCount() : 0;
}

cl_PropertyMap::iterator cl_PropertyHolder::PropertyMapBegin() {
  return m_spOwnMap ? m_spOwnMap->begin() : cl_PropertyMap::iterator();
}
cl_PropertyMap::iterator cl_PropertyHolder::PropertyMapEnd() {
  return m_spOwnMap ? m_spOwnMap->end() : cl_PropertyMap::iterator();
}
cl_PropertyMap::const_iterator cl_PropertyHolder::PropertyMapConstBegin() const {
  return m_spOwnMap ? m_spOwnMap->const_begin() : cl_PropertyMap::const_iterator();
}
cl_PropertyMap::const_iterator cl_PropertyHolder::PropertyMapConstEnd() const {
  return m_spOwnMap ? m_spOwnMap->const_end() : cl_PropertyMap::const_iterator();
}

// The typed getters and setters, each by name and by identifier. The getters
// ask the own map (a holder without one has no properties). The
// value-returning number getters report a value they cannot give; the
// setters carry the value into ChangeProperty in a temporary property of the
// value's class, and only the by-name forms report a change that failed.
#define ORVAN_HOLDER_GETTER(Getter, Value)                                      \
  bool cl_PropertyHolder::Getter(char const* name, Value& value) const {        \
    return m_spOwnMap && m_spOwnMap->Getter(name, value);                       \
  }                                                                             \
  bool cl_PropertyHolder::Getter(cl_PropertyID const* id, Value& value) const { \
    return m_spOwnMap && m_spOwnMap->Getter(id, value);                         \
  }

#define ORVAN_HOLDER_TEXT_GETTER(Getter, Unit)                           \
  Unit const* cl_PropertyHolder::Getter(char const* name) const {        \
    return m_spOwnMap ? m_spOwnMap->Getter(name) : nullptr;              \
  }                                                                      \
  Unit const* cl_PropertyHolder::Getter(cl_PropertyID const* id) const { \
    return m_spOwnMap ? m_spOwnMap->Getter(id) : nullptr;                \
  }

#define ORVAN_HOLDER_NUMBER_GETTER(Getter, Value)                                                  \
  ORVAN_HOLDER_GETTER(Getter, Value)                                                               \
  Value cl_PropertyHolder::Getter(char const* name) const {                                        \
    Value value = 0;                                                                               \
    if (Getter(name, value)) return value;                                                         \
    ORVAN_ASSERT_MSG(false, "cl_PropertyHolder : Value not found (or Type mismatch) in " #Getter); \
    return 0;                                                                                      \
  }                                                                                                \
  Value cl_PropertyHolder::Getter(cl_PropertyID const* id) const {                                 \
    Value value = 0;                                                                               \
    if (Getter(id, value)) return value;                                                           \
    ORVAN_ASSERT_MSG(false, "cl_PropertyHolder : Value not found (or Type mismatch) in " #Getter); \
    return 0;                                                                                      \
  }

#define ORVAN_HOLDER_SETTER(Setter, Param, Carrier)                                      \
  void cl_PropertyHolder::Setter(char const* name, Param value) {                        \
    bool const changed = ChangeProperty(Carrier(name, value));                           \
    ORVAN_ASSERT_MSG(changed, "cl_PropertyHolder : change property failed in " #Setter); \
  }                                                                                      \
  void cl_PropertyHolder::Setter(cl_PropertyID const* id, Param value) {                 \
    ChangeProperty(Carrier(id, value));                                                  \
  }

ORVAN_HOLDER_NUMBER_GETTER(GetValueInt, int)
ORVAN_HOLDER_NUMBER_GETTER(GetValueFloat, float)
ORVAN_HOLDER_GETTER(GetValueString, cl_String)
ORVAN_HOLDER_TEXT_GETTER(GetValueString, char)
ORVAN_HOLDER_GETTER(GetValueUnicodeString, cl_UnicodeString)
ORVAN_HOLDER_TEXT_GETTER(GetValueUnicodeString, unsigned short)

ORVAN_HOLDER_SETTER(SetValueInt, int, cl_IntProperty)
ORVAN_HOLDER_SETTER(SetValueFloat, float, cl_FloatProperty)
ORVAN_HOLDER_SETTER(SetValueString, char const*, cl_StringProperty)
ORVAN_HOLDER_SETTER(SetValueUnicodeString, unsigned short const*, cl_UnicodeStringProperty)

#undef ORVAN_HOLDER_SETTER
#undef ORVAN_HOLDER_NUMBER_GETTER
#undef ORVAN_HOLDER_TEXT_GETTER
#undef ORVAN_HOLDER_GETTER

void cl_PropertyHolder::SetValueBLOB(char const* name, unsigned char const* data, int size) {
  ChangeProperty(cl_BlobProperty(name, data, size));
}
void cl_PropertyHolder::SetValueBLOB(cl_PropertyID const* id, unsigned char const* data, int size) {
  ChangeProperty(cl_BlobProperty(id, data, size));
}

// ---------------------------------------------------------------------------
// Serialization

void cl_PropertyHolder::InitAutoSerialize() {
  if (ms_AutoSerializeInit) return;
  cl_Serializeable::InitAutoSerialize();
  ms_AutoSerializeInit = true;
  // Every smart pointer has the layout of cl_SmartPointer<cl_Serializeable>.
  RegisterAutoSerializeable(m_cs.m_AutoSerializeMembers,
                            reinterpret_cast<cl_SmartPointer<cl_Serializeable>*>(&m_spOwnMap),
                            "m_spOwnMap");
}

bool cl_PropertyHolder::CollectObjects(cl_SerializeStream& stream) {
  return cl_Serializeable::CollectObjects(stream);
}

bool cl_PropertyHolder::Save(cl_SerializeStream& stream) { return cl_Serializeable::Save(stream); }

bool cl_PropertyHolder::Load(cl_SerializeStream& stream) { return cl_Serializeable::Load(stream); }

ORVAN_DETAIL_AUTO_PASSES(cl_PropertyHolder, cl_Serializeable)

// Loading keeps two maps apart until the post-load pass: the map the holder
// had (the previous map, whose properties may be bound to this object's own
// fields) and the map its save names (the stored map, fresh from the stream).
//
// Normally the holder takes the stored map as its own and parks the previous
// one in the stored map's slot; the post-load pass merges and makes the
// previous map its own again. A stored map is taken by one holder only
// (m_bTakenByHolder): when a damaged save names it for a second holder, that
// holder keeps its own map and parks the stored map in its slot instead, and
// its post-load pass merges copies of the stored values. Which of the two
// arrangements a holder is in is told by whether its own map is a taken
// stored map. Either way no holder ever ends with another holder's map, whose
// member properties would point into the other object's fields.
bool cl_PropertyHolder::LinkObjects(cl_SerializeStream& stream) {
  cl_SmartPointer<cl_PropertyMap> previous = m_spOwnMap;
  if (!cl_Serializeable::LinkObjects(stream)) return false;
  // The member was linked through its generic view, so it may hold whatever
  // serializeable object the stored link names; its pointer is read as what
  // it is. Anything but a map is given back, as if no map had been stored.
  cl_Serializeable* linked = nullptr;
  std::memcpy(&linked, &m_spOwnMap.m_pObject, sizeof linked);
  if (linked && !cl_Root::DynamicCast(linked, &cl_PropertyMap::m_cs)) {
    m_spOwnMap.m_pObject = nullptr;
    linked->Release(reinterpret_cast<cl_SmartPointer<cl_RootRef>*>(&m_spOwnMap));
  }
  cl_SmartPointer<cl_PropertyMap> const stored = m_spOwnMap;
  // Nothing stored, or a record of this holder naming the map it took from
  // an earlier record of the same save (parking it in itself would make a
  // ring).
  if (!stored || stored == previous) {
    m_spOwnMap = previous;
    return true;
  }
  if (!stored->m_bTakenByHolder) {
    stored->m_bTakenByHolder = true;
    if (previous) stored->SetLoadedMap(previous);
    return true;
  }
  // Taken by another holder, or by an earlier record of this one.
  m_spOwnMap = previous;
  // A map that is itself a taken stored map already carries its previous
  // map in its slot; what this record names is dropped.
  if (previous && previous->m_bTakenByHolder) return true;
  OwnMap().SetLoadedMap(stored);
  return true;
}

namespace {

// Writes the values of `from` into the properties of `into` with the same
// identifiers (their Set, no callbacks) and adds what `into` lacks: the
// loaded property itself, or a copy of it when `from` is another holder's
// map (a class that cannot be copied is then skipped, as in
// CopyAllProperties).
void MergeInto(cl_PropertyMap& into, cl_PropertyMap& from, bool copy) {
  for (auto const& [id, prop] : from) {
    if (!id || !prop) continue;
    if (cl_Property* mine = into.GetProperty(id)) {
      mine->Set(*prop);
    } else if (!copy) {
      into.AddProperty(*prop);
    } else if (cl_Property* clone = prop->CloneProperty()) {
      clone->AddRef(nullptr);
      into.AddProperty(*clone);
      clone->Release(nullptr);
    }
  }
}

}  // namespace

bool cl_PropertyHolder::PostLoadObjects(cl_SerializeStream& stream) {
  if (!cl_Serializeable::PostLoadObjects(stream)) return false;
  if (!m_spOwnMap) return true;
  cl_SmartPointer<cl_PropertyMap> const own = m_spOwnMap;
  bool const ownIsStored = own->m_bTakenByHolder;
  own->m_bTakenByHolder = false;
  cl_SmartPointer<cl_PropertyMap> const parked = own->GetLoadedMap();
  if (!parked) return true;
  own->SetLoadedMap(nullptr);
  if (ownIsStored) {
    // The parked map is the previous one: it takes the stored values and is
    // the own map again; the stored map normally dies with `own`.
    MergeInto(*parked, *own, false);
    m_spOwnMap = parked;
  } else {
    MergeInto(*own, *parked, true);
  }
  return true;
}

// --- Standard strings -------------------------------------------------------

bool cl_PropertyHolder::GetValueString(std::string const& name, std::string& value) const {
  cl_String text;
  if (!GetValueString(name.c_str(), text)) return false;
  value.assign(text.GetBuffer(), static_cast<std::size_t>(text.GetLength()));
  return true;
}

void cl_PropertyHolder::SetValueString(char const* name, std::string_view text) {
  bool const changed = ChangeProperty(cl_StringProperty(name, cl_String(text)));
  ORVAN_ASSERT_MSG(changed, "cl_PropertyHolder : change property failed in SetValueString");
}

void cl_PropertyHolder::SetValueString(std::string const& name, std::string_view text) {
  SetValueString(name.c_str(), text);
}

// ---------------------------------------------------------------------------
// cl_PropTempHolder

cl_Root* cl_PropTempHolder::CreateInstance() { return new cl_PropTempHolder; }

cl_PropTempHolder::cl_PropTempHolder() = default;

cl_PropTempHolder::~cl_PropTempHolder() { m_TemplateMaps.clear(); }

st_ObjectCreateStruct const* cl_PropTempHolder::GetCreateStruct() const { return &m_cs; }

cl_Property const* cl_PropTempHolder::GetProperty(cl_PropertyID const* id) {
  ORVAN_ASSERT_MSG(id, "pID");
  if (!id) return nullptr;
  // The own map through the const lookup, which a derived class may refine.
  cl_PropertyHolder const& self = *this;
  if (cl_Property const* own = self.GetProperty(id)) return own;
  for (cl_PropertyMap const* map : m_TemplateMaps) {
    if (!map) continue;
    if (cl_Property const* found = map->GetProperty(id)) return found;
  }
  return nullptr;
}

cl_Property const* cl_PropTempHolder::GetProperty(char const* name) {
  cl_PropertyID const* id = Factory()->GetPropertyID(name);
  return id ? GetProperty(id) : nullptr;
}

bool cl_PropTempHolder::AttachTemplatePropMap(cl_PropertyMap const& map) {
  m_TemplateMaps.push_back(&map);
  return true;
}

bool cl_PropTempHolder::DetachTemplatePropMap(cl_PropertyMap const& map) {
  auto const found = std::find(m_TemplateMaps.begin(), m_TemplateMaps.end(), &map);
  if (found == m_TemplateMaps.end()) return false;
  *found = m_TemplateMaps.back();
  m_TemplateMaps.pop_back();
  return true;
}

}  // namespace orvan::kernel
