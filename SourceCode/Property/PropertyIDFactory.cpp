#include "Property/PropertyIDFactory.h"

#include "Property/Property.h"
#include "containers/Hash_p.h"
#include "containers/ProbeTable_p.h"
#include "debug.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

namespace orvan::kernel {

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

// FNV-1a over the name's bytes, folded so that the low bits, which pick the
// slot, depend on every byte.
std::uint64_t HashName(char const* name) { return detail::FoldHigh64(detail::Fnv1a64(name)); }

}  // namespace

// The factory's index on the library's probe table: keyed by the name and its
// hash, the hash kept in the slot so that only a name of equal hash is compared.
struct cl_PropertyIDFactory::st_NameTraits {
  struct t_Key {
    char const* name;
    std::uint64_t hash;
  };
  using t_Slot = st_NameSlot;
  static constexpr std::size_t kFirstSlots = 64;
  static std::size_t Hash(t_Key key) { return static_cast<std::size_t>(key.hash); }
  static std::size_t HashOf(t_Slot const& slot) {
    return static_cast<std::size_t>(slot.m_NameHash);
  }
  static bool IsFilled(t_Slot const& slot) { return slot.m_pID != nullptr; }
  static bool Matches(t_Slot const& slot, t_Key key) {
    return slot.m_NameHash == key.hash &&
           std::strcmp(slot.m_pID->GetName().GetBuffer(), key.name) == 0;
  }
};

cl_PropertyID* cl_PropertyIDFactory::FindByName(char const* name, std::uint64_t nameHash) const {
  st_NameSlot const* const slot =
      detail::cl_ProbeTable<st_NameTraits>::Find(m_NameIndex, {name, nameHash});
  return slot ? slot->m_pID : nullptr;
}

void cl_PropertyIDFactory::IndexByName(cl_PropertyID* id, std::uint64_t nameHash) {
  detail::cl_ProbeTable<st_NameTraits>::Insert(
      m_NameIndex, m_NameCount, {id->GetName().GetBuffer(), nameHash}) = st_NameSlot{nameHash, id};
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

}  // namespace orvan::kernel
