// Saves written once by the library, kept in tests/data: every class of the
// library in one world, under every combination of flags that changes the
// layout. Each must still load into the world built here, and saving that
// world again must give the very same bytes; a change of the stored format
// fails this test.
//
// To write the files again after a deliberate change of the format, run this
// binary with ORVAN_WRITE_GOLDEN_SAVES set to the tests/data folder.
#include "Core/Core.h"
#include "Core/CoreNode.h"
#include "Property/ArrayProperty.h"
#include "Property/GraphProperty.h"
#include "Property/PropMapProperty.h"
#include "Property/PropertyHolder.h"
#include "Property/PropertyMap.h"
#include "Property/PropertyMember.h"
#include "Property/ScalarProperty.h"
#include "Serialize/SerializeStream.h"
#include "streams/MemStream.h"
#include "support/capture.h"
#include "support/stream_fixtures.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#ifndef ORVAN_TEST_DATA_DIR
#error "the build passes the folder of the golden saves"
#endif

namespace orvan::kernel::test {
namespace {

// A game object as hosts write them: fields of its own, shown as member
// properties of its map, and one automatic member.
class tGoldenPlayer : public cl_PropertyHolder {
 public:
  static st_ObjectCreateStruct m_cs;
  static cl_Root* CreateInstance() { return new tGoldenPlayer; }
  st_ObjectCreateStruct const* GetCreateStruct() const override { return &m_cs; }

  tGoldenPlayer() {
    AddProperty(*new cl_Int32MemberProperty("Level", this, &m_Level));
    AddProperty(*new cl_BoolMemberProperty("Alive", this, &m_Alive));
    AddProperty(*new cl_StringMemberProperty("Nick", this, &m_Nick));
    AddProperty(*new cl_UnicodeStringMemberProperty("Motto", this, &m_Motto));
    cl_FunctionMemberProperty::st_Value action;
    action.m_Selection = 1;
    action.m_Strings = {cl_String("run"), cl_String("hide")};
    AddProperty(*new cl_FunctionMemberProperty("Act", action));
  }

  int m_Level = 0;
  bool m_Alive = false;
  cl_String m_Nick;
  cl_UnicodeString m_Motto;
  int m_Gold = 0;

 protected:
  static inline bool ms_AutoSerializeInit = false;
  void InitAutoSerialize() override {
    if (ms_AutoSerializeInit) return;
    cl_PropertyHolder::InitAutoSerialize();
    ms_AutoSerializeInit = true;
    RegisterAutoSerializeable(m_cs.m_AutoSerializeMembers, &m_Gold, "m_Gold");
  }
  bool AutoCollectObjects(cl_SerializeStream& s) override {
    cl_PropertyHolder::AutoCollectObjects(s);
    return DoAutoCollectObjects(s, &m_cs);
  }
  bool AutoSave(cl_SerializeStream& s) override {
    cl_PropertyHolder::AutoSave(s);
    return DoAutoSave(s, &m_cs);
  }
  bool AutoLoad(cl_SerializeStream& s) override {
    cl_PropertyHolder::AutoLoad(s);
    return DoAutoLoad(s, &m_cs);
  }
  bool AutoLinkObjects(cl_SerializeStream& s) override {
    cl_PropertyHolder::AutoLinkObjects(s);
    return DoAutoLinkObjects(s, &m_cs);
  }
};
st_ObjectCreateStruct tGoldenPlayer::m_cs("tGoldenPlayer", &tGoldenPlayer::CreateInstance,
                                          &cl_PropertyHolder::m_cs, 2);

// Holes of an identifier's size, among blocks kept until the world goes (so
// that no two holes merge), freed from the lowest address up: a heap that
// hands out the last freed block first gives the identifiers interned next
// descending addresses, against the order of interning. The saves must not
// follow where the heap put the identifiers.
struct DescendingHoles {
  std::vector<cl_SmartPointer<cl_PropertyID>> kept;

  DescendingHoles() {
    // Blocks made as identifiers are made, so that they are of their size.
    std::vector<cl_SmartPointer<cl_PropertyID>> blocks;
    for (int i = 0; i < 64; ++i) blocks.emplace_back(new cl_PropertyID);
    std::sort(blocks.begin(), blocks.end(),
              [](auto const& a, auto const& b) { return std::less<>()(a.Get(), b.Get()); });
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      if (i % 2) kept.push_back(blocks[i]);
      blocks[i] = nullptr;
    }
  }
};

// The world: a core tree with a property of every class, links across it and
// back up, a holder of every kind, a stream object and a plain serializeable.
struct World {
  DescendingHoles holes;
  cl_Core core;
  std::vector<cl_SmartPointer<cl_Serializeable>> roots;

