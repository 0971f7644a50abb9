// A small game as a host writes it with the declaration macros: players that
// are core nodes, items, and a level that lists its players, with standard
// types as automatic members.
#include "Core/Core.h"
#include "Core/CoreNode.h"
#include "Serialize/SerialClass.h"
#include "support/race.h"
#include "support/stream_fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace orvan::kernel::test {

class cl_Item : public cl_Serializeable {
  // The tests reach the members declared below directly, so the macro has to leave the access
  // level public behind it.
  ORVAN_SERIAL_CLASS(cl_Item, cl_Serializeable)
  std::string m_Name;
  int m_Power = 0;
};
// The arguments are the class, its parent, its version and then the automatic members in the order
// in which they are stored.
ORVAN_DEFINE_SERIAL_CLASS(cl_Item, cl_Serializeable, 1, m_Name, m_Power);

class cl_Player : public cl_CoreNode {
  ORVAN_SERIAL_CLASS(cl_Player, cl_CoreNode)
  int m_Level = 1;
  std::string m_Nick;
  cl_SmartPointer<cl_Item> m_spWeapon;
  std::vector<cl_SmartPointer<cl_Item>> m_Inventory;
  std::vector<int> m_Scores;
  std::vector<std::string> m_Titles;
  std::int64_t m_Played = 0;
};
// The member order is part of the stored form.
// ALinkToAnObjectOfTheWrongClassIsReportedAndLeftEmpty finds the weapon link by its place right
// after the nick, so nothing may be put between these two without changing that test.
ORVAN_DEFINE_SERIAL_CLASS(cl_Player, cl_CoreNode, 3, m_Level, m_Nick, m_spWeapon, m_Inventory,
                          m_Scores, m_Titles, m_Played);

class cl_Level : public cl_Serializeable {
  ORVAN_SERIAL_CLASS(cl_Level, cl_Serializeable)
  std::vector<cl_SmartPointer<cl_Player>> m_Players;
  std::vector<cl_String> m_Notes;
};
// Players come before notes in the record. StandardMemberForms searches for the two counts in this
// order.
ORVAN_DEFINE_SERIAL_CLASS(cl_Level, cl_Serializeable, 0, m_Players, m_Notes);

// A class without members of its own still declares itself in two lines.
class cl_Boss : public cl_Player {
  ORVAN_SERIAL_CLASS(cl_Boss, cl_Player)
};
// With no members of its own, the class ends its list at the version. What a boss stores comes
// from cl_Player and the classes above it.
ORVAN_DEFINE_SERIAL_CLASS(cl_Boss, cl_Player, 0);

// Not serializeable: the plain pair.
class cl_Marker : public cl_RootRef {
  ORVAN_CLASS(cl_Marker, cl_RootRef)
};
ORVAN_DEFINE_CLASS(cl_Marker, cl_RootRef, 0);

// Subclasses that lack their own class lines: they compile, and for the
// registry each is the class it derives from.
class cl_Scout : public cl_Player {
 public:
  int m_Range = 5;
};
class cl_Beacon : public cl_CoreNode {
 public:
  int m_Light = 1;
};
class cl_Relic : public cl_Item {
 public:
  int m_Age = 900;
};

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The order of the roots matters to callers that work with object IDs, because the collect pass
// numbers objects as it meets them. A failed save is a non-fatal test failure here, and the bytes
// written so far are still returned.
std::vector<unsigned char> SaveAll(std::vector<cl_Serializeable*> const& roots,
                                   unsigned int flags) {
  cl_SerializeStream saver;
  for (cl_Serializeable* root : roots) saver.AddSerializeable(*root);
  saver.SetSerializeFlags(flags);
  cl_MemStream memory;
  EXPECT_TRUE(saver.Save(memory)) << LastError(saver);
  return Contents(memory);
}

struct Loaded {
  bool ok = false;
  std::string error;
  en_StreamingError code = SE_None;
  std::vector<std::string> output;
  // Owning pointers keep the loaded objects alive after the loader, a local of LoadAll, is gone.
  // Raw pointers that the tests take from here are valid only as long as this struct.
  std::vector<cl_SmartPointer<cl_Serializeable>> roots;
};

