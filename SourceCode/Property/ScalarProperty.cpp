#include "Property/ScalarProperty.h"

#include "Property/PropertyHelpers_p.h"
#include "Serialize/SerializeStream.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <new>

namespace orvan::kernel {

// ---------------------------------------------------------------------------
// cl_IntProperty

cl_Root* cl_IntProperty::CreateInstance() { return new cl_IntProperty; }

cl_IntProperty::cl_IntProperty() : m_Value(0) {}

cl_IntProperty::cl_IntProperty(char const* name, int value) : cl_Property(name), m_Value(value) {}

cl_IntProperty::cl_IntProperty(cl_PropertyID const* id, int value)
    : cl_Property(id), m_Value(value) {}

st_ObjectCreateStruct const* cl_IntProperty::GetCreateStruct() const { return &m_cs; }

bool cl_IntProperty::Save(cl_SerializeStream& stream) {
  stream << m_Value;
  return true;
}

bool cl_IntProperty::Load(cl_SerializeStream& stream) {
  stream >> m_Value;
  return true;
}

bool cl_IntProperty::Set(cl_Property const& other) {
  if (auto const* p = detail::Exactly<cl_IntProperty>(&other)) {
    m_Value = p->m_Value;
    return true;
  }
  if (auto const* p = detail::Exactly<cl_FloatProperty>(&other)) {
    m_Value = detail::TruncateToInt(p->GetValue());
    return true;
  }
  int value = 0;
  if (!other.GetValueInt(value)) return false;
  m_Value = value;
  return true;
}

bool cl_IntProperty::GetValueInt(int& out) const {
  out = m_Value;
  return true;
}

bool cl_IntProperty::GetValueFloat(float& out) const {
  out = static_cast<float>(m_Value);
  return true;
}

bool cl_IntProperty::Value2String(cl_String& out) const {
  out.Format(64, "%d", m_Value);
  return true;
}

bool cl_IntProperty::String2Value(cl_String const& text) {
  m_Value = text.ToInteger();
  return true;
}

cl_Property* cl_IntProperty::CloneProperty() const {
  return detail::CloneWith<cl_IntProperty>(m_pPropertyID, m_Value);
}

bool cl_IntProperty::operator==(cl_Property const* other) const {
  auto const* p = detail::Exactly<cl_IntProperty>(other);
  return p && p->m_Value == m_Value;
}

int cl_IntProperty::GetValue(cl_Property& p) {
  auto const* q = detail::Exactly<cl_IntProperty>(&p);
  return q ? q->m_Value : 0;
}

// ---------------------------------------------------------------------------
// cl_FloatProperty

cl_Root* cl_FloatProperty::CreateInstance() { return new cl_FloatProperty; }

cl_FloatProperty::cl_FloatProperty() : m_Value(0.0f) {}

cl_FloatProperty::cl_FloatProperty(char const* name, float value)
    : cl_Property(name), m_Value(value) {}

cl_FloatProperty::cl_FloatProperty(cl_PropertyID const* id, float value)
    : cl_Property(id), m_Value(value) {}

st_ObjectCreateStruct const* cl_FloatProperty::GetCreateStruct() const { return &m_cs; }

bool cl_FloatProperty::Save(cl_SerializeStream& stream) {
  stream << m_Value;
  return true;
}

bool cl_FloatProperty::Load(cl_SerializeStream& stream) {
  stream >> m_Value;
  return true;
}

bool cl_FloatProperty::Set(cl_Property const& other) {
  if (auto const* p = detail::Exactly<cl_FloatProperty>(&other)) {
    m_Value = p->m_Value;
    return true;
  }
  if (auto const* p = detail::Exactly<cl_IntProperty>(&other)) {
    m_Value = static_cast<float>(p->GetValue());
    return true;
  }
  float value = 0.0f;
  if (!other.GetValueFloat(value)) return false;
  m_Value = value;
  return true;
}

bool cl_FloatProperty::GetValueInt(int& out) const {
  out = detail::TruncateToInt(m_Value);
  return true;
}

bool cl_FloatProperty::GetValueFloat(float& out) const {
  out = m_Value;
  return true;
}

bool cl_FloatProperty::Value2String(cl_String& out) const {
  out.Format(64, "%f", static_cast<double>(m_Value));
  return true;
}

bool cl_FloatProperty::String2Value(cl_String const& text) {
  m_Value = text.ToFloat();
  return true;
}

cl_Property* cl_FloatProperty::CloneProperty() const {
  return detail::CloneWith<cl_FloatProperty>(m_pPropertyID, m_Value);
}

bool cl_FloatProperty::operator==(cl_Property const* other) const {
  auto const* p = detail::Exactly<cl_FloatProperty>(other);
  return p && p->m_Value == m_Value;
}

float cl_FloatProperty::GetValue(cl_Property& p) {
  auto const* q = detail::Exactly<cl_FloatProperty>(&p);
  return q ? q->m_Value : 0.0f;
}

// ---------------------------------------------------------------------------
// cl_BoolProperty

cl_Root* cl_BoolProperty::CreateInstance() { return new cl_BoolProperty; }

cl_BoolProperty::cl_BoolProperty() : m_Value(false) {}

cl_BoolProperty::cl_BoolProperty(char const* name, bool value)
    : cl_Property(name), m_Value(value) {}

cl_BoolProperty::cl_BoolProperty(cl_PropertyID const* id, bool value)
    : cl_Property(id), m_Value(value) {}

st_ObjectCreateStruct const* cl_BoolProperty::GetCreateStruct() const { return &m_cs; }

bool cl_BoolProperty::Save(cl_SerializeStream& stream) {
  stream << static_cast<unsigned char>(m_Value ? 1 : 0);
  return true;
}

bool cl_BoolProperty::Load(cl_SerializeStream& stream) {
  unsigned char byte = 0;
  stream >> byte;
  m_Value = byte != 0;
  return true;
}

bool cl_BoolProperty::Set(cl_Property const& other) {
  if (auto const* p = detail::Exactly<cl_BoolProperty>(&other)) {
    m_Value = p->m_Value;
    return true;
  }
  if (auto const* p = detail::Exactly<cl_IntProperty>(&other)) {
    m_Value = p->GetValue() != 0;
    return true;
  }
  int value = 0;
  if (!other.GetValueInt(value)) return false;
  m_Value = value != 0;
  return true;
}

bool cl_BoolProperty::GetValueInt(int& out) const {
  out = m_Value ? 1 : 0;
  return true;
}

bool cl_BoolProperty::GetValueFloat(float& out) const {
  out = m_Value ? 1.0f : 0.0f;
  return true;
}

bool cl_BoolProperty::Value2String(cl_String& out) const {
  out = m_Value ? "1 - true" : "0 - false";
  return true;
}

bool cl_BoolProperty::String2Value(cl_String const& text) {
  m_Value = detail::BeginsTrue(text);
  return true;
}

cl_Property* cl_BoolProperty::CloneProperty() const {
  return detail::CloneWith<cl_BoolProperty>(m_pPropertyID, m_Value);
}

bool cl_BoolProperty::operator==(cl_Property const* other) const {
  auto const* p = detail::Exactly<cl_IntProperty>(other);
  return p && (p->GetValue() > 0) == m_Value;
}

bool cl_BoolProperty::GetValue(cl_Property& p) {
  auto const* q = detail::Exactly<cl_BoolProperty>(&p);
  return q ? q->m_Value : false;
}

// ---------------------------------------------------------------------------
// cl_StringProperty

cl_Root* cl_StringProperty::CreateInstance() { return new cl_StringProperty; }

cl_StringProperty::cl_StringProperty() = default;

cl_StringProperty::cl_StringProperty(char const* name, cl_String const& value)
    : cl_Property(name), m_Value(value) {}

cl_StringProperty::cl_StringProperty(cl_PropertyID const* id, cl_String const& value)
    : cl_Property(id), m_Value(value) {}

st_ObjectCreateStruct const* cl_StringProperty::GetCreateStruct() const { return &m_cs; }

bool cl_StringProperty::Save(cl_SerializeStream& stream) {
  stream << m_Value;
  return true;
}

bool cl_StringProperty::Load(cl_SerializeStream& stream) {
  stream >> m_Value;
  return true;
}

bool cl_StringProperty::Set(cl_Property const& other) {
  if (auto const* p = detail::Exactly<cl_StringProperty>(&other)) {
    m_Value = p->m_Value;
    return true;
  }
  if (char const* text = other.GetValueString()) {
    m_Value = text;
    return true;
  }
  int number = 0;
  if (other.GetValueInt(number)) {
    m_Value.Empty();
    m_Value += number;
    return true;
  }
  float real = 0.0f;
  if (other.GetValueFloat(real)) {
    m_Value.Empty();
    m_Value += real;
    return true;
  }
  return false;
}

char const* cl_StringProperty::GetValueString() const { return m_Value.GetBuffer(); }

bool cl_StringProperty::Value2String(cl_String& out) const {
  out = m_Value;
  return true;
}

bool cl_StringProperty::String2Value(cl_String const& text) {
  m_Value = text;
  return true;
}

cl_Property* cl_StringProperty::CloneProperty() const {
  return detail::CloneWith<cl_StringProperty>(m_pPropertyID, m_Value);
}

bool cl_StringProperty::operator==(cl_Property const* other) const {
  auto const* p = detail::Exactly<cl_StringProperty>(other);
  return p && p->m_Value == m_Value;
}

cl_String const* cl_StringProperty::GetValue(cl_Property& p) {
  auto const* q = detail::Exactly<cl_StringProperty>(&p);
  return q ? &q->m_Value : nullptr;
}

// ---------------------------------------------------------------------------
// cl_UnicodeStringProperty

cl_Root* cl_UnicodeStringProperty::CreateInstance() { return new cl_UnicodeStringProperty; }

cl_UnicodeStringProperty::cl_UnicodeStringProperty() = default;

cl_UnicodeStringProperty::cl_UnicodeStringProperty(char const* name, cl_UnicodeString const& value)
    : cl_Property(name), m_Value(value) {}

cl_UnicodeStringProperty::cl_UnicodeStringProperty(cl_PropertyID const* id,
                                                   cl_UnicodeString const& value)
    : cl_Property(id), m_Value(value) {}

st_ObjectCreateStruct const* cl_UnicodeStringProperty::GetCreateStruct() const { return &m_cs; }

bool cl_UnicodeStringProperty::Save(cl_SerializeStream& stream) {
  stream << m_Value;
  return true;
}

bool cl_UnicodeStringProperty::Load(cl_SerializeStream& stream) {
  stream >> m_Value;
  return true;
}

bool cl_UnicodeStringProperty::Set(cl_Property const& other) {
  if (auto const* p = detail::Exactly<cl_UnicodeStringProperty>(&other)) {
    m_Value = p->m_Value;
    return true;
  }
  if (unsigned short const* text = other.GetValueUnicodeString()) {
    m_Value = text;
    return true;
  }
  int number = 0;
  if (other.GetValueInt(number)) {
    m_Value.Empty();
    m_Value += number;
    return true;
  }
  float real = 0.0f;
  if (other.GetValueFloat(real)) {
    m_Value.Empty();
    m_Value += real;
    return true;
  }
  return false;
}

unsigned short const* cl_UnicodeStringProperty::GetValueUnicodeString() const {
  return m_Value.GetBuffer();
}

bool cl_UnicodeStringProperty::Value2UnicodeString(cl_UnicodeString& out) const {
  out = m_Value;
  return true;
}

bool cl_UnicodeStringProperty::UnicodeString2Value(cl_UnicodeString const& text) {
  m_Value = text;
  return true;
}

cl_Property* cl_UnicodeStringProperty::CloneProperty() const {
  return detail::CloneWith<cl_UnicodeStringProperty>(m_pPropertyID, m_Value);
}

bool cl_UnicodeStringProperty::operator==(cl_Property const* other) const {
  auto const* p = detail::Exactly<cl_UnicodeStringProperty>(other);
  return p && p->m_Value == m_Value;
}

void cl_UnicodeStringProperty::GetUnicodeString(cl_UnicodeString& out) const { out = m_Value; }

cl_UnicodeString const* cl_UnicodeStringProperty::GetValue(cl_Property& p) {
  auto const* q = detail::Exactly<cl_UnicodeStringProperty>(&p);
  return q ? &q->m_Value : nullptr;
}

// ---------------------------------------------------------------------------
// cl_BlobProperty

cl_Root* cl_BlobProperty::CreateInstance() { return new cl_BlobProperty; }

cl_BlobProperty::cl_BlobProperty() : m_pData(nullptr), m_DataSize(0) {}

cl_BlobProperty::cl_BlobProperty(char const* name, void const* data, int size)
    : cl_Property(name), m_pData(nullptr), m_DataSize(0) {
  AssignData(data, size);
}

cl_BlobProperty::cl_BlobProperty(cl_PropertyID const* id, void const* data, int size)
    : cl_Property(id), m_pData(nullptr), m_DataSize(0) {
  AssignData(data, size);
}

cl_BlobProperty::~cl_BlobProperty() { ReleaseData(); }

st_ObjectCreateStruct const* cl_BlobProperty::GetCreateStruct() const { return &m_cs; }

char const* cl_BlobProperty::NameOfClass() const { return "cl_BlobProperty"; }

char const* cl_BlobProperty::NameOfBaseClass() const { return "cl_Property"; }

void cl_BlobProperty::AssignData(void const* data, int size) {
  ReleaseData();
  if (size < 0) return;
  // An array even for 0 bytes: a blob given data, however little, has a data
  // pointer, and Set copies only from such a blob. The bytes start as zero,
  // which is what a null source gives.
  auto* array = new (std::nothrow) unsigned char[static_cast<std::size_t>(size)]();
  if (!array) return;
  if (data && size > 0) std::memcpy(array, data, static_cast<std::size_t>(size));
  m_pData = array;
  m_DataSize = size;
}

void cl_BlobProperty::ReleaseData() {
  delete[] m_pData;
  m_pData = nullptr;
  m_DataSize = 0;
}

bool cl_BlobProperty::Save(cl_SerializeStream& stream) {
  cl_Serializeable::Save(stream);
  stream << m_DataSize;
  return stream.WriteBuffer(m_pData, m_DataSize) == m_DataSize;
}

bool cl_BlobProperty::Load(cl_SerializeStream& stream) {
  cl_Serializeable::Load(stream);
  ReleaseData();
  int size = 0;
  stream >> size;
  // The size comes from the data: it is checked against what the stream
  // still holds before anything is allocated for it.
  if (!stream.CheckSize(size, "blob data")) return false;
  auto* array = new (std::nothrow) unsigned char[static_cast<std::size_t>(size)];
  if (!array) return false;
  if (stream.ReadBuffer(array, size) != size) {
    // Never keep a partly filled array: its tail would be uninitialised memory.
    delete[] array;
    return false;
  }
  m_pData = array;
  m_DataSize = size;
  return true;
}

bool cl_BlobProperty::Set(cl_Property const& other) {
  auto const* p = detail::Exactly<cl_BlobProperty>(&other);
  if (!p || !p->m_pData) return false;
  if (p == this) return true;
  // The new array is filled before the old one goes, so a failed allocation
  // changes nothing.
  auto* array = new (std::nothrow) unsigned char[static_cast<std::size_t>(p->m_DataSize)];
  if (!array) return false;
  if (p->m_DataSize > 0) {
    std::memcpy(array, p->m_pData, static_cast<std::size_t>(p->m_DataSize));
  }
  delete[] m_pData;
  m_pData = array;
  m_DataSize = p->m_DataSize;
  return true;
}

cl_Property* cl_BlobProperty::CloneProperty() const {
  auto* clone = new (std::nothrow) cl_BlobProperty(m_pPropertyID, m_pData, m_DataSize);
  return clone;
}

}  // namespace orvan::kernel
