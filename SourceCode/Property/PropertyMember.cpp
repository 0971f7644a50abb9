#include "Property/PropertyMember.h"

#include "Property/PropertyHelpers_p.h"
#include "Property/ScalarProperty.h"
#include "Serialize/SerializeStream.h"
#include "debug.h"

#include <climits>
#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>

namespace orvan::kernel {

namespace {

// A loaded text always becomes a string of the property's own: one it owned
// before is deleted, and the owner is forgotten so that the new one is freed.
template <class Text>
bool LoadOwnedText(cl_SerializeStream& stream, Text*& value, cl_Serializeable*& owner) {
  auto* loaded = new (std::nothrow) Text;
  if (!loaded) {
    Text skipped;  // keeps the stream in step
    stream >> skipped;
    return false;
  }
  stream >> *loaded;
  if (!owner) delete value;
  value = loaded;
  owner = nullptr;
  return true;
}

// What a string member property without a string reads as. Handed out by
// const reference only.
template <class Text>
Text const& EmptyText() {
  static Text const empty;
  return empty;
}

// The string a text member property writes into, allocated if it has none.
// What the property allocates it owns, whatever owner it was given.
template <class Text>
Text* WritableText(Text*& value, cl_Serializeable*& owner) {
  if (!value) {
    value = new (std::nothrow) Text;
    if (value) owner = nullptr;
  }
  return value;
}

// Set of the int and bool classes: exactly an int property (a bool is true
// when it is positive), for the int class exactly a float property
// (truncated), or exactly the own class (its cache). Anything else: false,
// nothing changes.
template <class Self>
bool TakeCached(Self& self, cl_Property const& other) {
  using V = decltype(self.GetValue());
  if (auto const* p = detail::Exactly<cl_IntProperty>(other)) {
    if constexpr (std::is_same_v<V, bool>) {
      self.SetValue(p->GetValue() > 0);
    } else {
      self.SetValue(p->GetValue());
    }
    return true;
  }
  if constexpr (std::is_same_v<V, int>) {
    if (auto const* p = detail::Exactly<cl_FloatProperty>(other)) {
      self.SetValue(detail::TruncateToInt(p->GetValue()));
      return true;
    }
  }
  Self const* same = detail::Exactly<Self>(other);
  if (same) self.SetValue(same->GetValue());
  return same != nullptr;
}

// Set of a text member property: only from exactly its own class, and only
// while it has a string to write into.
template <class Self, class Text>
bool TakeText(Text* value, cl_Property const& other) {
  auto const* p = detail::Exactly<Self>(&other);
  if (!p || !value) return false;
  if (&p->GetValue() != value) *value = p->GetValue();
  return true;
}

// Smallest stored string: its 4-byte length.
constexpr int kSmallestStringBytes = 4;

}  // namespace

// What every member class defines alike: the factory, the class record, and
// the two pointer passes, in which none has anything of its own to do.
#define ORVAN_MEMBER_PROPERTY_BASICS(Class)                                     \
  cl_Root* Class::CreateInstance() { return new Class; }                        \
  st_ObjectCreateStruct const* Class::GetCreateStruct() const { return &m_cs; } \
  bool Class::CollectObjects(cl_SerializeStream& stream) {                      \
    return cl_Serializeable::CollectObjects(stream);                            \
  }                                                                             \
  bool Class::LinkObjects(cl_SerializeStream& stream) {                         \
    return cl_Serializeable::LinkObjects(stream);                               \
  }

// The int and bool classes, which keep a cache of the field. Saving stores
// the field, not the cache: the object may have written its field directly
// since the last write through the property, and when the field is also an
// automatic member the two stored copies then agree, so the merge after
// loading cannot undo the loaded field. Loading fills the cache only.
#define ORVAN_CACHED_MEMBER_PROPERTY(Class, V)                                                \
  ORVAN_MEMBER_PROPERTY_BASICS(Class)                                                         \
  Class::Class() : m_pValue(nullptr), m_pOwner(nullptr), m_Value() {}                         \
  Class::Class(char const* name, cl_Serializeable* owner, V* value)                           \
      : cl_Property(name), m_pValue(value), m_pOwner(owner), m_Value(value ? *value : V()) {} \
  Class::Class(cl_PropertyID const* id, cl_Serializeable* owner, V* value)                    \
      : cl_Property(id), m_pValue(value), m_pOwner(owner), m_Value(value ? *value : V()) {}   \
  bool Class::Save(cl_SerializeStream& stream) {                                              \
    if (!cl_Serializeable::Save(stream)) return false;                                        \
    if (m_pValue) m_Value = *m_pValue;                                                        \
    stream << m_Value;                                                                        \
    return true;                                                                              \
  }                                                                                           \
  bool Class::Load(cl_SerializeStream& stream) {                                              \
    if (!cl_Serializeable::Load(stream)) return false;                                        \
    stream >> m_Value;                                                                        \
    return true;                                                                              \
  }                                                                                           \
  ORVAN_NUMBER_READINGS(Class)                                                                \
  bool Class::Set(cl_Property const& other) { return TakeCached(*this, other); }              \
  bool Class::String2Value(cl_String const& text) {                                           \
    SetValue(detail::ParseValue<V>(text));                                                    \
    return true;                                                                              \
  }                                                                                           \
  void Class::SetValue(V value) {                                                             \
    m_Value = value;                                                                          \
    if (m_pValue) *m_pValue = value;                                                          \
  }                                                                                           \
  V Class::GetValue(cl_Property& p) {                                                         \
    auto const* q = detail::Exactly<Class>(p);                                                \
    return q ? q->m_Value : V();                                                              \
  }

// The string classes, which point at their string and own it without an
// owner. The numbers they read are their text's, unchecked.
#define ORVAN_TEXT_MEMBER_PROPERTY(Class, Text, Unit)                                      \
  ORVAN_MEMBER_PROPERTY_BASICS(Class)                                                      \
  Class::Class() : m_pValue(nullptr), m_pOwner(nullptr) {}                                 \
  Class::Class(char const* name, cl_Serializeable* owner, Text* value)                     \
      : cl_Property(name), m_pValue(value), m_pOwner(owner) {                              \
    ORVAN_ASSERT(m_pValue);                                                                \
  }                                                                                        \
  Class::Class(cl_PropertyID const* id, cl_Serializeable* owner, Text* value)              \
      : cl_Property(id), m_pValue(value), m_pOwner(owner) {                                \
    ORVAN_ASSERT(m_pValue);                                                                \
  }                                                                                        \
  Class::~Class() {                                                                        \
    if (!m_pOwner) delete m_pValue;                                                        \
  }                                                                                        \
  bool Class::Save(cl_SerializeStream& stream) {                                           \
    if (!cl_Serializeable::Save(stream)) return false;                                     \
    stream << GetValue();                                                                  \
    return true;                                                                           \
  }                                                                                        \
  bool Class::Load(cl_SerializeStream& stream) {                                           \
    if (!cl_Serializeable::Load(stream)) return false;                                     \
    return LoadOwnedText(stream, m_pValue, m_pOwner);                                      \
  }                                                                                        \
  bool Class::Set(cl_Property const& other) { return TakeText<Class>(m_pValue, other); }   \
  bool Class::GetValueInt(int& out) const {                                                \
    out = detail::ParseNumber<int>(GetValue());                                            \
    return true;                                                                           \
  }                                                                                        \
  bool Class::GetValueFloat(float& out) const {                                            \
    out = detail::ParseNumber<float>(GetValue());                                          \
    return true;                                                                           \
  }                                                                                        \
  bool Class::String2Value(Text const& text) {                                             \
    SetValue(text);                                                                        \
    return true;                                                                           \
  }                                                                                        \
  Text* Class::Writable() { return WritableText(m_pValue, m_pOwner); }                     \
  void Class::SetValue(Text const& value) {                                                \
    if (Text* target = Writable(); target && target != &value) *target = value;            \
  }                                                                                        \
  Text const& Class::GetValue() const { return m_pValue ? *m_pValue : EmptyText<Text>(); } \
  Unit const* Class::GetValue(cl_Property& p) {                                            \
    auto const* q = detail::Exactly<Class>(p);                                             \
    return q ? q->GetValue().GetBuffer() : nullptr;                                        \
  }

ORVAN_CACHED_MEMBER_PROPERTY(cl_Int32MemberProperty, int)

cl_Property* cl_Int32MemberProperty::CloneProperty() const {
  return detail::CloneWith<cl_IntProperty>(m_pPropertyID, m_Value);
}

ORVAN_CACHED_MEMBER_PROPERTY(cl_BoolMemberProperty, bool)

cl_Property* cl_BoolMemberProperty::CloneProperty() const {
  return detail::CloneWith<cl_BoolProperty>(m_pPropertyID, m_pValue ? *m_pValue : m_Value);
}

ORVAN_TEXT_MEMBER_PROPERTY(cl_StringMemberProperty, cl_String, char)

cl_Property* cl_StringMemberProperty::CloneProperty() const {
  return detail::CloneWith<cl_StringProperty>(m_pPropertyID, GetValue());
}

ORVAN_TEXT_MEMBER_PROPERTY(cl_UnicodeStringMemberProperty, cl_UnicodeString, unsigned short)

cl_Property* cl_UnicodeStringMemberProperty::CloneProperty() const {
  return detail::CloneWith<cl_StringProperty>(m_pPropertyID, cl_String(GetValue()));
}

// ---------------------------------------------------------------------------
// cl_FunctionMemberProperty

cl_FunctionMemberProperty::st_Value::st_Value()
    : m_pFunction(nullptr), m_Selection(-1), m_pObject(nullptr) {}

cl_FunctionMemberProperty::st_Value::st_Value(cl_Serializeable* object, t_Function function)
    : m_pFunction(function), m_Selection(-1), m_pObject(object) {}

ORVAN_MEMBER_PROPERTY_BASICS(cl_FunctionMemberProperty)

cl_FunctionMemberProperty::cl_FunctionMemberProperty() { m_Value.m_Selection = 0; }

cl_FunctionMemberProperty::cl_FunctionMemberProperty(char const* name, st_Value const& value)
    : cl_Property(name), m_Value(value) {}

cl_FunctionMemberProperty::cl_FunctionMemberProperty(cl_PropertyID const* id, st_Value const& value)
    : cl_Property(id), m_Value(value) {}

bool cl_FunctionMemberProperty::Save(cl_SerializeStream& stream) {
  if (!cl_Serializeable::Save(stream)) return false;
  stream << kClassVersion;
  stream << m_Value.m_Selection;
  stream << static_cast<int>(m_Value.m_Strings.size());
  for (cl_String const& text : m_Value.m_Strings) stream << text;
  return true;
}

bool cl_FunctionMemberProperty::Load(cl_SerializeStream& stream) {
  if (!cl_Serializeable::Load(stream)) return false;
  int version = 0;
  stream >> version;
  // A later version may have laid out its data differently: nothing of it is
  // read, and the property keeps what it had.
  if (stream.HasReadFailed() || (version != 0 && version != 1)) return true;
  int selection = 0;
  int count = 0;
  stream >> selection >> count;
  if (stream.HasReadFailed()) return true;
  if (!stream.CheckCount(count, kSmallestStringBytes, "strings")) return false;
  m_Value.m_Selection = selection;
  m_Value.m_Strings.clear();
  // Texts are made as their data arrives (a stream of unknown length backs
  // none of them in advance).
  m_Value.m_Strings.reserve(stream.ReservableCount(count));
  for (int i = 0; i < count; ++i) {
    stream >> m_Value.m_Strings.emplace_back();
    if (stream.HasReadFailed()) break;
  }
  return true;
}

bool cl_FunctionMemberProperty::Set(cl_Property const& /*other*/) { return true; }

bool cl_FunctionMemberProperty::Value2String(cl_String& out) const {
  out = "press me";
  return true;
}

bool cl_FunctionMemberProperty::String2Value(cl_String const& text) {
  int const selection = text.ToInteger();
  if (selection != -1) m_Value.m_Selection = selection;
  return Run();
}

cl_Property* cl_FunctionMemberProperty::CloneProperty() const {
  return new (std::nothrow) cl_FunctionMemberProperty(m_pPropertyID, m_Value);
}

cl_Property* cl_FunctionMemberProperty::CloneProperty(cl_String const& name) const {
  return new (std::nothrow) cl_FunctionMemberProperty(name.GetBuffer(), m_Value);
}

bool cl_FunctionMemberProperty::SetValue(st_Value const& /*value*/) { return Run(); }

bool cl_FunctionMemberProperty::Run() {
  // A loaded property has a null object; calling through it would crash.
  if (!m_Value.m_pFunction || !m_Value.m_pObject) return false;
  return (m_Value.m_pObject->*m_Value.m_pFunction)();
}

int cl_FunctionMemberProperty::GetStringCount() const {
  return static_cast<int>(m_Value.m_Strings.size());
}

cl_String const* cl_FunctionMemberProperty::GetString(int i) const {
  return detail::EntryAt(m_Value.m_Strings, i);
}

void cl_FunctionMemberProperty::AddString(cl_String const& text) {
  m_Value.m_Strings.push_back(text);
}

void cl_FunctionMemberProperty::ClearStrings() { m_Value.m_Strings.clear(); }

#undef ORVAN_TEXT_MEMBER_PROPERTY
#undef ORVAN_CACHED_MEMBER_PROPERTY
#undef ORVAN_MEMBER_PROPERTY_BASICS

}  // namespace orvan::kernel
