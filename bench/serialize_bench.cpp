// Saving and loading object graphs through a memory stream, with and without
// compression, from a thousand to a million small objects: nanoseconds and
// bytes per object, and how both grow with the graph. The same data written
// field by field into a std::vector<unsigned char> stands beside them as the
// floor that any serializer of this shape pays.
#include "Core/Core.h"
#include "Core/CoreNode.h"
#include "Serialize/SerializeStream.h"
#include "streams/MemStream.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace orvan;
using namespace orvan::kernel;

// A small object: two plain members, a short name and a link to another.
class bNode : public cl_Serializeable {
 public:
  static st_ObjectCreateStruct m_cs;
  static cl_Root* CreateInstance() { return new bNode; }
  st_ObjectCreateStruct const* GetCreateStruct() const override { return &m_cs; }

  int m_Health = 100;
  float m_Speed = 1.5f;
  cl_String m_Name;
  cl_SmartPointer<cl_Serializeable> m_spTarget;

 protected:
  static inline bool ms_AutoSerializeInit = false;
  void InitAutoSerialize() override {
    if (ms_AutoSerializeInit) return;
    ms_AutoSerializeInit = true;
    auto& list = m_cs.m_AutoSerializeMembers;
    RegisterAutoSerializeable(list, &m_Health, "m_Health");
    RegisterAutoSerializeable(list, &m_Speed, "m_Speed");
    RegisterAutoSerializeable(list, &m_Name, "m_Name");
    RegisterAutoSerializeable(list, &m_spTarget, "m_spTarget");
  }
  bool AutoCollectObjects(cl_SerializeStream& s) override { return DoAutoCollectObjects(s, &m_cs); }
  bool AutoSave(cl_SerializeStream& s) override { return DoAutoSave(s, &m_cs); }
  bool AutoLoad(cl_SerializeStream& s) override { return DoAutoLoad(s, &m_cs); }
  bool AutoLinkObjects(cl_SerializeStream& s) override { return DoAutoLinkObjects(s, &m_cs); }
};
st_ObjectCreateStruct bNode::m_cs("bNode", &bNode::CreateInstance, &cl_Serializeable::m_cs, 0);

// A graph of n nodes in chains of up to 1,000: node i links to node i + 1
// within its chain, and the first node of each chain is a top-level object.
// (The collect pass follows links recursively, so the chains bound its depth.)
constexpr int kChainLength = 1000;

struct Graph {
  std::vector<cl_SmartPointer<bNode>> nodes;
  std::vector<bNode*> roots;
};

Graph MakeGraph(int n) {
  Graph graph;
  graph.nodes.resize(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    auto& node = graph.nodes[static_cast<std::size_t>(i)];
    node = new bNode;
    node->m_Name = "node";
    node->m_Health = i;
    if (i % kChainLength == 0) {
      graph.roots.push_back(node);
    } else {
      graph.nodes[static_cast<std::size_t>(i - 1)]->m_spTarget = node.Get();
    }
  }
  return graph;
}

