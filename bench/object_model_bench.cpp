// The object model beside what a user would pick instead: name lookups in the
// class registry against std::map and std::unordered_map, kind casts against
// dynamic_cast, smart pointers against std::shared_ptr, and the cost of the
// traced heap on object creation.
#include "RefBase.h"
#include "tracedheap.h"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using orvan::cl_Root;
using orvan::cl_RootRef;
using orvan::cl_SmartPointer;
using orvan::st_ObjectCreateStruct;

#define BENCH_CLASS(Name, Parent)                                                   \
  class Name : public Parent {                                                      \
   public:                                                                          \
    static st_ObjectCreateStruct m_cs;                                              \
    static cl_Root* CreateInstance() { return new Name; }                           \
    st_ObjectCreateStruct const* GetCreateStruct() const override { return &m_cs; } \
  };                                                                                \
  st_ObjectCreateStruct Name::m_cs(#Name, &Name::CreateInstance, &Parent::m_cs, 0)

// A four-level hierarchy below cl_RootRef.
BENCH_CLASS(bLevel1, cl_RootRef);
BENCH_CLASS(bLevel2, bLevel1);
BENCH_CLASS(bLevel3, bLevel2);
BENCH_CLASS(bLevel4, bLevel3);
BENCH_CLASS(bOther, cl_RootRef);

// Many more classes, so that lookups search a registry of realistic size.
struct FillerRecords {
  FillerRecords() {
    for (int i = 0; i < 400; ++i) {
      names.push_back("bFiller" + std::to_string(i));
    }
    for (auto const& name : names) {
      records.push_back(
          std::make_unique<st_ObjectCreateStruct>(name.c_str(), nullptr, &cl_RootRef::m_cs, 0));
    }
  }
  std::vector<std::string> names;
  std::vector<std::unique_ptr<st_ObjectCreateStruct>> records;
};
FillerRecords const g_Filler;

void BM_FindCreateStruct(benchmark::State& state) {
  char const* names[] = {"bLevel4", "cl_RootRef", "bFiller200", "bFiller399"};
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(orvan::cl_ClassRegistrar::FindCreateStruct(names[i++ & 3]));
  }
}
BENCHMARK(BM_FindCreateStruct);

void BM_StdMapFindByName(benchmark::State& state) {
  std::map<std::string, void const*> byName;
  for (auto const& name : g_Filler.names) byName[name] = &name;
  byName["bLevel4"] = nullptr;
  byName["cl_RootRef"] = nullptr;
  char const* names[] = {"bLevel4", "cl_RootRef", "bFiller200", "bFiller399"};
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(byName.find(names[i++ & 3]));
  }
}
BENCHMARK(BM_StdMapFindByName);

// The keys as std::string already: the standard map's best case.
void BM_StdUnorderedMapFindByName(benchmark::State& state) {
  std::unordered_map<std::string, void const*> byName;
  for (auto const& name : g_Filler.names) byName[name] = &name;
  byName["bLevel4"] = nullptr;
  byName["cl_RootRef"] = nullptr;
  std::string const names[] = {"bLevel4", "cl_RootRef", "bFiller200", "bFiller399"};
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(byName.find(names[i++ & 3]));
  }
}
BENCHMARK(BM_StdUnorderedMapFindByName);

// The cast succeeds at the top of the chain (three parent steps) or fails
// after walking the whole chain.
void BM_DynamicCastKernel(benchmark::State& state) {
  bLevel4 object;
  cl_Root* root = &object;
  benchmark::DoNotOptimize(root);
  for (auto _ : state) {
    benchmark::DoNotOptimize(cl_Root::DynamicCast(root, &bLevel1::m_cs));
    benchmark::DoNotOptimize(cl_Root::DynamicCast(root, &bOther::m_cs));
  }
}
BENCHMARK(BM_DynamicCastKernel);

void BM_DynamicCastCompiler(benchmark::State& state) {
  bLevel4 object;
  cl_Root* root = &object;
  benchmark::DoNotOptimize(root);
  for (auto _ : state) {
    benchmark::DoNotOptimize(dynamic_cast<bLevel1*>(root));
    benchmark::DoNotOptimize(dynamic_cast<bOther*>(root));
  }
}
BENCHMARK(BM_DynamicCastCompiler);

