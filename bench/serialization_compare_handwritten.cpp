// The hand-written baseline and the memcpy floor.
//
// Hand-written: plain structs owned by an ID-indexed vector of unique_ptr,
// children and the link as raw pointers. The save writes each field with one
// memcpy into a byte vector, children and links as integer IDs (positions in
// that vector); the loader creates every node first and then fills them,
// turning IDs back into pointers through the vector. It checks every read
// against the bytes left, as any loader of save games must.
//
// The floor: one memcpy of as many bytes as the core tree's save, between two
// buffers allocated and touched beforehand.
#include "serialization_compare.h"

#include <cstring>

namespace orvan::bench {

namespace {

// The pointers between nodes own nothing, so nodes may refer to each other in any pattern and are
// freed in one sweep over the graph's vector, without recursion down the tree.
struct HandNode {
  std::string name;
  int hp = 0;
  float speed = 0;
  bool alive = false;
  std::string tag;
  HandNode* parent = nullptr;
  std::vector<HandNode*> children;
  HandNode* link = nullptr;
  // Must equal the node's index in `nodes`: SaveHand writes it for children and links, and
  // LoadHand uses it as an index again.
  std::uint32_t id = 0;  // position in the graph's vector
};

struct HandGraph {
  std::vector<std::unique_ptr<HandNode>> nodes;  // nodes[0] is the top
};

// Appends to a vector owned by the caller, which must outlive the writer. Values go out in the
// machine's own byte order, with no padding between them.
class Writer {
 public:
  explicit Writer(std::vector<unsigned char>& out) : m_Out(out) {}
  void Put(void const* data, std::size_t size) {
    std::size_t const at = m_Out.size();
    m_Out.resize(at + size);
    std::memcpy(m_Out.data() + at, data, size);
  }
  // Copies the object's bytes as they are, so T must be trivially copyable. A std::string goes to
  // the overload below instead, because a non-template wins over an equally good template.
  template <class T>
  void Put(T value) {
    Put(&value, sizeof value);
  }
  // Length first, then the characters without a terminator: "oak" takes 4 + 3 = 7 bytes.
  void Put(std::string const& text) {
    Put(static_cast<std::uint32_t>(text.size()));
    Put(text.data(), text.size());
  }

 private:
  std::vector<unsigned char>& m_Out;
};

// Failure is sticky: once a read has asked for more than is left, m_Failed stays set, so a caller
// can do several reads and ask Failed() once. A later, smaller read may still succeed after a
// failed one, so only the flag tells whether everything was there.
class Reader {
 public:
  Reader(unsigned char const* data, std::size_t size) : m_At(data), m_End(data + size) {}
  bool Get(void* data, std::size_t size) {
    // Compares sizes instead of forming m_At + size, which could lie beyond the buffer.
    if (static_cast<std::size_t>(m_End - m_At) < size) return m_Failed = true, false;
    std::memcpy(data, m_At, size);
    m_At += size;
    return true;
  }
  template <class T>
  T Get() {
    // Value-initialized, so a failed read gives zero and not an indeterminate value.
    T value{};
    Get(&value, sizeof value);
    return value;
  }
  void Get(std::string& text) {
    auto const size = Get<std::uint32_t>();
    // The length comes from the data, so it is held against the bytes left before the string
    // allocates anything.
    if (static_cast<std::size_t>(m_End - m_At) < size) {
      m_Failed = true;
      return;
    }
    text.assign(reinterpret_cast<char const*>(m_At), size);
    m_At += size;
  }
  /// An ID below `count`; false (and failed) otherwise.
  bool GetID(std::uint32_t count, std::uint32_t& id) {
    id = Get<std::uint32_t>();
    if (id < count) return true;
    m_Failed = true;
    return false;
  }
  std::size_t Left() const { return static_cast<std::size_t>(m_End - m_At); }
  bool Failed() const { return m_Failed; }

