#include "containers/ProbeTable_p.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace orvan::kernel::detail {
namespace {

// Keys are positive; a slot with key 0 is empty, -1 erased. `kCollide` makes
// every key hash alike, so that every lookup walks one long cluster.
template <bool kCollide>
struct st_IntTraits {
  struct t_Slot {
    int key = 0;
    int value = 0;
  };
  using t_Key = int;
  static constexpr std::size_t kFirstSlots = 8;
  static std::size_t Hash(int key) { return kCollide ? 5 : static_cast<std::size_t>(key); }
  static std::size_t HashOf(t_Slot const& slot) { return Hash(slot.key); }
  static bool IsFilled(t_Slot const& slot) { return slot.key > 0; }
  static bool Matches(t_Slot const& slot, int key) { return slot.key == key; }
};

template <bool kCollide>
struct st_ErasingTraits : st_IntTraits<kCollide> {
  using typename st_IntTraits<kCollide>::t_Slot;
  static bool IsErased(t_Slot const& slot) { return slot.key == -1; }
  static t_Slot Erased() { return {-1, 0}; }
};

// Keys in runs of four (key / 4), probing by blocks of four slots. With
// `kCollide` every run has the same home block and the same step, so that
// runs follow each other along one path of blocks.
template <bool kCollide>
struct st_RunTraits : st_IntTraits<false> {
  static constexpr std::size_t kRunSlots = 4;
  static std::size_t Hash(int key) {
    auto const run = static_cast<std::size_t>(key / 4);
    return (kCollide ? 0 : run * 4) + static_cast<std::size_t>(key % 4);
  }
  static std::size_t HashOf(t_Slot const& slot) { return Hash(slot.key); }
  static std::size_t RunStep(int key) { return kCollide ? 1 : static_cast<std::size_t>(key / 4); }
  static std::size_t RunStepOf(t_Slot const& slot) { return RunStep(slot.key); }
};

template <bool kCollide>
struct st_ErasingRunTraits : st_RunTraits<kCollide> {
  using typename st_RunTraits<kCollide>::t_Slot;
  static bool IsErased(t_Slot const& slot) { return slot.key == -1; }
  static t_Slot Erased() { return {-1, 0}; }
};

template <class Traits>
class ProbeTable : public ::testing::Test {
 protected:
  using t_Table = cl_ProbeTable<Traits>;
  std::vector<typename Traits::t_Slot> slots;
  std::size_t filled = 0;
  std::size_t erased = 0;

  // Enters `key` with value key * 10; false if it was there.
  bool Enter(int key) {
    typename Traits::t_Slot* slot = nullptr;
    if constexpr (t_Table::kErases) {
      auto const [at, inserted] = t_Table::FindOrInsert(slots, filled, erased, key);
      if (!inserted) return false;
      slot = at;
    } else {
      if (t_Table::Find(slots, key)) return false;
      slot = &t_Table::Insert(slots, filled, key);
    }
    *slot = {key, key * 10};
    return true;
  }

  int ValueOf(int key) const {
    auto const* slot = t_Table::Find(slots, key);
    return slot ? slot->value : -1;
  }
};

using t_AllTraits =
    ::testing::Types<st_IntTraits<false>, st_IntTraits<true>, st_ErasingTraits<false>,
                     st_ErasingTraits<true>, st_RunTraits<false>, st_RunTraits<true>,
                     st_ErasingRunTraits<false>, st_ErasingRunTraits<true>>;
TYPED_TEST_SUITE(ProbeTable, t_AllTraits);

TYPED_TEST(ProbeTable, FindsEveryEntryAndNoOther) {
  EXPECT_EQ(this->ValueOf(1), -1) << "an empty table";
  for (int key = 1; key <= 40; ++key) ASSERT_TRUE(this->Enter(key));
  EXPECT_FALSE(this->Enter(17));
  EXPECT_EQ(this->filled, 40u);
  for (int key = 1; key <= 40; ++key) EXPECT_EQ(this->ValueOf(key), key * 10) << key;
  EXPECT_EQ(this->ValueOf(41), -1);
  EXPECT_EQ(this->ValueOf(1000), -1);
}

TYPED_TEST(ProbeTable, DoublesBeforeOneMoreEntryWouldFillMoreThanHalf) {
  std::vector<std::size_t> sizes;
  for (int key = 1; key <= 9; ++key) {
    this->Enter(key);
    sizes.push_back(this->slots.size());
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{8, 8, 8, 8, 16, 16, 16, 16, 32}));
  cl_ProbeTable<TypeParam>::Clear(this->slots, this->filled);
  EXPECT_TRUE(this->slots.empty());
  EXPECT_EQ(this->filled, 0u);
  EXPECT_EQ(this->ValueOf(3), -1);
}

template <class Traits>
using ErasingProbeTable = ProbeTable<Traits>;
using t_ErasingTraits = ::testing::Types<st_ErasingTraits<false>, st_ErasingTraits<true>,
                                         st_ErasingRunTraits<false>, st_ErasingRunTraits<true>>;
TYPED_TEST_SUITE(ErasingProbeTable, t_ErasingTraits);

