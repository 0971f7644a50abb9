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

using t_AllTraits = ::testing::Types<st_IntTraits<false>, st_IntTraits<true>,
                                     st_ErasingTraits<false>, st_ErasingTraits<true>>;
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
using t_ErasingTraits = ::testing::Types<st_ErasingTraits<false>, st_ErasingTraits<true>>;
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

}  // namespace
}  // namespace orvan::kernel::detail