 private:
  unsigned char const* m_At;
  unsigned char const* m_End;
  bool m_Failed = false;
};

// Cannot collide with a node's ID: IDs lie below a 32-bit count, so the highest possible one is
// 0xFFFFFFFE.
constexpr std::uint32_t kNoLink = 0xFFFFFFFFu;

// LoadHand reads the fields in this same sequence, so the two must change together. A node named
// "node_0" with the tag "oak", two children and no link takes 10 + 4 + 4 + 1 + 7 + 4 + 8 + 4 = 42
// bytes.
void SaveHand(HandGraph const& graph, std::vector<unsigned char>& out) {
  Writer w(out);
  w.Put(static_cast<std::uint32_t>(graph.nodes.size()));
  for (auto const& node : graph.nodes) {
    w.Put(node->name);
    w.Put(node->hp);
    w.Put(node->speed);
    w.Put(static_cast<unsigned char>(node->alive ? 1 : 0));
    w.Put(node->tag);
    w.Put(static_cast<std::uint32_t>(node->children.size()));
    for (HandNode const* child : node->children) w.Put(child->id);
    w.Put(node->link ? node->link->id : kNoLink);
  }
}

// On false the graph may be partly filled, so the caller must not use it.
bool LoadHand(unsigned char const* data, std::size_t size, HandGraph& graph) {
  Reader r(data, size);
  auto const count = r.Get<std::uint32_t>();
  // Every node takes at least 21 bytes; a count that cannot fit is damage.
  if (r.Failed() || count == 0 || count > r.Left() / 21) return false;
  graph.nodes.resize(count);
  // All nodes exist before the first is filled, because child and link IDs can point forward to
  // nodes not yet read.
  for (std::uint32_t i = 0; i < count; ++i) {
    graph.nodes[i] = std::make_unique<HandNode>();
    graph.nodes[i]->id = i;
  }
  for (std::uint32_t i = 0; i < count && !r.Failed(); ++i) {
    HandNode& node = *graph.nodes[i];
    r.Get(node.name);
    node.hp = r.Get<int>();
    node.speed = r.Get<float>();
    node.alive = r.Get<unsigned char>() != 0;
    r.Get(node.tag);
    auto const children = r.Get<std::uint32_t>();
    // A child ID takes 4 bytes. Dividing the bytes left avoids the overflow that multiplying the
    // count could bring, and the test comes before the vector grows.
    if (children > r.Left() / 4) return false;
    node.children.resize(children);
    for (std::uint32_t c = 0; c < children; ++c) {
      std::uint32_t id = 0;
      // Keeps the links between parent and child unique: node 0 cannot be a child, and a node that
      // already has a parent, such as an ID listed twice, is refused.
      if (!r.GetID(count, id) || graph.nodes[id]->parent || id == 0) return false;
      node.children[c] = graph.nodes[id].get();
      graph.nodes[id]->parent = &node;
    }
    auto const link = r.Get<std::uint32_t>();
    if (link != kNoLink) {
      if (link >= count) return false;
      node.link = graph.nodes[link].get();
    }
  }
  return !r.Failed();
}

// Lets CheckGraph read a HandNode through static calls. The views returned point into the node's
// own strings.
struct HandAccess {
  using Node = HandNode;
  static bool Valid(Node const*, std::string&) { return true; }
  static std::string_view Name(Node const* n) { return n->name; }
  static int Hp(Node const* n) { return n->hp; }
  static float Speed(Node const* n) { return n->speed; }
  static int Alive(Node const* n) { return n->alive ? 1 : 0; }
  static std::string_view Tag(Node const* n) { return n->tag; }
  static int ChildCount(Node const* n) { return static_cast<int>(n->children.size()); }
  static Node const* Child(Node const* n, int i) {
    return n->children[static_cast<std::size_t>(i)];
  }
  static Node const* Parent(Node const* n) { return n->parent; }
  static int LinkCount(Node const* n) { return n->link ? 1 : 0; }
  static Node const* Link(Node const* n, int) { return n->link; }
};

// Build must come before Save, Save before KeepSaveAsInput, and that before Load, which reads from
// m_Input.
class HandWritten final : public Contender {
 public:
  void Build(GraphShape const& shape) override {
    m_Source.nodes.resize(static_cast<std::size_t>(shape.n));
    for (int i = 0; i < shape.n; ++i) {
      auto const u = static_cast<std::size_t>(i);
      auto node = std::make_unique<HandNode>();
      node->id = static_cast<std::uint32_t>(i);
      node->name = shape.name[u];
      node->hp = shape.hp[u];
      node->speed = shape.speed[u];
      node->alive = shape.alive[u] != 0;
      node->tag = shape.tag[u];
      node->children.reserve(static_cast<std::size_t>(shape.childCount[u]));
      // Node 0 has no parent; its entry in the shape is -1. The parent of any other node has a
      // lower index, so it is already in the vector.
      if (i > 0) {
        HandNode* parent = m_Source.nodes[static_cast<std::size_t>(shape.parent[u])].get();
        parent->children.push_back(node.get());
        node->parent = parent;
      }
      m_Source.nodes[u] = std::move(node);
    }
    // Links lead to higher indices, so their targets exist only once the first loop is done.
    for (int i = 0; i < shape.n; ++i) {
      int const target = shape.link[static_cast<std::size_t>(i)];
      if (target >= 0) {
        m_Source.nodes[static_cast<std::size_t>(i)]->link =
            m_Source.nodes[static_cast<std::size_t>(target)].get();
      }
    }
  }
  bool Save() override {
    m_Saved = std::make_unique<std::vector<unsigned char>>();
    SaveHand(m_Source, *m_Saved);
    return true;
  }
  std::size_t SavedSize() const override { return m_Saved ? m_Saved->size() : 0; }
  void DropSave() override { m_Saved.reset(); }
  // Moves the save away, so SavedSize() gives 0 until the next Save.
  void KeepSaveAsInput() override { m_Input = std::move(m_Saved); }
  bool Load() override {
    m_Loaded = std::make_unique<HandGraph>();
    return LoadHand(m_Input->data(), m_Input->size(), *m_Loaded);
  }
  void DestroyLoaded() override { m_Loaded.reset(); }
  bool CheckLoaded(GraphShape const& shape, std::string& why) const override {
    if (!m_Loaded || m_Loaded->nodes.empty()) {
      why = "nothing was loaded";
      return false;
    }
    return CheckGraph<HandAccess>(shape, m_Loaded->nodes[0].get(), why);
  }