  World() {
    auto* world = new cl_CoreNode("World");
    core.GetRoot()->AddChild(*world);
    world->SetValueInt("Year", 1400);
    world->SetValueFloat("SeaLevel", 0.75f);
    world->AddProperty(*new cl_BoolProperty("Charted", true));
    world->SetValueString("Title", "The Salt Coast");
    unsigned short const motto[] = {0x53, 0xE4, 0x20AC, 0};
    world->AddProperty(*new cl_UnicodeStringProperty("Motto", cl_UnicodeString(motto)));
    unsigned char const blob[] = {0, 1, 2, 0xFE, 0xFF};
    world->AddProperty(*new cl_BlobProperty("Seed", blob, static_cast<int>(sizeof blob)));
    world->AddProperty(*new cl_FloatArrayProperty("Tides", {0.5f, -1.25f, 3.0f}));
    world->AddProperty(
        *new cl_StringArrayProperty("Ports", {cl_String("Aln"), cl_String(""), cl_String("Brix")}));
    auto* graph = new cl_GraphProperty("Trade", "trade");
    std::vector<float> salt = {1.0f, 2.5f};
    graph->AddGraphY("salt", salt);
    graph->AddConstantY("target", 2.0f);
    world->AddProperty(*graph);
    cl_PropertyMap climate;
    climate.AddProperty(*new cl_IntProperty("Rain", 7));
    climate.AddProperty(*new cl_StringProperty("Wind", cl_String("west")));
    world->AddProperty(*new cl_PropMapProperty("Climate", &climate));

    cl_CoreNode* previous = nullptr;
    for (int t = 0; t < 3; ++t) {
      auto* town = new cl_CoreNode(("Town" + std::to_string(t)).c_str());
      world->AddChild(*town);
      town->SetValueInt("Population", 200 + 37 * t);
      auto* market = new cl_CoreNode("Market");
      town->AddChild(*market);
      market->AddLink(*town);  // back up the tree
      town->AddLink(*world);
      if (previous) previous->AddLink(*town);
      previous = town;
    }

    auto* player = new tGoldenPlayer;
    player->m_Level = 12;
    player->m_Alive = true;
    player->m_Nick = "Wren";
    unsigned short const line[] = {0x48, 0x6F, 0x21, 0};
    player->m_Motto = cl_UnicodeString(line);
    player->m_Gold = 250;
    world->AddLink(*player);

    auto* holder = new cl_PropertyHolder;
    holder->SetValueInt("Plain", 3);
    auto* temp = new cl_PropTempHolder;
    temp->SetValueFloat("Scale", 2.0f);
    auto* stream = new cl_SerializeStream;
    stream->SetValueString("Label", "a stream carries properties too");

    roots = {world, player, holder, temp, stream, new cl_Serializeable, nullptr};
  }

  ~World() {
    // The towns' links back up the tree are the test's cycles to break.
    for (auto const& root : roots) {
      if (auto* node = KindCast<cl_CoreNode>(root)) {
        Unlink(*node);
      }
    }
  }

