/*
 * Links a property to a property map through a plain pointer and forwards lookups by name or
 * identifier to it. Neither construction nor Set copies the map, so changes to it show through
 * each property that refers to it.
 */
#include "Property/PropMapProperty.h"

#include "Property/PropertyMap.h"
#include "debug.h"

namespace orvan::kernel {

cl_Root* cl_PropMapProperty::CreateInstance() { return new cl_PropMapProperty; }

cl_PropMapProperty::cl_PropMapProperty() : m_pPropertyMap(nullptr) {}

cl_PropMapProperty::cl_PropMapProperty(char const* name, cl_PropertyMap const* map)
    : cl_Property(name), m_pPropertyMap(map) {}

cl_PropMapProperty::cl_PropMapProperty(cl_PropertyID const* id, cl_PropertyMap const* map)
    : cl_Property(id), m_pPropertyMap(map) {}

st_ObjectCreateStruct const* cl_PropMapProperty::GetCreateStruct() const { return &m_cs; }

bool cl_PropMapProperty::Set(cl_Property const& other) {
  if (!cl_Root::IsExactKindOf(other.GetCreateStruct(), &m_cs)) return false;
  // The cast relies on the exact class check above. A null map is taken over like any other.
  m_pPropertyMap = static_cast<cl_PropMapProperty const&>(other).m_pPropertyMap;
  return true;
}

cl_Property* cl_PropMapProperty::CloneProperty() { return nullptr; }

cl_Property const* cl_PropMapProperty::GetProperty(char const* name) const {
  ORVAN_ASSERT(m_pPropertyMap);
  // The null test stays beside the assertion so that a lookup without a map still ends in null.
  return m_pPropertyMap ? m_pPropertyMap->GetProperty(name) : nullptr;
}

cl_Property const* cl_PropMapProperty::GetProperty(cl_PropertyID const* id) const {
  ORVAN_ASSERT(m_pPropertyMap);
  return m_pPropertyMap ? m_pPropertyMap->GetProperty(id) : nullptr;
}

}  // namespace orvan::kernel
