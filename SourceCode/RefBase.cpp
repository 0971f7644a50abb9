#include "RefBase.h"

#include "smallblocks_p.h"
#include "tracedheap_p.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace orvan {

namespace {
// Destruction of a chain (a node whose only child has one child, a chain of
// links or of smart-pointer members) nests one Release in the destructor of
// the object before it. Up to this many deletions nest on a thread's stack as
// they always did; a deeper one is queued and made by the outermost Release
// once the deletions above it have returned, so the stack a release needs
// stays bounded whatever the length of the chain.
constexpr int kNestedDeletions = 64;
// Deletions running on this thread, and the queue of the outermost one.
thread_local int t_Deletions = 0;
thread_local std::vector<cl_RootRef*>* t_pQueued = nullptr;
}  // namespace

namespace detail {

namespace {
constexpr std::uintptr_t kSpilledRefs = 1;
// The first block has room for two entries, the inline one and the newcomer;
// each further one for twice as many as the block before.
constexpr std::uint32_t kFirstRefBlockCapacity = 2;

std::size_t RefBlockBytes(std::uint32_t capacity) {
  return sizeof(st_RefBlock) + std::size_t{capacity} * sizeof(void*);
}

void** RefEntries(st_RefBlock* block) { return reinterpret_cast<void**>(block + 1); }

// The one place where the lists' blocks come from. Throws std::bad_alloc.
st_RefBlock* AllocateRefBlock(std::uint32_t capacity) {
  auto* const block = static_cast<st_RefBlock*>(AllocateSmall(RefBlockBytes(capacity)));
  if (!block) throw std::bad_alloc();
  block->m_Size = 0;
  block->m_Capacity = capacity;
  return block;
}
}  // namespace

void FreeRefBlock(st_RefBlock* block) noexcept {
  FreeSmall(block, RefBlockBytes(block->m_Capacity));
}

void AppendSpilledRef(std::uintptr_t& word, void* entry) {
  st_RefBlock* block =
      (word & kSpilledRefs) != 0 ? reinterpret_cast<st_RefBlock*>(word & ~kSpilledRefs) : nullptr;
  if (!block || block->m_Size == block->m_Capacity) {
    std::uint32_t const capacity = block ? 2 * block->m_Capacity : kFirstRefBlockCapacity;
    // The entries are pointers that exist at once, so the doubling cannot
    // pass 2^32 in any address space this library runs in.
    st_RefBlock* const grown = AllocateRefBlock(capacity);
    if (block) {
      std::memcpy(RefEntries(grown), RefEntries(block), block->m_Size * sizeof(void*));
      grown->m_Size = block->m_Size;
      FreeRefBlock(block);
    } else if (word != 0) {
      RefEntries(grown)[0] = reinterpret_cast<void*>(word);
      grown->m_Size = 1;
    }
    block = grown;
    word = reinterpret_cast<std::uintptr_t>(block) | kSpilledRefs;
  }
  RefEntries(block)[block->m_Size++] = entry;
}

}  // namespace detail

static_assert(sizeof(cl_SmartPointer<cl_RootRef>) == sizeof(cl_WeakPointer<cl_RootRef>),
              "smart and weak pointers share one layout");

cl_Root* cl_RootRef::CreateInstance() { return new cl_RootRef; }

cl_RootRef::cl_RootRef() : m_RefCnt(0) {}

cl_RootRef::cl_RootRef(cl_RootRef const& other) : cl_Root(other), m_RefCnt(0) {}

cl_RootRef& cl_RootRef::operator=(cl_RootRef const& other) {
  cl_Root::operator=(other);
  return *this;
}

cl_RootRef::~cl_RootRef() { ClearAllWeakRefs(); }

st_ObjectCreateStruct const* cl_RootRef::GetCreateStruct() const { return &m_cs; }

