#include "Property/PropertyMember.h"

#include "Property/PropertyHelpers_p.h"
#include "Property/ScalarProperty.h"
#include "Serialize/SerializeStream.h"
#include "debug.h"

#include <climits>
#include <cstddef>
#include <cstring>
#include <new>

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
cl_String const& EmptyNarrow() {
  static cl_String const empty;
  return empty;
}

cl_UnicodeString const& EmptyWide() {
  static cl_UnicodeString const empty;
  return empty;
}

// Smallest stored string: its 4-byte length.
constexpr int kSmallestStringBytes = 4;

}  // namespace

// ---------------------------------------------------------------------------
// cl_Int32MemberProperty

cl_Root* cl_Int32MemberProperty::CreateInstance() { return new cl_Int32MemberProperty; }

cl_Int32MemberProperty::cl_Int32MemberProperty()
    : m_pValue(nullptr), m_pOwner(nullptr), m_Value(0) {}

cl_Int32MemberProperty::cl_Int32MemberProperty(char const* name, cl_Serializeable* owner,
                                               int* value)
    : cl_Property(name), m_pValue(value), m_pOwner(owner), m_Value(value ? *value : 0) {}

cl_Int32MemberProperty::cl_Int32MemberProperty(cl_PropertyID const* id, cl_Serializeable* owner,
                                               int* value)
    : cl_Property(id), m_pValue(value), m_pOwner(owner), m_Value(value ? *value : 0) {}

st_ObjectCreateStruct const* cl_Int32MemberProperty::GetCreateStruct() const { return &m_cs; }

bool cl_Int32MemberProperty::CollectObjects(cl_SerializeStream& stream) {
  return cl_Serializeable::CollectObjects(stream);
}

bool cl_Int32MemberProperty::Save(cl_SerializeStream& stream) {
  if (!cl_Serializeable::Save(stream)) return false;
  // The object may have written its field directly since the last write
  // through the property: the save holds the field, not a stale cache. When
  // the field is also an automatic member, the two stored copies then agree
  // and the merge after loading cannot undo the loaded field.
  if (m_pValue) m_Value = *m_pValue;
  stream << m_Value;
  return true;
}

bool cl_Int32MemberProperty::Load(cl_SerializeStream& stream) {
  if (!cl_Serializeable::Load(stream)) return false;
  stream >> m_Value;
  return true;
}

bool cl_Int32MemberProperty::LinkObjects(cl_SerializeStream& stream) {
  return cl_Serializeable::LinkObjects(stream);
}

bool cl_Int32MemberProperty::Set(cl_Property const& other) {
  if (auto const* p = detail::Exactly<cl_IntProperty>(&other)) {
    SetValue(p->GetValue());
    return true;
  }
  if (auto const* p = detail::Exactly<cl_FloatProperty>(&other)) {
    SetValue(detail::TruncateToInt(p->GetValue()));
    return true;
  }
  if (auto const* p = detail::Exactly<cl_Int32MemberProperty>(&other)) {
    SetValue(p->m_Value);
    return true;
  }
  return false;
}

bool cl_Int32MemberProperty::GetValueInt(int& out) const {
  out = m_Value;
  return true;
}

bool cl_Int32MemberProperty::GetValueFloat(float& out) const {
  out = static_cast<float>(m_Value);
  return true;
}

bool cl_Int32MemberProperty::String2Value(cl_String const& text) {
  SetValue(text.ToInteger());
  return true;
}

cl_Property* cl_Int32MemberProperty::CloneProperty() const {
  return detail::CloneWith<cl_IntProperty>(m_pPropertyID, m_Value);
}

void cl_Int32MemberProperty::SetValue(int value) {
  m_Value = value;
  if (m_pValue) *m_pValue = value;
}

int cl_Int32MemberProperty::GetValue(cl_Property& p) {
  auto const* q = detail::Exactly<cl_Int32MemberProperty>(&p);
  return q ? q->m_Value : 0;
}

// ---------------------------------------------------------------------------
// cl_BoolMemberProperty

cl_Root* cl_BoolMemberProperty::CreateInstance() { return new cl_BoolMemberProperty; }

