#include "Property/Property.h"

#include "Property/PropertyHelpers_p.h"
#include "Property/ScalarProperty.h"
#include "Serialize/SerialClass.h"
#include "Serialize/SerializeStream.h"
#include "debug.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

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
// cl_PropertyIDFactory

cl_PropertyIDFactory* cl_PropertyIDFactory::g_pFactory = nullptr;

namespace {

// The names of the numbers 0 to 99, so that naming properties by small
// indices costs no formatting.
constexpr char kSmallNumbers[100][3] = {
    "0",  "1",  "2",  "3",  "4",  "5",  "6",  "7",  "8",  "9",  "10", "11", "12", "13", "14",
    "15", "16", "17", "18", "19", "20", "21", "22", "23", "24", "25", "26", "27", "28", "29",
    "30", "31", "32", "33", "34", "35", "36", "37", "38", "39", "40", "41", "42", "43", "44",
    "45", "46", "47", "48", "49", "50", "51", "52", "53", "54", "55", "56", "57", "58", "59",
    "60", "61", "62", "63", "64", "65", "66", "67", "68", "69", "70", "71", "72", "73", "74",
    "75", "76", "77", "78", "79", "80", "81", "82", "83", "84", "85", "86", "87", "88", "89",
    "90", "91", "92", "93", "94", "95", "96", "97", "98", "99"};

// Guards the factory's index. Constant-initialised, so that a static
// initialiser of any module that interns a name finds it ready, and trivially
// destroyed in practice, so that interning from a late static destructor
// does not meet a dead lock (the identifiers themselves are gone by then
// anyway, see Property.h).
constinit std::mutex g_IndexLock;

}  // namespace

cl_PropertyIDFactory::cl_PropertyIDFactory() = default;

cl_PropertyIDFactory::~cl_PropertyIDFactory() {
  // Outright deletion, not a release: the factory's reference is the one that
  // keeps every identifier alive, and holders elsewhere take none.
  for (auto& entry : m_IDMap) {
    delete entry.second;
    entry.second = nullptr;
  }
}

cl_PropertyIDFactory* cl_PropertyIDFactory::GetInstance() {
  // Function-local statics: the factory is constructed once under the
  // compiler's guard and destroyed with the library's static objects. The one
  // store into g_pFactory happens inside the guarded initialisation, and
  // callers read the guarded pointer, never g_pFactory, so that first calls
  // on several threads at once neither race nor construct twice.
  static cl_PropertyIDFactory* const instance = [] {
    static cl_PropertyIDFactory factory;
    g_pFactory = &factory;
    return &factory;
  }();
  return instance;
}

char const* cl_PropertyIDFactory::NameOfClass() const { return "cl_PropertyIDFactory"; }

char const* cl_PropertyIDFactory::NameOfBaseClass() const { return "cl_Root"; }

namespace {

// FNV-1a over the name's bytes, then a final mix so that the low bits, which
// pick the slot, depend on every byte.
std::uint64_t HashName(char const* name) {
  std::uint64_t hash = 0xCBF29CE484222325ull;
  for (auto const* p = reinterpret_cast<unsigned char const*>(name); *p; ++p) {
    hash = (hash ^ *p) * 0x100000001B3ull;
  }
  hash ^= hash >> 33;
  hash *= 0xFF51AFD7ED558CCDull;
  hash ^= hash >> 33;
  return hash;
}

constexpr std::size_t kFirstNameSlots = 64;

}  // namespace

cl_PropertyID* cl_PropertyIDFactory::FindByName(char const* name, std::uint64_t nameHash) const {
  if (m_NameIndex.empty()) return nullptr;
  std::size_t const mask = m_NameIndex.size() - 1;
  for (std::size_t i = static_cast<std::size_t>(nameHash) & mask;; i = (i + 1) & mask) {
    st_NameSlot const& slot = m_NameIndex[i];
    if (!slot.m_pID) return nullptr;
    if (slot.m_NameHash == nameHash && std::strcmp(slot.m_pID->GetName().GetBuffer(), name) == 0)
      return slot.m_pID;
  }
}

void cl_PropertyIDFactory::IndexByName(cl_PropertyID* id, std::uint64_t nameHash) {
  if ((m_NameCount + 1) * 2 > m_NameIndex.size()) {
    std::vector<st_NameSlot> old(std::max(kFirstNameSlots, m_NameIndex.size() * 2));
    old.swap(m_NameIndex);
    std::size_t const mask = m_NameIndex.size() - 1;
    for (st_NameSlot const& entry : old) {
      if (!entry.m_pID) continue;
      std::size_t i = static_cast<std::size_t>(entry.m_NameHash) & mask;
      while (m_NameIndex[i].m_pID) i = (i + 1) & mask;
      m_NameIndex[i] = entry;
    }
  }
  std::size_t const mask = m_NameIndex.size() - 1;
  std::size_t i = static_cast<std::size_t>(nameHash) & mask;
  while (m_NameIndex[i].m_pID) i = (i + 1) & mask;
  m_NameIndex[i] = st_NameSlot{nameHash, id};
  ++m_NameCount;
}

cl_PropertyID const* cl_PropertyIDFactory::GetPropertyID(char const* name) {
  ORVAN_ASSERT_MSG(name != nullptr, "Name");
  if (!name) return nullptr;

  std::uint64_t const nameHash = HashName(name);
  // One lock for lookup and insertion: a lookup beside an insertion would
  // read a table that is being regrown, and two insertions of one name
  // would make two identifiers for it.
  std::lock_guard<std::mutex> const hold(g_IndexLock);
  // The name index holds exactly the identifiers of m_IDMap, so a name it
  // lacks is under no key of m_IDMap either.
  if (cl_PropertyID* known = FindByName(name, nameHash)) return known;

  // The sequence counts the identifiers made so far, all of them in the
  // index; 0 stays the mark of an identifier that is not interned.
  if (m_NameCount >= std::numeric_limits<std::uint32_t>::max()) return nullptr;
  auto const sequence = static_cast<std::uint32_t>(m_NameCount + 1);
  int const hashKey = cl_PropertyID::GenerateHashKey(name);
  auto* id = new (std::nothrow) cl_PropertyID(name, hashKey, sequence);
  if (!id) return nullptr;
  // multimap::insert without a hint places the new entry after those already
  // under the key, so colliding names keep their creation order.
  m_IDMap.insert({hashKey, id});
  IndexByName(id, nameHash);
  id->AddRef(nullptr);
  return id;
}

cl_PropertyID const* cl_PropertyIDFactory::GetPropertyID(int number) {
  if (number >= 0 && number < 100) return GetPropertyID(kSmallNumbers[number]);
  // The longest int text, its minus sign and the terminator.
  char text[12];
  auto const result = std::to_chars(text, text + sizeof text - 1, number);
  *result.ptr = '\0';
  return GetPropertyID(text);
}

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
