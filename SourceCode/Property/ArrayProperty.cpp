/*
 * Defines the members of the float list and the string list from one macro, so an edit in its body
 * changes both classes at once. Saving and loading go through the shared list helpers, which write
 * and read the count ahead of the values. Taking a value over, cloning and comparing go through
 * helpers given the concrete class, so one list type is not mistaken for the other. Constructors
 * and SetValue receive their vector by value and move it into the member, so a caller that gives
 * up its vector pays for no element copy.
 */
#include "Property/ArrayProperty.h"

#include "Property/ListStream_p.h"
#include "Property/PropertyHelpers_p.h"
#include "Serialize/SerializeStream.h"

#include <new>
#include <utility>

namespace orvan::kernel {

// Both list classes define their members alike. `What` names the values in a
// load's report of a damaged count, `Element` spells the element type in the
// text form.
#define ORVAN_LIST_PROPERTY(Class, T, What, Element)                                              \
  cl_Root* Class::CreateInstance() { return new Class; }                                          \
  Class::Class() = default;                                                                       \
  Class::Class(char const* name, std::vector<T> values)                                           \
      : cl_Property(name), m_Values(std::move(values)) {}                                         \
  Class::Class(cl_PropertyID const* id, std::vector<T> values)                                    \
      : cl_Property(id), m_Values(std::move(values)) {}                                           \
  st_ObjectCreateStruct const* Class::GetCreateStruct() const { return &m_cs; }                   \
  bool Class::Save(cl_SerializeStream& stream) {                                                  \
    detail::SaveList(stream, m_Values);                                                           \
    return true;                                                                                  \
  }                                                                                               \
  bool Class::Load(cl_SerializeStream& stream) {                                                  \
    return detail::LoadList(stream, m_Values, What);                                              \
  }                                                                                               \
  bool Class::Set(cl_Property const& other) { return detail::TakeExact<Class>(m_Values, other); } \
  bool Class::Value2String(cl_String& out) const {                                                \
    out.Format(128, "std::vector<" Element "> [ 1 ... %d ]", static_cast<int>(m_Values.size()));  \
    return true;                                                                                  \
  }                                                                                               \
  cl_Property* Class::CloneProperty() const {                                                     \
    return detail::CloneWith<Class>(m_pPropertyID, m_Values);                                     \
  }                                                                                               \
  bool Class::operator==(cl_Property const* other) const {                                        \
    return detail::EqualExact(*this, other);                                                      \
  }                                                                                               \
  bool Class::SetValue(std::vector<T> values) {                                                   \
    m_Values = std::move(values);                                                                 \
    return true;                                                                                  \
  }

// The last two arguments have to be string literals, because the element name is joined to the
// neighbouring literals of the format string at compile time. An empty list prints as
// "std::vector<float> [ 1 ... 0 ]". Three floats are stored in 4 + 3 * 4 = 16 bytes, so the count
// check is exact for floats. The strings "ab" and "" take 4 + 6 + 4 = 14 bytes; for strings the
// check covers just the length fields, so a count may pass it and the load still fail at a later
// text.
ORVAN_LIST_PROPERTY(cl_FloatArrayProperty, float, "float array values", "float")
ORVAN_LIST_PROPERTY(cl_StringArrayProperty, cl_String, "string array values", "cl_String")

#undef ORVAN_LIST_PROPERTY

}  // namespace orvan::kernel
