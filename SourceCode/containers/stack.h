// cl_Stack<T>: a small last-in, first-out list of values, and its iterator.
//
// Each value lives in a node of its own on the heap; the stack owns the nodes,
// not what the values point to. Iteration runs from the top down:
//
//   for (auto it = stack.Begin(); it != stack.End(); ++it) use(*it);
//
// Stacks and iterators are root objects (each takes an object ID) but are not
// registered classes.
#pragma once

#include "base.h"
#include "debug.h"

namespace orvan::kernel {

template <class T>
class cl_Stack : public cl_Root {
 public:
  struct st_Node {
    T value;
    /// The node below; null for the bottom node.
    st_Node* p_next;
  };

  template <class E>
  class cl_Iterator : public cl_Root {
   public:
    explicit cl_Iterator(typename cl_Stack<E>::st_Node* node = nullptr) : p_current_elem(node) {}

    char const* NameOfClass() const override { return "cl_Iterator"; }
    char const* NameOfBaseClass() const override { return "cl_Root"; }

    /// Moves to the node below; stays put past the bottom.
    cl_Iterator& operator++() {
      if (p_current_elem) p_current_elem = p_current_elem->p_next;
      return *this;
    }
    /// The current value. Past the bottom this asserts and yields a
    /// default-constructed value that belongs to no stack.
    E& operator*() const {
      ORVAN_ASSERT(p_current_elem);
      if (!p_current_elem) {
        static E none{};
        none = E{};
        return none;
      }
      return p_current_elem->value;
    }
    bool operator==(cl_Iterator const& other) const {
      return p_current_elem == other.p_current_elem;
    }
    bool operator!=(cl_Iterator const& other) const {
      return p_current_elem != other.p_current_elem;
    }

    typename cl_Stack<E>::st_Node* p_current_elem;
  };

  using iterator = cl_Iterator<T>;

  cl_Stack() = default;
  cl_Stack(cl_Stack const& other) : cl_Root(other) { CopyFrom(other); }
  /// Becomes an independent copy of `other`: the same values, in the same
  /// order, in nodes of its own.
  cl_Stack& operator=(cl_Stack const& other) {
    if (this != &other) {
      Clear();
      CopyFrom(other);
    }
    return *this;
  }
  /// Frees the nodes, not what the values point to.
  ~cl_Stack() override { Clear(); }

  char const* NameOfClass() const override { return "cl_Stack"; }
  char const* NameOfBaseClass() const override { return "cl_Root"; }

  void Push(T value) {
    p_last_elem = new st_Node{value, p_last_elem};
    if (!p_first_elem) p_first_elem = p_last_elem;
    ++elem_count;
  }

  /// Removes and returns the top value. An empty stack asserts and yields a
  /// default-constructed value.
  T Pop() {
    ORVAN_ASSERT(p_last_elem);
    if (!p_last_elem) return T{};
    st_Node* top = p_last_elem;
    T value = top->value;
    p_last_elem = top->p_next;
    if (!p_last_elem) p_first_elem = nullptr;
    --elem_count;
    delete top;
    return value;
  }

  int GetCount() const { return elem_count; }

  /// On the top value; equal to End() when the stack is empty.
  iterator Begin() const { return iterator(p_last_elem); }
  iterator End() const { return iterator(nullptr); }

 private:
  void Clear() {
    while (p_last_elem) {
      st_Node* below = p_last_elem->p_next;
      delete p_last_elem;
      p_last_elem = below;
    }
    p_first_elem = nullptr;
    elem_count = 0;
  }

  // Appends the other stack's values below any of ours, keeping their order.
  void CopyFrom(cl_Stack const& other) {
    st_Node** link = &p_last_elem;
    for (st_Node* n = other.p_last_elem; n; n = n->p_next) {
      *link = new st_Node{n->value, nullptr};
      p_first_elem = *link;
      link = &(*link)->p_next;
    }
    elem_count = other.elem_count;
  }

  int elem_count = 0;
  st_Node* p_last_elem = nullptr;
  st_Node* p_first_elem = nullptr;
};

}  // namespace orvan::kernel
