// Reference counting: cl_RootRef, cl_SmartPointer<T> and cl_WeakPointer<T>.
//
// A cl_RootRef counts its references and destroys itself when the last one
// goes, if it was created with `new` (through cl_Root's operator new, which a
// derived class must not replace); any other object is reported and kept.
// Smart pointers hold a counted reference and register in the object's list of
// hard references, so that TraceSmartpointer can name who keeps an object
// alive; weak pointers hold no reference and are set to null when the object
// dies.
//
//   cl_SmartPointer<cl_Door> door = new cl_Door;   // count 1
//   cl_WeakPointer<cl_Door> seen = door;           // count still 1
//   door = nullptr;                                // destroyed; seen.Get() is null
//
// Nothing here is atomic or locked: an object and every pointer to it are used
// by one thread at a time.
#pragma once

#include "base.h"
#include "debug.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace orvan {

template <class T>
class cl_SmartPointer;
template <class T>
class cl_WeakPointer;

namespace detail {

/// The header of a spilled reference list's heap block; the entries follow it.
/// A block always holds at least one entry: the list frees it when it empties.
struct st_RefBlock {
  std::uint32_t m_Size;
  std::uint32_t m_Capacity;
};
static_assert(sizeof(st_RefBlock) % alignof(void*) == 0, "entries follow the header aligned");

/// Appends `entry` to the list in `word` where it does not fit inline: moves an
/// inline entry into a new block, or grows a full block. Throws std::bad_alloc
/// when memory is exhausted, as the standard containers do; the list is then
/// unchanged.
ORVAN_KERNEL_EXPORT void AppendSpilledRef(std::uintptr_t& word, void* entry);
/// Frees the block of a spilled list. Every spill block of the reference lists
/// is allocated and freed through these two functions.
ORVAN_KERNEL_EXPORT void FreeRefBlock(st_RefBlock* block) noexcept;

}  // namespace detail

/// The hard or weak reference list of a cl_RootRef, in one word: null while
/// empty, the address of the single entry while it holds one, and the address
/// of a heap block (tagged in its low bit) once a second entry came. A block,
/// once made, stays until the list empties, so that an object whose reference
/// count goes between one and two does not allocate each time.
///
/// Entries are addresses of smart or weak pointers, which hold a pointer and
/// so never have the low bit set. The read operations have the names and
/// meaning of std::vector's; an entry is replaced with set().
template <class T>
class t_RefList {
 public:
  t_RefList() = default;
  t_RefList(t_RefList const&) = delete;
  t_RefList& operator=(t_RefList const&) = delete;
  ~t_RefList() { clear(); }

  bool empty() const { return m_Word == 0; }
  std::size_t size() const { return IsSpilled() ? Block()->m_Size : (m_Word != 0 ? 1 : 0); }
  /// Requires index < size().
  T* operator[](std::size_t index) const {
    return IsSpilled() ? static_cast<T*>(Entries()[index]) : Inline();
  }
  /// Requires !empty().
  T* back() const {
    return IsSpilled() ? static_cast<T*>(Entries()[Block()->m_Size - 1]) : Inline();
  }
  /// Requires index < size().
  void set(std::size_t index, T* entry) {
    if (IsSpilled()) {
      Entries()[index] = entry;
    } else {
      m_Word = reinterpret_cast<std::uintptr_t>(entry);
      // A null entry cannot stand inline, where null means empty.
      if (!entry) detail::AppendSpilledRef(m_Word, nullptr);
    }
  }
  void push_back(T* entry) { Append(entry); }
  /// push_back that answers the position the entry took.
  std::size_t Append(T* entry) {
    if (m_Word == 0 && entry) {
      m_Word = reinterpret_cast<std::uintptr_t>(entry);
      return 0;
    }
    if (IsSpilled()) {
      detail::st_RefBlock* const block = Block();
      if (block->m_Size < block->m_Capacity) {
        Entries()[block->m_Size] = entry;
        return block->m_Size++;
      }
    }
    detail::AppendSpilledRef(m_Word, entry);
    return size() - 1;
  }
  /// Moves the last entry to `index` and drops the last place: constant time.
  /// Answers the entry now at `index`, or null, changing nothing, when
  /// `index` is out of range or the last entry is null.
  T* EraseBySwap(std::size_t index) {
    if (!IsSpilled()) {
      if (index != 0 || m_Word == 0) return nullptr;
      T* const last = Inline();
      m_Word = 0;
      return last;
    }
    detail::st_RefBlock* const block = Block();
    if (index >= block->m_Size) return nullptr;
    void** const entries = Entries();
    auto* const last = static_cast<T*>(entries[block->m_Size - 1]);
    if (!last) return nullptr;
    entries[index] = last;
    if (--block->m_Size == 0) clear();
    return last;
  }
  /// Requires !empty().
  void pop_back() {
    if (!IsSpilled()) {
      m_Word = 0;
    } else if (--Block()->m_Size == 0) {
      clear();
    }
  }
  void clear() {
    if (IsSpilled()) detail::FreeRefBlock(Block());
    m_Word = 0;
  }

