// Boost.Serialization, binary archives, with the node of the cereal contender:
// std::shared_ptr children, a std::weak_ptr parent, the values as a list of
// names and boost::variant<int, float, bool, std::string> (Boost 1.74 has no
// support for std::variant), and the link as a shared_ptr. Boost tracks the
// objects saved through pointers, so each node is stored once.
#include "serialization_compare.h"
#include "serialization_compare_streams.h"

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/serialization/shared_ptr.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/variant.hpp>
#include <boost/serialization/vector.hpp>
#include <boost/serialization/weak_ptr.hpp>
#include <boost/variant.hpp>
#include <istream>
#include <sstream>

namespace orvan::bench {

namespace {

struct BoostNode {
  using Value = boost::variant<int, float, bool, std::string>;
  struct NamedValue {
    std::string name;
    Value value;
    template <class Archive>
    void serialize(Archive& archive, unsigned int /*version*/) {
      archive& name& value;
    }
  };

  std::string name;
  std::vector<NamedValue> values;
  std::vector<std::shared_ptr<BoostNode>> children;
  std::weak_ptr<BoostNode> parent;
  std::shared_ptr<BoostNode> link;

  template <class Archive>
  void serialize(Archive& archive, unsigned int /*version*/) {
    archive& name& values& children& parent& link;
  }
};

template <class T>
T const* ValueAt(BoostNode const* n, std::size_t index, char const* name) {
  if (index >= n->values.size() || n->values[index].name != name) return nullptr;
  return boost::get<T>(&n->values[index].value);
}

struct BoostAccess {
  using Node = BoostNode;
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

class Boost final : public Contender {
 public:
  void Build(GraphShape const& shape) override {
    std::vector<std::shared_ptr<BoostNode>> nodes(static_cast<std::size_t>(shape.n));
    for (int i = 0; i < shape.n; ++i) {
      auto const u = static_cast<std::size_t>(i);
      auto node = std::make_shared<BoostNode>();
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
    try {
      boost::archive::binary_oarchive archive(*m_Saved);
      std::shared_ptr<BoostNode> const& top = m_Top;
      archive << top;
    } catch (boost::archive::archive_exception const&) {
      return false;
    }
    return m_Saved->good();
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
    try {
      boost::archive::binary_iarchive archive(in);
      archive >> m_Loaded;
    } catch (boost::archive::archive_exception const&) {
      return false;
    }
    return m_Loaded != nullptr;
  }
  void DestroyLoaded() override { m_Loaded.reset(); }
  bool CheckLoaded(GraphShape const& shape, std::string& why) const override {
    return CheckGraph<BoostAccess>(shape, m_Loaded.get(), why);
  }

 private:
  std::shared_ptr<BoostNode> m_Top;
  std::unique_ptr<std::ostringstream> m_Saved;
  std::string m_Input;
  std::shared_ptr<BoostNode> m_Loaded;
};

}  // namespace

std::unique_ptr<Contender> MakeBoost() { return std::make_unique<Boost>(); }

}  // namespace orvan::bench
