#include "Property/Property.h"
#include "Serialize/SerializeStream.h"
#include "streams/MemStream.h"
#include "support/capture.h"
#include "support/race.h"
#include "support/stream_fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace orvan::kernel::test {
namespace {

using ::testing::ElementsAre;

/// A factory of its own, so that a test can see the index and watch the
/// factory's destruction without touching the library's singleton.
class tFactory : public cl_PropertyIDFactory {
 public:
  std::size_t IndexSize() const { return m_IDMap.size(); }
  /// The names filed under `key`, in index order.
  std::vector<std::string> NamesUnder(int key) const {
    std::vector<std::string> names;
    auto const range = m_IDMap.equal_range(key);
    for (auto it = range.first; it != range.second; ++it) names.emplace_back(it->second->GetName());
    return names;
  }
};

cl_PropertyIDFactory& Ids() { return *cl_PropertyIDFactory::GetInstance(); }

TEST(PropertyIDHash, MatchesTheClassNameHash) {
  struct Case {
    char const* name;
    int hash;
  } const cases[] = {
      {"", 0},
      {"abc", 97 + 2 * 98 + 3 * 99},  // 590
      {"ab", 293},
      {"ca", 293},
      {"\xE4", -28},  // a high byte counts as negative
      {"a\xFF", 97 + 2 * -1},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cl_PropertyID::GenerateHashKey(c.name), c.hash);
    EXPECT_EQ(static_cast<unsigned int>(cl_PropertyID::GenerateHashKey(c.name)),
              st_ObjectCreateStruct::GetClassNameHash(c.name));
  }
  // A long name wraps at 32 bits the same way in both.
  std::string const longName(70000, '\x7F');
  EXPECT_EQ(static_cast<unsigned int>(cl_PropertyID::GenerateHashKey(longName.c_str())),
            st_ObjectCreateStruct::GetClassNameHash(longName.c_str()));
}

TEST(PropertyIDFactory, InternsOneIdentifierPerExactName) {
  cl_PropertyID const* speed = Ids().GetPropertyID("Speed");
  ASSERT_NE(speed, nullptr);
  EXPECT_EQ(Ids().GetPropertyID("Speed"), speed);
  EXPECT_STREQ(speed->GetName().GetBuffer(), "Speed");
  // Case matters.
  cl_PropertyID const* lower = Ids().GetPropertyID("speed");
  EXPECT_NE(lower, speed);
  EXPECT_STREQ(lower->GetName().GetBuffer(), "speed");
  // The empty name is a name like any other.
  cl_PropertyID const* empty = Ids().GetPropertyID("");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(Ids().GetPropertyID(""), empty);
  EXPECT_TRUE(empty->GetName().IsEmpty());
  // A name with high bytes is kept byte for byte.
  cl_PropertyID const* high = Ids().GetPropertyID("K\xE4se");
  EXPECT_STREQ(high->GetName().GetBuffer(), "K\xE4se");
  EXPECT_EQ(Ids().GetPropertyID("K\xE4se"), high);
}

TEST(PropertyIDFactory, CollidingNamesLiveSideBySideInCreationOrder) {
  tFactory factory;
  cl_PropertyID const* ab = factory.GetPropertyID("ab");
  cl_PropertyID const* ca = factory.GetPropertyID("ca");
  ASSERT_NE(ab, nullptr);
  ASSERT_NE(ca, nullptr);
  EXPECT_NE(ab, ca);
  EXPECT_THAT(factory.NamesUnder(293), ElementsAre("ab", "ca"));
  // Both are found again, whichever is asked first.
  EXPECT_EQ(factory.GetPropertyID("ca"), ca);
  EXPECT_EQ(factory.GetPropertyID("ab"), ab);
  EXPECT_EQ(factory.IndexSize(), 2u);
}