 private:
  static constexpr std::uintptr_t kSpilled = 1;

  bool IsSpilled() const { return (m_Word & kSpilled) != 0; }
  T* Inline() const { return reinterpret_cast<T*>(m_Word); }
  detail::st_RefBlock* Block() const {
    return reinterpret_cast<detail::st_RefBlock*>(m_Word & ~kSpilled);
  }
  void** Entries() const { return reinterpret_cast<void**>(Block() + 1); }

  std::uintptr_t m_Word = 0;
};

class ORVAN_KERNEL_EXPORT cl_RootRef : public cl_Root {
 public:
  static st_ObjectCreateStruct m_cs;
  static cl_Root* CreateInstance();

  cl_RootRef();
  /// References belong to the object they were taken on: a copy starts with
  /// count 0 and no registered pointers.
  cl_RootRef(cl_RootRef const& other);
  /// Leaves this object's count and pointer lists as they are.
  cl_RootRef& operator=(cl_RootRef const& other);
  /// Sets every weak pointer to null. Hard references are not touched: an
  /// object is destroyed by Release only when none is left.
  ~cl_RootRef() override;

  st_ObjectCreateStruct const* GetCreateStruct() const override;

  /// Takes a reference; a non-null `pointer` is also registered as a hard
  /// reference and learns its position.
  void AddRef(cl_SmartPointer<cl_RootRef>* pointer) {
    ++m_RefCnt;
    if (pointer) RegisterHardRef(pointer);
  }
  /// Gives up a reference (unregistering `pointer` if not null) and destroys the
  /// object when none is left. Nothing of the object may be used afterwards.
  /// An object that `new` did not make (on the stack, static, a member, an
  /// array element, placed) is not destroyed: the last Release reports
  /// "cl_RootRef : object '<class>' is not on the heap; it is not deleted" and
  /// leaves it whole for its owner.
  /// Releasing the head of a chain of any length (a node whose only child has
  /// one child, objects linked through smart-pointer members) needs a bounded
  /// stack: past 64 nested deletions an object's deletion waits until the
  /// outermost Release of the thread has finished the ones above it, and
  /// that Release returns only when every one is done. Its weak pointers are
  /// null from the moment it is queued.
  void Release(cl_SmartPointer<cl_RootRef>* pointer) {
    // Inline for a smart pointer that leaves a list in order while other
    // references remain: every copy and destruction of a smart pointer but the
    // last. The rest (bare references, reports, destruction) is ReleaseSlow's,
    // which then does the whole of the work.
    if (pointer && m_RefCnt > 1) {
      auto const index = static_cast<std::size_t>(static_cast<unsigned int>(IndexOf(pointer)));
      // The last entry takes the leaving pointer's place.
      if (cl_SmartPointer<cl_RootRef>* const last = m_HardRefs.EraseBySwap(index)) {
        --m_RefCnt;
        SetIndex(last, static_cast<int>(index));
        SetIndex(pointer, -1);
        return;
      }
    }
    ReleaseSlow(pointer);
  }
  /// Gives up a reference taken without a smart pointer; never destroys.
  void ReleaseNoDelete() {
    --m_RefCnt;
    ORVAN_ASSERT_MSG(m_RefCnt >= 0, "cl_RootRef : Ref Count too low");
  }

  int GetRefCnt() const { return m_RefCnt; }
  unsigned int GetHardRefCount() const { return static_cast<unsigned int>(m_HardRefs.size()); }
  /// The address of the smart pointer at `index`; requires index < GetHardRefCount().
  void* GetHardRef(unsigned int index) const { return m_HardRefs[index]; }

  void ClearAllWeakRefs();

  /// One line per hard reference naming its holder, holders of reference-counted
  /// holders indented below them, at most four levels deep. The text lives in
  /// a per-thread buffer that the next call on the same thread overwrites.
  char const* TraceSmartpointer() const;

 protected:
  int m_RefCnt;
  t_RefList<cl_WeakPointer<cl_RootRef>> m_WeakRefs;
  t_RefList<cl_SmartPointer<cl_RootRef>> m_HardRefs;

 private:
  template <class>
  friend class cl_WeakPointer;

