// The placement forest of the link pass: which loaded objects were placed
// under which, as disjoint sets with union by size and path halving, so that
// the check that keeps an object from becoming its own ancestor costs nearly
// constant time instead of a walk up every level above the parent.
//
// Placements are only ever added while a load links (a placed object is
// never placed again), so a set is exactly one tree of placed objects, and
// its one object that was never placed is the tree's top: placing `child`
// under `parent` closes a cycle exactly when `child` is that top of
// `parent`'s set, or lies above it among the parents it had before the load.
#include "Serialize/AddressHash_p.h"
#include "Serialize/SerializeStream.h"
#include "containers/ProbeTable_p.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace orvan::kernel {

// The entries of the placement forest by object address, on the library's
// probe table.
struct cl_SerializeStream::st_TreeTraits {
  using t_Slot = st_TreeSlot;
  using t_Key = void const*;
  static constexpr std::size_t kFirstSlots = 64;
  static std::size_t Hash(t_Key object) { return detail::HashAddress(object); }
  static std::size_t HashOf(t_Slot const& slot) { return detail::HashAddress(slot.m_pObject); }
  static bool IsFilled(t_Slot const& slot) { return slot.m_pObject != nullptr; }
  static bool Matches(t_Slot const& slot, t_Key object) { return slot.m_pObject == object; }
};

std::uint32_t cl_SerializeStream::TreeEntry(void const* object) {
  using t_Table = detail::cl_ProbeTable<st_TreeTraits>;
  if (st_TreeSlot const* const slot = t_Table::Find(m_TreeIndex, object)) return slot->m_Entry;
  auto const entry = static_cast<std::uint32_t>(m_Tree.size());
  // The index holds exactly the entries of m_Tree.
  std::size_t filled = m_Tree.size();
  t_Table::Insert(m_TreeIndex, filled, object) = {object, entry};
  m_Tree.push_back({entry, 1, object, false});
  return entry;
}

std::uint32_t cl_SerializeStream::TreeRoot(std::uint32_t index) {
  while (m_Tree[index].m_Up != index) {
    ++m_TreeSteps;
    std::uint32_t const up = m_Tree[index].m_Up;
    m_Tree[index].m_Up = m_Tree[up].m_Up;
    index = up;
  }
  return index;
}

bool cl_SerializeStream::PlaceInTree(void const* parent, void const* child,
                                     void const* (*parentOf)(void const* object)) {
  if (!parent || !child || RefusedInCallback()) return false;
  ++m_TreeSteps;
  std::uint32_t const childEntry = TreeEntry(child);
  if (m_Tree[childEntry].m_bPlaced) return false;
  std::uint32_t const parentRoot = TreeRoot(TreeEntry(parent));
  void const* const top = m_Tree[parentRoot].m_pTop;
  if (top == child) return false;
  // Above the top only the parents from before the load (a loaded tree has
  // none, unless a class placed its objects itself).
  if (parentOf) {
    for (void const* up = parentOf(top); up; up = parentOf(up)) {
      ++m_TreeSteps;
      if (up == child) return false;
    }
  }
  // `child` is the top of its own set, which therefore differs from the parent's.
  std::uint32_t const childRoot = TreeRoot(childEntry);
  std::uint32_t small = childRoot;
  std::uint32_t large = parentRoot;
  if (m_Tree[small].m_Size > m_Tree[large].m_Size) std::swap(small, large);
  m_Tree[small].m_Up = large;
  m_Tree[large].m_Size += m_Tree[small].m_Size;
  m_Tree[large].m_pTop = top;
  m_Tree[childEntry].m_bPlaced = true;
  return true;
}

void cl_SerializeStream::ClearTree() {
  std::vector<st_TreeSlot>().swap(m_TreeIndex);
  std::vector<st_TreeEntry>().swap(m_Tree);
}

}  // namespace orvan::kernel
