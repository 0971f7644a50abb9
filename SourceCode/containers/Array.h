// cl_Array<T>: the growable slot array of the core tree, for smart pointers.
//
// Its storage is one heap block that starts with a header: the address of the
// array object that owns the block, then the guard word 0xBA4711AD, then (at
// the alignment of T) the elements. The header lets the reference tracer
// recognise a block of slots by its guard word and go on from a slot to the
// array, and from the array to the object that contains it. Elements register
// their own address with their objects, so they are never moved bytewise:
// growing copies every element (taking new references) and destroys the old.
//
// An array with a capacity of 0 holds no block at all: most nodes of a tree
// are leaves and link nothing, so an empty array costs nothing but itself,
// the first element's address and two 32-bit counts. A block has room for
// exactly the recorded capacity.
//
// The array is not copyable: the owner address in its block names exactly one
// array object.
#pragma once

#include "debug.h"
#include "tracedheap.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

namespace orvan::kernel {

template <class T>
class cl_Array {
 public:
  /// The guard word behind the owner's address in every block.
  static constexpr std::uint32_t kGuard = ::orvan::detail::kSlotArrayGuard;

  cl_Array() = default;
  cl_Array(cl_Array const&) = delete;
  cl_Array& operator=(cl_Array const&) = delete;
  /// Destroys every element and frees the block.
  ~cl_Array() {
    DestroyRange(p_first, end());
    FreeBlock(p_first);
  }

  std::size_t size() const { return m_Size; }
  /// The recorded capacity; 0 exactly when the array holds no block. At most
  /// 2^32 - 1: a larger one fails as an exhausted heap does.
  std::size_t capacity() const { return m_Capacity; }
  bool empty() const { return m_Size == 0; }

  T* begin() { return p_first; }
  T* end() { return p_first + m_Size; }
  T const* begin() const { return p_first; }
  T const* end() const { return p_first + m_Size; }

  // Element access. The reference stays valid until the next reserve,
  // resize, push_back, erase or clear: any of them may move the elements
  // into a new block (each slot then registers its new address with its
  // object) or end them.
  //
  // Both overloads check the position; the check is a report, not a guard,
  // so a caller that goes on after it receives the shared default element,
  // whose writes go nowhere lasting: it is reset every time it is handed
  // out.
  /// The element at `Pos`; reports "Pos < size()" past the end.
  T const& operator[](std::size_t Pos) const {
    ORVAN_ASSERT_AT(Pos < size(), "Pos < size()", kConstElementLine);
    return Pos < size() ? p_first[Pos] : Dummy();
  }
  T& operator[](std::size_t Pos) {
    ORVAN_ASSERT_AT(Pos < size(), "Pos < size()", kElementLine);
    return Pos < size() ? p_first[Pos] : Dummy();
  }

  /// Grows to at least `n`; shrinks to exactly `n` when `n` is below a quarter
  /// of the capacity (the elements from `n` on are destroyed). Shrinking to 0
  /// gives the block back.
  void reserve(std::size_t n) {
    std::size_t const cap = capacity();
    if (cap < n) {
      std::size_t const doubled = 2 * cap;
      Reallocate(std::max(n, doubled <= kMaxCount ? doubled : kMaxCount));
    } else if (n < cap / 4) {
      std::size_t const keep = std::min(size(), n);
      DestroyRange(p_first + keep, end());
      m_Size = static_cast<std::uint32_t>(keep);
      Reallocate(n);
    }
  }

  /// Destroys the elements from `n` on, or appends empty ones up to `n`.
  /// Resizing to 0 gives the block back.
  void resize(std::size_t n) {
    if (n == 0) {
      DestroyRange(p_first, end());
      FreeBlock(p_first);
      Adopt(nullptr, 0, 0);
      return;
    }
    reserve(n);
    if (n < size()) {
      DestroyRange(p_first + n, end());
      m_Size = static_cast<std::uint32_t>(n);
    }
    while (size() < n) {
      new (end()) T();
      ++m_Size;
    }
  }

  void push_back(T const& element) {
    if (size() == capacity()) {
      // `element` may live in this array: copy it before the block moves.
      T const keep(element);
      reserve(size() + 1);
      new (end()) T(keep);
    } else {
      new (end()) T(element);
    }
    ++m_Size;
  }

  /// Moves the later elements down by one and destroys the last.
  void erase(std::size_t position) {
    if (position >= size()) return;
    T* const last = end() - 1;
    for (T* p = p_first + position; p < last; ++p) *p = p[1];
    --m_Size;
    last->~T();
  }

  /// Destroys every element; the storage stays.
  void clear() {
    DestroyRange(p_first, end());
    m_Size = 0;
  }