 private:
  HandGraph m_Source;
  std::unique_ptr<std::vector<unsigned char>> m_Saved;
  std::unique_ptr<std::vector<unsigned char>> m_Input;
  std::unique_ptr<HandGraph> m_Loaded;
};

class Memcpy final : public Contender {
 public:
  explicit Memcpy(std::size_t bytes) : m_Bytes(bytes) {}

  void Build(GraphShape const&) override {
    m_From.assign(m_Bytes, 0);
    // The factor is odd, so the pattern repeats only after 256 bytes (0, 131, 6, ...) and a copy
    // that went wrong does not pass for a buffer of zeros.
    for (std::size_t i = 0; i < m_Bytes; ++i) m_From[i] = static_cast<unsigned char>(i * 131u);
    m_To.assign(m_Bytes, 0);
  }
  bool Save() override {
    std::memcpy(m_To.data(), m_From.data(), m_Bytes);
    return true;
  }
  std::size_t SavedSize() const override { return m_Bytes; }
  void DropSave() override {}
  void KeepSaveAsInput() override {}
  bool Load() override { return Save(); }
  void DestroyLoaded() override {}
  bool CheckLoaded(GraphShape const&, std::string& why) const override {
    if (std::memcmp(m_To.data(), m_From.data(), m_Bytes) == 0) return true;
    why = "the copy differs";
    return false;
  }
  bool HasGraph() const override { return false; }

 private:
  std::size_t m_Bytes;
  std::vector<unsigned char> m_From;
  std::vector<unsigned char> m_To;
};

}  // namespace

std::unique_ptr<Contender> MakeHandWritten() { return std::make_unique<HandWritten>(); }

std::unique_ptr<Contender> MakeMemcpy(std::size_t bytes) { return std::make_unique<Memcpy>(bytes); }

}  // namespace orvan::bench
