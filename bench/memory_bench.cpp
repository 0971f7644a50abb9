// Small heap blocks through the library's view of the heap, against glibc's
// allocator itself: malloc/free and new/delete while no hook is installed,
// with the counting hook of the statistics installed, and ORVAN_NEW with its
// file-and-line tracking. The baseline calls glibc's __libc_malloc and
// __libc_free, the allocator a program without the library would use.
//
// The counting hook stays installed once it is, so the benchmarks run in the
// order they are registered: the ones without the hook first. Filtering them
// apart changes what the later ones measure.
#include "memory/AllocHook.h"
#include "memory/MemoryStatistics.h"
#include "memory/TrackedNew.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>

extern "C" {
void* __libc_malloc(std::size_t size) noexcept;
void __libc_free(void* block) noexcept;
}

namespace {

constexpr std::size_t kSmall = 32;

struct st_Small {
  char bytes[kSmall];
};

void BM_GlibcMallocFree(benchmark::State& state) {
  for (auto _ : state) {
    void* block = __libc_malloc(kSmall);
    benchmark::DoNotOptimize(block);
    __libc_free(block);
  }
}

void BM_MallocFree(benchmark::State& state) {
  for (auto _ : state) {
    void* block = std::malloc(kSmall);
    benchmark::DoNotOptimize(block);
    std::free(block);
  }
}

void BM_NewDelete(benchmark::State& state) {
  for (auto _ : state) {
    auto* block = new st_Small;
    benchmark::DoNotOptimize(block);
    delete block;
  }
}

void BM_TrackedNewDelete(benchmark::State& state) {
  for (auto _ : state) {
    auto* block = ORVAN_NEW st_Small;
    benchmark::DoNotOptimize(block);
    delete block;
  }
}

void InstallCountingHook(benchmark::State const&) { orvan::cl_MemoryStatistics::InstallHook(); }

// Without any hook.
BENCHMARK(BM_GlibcMallocFree)->Name("NoHook/GlibcMallocFree");
BENCHMARK(BM_MallocFree)->Name("NoHook/MallocFree");
BENCHMARK(BM_NewDelete)->Name("NoHook/NewDelete");
// With the counting hook (installed by the first of these).
BENCHMARK(BM_GlibcMallocFree)->Name("Counting/GlibcMallocFree")->Setup(InstallCountingHook);
BENCHMARK(BM_MallocFree)->Name("Counting/MallocFree");
BENCHMARK(BM_NewDelete)->Name("Counting/NewDelete");
BENCHMARK(BM_TrackedNewDelete)->Name("Counting/TrackedNewDelete");

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!orvan::IsAllocHookBuilt()) {
    std::fputs("note: this build does not watch the heap; every variant runs without a hook\n",
               stderr);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