void Report(benchmark::State& state, int objects, int bytes) {
  state.SetItemsProcessed(state.iterations() * objects);
  state.counters["bytes_per_object"] = static_cast<double>(bytes) / objects;
  state.counters["ns_per_object"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * objects,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Save(benchmark::State& state) {
  int const n = static_cast<int>(state.range(0));
  unsigned int const flags = static_cast<unsigned int>(state.range(1));
  Graph const graph = MakeGraph(n);
  cl_SerializeStream stream;
  for (bNode* root : graph.roots) stream.AddSerializeable(*root);
  stream.SetSerializeFlags(flags);
  int bytes = 0;
  for (auto _ : state) {
    cl_MemStream memory;
    stream.Save(memory);
    bytes = memory.GetSize();
  }
  Report(state, n, bytes);
}

void BM_Load(benchmark::State& state) {
  int const n = static_cast<int>(state.range(0));
  unsigned int const flags = static_cast<unsigned int>(state.range(1));
  cl_MemStream saved;
  {
    Graph const graph = MakeGraph(n);
    cl_SerializeStream stream;
    for (bNode* root : graph.roots) stream.AddSerializeable(*root);
    stream.SetSerializeFlags(flags);
    stream.Save(saved);
  }
  for (auto _ : state) {
    saved.Seek(0);
    cl_SerializeStream stream;
    stream.Load(saved);
    benchmark::DoNotOptimize(stream.GetSerializeable(0));
  }
  Report(state, n, saved.GetSize());
}

// The floor: the same fields appended to a byte vector, no graph walk.
void BM_RawVectorWrite(benchmark::State& state) {
  int const n = static_cast<int>(state.range(0));
  Graph const graph = MakeGraph(n);
  std::vector<unsigned char> out;
  for (auto _ : state) {
    out.clear();
    for (auto const& node : graph.nodes) {
      auto put = [&out](void const* p, std::size_t size) {
        auto const* b = static_cast<unsigned char const*>(p);
        out.insert(out.end(), b, b + size);
      };
      put(&node->m_Health, 4);
      put(&node->m_Speed, 4);
      int const length = node->m_Name.GetLength();
      put(&length, 4);
      put(node->m_Name.GetBuffer(), static_cast<std::size_t>(length));
      bNode const* target = static_cast<bNode const*>(node->m_spTarget.Get());
      put(&target, sizeof target);
    }
    benchmark::DoNotOptimize(out.data());
  }
  Report(state, n, static_cast<int>(out.size()));
}

void GraphSizes(benchmark::internal::Benchmark* b) {
  for (long flags : {0x3L, 0x23L}) {
    for (long n : {1000L, 10000L, 100000L, 1000000L}) b->Args({n, flags});
  }
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Save)->Apply(GraphSizes);
BENCHMARK(BM_Load)->Apply(GraphSizes);
BENCHMARK(BM_RawVectorWrite)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// A loading bar's price: a large core tree (every node with two properties,
// so three records per node) saved and loaded without a progress callback,
// with one that counts its calls, and saved with SF_Deterministic, side by
// side in one run. The figures to read are the ratios of the rows.
constexpr int kTreeNodes = 100000;
constexpr int kTreeFanOut = 16;

struct CoreTree {
  cl_Core core;
  cl_SmartPointer<cl_CoreNode> top;
};

void BuildCoreTree(CoreTree& tree) {
  std::vector<cl_CoreNode*> nodes;
  nodes.reserve(kTreeNodes);
  for (int i = 0; i < kTreeNodes; ++i) {
    auto* node = new cl_CoreNode(("node" + std::to_string(i)).c_str());
    if (i == 0) {
      tree.top = node;
    } else {
      nodes[static_cast<std::size_t>((i - 1) / kTreeFanOut)]->AddChild(*node);
    }
    node->SetValueInt("Health", i);
    node->SetValueString("Kind", "oak");
    nodes.push_back(node);
  }
}

bool CountCalls(void* context, int, int) {
  ++*static_cast<long*>(context);
  return true;
}

enum en_TreeRun : long { kNoCallback = 0, kCountingCallback = 1, kDeterministic = 2 };

void BM_CoreTreeSave(benchmark::State& state) {
  auto const run = static_cast<en_TreeRun>(state.range(0));
  CoreTree tree;
  BuildCoreTree(tree);
  cl_SerializeStream stream;
  stream.AddSerializeable(*tree.top);
  unsigned int flags = SF_Versioning | SF_ObjectSizes;
  if (run == kDeterministic) flags |= SF_Deterministic;
  stream.SetSerializeFlags(flags);
  long calls = 0;
  if (run == kCountingCallback) stream.SetProgressCallback(&CountCalls, &calls);
  int bytes = 0;
  for (auto _ : state) {
    cl_MemStream memory;
    if (!stream.Save(memory)) state.SkipWithError("the save failed");
    bytes = memory.GetSize();
  }
  state.counters["calls_per_run"] =
      static_cast<double>(calls) / static_cast<double>(state.iterations());
  Report(state, kTreeNodes, bytes);
}

void BM_CoreTreeLoad(benchmark::State& state) {
  auto const run = static_cast<en_TreeRun>(state.range(0));
  CoreTree tree;
  BuildCoreTree(tree);
  cl_MemStream saved;
  {
    cl_SerializeStream stream;
    stream.AddSerializeable(*tree.top);
    stream.SetSerializeFlags(SF_Versioning | SF_ObjectSizes);
    if (!stream.Save(saved)) state.SkipWithError("the save failed");
  }
  long calls = 0;
  for (auto _ : state) {
    saved.Seek(0);
    cl_SerializeStream stream;
    if (run == kCountingCallback) stream.SetProgressCallback(&CountCalls, &calls);
    if (!stream.Load(saved)) state.SkipWithError("the load failed");
    benchmark::DoNotOptimize(stream.GetSerializeable(0));
  }
  state.counters["calls_per_run"] =
      static_cast<double>(calls) / static_cast<double>(state.iterations());
  Report(state, kTreeNodes, saved.GetSize());
}

BENCHMARK(BM_CoreTreeSave)
    ->ArgName("run")
    ->Arg(kNoCallback)
    ->Arg(kCountingCallback)
    ->Arg(kDeterministic)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoreTreeLoad)
    ->ArgName("run")
    ->Arg(kNoCallback)
    ->Arg(kCountingCallback)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
