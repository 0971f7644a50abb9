// Saving and loading one object graph, side by side: the library's core tree
// (plain and zlib-compressed), the same graph as plain serializeable objects
// with automatic members, cereal, Boost.Serialization, a hand-written format
// and a bare memcpy of as many bytes as the core tree's save; and the
// compressors alone (zlib, and libdeflate where the build found it) on the
// body of the core tree's uncompressed save, the floor of a compressed save
// and load, beside one object holding that body, saved with and without
// compression, which shows the library's compression layer alone. The graph is
// described in serialization_compare.h: a breadth-first tree of 1,000 to
// 1,000,000 nodes, four values per node and a link on every tenth node.
//
// Every contender and size has two benchmarks, "save/<contender>/<nodes>" and
// "load/<contender>/<nodes>", timed by hand around the operation only
// (UseManualTime): building the graph and freeing a save stay outside. Each
// load iteration also destroys the graph it loaded, timed apart and reported
// as the counter destroy_ns_per_node. A benchmark runs a fixed number of
// iterations, so that it handles about half a million nodes whatever the
// size (one iteration at a million), and is meant to be run with
// --benchmark_enable_random_interleaving=true and repetitions; at a million
// nodes the repetitions are capped at three. bench/compare.sh runs it so
// and writes docs/performance.md.
//
// Each benchmark run builds its own graph (untimed) and tears it down at its
// end, so that only one graph of one contender stands at a time. The first
// time a contender meets a size, before any timing, it builds the graph,
// saves it, loads it and checks that the loaded graph equals the built one,
// node by node; a difference ends the run with the reason. The heap is
// measured during that first round trip (serialization_compare_heap.h) and
// reported as counters of every benchmark of that contender and size:
//   bytes_per_node  size of the save / nodes
//   graph_MB        heap held by the built graph
//   save_peak_MB    highest heap in use during a save, above what was in use
//                   before it (the save's own buffer included)
//   load_peak_MB    the same during a load (the loaded graph included; the
//                   bytes it reads are already there)
//   loaded_MB       heap held by the loaded graph after the load
//   ns_per_node     the measured time of one iteration / nodes
//   destroy_ns_per_node  (load only) the time to destroy the loaded graph / nodes
//
// cereal and Boost recurse once per pointer they follow: at a million nodes
// both overflow a stack of the usual 8 MiB and crash. The library's collect
// pass and the release of nested objects recurse too, if less deeply. So the
// whole run, every contender alike, happens on one thread with a 1 GiB stack.
#include "Core/Core.h"
#include "base.h"
#include "serialization_compare.h"
#include "serialization_compare_heap.h"
#include "smallblocks_p.h"