  void RegisterHardRef(cl_SmartPointer<cl_RootRef>* pointer) {
    SetIndex(pointer, static_cast<int>(m_HardRefs.Append(pointer)));
  }
  // The smart pointer is complete only below this class.
  static int IndexOf(cl_SmartPointer<cl_RootRef> const* pointer);
  static void SetIndex(cl_SmartPointer<cl_RootRef>* pointer, int index);
  void ReleaseSlow(cl_SmartPointer<cl_RootRef>* pointer);
  /// Deletes this object, or queues it when deletions nest too deeply.
  void Destroy();
  void ReportNotOnTheHeap() const;
  void AddWeakRef(cl_WeakPointer<cl_RootRef>* pointer);
  void RemoveWeakRef(cl_WeakPointer<cl_RootRef>* pointer);
};

/// A counted reference on a cl_RootRef (or derived) object. Every instantiation
/// has the same layout, so each one registers with its object as a
/// cl_SmartPointer<cl_RootRef>.
template <class T>
class cl_SmartPointer {
 public:
  /// The object, or null.
  T* m_pObject;
  /// Position in the object's hard-reference list; -1 while null.
  int m_Index;

  cl_SmartPointer(T* object = nullptr) : m_pObject(object), m_Index(-1) {
    if (object) Register();
  }
  cl_SmartPointer(cl_SmartPointer const& other) : cl_SmartPointer(other.m_pObject) {}
  template <class U>
  requires std::is_convertible_v<U*, T*> cl_SmartPointer(cl_SmartPointer<U> const& other)
      : cl_SmartPointer(other.m_pObject) {}

  ~cl_SmartPointer() {
    if (m_pObject) Base(m_pObject)->Release(Self());
  }

  cl_SmartPointer& operator=(T* object) {
    Assign(object);
    return *this;
  }
  cl_SmartPointer& operator=(cl_SmartPointer const& other) {
    Assign(other.m_pObject);
    return *this;
  }

  T* Get() const { return m_pObject; }
  T* operator->() const { return m_pObject; }
  T& operator*() const { return *m_pObject; }
  operator T*() const { return m_pObject; }

 private:
  static cl_RootRef* Base(T* object) { return static_cast<cl_RootRef*>(object); }
  cl_SmartPointer<cl_RootRef>* Self() {
    return reinterpret_cast<cl_SmartPointer<cl_RootRef>*>(this);
  }

  void Register() {
    Base(m_pObject)->AddRef(Self());
    ORVAN_ASSERT(m_Index != -1);
  }

  void Assign(T* object) {
    if (object == m_pObject) return;
    if (T* old = m_pObject) {
      // The old object may hold the only other reference to the new one; a
      // bare reference keeps the new object alive while the old one goes.
      if (object) Base(object)->AddRef(nullptr);
      Base(old)->Release(Self());
      m_pObject = object;
      m_Index = -1;
      if (object) {
        Register();
        Base(object)->ReleaseNoDelete();
      }
      return;
    }
    m_pObject = object;
    if (object) Register();
  }
};

inline int cl_RootRef::IndexOf(cl_SmartPointer<cl_RootRef> const* pointer) {
  return pointer->m_Index;
}

inline void cl_RootRef::SetIndex(cl_SmartPointer<cl_RootRef>* pointer, int index) {
  pointer->m_Index = index;
}

/// A reference that does not keep its object alive and becomes null when the
/// object dies. Same layout as a smart pointer: the object, then the position
/// in the object's weak list (-1 while null).
template <class T>
class cl_WeakPointer {
 public:
  T* m_pObject;
  int m_Index;

  cl_WeakPointer(T* object = nullptr) : m_pObject(nullptr), m_Index(-1) { Attach(object); }
  cl_WeakPointer(cl_WeakPointer const& other) : cl_WeakPointer(other.m_pObject) {}
  ~cl_WeakPointer() { Detach(); }

  cl_WeakPointer& operator=(T* object) {
    if (object != m_pObject) {
      Detach();
      Attach(object);
    }
    return *this;
  }
  cl_WeakPointer& operator=(cl_WeakPointer const& other) { return *this = other.m_pObject; }

  /// The object, or null once it has died.
  T* Get() const { return m_pObject; }
  T* operator->() const { return m_pObject; }

 private:
  cl_WeakPointer<cl_RootRef>* Self() { return reinterpret_cast<cl_WeakPointer<cl_RootRef>*>(this); }

  void Attach(T* object) {
    if (!object) return;
    m_pObject = object;
    static_cast<cl_RootRef*>(object)->AddWeakRef(Self());
  }
  void Detach() {
    if (!m_pObject) return;
    static_cast<cl_RootRef*>(m_pObject)->RemoveWeakRef(Self());
    m_pObject = nullptr;
    m_Index = -1;
  }
};

}  // namespace orvan
