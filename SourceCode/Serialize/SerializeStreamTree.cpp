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

#include <algorithm>
#include <cstdint>
#include <utility>

namespace orvan::kernel {

namespace {
constexpr std::size_t kFirstTreeSlots = 64;
}  // namespace

void cl_SerializeStream::GrowTreeIndex() {
  std::vector<st_TreeSlot> old(std::max(kFirstTreeSlots, m_TreeIndex.size() * 2));
  old.swap(m_TreeIndex);
  std::size_t const mask = m_TreeIndex.size() - 1;
  for (st_TreeSlot const& slot : old) {
    if (!slot.m_pObject) continue;
    std::size_t i = detail::HashAddress(slot.m_pObject) & mask;
    while (m_TreeIndex[i].m_pObject) i = (i + 1) & mask;
    m_TreeIndex[i] = slot;
  }
}

std::uint32_t cl_SerializeStream::TreeEntry(void const* object) {
  if (!m_TreeIndex.empty()) {
    std::size_t const mask = m_TreeIndex.size() - 1;
    for (std::size_t i = detail::HashAddress(object) & mask;; i = (i + 1) & mask) {
      st_TreeSlot const& slot = m_TreeIndex[i];
      if (slot.m_pObject == object) return slot.m_Entry;
      if (!slot.m_pObject) break;
    }
  }
  auto const entry = static_cast<std::uint32_t>(m_Tree.size());
  if ((m_Tree.size() + 1) * 2 > m_TreeIndex.size()) GrowTreeIndex();
  std::size_t const mask = m_TreeIndex.size() - 1;
  std::size_t i = detail::HashAddress(object) & mask;
  while (m_TreeIndex[i].m_pObject) i = (i + 1) & mask;
  m_TreeIndex[i] = {object, entry};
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
