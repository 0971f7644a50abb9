#include "Property/Property.h"

#include "Property/PropertyHelpers_p.h"
#include "Property/ScalarProperty.h"
#include "Serialize/SerialClass.h"
#include "Serialize/SerializeStream.h"
#include "debug.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvan::kernel {

// ---------------------------------------------------------------------------
// cl_PropertyID

bool cl_PropertyID::ms_AutoSerializeInit = false;

cl_Root* cl_PropertyID::CreateInstance() { return new cl_PropertyID; }

cl_PropertyID::cl_PropertyID() : m_HashKey(0), m_Sequence(0) {}

cl_PropertyID::cl_PropertyID(char const* name)
    : m_Name(name), m_HashKey(GenerateHashKey(name)), m_Sequence(0) {}

cl_PropertyID::cl_PropertyID(char const* name, int hashKey, std::uint32_t sequence)
    : m_Name(name), m_HashKey(hashKey), m_Sequence(sequence) {}

// The sequence is the identity of an interned identifier, never copied: two
// identifiers with one sequence would be one key to a map and still compare
// unequal as pointers.
cl_PropertyID::cl_PropertyID(cl_PropertyID const& other)
    : cl_Serializeable(other), m_Name(other.m_Name), m_HashKey(other.m_HashKey), m_Sequence(0) {}

cl_PropertyID& cl_PropertyID::operator=(cl_PropertyID const& other) {
  cl_Serializeable::operator=(other);
  m_Name = other.m_Name;
  m_HashKey = other.m_HashKey;
  return *this;
}

cl_PropertyID::~cl_PropertyID() = default;

cl_PropertyID const* cl_PropertyID::InternedOfName() const {
  char const* const name = m_Name.GetBuffer();
  cl_PropertyIDFactory* const factory = cl_PropertyIDFactory::GetInstance();
  if (m_Sequence != 0 || !name) return factory->GetPropertyID(name);
  // Checked on every use: the name may have been loaded or assigned again
  // since the answer was remembered. Interned names hold no zero byte.
  if (m_pInterned && std::strcmp(m_pInterned->GetName().GetBuffer(), name) == 0) {
    return m_pInterned;
  }
  m_pInterned = factory->GetPropertyID(name);
  return m_pInterned;
}

st_ObjectCreateStruct const* cl_PropertyID::GetCreateStruct() const { return &m_cs; }

int cl_PropertyID::GenerateHashKey(char const* name) {
  if (!name) return 0;
  return static_cast<int>(st_ObjectCreateStruct::GetClassNameHash(name));
}

void cl_PropertyID::InitAutoSerialize() {
  if (ms_AutoSerializeInit) return;
  cl_Serializeable::InitAutoSerialize();
  ms_AutoSerializeInit = true;
  auto& list = m_cs.m_AutoSerializeMembers;
  RegisterAutoSerializeable(list, &m_Name, "m_Name");
  RegisterAutoSerializeable(list, &m_HashKey, "m_HashKey");
}

ORVAN_DETAIL_AUTO_PASSES(cl_PropertyID, cl_Serializeable)

// ---------------------------------------------------------------------------
// cl_Property

namespace {

// True, with `out` set to its reading, when `p` is exactly of the number
// class `Number`.
template <class Number, class Out>
bool ReadExactNumber(cl_Property const& p, Out& out) {
  auto const* q = detail::Exactly<Number>(p);
  if (q) out = detail::NumberReading<Out>(q->GetValue());
  return q != nullptr;
}

// The base getters decide by exact class, so that a class derived from a
// scalar class answers false unless it overrides them itself. A number class
// reads as its own getter does; a string class only when its text is such a
// number.
template <class Out>
bool ScalarReading(cl_Property const& p, Out& out) {
  if (ReadExactNumber<cl_IntProperty>(p, out) || ReadExactNumber<cl_FloatProperty>(p, out) ||
      ReadExactNumber<cl_BoolProperty>(p, out)) {
    return true;
  }
  if (auto const* q = detail::Exactly<cl_StringProperty>(p)) {
    return detail::ReadNumberText(q->GetValue(), out);
  }
  if (auto const* q = detail::Exactly<cl_UnicodeStringProperty>(p)) {
    return detail::ReadNumberText(q->GetValue(), out);
  }
  return false;
}

// The text getters answer only for exactly the string class of their width.
template <class TextProperty, class Text>
bool CopyText(cl_Property const& p, Text& out) {
  auto const* q = detail::Exactly<TextProperty>(p);
  if (q) out = q->GetValue();
  return q != nullptr;
}

template <class TextProperty>
auto TextBuffer(cl_Property const& p) {
  auto const* q = detail::Exactly<TextProperty>(p);
  return q ? q->GetValue().GetBuffer() : nullptr;
}

}  // namespace