cl_BoolMemberProperty::cl_BoolMemberProperty()
    : m_pValue(nullptr), m_pOwner(nullptr), m_Value(false) {}

cl_BoolMemberProperty::cl_BoolMemberProperty(char const* name, cl_Serializeable* owner, bool* value)
    : cl_Property(name), m_pValue(value), m_pOwner(owner), m_Value(value ? *value : false) {}

cl_BoolMemberProperty::cl_BoolMemberProperty(cl_PropertyID const* id, cl_Serializeable* owner,
                                             bool* value)
    : cl_Property(id), m_pValue(value), m_pOwner(owner), m_Value(value ? *value : false) {}

st_ObjectCreateStruct const* cl_BoolMemberProperty::GetCreateStruct() const { return &m_cs; }

bool cl_BoolMemberProperty::CollectObjects(cl_SerializeStream& stream) {
  return cl_Serializeable::CollectObjects(stream);
}

bool cl_BoolMemberProperty::Save(cl_SerializeStream& stream) {
  if (!cl_Serializeable::Save(stream)) return false;
  // As for the int class: the field, which the object may have written itself.
  if (m_pValue) m_Value = *m_pValue;
  stream << m_Value;
  return true;
}

bool cl_BoolMemberProperty::Load(cl_SerializeStream& stream) {
  if (!cl_Serializeable::Load(stream)) return false;
  stream >> m_Value;
  return true;
}

bool cl_BoolMemberProperty::LinkObjects(cl_SerializeStream& stream) {
  return cl_Serializeable::LinkObjects(stream);
}

bool cl_BoolMemberProperty::Set(cl_Property const& other) {
  if (auto const* p = detail::Exactly<cl_IntProperty>(&other)) {
    SetValue(p->GetValue() > 0);
    return true;
  }
  if (auto const* p = detail::Exactly<cl_BoolMemberProperty>(&other)) {
    SetValue(p->m_Value);
    return true;
  }
  return false;
}

bool cl_BoolMemberProperty::GetValueInt(int& out) const {
  out = m_Value ? 1 : 0;
  return true;
}

bool cl_BoolMemberProperty::GetValueFloat(float& out) const {
  out = m_Value ? 1.0f : 0.0f;
  return true;
}

bool cl_BoolMemberProperty::String2Value(cl_String const& text) {
  SetValue(detail::BeginsTrue(text));
  return true;
}

cl_Property* cl_BoolMemberProperty::CloneProperty() const {
  return detail::CloneWith<cl_BoolProperty>(m_pPropertyID, m_pValue ? *m_pValue : m_Value);
}

void cl_BoolMemberProperty::SetValue(bool value) {
  m_Value = value;
  if (m_pValue) *m_pValue = value;
}

bool cl_BoolMemberProperty::GetValue(cl_Property& p) {
  auto const* q = detail::Exactly<cl_BoolMemberProperty>(&p);
  return q ? q->m_Value : false;
}

// ---------------------------------------------------------------------------
// cl_StringMemberProperty

cl_Root* cl_StringMemberProperty::CreateInstance() { return new cl_StringMemberProperty; }

cl_StringMemberProperty::cl_StringMemberProperty() : m_pValue(nullptr), m_pOwner(nullptr) {}

cl_StringMemberProperty::cl_StringMemberProperty(char const* name, cl_Serializeable* owner,
                                                 cl_String* value)
    : cl_Property(name), m_pValue(value), m_pOwner(owner) {
  ORVAN_ASSERT(m_pValue);
}

cl_StringMemberProperty::cl_StringMemberProperty(cl_PropertyID const* id, cl_Serializeable* owner,
                                                 cl_String* value)
    : cl_Property(id), m_pValue(value), m_pOwner(owner) {
  ORVAN_ASSERT(m_pValue);
}

cl_StringMemberProperty::~cl_StringMemberProperty() {
  if (!m_pOwner) delete m_pValue;
}

st_ObjectCreateStruct const* cl_StringMemberProperty::GetCreateStruct() const { return &m_cs; }