#include <benchmark/benchmark.h>

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace orvan::bench {

namespace {

enum class Kind {
  CoreTree,
  CoreTreeCompressed,
  Objects,
  Cereal,
  Boost,
  HandWritten,
  Memcpy,
  ZlibAlone,
  LibdeflateAlone,
  BodyBlob,
  BodyBlobCompressed
};

struct KindInfo {
  Kind kind;
  char const* key;  // the middle part of the benchmark names
};

constexpr KindInfo kKinds[] = {
    {Kind::CoreTree, "core_tree"},
    {Kind::CoreTreeCompressed, "core_tree_zlib"},
    {Kind::Objects, "serializeable"},
    {Kind::Cereal, "cereal"},
    {Kind::Boost, "boost"},
    {Kind::HandWritten, "hand_written"},
    {Kind::Memcpy, "memcpy"},
    {Kind::ZlibAlone, "zlib_alone"},
    {Kind::LibdeflateAlone, "libdeflate_alone"},
    {Kind::BodyBlob, "body_blob"},
    {Kind::BodyBlobCompressed, "body_blob_zlib"},
};

// The level the library compresses at (zlib's default, 6), for both
// compressors: libdeflate's 6 already gives at least zlib's ratio on this body.
constexpr int kZlibLevel = -1;
constexpr int kLibdeflateLevel = 6;

constexpr int kSizes[] = {1000, 10000, 100000, 1000000};

// Nodes that one benchmark handles, whatever the size of its graph.
constexpr long long kNodesPerBenchmark = 500000;

char const* KeyOf(Kind kind) {
  for (KindInfo const& info : kKinds) {
    if (info.kind == kind) return info.key;
  }
  return "?";
}

[[noreturn]] void Fail(Kind kind, int n, std::string const& what) {
  std::fprintf(stderr, "\nserialization_compare_bench: %s with %d nodes: %s\n", KeyOf(kind), n,
               what.c_str());
  std::fflush(stderr);
  std::_Exit(EXIT_FAILURE);
}

// What the first round trip of a contender at a size measured.
struct Measured {
  std::size_t savedBytes = 0;
  heap::Usage build;
  heap::Usage save;
  heap::Usage load;
};

// Both live until the end of the run. A graph lives only as long as the
// benchmark that built it: the library keeps process-wide tables of its
// objects (the core's identifier map, the traced-block registry), and graphs
// of other contenders and sizes left standing would weigh on them.
std::map<int, GraphShape>* g_Shapes = nullptr;
std::map<std::pair<Kind, int>, Measured>* g_Measured = nullptr;

GraphShape const& Shape(int n) {
  auto found = g_Shapes->find(n);
  if (found == g_Shapes->end()) found = g_Shapes->emplace(n, MakeShape(n)).first;
  return found->second;
}

std::unique_ptr<Contender> Make(Kind kind, int n);

// The first time a contender meets a size: builds the graph, saves it, loads
// it, checks the loaded graph against the built one and measures the heap of
// each step. Nothing of it stays but the figures.
Measured const& Measure(Kind kind, int n) {
  auto const key = std::make_pair(kind, n);
  if (auto const found = g_Measured->find(key); found != g_Measured->end()) return found->second;
  GraphShape const& shape = Shape(n);
  std::unique_ptr<Contender> c = Make(kind, n);
  Measured m;
  // The library's small-block pool keeps emptied slabs a while for the
  // allocations to come; the graphs of earlier contenders must not lend
  // theirs to this one's figures. (Slabs freed during a window count against
  // it, as any free does.)
  orvan::detail::ReturnEmptySlabsOfThisThread();
  heap::Open();
  c->Build(shape);
  m.build = heap::Close();

  orvan::detail::ReturnEmptySlabsOfThisThread();
  heap::Open();
  bool const saved = c->Save();
  m.save = heap::Close();
  if (!saved) Fail(kind, n, "the save failed");
  m.savedBytes = c->SavedSize();
  c->KeepSaveAsInput();

  orvan::detail::ReturnEmptySlabsOfThisThread();
  heap::Open();
  bool const loaded = c->Load();
  m.load = heap::Close();
  if (!loaded) Fail(kind, n, "the load failed");
  std::string why;
  if (!c->CheckLoaded(shape, why)) {
    Fail(kind, n, "the loaded graph differs from the built one: " + why);
  }
  c->DestroyLoaded();
  c.reset();
  return g_Measured->emplace(key, m).first->second;
}

std::unique_ptr<Contender> Make(Kind kind, int n) {
  switch (kind) {
    case Kind::CoreTree:
      return MakeCoreTree(false);
    case Kind::CoreTreeCompressed:
      return MakeCoreTree(true);
    case Kind::Objects:
      return MakeSerializeableObjects();
    case Kind::Cereal:
      return MakeCereal();
    case Kind::Boost:
      return MakeBoost();
    case Kind::HandWritten:
      return MakeHandWritten();
    case Kind::Memcpy:
      return MakeMemcpy(Measure(Kind::CoreTree, n).savedBytes);
    case Kind::ZlibAlone:
      return MakeZlibAlone(kZlibLevel);
    case Kind::LibdeflateAlone:
      return MakeLibdeflateAlone(kLibdeflateLevel);
    case Kind::BodyBlob:
      return MakeBodyBlob(false);
    case Kind::BodyBlobCompressed:
      return MakeBodyBlob(true);
  }
  return nullptr;
}

enum class Op { Save, Load };

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

double MB(long long bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// Read before Initialize takes the flags: the repetitions asked for, which
// the largest graphs cap.
int g_Repetitions = 1;
constexpr int kLargestSize = 1000000;
constexpr int kLargestRepetitions = 3;

void Run(benchmark::State& state, Kind kind, int n, Op op) {
  Measured const& p = Measure(kind, n);
  // Untimed: the graph to save, and for loads one save to load from.
  std::unique_ptr<Contender> const contender = Make(kind, n);
  Contender& c = *contender;
  c.Build(Shape(n));
  if (op == Op::Load) {
    if (!c.Save()) Fail(kind, n, "the save failed");
    c.KeepSaveAsInput();
  }
  double total = 0;
  double destroyed = 0;
  for (auto _ : state) {
    bool ok = true;
    double seconds = 0;
    if (op == Op::Save) {
      auto const start = Clock::now();
      ok = c.Save();
      seconds = Seconds(start, Clock::now());
      c.DropSave();
    } else {
      auto const start = Clock::now();
      ok = c.Load();
      auto const loaded = Clock::now();
      c.DestroyLoaded();
      seconds = Seconds(start, loaded);
      destroyed += Seconds(loaded, Clock::now());
    }
    if (!ok) Fail(kind, n, "a measured save or load failed");
    state.SetIterationTime(seconds);
    total += seconds;
  }
  double const perNode = 1e9 / static_cast<double>(state.iterations()) / n;
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["ns_per_node"] = total * perNode;
  if (op == Op::Load && c.HasGraph()) state.counters["destroy_ns_per_node"] = destroyed * perNode;
  state.counters["bytes_per_node"] = static_cast<double>(p.savedBytes) / n;
  if (heap::Available() && c.HasGraph()) {
    state.counters["graph_MB"] = MB(p.build.end);
    state.counters["save_peak_MB"] = MB(p.save.peak);
    state.counters["load_peak_MB"] = MB(p.load.peak);
    state.counters["loaded_MB"] = MB(p.load.end);
  }
}

void RegisterAll() {
  for (int n : kSizes) {
    long long const iterations = std::max(1LL, kNodesPerBenchmark / n);
    for (KindInfo const& info : kKinds) {
      // A contender that this build lacks (libdeflate) is left out.
      if (info.kind == Kind::LibdeflateAlone && !MakeLibdeflateAlone(kLibdeflateLevel)) continue;
      for (Op op : {Op::Save, Op::Load}) {
        std::string const name =
            std::string(op == Op::Save ? "save/" : "load/") + info.key + "/" + std::to_string(n);
        Kind const kind = info.kind;
        auto* b = benchmark::RegisterBenchmark(
            name.c_str(), [kind, n, op](benchmark::State& state) { Run(state, kind, n, op); });
        b->UseManualTime()->Iterations(iterations)->Unit(benchmark::kMillisecond);
        if (n >= kLargestSize && g_Repetitions > kLargestRepetitions)
          b->Repetitions(kLargestRepetitions);
      }
    }
  }
}

// Runs the benchmarks on a thread with a large stack, with one core current
// for the core trees.
void* RunAll(void*) {
  {
    kernel::cl_Core core;
    std::map<int, GraphShape> shapes;
    std::map<std::pair<Kind, int>, Measured> measured;
    g_Shapes = &shapes;
    g_Measured = &measured;
    benchmark::RunSpecifiedBenchmarks();
    g_Measured = nullptr;
    g_Shapes = nullptr;
  }
  // As every host does when it goes down: the registry frees the member
  // descriptors that classes made on first use.
  cl_ClassRegistrar::CleanUp();
  return nullptr;
}

constexpr std::size_t kStackBytes = std::size_t{1} << 30;

bool RunOnLargeStack() {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  bool ok = pthread_attr_setstacksize(&attributes, kStackBytes) == 0;
  pthread_t thread;
  ok = ok && pthread_create(&thread, &attributes, &RunAll, nullptr) == 0;
  pthread_attr_destroy(&attributes);
  return ok && pthread_join(thread, nullptr) == 0;
}

}  // namespace

}  // namespace orvan::bench

int main(int argc, char** argv) {
  std::string_view const flag = "--benchmark_repetitions=";
  for (int i = 1; i < argc; ++i) {
    std::string_view const arg = argv[i];
    if (arg.substr(0, flag.size()) == flag) {
      orvan::bench::g_Repetitions = std::atoi(argv[i] + flag.size());
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  orvan::bench::RegisterAll();
  if (!orvan::bench::RunOnLargeStack()) {
    std::fprintf(stderr, "serialization_compare_bench: cannot start a thread with a 1 GiB stack\n");
    return 1;
  }
  benchmark::Shutdown();
  return 0;
}