Loaded LoadAll(std::vector<unsigned char> const& bytes) {
  Loaded result;
  cl_MemStream memory;
  SetContents(memory, bytes);
  cl_SerializeStream loader;
  // The capture has to exist before the load starts, so that messages reported during the load
  // land in it.
  DebugOutputCapture output;
  // The result is recorded and not asserted, because some tests expect the load to fail and then
  // inspect the error and the roots.
  result.ok = loader.Load(memory);
  result.error = LastError(loader, &result.code);
  result.output = output.Texts();
  for (int i = 0; i < loader.GetSerializeableCnt(); ++i)
    result.roots.emplace_back(loader.GetSerializeable(i));
  return result;
}

class GameWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Sword = new cl_Item;
    m_Sword->m_Name = "sword";
    m_Sword->m_Power = 7;
    auto* shield = new cl_Item;
    // The length is given because a plain literal would end at the embedded zero and leave only
    // "shield". The 16 characters are 6, the zero, and 9 for "with zero".
    shield->m_Name = std::string("shield\0with zero", 16);
    m_Player = new cl_Player;
    m_Player->SetName("Wren");
    m_Player->m_Level = 12;
    m_Player->m_Nick = "wren the bold";
    m_Player->m_spWeapon = m_Sword.Get();
    // The sword is both weapon and first inventory entry, which gives one object two links. The
    // null entry must keep its place, and the shield is owned by this vector alone.
    m_Player->m_Inventory = {m_Sword.Get(), nullptr, shield};
    m_Player->m_Scores = {3, -1, std::numeric_limits<int>::max()};
    m_Player->m_Titles = {"first", "", "third"};
    // The value needs more than 32 bits, so a member cut to 4 bytes would come back as 0. The
    // shift is done on a 64-bit one because shifting an int that far is undefined.
    m_Player->m_Played = std::int64_t{1} << 40;
    m_Level = new cl_Level;
    m_Level->m_Players = {m_Player.Get()};
    m_Level->m_Notes = {cl_String("north gate"), cl_String("east gate")};
  }

  // Declared first, so it is constructed before the pointers below and destroyed after them. The
  // player, a core node, is thus released while the core still exists.
  cl_Core m_Core;
  cl_SmartPointer<cl_Item> m_Sword;
  cl_SmartPointer<cl_Player> m_Player;
  cl_SmartPointer<cl_Level> m_Level;
};

TEST_F(GameWorld, SavesAndLoadsEveryMemberKind) {
  for (unsigned int flags : {0u, 3u, 0x23u}) {
    SCOPED_TRACE(flags);
    Loaded loaded = LoadAll(SaveAll({m_Level}, flags));
    ASSERT_TRUE(loaded.ok) << loaded.error;
    ASSERT_EQ(loaded.roots.size(), 1u);
    auto* level = KindCast<cl_Level>(loaded.roots[0]);
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->m_Notes.size(), 2u);
    EXPECT_STREQ(level->m_Notes[1].GetBuffer(), "east gate");
    ASSERT_EQ(level->m_Players.size(), 1u);
    cl_Player* player = level->m_Players[0];
    ASSERT_NE(player, nullptr);
    // The name is not in cl_Player's own member list, so this shows that the inherited cl_CoreNode
    // part travels too.
    EXPECT_STREQ(player->GetName(false), "Wren");
    EXPECT_EQ(player->m_Level, 12);
    EXPECT_EQ(player->m_Nick, "wren the bold");
    EXPECT_EQ(player->m_Scores, m_Player->m_Scores);
    EXPECT_EQ(player->m_Titles, m_Player->m_Titles);
    EXPECT_EQ(player->m_Played, std::int64_t{1} << 40);
    ASSERT_EQ(player->m_Inventory.size(), 3u);
    // Compares addresses, not contents: both links must lead to one loaded sword. A load that made
    // one copy per link would fail here.
    EXPECT_EQ(player->m_Inventory[0].Get(), player->m_spWeapon.Get());
    EXPECT_EQ(player->m_Inventory[1].Get(), nullptr);
    ASSERT_NE(player->m_Inventory[2].Get(), nullptr);
    EXPECT_EQ(player->m_Inventory[2]->m_Name, std::string("shield\0with zero", 16));
    EXPECT_EQ(player->m_spWeapon->m_Name, "sword");
    EXPECT_EQ(player->m_spWeapon->m_Power, 7);
  }
}

