#include "Property/ScalarProperty.h"

#include "Property/PropertyHelpers_p.h"
#include "Serialize/SerializeStream.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <type_traits>

namespace orvan::kernel {

namespace {

template <class V>
constexpr bool kIsText = std::is_same_v<V, cl_String> || std::is_same_v<V, cl_UnicodeString>;

// The stored value: a bool as one byte through the byte operator (a data
// stream is free to treat its bool slot differently, and saves have always
// gone through the byte one), anything else in the stream's encoding of its
// type.
template <class V>
bool StoreValue(cl_SerializeStream& stream, V const& value) {
  if constexpr (std::is_same_v<V, bool>) {
    stream << static_cast<unsigned char>(value ? 1 : 0);
  } else {
    stream << value;
  }
  return true;
}

template <class V>
bool LoadValue(cl_SerializeStream& stream, V& value) {
  if constexpr (std::is_same_v<V, bool>) {
    unsigned char byte = 0;
    stream >> byte;
    value = byte != 0;
  } else {
    stream >> value;
  }
  return true;
}

// The text another property offers to a text class through the pointer
// getter of that class's own width; null when it offers none.
template <class Text>
auto TextOffered(cl_Property const& other) {
  if constexpr (std::is_same_v<Text, cl_String>) {
    return other.GetValueString();
  } else {
    return other.GetValueUnicodeString();
  }
}

// What Set takes from a property of another class. A number class asks for
// the reading of its own kind, so an int property gets a float truncated and
// a bool property is true for any nonzero int reading (a float 0.5 reads as
// 0, so false). A text class takes the offered text, else the text of the
// int reading, else that of the float reading.
template <class V>
bool TakeFromOther(cl_Property const& other, V& value) {
  if constexpr (kIsText<V>) {
    if (auto const* text = TextOffered<V>(other)) {
      value = text;
      return true;
    }
    int number = 0;
    if (other.GetValueInt(number)) {
      value.Empty();
      value += number;
      return true;
    }
    float real = 0.0f;
    if (other.GetValueFloat(real)) {
      value.Empty();
      value += real;
      return true;
    }
    return false;
  } else if constexpr (std::is_same_v<V, float>) {
    float real = 0.0f;
    if (!other.GetValueFloat(real)) return false;
    value = real;
    return true;
  } else {
    int number = 0;
    if (!other.GetValueInt(number)) return false;
    value = static_cast<V>(number);
    return true;
  }
}

// Set: a property of exactly the same class hands over its value as it is
// (a text with every byte, zero bytes included); any other is read.
template <class Self, class V>
bool TakeOver(V& value, cl_Property const& other) {
  return detail::TakeExact<Self>(value, other) || TakeFromOther(other, value);
}

// Equality is by exact class and value, except that a bool property is only
// ever equal to an int property, by whether that is positive.
template <class Self>
bool EqualValue(Self const& self, cl_Property const* other) {
  if constexpr (std::is_same_v<Self, cl_BoolProperty>) {
    auto const* p = detail::Exactly<cl_IntProperty>(other);
    return p && (p->GetValue() > 0) == self.GetValue();
  } else {
    return detail::EqualExact(self, other);
  }
}

// The static GetValue: the value of a property of exactly the class; for
// anything else zero, false, or for the text classes (which answer a
// pointer) null.
template <class Self>
auto ValueOrNone(cl_Property& p) {
  Self const* q = detail::Exactly<Self>(p);
  using V = std::remove_cvref_t<decltype(q->GetValue())>;
  if constexpr (kIsText<V>) {
    return q ? &q->GetValue() : nullptr;
  } else {
    return q ? q->GetValue() : V();
  }
}

// The narrow text form of Value2String: "%d", "%f" (six decimals), "1 - true"
// or "0 - false", or the text itself.
template <class V>
void FormatValue(V const& value, cl_String& out) {
  if constexpr (std::is_same_v<V, bool>) {
    out = value ? "1 - true" : "0 - false";
  } else if constexpr (std::is_same_v<V, float>) {
    out.Format(64, "%f", static_cast<double>(value));
  } else if constexpr (std::is_same_v<V, int>) {
    out.Format(64, "%d", value);
  } else {
    out = value;
  }
}

}  // namespace

// The members that every scalar class defines alike, in terms of the rules
// above. `Param` is the type the constructors take the value as, `Answer` the
// type the static GetValue answers.
#define ORVAN_SCALAR_PROPERTY(Class, Param, Answer)                                           \
  cl_Root* Class::CreateInstance() { return new Class; }                                      \
  Class::Class() : m_Value() {}                                                               \
  Class::Class(char const* name, Param value) : cl_Property(name), m_Value(value) {}          \
  Class::Class(cl_PropertyID const* id, Param value) : cl_Property(id), m_Value(value) {}     \
  st_ObjectCreateStruct const* Class::GetCreateStruct() const { return &m_cs; }               \
  bool Class::Save(cl_SerializeStream& stream) { return StoreValue(stream, m_Value); }        \
  bool Class::Load(cl_SerializeStream& stream) { return LoadValue(stream, m_Value); }         \
  bool Class::Set(cl_Property const& other) { return TakeOver<Class>(m_Value, other); }       \
  cl_Property* Class::CloneProperty() const {                                                 \
    return detail::CloneWith<Class>(m_pPropertyID, m_Value);                                  \
  }                                                                                           \
  bool Class::operator==(cl_Property const* other) const { return EqualValue(*this, other); } \
  Answer Class::GetValue(cl_Property& p) { return ValueOrNone<Class>(p); }

// The narrow text form, which the number classes and cl_StringProperty share.
#define ORVAN_SCALAR_TEXT_FORM(Class)                      \
  bool Class::Value2String(cl_String& out) const {         \
    FormatValue(m_Value, out);                             \
    return true;                                           \
  }                                                        \
  bool Class::String2Value(cl_String const& text) {        \
    m_Value = detail::ParseValue<decltype(m_Value)>(text); \
    return true;                                           \
  }

// A number class: int, float or bool.
#define ORVAN_NUMBER_PROPERTY(Class, Value)  \
  ORVAN_SCALAR_PROPERTY(Class, Value, Value) \
  ORVAN_SCALAR_TEXT_FORM(Class)              \
  ORVAN_NUMBER_READINGS(Class)

ORVAN_NUMBER_PROPERTY(cl_IntProperty, int)
ORVAN_NUMBER_PROPERTY(cl_FloatProperty, float)
ORVAN_NUMBER_PROPERTY(cl_BoolProperty, bool)

ORVAN_SCALAR_PROPERTY(cl_StringProperty, cl_String const&, cl_String const*)
ORVAN_SCALAR_TEXT_FORM(cl_StringProperty)

char const* cl_StringProperty::GetValueString() const { return m_Value.GetBuffer(); }

ORVAN_SCALAR_PROPERTY(cl_UnicodeStringProperty, cl_UnicodeString const&, cl_UnicodeString const*)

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

void cl_UnicodeStringProperty::GetUnicodeString(cl_UnicodeString& out) const { out = m_Value; }

#undef ORVAN_NUMBER_PROPERTY
#undef ORVAN_SCALAR_TEXT_FORM
#undef ORVAN_SCALAR_PROPERTY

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