bool cl_StringMemberProperty::CollectObjects(cl_SerializeStream& stream) {
  return cl_Serializeable::CollectObjects(stream);
}

bool cl_StringMemberProperty::Save(cl_SerializeStream& stream) {
  if (!cl_Serializeable::Save(stream)) return false;
  stream << GetValue();
  return true;
}

bool cl_StringMemberProperty::Load(cl_SerializeStream& stream) {
  if (!cl_Serializeable::Load(stream)) return false;
  return LoadOwnedText(stream, m_pValue, m_pOwner);
}

bool cl_StringMemberProperty::LinkObjects(cl_SerializeStream& stream) {
  return cl_Serializeable::LinkObjects(stream);
}

bool cl_StringMemberProperty::Set(cl_Property const& other) {
  auto const* p = detail::Exactly<cl_StringMemberProperty>(&other);
  if (!p || !m_pValue) return false;
  if (p != this) *m_pValue = p->GetValue();
  return true;
}

bool cl_StringMemberProperty::GetValueInt(int& out) const {
  out = GetValue().ToInteger();
  return true;
}

bool cl_StringMemberProperty::GetValueFloat(float& out) const {
  out = GetValue().ToFloat();
  return true;
}

bool cl_StringMemberProperty::String2Value(cl_String const& text) {
  SetValue(text);
  return true;
}

cl_Property* cl_StringMemberProperty::CloneProperty() const {
  return detail::CloneWith<cl_StringProperty>(m_pPropertyID, GetValue());
}

cl_String* cl_StringMemberProperty::Writable() {
  if (!m_pValue) {
    m_pValue = new (std::nothrow) cl_String;
    // What the property allocates it owns, whatever owner it was given.
    if (m_pValue) m_pOwner = nullptr;
  }
  return m_pValue;
}

void cl_StringMemberProperty::SetValue(cl_String const& value) {
  if (cl_String* target = Writable(); target && target != &value) *target = value;
}

cl_String const& cl_StringMemberProperty::GetValue() const {
  return m_pValue ? *m_pValue : EmptyNarrow();
}

char const* cl_StringMemberProperty::GetValue(cl_Property& p) {
  auto const* q = detail::Exactly<cl_StringMemberProperty>(&p);
  return q ? q->GetValue().GetBuffer() : nullptr;
}

// ---------------------------------------------------------------------------
// cl_UnicodeStringMemberProperty

cl_Root* cl_UnicodeStringMemberProperty::CreateInstance() {
  return new cl_UnicodeStringMemberProperty;
}

cl_UnicodeStringMemberProperty::cl_UnicodeStringMemberProperty()
    : m_pValue(nullptr), m_pOwner(nullptr) {}

cl_UnicodeStringMemberProperty::cl_UnicodeStringMemberProperty(char const* name,
                                                               cl_Serializeable* owner,
                                                               cl_UnicodeString* value)
    : cl_Property(name), m_pValue(value), m_pOwner(owner) {
  ORVAN_ASSERT(m_pValue);
}

cl_UnicodeStringMemberProperty::cl_UnicodeStringMemberProperty(cl_PropertyID const* id,
                                                               cl_Serializeable* owner,
                                                               cl_UnicodeString* value)
    : cl_Property(id), m_pValue(value), m_pOwner(owner) {
  ORVAN_ASSERT(m_pValue);
}

cl_UnicodeStringMemberProperty::~cl_UnicodeStringMemberProperty() {
  if (!m_pOwner) delete m_pValue;
}

st_ObjectCreateStruct const* cl_UnicodeStringMemberProperty::GetCreateStruct() const {
  return &m_cs;
}

bool cl_UnicodeStringMemberProperty::CollectObjects(cl_SerializeStream& stream) {
  return cl_Serializeable::CollectObjects(stream);
}

bool cl_UnicodeStringMemberProperty::Save(cl_SerializeStream& stream) {
  if (!cl_Serializeable::Save(stream)) return false;
  stream << GetValue();
  return true;
}

bool cl_UnicodeStringMemberProperty::Load(cl_SerializeStream& stream) {
  if (!cl_Serializeable::Load(stream)) return false;
  return LoadOwnedText(stream, m_pValue, m_pOwner);
}