TEST(PropertyIDFactory, ManyNamesOfOneLengthAreEachInternedOnce) {
  // Names of one length share few hash keys, so most of them collide; enough
  // of them that every index of the factory has to grow several times.
  tFactory factory;
  std::vector<std::string> names;
  for (int i = 0; i < 3000; ++i) names.push_back("n" + std::to_string(10000 + i));
  std::vector<cl_PropertyID const*> ids;
  for (std::string const& name : names) ids.push_back(factory.GetPropertyID(name.c_str()));
  EXPECT_EQ(factory.IndexSize(), names.size());
  std::set<cl_PropertyID const*> const distinct(ids.begin(), ids.end());
  EXPECT_EQ(distinct.size(), names.size());
  // Found again in the opposite order; each key lists its names as created.
  for (std::size_t i = names.size(); i-- > 0;) {
    ASSERT_EQ(factory.GetPropertyID(names[i].c_str()), ids[i]) << names[i];
  }
  EXPECT_EQ(factory.IndexSize(), names.size());
  // The busiest key.
  std::map<int, int> perKey;
  for (std::string const& name : names) ++perKey[cl_PropertyID::GenerateHashKey(name.c_str())];
  int const key = std::max_element(perKey.begin(), perKey.end(), [](auto const& a, auto const& b) {
                    return a.second < b.second;
                  })->first;
  std::vector<std::string> expected;
  for (std::string const& name : names) {
    if (cl_PropertyID::GenerateHashKey(name.c_str()) == key) expected.push_back(name);
  }
  EXPECT_GT(expected.size(), 1u);
  EXPECT_EQ(factory.NamesUnder(key), expected);
}

TEST(PropertyIDFactory, NumbersIdentifiersInTheOrderOfInterning) {
  tFactory factory;
  char const* const names[] = {"m", "c", "x", "a"};
  std::vector<cl_PropertyID const*> ids;
  for (char const* name : names) ids.push_back(factory.GetPropertyID(name));
  for (std::size_t i = 0; i < ids.size(); ++i) {
    ASSERT_NE(ids[i], nullptr);
    EXPECT_EQ(ids[i]->GetSequence(), i + 1) << names[i];
  }
  // Asking again neither renumbers nor uses up a number.
  EXPECT_EQ(factory.GetPropertyID("c")->GetSequence(), 2u);
  EXPECT_EQ(factory.GetPropertyID("later")->GetSequence(), 5u);
  // The library's own factory numbers the same way, whatever it holds already.
  cl_PropertyID const* first = Ids().GetPropertyID("id.sequence.first");
  cl_PropertyID const* second = Ids().GetPropertyID("id.sequence.second");
  EXPECT_GT(first->GetSequence(), 0u);
  EXPECT_EQ(second->GetSequence(), first->GetSequence() + 1);
}

TEST(PropertyID, OnlyInternedIdentifiersAreNumbered) {
  cl_PropertyID const* interned = Ids().GetPropertyID("id.numbered");
  std::uint32_t const sequence = interned->GetSequence();
  ASSERT_GT(sequence, 0u);

  cl_SmartPointer<cl_Root> loaded(cl_ClassRegistrar::CreateObject("cl_PropertyID"));
  ASSERT_NE(loaded.Get(), nullptr);
  auto* carrier = static_cast<cl_PropertyID*>(loaded.Get());
  EXPECT_EQ(carrier->GetSequence(), 0u);

  // A copy carries the name, not the place in the order: two identifiers of
  // one sequence would be one key to a map.
  cl_PropertyID copy(*interned);
  EXPECT_STREQ(copy.GetName().GetBuffer(), "id.numbered");
  EXPECT_EQ(copy.GetSequence(), 0u);
  *carrier = *interned;
  EXPECT_STREQ(carrier->GetName().GetBuffer(), "id.numbered");
  EXPECT_EQ(carrier->GetSequence(), 0u);
  EXPECT_EQ(interned->GetSequence(), sequence);
}

TEST(PropertyIDFactory, NumbersAreNamedByTheirDecimalText) {
  int const numbers[] = {0, 7, 42, 99, 100, -1, -3, 123456, INT_MAX, INT_MIN};
  for (int number : numbers) {
    std::string const text = std::to_string(number);
    SCOPED_TRACE(text);
    cl_PropertyID const* byNumber = Ids().GetPropertyID(number);
    ASSERT_NE(byNumber, nullptr);
    EXPECT_EQ(byNumber, Ids().GetPropertyID(text.c_str()));
    EXPECT_STREQ(byNumber->GetName().GetBuffer(), text.c_str());
  }
}

