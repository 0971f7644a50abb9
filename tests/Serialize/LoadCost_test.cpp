// What a load may cost in memory, counted by the allocation hook: a count
// makes room for no more entries than the data has shown to hold, also from
// a data stream that cannot tell its length, and an ID that the data repeats
// costs one entry, in the links that wait for the link pass as in the load
// order, however often it comes.
#include "Core/CoreNode.h"
#include "Serialize/SerializeStream.h"
#include "serialize_fixtures.h"
#include "support/allocations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace orvan::kernel::test {
namespace {

using ::orvan::test::CountAllocated;

// Standard-type members of every kind that a count sizes.
class tShelf : public cl_Serializeable {
  ORVAN_SERIAL_CLASS(tShelf, cl_Serializeable)
  std::string m_Name;
  std::vector<cl_SmartPointer<tShelf>> m_Items;
  std::vector<int> m_Sizes;
  std::vector<std::string> m_Tags;
};

// Counts the passes it takes part in.
class tTally : public cl_Serializeable {
  ORVAN_SERIAL_CLASS(tTally, cl_Serializeable)
  int m_Value = 0;
  cl_SmartPointer<cl_Serializeable> m_spNext;
  int m_Links = 0;
  int m_PostLoads = 0;
  bool LinkObjects(cl_SerializeStream& s) override {
    ++m_Links;
    return cl_Serializeable::LinkObjects(s);
  }
  bool PostLoadObjects(cl_SerializeStream& s) override {
    ++m_PostLoads;
    return cl_Serializeable::PostLoadObjects(s);
  }
};

/// A memory stream that cannot tell its length, as a pipe or a socket would.
class tUnsizedStream : public cl_MemStream {
 public:
  int GetLength() override { return -1; }
};

}  // namespace

ORVAN_DEFINE_SERIAL_CLASS(tShelf, cl_Serializeable, 0, m_Name, m_Items, m_Sizes, m_Tags);
ORVAN_DEFINE_SERIAL_CLASS(tTally, cl_Serializeable, 0, m_Value, m_spNext);

