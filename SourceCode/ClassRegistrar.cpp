// The class records and the registry that files them: storage, the filing of
// the library's own records ahead of everything else, lookups by name and by
// registration ID, creation by name and interface resolution, CleanUp and the
// filing again at the next InitLib. Declared in base.h beside cl_Root.
#include "ClassRegistrar_p.h"
#include "Serialize/AutoSerialize.h"
#include "base.h"
#include "classrecords_p.h"
#include "containers/Hash_p.h"
#include "containers/ProbeTable_p.h"
#include "debug.h"

#if __has_include(<cxxabi.h>)
// The Itanium C++ ABI's demangler (GCC, Clang); elsewhere type names are
// already readable.
#include <cxxabi.h>
#define ORVAN_HAVE_CXXABI_DEMANGLE 1
#endif

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace orvan {

namespace {

// What the registry keeps through CleanUp so that the next InitLib can file
// it all again: the records of every class still loaded, in the order of
// their filing (which gives back the same registration IDs), and the member
// descriptors that CleanUp took from them. Records are filed once, when
// their module loads, and never again by themselves, so nothing else could
// bring them back.
//
// A record's destructor withdraws it, and that may run at static teardown
// after every other static of the library is gone: this is never destroyed.
struct st_KeptRecords {
  std::vector<st_ObjectCreateStruct*> records;
  std::unordered_map<st_ObjectCreateStruct const*, std::vector<kernel::cl_AutoSerialize*>> members;
  // Between CleanUp and the next InitLib: a record that registers then waits
  // in `records`, so that no class is found by name until InitLib, and the
  // library's own records are filed first again, at their fixed IDs.
  bool stopped = false;
};

constinit st_KeptRecords* g_pKept = nullptr;

st_KeptRecords& Kept() {
  if (!g_pKept) g_pKept = new st_KeptRecords;
  return *g_pKept;
}

void DeleteMembers(std::vector<kernel::cl_AutoSerialize*>& members) {
  for (kernel::cl_AutoSerialize* member : members) delete member;
  std::vector<kernel::cl_AutoSerialize*>().swap(members);
}

}  // namespace

// ---------------------------------------------------------------------------
// st_ObjectCreateStruct

st_ObjectCreateStruct::st_ObjectCreateStruct(char const* className, t_CreateFunc createFunc,
                                             st_ObjectCreateStruct* parent, unsigned int version,
                                             std::type_info const* classType)
    : st_ObjectCreateStruct(st_LibraryRecord(), className, createFunc, parent, version, classType) {
  Register();
}

st_ObjectCreateStruct::st_ObjectCreateStruct()
    : m_ClassName("<unknown class>"),
      m_pCreateFunc(nullptr),
      m_pParentStruct(nullptr),
      m_Version(0),
      m_RegistrationID(0),
      m_pClassType(nullptr) {}

// The record's module is going: it must never be filed again, and the
// descriptors that CleanUp kept for it go now, while their code is loaded.
st_ObjectCreateStruct::~st_ObjectCreateStruct() {
  if (!g_pKept) return;
  auto& records = g_pKept->records;
  // Records go in the reverse order of their construction: search from the end.
  auto const kept = std::find(records.rbegin(), records.rend(), this);
  if (kept != records.rend()) records.erase(std::next(kept).base());
  auto const members = g_pKept->members.find(this);
  if (members != g_pKept->members.end()) {
    DeleteMembers(members->second);
    g_pKept->members.erase(members);
  }
}

void st_ObjectCreateStruct::Register() { cl_ClassRegistrar::Register(this); }

namespace {
// The precondition of every call that takes a class name. A null name is a
// caller's mistake, not an unknown class: it is reported, naming the call,
// and the call then answers as for an unknown name.
bool HasName(char const* name, char const* call) {
  if (name) return true;
  std::string const text = std::string(call) + " : the class name is null";
  ReportAssertion(text.c_str(), __FILE__, __LINE__);
  return false;
}
}  // namespace

unsigned int st_ObjectCreateStruct::GetClassNameHash(char const* name) {
  if (!HasName(name, "st_ObjectCreateStruct::GetClassNameHash")) return 0;
  std::uint32_t hash = 0;
  std::uint32_t position = 1;
  for (; *name; ++name, ++position) {
    // The byte is taken as signed on every platform, whatever the signedness
    // of plain char: stored streams and property IDs depend on it.
    // NOLINTNEXTLINE(bugprone-signed-char-misuse)
    auto const value = static_cast<std::int32_t>(static_cast<signed char>(*name));
    hash += static_cast<std::uint32_t>(value) * position;
  }
  return hash;
}

// ---------------------------------------------------------------------------
// cl_ClassRegistrar

namespace {

// The lookup index beside the class map: an open-addressed table of the filed
// records by class-name hash, so that a lookup by name reads one or two
// neighbouring slots instead of walking the ordered map's tree. Names are
// unique in the registry, so the order among records of one hash, which the
// class map keeps, does not matter here. The hash of a slot is kept beside
// its record, so that only a record of the same hash has its name compared.
struct st_NameSlot {
  std::uint32_t hash = 0;
  st_ObjectCreateStruct* record = nullptr;
};

struct st_NameKey {
  char const* name;
  std::uint32_t hash;
};

struct st_NameTraits {
  using t_Slot = st_NameSlot;
  using t_Key = st_NameKey;
  static constexpr std::size_t kFirstSlots = 64;
  // The class-name hash is a weighted byte sum whose values of similar names
  // lie close together; a multiplication spreads them over the table.
  static std::size_t Spread(std::uint32_t hash) {
    return static_cast<std::size_t>((hash * kernel::detail::kGoldenRatio32) >> 7);
  }
  static std::size_t Hash(st_NameKey key) { return Spread(key.hash); }
  static std::size_t HashOf(st_NameSlot const& slot) { return Spread(slot.hash); }
  static bool IsFilled(st_NameSlot const& slot) { return slot.record != nullptr; }
  static bool Matches(st_NameSlot const& slot, st_NameKey key) {
    return slot.hash == key.hash && std::strcmp(slot.record->m_ClassName, key.name) == 0;
  }
};

class cl_NameIndex {
 public:
  st_ObjectCreateStruct* Find(char const* name, std::uint32_t hash) const {
    st_NameSlot const* const slot = t_Table::Find(m_Slots, {name, hash});
    return slot ? slot->record : nullptr;
  }

  /// Requires that no filed record has the record's name.
  void Insert(st_ObjectCreateStruct* record, std::uint32_t hash) {
    t_Table::Insert(m_Slots, m_Count, {record->m_ClassName, hash}) = {hash, record};
  }

  void Clear() { t_Table::Clear(m_Slots, m_Count); }

 private:
  using t_Table = kernel::detail::cl_ProbeTable<st_NameTraits>;
  std::vector<st_NameSlot> m_Slots;
  std::size_t m_Count = 0;
};

struct st_Registry {
  // A host that never calls ExitLib still gets the index entries, and the
  // automatic member descriptors of the library's own classes, back when the
  // registry goes at static teardown. The library's records are constant-
  // initialised, so they outlive the registry; a host's record may already
  // be gone by then, and its descriptors are the host's to free (ExitLib).
  ~st_Registry() {
    for (auto& entry : interfaceMap) delete entry.second;
    for (auto& entry : classMap) {
      st_ObjectCreateStruct& record = *entry.second;
      if (record.m_RegistrationID >= detail::kLibraryRecordCount) continue;
      for (kernel::cl_AutoSerialize* member : record.m_AutoSerializeMembers) delete member;
      record.m_AutoSerializeMembers.clear();
    }
  }

  cl_ClassRegistrar::t_ClassMap classMap;
  cl_ClassRegistrar::t_InterfaceMap interfaceMap;
  std::vector<st_ObjectCreateStruct*> registrationList;
  cl_NameIndex byName;
};

st_Registry& Storage() {
  static st_Registry registry;
  return registry;
}

st_ObjectCreateStruct* FindIn(st_Registry const& registry, char const* name) {
  return registry.byName.Find(name, st_ObjectCreateStruct::GetClassNameHash(name));
}

void File(st_ObjectCreateStruct* record) {
  st_Registry& registry = Storage();
  if (!record->m_ClassName) {
    ReportAssertion("cl_ClassRegistrar : A class record without a name is ignored", __FILE__,
                    __LINE__);
    return;
  }
  if (st_ObjectCreateStruct const* const filed = FindIn(registry, record->m_ClassName)) {
    // Which record keeps the name depends on the order of static
    // initialisation, and every save that names the class loads as that one:
    // worth a report, even though it usually comes before a host could
    // install its handler (the default one writes to stderr).
    if (filed != record) {
      std::string const text = std::string("cl_ClassRegistrar : Class '") + record->m_ClassName +
                               "' is registered twice; the second record is ignored";
      ReportAssertion(text.c_str(), __FILE__, __LINE__);
    }
    return;
  }

  auto* entry = new cl_ClassRegistrar::st_InterfaceStruct{record->m_pParentStruct, record};
  // multimap::insert places a new element after all elements with the same
  // key, which keeps children and hash collisions in registration order.
  registry.interfaceMap.insert({reinterpret_cast<std::uintptr_t>(record->m_pParentStruct), entry});
  std::uint32_t const hash = st_ObjectCreateStruct::GetClassNameHash(record->m_ClassName);
  registry.classMap.insert({hash, record});
  registry.byName.Insert(record, hash);

  record->m_RegistrationID = static_cast<std::uint32_t>(registry.registrationList.size());
  registry.registrationList.push_back(record);
  Kept().records.push_back(record);
}

// The registry as everyone sees it: the library's own records are always filed
// first, whichever record or lookup comes first.
st_Registry& Registry() {
  // A function-local static's initialisation runs once, on any thread, and
  // costs every later call one load of its guard.
  static bool const loaded = (detail::LoadLibraryRecords(&File), true);
  static_cast<void>(loaded);
  return Storage();
}

}  // namespace

cl_ClassRegistrar::t_ClassMap& cl_ClassRegistrar::GetClassMap() { return Registry().classMap; }

cl_ClassRegistrar::t_InterfaceMap& cl_ClassRegistrar::GetInterfaceMap() {
  return Registry().interfaceMap;
}

std::vector<st_ObjectCreateStruct*>& cl_ClassRegistrar::GetRegistrationList() {
  return Registry().registrationList;
}

void cl_ClassRegistrar::Register(st_ObjectCreateStruct* record) {
  Registry();
  if (g_pKept && g_pKept->stopped) {
    auto& records = g_pKept->records;
    if (std::find(records.begin(), records.end(), record) == records.end()) {
      records.push_back(record);
    }
    return;
  }
  File(record);
}

st_ObjectCreateStruct* cl_ClassRegistrar::FindCreateStruct(char const* name) {
  if (!HasName(name, "cl_ClassRegistrar::FindCreateStruct")) return nullptr;
  return FindIn(Registry(), name);
}

bool cl_ClassRegistrar::IsRegistered(char const* name) {
  return HasName(name, "cl_ClassRegistrar::IsRegistered") && FindCreateStruct(name) != nullptr;
}

cl_Root* cl_ClassRegistrar::CreateObject(char const* name) {
  if (!HasName(name, "cl_ClassRegistrar::CreateObject")) return nullptr;
  st_ObjectCreateStruct const* record = FindCreateStruct(name);
  return record && record->m_pCreateFunc ? record->m_pCreateFunc() : nullptr;
}

int cl_ClassRegistrar::GetClassCount() { return static_cast<int>(GetClassMap().size()); }

st_ObjectCreateStruct* cl_ClassRegistrar::GetCreateStruct(int index) {
  auto& map = GetClassMap();
  if (index < 0 || static_cast<std::size_t>(index) >= map.size()) return nullptr;
  auto it = map.begin();
  std::advance(it, index);
  return it->second;
}

st_ObjectCreateStruct* cl_ClassRegistrar::GetCreateStructByID(unsigned int id) {
  auto const& list = GetRegistrationList();
  return id < list.size() ? list[id] : nullptr;
}

st_ObjectCreateStruct* cl_ClassRegistrar::FindInterfaceCreateStruct(char const* name) {
  if (!HasName(name, "cl_ClassRegistrar::FindInterfaceCreateStruct")) return nullptr;
  st_ObjectCreateStruct* record = FindCreateStruct(name);
  if (!record) return nullptr;
  if (record->m_pCreateFunc) return record;
  int depth = 0;
  return FindRecursiveImplementation(&GetInterfaceMap(), record, depth);
}

cl_Root* cl_ClassRegistrar::CreateInterface(char const* name) {
  if (!HasName(name, "cl_ClassRegistrar::CreateInterface")) return nullptr;
  st_ObjectCreateStruct const* record = FindInterfaceCreateStruct(name);
  return record && record->m_pCreateFunc ? record->m_pCreateFunc() : nullptr;
}

st_ObjectCreateStruct* cl_ClassRegistrar::FindRecursiveImplementation(t_InterfaceMap* index,
                                                                      st_ObjectCreateStruct* record,
                                                                      int& depth) {
  st_ObjectCreateStruct* best = record;
  int bestDepth = depth;
  auto const children = index->equal_range(reinterpret_cast<std::uintptr_t>(record));
  for (auto it = children.first; it != children.second; ++it) {
    // Every branch starts one below `record`, whatever an earlier sibling found.
    int branchDepth = depth + 1;
    st_ObjectCreateStruct* found =
        FindRecursiveImplementation(index, it->second->m_pCreateStruct, branchDepth);
    if (!found) continue;
    if (branchDepth > bestDepth) {
      best = found;
      bestDepth = branchDepth;
    } else if (branchDepth == bestDepth) {
      ORVAN_ASSERT_MSG(false, "cl_ClassRegistrar : Two implementations of the same depth. ");
    }
  }
  depth = bestDepth;
  return best->m_pCreateFunc ? best : nullptr;
}

void cl_ClassRegistrar::CleanUp() {
  auto& index = GetInterfaceMap();
  for (auto& entry : index) delete entry.second;
  index.clear();

  // The member lists are built once per class and process (the classes'
  // InitAutoSerialize keep their own flags), so the descriptors are kept for
  // the next InitLib rather than deleted: without them a class would save
  // and load none of its automatic members again.
  st_KeptRecords& kept = Kept();
  auto& map = GetClassMap();
  for (auto& entry : map) {
    auto& members = entry.second->m_AutoSerializeMembers;
    if (!members.empty()) {
      auto& keep = kept.members[entry.second];
      keep.insert(keep.end(), members.begin(), members.end());
    }
    std::vector<kernel::cl_AutoSerialize*>().swap(members);
  }
  map.clear();
  Registry().byName.Clear();

  std::vector<st_ObjectCreateStruct*>().swap(GetRegistrationList());
  kept.stopped = true;
}

namespace detail {

namespace {
std::string ReadableName(std::type_info const& type) {
#if defined(ORVAN_HAVE_CXXABI_DEMANGLE)
  int status = 0;
  char* const plain = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  if (status == 0 && plain) {
    std::string result(plain);
    std::free(plain);
    return result;
  }
  std::free(plain);
#endif
  return type.name();
}
}  // namespace

void ReportClassWithoutOwnRecord(std::type_info const& type, st_ObjectCreateStruct const& record) {
  // Saves may run on several threads, each with a stream of its own.
  static std::mutex lock;
  static std::set<std::type_index> reported;
  {
    std::lock_guard<std::mutex> const held(lock);
    if (!reported.insert(std::type_index(type)).second) return;
  }
  std::string const text = "cl_ClassRegistrar : Class '" + ReadableName(type) +
                           "' has no class record of its own; it is saved as '" +
                           (record.m_ClassName ? record.m_ClassName : "") +
                           "' and loads as one, without the members it adds";
  ReportAssertion(text.c_str(), __FILE__, __LINE__);
}

void FileClassRecordsAgain() {
  Registry();
  if (!g_pKept || !g_pKept->stopped) return;
  g_pKept->stopped = false;
  std::vector<st_ObjectCreateStruct*> records;
  records.swap(g_pKept->records);  // File enters each filed record again
  for (st_ObjectCreateStruct* record : records) {
    auto const kept = g_pKept->members.find(record);
    if (kept != g_pKept->members.end()) {
      // A list is empty here unless it was built while the registry was
      // stopped; then it is the whole list already, and the kept one goes.
      if (record->m_AutoSerializeMembers.empty()) {
        record->m_AutoSerializeMembers.swap(kept->second);
      } else {
        DeleteMembers(kept->second);
      }
      g_pKept->members.erase(kept);
    }
    File(record);
  }
}

}  // namespace detail

}  // namespace orvan