TEST(PropertyIDFactory, NullNameReportsAndLeavesTheIndexAlone) {
  tFactory factory;
  factory.GetPropertyID("a");
  AssertCapture asserts;
  EXPECT_EQ(factory.GetPropertyID(nullptr), nullptr);
  ASSERT_EQ(asserts.All().size(), 1u);
  EXPECT_EQ(asserts.All()[0].expression, "Name");
  EXPECT_EQ(asserts.All()[0].file, "SourceCode/Property/PropertyIDFactory.cpp");
  EXPECT_EQ(factory.IndexSize(), 1u);
}

TEST(PropertyIDFactory, OwnsOneReferenceUntilItIsDestroyed) {
  cl_WeakPointer<cl_PropertyID> watched;
  {
    tFactory factory;
    auto* id = const_cast<cl_PropertyID*>(factory.GetPropertyID("owned"));
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(id->GetRefCnt(), 1);
    // Asking again takes no further reference.
    factory.GetPropertyID("owned");
    EXPECT_EQ(id->GetRefCnt(), 1);
    watched = id;
  }
  // The factory deleted the identifier (LeakSanitizer would report it otherwise).
  EXPECT_EQ(watched.Get(), nullptr);
}

TEST(PropertyIDFactory, IsAnUnregisteredSingleton) {
  cl_PropertyIDFactory* factory = cl_PropertyIDFactory::GetInstance();
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(cl_PropertyIDFactory::GetInstance(), factory);
  EXPECT_STREQ(factory->NameOfClass(), "cl_PropertyIDFactory");
  EXPECT_STREQ(factory->NameOfBaseClass(), "cl_Root");
  EXPECT_EQ(factory->GetCreateStruct(), &cl_Root::m_cs);
  EXPECT_EQ(cl_ClassRegistrar::FindCreateStruct("cl_PropertyIDFactory"), nullptr);
}

TEST(PropertyID, CreatedByNameIsNamelessAndNotInterned) {
  cl_SmartPointer<cl_Root> object(cl_ClassRegistrar::CreateObject("cl_PropertyID"));
  ASSERT_NE(object.Get(), nullptr);
  ASSERT_TRUE(cl_Root::IsExactKindOf(object->GetCreateStruct(), &cl_PropertyID::m_cs));
  auto* id = static_cast<cl_PropertyID*>(object.Get());
  EXPECT_TRUE(id->GetName().IsEmpty());
  EXPECT_NE(id, Ids().GetPropertyID(""));
}

// --- The worked example of the save format -----------------------------------

std::vector<unsigned char> SaveOne(cl_Serializeable& root, unsigned int flags, bool& ok) {
  cl_SerializeStream stream;
  stream.AddSerializeable(root);
  stream.SetSerializeFlags(flags);
  cl_MemStream memory;
  ok = stream.Save(memory);
  return Contents(memory);
}

TEST(PropertyIDStoredForm, OneTopLevelIdentifierByteForByte) {
  auto* x = const_cast<cl_PropertyID*>(Ids().GetPropertyID("x"));
  bool ok = false;
  auto const bytes = SaveOne(*x, SF_Versioning | SF_ObjectSizes, ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(x->GetRefCnt(), 1);  // the stream gave its reference back

  // The versioning table lists the class and its ancestors by record address.
  std::vector<st_ObjectCreateStruct const*> classes = {
      &cl_PropertyID::m_cs, &cl_Serializeable::m_cs, &cl_RootRef::m_cs, &cl_Root::m_cs};
  std::sort(classes.begin(), classes.end(), std::less<>());
  // Object IDs are addresses where they fit in 32 bits, else collect numbers.
  std::uint32_t const id =
      sizeof(void*) == 4 ? static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(x)) : 1;

  Bytes expected;
  expected.i32(0xE0000003).i32(1);               // H1 flags, H3 format version
  expected.i16(1).i16(0).name("cl_PropertyID");  // B1 class count, B2 {class ID, name}
  expected.i32(0x12345678).i32(4);               // B3 marker, B4 classes in the table
  for (auto const* record : classes) {           // B5
    expected.name(record->m_ClassName).i32(0);   // name, version
    if (record == &cl_PropertyID::m_cs) {
      expected.i32(2);                          // two members
      expected.name("m_Name").i32(0xFFFFFFFF);  // varying size: framed
      expected.name("m_HashKey").i32(4);        // 4 raw bytes
    } else {
      expected.i32(0);  // no members
    }
    expected.i32(0);  // version again
  }
  expected.i32(1).i32(id).i16(0);      // B6 object count, B7 {ID, class ID}
  expected.i32(1).i32(id).i32(8 + 5);  // B8 records, B9 {ID, size: 8 + encoding}
  expected.i32(5).name("x");           // name framed by its length
  expected.i32(120);                   // hash key of "x"
  expected.i16(1).i32(id);             // B10 top-level count, B11 {ID}
  EXPECT_EQ(bytes, expected.data());

  // Reading it back gives a carrier of the name, not the interned identifier.
  cl_MemStream memory;
  SetContents(memory, bytes);
  cl_SerializeStream loader;
  ASSERT_TRUE(loader.Load(memory)) << LastError(loader);
  ASSERT_EQ(loader.GetSerializeableCnt(), 1);
  cl_Serializeable* loaded = loader.GetSerializeable(0);
  ASSERT_NE(loaded, nullptr);
  ASSERT_TRUE(cl_Root::IsExactKindOf(loaded->GetCreateStruct(), &cl_PropertyID::m_cs));
  EXPECT_NE(loaded, x);
  EXPECT_STREQ(static_cast<cl_PropertyID*>(loaded)->GetName().GetBuffer(), "x");
}