TYPED_TEST(ErasingProbeTable, LookupsStepOverErasedSlotsAndInsertionsReuseThem) {
  using t_Table = cl_ProbeTable<TypeParam>;
  for (int key = 1; key <= 3; ++key) this->Enter(key);
  t_Table::EraseAt(this->slots, this->filled, this->erased, t_Table::IndexOf(this->slots, 2));
  EXPECT_EQ(this->filled, 2u);
  EXPECT_EQ(this->erased, 1u);
  EXPECT_EQ(this->ValueOf(2), -1);
  // Where keys collide, 3 lies beyond the erased slot of 2.
  EXPECT_EQ(this->ValueOf(3), 30);
  EXPECT_FALSE(this->Enter(3)) << "a key beyond an erased slot is found, not entered twice";
  std::size_t const erasedAt = t_Table::IndexOf(this->slots, 2);
  EXPECT_EQ(erasedAt, this->slots.size());
  EXPECT_TRUE(this->Enter(2));
  EXPECT_EQ(this->erased, 0u) << "the erased slot was taken again";
  EXPECT_EQ(this->ValueOf(2), 20);
}

TYPED_TEST(ErasingProbeTable, RebuildsAtItsSizeWhenErasedSlotsFillIt) {
  using t_Table = cl_ProbeTable<TypeParam>;
  for (int key = 1; key <= 8; ++key) this->Enter(key);
  ASSERT_EQ(this->slots.size(), 16u);
  for (int key = 1; key <= 7; ++key) {
    t_Table::EraseAt(this->slots, this->filled, this->erased, t_Table::IndexOf(this->slots, key));
  }
  // One filled and seven erased: the next entry would pass half, but the
  // filled slots stay below a quarter, so the erased ones are dropped.
  EXPECT_TRUE(this->Enter(100));
  EXPECT_EQ(this->slots.size(), 16u);
  EXPECT_EQ(this->erased, 0u);
  EXPECT_EQ(this->ValueOf(8), 80);
  EXPECT_EQ(this->ValueOf(100), 1000);
  for (int key = 1; key <= 7; ++key) EXPECT_EQ(this->ValueOf(key), -1) << key;
}

// A key known to be absent goes to the first slot on its path that is not
// filled, an erased one included, and is found there.
TYPED_TEST(ErasingProbeTable, AnAbsentKeyTakesTheFirstFreeSlotOnItsPath) {
  using t_Table = cl_ProbeTable<TypeParam>;
  for (int key = 1; key <= 6; ++key) this->Enter(key);
  std::size_t const at = t_Table::IndexOf(this->slots, 2);
  t_Table::EraseAt(this->slots, this->filled, this->erased, at);
  for (int key : {2, 40, 41}) {
    auto& slot = t_Table::InsertAbsent(this->slots, this->filled, this->erased, key);
    slot = {key, key * 10};
  }
  EXPECT_EQ(this->filled, 8u);
  for (int key : {1, 2, 3, 4, 5, 6, 40, 41}) EXPECT_EQ(this->ValueOf(key), key * 10) << key;
  if (this->slots.size() == 16) {
    EXPECT_EQ(this->erased, 0u);
    EXPECT_EQ(t_Table::IndexOf(this->slots, 2), at) << "the erased slot was taken again";
  }
}

// Counts the slots that lookups look at.
struct st_CountingRunTraits : st_RunTraits<false> {
  static inline std::size_t ms_Looks = 0;
  // Every run at home in block 0, each with a step of its own.
  static std::size_t Hash(int key) { return static_cast<std::size_t>(key % 4); }
  static std::size_t HashOf(t_Slot const& slot) { return Hash(slot.key); }
  static std::size_t RunStep(int key) { return static_cast<std::size_t>(2 * (key / 4) + 1); }
  static std::size_t RunStepOf(t_Slot const& slot) { return RunStep(slot.key); }
  static bool IsFilled(t_Slot const& slot) {
    ++ms_Looks;
    return st_RunTraits<false>::IsFilled(slot);
  }
};

// Runs that share a home block do not pile up behind it: each goes to the
// block of its own step, and its keys are found in the second slot they
// look at, where probing slot by slot would walk the full blocks before.
TEST(ProbeTableInRuns, RunsSentToOneHomeBlockEachSettleInAnotherBlock) {
  using t_Table = cl_ProbeTable<st_CountingRunTraits>;
  std::vector<st_CountingRunTraits::t_Slot> slots;
  std::size_t filled = 0;
  for (int key = 4; key < 20; ++key) t_Table::Insert(slots, filled, key) = {key, key};
  ASSERT_EQ(slots.size(), 32u);  // 8 blocks of 4, steps 3, 5, 7 and 1 apart
  for (int key = 4; key < 20; ++key) {
    st_CountingRunTraits::ms_Looks = 0;
    std::size_t const at = t_Table::IndexOf(slots, key);
    ASSERT_LT(at, slots.size()) << key;
    EXPECT_LE(st_CountingRunTraits::ms_Looks, 2u) << key;
    EXPECT_EQ(at % 4, static_cast<std::size_t>(key % 4)) << "in the order of the run";
    EXPECT_EQ(at / 4, t_Table::IndexOf(slots, key / 4 * 4) / 4) << "one block per run";
  }
}

// A path meets every slot: keys whose runs all share one home block and one
// step still fill the table up to half.
TEST(ProbeTableInRuns, APathMeetsEverySlot) {
  using t_Table = cl_ProbeTable<st_RunTraits<true>>;
  std::vector<st_RunTraits<true>::t_Slot> slots;
  std::size_t filled = 0;
  for (int key = 1; key <= 32; ++key) t_Table::Insert(slots, filled, key) = {key, key};
  EXPECT_EQ(slots.size(), 64u);
  std::vector<bool> seen(slots.size());
  for (int key = 1; key <= 32; ++key) {
    std::size_t const at = t_Table::IndexOf(slots, key);
    ASSERT_LT(at, slots.size()) << key;
    EXPECT_FALSE(seen[at]);
    seen[at] = true;
  }
  EXPECT_EQ(t_Table::IndexOf(slots, 33), slots.size());
}

}  // namespace
}  // namespace orvan::kernel::detail