  static void Unlink(cl_CoreNode& node) {
    for (int i = 0; i < node.GetLinkCnt(); ++i) node.RemoveLinkAt(i);
    for (int i = 0; i < node.GetChildCnt(); ++i) {
      if (cl_CoreNode* child = node.GetChildAt(i)) Unlink(*child);
    }
  }
};

struct Golden {
  char const* file;
  unsigned int flags;
  bool metaData;
};

Golden const kGolden[] = {
    {"world_default.sav", SF_Versioning | SF_ObjectSizes, false},
    {"world_plain.sav", 0, false},
    {"world_compressed.sav", SF_Versioning | SF_ObjectSizes | SF_EndPosition | SF_Compress, false},
    {"world_class_ids.sav", SF_ObjectSizes | SF_ClassIDs, false},
    {"world_metadata.sav", SF_Versioning | SF_ObjectSizes | SF_EndPosition, true},
    // Tables by class name and IDs counted on every word size: the very
    // bytes, IDs included, on 32-bit and 64-bit builds.
    {"world_deterministic.sav",
     SF_Versioning | SF_ObjectSizes | SF_EndPosition | SF_Compress | SF_Deterministic, false},
};

bool SameBytesEverywhere(Golden const& golden) {
  return sizeof(void*) > 4 || (golden.flags & SF_Deterministic) != 0;
}

char kMetaData[] = "slot 3: the salt coast, 12 h 40 min";

std::vector<unsigned char> SaveWorld(std::vector<cl_SmartPointer<cl_Serializeable>> const& roots,
                                     Golden const& golden) {
  cl_SerializeStream saver;
  for (auto const& root : roots) {
    if (root) saver.AddSerializeable(*root);
  }
  saver.SetSerializeFlags(golden.flags);
  if (golden.metaData) saver.SetMetaData(kMetaData, sizeof kMetaData);
  cl_MemStream memory;
  // The test's own class saved by registration ID is warned about.
  ::orvan::test::DebugOutputCapture output;
  EXPECT_TRUE(saver.Save(memory));
  return {memory.GetData(), memory.GetData() + memory.GetSize()};
}

std::string PathOf(Golden const& golden) {
  return std::string(ORVAN_TEST_DATA_DIR) + "/" + golden.file;
}

std::vector<unsigned char> ReadFile(std::string const& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t Word(std::vector<unsigned char> const& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(bytes.at(at + i)) << (8 * i);
  return value;
}

// A save with its body inflated and its end position cleared: the bytes of
// the format itself, whatever deflate implementation wrote them.
std::vector<unsigned char> Canonical(std::vector<unsigned char> bytes) {
  std::uint32_t const flags = Word(bytes, 0);
  if (!(flags & HF_Compressed)) return bytes;
  std::size_t header = 4;
  if (flags & HF_EndPosition) {
    for (int i = 0; i < 4; ++i) bytes[header + i] = 0;
    header += 4;
  }
  header += 4;  // format version
  if (flags & HF_MetaData) header += 4 + Word(bytes, header);
  std::vector<unsigned char> body(1 << 20);
  uLongf size = static_cast<uLongf>(body.size());
  EXPECT_EQ(uncompress(body.data(), &size, bytes.data() + header,
                       static_cast<uLong>(bytes.size() - header)),
            Z_OK);
  body.resize(size);
  bytes.resize(header);
  bytes.insert(bytes.end(), body.begin(), body.end());
  return bytes;
}

// Where the tables and the object collection of a canonical save lie.
struct Layout {
  /// Each entry of the class table and of the versioning table, [from, to).
  std::vector<std::pair<std::size_t, std::size_t>> classes;
  std::vector<std::pair<std::size_t, std::size_t>> versions;
  /// The first entry of the object collection (6 bytes each) and their count.
  std::size_t collection = 0;
  std::size_t objects = 0;
  /// The count of the object records; from here to the end every difference
  /// between two saves of one graph is an object ID.
  std::size_t records = 0;
};

Layout LayoutOf(std::vector<unsigned char> const& bytes) {
  Layout layout;
  std::size_t at = 0;
  auto const word = [&](std::size_t size) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i)
      value |= static_cast<std::uint32_t>(bytes.at(at++)) << (8 * i);
    return value;
  };
  auto const text = [&] { at += word(4); };
  std::uint32_t const flags = word(4);
  if ((flags & HF_ObjectSizes) && (flags & HF_EndPosition)) word(4);
  word(4);  // format version
  if (flags & HF_MetaData) at += word(4);
  for (std::uint32_t n = word(2); n > 0; --n) {
    std::size_t const from = at;
    word(2);
    if (flags & HF_ClassIDs) {
      word(4);
    } else {
      text();
    }
    layout.classes.emplace_back(from, at);
  }
  if (flags & HF_Versioning) {
    word(4);  // marker
    for (std::uint32_t n = word(4); n > 0; --n) {
      std::size_t const from = at;
      text();
      word(4);  // version
      for (std::uint32_t members = word(4); members > 0; --members) {
        text();
        word(4);  // compare size
      }
      word(4);  // version
      layout.versions.emplace_back(from, at);
    }
  }
  layout.objects = word(4);
  layout.collection = at;
  layout.records = at + 6 * layout.objects;
  return layout;
}