// ---------------------------------------------------------------------------
// Threads

// Threads that intern at once, the same names (first asked for by different
// threads) and names of their own: every name ends with exactly one
// identifier, which later requests find again.
TEST(PropertyIDFactoryThreads, EveryNameHasOneIdentifier) {
  constexpr int kShared = 400;
  constexpr int kOwn = 100;
  int const threads = ::orvan::test::RaceThreads();
  std::vector<std::string> shared;
  for (int i = 0; i < kShared; ++i) shared.push_back("race.shared." + std::to_string(i));
  std::vector<std::vector<std::string>> own(static_cast<std::size_t>(threads));
  for (int t = 0; t < threads; ++t) {
    for (int i = 0; i < kOwn; ++i) {
      own[t].push_back("race.own." + std::to_string(t) + "." + std::to_string(i));
    }
  }
  std::vector<std::vector<cl_PropertyID const*>> sharedIds(static_cast<std::size_t>(threads));
  std::vector<std::vector<cl_PropertyID const*>> ownIds(static_cast<std::size_t>(threads));
  ::orvan::test::RunTogether(threads, [&](int t) {
    sharedIds[t].resize(kShared);
    for (int k = 0; k < kShared; ++k) {
      // Each thread starts elsewhere, so that first requests come from all.
      int const i = (k + t * (kShared / threads)) % kShared;
      sharedIds[t][i] = Ids().GetPropertyID(shared[i].c_str());
      if (k < kOwn) ownIds[t].push_back(Ids().GetPropertyID(own[t][k].c_str()));
    }
  });

  std::set<cl_PropertyID const*> distinct;
  for (int i = 0; i < kShared; ++i) {
    cl_PropertyID const* id = sharedIds[0][i];
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(std::string(id->GetName().GetBuffer()), shared[i]);
    EXPECT_EQ(id->GetRefCnt(), 1);
    for (int t = 1; t < threads; ++t) EXPECT_EQ(sharedIds[t][i], id) << shared[i];
    EXPECT_EQ(Ids().GetPropertyID(shared[i].c_str()), id);
    distinct.insert(id);
  }
  for (int t = 0; t < threads; ++t) {
    for (int i = 0; i < kOwn; ++i) {
      cl_PropertyID const* id = ownIds[t][i];
      ASSERT_NE(id, nullptr);
      EXPECT_EQ(std::string(id->GetName().GetBuffer()), own[t][i]);
      EXPECT_EQ(Ids().GetPropertyID(own[t][i].c_str()), id);
      distinct.insert(id);
    }
  }
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kShared + threads * kOwn));
  // Numbered under the lock as well: no number given twice, none lost.
  std::set<std::uint32_t> sequences;
  for (cl_PropertyID const* id : distinct) sequences.insert(id->GetSequence());
  EXPECT_EQ(sequences.size(), distinct.size());
  EXPECT_EQ(sequences.count(0u), 0u);
}

}  // namespace
}  // namespace orvan::kernel::test