 private:
  // The lines that reports of the "Pos < size()" check carry, one per
  // overload, wherever the accessors sit in this file.
  static constexpr int kConstElementLine = 181;  // hosts match this line
  static constexpr int kElementLine = 182;       // hosts match this line

  // The header in front of the elements: the owner's address, then the
  // guard word, padded so that the elements keep their alignment.
  static constexpr std::size_t kAlignment = std::max(alignof(T), alignof(void*));
  static constexpr std::size_t kHeaderSize =
      (sizeof(void*) + sizeof(std::uint32_t) + kAlignment - 1) / kAlignment * kAlignment;

  static T& Dummy() {
    static T none;
    none = T();
    return none;
  }

  // The most elements the 32-bit counts record.
  static constexpr std::size_t kMaxCount = UINT32_MAX;

  // SIZE_MAX, which no allocation satisfies, for more than the counts hold
  // or than the address space does.
  static std::size_t BlockSize(std::size_t n) {
    return n > kMaxCount || n > (SIZE_MAX - kHeaderSize) / sizeof(T) ? SIZE_MAX
                                                                     : kHeaderSize + n * sizeof(T);
  }

  // A block with room for `count` elements, its header filled in; the
  // pointer returned is the first element's place.
  T* AllocateBlock(std::size_t count) {
    auto* block = static_cast<unsigned char*>(
        ::orvan::detail::AllocateTracedBlock(BlockSize(count), kAlignment));  // fails when it wraps
    if (!block) throw std::bad_alloc();
    void* const owner = this;
    std::memcpy(block, &owner, sizeof owner);
    std::memcpy(block + sizeof(void*), &kGuard, sizeof kGuard);
    return reinterpret_cast<T*>(block + kHeaderSize);
  }

  static void FreeBlock(T* first) {
    if (first) {
      ::orvan::detail::FreeTracedBlock(reinterpret_cast<unsigned char*>(first) - kHeaderSize,
                                       kAlignment);
    }
  }

  static void DestroyRange(T* from, T* to) {
    for (T* p = from; p < to; ++p) p->~T();
  }

  // Takes over a new block: `count` elements already in it, `cap` recorded
  // (both checked against kMaxCount by the allocation).
  void Adopt(T* first, std::size_t count, std::size_t cap) {
    p_first = first;
    m_Size = static_cast<std::uint32_t>(count);
    m_Capacity = static_cast<std::uint32_t>(cap);
  }

  // Copies the elements into a block of `room` elements (each copy takes its
  // own references), destroys the old ones; the capacity becomes `room`, and
  // a room of 0 leaves no block.
  void Reallocate(std::size_t room) {
    T* const fresh = room > 0 ? AllocateBlock(room) : nullptr;
    std::size_t const count = size();
    for (std::size_t i = 0; i < count; ++i) new (fresh + i) T(p_first[i]);
    DestroyRange(p_first, end());
    FreeBlock(p_first);
    Adopt(fresh, count, room);
  }

  T* p_first = nullptr;  // the first element, just behind the header
  std::uint32_t m_Size = 0;
  std::uint32_t m_Capacity = 0;
};

/// The filled slots of a slot array of smart pointers, for range-for: empty
/// slots are skipped and each element is the object (`T*`, never null).
///
///   for (cl_CoreNode* child : node.Children()) ...
///
/// The view reads the array as it is at each step: changing the array while
/// walking it (adding or removing slots) is not allowed; emptying the slot
/// just visited is.
template <class T, class Slot>
class cl_FilledSlots {
 public:
  explicit cl_FilledSlots(cl_Array<Slot> const& slots) : m_pSlots(&slots) {}

  class iterator {
   public:
    using value_type = T*;
    using difference_type = std::ptrdiff_t;

    iterator() = default;
    iterator(cl_Array<Slot> const* slots, std::size_t index) : m_pSlots(slots), m_Index(index) {
      Skip();
    }
    T* operator*() const { return (*m_pSlots)[m_Index].Get(); }
    iterator& operator++() {
      ++m_Index;
      Skip();
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(iterator const& other) const { return m_Index == other.m_Index; }

   private:
    void Skip() {
      while (m_Index < m_pSlots->size() && !(*m_pSlots)[m_Index].Get()) ++m_Index;
    }
    cl_Array<Slot> const* m_pSlots = nullptr;
    std::size_t m_Index = 0;
  };

  iterator begin() const { return iterator(m_pSlots, 0); }
  iterator end() const { return iterator(m_pSlots, m_pSlots->size()); }

 private:
  cl_Array<Slot> const* m_pSlots;
};

}  // namespace orvan::kernel