cl_Root* cl_Property::CreateInstance() { return new cl_Property; }

cl_Property::cl_Property() : m_pPropertyID(nullptr) {}

cl_Property::cl_Property(char const* name)
    : m_pPropertyID(cl_PropertyIDFactory::GetInstance()->GetPropertyID(name)) {}

cl_Property::cl_Property(cl_PropertyID const* id) : m_pPropertyID(id) {}

cl_Property::cl_Property(cl_Property const& other) = default;

cl_Property& cl_Property::operator=(cl_Property const& other) = default;

cl_Property::~cl_Property() = default;

st_ObjectCreateStruct const* cl_Property::GetCreateStruct() const { return &m_cs; }

cl_String const* cl_Property::GetName() const {
  return m_pPropertyID ? &m_pPropertyID->GetName() : nullptr;
}

bool cl_Property::IsInteger() const {
  if (detail::Exactly<cl_IntProperty>(*this)) return true;
  if (auto const* p = detail::Exactly<cl_FloatProperty>(*this)) {
    float const value = p->GetValue();
    return std::ceil(value) == value;
  }
  if (auto const* p = detail::Exactly<cl_StringProperty>(*this)) return p->GetValue().IsInteger();
  if (auto const* p = detail::Exactly<cl_UnicodeStringProperty>(*this))
    return p->GetValue().IsInteger();
  return false;
}

bool cl_Property::IsFloat() const {
  if (detail::Exactly<cl_IntProperty>(*this) || detail::Exactly<cl_FloatProperty>(*this))
    return true;
  if (auto const* p = detail::Exactly<cl_StringProperty>(*this)) return p->GetValue().IsFloat();
  if (auto const* p = detail::Exactly<cl_UnicodeStringProperty>(*this))
    return p->GetValue().IsFloat();
  return false;
}

bool cl_Property::Set(cl_Property const&) { return false; }

bool cl_Property::GetValueInt(int& out) const { return ScalarReading(*this, out); }

bool cl_Property::GetValueFloat(float& out) const { return ScalarReading(*this, out); }

bool cl_Property::GetValueString(cl_String& out) const {
  return CopyText<cl_StringProperty>(*this, out);
}

char const* cl_Property::GetValueString() const { return TextBuffer<cl_StringProperty>(*this); }

bool cl_Property::GetValueUnicodeString(cl_UnicodeString& out) const {
  return CopyText<cl_UnicodeStringProperty>(*this, out);
}

unsigned short const* cl_Property::GetValueUnicodeString() const {
  // A narrow string property gets null too: its bytes are not 16-bit text,
  // and a converted copy would need storage that outlives this call and
  // follows every change of the text. cl_UnicodeStringProperty::Set then
  // falls back to the number readings for it.
  return TextBuffer<cl_UnicodeStringProperty>(*this);
}

bool cl_Property::Value2String(cl_String&) const { return false; }

bool cl_Property::String2Value(cl_String const&) { return false; }

bool cl_Property::Value2UnicodeString(cl_UnicodeString&) const { return false; }

bool cl_Property::UnicodeString2Value(cl_UnicodeString const&) { return false; }

cl_Property* cl_Property::CloneProperty() const { return nullptr; }

bool cl_Property::operator==(cl_Property const*) const { return false; }

}  // namespace orvan::kernel
