#include "Core/Core.h"

#include "Core/CorePath_p.h"
#include "containers/Hash_p.h"
#include "containers/ProbeTable_p.h"
#include "debug.h"
#include "singletonmanager/SingletonManager.h"
#include "string/StringTokenizer.h"
#include "string/stringclass.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>

namespace orvan::kernel {

namespace {
// The source lines that reports of these two checks have always carried;
// tools that scan hosts' logs match on them, so they stay fixed wherever the
// code moves in this file.
constexpr int kNodeNotFoundLine = 234;  // hosts match this line
constexpr int kInvalidIDLine = 333;     // hosts match this line
}  // namespace

// Constant-initialised: a node constructed by any static initialiser finds
// either no core or a complete one.
cl_Core* cl_Core::ms_pCore = nullptr;

cl_Root* cl_Core::CreateInstance() { return new cl_Core(); }

st_ObjectCreateStruct const* cl_Core::GetCreateStruct() const { return &m_cs; }

cl_Core::cl_Core() : m_NextUniqueID(1) {
  // Current before the root exists: the root draws its identifier (1) from
  // whatever core is current.
  ms_pCore = this;
  m_pRoot = new cl_CoreNode();
}

cl_Core::~cl_Core() {
  // Every node this core releases must withdraw its identifier from this
  // core, and a node asks GetInstance for the core when it dies. So this core
  // is current for the whole teardown, also when another one was current
  // before (a node would otherwise withdraw from that other core, or, with
  // none current, make GetInstance create a new core in the middle of this
  // destructor).
  cl_Core* const previous = ms_pCore;
  ms_pCore = this;
  // The tree first: the root and every node only the tree kept alive.
  m_pRoot = nullptr;
  // Then the fast paths, front first. Each entry is gone from the table
  // before its reference goes: a dying node must never see its own entry.
  while (!m_FastPaths.empty()) {
    auto const first = m_FastPaths.begin();
    cl_SmartPointer<cl_CoreNode> const node = first->second;
    m_FastPaths.erase(first);
  }
  // Destroying the current core leaves none; destroying another one leaves
  // the current one alone.
  ms_pCore = previous == this ? nullptr : previous;
}

cl_Core* cl_Core::GetInstance() {
  if (!ms_pCore) {
    // The constructor makes the new core current.
    cl_Core* const core = new cl_Core();
    ms_pCore = core;
    cl_SingletonManager::GetInstance()->RegisterSingleton(core);
  }
  return ms_pCore;
}

void cl_Core::SetInstance(cl_Core& core) { ms_pCore = &core; }

int cl_Core::GetNextUniqueID() {
  // Every entered identifier is at most m_HighestEnteredID, so while the
  // count runs above it (until it wraps, or after a node was entered by hand
  // under an identifier yet to come) a candidate is free without a lookup.
  // Below it the candidate is looked up; each taken identifier belongs to one
  // entry, so at most size() candidates are skipped.
  for (std::size_t tried = 0; tried <= m_NodeIDCount; ++tried) {
    int const id = m_NextUniqueID;
    m_NextUniqueID = id == INT_MAX ? 1 : id + 1;
    if (id > m_HighestEnteredID || !GetNodeByID(id)) return id;
  }
  return CORENODE_INVALIDID;
}

void cl_Core::SetNextUniqueID(int id) {
  ORVAN_ASSERT(id > CORENODE_INVALIDID);
  m_NextUniqueID = id > CORENODE_INVALIDID ? id : 1;
}

cl_CoreNode* cl_Core::GetNodeByID(int id) {
  std::size_t const slot = FindIDSlot(id);
  return slot < m_NodeIDs.size() ? m_NodeIDs[slot].m_pNode : nullptr;
}

// --- Registration at a path -----------------------------------------------

bool cl_Core::RegisterNode(cl_CoreNode& node, char const* path, bool bFastPath) {
  if (!path || path[0] != '\\' || !m_pRoot) return false;
  return DoRegisterNode(*m_pRoot, node, cl_String(path + 1), bFastPath);
}

bool cl_Core::RegisterNode(cl_CoreNode& parent, cl_CoreNode& node, char const* path,
                           bool bFastPath) {
  if (path && path[0] == '\\') ++path;
  return DoRegisterNode(parent, node, cl_String(path), bFastPath);
}

bool cl_Core::DoRegisterNode(cl_CoreNode& parent, cl_CoreNode& node, cl_String const& path,
                             bool bFastPath) {
  // Held for the whole registration: `node` may arrive without an owner, or
  // with a previous parent as its only one.
  cl_SmartPointer<cl_CoreNode> const keep(&node);
  cl_CoreNode* current = &parent;
  cl_String pending;
  bool hasPending = false;

  cl_StringTokenizer<cl_String> tokens(cl_String("\\"), path, false);
  cl_String component;
  if (tokens.GetFirstToken(component) && !component.IsEmpty()) {
    do {
      if (hasPending) {
        // A missing intermediate component becomes a plain node.
        auto* created = new cl_CoreNode(pending);
        current->AddChild(*created);
        current = created;
        hasPending = false;
      }
      if (cl_CoreNode* child = current->FindChild(component)) {
        current = child;
      } else {
        pending = component;
        hasPending = true;
      }
    } while (tokens.GetNextToken(component));
  }

  if (hasPending && !pending.IsEmpty()) node.SetName(pending);
  current->AddChild(node);
  if (bFastPath) RegisterFastPath(node);
  return true;
}

// --- Fast paths -----------------------------------------------------------

bool cl_Core::RegisterFastPath(cl_CoreNode& node) {
  cl_String path;
  if (!node.GetPath(path)) return false;
  m_FastPaths.emplace(path.GetHashCode(), cl_SmartPointer<cl_CoreNode>(&node));
  return true;
}

bool cl_Core::UnregisterFastPath(cl_CoreNode& node) {
  for (auto entry = m_FastPaths.begin(); entry != m_FastPaths.end(); ++entry) {
    if (entry->second == &node) {
      // Out of the table before the reference goes (see the destructor).
      cl_SmartPointer<cl_CoreNode> const last = std::move(entry->second);
      m_FastPaths.erase(entry);
      return true;
    }
  }
  return false;
}

cl_CoreNode* cl_Core::FindNodeFastPath(char const* path) {
  if (!path) return nullptr;
  // The hash of the text as given, without a copy of it.
  auto const range = m_FastPaths.equal_range(cl_String::CalcHashCode(path));
  if (range.first == range.second) return nullptr;
  return std::prev(range.second)->second;
}

// --- Lookup by path -------------------------------------------------------

cl_CoreNode* cl_Core::FindNode(char const* path, bool bMustExist) {
  if (!path) return nullptr;
  if (cl_CoreNode* fast = FindNodeFastPath(path)) return fast;
  if (path[0] != '\\') return nullptr;
  if (!m_pRoot) return nullptr;

  cl_CoreNode* const found = detail::FollowPath(*m_pRoot, path + 1);
  ORVAN_ASSERT_AT(found || !bMustExist, "0 && \"CORE : Specified Corenode not found\"",
                  kNodeNotFoundLine);
  return found;
}

// --- Removal and teardown -------------------------------------------------

bool cl_Core::UnregisterNode(cl_CoreNode& node) {
  // The fast-path entry may hold the last reference of a node that is no
  // longer in the tree; keep the node until it is out of its parent too. A
  // node nobody holds (count 0) is left alone rather than adopted here.
  cl_SmartPointer<cl_CoreNode> keep;
  if (node.GetRefCnt() > 0) keep = &node;
  UnregisterFastPath(node);
  node.Remove();
  return true;
}

bool cl_Core::UnregisterNode(char const* path) {
  cl_CoreNode* const node = FindNode(path, false);
  if (!node) return false;
  UnregisterNode(*node);
  return true;
}

void cl_Core::OutputHierarchy(cl_String& out) {
  if (m_pRoot) m_pRoot->OutputHierarchy(0, out);
}

void cl_Core::CleanUpHierarchy() {
  if (m_pRoot) m_pRoot->CleanUpHierarchy();
  while (!m_FastPaths.empty()) {
    auto const first = m_FastPaths.begin();
    cl_SmartPointer<cl_CoreNode> const node = first->second;
    m_FastPaths.erase(first);
  }
}

// --- Identifiers ----------------------------------------------------------

// Identifiers of one run of 256 land in one block of 256 slots, in order,
// so that the nodes a pass meets in the order of their identifiers are read
// a block at a time. A run whose home block another run holds goes on to the
// block its second hash picks, not into the neighbouring blocks: those are
// most likely full runs themselves, and each identifier would walk them slot
// by slot. A slot is free while its node is null, and erased if it is also
// marked so.
struct cl_Core::st_IDTraits {
  using t_Slot = st_IDSlot;
  using t_Key = int;
  static constexpr std::size_t kFirstSlots = 256;
  static constexpr std::size_t kRunSlots = 256;
  static std::uint64_t Run(int id) { return std::uint64_t{static_cast<std::uint32_t>(id) >> 8}; }
  static std::size_t Hash(int id) {
    return detail::HashInRuns(Run(id) + 1, static_cast<std::uint32_t>(id));
  }
  static std::size_t HashOf(st_IDSlot const& slot) { return Hash(slot.m_ID); }
  // The high half of another multiplicative hash of the run: unrelated to
  // the bits of the home block, which come from the middle of the first.
  static std::size_t RunStep(int id) {
    return static_cast<std::size_t>((Run(id) * 0xC2B2AE3D27D4EB4Full) >> 32);
  }
  static std::size_t RunStepOf(st_IDSlot const& slot) { return RunStep(slot.m_ID); }
  static bool IsFilled(st_IDSlot const& slot) { return slot.m_pNode != nullptr; }
  static bool Matches(st_IDSlot const& slot, int id) { return slot.m_ID == id; }
  static bool IsErased(st_IDSlot const& slot) { return slot.m_bErased; }
  static st_IDSlot Erased() { return st_IDSlot{0, true, nullptr}; }
};

std::size_t cl_Core::FindIDSlot(int id) const {
  return detail::cl_ProbeTable<st_IDTraits>::IndexOf(m_NodeIDs, id);
}

bool cl_Core::RegisterNodeID(int ID, cl_CoreNode& node) {
  ORVAN_ASSERT_AT(ID != CORENODE_INVALIDID, "ID != CORENODE_INVALIDID", kInvalidIDLine);
  using t_Table = detail::cl_ProbeTable<st_IDTraits>;
  // Above every identifier entered so far, as each counted one is: absent
  // without a search past the erased slots on its path.
  if (ID > m_HighestEnteredID) {
    m_HighestEnteredID = ID;
    t_Table::InsertAbsent(m_NodeIDs, m_NodeIDCount, m_ErasedIDSlots, ID) =
        st_IDSlot{ID, false, &node};
    return true;
  }
  auto const [slot, entered] = t_Table::FindOrInsert(m_NodeIDs, m_NodeIDCount, m_ErasedIDSlots, ID);
  // An identifier entered already keeps its node.
  if (entered) *slot = st_IDSlot{ID, false, &node};
  return true;
}

bool cl_Core::UnRegisterNodeID(int id, cl_CoreNode& node) {
  std::size_t const slot = FindIDSlot(id);
  if (slot >= m_NodeIDs.size() || m_NodeIDs[slot].m_pNode != &node) return false;
  detail::cl_ProbeTable<st_IDTraits>::EraseAt(m_NodeIDs, m_NodeIDCount, m_ErasedIDSlots, slot);
  return true;
}

}  // namespace orvan::kernel
