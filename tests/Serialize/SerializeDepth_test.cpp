// The collect pass at any depth: the order in which it meets objects equals
// that of nested calls (checked against a recursive model of it on random
// graphs, through the order of the stored records), and a chain of a million
// objects linked through smart-pointer members saves, loads and goes on a
// thread with the default stack of 8 MiB.
#include "Serialize/SerialClass.h"
#include "Serialize/SerializeStream.h"
#include "streams/MemStream.h"
#include "support/deep_stack.h"
#include "support/sanitizers.h"
#include "support/save_records.h"
#include "support/stream_fixtures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

namespace orvan::kernel::test {

class tChained : public cl_Serializeable {
  ORVAN_SERIAL_CLASS(tChained, cl_Serializeable)

 public:
  int m_Tag = 0;
  cl_SmartPointer<tChained> m_spNext;
  std::vector<cl_SmartPointer<tChained>> m_Refs;
};
ORVAN_DEFINE_SERIAL_CLASS(tChained, cl_Serializeable, 0, m_Tag, m_spNext, m_Refs);

// A host class that collects one more object of its own after the inherited
// call, as the contract of CollectObjects asks.
class tWithExtra : public tChained {
  ORVAN_SERIAL_CLASS(tWithExtra, tChained)

 public:
  tChained* m_pExtra = nullptr;  // kept alive by the test
  bool CollectObjects(cl_SerializeStream& stream) override {
    if (!tChained::CollectObjects(stream)) return false;
    if (m_pExtra) m_pExtra->CollectObjects(stream);
    return true;
  }
};
ORVAN_DEFINE_SERIAL_CLASS(tWithExtra, tChained, 0);

// Counts how many objects a load makes.
class tCounted : public cl_Serializeable {
  ORVAN_SERIAL_CLASS(tCounted, cl_Serializeable)

 public:
  static inline int ms_Made = 0;
  tCounted() { ++ms_Made; }
};
ORVAN_DEFINE_SERIAL_CLASS(tCounted, cl_Serializeable, 0);

namespace {

using ::orvan::test::FindSaveRecords;
using ::orvan::test::kDefaultThreadStack;
using ::orvan::test::RunOnStack;

// The collect pass as nested calls: an object met for the first time gets
// the next ID and is appended, then its references are met in member order;
// one met again moves to the end. Records are written from the end.
struct tRecursiveModel {
  std::map<tChained const*, std::uint32_t> ids;
  std::vector<tChained const*> order;             // null: a place left by an object that moved
  std::map<tChained const*, std::size_t> places;  // each object's live place in `order`

  void Meet(tChained const* object) {
    if (auto const found = ids.find(object); found != ids.end()) {
      std::size_t& place = places.at(object);
      order[place] = nullptr;
      place = order.size();
      order.push_back(object);
      return;
    }
    ids.emplace(object, static_cast<std::uint32_t>(ids.size() + 1));
    places.emplace(object, order.size());
    order.push_back(object);
    if (object->m_spNext) Meet(object->m_spNext);
    for (auto const& ref : object->m_Refs) {
      if (ref) Meet(ref);
    }
    if (auto const* extra = dynamic_cast<tWithExtra const*>(object)) {
      if (extra->m_pExtra) Meet(extra->m_pExtra);
    }
  }

  std::vector<std::uint32_t> RecordIDs() const {
    std::vector<std::uint32_t> records;
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
      if (!*it) continue;
      // Where pointers are 32 bits the ID is the object's address.
      records.push_back(sizeof(void*) == 4
                            ? static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(*it))
                            : ids.at(*it));
    }
    return records;
  }
};

std::vector<unsigned char> SaveAll(std::vector<tChained*> const& tops, unsigned int flags) {
  cl_SerializeStream saver;
  for (tChained* top : tops) saver.AddSerializeable(*top);
  saver.SetSerializeFlags(flags);
  cl_MemStream memory;
  EXPECT_TRUE(saver.Save(memory));
  return {memory.GetData(), memory.GetData() + memory.GetSize()};
}

