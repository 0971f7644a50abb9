#include "RefBase.h"
#include "containers/Array.h"
#include "support/capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <new>
#include <string>
#include <vector>

namespace orvan::kernel {
namespace {

using test::AssertCapture;
using ::testing::ElementsAre;

class Item : public cl_RootRef {
 public:
  explicit Item(int value = 0) : m_Value(value) {}
  char const* GetName(bool) const override { return "item"; }
  int m_Value;
};

using Slots = cl_Array<cl_SmartPointer<Item>>;

std::vector<int> Values(Slots const& slots) {
  std::vector<int> values;
  for (auto const& slot : slots) values.push_back(slot ? slot->m_Value : -1);
  return values;
}

TEST(SlotArray, ReserveRecordsWhatWasAskedAndGrowsByDoubling) {
  Slots slots;
  EXPECT_EQ(slots.capacity(), 0u);
  slots.reserve(0);  // a first block has room for four, but records none
  EXPECT_EQ(slots.capacity(), 0u);
  cl_SmartPointer<Item> item(new Item(1));
  slots.push_back(item);  // full at capacity 0: max(2 * 0, 1)
  EXPECT_EQ(slots.capacity(), 1u);
  slots.push_back(item);
  EXPECT_EQ(slots.capacity(), 2u);
  slots.push_back(item);
  EXPECT_EQ(slots.capacity(), 4u);
  slots.reserve(9);
  EXPECT_EQ(slots.capacity(), 9u);
  slots.reserve(5);  // not below a quarter: nothing happens
  EXPECT_EQ(slots.capacity(), 9u);
  EXPECT_EQ(item->GetRefCnt(), 4);
  slots.reserve(2);  // a quarter of 9 is 2: not below it
  EXPECT_EQ(slots.capacity(), 9u);
  slots.reserve(1);  // below a quarter: shrinks to exactly 1
  EXPECT_EQ(slots.capacity(), 1u);
  EXPECT_EQ(slots.size(), 1u);
  EXPECT_EQ(item->GetRefCnt(), 2);
}

TEST(SlotArray, MovesKeepEveryReferenceRegisteredAtItsNewPlace) {
  Slots slots;
  std::vector<cl_SmartPointer<Item>> items;
  for (int i = 0; i < 20; ++i) {
    items.emplace_back(new Item(i));
    slots.push_back(items.back());
  }
  for (std::size_t i = 0; i < slots.size(); ++i) {
    Item* item = slots[i];
    ASSERT_EQ(item->GetRefCnt(), 2);
    // The slot's registered address is the slot itself, after every growth.
    EXPECT_EQ(item->GetHardRef(static_cast<unsigned int>(slots[i].m_Index)), &slots[i]);
  }
  slots.erase(0);
  EXPECT_EQ(items[0]->GetRefCnt(), 1);
  EXPECT_EQ(slots.size(), 19u);
  EXPECT_EQ(slots[0]->m_Value, 1);
  slots.erase(99);  // out of range: nothing
  EXPECT_EQ(slots.size(), 19u);
}

TEST(SlotArray, ResizeAndClear) {
  Slots slots;
  cl_SmartPointer<Item> a(new Item(7));
  slots.push_back(a);
  slots.resize(3);
  EXPECT_THAT(Values(slots), ElementsAre(7, -1, -1));
  slots[2] = a.Get();
  slots.resize(1);
  EXPECT_THAT(Values(slots), ElementsAre(7));
  EXPECT_EQ(a->GetRefCnt(), 2);
  std::size_t const cap = slots.capacity();
  slots.clear();
  EXPECT_TRUE(slots.empty());
  EXPECT_EQ(slots.capacity(), cap);
  EXPECT_EQ(a->GetRefCnt(), 1);
}

// An array without slots holds no block, however it got there; one that
// grows again gets a fresh block whose slots register as before.
TEST(SlotArray, AnArrayWithoutSlotsHoldsNoBlock) {
  cl_SmartPointer<Item> a(new Item(3));
  struct Case {
    char const* what;
    void (*empty)(Slots&);
  } const cases[] = {
      {"never used", [](Slots&) {}},
      {"reserve(0) when new", [](Slots& s) { s.reserve(0); }},
      {"resize(0) when new", [](Slots& s) { s.resize(0); }},
      {"resize(0) after 3 slots", [](Slots& s) { s.resize(3), s.resize(0); }},
      {"resize(0) after 1 slot", [](Slots& s) { s.resize(1), s.resize(0); }},
      {"reserve(0) after 8 slots", [](Slots& s) { s.resize(8), s.reserve(0); }},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Slots slots;
    c.empty(slots);
    EXPECT_EQ(slots.begin(), nullptr);
    EXPECT_EQ(slots.capacity(), 0u);
    EXPECT_TRUE(slots.empty());
    EXPECT_EQ(a->GetRefCnt(), 1);
    slots.push_back(a);
    slots.push_back(a);
    EXPECT_THAT(Values(slots), ElementsAre(3, 3));
    EXPECT_EQ(a->GetHardRef(static_cast<unsigned int>(slots[1].m_Index)), &slots[1]);
  }
  EXPECT_EQ(a->GetRefCnt(), 1);
}

// The counts are 32 bits wide: a thousand slots are nothing to them, and a
// capacity beyond them fails as an exhausted heap does, before anything is
// allocated, leaving the array as it was.
TEST(SlotArray, CountsAThousandSlotsAndRefusesMoreThanItsCountsHold) {
  Slots slots;
  cl_SmartPointer<Item> a(new Item(9));
  for (int i = 0; i < 1000; ++i) slots.push_back(i % 2 ? a : cl_SmartPointer<Item>());
  ASSERT_EQ(slots.size(), 1000u);
  EXPECT_EQ(slots.capacity(), 1024u);
  EXPECT_EQ(slots.end() - slots.begin(), 1000);
  EXPECT_EQ(slots[999].Get(), a.Get());
  EXPECT_EQ(a->GetRefCnt(), 501);
  EXPECT_EQ(a->GetHardRef(static_cast<unsigned int>(slots[999].m_Index)), &slots[999]);
  if constexpr (sizeof(std::size_t) > 4) {
    EXPECT_THROW(slots.reserve(std::size_t{1} << 32), std::bad_alloc);
    EXPECT_THROW(slots.resize((std::size_t{1} << 32) + 1), std::bad_alloc);
    EXPECT_EQ(slots.size(), 1000u);
    EXPECT_EQ(slots.capacity(), 1024u);
    EXPECT_EQ(slots[999].Get(), a.Get());
  }
  slots.erase(0);
  EXPECT_EQ(slots.size(), 999u);
  EXPECT_EQ(slots[998].Get(), a.Get());
  EXPECT_EQ(a->GetRefCnt(), 501);
  slots.resize(0);
  EXPECT_EQ(a->GetRefCnt(), 1);
}

TEST(SlotArray, PushingAnElementOfTheSameArrayWhileFull) {
  Slots slots;
  slots.push_back(cl_SmartPointer<Item>(new Item(5)));
  ASSERT_EQ(slots.size(), slots.capacity());
  slots.push_back(slots[0]);
  EXPECT_THAT(Values(slots), ElementsAre(5, 5));
  EXPECT_EQ(slots[0]->GetRefCnt(), 2);
}

TEST(SlotArray, PositionsPastTheEndAreReportedAtTheirLines) {
  Slots slots;
  Slots const& view = slots;
  AssertCapture asserts;
  EXPECT_EQ(view[0].Get(), nullptr);
  EXPECT_EQ(slots[3].Get(), nullptr);
  ASSERT_EQ(asserts.All().size(), 2u);
  for (auto const& report : asserts.All()) {
    EXPECT_EQ(report.expression, "Pos < size()");
    EXPECT_EQ(report.file, "SourceCode/containers/Array.h");
  }
  EXPECT_EQ(asserts.All()[0].line, 181);
  EXPECT_EQ(asserts.All()[1].line, 182);
}

// A root object holding a slot array: the tracer goes from a slot to the
// array's block, from its header to the array, and from there to the holder.
class Shelf : public cl_RootRef {
 public:
  char const* GetName(bool) const override { return "shelf"; }
  Slots m_Slots;
};

TEST(SlotArray, TracerFindsTheObjectThatHoldsTheArray) {
  auto* target = new Item(1);
  cl_SmartPointer<Item> keep(target);
  auto* shelf = new Shelf;
  cl_SmartPointer<Shelf> keepShelf(shelf);
  shelf->m_Slots.push_back(keep);
  EXPECT_STREQ(target->TraceSmartpointer(),
               "item:Ref: (unknown)::(unknown) \n"
               "item:Ref: cl_RootRef::shelf \n"
               "    shelf:Ref: (unknown)::(unknown) ");
}

// The block that an array gets after it had none again carries the header
// that leads the tracer to the holder.
TEST(SlotArray, TracerFindsTheHolderAfterTheArrayWasEmptied) {
  auto* target = new Item(1);
  cl_SmartPointer<Item> keep(target);
  auto* shelf = new Shelf;
  cl_SmartPointer<Shelf> keepShelf(shelf);
  shelf->m_Slots.resize(6);
  shelf->m_Slots.resize(0);
  ASSERT_EQ(shelf->m_Slots.begin(), nullptr);
  shelf->m_Slots.push_back(keep);
  EXPECT_STREQ(target->TraceSmartpointer(),
               "item:Ref: (unknown)::(unknown) \n"
               "item:Ref: cl_RootRef::shelf \n"
               "    shelf:Ref: (unknown)::(unknown) ");
}

}  // namespace
}  // namespace orvan::kernel