// Rewrites the entries [from, to) of `bytes`, which follow each other, in the
// order of their bytes.
void SortEntries(std::vector<unsigned char>& bytes,
                 std::vector<std::pair<std::size_t, std::size_t>> const& entries) {
  if (entries.empty()) return;
  std::vector<std::vector<unsigned char>> sorted;
  for (auto const& [from, to] : entries)
    sorted.emplace_back(bytes.begin() + from, bytes.begin() + to);
  std::sort(sorted.begin(), sorted.end());
  std::size_t at = entries.front().first;
  for (auto const& entry : sorted) {
    std::copy(entry.begin(), entry.end(), bytes.begin() + at);
    at += entry.size();
  }
}

void PutWord(std::vector<unsigned char>& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

// Sorts the object collection by object ID.
void SortCollection(std::vector<unsigned char>& bytes, Layout const& layout) {
  std::vector<std::pair<std::uint32_t, std::vector<unsigned char>>> objects;
  for (std::size_t i = 0; i < layout.objects; ++i) {
    auto const at = static_cast<std::ptrdiff_t>(layout.collection + 6 * i);
    objects.emplace_back(Word(bytes, static_cast<std::size_t>(at)),
                         std::vector<unsigned char>(bytes.begin() + at, bytes.begin() + at + 6));
  }
  std::sort(objects.begin(), objects.end());
  for (std::size_t i = 0; i < objects.size(); ++i) {
    std::copy(objects[i].second.begin(), objects[i].second.end(),
              bytes.begin() + static_cast<std::ptrdiff_t>(layout.collection + 6 * i));
  }
}

// The canonical bytes of a save in the form that every build which saves the
// same graph shares. The class table and the versioning table list their
// classes in the address order of the class records, which follows how the
// program was linked (an executable that names a library's record may hold
// its own copy of it, elsewhere in memory); their entries are sorted here.
// The object collection is sorted by object ID.
std::vector<unsigned char> Comparable(std::vector<unsigned char> const& save) {
  std::vector<unsigned char> bytes = Canonical(save);
  bytes[0] = static_cast<unsigned char>(bytes[0] & ~HF_Compressed);
  Layout const layout = LayoutOf(bytes);
  SortEntries(bytes, layout.classes);
  SortEntries(bytes, layout.versions);
  SortCollection(bytes, layout);
  return bytes;
}

// `save` (comparable) with its object IDs replaced by those that `reference`
// (comparable, a save of the same graph) has at the same places of the
// object records, one ID for one ID: where IDs are addresses on one side and
// counted on the other, this is what lines the two up. A place where the
// words differ but are not IDs of the two collections, or would map an ID
// onto a second one, is left as it is, for the comparison to show.
std::vector<unsigned char> WithIDsOf(std::vector<unsigned char> save,
                                     std::vector<unsigned char> const& reference) {
  Layout const mine = LayoutOf(save);
  Layout const theirs = LayoutOf(reference);
  if (save.size() != reference.size() || mine.records != theirs.records) return save;
  std::set<std::uint32_t> myIDs;
  std::set<std::uint32_t> theirIDs;
  for (std::size_t i = 0; i < mine.objects; ++i) {
    myIDs.insert(Word(save, mine.collection + 6 * i));
    theirIDs.insert(Word(reference, theirs.collection + 6 * i));
  }
  std::map<std::uint32_t, std::uint32_t> onto;
  std::map<std::uint32_t, std::uint32_t> back;
  auto const pair = [&](std::uint32_t a, std::uint32_t b) {
    if (!myIDs.count(a) || !theirIDs.count(b)) return false;
    auto const to = onto.find(a);
    auto const from = back.find(b);
    if (to != onto.end() || from != back.end()) {
      return to != onto.end() && to->second == b && from != back.end() && from->second == a;
    }
    onto.emplace(a, b);
    back.emplace(b, a);
    return true;
  };
  for (std::size_t i = mine.records; i < save.size();) {
    if (save[i] == reference[i]) {
      ++i;
      continue;
    }
    // The word that differs may begin up to three bytes earlier.
    bool mapped = false;
    for (std::size_t at = std::max(mine.records, i - 3); at <= i && at + 4 <= save.size(); ++at) {
      if (pair(Word(save, at), Word(reference, at))) {
        PutWord(save, at, Word(reference, at));
        i = at + 4;
        mapped = true;
        break;
      }
    }
    if (!mapped) ++i;
  }
  for (std::size_t i = 0; i < mine.objects; ++i) {
    std::size_t const at = mine.collection + 6 * i;
    auto const found = onto.find(Word(save, at));
    if (found != onto.end()) PutWord(save, at, found->second);
  }
  // Sorted again by the IDs it has now.
  SortCollection(save, mine);
  return save;
}

class GoldenSaves : public ::testing::TestWithParam<Golden> {};

TEST_P(GoldenSaves, LoadIntoTheWorldAndSaveToTheSameBytes) {
  Golden const& golden = GetParam();
  World world;
  auto const saved = SaveWorld(world.roots, golden);
  if (char const* folder = std::getenv("ORVAN_WRITE_GOLDEN_SAVES")) {
    std::ofstream out(std::string(folder) + "/" + golden.file, std::ios::binary);
    out.write(reinterpret_cast<char const*>(saved.data()),
              static_cast<std::streamsize>(saved.size()));
    ASSERT_TRUE(out.good());
    GTEST_SKIP() << "wrote " << golden.file;
  }
  auto const stored = ReadFile(PathOf(golden));
  ASSERT_FALSE(stored.empty()) << PathOf(golden);
  // Where pointers are 32 bits, object IDs are addresses and differ per run
  // (unless the save counts them); the test below compares such saves with
  // these.
  if (SameBytesEverywhere(golden)) {
    EXPECT_EQ(Canonical(saved), Canonical(stored)) << "the stored format changed";
  }

  cl_MemStream input;
  input.SetData(stored.data(), static_cast<int>(stored.size()));
  cl_SerializeStream loader;
  ::orvan::test::DebugOutputCapture output;
  ASSERT_TRUE(loader.Load(input));
  EXPECT_TRUE(output.Texts().empty());
  if (golden.metaData) {
    ASSERT_EQ(loader.GetMetaDataSize(), sizeof kMetaData);
    EXPECT_STREQ(static_cast<char const*>(loader.GetMetaData()), kMetaData);
  }
  ASSERT_EQ(loader.GetSerializeableCnt(), 6);
  std::vector<cl_SmartPointer<cl_Serializeable>> loaded;
  for (int i = 0; i < loader.GetSerializeableCnt(); ++i)
    loaded.emplace_back(loader.GetSerializeable(i));

  // A few values read back directly; the rest is shown by the bytes below.
  auto* top = KindCast<cl_CoreNode>(loaded[0]);
  ASSERT_NE(top, nullptr);
  EXPECT_STREQ(top->GetName(false), "World");
  EXPECT_EQ(top->GetValueInt("Year"), 1400);
  ASSERT_EQ(top->GetChildCnt(), 3);
  EXPECT_EQ(top->GetChildAt(2)->GetChildAt(0)->GetLinkAt(0), top->GetChildAt(2));
  auto* player = KindCast<tGoldenPlayer>(loaded[1]);
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(player->m_Level, 12);
  EXPECT_TRUE(player->m_Alive);
  EXPECT_STREQ(player->m_Nick.GetBuffer(), "Wren");
  EXPECT_EQ(player->m_Gold, 250);
  EXPECT_EQ(top->GetLinkAt(0), player);

  // Saved again, the loaded world gives the stored bytes.
  loaded.emplace_back(nullptr);
  if (SameBytesEverywhere(golden)) {
    EXPECT_EQ(Canonical(SaveWorld(loaded, golden)), Canonical(stored));
  }
  for (auto const& root : loaded) {
    if (auto* node = KindCast<cl_CoreNode>(root)) {
      World::Unlink(*node);
    }
  }
}

// A 32-bit build writes the bytes of the 64-bit one that wrote these files,
// apart from the object IDs (addresses there, counted here), which are lined
// up with the stored ones, and from the order of the class tables, which
// follows the link layout of the program (see Comparable).
TEST_P(GoldenSaves, SameBytesOnEveryWordSizeApartFromIDsAndClassTableOrder) {
  Golden const& golden = GetParam();
  World world;
  auto const stored = Comparable(ReadFile(PathOf(golden)));
  EXPECT_EQ(WithIDsOf(Comparable(SaveWorld(world.roots, golden)), stored), stored);
}

INSTANTIATE_TEST_SUITE_P(Format1, GoldenSaves, ::testing::ValuesIn(kGolden), [](auto const& info) {
  std::string name = info.param.file;
  return name.substr(6, name.size() - 10);
});

}  // namespace
}  // namespace orvan::kernel::test
