// Interning of property names beside what a user would pick instead: the
// identifier factory against a std::unordered_map from std::string to an owned
// object, measured in the same run. Each pair has the same name with _Kernel
// or _Std at the end.
//
// The factory keeps its ordered multimap by the stored hash key and finds names
// through a second, open-addressing index by a hash of the whole name: one
// probe and one strcmp per lookup, however many names share a hash key. The
// standard map hashes the whole name and compares it once.
#include "Property/Property.h"

#include <benchmark/benchmark.h>

#include <charconv>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

namespace {

using orvan::kernel::cl_PropertyID;
using orvan::kernel::cl_PropertyIDFactory;

char const kShortName[] = "Volume";                   // 6 characters
char const kLongName[] = "AmbientOcclusionStrength";  // 24 characters

struct tStdIdentifier {
  std::string name;
};

std::unordered_map<std::string, std::unique_ptr<tStdIdentifier>>& StdIndex() {
  static std::unordered_map<std::string, std::unique_ptr<tStdIdentifier>> index;
  return index;
}

tStdIdentifier const* StdIntern(char const* name) {
  auto& index = StdIndex();
  auto [it, inserted] = index.try_emplace(name);
  if (inserted) it->second = std::make_unique<tStdIdentifier>(tStdIdentifier{it->first});
  return it->second.get();
}

// A background of other names, so that lookups do not run in an empty index.
void FillIndexes() {
  static bool filled = false;
  if (filled) return;
  filled = true;
  char name[32] = "Background";
  for (int i = 0; i < 1000; ++i) {
    *std::to_chars(name + 10, name + sizeof name - 1, i).ptr = '\0';
    cl_PropertyIDFactory::GetInstance()->GetPropertyID(name);
    StdIntern(name);
  }
}

// --- A name that is already interned -----------------------------------------

template <std::size_t N>
void BM_InternKnownName_Kernel(benchmark::State& state, char const (&name)[N]) {
  FillIndexes();
  cl_PropertyIDFactory* factory = cl_PropertyIDFactory::GetInstance();
  factory->GetPropertyID(name);
  for (auto _ : state) benchmark::DoNotOptimize(factory->GetPropertyID(name));
}
template <std::size_t N>
void BM_InternKnownName_Std(benchmark::State& state, char const (&name)[N]) {
  FillIndexes();
  StdIntern(name);
  for (auto _ : state) benchmark::DoNotOptimize(StdIntern(name));
}
BENCHMARK_CAPTURE(BM_InternKnownName_Kernel, short, kShortName);
BENCHMARK_CAPTURE(BM_InternKnownName_Std, short, kShortName);
BENCHMARK_CAPTURE(BM_InternKnownName_Kernel, long, kLongName);
BENCHMARK_CAPTURE(BM_InternKnownName_Std, long, kLongName);

// A small number takes its text from a table; a large one is formatted first.
void BM_InternKnownNumber_Kernel(benchmark::State& state) {
  FillIndexes();
  int const number = static_cast<int>(state.range(0));
  cl_PropertyIDFactory* factory = cl_PropertyIDFactory::GetInstance();
  for (auto _ : state) benchmark::DoNotOptimize(factory->GetPropertyID(number));
}
void BM_InternKnownNumber_Std(benchmark::State& state) {
  FillIndexes();
  int const number = static_cast<int>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(StdIntern(std::to_string(number).c_str()));
}
BENCHMARK(BM_InternKnownNumber_Kernel)->Arg(42)->Arg(123456);
BENCHMARK(BM_InternKnownNumber_Std)->Arg(42)->Arg(123456);

// --- Names never seen before -------------------------------------------------
// Each iteration interns the names "Fresh0" to "Fresh<n-1>" into an empty index
// of its own; making and destroying the index is not timed. Names of one length
// share few hash keys (the hash is a weighted byte sum), so the names under one
// key grow with the index; the name index keeps the lookup before each
// insertion constant, and what grows is the insertion into the ordered
// multimap (logarithmic) and the cache footprint of both indexes.

class tFreshFactory : public cl_PropertyIDFactory {};

void BM_InternNewNames_Kernel(benchmark::State& state) {
  int const count = static_cast<int>(state.range(0));
  char name[32] = "Fresh";
  for (auto _ : state) {
    state.PauseTiming();
    auto factory = std::make_unique<tFreshFactory>();
    state.ResumeTiming();
    for (int i = 0; i < count; ++i) {
      *std::to_chars(name + 5, name + sizeof name - 1, i).ptr = '\0';
      benchmark::DoNotOptimize(factory->GetPropertyID(name));
    }
    state.PauseTiming();
    factory.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}
void BM_InternNewNames_Std(benchmark::State& state) {
  int const count = static_cast<int>(state.range(0));
  char name[32] = "Fresh";
  for (auto _ : state) {
    state.PauseTiming();
    auto index =
        std::make_unique<std::unordered_map<std::string, std::unique_ptr<tStdIdentifier>>>();
    state.ResumeTiming();
    for (int i = 0; i < count; ++i) {
      *std::to_chars(name + 5, name + sizeof name - 1, i).ptr = '\0';
      auto [it, inserted] = index->try_emplace(name);
      if (inserted) it->second = std::make_unique<tStdIdentifier>(tStdIdentifier{it->first});
      benchmark::DoNotOptimize(it->second.get());
    }
    state.PauseTiming();
    index.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_InternNewNames_Kernel)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_InternNewNames_Std)->Arg(100)->Arg(1000)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
