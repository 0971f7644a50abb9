/*
 * Keeps the state of a chart in two texts and two lists, and moves it between memory, a stream and
 * other graphs. Save and Load walk the four members in the same order, so a change to one needs
 * the matching change in the other. Set copies all four but leaves the identifier alone, which
 * lets cloning under a new name build on it. The lookups hand out pointers into the lists, so
 * appending or loading can invalidate them.
 */
#include "Property/GraphProperty.h"

#include "Property/ListStream_p.h"
#include "Property/PropertyHelpers_p.h"
#include "Property/PropertyMember.h"
#include "Serialize/SerializeStream.h"
#include "debug.h"

#include <cstddef>
#include <new>

namespace orvan::kernel {

namespace {

// The smallest stored curve is an empty name and the count 0; the smallest
// constant an empty name and a float: 8 bytes each.
constexpr int kMinEntryBytes = 8;

}  // namespace

cl_Root* cl_GraphProperty::CreateInstance() { return new cl_GraphProperty; }

cl_GraphProperty::cl_GraphProperty() = default;

cl_GraphProperty::cl_GraphProperty(char const* name, char const* text)
    : cl_Property(name), m_Value(text) {}

cl_GraphProperty::cl_GraphProperty(cl_PropertyID const* id, char const* text)
    : cl_Property(id), m_Value(text) {}

cl_GraphProperty::cl_GraphProperty(cl_GraphProperty const& other) = default;

cl_GraphProperty& cl_GraphProperty::operator=(cl_GraphProperty const& other) = default;

cl_GraphProperty::~cl_GraphProperty() = default;

st_ObjectCreateStruct const* cl_GraphProperty::GetCreateStruct() const { return &m_cs; }

// For the text "sales", no update property, one curve "north" {1.0, 2.5} and one constant "target"
// 2.0, the sequence is: "sales", empty name, 1, "north", 2, 1.0, 2.5, 1, "target", 2.0.
bool cl_GraphProperty::Save(cl_SerializeStream& stream) {
  stream << m_Value << m_UpdateProperty;
  stream << static_cast<int>(m_AxisY.size());
  for (t_AxisDesc const& curve : m_AxisY) {
    stream << curve.m_Name;
    detail::SaveList(stream, curve.m_Values);
  }
  stream << static_cast<int>(m_ConstantY.size());
  for (t_ConstDesc const& constant : m_ConstantY) stream << constant.m_Name << constant.m_Value;
  return true;
}

bool cl_GraphProperty::Load(cl_SerializeStream& stream) {
  m_AxisY.clear();
  m_ConstantY.clear();
  // Only the lists are cleared; the two texts keep whatever the reads left in them.
  auto const fail = [this] {
    // No half-read curve or constant is left behind.
    m_AxisY.clear();
    m_ConstantY.clear();
    return false;
  };
  stream >> m_Value >> m_UpdateProperty;
  int count = 0;
  stream >> count;
  // At 8 bytes an entry, a count of 3 calls for at least 24 more bytes.
  if (!stream.CheckCount(count, kMinEntryBytes, "graph curves")) {
    return fail();
  }
  // Entries are made as their data arrives (a stream of unknown length
  // backs none of them in advance).
  m_AxisY.reserve(stream.ReservableCount(count));
  for (int i = 0; i < count; ++i) {
    // The reference stays good for this pass because the list grows only at the top of the loop.
    t_AxisDesc& curve = m_AxisY.emplace_back();
    stream >> curve.m_Name;
    if (!detail::LoadList(stream, curve.m_Values, "curve values")) {
      return fail();
    }
  }
  // Still holds the number of curves; zeroed so that it cannot pass for the number of constants.
  count = 0;
  stream >> count;
  if (!stream.CheckCount(count, kMinEntryBytes, "graph constants")) {
    return fail();
  }
  m_ConstantY.reserve(stream.ReservableCount(count));
  for (int i = 0; i < count; ++i) {
    t_ConstDesc& constant = m_ConstantY.emplace_back();
    stream >> constant.m_Name >> constant.m_Value;
    // Checked per entry, so a large count over a short stream stops at the first missing constant
    // instead of appending empty ones up to the count.
    if (stream.HasReadFailed()) return fail();
  }
  return true;
}

bool cl_GraphProperty::Set(cl_Property const& other) {
  cl_GraphProperty const* p = detail::Exactly<cl_GraphProperty>(&other);
  if (!p) return false;
  if (p == this) return true;
  m_Value = p->m_Value;
  m_UpdateProperty = p->m_UpdateProperty;
  m_AxisY = p->m_AxisY;
  m_ConstantY = p->m_ConstantY;
  return true;
}

bool cl_GraphProperty::Value2String(cl_String& out) const {
  out.Format(128, "graph: %s", m_Value.GetBuffer());
  return true;
}

cl_Property* cl_GraphProperty::CloneProperty() const {
  auto* clone = new (std::nothrow) cl_GraphProperty(*this);
  if (clone) clone->Set(*this);
  return clone;
}

cl_Property* cl_GraphProperty::CloneProperty(char const* name) const {
  auto* clone = new (std::nothrow) cl_GraphProperty(name, m_Value.GetBuffer());
  // The constructor took only the name and value text; Set adds the update property name, curves
  // and constants.
  if (clone) clone->Set(*this);
  return clone;
}

bool cl_GraphProperty::operator==(cl_Property const* other) const {
  cl_GraphProperty const* p = detail::Exactly<cl_GraphProperty>(other);
  // Floats compare by value, so a graph holding a NaN is unequal even to itself.
  return p && p->m_Value == m_Value && p->m_AxisY == m_AxisY && p->m_ConstantY == m_ConstantY;
}

bool cl_GraphProperty::SetValue(char const* text) {
  m_Value = text;
  return true;
}

void cl_GraphProperty::SetUpdateProperty(cl_FunctionMemberProperty* p) {
  ORVAN_ASSERT(p && p->GetPropertyID());
  // Still needed where a failed assertion lets execution continue.
  if (!p) return;
  cl_String const* name = p->GetName();
  if (name) m_UpdateProperty = *name;
}

void cl_GraphProperty::ClearUpdateProperty() { m_UpdateProperty.Empty(); }

void cl_GraphProperty::AddGraphY(char const* name, std::vector<float>& values) {
  m_AxisY.push_back(t_AxisDesc{name, values});
}

cl_GraphProperty::t_AxisDesc const* cl_GraphProperty::GetAxisY(int i) const {
  return detail::EntryAt(m_AxisY, i);
}

void cl_GraphProperty::AddConstantY(char const* name, float value) {
  m_ConstantY.push_back(t_ConstDesc{name, value});
}

cl_GraphProperty::t_ConstDesc const* cl_GraphProperty::GetConstantY(int i) const {
  return detail::EntryAt(m_ConstantY, i);
}

}  // namespace orvan::kernel