// One cast at a time, by the number of parent steps between the object's
// class and the class cast to. A success casts a bLevel4 to bLevel4 (0 steps)
// up to bLevel1 (3 steps). A failure casts an object of bLevel1 (0 steps
// below bLevel1) to bLevel4 (3 steps below) to the unrelated bOther, which
// walks the object's whole chain of records up to cl_Root.
template <int Steps>
struct tCastCase;
template <>
struct tCastCase<0> {
  using Target = bLevel4;
  using Failing = bLevel1;
};
template <>
struct tCastCase<1> {
  using Target = bLevel3;
  using Failing = bLevel2;
};
template <>
struct tCastCase<2> {
  using Target = bLevel2;
  using Failing = bLevel3;
};
template <>
struct tCastCase<3> {
  using Target = bLevel1;
  using Failing = bLevel4;
};

template <int Steps>
void BM_DynamicCastSuccess_Kernel(benchmark::State& state) {
  bLevel4 object;
  cl_Root* root = &object;
  benchmark::DoNotOptimize(root);
  for (auto _ : state) {
    benchmark::DoNotOptimize(orvan::KindCast<typename tCastCase<Steps>::Target>(root));
  }
}
template <int Steps>
void BM_DynamicCastSuccess_Std(benchmark::State& state) {
  bLevel4 object;
  cl_Root* root = &object;
  benchmark::DoNotOptimize(root);
  for (auto _ : state) {
    benchmark::DoNotOptimize(dynamic_cast<typename tCastCase<Steps>::Target*>(root));
  }
}
template <int Steps>
void BM_DynamicCastFailure_Kernel(benchmark::State& state) {
  typename tCastCase<Steps>::Failing object;
  cl_Root* root = &object;
  benchmark::DoNotOptimize(root);
  for (auto _ : state) benchmark::DoNotOptimize(orvan::KindCast<bOther>(root));
}
template <int Steps>
void BM_DynamicCastFailure_Std(benchmark::State& state) {
  typename tCastCase<Steps>::Failing object;
  cl_Root* root = &object;
  benchmark::DoNotOptimize(root);
  for (auto _ : state) benchmark::DoNotOptimize(dynamic_cast<bOther*>(root));
}
BENCHMARK_TEMPLATE(BM_DynamicCastSuccess_Kernel, 0);
BENCHMARK_TEMPLATE(BM_DynamicCastSuccess_Std, 0);
BENCHMARK_TEMPLATE(BM_DynamicCastSuccess_Kernel, 1);
BENCHMARK_TEMPLATE(BM_DynamicCastSuccess_Std, 1);
BENCHMARK_TEMPLATE(BM_DynamicCastSuccess_Kernel, 2);
BENCHMARK_TEMPLATE(BM_DynamicCastSuccess_Std, 2);
BENCHMARK_TEMPLATE(BM_DynamicCastSuccess_Kernel, 3);
BENCHMARK_TEMPLATE(BM_DynamicCastSuccess_Std, 3);
BENCHMARK_TEMPLATE(BM_DynamicCastFailure_Kernel, 0);
BENCHMARK_TEMPLATE(BM_DynamicCastFailure_Std, 0);
BENCHMARK_TEMPLATE(BM_DynamicCastFailure_Kernel, 1);
BENCHMARK_TEMPLATE(BM_DynamicCastFailure_Std, 1);
BENCHMARK_TEMPLATE(BM_DynamicCastFailure_Kernel, 2);
BENCHMARK_TEMPLATE(BM_DynamicCastFailure_Std, 2);
BENCHMARK_TEMPLATE(BM_DynamicCastFailure_Kernel, 3);
BENCHMARK_TEMPLATE(BM_DynamicCastFailure_Std, 3);

void BM_SmartPointerCopy(benchmark::State& state) {
  cl_SmartPointer<bLevel1> source(new bLevel1);
  for (auto _ : state) {
    cl_SmartPointer<bLevel1> copy(source);
    benchmark::DoNotOptimize(copy.m_pObject);
  }
}
BENCHMARK(BM_SmartPointerCopy);

void BM_SharedPtrCopy(benchmark::State& state) {
  auto source = std::make_shared<int>(1);
  for (auto _ : state) {
    std::shared_ptr<int> copy(source);
    benchmark::DoNotOptimize(copy.get());
  }
}
BENCHMARK(BM_SharedPtrCopy);

// Sixteen copies of one pointer at once, dropped in the order they were made:
// the hard-reference list of the object is as long as the copies.
constexpr int kCopies = 16;