TEST_F(GameWorld, MacrosRegisterUnderTheClassesOwnNamesAndParents) {
  EXPECT_STREQ(cl_Player::m_cs.m_ClassName, "cl_Player");
  EXPECT_EQ(cl_Player::m_cs.m_pParentStruct, &cl_CoreNode::m_cs);
  EXPECT_EQ(cl_Player::m_cs.m_Version, 3u);
  EXPECT_EQ(cl_Boss::m_cs.m_pParentStruct, &cl_Player::m_cs);
  EXPECT_EQ(cl_ClassRegistrar::FindCreateStruct("cl_Marker"), &cl_Marker::m_cs);
  // The smart pointer takes the new object at once and keeps it alive for the whole test; the boss
  // pointer below only borrows it.
  cl_SmartPointer<cl_RootRef> made =
      static_cast<cl_RootRef*>(cl_ClassRegistrar::CreateObject("cl_Boss"));
  auto* boss = KindCast<cl_Boss>(made);
  ASSERT_NE(boss, nullptr);
  EXPECT_EQ(boss->GetCreateStruct(), &cl_Boss::m_cs);
  // The subclass saves its parent's members under its own class.
  boss->m_Level = 99;
  boss->m_spWeapon = m_Sword.Get();
  Loaded loaded = LoadAll(SaveAll({boss}, 3));
  ASSERT_TRUE(loaded.ok) << loaded.error;
  auto* back = KindCast<cl_Boss>(loaded.roots.at(0));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->m_Level, 99);
  EXPECT_EQ(back->m_spWeapon->m_Name, "sword");
}

// Such a subclass saves as its parent and loses the members it adds. Its
// first save says so through the assertion handler, once per class, naming
// the C++ class and the class it is saved as; its parent's own objects, and
// its later saves, say nothing.
TEST_F(GameWorld, ASubclassWithoutItsOwnClassLineIsReportedOnceWhenFirstSaved) {
  cl_SmartPointer<cl_Scout> scout = new cl_Scout;
  cl_SmartPointer<cl_Scout> second = new cl_Scout;
  cl_SmartPointer<cl_Beacon> beacon = new cl_Beacon;
  AssertCapture asserts;
  SaveAll({m_Player, scout, second, beacon}, 3);
  EXPECT_THAT(asserts.Texts(),
              ElementsAre("cl_ClassRegistrar : Class 'orvan::kernel::test::cl_Scout' has no class "
                          "record of its own; it is saved as 'cl_Player' and loads as one, "
                          "without the members it adds",
                          "cl_ClassRegistrar : Class 'orvan::kernel::test::cl_Beacon' has no "
                          "class record of its own; it is saved as 'cl_CoreNode' and loads as "
                          "one, without the members it adds"));
  asserts.Clear();
  SaveAll({scout, beacon}, 0);
  EXPECT_TRUE(asserts.Texts().empty());
}

// The first saves of such a class, on several threads at once, report it once.
TEST(ClassLines, ASubclassFirstSavedOnManyThreadsAtOnceIsReportedOnce) {
  int const threads = ::orvan::test::RaceThreads();
  std::vector<cl_SmartPointer<cl_Relic>> relics;
  for (int i = 0; i < threads; ++i) relics.emplace_back(new cl_Relic);
  AssertCapture asserts;
  ::orvan::test::RunTogether(threads, [&](int t) { SaveAll({relics[t]}, 3); });
  EXPECT_THAT(asserts.Texts(),
              ElementsAre(HasSubstr("Class 'orvan::kernel::test::cl_Relic' has no class record")));
}

TEST(KindCast, IsNullForAnotherKindAndKeepsConstness) {
  cl_SmartPointer<cl_Item> item(new cl_Item);
  cl_Serializeable* asBase = item;
  EXPECT_EQ(KindCast<cl_Item>(asBase), item.Get());
  EXPECT_EQ(KindCast<cl_Level>(asBase), nullptr);
  // The cast gives the null a pointer type from which the template can deduce its argument.
  EXPECT_EQ(KindCast<cl_Item>(static_cast<cl_Root*>(nullptr)), nullptr);
  cl_Serializeable const* constant = item;
  cl_Item const* back = KindCast<cl_Item>(constant);
  EXPECT_EQ(back, item.Get());
  EXPECT_EQ(KindCast<cl_RootRef>(item), item.Get());
}