TEST(CollectOrder, EqualsThatOfNestedCallsOnRandomGraphs) {
  std::mt19937 random(1729);
  for (int round = 0; round < 200; ++round) {
    int const count = 1 + static_cast<int>(random() % 40);
    std::vector<cl_SmartPointer<tChained>> objects;
    for (int i = 0; i < count; ++i) {
      objects.emplace_back(random() % 4 == 0 ? new tWithExtra : new tChained);
      objects.back()->m_Tag = i;
    }
    auto const any = [&]() -> tChained* {
      return random() % 5 == 0 ? nullptr : objects[random() % objects.size()].Get();
    };
    // Trees, cross-links, cycles and self-references, all by chance.
    for (auto& object : objects) {
      object->m_spNext = any();
      int const refs = static_cast<int>(random() % 4);
      for (int r = 0; r < refs; ++r) object->m_Refs.emplace_back(any());
      if (auto* extra = dynamic_cast<tWithExtra*>(object.Get())) extra->m_pExtra = any();
    }
    std::vector<tChained*> tops;
    int const topCount = 1 + static_cast<int>(random() % 3);
    for (int t = 0; t < topCount; ++t) tops.push_back(objects[random() % objects.size()]);

    tRecursiveModel model;
    for (tChained* top : tops) model.Meet(top);
    auto const records = FindSaveRecords(SaveAll(tops, SF_ObjectSizes));
    ASSERT_TRUE(records.m_bValid) << round;
    EXPECT_EQ(records.m_IDs, model.RecordIDs()) << "round " << round;

    for (auto& object : objects) {  // the cycles are the test's to break
      object->m_spNext = nullptr;
      object->m_Refs.clear();
    }
  }
}

// Thousands of objects that all name a few shared ones, as property maps name
// their property IDs: every reference moves a shared object to the end, and
// the collect order closes its dead places many times over.
TEST(CollectOrder, EqualsThatOfNestedCallsWhenFewObjectsAreMetThousandsOfTimes) {
  constexpr int kHolders = 6000;
  constexpr int kShared = 4;
  std::vector<cl_SmartPointer<tChained>> shared;
  for (int i = 0; i < kShared; ++i) shared.emplace_back(new tChained);
  cl_SmartPointer<tChained> top(new tChained);
  for (int i = 0; i < kHolders; ++i) {
    cl_SmartPointer<tChained> holder(new tChained);
    holder->m_Tag = i;
    for (int r = 0; r < 5; ++r) holder->m_Refs.emplace_back(shared[(i + r) % kShared]);
    top->m_Refs.push_back(holder);
  }
  tRecursiveModel model;
  model.Meet(top);
  auto const records = FindSaveRecords(SaveAll({top}, SF_ObjectSizes));
  ASSERT_TRUE(records.m_bValid);
  EXPECT_EQ(records.m_IDs, model.RecordIDs());
}

// The reach pass of a load meets a shared pair that thousands of objects
// name, and that holds itself in a cycle: reached, it keeps its links.
TEST(LoadReach, ObjectsThatThousandsNameAreReachedAndKeepTheirLinks) {
  constexpr int kHolders = 3000;
  std::vector<unsigned char> bytes;
  {
    cl_SmartPointer<tChained> top(new tChained);
    cl_SmartPointer<tChained> hub(new tChained);
    hub->m_Tag = -1;
    hub->m_spNext = new tChained;
    hub->m_spNext->m_Tag = -2;
    hub->m_spNext->m_spNext = hub;
    for (int i = 0; i < kHolders; ++i) {
      cl_SmartPointer<tChained> holder(new tChained);
      holder->m_Tag = i;
      holder->m_Refs.emplace_back(hub);
      holder->m_Refs.emplace_back(hub->m_spNext);
      holder->m_Refs.emplace_back(hub);
      top->m_Refs.push_back(holder);
    }
    bytes = SaveAll({top}, SF_Versioning | SF_ObjectSizes);
    hub->m_spNext->m_spNext = nullptr;
  }
  cl_MemStream memory;
  memory.SetData(bytes.data(), static_cast<int>(bytes.size()));
  cl_SerializeStream loader;
  ASSERT_TRUE(loader.Load(memory));
  ASSERT_EQ(loader.GetSerializeableCnt(), 1);
  auto* top = static_cast<tChained*>(loader.GetSerializeable(0));
  ASSERT_EQ(top->m_Refs.size(), static_cast<std::size_t>(kHolders));
  tChained* const hub = top->m_Refs[0]->m_Refs[0];
  ASSERT_NE(hub, nullptr);
  ASSERT_NE(hub->m_spNext.Get(), nullptr);
  EXPECT_EQ(hub->m_Tag, -1);
  EXPECT_EQ(hub->m_spNext->m_Tag, -2);
  EXPECT_EQ(hub->m_spNext->m_spNext.Get(), hub);
  for (auto const& holder : top->m_Refs) {
    ASSERT_EQ(holder->m_Refs.size(), 3u);
    EXPECT_EQ(holder->m_Refs[0].Get(), hub);
    EXPECT_EQ(holder->m_Refs[1].Get(), hub->m_spNext.Get());
    EXPECT_EQ(holder->m_Refs[2].Get(), hub);
  }
  hub->m_spNext->m_spNext = nullptr;  // the cycle is the test's to break
}

