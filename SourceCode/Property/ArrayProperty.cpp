#include "Property/ArrayProperty.h"

#include "Property/ListStream_p.h"
#include "Property/PropertyHelpers_p.h"
#include "Serialize/SerializeStream.h"

#include <new>
#include <utility>

namespace orvan::kernel {

// ---------------------------------------------------------------------------
// cl_FloatArrayProperty

cl_Root* cl_FloatArrayProperty::CreateInstance() { return new cl_FloatArrayProperty; }

cl_FloatArrayProperty::cl_FloatArrayProperty() = default;

cl_FloatArrayProperty::cl_FloatArrayProperty(char const* name, std::vector<float> values)
    : cl_Property(name), m_Values(std::move(values)) {}

cl_FloatArrayProperty::cl_FloatArrayProperty(cl_PropertyID const* id, std::vector<float> values)
    : cl_Property(id), m_Values(std::move(values)) {}

st_ObjectCreateStruct const* cl_FloatArrayProperty::GetCreateStruct() const { return &m_cs; }

bool cl_FloatArrayProperty::Save(cl_SerializeStream& stream) {
  detail::SaveList(stream, m_Values);
  return true;
}

bool cl_FloatArrayProperty::Load(cl_SerializeStream& stream) {
  return detail::LoadList(stream, m_Values, "float array values");
}

bool cl_FloatArrayProperty::Set(cl_Property const& other) {
  auto const* p = detail::Exactly<cl_FloatArrayProperty>(&other);
  if (!p) return false;
  if (p != this) m_Values = p->m_Values;
  return true;
}

bool cl_FloatArrayProperty::Value2String(cl_String& out) const {
  out.Format(128, "std::vector<float> [ 1 ... %d ]", static_cast<int>(m_Values.size()));
  return true;
}

cl_Property* cl_FloatArrayProperty::CloneProperty() const {
  return detail::CloneWith<cl_FloatArrayProperty>(m_pPropertyID, m_Values);
}

bool cl_FloatArrayProperty::operator==(cl_Property const* other) const {
  auto const* p = detail::Exactly<cl_FloatArrayProperty>(other);
  return p && p->m_Values == m_Values;
}

bool cl_FloatArrayProperty::SetValue(std::vector<float> values) {
  m_Values = std::move(values);
  return true;
}

// ---------------------------------------------------------------------------
// cl_StringArrayProperty

cl_Root* cl_StringArrayProperty::CreateInstance() { return new cl_StringArrayProperty; }

cl_StringArrayProperty::cl_StringArrayProperty() = default;

cl_StringArrayProperty::cl_StringArrayProperty(char const* name, std::vector<cl_String> values)
    : cl_Property(name), m_Values(std::move(values)) {}

cl_StringArrayProperty::cl_StringArrayProperty(cl_PropertyID const* id,
                                               std::vector<cl_String> values)
    : cl_Property(id), m_Values(std::move(values)) {}

st_ObjectCreateStruct const* cl_StringArrayProperty::GetCreateStruct() const { return &m_cs; }

bool cl_StringArrayProperty::Save(cl_SerializeStream& stream) {
  detail::SaveList(stream, m_Values);
  return true;
}

bool cl_StringArrayProperty::Load(cl_SerializeStream& stream) {
  return detail::LoadList(stream, m_Values, "string array values");
}

bool cl_StringArrayProperty::Set(cl_Property const& other) {
  auto const* p = detail::Exactly<cl_StringArrayProperty>(&other);
  if (!p) return false;
  if (p != this) m_Values = p->m_Values;
  return true;
}

bool cl_StringArrayProperty::Value2String(cl_String& out) const {
  out.Format(128, "std::vector<cl_String> [ 1 ... %d ]", static_cast<int>(m_Values.size()));
  return true;
}

cl_Property* cl_StringArrayProperty::CloneProperty() const {
  return detail::CloneWith<cl_StringArrayProperty>(m_pPropertyID, m_Values);
}

bool cl_StringArrayProperty::operator==(cl_Property const* other) const {
  auto const* p = detail::Exactly<cl_StringArrayProperty>(other);
  return p && p->m_Values == m_Values;
}

bool cl_StringArrayProperty::SetValue(std::vector<cl_String> values) {
  m_Values = std::move(values);
  return true;
}

}  // namespace orvan::kernel