void BM_SmartPointerCopyMany(benchmark::State& state) {
  cl_SmartPointer<bLevel1> source(new bLevel1);
  for (auto _ : state) {
    std::vector<cl_SmartPointer<bLevel1>> copies(kCopies, source);
    benchmark::DoNotOptimize(copies.data());
  }
  state.SetItemsProcessed(state.iterations() * kCopies);
}
BENCHMARK(BM_SmartPointerCopyMany);

void BM_SharedPtrCopyMany(benchmark::State& state) {
  auto source = std::make_shared<int>(1);
  for (auto _ : state) {
    std::vector<std::shared_ptr<int>> copies(kCopies, source);
    benchmark::DoNotOptimize(copies.data());
  }
  state.SetItemsProcessed(state.iterations() * kCopies);
}
BENCHMARK(BM_SharedPtrCopyMany);

void BM_SmartPointerAssign(benchmark::State& state) {
  cl_SmartPointer<bLevel1> a(new bLevel1);
  cl_SmartPointer<bLevel1> b(new bLevel1);
  cl_SmartPointer<bLevel1> target;
  for (auto _ : state) {
    target = a;
    target = b;
    benchmark::DoNotOptimize(target.m_pObject);
  }
}
BENCHMARK(BM_SmartPointerAssign);

void BM_SharedPtrAssign(benchmark::State& state) {
  auto a = std::make_shared<int>(1);
  auto b = std::make_shared<int>(2);
  std::shared_ptr<int> target;
  for (auto _ : state) {
    target = a;
    target = b;
    benchmark::DoNotOptimize(target.get());
  }
}
BENCHMARK(BM_SharedPtrAssign);

// The same object allocated past the traced heap: what creation costs without
// tracing support. Release deletes only objects of the traced heap (any other
// is reported and kept), so this one is freed by hand, and the traced one's
// figure includes the check at its death.
class bUntraced : public cl_RootRef {
 public:
  static void* operator new(std::size_t size) { return ::operator new(size); }
  static void operator delete(void* block) noexcept { ::operator delete(block); }
};

void BM_CreateTraced(benchmark::State& state) {
  for (auto _ : state) {
    cl_SmartPointer<cl_RootRef> object(new cl_RootRef);
    benchmark::DoNotOptimize(object.m_pObject);
  }
}
BENCHMARK(BM_CreateTraced);

void BM_CreateUntraced(benchmark::State& state) {
  for (auto _ : state) {
    auto* raw = new bUntraced;
    raw->AddRef(nullptr);  // so that the smart pointer's Release is not the last
    {
      cl_SmartPointer<cl_RootRef> object(raw);
      benchmark::DoNotOptimize(object.m_pObject);
    }
    raw->ReleaseNoDelete();
    delete raw;
  }
}
BENCHMARK(BM_CreateUntraced);

// Many live objects at once: the table of the traced heap is large and cold.
template <class T>
void BM_CreateManyLive(benchmark::State& state) {
  std::vector<cl_RootRef*> objects(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    for (auto& object : objects) object = new T;
    for (auto* object : objects) delete object;
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK_TEMPLATE(BM_CreateManyLive, cl_RootRef)->Name("BM_CreateManyTraced")->Arg(100000);
BENCHMARK_TEMPLATE(BM_CreateManyLive, bUntraced)->Name("BM_CreateManyUntraced")->Arg(100000);

// The traced heap alone: a block of a counted object's size allocated and
// freed, beside the same through the global operator new. With the probe of
// the traced heap at an object's death, this is what BM_CreateTraced pays
// beyond BM_CreateUntraced.
void BM_TracedBlock(benchmark::State& state) {
  constexpr std::size_t kAlignment = __STDCPP_DEFAULT_NEW_ALIGNMENT__;
  for (auto _ : state) {
    void* block = orvan::detail::AllocateTracedBlock(sizeof(cl_RootRef), kAlignment);
    benchmark::DoNotOptimize(block);
    orvan::detail::FreeTracedBlock(block, kAlignment);
  }
}
BENCHMARK(BM_TracedBlock);

void BM_PlainBlock(benchmark::State& state) {
  for (auto _ : state) {
    void* block = ::operator new(sizeof(cl_RootRef));
    benchmark::DoNotOptimize(block);
    ::operator delete(block);
  }
}
BENCHMARK(BM_PlainBlock);

void BM_SharedPtrCreate(benchmark::State& state) {
  for (auto _ : state) {
    auto object = std::make_shared<cl_RootRef>();
    benchmark::DoNotOptimize(object.get());
  }
}
BENCHMARK(BM_SharedPtrCreate);

}  // namespace

BENCHMARK_MAIN();
