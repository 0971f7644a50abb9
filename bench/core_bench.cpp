// The core tree: saving and loading whole trees through a memory stream, with
// and without compression, from a thousand to a million nodes (each with a
// name, an int, a float, a bool and a short string property, and a link from
// every tenth node to another one): nanoseconds and bytes per node and how
// both grow with the tree. Beside them, the same fields appended to a byte
// vector as the floor of any serializer of this shape.
//
// Beside a live tree: loading a tree while another loaded tree is alive, the
// first time and the second, against the same load with none alive. The
// identifiers of the new tree enter the core's table beside those of the
// live one; the three figures should be alike.
//
// Lookups: FindNode walking a path against FindNodeFastPath hashing it, with
// a std::unordered_map from path text to node, what a user would build by
// hand, as the reference.
//
// Children: AddChild appending a hundred to a hundred thousand children to
// one node, against a std::vector of std::shared_ptr children with a parent
// pointer, the hand-made tree; nanoseconds per child, which stay flat as the
// node grows.
#include "Core/Core.h"
#include "Core/CoreNode.h"
#include "Property/ScalarProperty.h"
#include "Serialize/SerializeStream.h"
#include "streams/MemStream.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using namespace orvan;
using namespace orvan::kernel;

// A heap-shaped tree: node i hangs below node (i - 1) / 16, so a million
// nodes are five levels deep. Every tenth node links to node i / 3, which
// keeps the chains of links that the collect pass follows short.
constexpr int kFanOut = 16;

struct Tree {
  cl_Core core;
  std::vector<cl_CoreNode*> nodes;  // in creation order; nodes[0] is the top
};

void BuildTree(Tree& tree, int n) {
  tree.nodes.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    auto* node = new cl_CoreNode(("node" + std::to_string(i)).c_str());
    if (i == 0) {
      tree.core.GetRoot()->AddChild(*node);
    } else {
      tree.nodes[static_cast<std::size_t>((i - 1) / kFanOut)]->AddChild(*node);
    }
    node->SetValueInt("Health", i);
    node->SetValueFloat("Speed", 1.5f);
    node->AddProperty(*new cl_BoolProperty("Active", (i & 1) != 0));
    node->SetValueString("Kind", "oak");
    if (i % 10 == 0 && i > 0) node->AddLink(*tree.nodes[static_cast<std::size_t>(i / 3)]);
    tree.nodes.push_back(node);
  }
}

