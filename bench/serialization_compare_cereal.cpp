// cereal, binary archives: nodes owned by std::shared_ptr children, with a
// std::weak_ptr to the parent, the values as a list of names and
// std::variant<int, float, bool, std::string>, and the link as a shared_ptr.
// cereal tracks every shared pointer, so a node saved twice (as a child and as
// a link target) is stored once and loaded once.
#include "serialization_compare.h"
#include "serialization_compare_streams.h"

#include <cereal/archives/binary.hpp>
#include <cereal/types/memory.hpp>
#include <cereal/types/string.hpp>
#include <cereal/types/variant.hpp>
#include <cereal/types/vector.hpp>
#include <istream>
#include <sstream>
#include <variant>

namespace orvan::bench {

namespace {

struct CerealNode {
  using Value = std::variant<int, float, bool, std::string>;
  struct NamedValue {
    std::string name;
    Value value;
    template <class Archive>
    void serialize(Archive& archive) {
      archive(name, value);
    }
  };

  std::string name;
  std::vector<NamedValue> values;
  std::vector<std::shared_ptr<CerealNode>> children;
  std::weak_ptr<CerealNode> parent;
  std::shared_ptr<CerealNode> link;

  template <class Archive>
  void serialize(Archive& archive) {
    archive(name, values, children, parent, link);
  }
};

// The values by position: the graph is built with hp, speed, alive, tag in
// this order, and the check insists on it.
template <class T>
T const* ValueAt(CerealNode const* n, std::size_t index, char const* name) {
  if (index >= n->values.size() || n->values[index].name != name) return nullptr;
  return std::get_if<T>(&n->values[index].value);
}

struct CerealAccess {
  using Node = CerealNode;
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

class Cereal final : public Contender {
 public:
  void Build(GraphShape const& shape) override {
    std::vector<std::shared_ptr<CerealNode>> nodes(static_cast<std::size_t>(shape.n));
    for (int i = 0; i < shape.n; ++i) {
      auto const u = static_cast<std::size_t>(i);
      auto node = std::make_shared<CerealNode>();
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
      cereal::BinaryOutputArchive archive(*m_Saved);
      archive(m_Top);
    } catch (cereal::Exception const&) {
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
      cereal::BinaryInputArchive archive(in);
      archive(m_Loaded);
    } catch (cereal::Exception const&) {
      return false;
    }
    return m_Loaded != nullptr;
  }
  void DestroyLoaded() override { m_Loaded.reset(); }
  bool CheckLoaded(GraphShape const& shape, std::string& why) const override {
    return CheckGraph<CerealAccess>(shape, m_Loaded.get(), why);
  }

 private:
  std::shared_ptr<CerealNode> m_Top;
  std::unique_ptr<std::ostringstream> m_Saved;
  std::string m_Input;
  std::shared_ptr<CerealNode> m_Loaded;
};

}  // namespace

std::unique_ptr<Contender> MakeCereal() { return std::make_unique<Cereal>(); }

}  // namespace orvan::bench
