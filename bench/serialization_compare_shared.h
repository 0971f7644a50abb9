// The graph as the archive libraries hold it: nodes owned by std::shared_ptr
// children, with a std::weak_ptr to the parent, the values as a list of names
// and a variant of int, float, bool and std::string, and the link as a
// shared_ptr. cereal and Boost.Serialization both track shared pointers, so a
// node met twice (as a child and as a link target) is stored and loaded once.
//
// One contender per library: `Archiver` supplies the variant, how to read one
// alternative of it, and the save and the load of the top node, the only
// parts in which the libraries differ.
#pragma once

#include "serialization_compare.h"
#include "serialization_compare_streams.h"

#include <istream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace orvan::bench {

template <class Variant>
struct SharedNode {
  using Value = Variant;
  struct NamedValue {
    std::string name;
    Value value;
  };

  std::string name;
  std::vector<NamedValue> values;
  std::vector<std::shared_ptr<SharedNode>> children;
  std::weak_ptr<SharedNode> parent;
  std::shared_ptr<SharedNode> link;
};

template <class Archiver>
struct SharedNodeAccess {
  using Node = SharedNode<typename Archiver::Variant>;

  // The values by position: the graph is built with hp, speed, alive, tag in
  // this order, and the check insists on it.
  template <class T>
  static T const* ValueAt(Node const* n, std::size_t index, char const* name) {
    if (index >= n->values.size() || n->values[index].name != name) return nullptr;
    return Archiver::template GetIf<T>(&n->values[index].value);
  }

  static bool Valid(Node const* n, std::string& why) {
    if (n->values.size() == 4 && ValueAt<int>(n, 0, "hp") && ValueAt<float>(n, 1, "speed") &&
        ValueAt<bool>(n, 2, "alive") && ValueAt<std::string>(n, 3, "tag")) {
      return true;
    }
    why = "the values are not hp, speed, alive and tag";
    return false;
  }
  static std::string_view Name(Node const* n) { return n->name; }
  static int Hp(Node const* n) { return *ValueAt<int>(n, 0, "hp"); }
  static float Speed(Node const* n) { return *ValueAt<float>(n, 1, "speed"); }
  static int Alive(Node const* n) { return *ValueAt<bool>(n, 2, "alive") ? 1 : 0; }
  static std::string_view Tag(Node const* n) { return *ValueAt<std::string>(n, 3, "tag"); }
  static int ChildCount(Node const* n) { return static_cast<int>(n->children.size()); }
  static Node const* Child(Node const* n, int i) {
    return n->children[static_cast<std::size_t>(i)].get();
  }
  static Node const* Parent(Node const* n) { return n->parent.lock().get(); }
  static int LinkCount(Node const* n) { return n->link ? 1 : 0; }
  static Node const* Link(Node const* n, int) { return n->link.get(); }
};

template <class Archiver>
class SharedGraphContender final : public Contender {
 public:
  using Node = SharedNode<typename Archiver::Variant>;

  void Build(GraphShape const& shape) override {
    std::vector<std::shared_ptr<Node>> nodes(static_cast<std::size_t>(shape.n));
    for (int i = 0; i < shape.n; ++i) {
      auto const u = static_cast<std::size_t>(i);
      auto node = std::make_shared<Node>();
      node->name = shape.name[u];
      node->values.reserve(4);
      node->values.push_back({"hp", shape.hp[u]});
      node->values.push_back({"speed", shape.speed[u]});
      node->values.push_back({"alive", shape.alive[u] != 0});
      node->values.push_back({"tag", shape.tag[u]});
      node->children.reserve(static_cast<std::size_t>(shape.childCount[u]));
      if (i > 0) {
        auto const& parent = nodes[static_cast<std::size_t>(shape.parent[u])];
        parent->children.push_back(node);
        node->parent = parent;
      }
      nodes[u] = std::move(node);
    }
    for (int i = 0; i < shape.n; ++i) {
      int const target = shape.link[static_cast<std::size_t>(i)];
      if (target >= 0)
        nodes[static_cast<std::size_t>(i)]->link = nodes[static_cast<std::size_t>(target)];
    }
    m_Top = nodes[0];
  }
  bool Save() override {
    m_Saved = std::make_unique<std::ostringstream>(std::ios::binary);
    return Archiver::Save(*m_Saved, m_Top) && m_Saved->good();
  }
  std::size_t SavedSize() const override { return m_Saved ? m_Saved->view().size() : 0; }
  void DropSave() override { m_Saved.reset(); }
  void KeepSaveAsInput() override {
    m_Input = std::move(*m_Saved).str();
    m_Saved.reset();
  }
  bool Load() override {
    ByteSource bytes(m_Input.data(), m_Input.size());
    std::istream in(&bytes);
    return Archiver::Load(in, m_Loaded) && m_Loaded != nullptr;
  }
  void DestroyLoaded() override { m_Loaded.reset(); }
  bool CheckLoaded(GraphShape const& shape, std::string& why) const override {
    return CheckGraph<SharedNodeAccess<Archiver>>(shape, m_Loaded.get(), why);
  }

 private:
  std::shared_ptr<Node> m_Top;
  std::unique_ptr<std::ostringstream> m_Saved;
  std::string m_Input;
  std::shared_ptr<Node> m_Loaded;
};

}  // namespace orvan::bench