void cl_RootRef::ReleaseSlow(cl_SmartPointer<cl_RootRef>* pointer) {
  --m_RefCnt;
  if (pointer) {
    auto const Index = static_cast<unsigned int>(pointer->m_Index);
    bool const valid = Index < m_HardRefs.size();
    ORVAN_ASSERT_MSG(valid, "Index < m_HardRefs.size()");
    if (valid) {
      // The last entry takes the leaving pointer's place: constant time.
      m_HardRefs.set(Index, m_HardRefs.back());
      ORVAN_ASSERT_MSG(m_HardRefs[Index], "m_HardRefs[Index]");
      if (m_HardRefs[Index]) m_HardRefs[Index]->m_Index = static_cast<int>(Index);
      m_HardRefs.pop_back();
    } else {
      // There is no entry at an invalid position to take the place.
      ORVAN_ASSERT_MSG(false, "m_HardRefs[Index]");
    }
    pointer->m_Index = -1;
  }
  if (m_RefCnt <= 0) {
    ORVAN_ASSERT_MSG(m_RefCnt >= 0, "cl_RootRef : Ref Count sub zero");
    // Only an object that `new` made can be deleted: it starts a block of the
    // traced heap. One on the stack, in static storage, inside another object
    // or an array, or placed into a buffer is reported and left whole, for
    // its owner to destroy as it always would. (The probe costs about what
    // the delete's own unregistering does, and only at an object's death.)
    if (!detail::IsTracedBlockStart(dynamic_cast<void const*>(this))) {
      ReportNotOnTheHeap();
      return;
    }
    Destroy();
  }
}

void cl_RootRef::Destroy() {
  if (t_Deletions >= kNestedDeletions) {
    // Dead from here on for everyone but the queue: weak pointers learn it
    // now, as they would from the deletion itself.
    ClearAllWeakRefs();
    t_pQueued->push_back(this);
    return;
  }
  if (t_Deletions > 0) {
    ++t_Deletions;
    delete this;
    --t_Deletions;
    return;
  }
  std::vector<cl_RootRef*> queued;
  t_pQueued = &queued;
  t_Deletions = 1;
  delete this;
  // The objects a deletion queued are made before those queued earlier, and
  // among themselves in the order they were queued: the order in which the
  // nested deletions would have started.
  while (!queued.empty()) {
    cl_RootRef* const object = queued.back();
    queued.pop_back();
    std::size_t const before = queued.size();
    // Revived through a plain pointer meanwhile: its holder releases it again.
    if (object->m_RefCnt <= 0) delete object;
    std::reverse(queued.begin() + static_cast<std::ptrdiff_t>(before), queued.end());
  }
  t_Deletions = 0;
  t_pQueued = nullptr;
}

void cl_RootRef::ReportNotOnTheHeap() const {
  st_ObjectCreateStruct const* record = GetCreateStruct();
  char const* name = record && record->m_ClassName ? record->m_ClassName : NameOfClass();
  char text[256];
  std::snprintf(text, sizeof text, "cl_RootRef : object '%s' is not on the heap; it is not deleted",
                name);
  ReportAssertion(text, __FILE__, __LINE__);
}

void cl_RootRef::ClearAllWeakRefs() {
  for (std::size_t index = 0, count = m_WeakRefs.size(); index < count; ++index) {
    cl_WeakPointer<cl_RootRef>* const i = m_WeakRefs[index];
    // The message names the entry as it always has.
    ORVAN_ASSERT_MSG(i, "(*i)");
    if (i) {
      i->m_pObject = nullptr;
      i->m_Index = -1;
    }
  }
  m_WeakRefs.clear();
}

void cl_RootRef::AddWeakRef(cl_WeakPointer<cl_RootRef>* pointer) {
  pointer->m_Index = static_cast<int>(m_WeakRefs.Append(pointer));
}

void cl_RootRef::RemoveWeakRef(cl_WeakPointer<cl_RootRef>* pointer) {
  auto const index = static_cast<std::size_t>(pointer->m_Index);
  if (index >= m_WeakRefs.size() || m_WeakRefs[index] != pointer) return;
  m_WeakRefs.set(index, m_WeakRefs.back());
  m_WeakRefs[index]->m_Index = static_cast<int>(index);
  m_WeakRefs.pop_back();
}

}  // namespace orvan