namespace {

struct Loaded {
  bool ok = false;
  en_StreamingError code = SE_None;
  std::string text;
  unsigned int allocated = 0;
  bool counted = false;
  std::vector<cl_SmartPointer<cl_Serializeable>> objects;
};

Loaded LoadFrom(cl_MemStream& memory) {
  Loaded loaded;
  DebugOutputCapture output;
  {
    cl_SerializeStream stream;
    loaded.counted = CountAllocated([&] { loaded.ok = stream.Load(memory); }, loaded.allocated);
    loaded.text = LastError(stream, &loaded.code);
    for (int i = 0; i < stream.GetSerializeableCnt(); ++i) {
      loaded.objects.emplace_back(stream.GetSerializeable(i));
    }
  }
  return loaded;
}

Loaded LoadBytes(std::vector<unsigned char> const& bytes) {
  cl_MemStream memory;
  SetContents(memory, bytes);
  return LoadFrom(memory);
}

std::vector<unsigned char> Save(cl_Serializeable& root, unsigned int flags) {
  cl_SerializeStream stream;
  stream.AddSerializeable(root);
  stream.SetSerializeFlags(flags);
  cl_MemStream memory;
  EXPECT_TRUE(stream.Save(memory));
  return Contents(memory);
}

// The save with the one-entry link list that follows `text` (a name in the
// string encoding) replaced by `count` entries: `id` if `named`, else 0.
std::vector<unsigned char> WithLinks(std::vector<unsigned char> bytes, std::string const& text,
                                     int count, bool named) {
  Bytes marker;
  marker.name(text);
  auto const at =
      std::search(bytes.begin(), bytes.end(), marker.data().begin(), marker.data().end()) +
      static_cast<std::ptrdiff_t>(marker.size());
  Reader list(bytes, static_cast<std::size_t>(at - bytes.begin()));
  EXPECT_EQ(list.i32(), 1u);
  std::uint32_t const id = list.i32();
  Bytes links;
  links.i32(static_cast<std::uint32_t>(count));
  for (int i = 0; i < count; ++i) links.i32(named ? id : 0);
  auto const end = bytes.erase(at, at + 8);
  bytes.insert(end, links.data().begin(), links.data().end());
  return bytes;
}

// A slot that the data fills with the ID of one object, or leaves empty,
// costs the slot and nothing per repetition beyond it.
TEST(LoadCost, ALinkRepeatedInARowIsOneEntry) {
  constexpr int kSlots = 100000;
  struct Case {
    char const* name;
    bool node;   // a core node's children, else a vector member
    bool named;  // every slot names one object, else none
  };
  Case const cases[] = {
      {"empty child slots", true, false},
      {"one child in every slot", true, true},
      {"empty vector links", false, false},
      {"one object in every vector link", false, true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> bytes;
    if (c.node) {
      cl_SmartPointer<cl_CoreNode> root(new cl_CoreNode("Root"));
      root->AddChild(*new cl_CoreNode("Leaf"));
      bytes = WithLinks(Save(*root, 0), "Root", kSlots, c.named);
    } else {
      cl_SmartPointer<tShelf> top(new tShelf);
      top->m_Name = "top";
      top->m_Items.emplace_back(new tShelf);
      bytes = WithLinks(Save(*top, 0), "top", kSlots, c.named);
    }
    Loaded loaded = LoadBytes(bytes);
    ASSERT_TRUE(loaded.ok) << loaded.text;
    ASSERT_EQ(loaded.objects.size(), 1u);
    if (auto* root = KindCast<cl_CoreNode>(loaded.objects[0])) {
      ASSERT_EQ(root->GetChildCnt(), kSlots);
      // A child goes under one parent once: the first slot holds it.
      EXPECT_EQ(root->GetChildAt(0) != nullptr, c.named);
      EXPECT_EQ(root->GetChildAt(kSlots - 1), nullptr);
    } else {
      auto* top = KindCast<tShelf>(loaded.objects[0]);
      ASSERT_NE(top, nullptr);
      ASSERT_EQ(top->m_Items.size(), static_cast<std::size_t>(kSlots));
      tShelf* const first = top->m_Items.front();
      EXPECT_EQ(first != nullptr, c.named);
      EXPECT_TRUE(std::all_of(top->m_Items.begin(), top->m_Items.end(),
                              [first](auto const& item) { return item.Get() == first; }));
    }
    // What the graph costs by itself: its slots and, where they name an
    // object, that object's list of the smart pointers that hold it (a
    // node holds its child once).
    bool const held = c.named && !c.node;
    unsigned int graph = 0;
    CountAllocated(
        [&] {
          cl_SmartPointer<tShelf> const target(new tShelf);
          std::vector<cl_SmartPointer<tShelf>> slots;
          slots.reserve(kSlots);
          for (int i = 0; i < kSlots; ++i) slots.emplace_back(held ? target.Get() : nullptr);
        },
        graph);
    if (loaded.counted) {
      EXPECT_LT(loaded.allocated, graph + kSlots + (64u << 10));
    }
  }
}

// Records that name one object again and again make it take one place in
// the load order: it is linked and post-loaded once, with what its last
// record holds.
TEST(LoadCost, AnObjectStoredInManyRecordsTakesOnePlace) {
  constexpr int kRecords = 20000;
  for (int const objects : {1, 2}) {  // one object, or two in turn
    SCOPED_TRACE(std::to_string(objects) + " objects");
    Bytes bytes;
    bytes.i32(0xE0000002).i32(1).i16(1).i16(0).name("tTally");
    bytes.i32(static_cast<std::uint32_t>(objects));
    for (int id = 1; id <= objects; ++id) bytes.i32(static_cast<std::uint32_t>(id)).i16(0);
    bytes.i32(kRecords);
    for (int i = 0; i < kRecords; ++i) {
      int const id = 1 + i % objects;
      // Only the last record of each object links, to the other one (itself
      // if it is alone).
      int const next = i < kRecords - objects ? 0 : 1 + (id % objects);
      bytes.i32(static_cast<std::uint32_t>(id)).i32(8).i32(static_cast<std::uint32_t>(i));
      bytes.i32(static_cast<std::uint32_t>(next));
    }
    bytes.i16(static_cast<std::uint16_t>(objects));
    for (int id = 1; id <= objects; ++id) bytes.i32(static_cast<std::uint32_t>(id));
    Loaded loaded = LoadBytes(bytes.data());
    ASSERT_TRUE(loaded.ok) << loaded.text;
    ASSERT_EQ(loaded.objects.size(), static_cast<std::size_t>(objects));
    for (int k = 0; k < objects; ++k) {
      auto* tally = KindCast<tTally>(loaded.objects[static_cast<std::size_t>(k)]);
      ASSERT_NE(tally, nullptr);
      EXPECT_EQ(tally->m_Value, kRecords - objects + k);
      EXPECT_EQ(tally->m_Links, 1);
      EXPECT_EQ(tally->m_PostLoads, 1);
      EXPECT_EQ(tally->m_spNext.Get(), loaded.objects[static_cast<std::size_t>((k + 1) % objects)]);
    }
    if (loaded.counted) {
      EXPECT_LT(loaded.allocated, 64u << 10);
    }
    for (auto const& object : loaded.objects) KindCast<tTally>(object)->m_spNext = nullptr;
  }
}

// A collection that names one object again and again costs one entry and
// one message, whether its ID is the first one or the last the count allows
// (an index sized by the count would cost 16 bytes per entry either way).
TEST(LoadCost, ACollectionRepeatingOneIDCostsOneEntry) {
  constexpr int kEntries = 200000;
  for (int const id : {1, kEntries}) {
    SCOPED_TRACE("ID " + std::to_string(id));
    Bytes bytes;
    bytes.i32(0xE0000002).i32(1).i16(1).i16(0).name("tTally");
    bytes.i32(kEntries);
    for (int i = 0; i < kEntries; ++i) bytes.i32(static_cast<std::uint32_t>(id)).i16(0);
    bytes.i32(1);
    bytes.i32(static_cast<std::uint32_t>(id)).i32(8).i32(7).i32(0);
    bytes.i16(1).i32(static_cast<std::uint32_t>(id));
    Loaded loaded = LoadBytes(bytes.data());
    EXPECT_FALSE(loaded.ok);
    EXPECT_EQ(loaded.text, "Class with same id inserted twice tTally");
    ASSERT_EQ(loaded.objects.size(), 1u);
    auto* tally = KindCast<tTally>(loaded.objects[0]);
    ASSERT_NE(tally, nullptr);
    EXPECT_EQ(tally->m_Value, 7);
    if (loaded.counted) {
      // The data itself is 1.2 MB; what the loader adds stays far below.
      EXPECT_LT(loaded.allocated, 2u << 20);
    }
  }
}

// Counts that a data stream of unknown length cannot back fail as the data
// ends, after memory for the entries that came, not for the count: those of
// the loader's own tables, of standard-type members and of the library's
// classes.
TEST(LoadCost, AStreamOfUnknownLengthGetsMemoryAsEntriesArrive) {
  constexpr std::uint32_t kHuge = 0x7FFFFFFF;
  auto const head = [](std::uint32_t objects) {
    Bytes bytes;
    bytes.i32(0xE0000000).i32(1).i16(1).i16(0).name("tShelf").i32(objects).i32(1).i16(0);
    return bytes;
  };
  // One record, object 1, of a class of the library.
  auto const record = [](char const* className) {
    Bytes bytes;
    bytes.i32(0xE0000000).i32(1).i16(1).i16(0).name(className).i32(1).i32(1).i16(0);
    return bytes.i32(1).i32(1);
  };
  struct Case {
    char const* name;
    Bytes bytes;
  };
  Case const cases[] = {
      {"objects", head(kHuge)},
      {"records", head(1).i32(kHuge).i32(1).name("s")},
      {"vector links", head(1).i32(1).i32(1).name("s").i32(kHuge).i32(0)},
      {"vector values", head(1).i32(1).i32(1).name("s").i32(0).i32(kHuge).i32(7)},
      {"vector texts", head(1).i32(1).i32(1).name("s").i32(0).i32(0).i32(kHuge).name("t")},
      // The node's map link, its name, then its child and link slots.
      {"child slots", record("cl_CoreNode").i32(0).name("n").i32(kHuge).i32(0)},
      {"link slots", record("cl_CoreNode").i32(0).name("n").i32(0).i32(kHuge).i32(0)},
      {"map entries", record("cl_PropertyMap").i32(kHuge).raw({1}).i32(5).i32(0)},
      {"array values", record("cl_FloatArrayProperty").i32(kHuge).i32(0)},
      // The graph's value and update property, then its curves.
      {"graph curves", record("cl_GraphProperty").name("").name("").i32(kHuge).name("c")},
      // Version, selection, then the texts.
      {"function texts", record("cl_FunctionMemberProperty").i32(1).i32(0).i32(kHuge).name("t")},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    tUnsizedStream memory;
    SetContents(memory, c.bytes.data());
    Loaded const loaded = LoadFrom(memory);
    EXPECT_FALSE(loaded.ok);
    EXPECT_EQ(loaded.code, SE_BadObject) << loaded.text;
    EXPECT_TRUE(loaded.objects.empty());
    if (loaded.counted) {
      EXPECT_LT(loaded.allocated, 1u << 20);
    }
  }
}

}  // namespace
}  // namespace orvan::kernel::test
