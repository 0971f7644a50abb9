// The side-by-side save/load benchmark: the graph every contender saves, the
// interface each contender implements, and the check that a loaded graph is
// the one that was built.
//
// The graph is a tree of n nodes filled breadth-first: every inner node gets
// 1 to 8 children, drawn from a fixed seed, so node i's children are the
// consecutive indexes firstChild[i] .. firstChild[i] + childCount[i] - 1 and
// the indexes are the breadth-first order. Every node is named "node_<i>" and
// holds four values (an int "hp", a float "speed", a bool "alive" and a short
// string "tag"); every tenth node links to a node later in that order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvan::bench {

struct GraphShape {
  int n = 0;
  std::vector<int> parent;  // -1 for the top, node 0
  std::vector<int> firstChild;
  std::vector<int> childCount;
  std::vector<int> link;  // -1 for none
  std::vector<int> hp;
  std::vector<float> speed;
  std::vector<unsigned char> alive;
  std::vector<std::string> tag;
  std::vector<std::string> name;
};

/// The graph of `n` nodes; the same `n` always gives the same graph.
GraphShape MakeShape(int n);

/// One way of saving and loading the graph. The harness calls Build once,
/// then Save, Load and DestroyLoaded as often as it measures them; only those
/// three are timed.
class Contender {
 public:
  virtual ~Contender() = default;

  /// Builds the graph to save from `shape`.
  virtual void Build(GraphShape const& shape) = 0;
  /// Saves the built graph into a buffer of the contender's own; false on a
  /// failure it can detect.
  virtual bool Save() = 0;
  /// The size in bytes of the last save.
  virtual std::size_t SavedSize() const = 0;
  /// Frees what the last Save made.
  virtual void DropSave() = 0;
  /// Keeps the last save as what Load reads from now on.
  virtual void KeepSaveAsInput() = 0;
  /// Loads a new graph from the kept save; false on a failure it can detect.
  virtual bool Load() = 0;
  /// Destroys the graph of the last Load.
  virtual void DestroyLoaded() = 0;
  /// Compares the graph of the last Load with `shape`; on a difference,
  /// false with a description in `why`.
  virtual bool CheckLoaded(GraphShape const& shape, std::string& why) const = 0;
  /// The graph has nothing to destroy (the memcpy floor).
  virtual bool HasGraph() const { return true; }
};

// The contenders, in the order of the report.
std::unique_ptr<Contender> MakeCoreTree(bool compressed);
std::unique_ptr<Contender> MakeSerializeableObjects();
std::unique_ptr<Contender> MakeCereal();
std::unique_ptr<Contender> MakeBoost();
std::unique_ptr<Contender> MakeHandWritten();
/// Copies `bytes` bytes from one buffer into another, both allocated and
/// touched in Build.
std::unique_ptr<Contender> MakeMemcpy(std::size_t bytes);

/// The body of the core tree's uncompressed save of `shape` (everything after
/// the header): the bytes that SF_Compress hands to the compressor.
std::vector<unsigned char> CoreTreeBody(GraphShape const& shape);
/// One serializeable object that holds CoreTreeBody and writes it as its
/// record with one WriteBuffer, saved and loaded through cl_SerializeStream
/// with or without SF_Compress: the difference is the compression layer.
std::unique_ptr<Contender> MakeBodyBlob(bool compressed);
/// The compressor alone on CoreTreeBody: zlib's compress2 and uncompress at
/// `level` (-1 is zlib's default, the level the library compresses at).
std::unique_ptr<Contender> MakeZlibAlone(int level);
/// The same with libdeflate's whole-buffer zlib format at `level` (1 to 12),
/// or null in a build without libdeflate.
std::unique_ptr<Contender> MakeLibdeflateAlone(int level);

/// Walks a loaded graph breadth-first from `top` and compares every node with
/// `shape`: names, the four values, the children in order, the parent where the
/// graph keeps one, and the target of every link. `Access` is a type with
/// static functions over `Node const*`:
///   std::string_view Name(n); int Hp(n); float Speed(n);
///   int Alive(n)  (0 or 1, or -1 when the value is missing or not a bool);
///   std::string_view Tag(n);
///   int ChildCount(n); Node const* Child(n, i);
///   Node const* Parent(n)  (may return `n` itself when the graph keeps none);
///   int LinkCount(n); Node const* Link(n, i).
/// Missing values are reported through `Valid(n, why)`, called first per node.
template <class Access, class Node>
bool CheckGraph(GraphShape const& shape, Node const* top, std::string& why) {
  if (!top) {
    why = "no top node was loaded";
    return false;
  }
  std::vector<Node const*> order;
  order.reserve(static_cast<std::size_t>(shape.n));
  std::unordered_map<Node const*, int> index;
  index.reserve(static_cast<std::size_t>(shape.n));
  order.push_back(top);
  index.emplace(top, 0);
  auto fail = [&why](int i, std::string const& what) {
    why = "node " + std::to_string(i) + ": " + what;
    return false;
  };
  for (std::size_t at = 0; at < order.size(); ++at) {
    int const i = static_cast<int>(at);
    if (i >= shape.n) return fail(i, "more nodes than the " + std::to_string(shape.n) + " built");
    Node const* node = order[at];
    std::size_t const u = static_cast<std::size_t>(i);
    if (!Access::Valid(node, why)) return fail(i, why);
    if (Access::Name(node) != shape.name[u]) {
      return fail(i,
                  "name '" + std::string(Access::Name(node)) + "', built '" + shape.name[u] + "'");
    }
    if (Access::Hp(node) != shape.hp[u]) return fail(i, "hp differs");
    if (Access::Speed(node) != shape.speed[u]) return fail(i, "speed differs");
    if (Access::Alive(node) != shape.alive[u]) return fail(i, "alive differs");
    if (Access::Tag(node) != shape.tag[u]) return fail(i, "tag differs");
    int const children = Access::ChildCount(node);
    if (children != shape.childCount[u]) {
      return fail(
          i, std::to_string(children) + " children, built " + std::to_string(shape.childCount[u]));
    }
    for (int c = 0; c < children; ++c) {
      Node const* child = Access::Child(node, c);
      if (!child) return fail(i, "child " + std::to_string(c) + " is missing");
      if (!index.emplace(child, static_cast<int>(order.size())).second) {
        return fail(i, "child " + std::to_string(c) + " was met before");
      }
      Node const* up = Access::Parent(child);
      if (up != node && up != child)
        return fail(i, "child " + std::to_string(c) + " has another parent");
      order.push_back(child);
    }
  }
  if (static_cast<int>(order.size()) != shape.n) {
    return fail(static_cast<int>(order.size()), "the tree has " + std::to_string(order.size()) +
                                                    " nodes, built " + std::to_string(shape.n));
  }
  for (int i = 0; i < shape.n; ++i) {
    Node const* node = order[static_cast<std::size_t>(i)];
    int const built = shape.link[static_cast<std::size_t>(i)];
    int const links = Access::LinkCount(node);
    if (links != (built >= 0 ? 1 : 0)) return fail(i, std::to_string(links) + " links");
    if (built < 0) continue;
    auto const found = index.find(Access::Link(node, 0));
    if (found == index.end()) return fail(i, "the link leads outside the tree");
    if (found->second != built) {
      return fail(
          i, "links to node " + std::to_string(found->second) + ", built " + std::to_string(built));
    }
  }
  return true;
}

}  // namespace orvan::bench