// Stored forms without versioning: the record of an item is its name as a
// string and its power as 4 raw bytes.
TEST(StandardMemberForms, AreByteForByteAsDocumented) {
  cl_SmartPointer<cl_Level> level(new cl_Level);
  level->m_Notes = {cl_String("ab")};
  auto const bytes = SaveAll({level}, 0);
  // The expected record is 14 bytes: 0 as four bytes, 1 as four bytes, then length 2 as four bytes
  // and "ab". It is searched for because other data precedes it in the save.
  Bytes const record = Bytes()
                           .i32(0)  // no players
                           .i32(1)  // one note
                           .name("ab");
  auto const at =
      std::search(bytes.begin(), bytes.end(), record.data().begin(), record.data().end());
  EXPECT_NE(at, bytes.end());

  cl_SmartPointer<cl_Item> item(new cl_Item);
  item->m_Name = "xy";
  // Four different bytes make the byte order visible: they are stored as 04 03 02 01.
  item->m_Power = 0x01020304;
  auto const framed = SaveAll({item}, SF_Versioning);
  // Under versioning the string is framed by its length (4 + 2 bytes).
  Bytes const expected = Bytes().i32(6).name("xy").i32(0x01020304);
  EXPECT_NE(
      std::search(framed.begin(), framed.end(), expected.data().begin(), expected.data().end()),
      framed.end());
}

// A bool member is stored as one byte; a save whose byte is neither 0 nor 1
// loads as true, never as a bool of another value, which is undefined to
// read (UndefinedBehaviorSanitizer in the dev job reports such a read).
class tSwitch : public cl_Serializeable {
  ORVAN_SERIAL_CLASS(tSwitch, cl_Serializeable)
 public:
  int m_Before = 0x11223344;
  bool m_On = false;
  int m_After = 0x55667788;
};
ORVAN_DEFINE_SERIAL_CLASS(tSwitch, cl_Serializeable, 0, m_Before, m_On, m_After);

TEST(StandardMemberForms, ABoolByteOtherThanZeroOrOneLoadsAsTrue) {
  cl_SmartPointer<tSwitch> off(new tSwitch);
  auto bytes = SaveAll({off}, 0);
  Bytes const stored = Bytes().i32(0x11223344).raw({0}).i32(0x55667788);
  auto const at =
      std::search(bytes.begin(), bytes.end(), stored.data().begin(), stored.data().end());
  ASSERT_NE(at, bytes.end());
  *(at + 4) = 9;
  cl_MemStream memory;
  SetContents(memory, bytes);
  cl_SerializeStream loader;
  ASSERT_TRUE(loader.Load(memory)) << LastError(loader);
  auto* loaded = KindCast<tSwitch>(loader.GetSerializeable(0));
  ASSERT_NE(loaded, nullptr);
  unsigned char byte = 0;
  std::memcpy(&byte, &loaded->m_On, 1);
  EXPECT_EQ(byte, 1);
  EXPECT_EQ(loaded->m_After, 0x55667788);
}

TEST_F(GameWorld, HostileCountsAndWrongClassesFailLoudly) {
  m_Player->m_Scores = {0x7AAAAAAA};
  auto bytes = SaveAll({m_Player}, 0);
  // The scores vector: count 1, then the value; make the count huge.
  Bytes const scores = Bytes().i32(1).i32(0x7AAAAAAA);
  auto at = std::search(bytes.begin(), bytes.end(), scores.data().begin(), scores.data().end());
  ASSERT_NE(at, bytes.end());
  // Overwrites the count, lowest byte first, with 0x7FFFFFFF, which is the 2147483647 in the
  // expected message. The count must be refused against the remaining data before elements are
  // made for it.
  at[0] = 0xFF;
  at[1] = 0xFF;
  at[2] = 0xFF;
  at[3] = 0x7F;
  Loaded hostile = LoadAll(bytes);
  EXPECT_FALSE(hostile.ok);
  EXPECT_EQ(hostile.code, SE_BadObject);
  EXPECT_EQ(hostile.error, "Count 2147483647 of vector elements exceeds the remaining stream data");
  EXPECT_TRUE(hostile.roots.empty());
}

