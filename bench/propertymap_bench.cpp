// Property maps and holders: lookups by interned identifier and by name in
// maps of 4, 32 and 256 properties, the by-name setter of a holder, and saving
// and loading 100,000 holders of four properties each. Beside them stand what
// a user would pick instead: a std::unordered_map and a std::map keyed by
// std::string for the lookups and the setter, and the same values written
// field by field into a std::vector<unsigned char> for saving and loading.
#include "Property/PropertyHolder.h"
#include "Property/PropertyMap.h"
#include "Property/ScalarProperty.h"
#include "Serialize/SerializeStream.h"
#include "streams/MemStream.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using namespace orvan;
using namespace orvan::kernel;

// The names share their first 15 characters and differ only in the number at the end, so a string
// comparison has to pass the common prefix before it can tell two of them apart.
std::vector<std::string> Names(int n) {
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) names.push_back("bench.property." + std::to_string(i));
  return names;
}

cl_PropertyIDFactory& Ids() { return *cl_PropertyIDFactory::GetInstance(); }

// ---------------------------------------------------------------------------
// Lookups. Each iteration looks up one property, cycling through all of them.

void BM_MapGetPropertyByIdentifier(benchmark::State& state) {
  int const n = static_cast<int>(state.range(0));
  std::vector<std::string> const names = Names(n);
  cl_PropertyMap map;
  std::vector<cl_PropertyID const*> ids;
  for (int i = 0; i < n; ++i) {
    // The property's value is its index. Filling the map happens before the loop and is not timed.
    map.AddProperty(*new cl_IntProperty(names[static_cast<std::size_t>(i)].c_str(), i));
    // Interned up front, so that the timed loop pays for the map lookup alone; ids[i] belongs to
    // names[i].
    ids.push_back(Ids().GetPropertyID(names[static_cast<std::size_t>(i)].c_str()));
  }
  std::size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map.GetProperty(ids[next]));
    // Wraps with a compare instead of a modulo, which keeps a division out of the timed loop: with
    // four properties the index runs 0, 1, 2, 3, 0.
    if (++next == ids.size()) next = 0;
  }
}

void BM_MapGetPropertyByName(benchmark::State& state) {
  int const n = static_cast<int>(state.range(0));
  std::vector<std::string> const names = Names(n);
  cl_PropertyMap map;
  for (int i = 0; i < n; ++i) {
    map.AddProperty(*new cl_IntProperty(names[static_cast<std::size_t>(i)].c_str(), i));
  }
  std::size_t next = 0;
  for (auto _ : state) {
    // Starts from the characters of the name on each call, where the benchmark above passes a
    // ready identifier.
    benchmark::DoNotOptimize(map.GetProperty(names[next].c_str()));
    if (++next == names.size()) next = 0;
  }
}

void BM_StdUnorderedMapFindByName(benchmark::State& state) {
  int const n = static_cast<int>(state.range(0));
  std::vector<std::string> const names = Names(n);
  std::unordered_map<std::string, int> map;
  for (int i = 0; i < n; ++i) map.emplace(names[static_cast<std::size_t>(i)], i);
  std::size_t next = 0;
  for (auto _ : state) {
    // The key is already a std::string, so find builds no temporary and the figure is for hashing
    // and comparing only.
    benchmark::DoNotOptimize(map.find(names[next]));
    if (++next == names.size()) next = 0;
  }
}

void BM_StdMapFindByName(benchmark::State& state) {
  int const n = static_cast<int>(state.range(0));
  std::vector<std::string> const names = Names(n);
  std::map<std::string, int> map;
  for (int i = 0; i < n; ++i) map.emplace(names[static_cast<std::size_t>(i)], i);
  std::size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map.find(names[next]));
    if (++next == names.size()) next = 0;
  }
}

BENCHMARK(BM_MapGetPropertyByIdentifier)->Arg(4)->Arg(32)->Arg(256);
BENCHMARK(BM_MapGetPropertyByName)->Arg(4)->Arg(32)->Arg(256);
BENCHMARK(BM_StdUnorderedMapFindByName)->Arg(4)->Arg(32)->Arg(256);
BENCHMARK(BM_StdMapFindByName)->Arg(4)->Arg(32)->Arg(256);