bool cl_UnicodeStringMemberProperty::LinkObjects(cl_SerializeStream& stream) {
  return cl_Serializeable::LinkObjects(stream);
}

bool cl_UnicodeStringMemberProperty::Set(cl_Property const& other) {
  auto const* p = detail::Exactly<cl_UnicodeStringMemberProperty>(&other);
  if (!p || !m_pValue) return false;
  if (p != this) *m_pValue = p->GetValue();
  return true;
}

bool cl_UnicodeStringMemberProperty::GetValueInt(int& out) const {
  out = GetValue().ToInteger();
  return true;
}

bool cl_UnicodeStringMemberProperty::GetValueFloat(float& out) const {
  out = GetValue().ToFloat();
  return true;
}

bool cl_UnicodeStringMemberProperty::String2Value(cl_UnicodeString const& text) {
  SetValue(text);
  return true;
}

cl_Property* cl_UnicodeStringMemberProperty::CloneProperty() const {
  return detail::CloneWith<cl_StringProperty>(m_pPropertyID, cl_String(GetValue()));
}

cl_UnicodeString* cl_UnicodeStringMemberProperty::Writable() {
  if (!m_pValue) {
    m_pValue = new (std::nothrow) cl_UnicodeString;
    if (m_pValue) m_pOwner = nullptr;
  }
  return m_pValue;
}

void cl_UnicodeStringMemberProperty::SetValue(cl_UnicodeString const& value) {
  if (cl_UnicodeString* target = Writable(); target && target != &value) *target = value;
}

cl_UnicodeString const& cl_UnicodeStringMemberProperty::GetValue() const {
  return m_pValue ? *m_pValue : EmptyWide();
}

unsigned short const* cl_UnicodeStringMemberProperty::GetValue(cl_Property& p) {
  auto const* q = detail::Exactly<cl_UnicodeStringMemberProperty>(&p);
  return q ? q->GetValue().GetBuffer() : nullptr;
}

// ---------------------------------------------------------------------------
// cl_FunctionMemberProperty

cl_FunctionMemberProperty::st_Value::st_Value()
    : m_pFunction(nullptr), m_Selection(-1), m_pObject(nullptr) {}

cl_FunctionMemberProperty::st_Value::st_Value(cl_Serializeable* object, t_Function function)
    : m_pFunction(function), m_Selection(-1), m_pObject(object) {}

cl_Root* cl_FunctionMemberProperty::CreateInstance() { return new cl_FunctionMemberProperty; }

cl_FunctionMemberProperty::cl_FunctionMemberProperty() { m_Value.m_Selection = 0; }

cl_FunctionMemberProperty::cl_FunctionMemberProperty(char const* name, st_Value const& value)
    : cl_Property(name), m_Value(value) {}

cl_FunctionMemberProperty::cl_FunctionMemberProperty(cl_PropertyID const* id, st_Value const& value)
    : cl_Property(id), m_Value(value) {}

st_ObjectCreateStruct const* cl_FunctionMemberProperty::GetCreateStruct() const { return &m_cs; }

bool cl_FunctionMemberProperty::CollectObjects(cl_SerializeStream& stream) {
  return cl_Serializeable::CollectObjects(stream);
}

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
  if (count > 0) m_Value.m_Strings.resize(static_cast<std::size_t>(count));
  for (cl_String& text : m_Value.m_Strings) {
    stream >> text;
    if (stream.HasReadFailed()) break;
  }
  return true;
}

bool cl_FunctionMemberProperty::LinkObjects(cl_SerializeStream& stream) {
  return cl_Serializeable::LinkObjects(stream);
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
  if (i < 0 || i >= GetStringCount()) return nullptr;
  return &m_Value.m_Strings[static_cast<std::size_t>(i)];
}

void cl_FunctionMemberProperty::AddString(cl_String const& text) {
  m_Value.m_Strings.push_back(text);
}

void cl_FunctionMemberProperty::ClearStrings() { m_Value.m_Strings.clear(); }

}  // namespace orvan::kernel
