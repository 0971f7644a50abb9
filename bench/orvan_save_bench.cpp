// The save-file inspector against the library's own loader on one large save:
// a core tree of 500,000 nodes, each but the root with a property map that
// holds an int property, and a link back up to its parent; with the one
// identifier the maps share, 1,000,000 objects. Indexing the save, and
// decoding and writing all of it as JSON, beside loading it with
// cl_SerializeStream (which a user would otherwise use to look into a save).
//
// Set ORVAN_SAVE_BENCH_FILE to a path to keep the save there (for a look with
// the program itself).
#include "Commands.h"
#include "Core/Core.h"
#include "Core/CoreNode.h"
#include "SaveFile.h"
#include "SaveView.h"
#include "Serialize/SerializeStream.h"
#include "streams/MemStream.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace {

using namespace orvan::kernel;
using orvan::cl_SmartPointer;

constexpr int kNodes = 500000;

// Counts what is written and keeps nothing.
class cl_NullBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return c; }
  std::streamsize xsputn(char const*, std::streamsize n) override { return n; }
};

std::vector<std::uint8_t> const& BigSave() {
  static std::vector<std::uint8_t> const bytes = [] {
    cl_Core core;
    cl_SmartPointer<cl_CoreNode> root(new cl_CoreNode("World"));
    std::vector<cl_CoreNode*> nodes;
    nodes.reserve(kNodes);
    cl_CoreNode* parent = root;
    for (int i = 1; i < kNodes; ++i) {
      auto* node = new cl_CoreNode(("n" + std::to_string(i)).c_str());
      node->SetValueInt("Level", i);
      // A tree a hundred wide, so that paths stay short.
      if (i % 100 == 1 && !nodes.empty()) parent = nodes[nodes.size() / 2];
      parent->AddChild(*node);
      // Back up the tree: a link to a neighbour would make one chain as long
      // as the tree, which the collect pass walks recursively.
      node->AddLink(*parent);
      nodes.push_back(node);
    }
    cl_SerializeStream saver;
    saver.AddSerializeable(*root);
    saver.SetSerializeFlags(SF_Versioning | SF_ObjectSizes | SF_Compress);
    cl_MemStream memory;
    saver.Save(memory);
    std::vector<std::uint8_t> out(memory.GetData(), memory.GetData() + memory.GetSize());
    root->CleanUpHierarchy();
    if (char const* path = std::getenv("ORVAN_SAVE_BENCH_FILE")) {
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<char const*>(out.data()),
                 static_cast<std::streamsize>(out.size()));
    }
    return out;
  }();
  return bytes;
}

void BM_InspectorIndex(benchmark::State& state) {
  std::vector<std::uint8_t> const& bytes = BigSave();
  for (auto _ : state) {
    orvan::save::st_SaveFile save;
    orvan::save::ReadSave(bytes, "bench.sav", {}, save);
    benchmark::DoNotOptimize(save.records.size());
  }
}
BENCHMARK(BM_InspectorIndex)->Unit(benchmark::kMillisecond);

void BM_InspectorDumpJson(benchmark::State& state) {
  std::vector<std::uint8_t> const& bytes = BigSave();
  orvan::save::st_SaveFile save;
  orvan::save::ReadSave(bytes, "bench.sav", {}, save);
  std::string const path = "/tmp/orvan_save_bench_" + std::to_string(::getpid()) + ".sav";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<char const*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  for (auto _ : state) {
    cl_NullBuffer buffer;
    std::ostream out(&buffer);
    std::ostream err(&buffer);
    orvan::save::st_Context context{out, err, false};
    benchmark::DoNotOptimize(orvan::save::RunTool({"dump", "--json", path}, context));
  }
  std::remove(path.c_str());
}
BENCHMARK(BM_InspectorDumpJson)->Unit(benchmark::kMillisecond);

void BM_LibraryLoad(benchmark::State& state) {
  std::vector<std::uint8_t> const& bytes = BigSave();
  cl_Core core;
  for (auto _ : state) {
    cl_MemStream memory;
    memory.SetData(bytes.data(), static_cast<int>(bytes.size()));
    cl_SerializeStream loader;
    benchmark::DoNotOptimize(loader.Load(memory));
    for (int i = 0; i < loader.GetSerializeableCnt(); ++i) {
      if (auto* node = orvan::KindCast<cl_CoreNode>(loader.GetSerializeable(i)))
        node->CleanUpHierarchy();
    }
  }
}
BENCHMARK(BM_LibraryLoad)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