// ---------------------------------------------------------------------------
// The by-name setter on a holder with four properties: one interning, a
// temporary property, one lookup and a Set.

char const* const kHolderNames[] = {"health", "speed", "label", "visible"};

void BM_HolderSetValueIntByName(benchmark::State& state) {
  cl_PropertyHolder holder;
  // All four properties exist before the loop starts, so the timed calls update "speed" and do not
  // add it.
  for (char const* name : kHolderNames) holder.SetValueInt(name, 0);
  int value = 0;
  // The value changes with each call, so no iteration sets the number that is already there.
  for (auto _ : state) holder.SetValueInt("speed", ++value);
  benchmark::DoNotOptimize(holder.GetValueInt("speed"));
}

void BM_StdUnorderedMapAssignByName(benchmark::State& state) {
  std::unordered_map<std::string, int> values;
  for (char const* name : kHolderNames) values[name] = 0;
  int value = 0;
  for (auto _ : state) {
    // The literal becomes a temporary std::string on each pass, so the cost of making the key from
    // a C string is part of the figure, as it is for a caller who holds only a literal.
    values["speed"] = ++value;
    // Makes the compiler assume that memory is read here, so it can't drop the stores of earlier
    // iterations.
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_HolderSetValueIntByName);
BENCHMARK(BM_StdUnorderedMapAssignByName);

// The holder's GetProperty, by interned identifier and by name (which interns
// the name first), on a holder with four properties, cycling through them.
void BM_HolderGetPropertyByIdentifier(benchmark::State& state) {
  cl_PropertyHolder holder;
  cl_PropertyID const* ids[4];
  for (std::size_t i = 0; i < 4; ++i) {
    holder.SetValueInt(kHolderNames[i], 0);
    ids[i] = Ids().GetPropertyID(kHolderNames[i]);
  }
  // Calls through a const reference can only pick a const GetProperty.
  cl_PropertyHolder const& constHolder = holder;
  std::size_t next = 0;
  // The mask works as a modulo because there are four entries, a power of two: next = 5 gives
  // index 1.
  for (auto _ : state) benchmark::DoNotOptimize(constHolder.GetProperty(ids[next++ & 3]));
}

void BM_HolderGetPropertyByName(benchmark::State& state) {
  cl_PropertyHolder holder;
  for (char const* name : kHolderNames) holder.SetValueInt(name, 0);
  cl_PropertyHolder const& constHolder = holder;
  std::size_t next = 0;
  for (auto _ : state) benchmark::DoNotOptimize(constHolder.GetProperty(kHolderNames[next++ & 3]));
}

void BM_StdUnorderedMapFindInFour(benchmark::State& state) {
  std::unordered_map<std::string, int> values;
  std::string names[4];
  for (std::size_t i = 0; i < 4; ++i) {
    names[i] = kHolderNames[i];
    values[names[i]] = 0;
  }
  std::size_t next = 0;
  for (auto _ : state) benchmark::DoNotOptimize(values.find(names[next++ & 3]));
}

BENCHMARK(BM_HolderGetPropertyByIdentifier);
BENCHMARK(BM_HolderGetPropertyByName);
BENCHMARK(BM_StdUnorderedMapFindInFour);

// ---------------------------------------------------------------------------
// Saving and loading holders. A save's top-level list holds at most 65,535
// objects, so one root object refers to all holders.

class bWorld : public cl_Serializeable {
 public:
  static st_ObjectCreateStruct m_cs;
  static cl_Root* CreateInstance() { return new bWorld; }
  st_ObjectCreateStruct const* GetCreateStruct() const override { return &m_cs; }

  std::vector<cl_SmartPointer<cl_PropertyHolder>> m_Holders;

  // Passes the collect call on to each holder, after the base class has agreed. Entries must not
  // be null here, which MakeWorld sees to.
  bool CollectObjects(cl_SerializeStream& s) override {
    if (!cl_Serializeable::CollectObjects(s)) return false;
    for (auto const& holder : m_Holders) holder->CollectObjects(s);
    return true;
  }
  // Writes the count and then one link per holder, in vector order. Load has to read exactly this
  // sequence.
  bool Save(cl_SerializeStream& s) override {
    s << static_cast<int>(m_Holders.size());
    for (auto const& holder : m_Holders) s.WriteLinkID(holder);
    return true;
  }
  // First half of reading: it sizes the vector and consumes the link IDs, but leaves the entries
  // null. LinkObjects fills them in afterwards.
  bool Load(cl_SerializeStream& s) override {
    int count = 0;
    s >> count;
    // The count comes from the stream, so it is checked before the vector is sized by it.
    if (s.HasReadFailed() || !s.CheckCount(count, 4, "holders")) return false;
    // A negative count gives an empty vector, and the loop below then reads nothing. The size set
    // here also decides how many links LinkObjects asks for.
    m_Holders.assign(static_cast<std::size_t>(count > 0 ? count : 0), nullptr);
    for (int i = 0; i < count; ++i) s.ReadLinkID();
    return !s.HasReadFailed();
  }
  // Takes one object from the stream for each link ID that Load read, in the same order, so both
  // must run over the same number of holders.
  bool LinkObjects(cl_SerializeStream& s) override {
    for (auto& holder : m_Holders) {
      holder = KindCast<cl_PropertyHolder>(s.LinkSerializeable());
    }
    return true;
  }
};
st_ObjectCreateStruct bWorld::m_cs("bWorld", &bWorld::CreateInstance, &cl_Serializeable::m_cs, 0);

constexpr int kHolders = 100000;

// Builds the shared test data: each holder gets an int, a float, a string and a bool, and only the
// int differs from holder to holder.
cl_SmartPointer<bWorld> MakeWorld() {
  cl_SmartPointer<bWorld> world(new bWorld);
  world->m_Holders.reserve(kHolders);
  for (int i = 0; i < kHolders; ++i) {
    auto* holder = new cl_PropertyHolder;
    holder->SetValueInt(kHolderNames[0], i);
    holder->SetValueFloat(kHolderNames[1], 1.5f);
    holder->SetValueString(kHolderNames[2], "crate");
    holder->AddProperty(*new cl_BoolProperty(kHolderNames[3], true));
    world->m_Holders.emplace_back(holder);
  }
  return world;
}

// Expects the size of one save, not the sum over all iterations.
void Report(benchmark::State& state, int bytes) {
  state.SetItemsProcessed(state.iterations() * kHolders);
  state.counters["bytes_per_holder"] = static_cast<double>(bytes) / kHolders;
  // The rate is holders per second, and inverting it gives seconds per holder: 50 ms for one
  // iteration over 100,000 holders comes out as 5e-7, which is 500 ns.
  state.counters["ns_per_holder"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kHolders,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_SaveHolders(benchmark::State& state) {
  cl_SmartPointer<bWorld> const world = MakeWorld();
  cl_SerializeStream stream;
  stream.AddSerializeable(*world);
  stream.SetSerializeFlags(static_cast<unsigned int>(state.range(0)));
  int bytes = 0;
  for (auto _ : state) {
    // A new memory stream per iteration, so each save starts empty and the growth of its buffer is
    // timed too.
    cl_MemStream memory;
    stream.Save(memory);
    bytes = memory.GetSize();
  }
  Report(state, bytes);
}

void BM_LoadHolders(benchmark::State& state) {
  cl_MemStream saved;
  {
    // World and saving stream live only in this block, so both are gone before the timed loads
    // begin.
    cl_SmartPointer<bWorld> const world = MakeWorld();
    cl_SerializeStream stream;
    stream.AddSerializeable(*world);
    stream.SetSerializeFlags(static_cast<unsigned int>(state.range(0)));
    stream.Save(saved);
  }
  for (auto _ : state) {
    // Each load has to start at the beginning; the save above, and later the previous load, have
    // moved the position.
    saved.Seek(0);
    // Declared inside the loop, so the loader's construction and destruction count towards the
    // time.
    cl_SerializeStream stream;
    if (!stream.Load(saved)) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(stream.GetSerializeable(0));
  }
  Report(state, saved.GetSize());
}

// The floor: per holder its four names and values appended to a byte vector,
// and read back into std::unordered_map<std::string, ...> objects.
struct sHolder {
  int health = 0;
  float speed = 0;
  std::string label;
  bool visible = false;
};

void Put(std::vector<unsigned char>& out, void const* p, std::size_t size) {
  auto const* b = static_cast<unsigned char const*>(p);
  out.insert(out.end(), b, b + size);
}

// Writes a four-byte length and the characters without a terminator: "speed" takes 4 + 5 = 9
// bytes.
void PutName(std::vector<unsigned char>& out, char const* name) {
  auto const length = static_cast<int>(std::strlen(name));
  Put(out, &length, 4);
  Put(out, name, static_cast<std::size_t>(length));
}

// A holder from RawHolders takes 57 bytes: 10 + 4 for health, 9 + 4 for speed, 9 + 9 for label
// with "crate", and 11 + 1 for visible. The vector is not reserved, so its regrowth is part of the
// write benchmark.
std::vector<unsigned char> WriteRaw(std::vector<sHolder> const& holders) {
  std::vector<unsigned char> out;
  for (auto const& h : holders) {
    PutName(out, kHolderNames[0]);
    Put(out, &h.health, 4);
    PutName(out, kHolderNames[1]);
    Put(out, &h.speed, 4);
    PutName(out, kHolderNames[2]);
    PutName(out, h.label.c_str());
    PutName(out, kHolderNames[3]);
    unsigned char const visible = h.visible ? 1 : 0;
    Put(out, &visible, 1);
  }
  return out;
}

// The same values as in MakeWorld, so that both ways of saving carry the same content.
std::vector<sHolder> RawHolders() {
  std::vector<sHolder> holders(kHolders);
  for (int i = 0; i < kHolders; ++i)
    holders[static_cast<std::size_t>(i)] = {i, 1.5f, "crate", true};
  return holders;
}

void BM_RawVectorWriteHolders(benchmark::State& state) {
  std::vector<sHolder> const holders = RawHolders();
  int bytes = 0;
  for (auto _ : state) {
    std::vector<unsigned char> const out = WriteRaw(holders);
    bytes = static_cast<int>(out.size());
    benchmark::DoNotOptimize(out.data());
  }
  Report(state, bytes);
}

// Values stay as raw bytes in strings and are not turned back into numbers. The reads below must
// follow the field order of WriteRaw, since nothing in the bytes marks where a field begins.
void BM_RawVectorReadHolders(benchmark::State& state) {
  std::vector<unsigned char> const in = WriteRaw(RawHolders());
  for (auto _ : state) {
    std::vector<std::unordered_map<std::string, std::string>> holders(kHolders);
    std::size_t at = 0;
    auto text = [&in, &at] {
      int length = 0;
      // Copied with memcpy because the length can lie at any offset: the second name of the first
      // holder starts at byte 14.
      std::memcpy(&length, &in[at], 4);
      at += 4;
      std::string s(reinterpret_cast<char const*>(&in[at]), static_cast<std::size_t>(length));
      at += static_cast<std::size_t>(length);
      return s;
    };
    auto raw = [&in, &at](std::size_t size) {
      std::string s(reinterpret_cast<char const*>(&in[at]), size);
      at += size;
      return s;
    };
    for (auto& h : holders) {
      // The name is read in a statement of its own: as two arguments of one emplace call, text()
      // and raw(4) could run in either order, and both move the read position.
      std::string name = text();
      h.emplace(std::move(name), raw(4));
      name = text();
      h.emplace(std::move(name), raw(4));
      name = text();
      // std::move is only a cast, so name keeps its text while text() reads the value, and is
      // moved from inside emplace.
      h.emplace(std::move(name), text());
      name = text();
      h.emplace(std::move(name), raw(1));
    }
    benchmark::DoNotOptimize(holders.data());
  }
  Report(state, static_cast<int>(in.size()));
}

// Flags: 2 object sizes only; 3 the default, with versioning.
BENCHMARK(BM_SaveHolders)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);
// The flags shape the save that is made before timing; the loader itself is given none.
BENCHMARK(BM_LoadHolders)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawVectorWriteHolders)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawVectorReadHolders)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