TEST_F(GameWorld, ALinkToAnObjectOfTheWrongClassIsReportedAndLeftEmpty) {
  // The level and the player are both stored; the player's weapon link is
  // turned into a link to the level.
  m_Player->m_Inventory.clear();
  cl_Level* level = m_Level;
  // Saving the player first gives it ID 1 and its weapon ID 2. With the inventory cleared no
  // shield is met in between, so the level gets ID 3; the player it lists is met again and keeps
  // its ID.
  auto bytes = SaveAll({m_Player, level}, 0);
  // Object IDs count from 1 in the order of the collect pass: player 1,
  // sword 2, level 3 (where pointers are 32 bits, they are the addresses).
  // The weapon link is the first link ID in the player's record.
  auto const id = [](void const* object, std::uint32_t ordinal) {
    if (sizeof(void*) > 4) return ordinal;
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(object));
  };
  Bytes const weapon = Bytes().i32(id(m_Player->m_spWeapon.Get(), 2));
  // The link follows the nick "wren the bold" in the record.
  Bytes const nick = Bytes().name("wren the bold");
  // The nick serves as the landmark because the four bytes of a small ID could also occur
  // elsewhere in the save.
  auto at = std::search(bytes.begin(), bytes.end(), nick.data().begin(), nick.data().end());
  ASSERT_NE(at, bytes.end());
  // Steps over the stored nick, a 4-byte length and 13 characters, to the first byte of the weapon
  // link.
  at += static_cast<long>(nick.size());
  // Proves that the weapon's ID really stands here before it is overwritten, so a changed layout
  // fails at this line and not as a puzzling load error.
  ASSERT_TRUE(std::equal(weapon.data().begin(), weapon.data().end(), at));
  std::uint32_t const levelID = id(level, 3);
  // Writes the ID lowest byte first. With ID 3 the bytes 02 00 00 00 become 03 00 00 00.
  for (int b = 0; b < 4; ++b) at[b] = static_cast<unsigned char>(levelID >> (8 * b));
  Loaded loaded = LoadAll(bytes);
  EXPECT_FALSE(loaded.ok);
  EXPECT_EQ(loaded.code, SE_BadLink);
  EXPECT_EQ(
      loaded.error,
      "Member 'm_spWeapon' links an object of class 'cl_Level' where 'cl_Item' belongs; it stays "
      "empty");
  // Unlike the oversized count, a bad link does not cost the caller the roots: the player is still
  // returned, first as it was saved, with only this member empty.
  auto* player = KindCast<cl_Player>(loaded.roots.at(0));
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(player->m_spWeapon.Get(), nullptr);
}

TEST(WideIntegers, TravelAsEightBytes) {
  cl_MemStream memory;
  cl_SerializeStream stream;
  stream.SetStream(&memory);
  std::int64_t const big = -(std::int64_t{1} << 50);
  // This is the largest unsigned value less one, beyond the range of a signed 64-bit integer.
  std::uint64_t const huge = ~std::uint64_t{0} - 1;
  // The fixed-width types may be long on one platform and long long on another, so the suffixed
  // literals make sure that the long long operators are used as well. Four values of 8 bytes make
  // the 32 checked below.
  stream << big << huge << 5LL << 6ULL;
  EXPECT_EQ(memory.GetSize(), 32);
  // Writing left the position at the end, so reading has to start over from the front.
  memory.Seek(0);
  std::int64_t a = 0;
  std::uint64_t b = 0;
  long long c = 0;
  unsigned long long d = 0;
  stream >> a >> b >> c >> d;
  EXPECT_EQ(a, big);
  EXPECT_EQ(b, huge);
  EXPECT_EQ(c, 5);
  EXPECT_EQ(d, 6u);
  stream.SetStream(nullptr);
}

TEST(StringViews, ConstructAndAssignWithEmbeddedZeros) {
  // The explicit length keeps the zero and the "b" after it; the literal alone would stop at "a".
  std::string const text("a\0b", 3);
  cl_String fromString = text;
  EXPECT_EQ(fromString.GetLength(), 3);
  cl_String fromView(std::string_view("view"));
  EXPECT_STREQ(fromView.GetBuffer(), "view");
  // A shorter text replaces a longer one, so a leftover tail of "view" would show in the
  // comparison.
  fromView = std::string_view("xy");
  EXPECT_STREQ(fromView.GetBuffer(), "xy");
  fromView = text;
  // The length is checked because a comparison as C strings would stop at the embedded zero.
  EXPECT_EQ(fromView.GetLength(), 3);
}

}  // namespace
}  // namespace orvan::kernel::test