TEST(CollectDepth, AMillionObjectsChainedByMembersSaveLoadAndGo) {
#if defined(ORVAN_UNDER_TSAN)
  GTEST_SKIP() << "ThreadSanitizer keeps a history per object access: a million take minutes";
#endif
  // Under AddressSanitizer a million pass too, in about 20 s; a quarter of
  // them still lies far beyond the depth nested calls survived.
#if defined(ORVAN_UNDER_ASAN)
  constexpr int kDeep = 250000;
#else
  constexpr int kDeep = 1000000;
#endif
  bool done = false;
  ASSERT_TRUE(RunOnStack(kDefaultThreadStack, [&] {
    cl_SmartPointer<tChained> head(new tChained);
    tChained* last = head;
    for (int i = 1; i < kDeep; ++i) {
      last->m_spNext = new tChained;
      last = last->m_spNext;
      last->m_Tag = i;
    }
    cl_WeakPointer<tChained> seenLast(last);
    std::vector<unsigned char> const bytes = SaveAll({head}, SF_Versioning | SF_ObjectSizes);

    cl_MemStream memory;
    memory.SetData(bytes.data(), static_cast<int>(bytes.size()));
    cl_SerializeStream loader;
    ASSERT_TRUE(loader.Load(memory));
    ASSERT_EQ(loader.GetSerializeableCnt(), 1);
    cl_SmartPointer<tChained> copy(KindCast<tChained>(loader.GetSerializeable(0)));
    loader.RemoveSerializeable(*copy);
    int length = 0;
    tChained* end = nullptr;
    for (tChained* at = copy; at; at = at->m_spNext) {
      ++length;
      end = at;
    }
    EXPECT_EQ(length, kDeep);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end->m_Tag, kDeep - 1);
    cl_WeakPointer<tChained> copyLast(end);
    copy = nullptr;
    EXPECT_EQ(copyLast.Get(), nullptr);

    head = nullptr;
    EXPECT_EQ(seenLast.Get(), nullptr);
    done = true;
  }));
  EXPECT_TRUE(done);
}

// A collection that repeats one ID makes one object, not one per entry:
// the repeats are refused before anything is made for them.
TEST(LoadCollection, ARepeatedIDIsRefusedBeforeItsObjectIsMade) {
  constexpr int kRepeats = 1000;
  Bytes crafted;
  crafted.i32(0xE0000002).i32(1).i16(1).i16(0).name("tCounted");
  crafted.i32(kRepeats);
  for (int i = 0; i < kRepeats; ++i) crafted.i32(7).i16(0);
  crafted.i32(1).i32(7).i32(0);  // one record of ID 7, no data
  crafted.i16(1).i32(7);         // the top-level list
  tCounted::ms_Made = 0;
  DebugOutputCapture output;
  cl_MemStream memory;
  memory.SetData(crafted.data().data(), static_cast<int>(crafted.size()));
  cl_SerializeStream loader;
  EXPECT_FALSE(loader.Load(memory));
  cl_String text;
  EXPECT_EQ(loader.GetLastError(text), SE_BadObject);
  EXPECT_STREQ(text.GetBuffer(), "Class with same id inserted twice tCounted");
  EXPECT_EQ(tCounted::ms_Made, 1);
  ASSERT_EQ(loader.GetSerializeableCnt(), 1);
  EXPECT_NE(loader.GetSerializeable(0), nullptr);  // the first object stays
}

}  // namespace
}  // namespace orvan::kernel::test