void Report(benchmark::State& state, int nodes, int bytes) {
  state.SetItemsProcessed(state.iterations() * nodes);
  state.counters["bytes_per_node"] = static_cast<double>(bytes) / nodes;
  state.counters["ns_per_node"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * nodes,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_CoreSave(benchmark::State& state) {
  int const n = static_cast<int>(state.range(0));
  Tree tree;
  BuildTree(tree, n);
  cl_SerializeStream stream;
  stream.AddSerializeable(*tree.nodes[0]);
  stream.SetSerializeFlags(static_cast<unsigned int>(state.range(1)));
  int bytes = 0;
  for (auto _ : state) {
    cl_MemStream memory;
    if (!stream.Save(memory)) state.SkipWithError("save failed");
    bytes = memory.GetSize();
  }
  Report(state, n, bytes);
  tree.core.CleanUpHierarchy();
}

void BM_CoreLoad(benchmark::State& state) {
  int const n = static_cast<int>(state.range(0));
  Tree tree;
  cl_MemStream saved;
  {
    BuildTree(tree, n);
    cl_SerializeStream stream;
    stream.AddSerializeable(*tree.nodes[0]);
    stream.SetSerializeFlags(static_cast<unsigned int>(state.range(1)));
    stream.Save(saved);
    tree.core.CleanUpHierarchy();
    tree.nodes.clear();
  }
  for (auto _ : state) {
    saved.Seek(0);
    cl_SerializeStream stream;
    if (!stream.Load(saved)) state.SkipWithError("load failed");
    auto* top = static_cast<cl_CoreNode*>(stream.GetSerializeable(0));
    benchmark::DoNotOptimize(top);
    // The loaded tree links within itself; tearing it down is part of the
    // cost of every load a game makes, so it stays in the timing.
    if (top) top->CleanUpHierarchy();
  }
  Report(state, n, saved.GetSize());
}

// Each iteration gets a core of its own, so that every "first" load is one;
// only the load of the measured tree is timed.
void BM_CoreLoadBesideLiveTree(benchmark::State& state) {
  int const n = static_cast<int>(state.range(0));
  long const mode = state.range(1);  // 0: none alive; 1: first load beside one; 2: second
  cl_MemStream saved;
  {
    Tree tree;
    BuildTree(tree, n);
    cl_SerializeStream stream;
    stream.AddSerializeable(*tree.nodes[0]);
    stream.SetSerializeFlags(0x3);
    stream.Save(saved);
    tree.core.CleanUpHierarchy();
  }
  auto const load = [&saved]() {
    saved.Seek(0);
    cl_SerializeStream stream;
    cl_SmartPointer<cl_CoreNode> top;
    if (stream.Load(saved)) top = KindCast<cl_CoreNode>(stream.GetSerializeable(0));
    return top;
  };
  auto const drop = [](cl_SmartPointer<cl_CoreNode>& top) {
    if (top) top->CleanUpHierarchy();
    top = nullptr;
  };
  for (auto _ : state) {
    state.PauseTiming();
    {
      cl_Core core;
      cl_SmartPointer<cl_CoreNode> alive;
      if (mode >= 1) alive = load();
      if (mode == 2) {
        cl_SmartPointer<cl_CoreNode> first = load();
        drop(first);
      }
      state.ResumeTiming();
      cl_SmartPointer<cl_CoreNode> top = load();
      state.PauseTiming();
      if (!top || (mode >= 1 && !alive)) state.SkipWithError("load failed");
      drop(top);
      drop(alive);
    }
    state.ResumeTiming();
  }
  Report(state, n, saved.GetSize());
}

// The floor: the same fields appended to a byte vector, no graph walk.
void BM_RawVectorWrite(benchmark::State& state) {
  int const n = static_cast<int>(state.range(0));
  Tree tree;
  BuildTree(tree, n);
  std::vector<unsigned char> out;
  for (auto _ : state) {
    out.clear();
    for (cl_CoreNode const* node : tree.nodes) {
      auto put = [&out](void const* p, std::size_t size) {
        auto const* b = static_cast<unsigned char const*>(p);
        out.insert(out.end(), b, b + size);
      };
      char const* name = node->GetName(false);
      int const length = static_cast<int>(std::char_traits<char>::length(name));
      put(&length, 4);
      put(name, static_cast<std::size_t>(length));
      int health = 0;
      float speed = 0;
      node->GetValueInt("Health", health);
      node->GetValueFloat("Speed", speed);
      put(&health, 4);
      put(&speed, 4);
      unsigned char const active = 1;
      put(&active, 1);
      put("\3\0\0\0oak", 7);
      int const children = node->GetChildCnt();
      put(&children, 4);
      for (int c = 0; c < children; ++c) {
        cl_CoreNode const* child = node->GetChildAt(c);
        put(&child, 4);
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
  Report(state, n, static_cast<int>(out.size()));
  tree.core.CleanUpHierarchy();
}

// Lookups in a tree of 100,000 nodes, of a node five levels down.
struct LookupTree {
  LookupTree() {
    BuildTree(tree, 100000);
    target = tree.nodes.back();
    cl_String text;
    target->GetPath(text);
    path = text.GetBuffer();
    tree.core.RegisterFastPath(*target);
    for (cl_CoreNode* node : tree.nodes) {
      cl_String p;
      node->GetPath(p);
      byText.emplace(p.GetBuffer(), node);
    }
    // A second node without a fast path, for the walk.
    walked = tree.nodes[tree.nodes.size() - 2];
    walked->GetPath(text);
    walkedPath = text.GetBuffer();
  }
  // Torn down at exit, when another core may be current: this one is made
  // current again so that its nodes withdraw from it, and no core is created
  // on demand during static teardown.
  ~LookupTree() {
    cl_Core::SetInstance(tree.core);
    tree.core.CleanUpHierarchy();
  }
  Tree tree;
  cl_CoreNode* target = nullptr;
  cl_CoreNode* walked = nullptr;
  std::string path;
  std::string walkedPath;
  std::unordered_map<std::string, cl_CoreNode*> byText;
};

LookupTree& Lookups() {
  static LookupTree lookups;
  return lookups;
}

void BM_FindNodeWalk(benchmark::State& state) {
  LookupTree& l = Lookups();
  for (auto _ : state) {
    cl_CoreNode* found = l.tree.core.FindNode(l.walkedPath.c_str(), false);
    if (found != l.walked) state.SkipWithError("wrong node");
    benchmark::DoNotOptimize(found);
  }
}

void BM_FindNodeFastPath(benchmark::State& state) {
  LookupTree& l = Lookups();
  for (auto _ : state) {
    cl_CoreNode* found = l.tree.core.FindNodeFastPath(l.path.c_str());
    if (found != l.target) state.SkipWithError("wrong node");
    benchmark::DoNotOptimize(found);
  }
}

// FindNode of a path that has a fast path: it tries the fast path first.
void BM_FindNodeRegistered(benchmark::State& state) {
  LookupTree& l = Lookups();
  for (auto _ : state) {
    cl_CoreNode* found = l.tree.core.FindNode(l.path.c_str(), false);
    if (found != l.target) state.SkipWithError("wrong node");
    benchmark::DoNotOptimize(found);
  }
}

void BM_UnorderedMapByPath(benchmark::State& state) {
  LookupTree& l = Lookups();
  for (auto _ : state) {
    auto const it = l.byText.find(l.path);
    benchmark::DoNotOptimize(it->second);
  }
}

// The children are made beforehand and the parent torn down afterwards, both
// untimed: the figure is the adding alone.
void BM_AddChildren(benchmark::State& state) {
  auto const n = static_cast<std::size_t>(state.range(0));
  cl_Core core;
  for (auto _ : state) {
    state.PauseTiming();
    cl_SmartPointer<cl_CoreNode> parent = new cl_CoreNode("Parent");
    std::vector<cl_CoreNode*> children;
    children.reserve(n);
    for (std::size_t i = 0; i < n; ++i) children.push_back(new cl_CoreNode("Child"));
    state.ResumeTiming();
    for (cl_CoreNode* child : children) parent->AddChild(*child);
    state.PauseTiming();
    if (parent->GetChildCnt() != static_cast<int>(n)) state.SkipWithError("wrong child count");
    parent = nullptr;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

struct st_HandNode {
  std::string name;
  st_HandNode* parent = nullptr;
  std::vector<std::shared_ptr<st_HandNode>> children;
};

void BM_SharedPtrChildren(benchmark::State& state) {
  auto const n = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto parent = std::make_shared<st_HandNode>();
    parent->name = "Parent";
    std::vector<std::shared_ptr<st_HandNode>> children;
    children.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      children.push_back(std::make_shared<st_HandNode>());
      children.back()->name = "Child";
    }
    state.ResumeTiming();
    for (std::shared_ptr<st_HandNode>& child : children) {
      child->parent = parent.get();
      parent->children.push_back(std::move(child));
    }
    state.PauseTiming();
    if (parent->children.size() != n) state.SkipWithError("wrong child count");
    parent.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void ChildCounts(benchmark::internal::Benchmark* b) {
  for (long n : {100L, 10000L, 100000L}) b->Arg(n);
  b->Unit(benchmark::kMicrosecond);
}

void TreeSizes(benchmark::internal::Benchmark* b) {
  for (long flags : {0x3L, 0x23L}) {
    for (long n : {1000L, 10000L, 100000L, 1000000L}) b->Args({n, flags});
  }
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_CoreSave)->Apply(TreeSizes);
BENCHMARK(BM_CoreLoad)->Apply(TreeSizes);
BENCHMARK(BM_CoreLoadBesideLiveTree)
    ->ArgNames({"nodes", "alive"})
    ->ArgsProduct({{1000, 10000, 100000}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawVectorWrite)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindNodeWalk);
BENCHMARK(BM_FindNodeFastPath);
BENCHMARK(BM_FindNodeRegistered);
BENCHMARK(BM_UnorderedMapByPath);
BENCHMARK(BM_AddChildren)->Apply(ChildCounts);
BENCHMARK(BM_SharedPtrChildren)->Apply(ChildCounts);

}  // namespace

BENCHMARK_MAIN();
