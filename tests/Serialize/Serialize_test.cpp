// cl_Serializeable from several threads: the first saves and loads of a
// class build its automatic member list exactly once.
#include "Serialize/Serialize.h"
#include "Serialize/SerializeStream.h"
#include "serialize_fixtures.h"
#include "support/race.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace orvan::kernel::test {
namespace {

using ::orvan::test::ClassNames;
using ::orvan::test::RaceThreads;
using ::orvan::test::RunTogether;

// Every round races the first use of a class of its own.
constexpr std::size_t kRounds = 24;
constexpr auto kSavedNames = ClassNames<kRounds>("tRaceSave");
// A save of tRaceSave<N> relabelled to tRaceLoad<N> (names of one length)
// is the first contact of the process with tRaceLoad<N>.
constexpr auto kLoadedNames = ClassNames<kRounds>("tRaceLoad");

/// A class with automatic members, declared with the unlocked flag pattern
/// that host classes use.
template <int N, auto const& Names>
class tRaceItem : public cl_Serializeable {
  ORVAN_TEST_CLASS_MEMBERS(tRaceItem)
  int m_Count = N;
  cl_String m_Label = "label";
  int m_Extra = -N;

 protected:
  static inline bool ms_AutoSerializeInit = false;
  void InitAutoSerialize() override {
    if (ms_AutoSerializeInit) return;
    cl_Serializeable::InitAutoSerialize();
    ms_AutoSerializeInit = true;
    auto& list = m_cs.m_AutoSerializeMembers;
    RegisterAutoSerializeable(list, &m_Count, "m_Count");
    RegisterAutoSerializeable(list, &m_Label, "m_Label");
    RegisterAutoSerializeable(list, &m_Extra, "m_Extra");
  }
  ORVAN_AUTO_PASSES(cl_Serializeable)
};
template <int N, auto const& Names>
st_ObjectCreateStruct tRaceItem<N, Names>::m_cs(Names[N].data(),
                                                &tRaceItem<N, Names>::CreateInstance,
                                                &cl_Serializeable::m_cs, 0);

template <int N>
using tSaved = tRaceItem<N, kSavedNames>;
template <int N>
using tRelabelled = tRaceItem<N, kLoadedNames>;

/// How many descriptors of `record`'s list carry each of the race items'
/// member names, in member order.
std::vector<int> MemberCounts(st_ObjectCreateStruct const& record) {
  std::vector<int> counts;
  for (char const* name : {"m_Count", "m_Label", "m_Extra"}) {
    counts.push_back(static_cast<int>(std::count_if(
        record.m_AutoSerializeMembers.begin(), record.m_AutoSerializeMembers.end(),
        [name](cl_AutoSerialize* d) { return std::strcmp(d->GetName(), name) == 0; })));
  }
  return counts;
}

std::vector<unsigned char> SaveOne(cl_Serializeable& object) {
  cl_SerializeStream stream;
  stream.AddSerializeable(object);
  stream.SetSerializeFlags(SF_Versioning | SF_ObjectSizes);
  cl_MemStream memory;
  if (!stream.Save(memory)) return {};
  return Contents(memory);
}

struct tRound {
  std::vector<int> counts;                        // of the raced class's list
  std::vector<std::vector<unsigned char>> saves;  // one per thread
  std::vector<int> loadedCounts;                  // m_Count as each thread loaded it
};

template <int N>
tRound RaceSaves(int threads) {
  std::vector<cl_SmartPointer<tSaved<N>>> objects;
  for (int i = 0; i < threads; ++i) objects.emplace_back(new tSaved<N>);
  tRound round;
  round.saves.resize(static_cast<std::size_t>(threads));
  RunTogether(threads, [&](int t) { round.saves[t] = SaveOne(*objects[t]); });
  round.counts = MemberCounts(tSaved<N>::m_cs);
  return round;
}

template <int N>
tRound RaceLoads(int threads) {
  cl_SmartPointer<tSaved<N>> original(new tSaved<N>);
  std::vector<unsigned char> bytes = SaveOne(*original);
  std::string const from = kSavedNames[N].data();
  std::string const to = kLoadedNames[N].data();
  for (auto it = bytes.begin();
       (it = std::search(it, bytes.end(), from.begin(), from.end())) != bytes.end();) {
    it = std::copy(to.begin(), to.end(), it);
  }
  tRound round;
  round.loadedCounts.resize(static_cast<std::size_t>(threads), -1);
  RunTogether(threads, [&](int t) {
    cl_MemStream memory;
    SetContents(memory, bytes);
    cl_SerializeStream stream;
    if (!stream.Load(memory) || stream.GetSerializeableCnt() != 1) return;
    auto* loaded = static_cast<tRelabelled<N>*>(
        cl_Root::DynamicCast(stream.GetSerializeable(0), &tRelabelled<N>::m_cs));
    if (loaded) round.loadedCounts[t] = loaded->m_Count;
  });
  round.counts = MemberCounts(tRelabelled<N>::m_cs);
  return round;
}

template <int... N>
std::vector<tRound> RaceEverySavedClass(std::integer_sequence<int, N...>) {
  return {RaceSaves<N>(RaceThreads())...};  // in order of N
}

template <int... N>
std::vector<tRound> RaceEveryLoadedClass(std::integer_sequence<int, N...>) {
  return {RaceLoads<N>(RaceThreads())...};
}

// Threads that save the first objects of a class at the same moment: the
// list is built once, and every thread saves the same bytes.
TEST(AutoSerializeThreads, FirstSavesOfAClassBuildItsListOnce) {
  std::vector<tRound> const rounds =
      RaceEverySavedClass(std::make_integer_sequence<int, kRounds>{});
  for (std::size_t n = 0; n < rounds.size(); ++n) {
    SCOPED_TRACE(kSavedNames[n].data());
    EXPECT_EQ(rounds[n].counts, (std::vector<int>{1, 1, 1}));
    ASSERT_FALSE(rounds[n].saves.front().empty());
    // Renumbered: where IDs are addresses, each thread's objects have their own.
    for (auto const& save : rounds[n].saves) {
      EXPECT_EQ(Renumbered(save), Renumbered(rounds[n].saves.front()));
    }
  }
}

// Threads that load the first stream naming a class at the same moment: the
// loader builds the list (through an object of its own) once, and every
// thread reads the stored value.
TEST(AutoSerializeThreads, FirstLoadsOfAClassBuildItsListOnce) {
  std::vector<tRound> const rounds =
      RaceEveryLoadedClass(std::make_integer_sequence<int, kRounds>{});
  for (std::size_t n = 0; n < rounds.size(); ++n) {
    SCOPED_TRACE(kLoadedNames[n].data());
    EXPECT_EQ(rounds[n].counts, (std::vector<int>{1, 1, 1}));
    for (int count : rounds[n].loadedCounts) EXPECT_EQ(count, static_cast<int>(n));
  }
}

}  // namespace
}  // namespace orvan::kernel::test
