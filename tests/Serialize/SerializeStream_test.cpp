#include "Serialize/SerializeStream.h"
#include "serialize_fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace orvan::kernel::test {

// The member order matters: SizeFieldsCoverExactlyTheObjectData reads value, label and link in
// this order, and OneObjectWithVersioningTable expects the name before the hash key.
ORVAN_DEFINE_SERIAL_CLASS(tItem, cl_Serializeable, 0, m_Value, m_Label, m_spNext);
ORVAN_DEFINE_SERIAL_CLASS(tIdent, cl_Serializeable, 0, m_Name, m_HashKey);

namespace {

// Items of many classes: tKind01 to tKind24, each derived from tItem.
template <int N>
struct tKindName {
  // Two digits are built from N, so 7 gives "tKind07" and 24 gives "tKind24"; this holds for 0 to
  // 99. The array has static storage, so the pointer handed to m_cs stays valid for the whole
  // program.
  static constexpr char value[] = {
      't', 'K', 'i', 'n', 'd', static_cast<char>('0' + N / 10), static_cast<char>('0' + N % 10),
      '\0'};
};
template <int N>
class tKind : public tItem {
 public:
  static st_ObjectCreateStruct m_cs;
  static cl_Root* CreateInstance() { return new tKind; }
  // Without this override a tKind object would report the record of tItem, and the class
  // comparison in ManyClassesEachKeepTheirClass would have nothing to tell the kinds apart.
  st_ObjectCreateStruct const* GetCreateStruct() const override { return &m_cs; }
};
// A static member of a class template is instantiated when something uses it. GetCreateStruct
// refers to m_cs, and creating a tKind needs that virtual function, so the kinds made by MakeKinds
// get their records.
template <int N>
st_ObjectCreateStruct tKind<N>::m_cs(tKindName<N>::value, &tKind<N>::CreateInstance, &tItem::m_cs,
                                     0);

}  // namespace

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Each call uses a fresh stream and a fresh memory stream, so nothing carries over between saves.
// A failed save shows up solely through ok; a caller that leaves it null has to notice the failure
// from the bytes.
std::vector<unsigned char> SaveBytes(std::vector<cl_Serializeable*> const& roots,
                                     unsigned int flags, bool* ok = nullptr) {
  cl_SerializeStream stream;
  for (cl_Serializeable* root : roots) stream.AddSerializeable(*root);
  stream.SetSerializeFlags(flags);
  cl_MemStream memory;
  bool const saved = stream.Save(memory);
  if (ok) *ok = saved;
  return Contents(memory);
}

// Returns a bare pointer to a reference-counted object. The caller has to put it into a
// cl_SmartPointer or an m_spNext link, which then keeps it alive.
tItem* MakeItem(int value, char const* label) {
  auto* item = new tItem;
  item->m_Value = value;
  item->m_Label = label;
  return item;
}

// Reads the object IDs of the records (B9) of a save without versioning.
std::vector<std::uint32_t> RecordIDs(std::vector<unsigned char> const& bytes) {
  // Works for saves that have object sizes and name their classes, but have no end position,
  // compression or metadata, since any of these would shift or change the fields read here.
  Reader r(bytes);
  r.i32();  // flags
  r.i32();  // format version
  std::uint16_t const classes = r.i16();
  for (int i = 0; i < classes; ++i) {
    r.i16();
    r.name();
  }
  std::uint32_t const objects = r.i32();
  // Each object entry takes six bytes: a 4-byte ID and a 16-bit number.
  r.skip(6 * objects);
  std::uint32_t const records = r.i32();
  std::vector<std::uint32_t> ids;
  for (std::uint32_t i = 0; i < records; ++i) {
    ids.push_back(r.i32());
    // The size counts the bytes after the size field itself, so skipping that many lands on the ID
    // of the next record.
    r.skip(r.i32());  // sized records
  }
  return ids;
}

// A save of more classes than a handful: every object comes back as its own
// class, whatever the number of classes in the table.
template <int... N>
std::vector<cl_SmartPointer<tItem>> MakeKinds(std::integer_sequence<int, N...>) {
  // The sequence runs from 0 to 23, and N + 1 turns it into tKind01 to tKind24, so items[3] is a
  // tKind04.
  return {cl_SmartPointer<tItem>(new tKind<N + 1>)...};
}

TEST(SaveFormat, ManyClassesEachKeepTheirClass) {
  std::vector<cl_SmartPointer<tItem>> const items =
      MakeKinds(std::make_integer_sequence<int, 24>());
  for (std::size_t i = 0; i < items.size(); ++i) {
    items[i]->m_Value = static_cast<int>(i);
    // The last item keeps a null link, which ends the chain and is checked after the loop below.
    if (i + 1 < items.size()) items[i]->m_spNext = items[i + 1].Get();
  }
  // Just the first item is handed over; the other 23 get into the save through the chain of links.
  std::vector<unsigned char> const bytes =
      SaveBytes({items[0].Get()}, SF_Versioning | SF_ObjectSizes);
  cl_MemStream memory;
  SetContents(memory, bytes);
  cl_SerializeStream loader;
  ASSERT_TRUE(loader.Load(memory)) << LastError(loader);
  ASSERT_EQ(loader.GetSerializeableCnt(), 1);
  auto const* item = static_cast<tItem const*>(loader.GetSerializeable(0));
  cl_SmartPointer<cl_Serializeable> const top = loader.GetSerializeable(0);
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_NE(item, nullptr);
    // Comparing record addresses proves that the loader found the registered class itself. The
    // static_cast above checks nothing, so this is the real type test: position 3 must be a
    // tKind04 with value 3.
    EXPECT_EQ(item->GetCreateStruct(), items[i]->GetCreateStruct());
    EXPECT_EQ(item->m_Value, static_cast<int>(i));
    item = item->Next();
  }
  EXPECT_EQ(item, nullptr);
}

TEST(SaveFormat, EmptyListWithDefaultFlags) {
  bool ok = false;
  auto const bytes = SaveBytes({}, SF_Versioning | SF_ObjectSizes, &ok);
  EXPECT_TRUE(ok);
  // The fields missing from the numbering, such as B2 and B5, repeat once per entry and vanish
  // with empty tables. What remains is 28 bytes: six 4-byte and two 2-byte fields.
  Bytes expected;
  expected
      .i32(0xE0000003)  // H1 header flags
      .i32(1)           // H3 format version
      .i16(0)           // B1 class count
      .i32(0x12345678)  // B3 versioning marker
      .i32(0)           // B4 versioning class count
      .i32(0)           // B6 object count
      .i32(0)           // B8 record count
      .i16(0);          // B10 top-level count
  EXPECT_EQ(bytes, expected.data());
}

// The worked example: one identifier "x" with hash key 120.
TEST(SaveFormat, OneObjectWithVersioningTable) {
  cl_SmartPointer<tIdent> ident(new tIdent);
  ident->m_Name = "x";
  ident->m_HashKey = 120;
  bool ok = false;
  auto const bytes = SaveBytes({ident}, SF_Versioning | SF_ObjectSizes, &ok);
  ASSERT_TRUE(ok);

  // The versioning table lists the class and its ancestors by record address.
  std::vector<st_ObjectCreateStruct const*> classes = {&tIdent::m_cs, &cl_Serializeable::m_cs,
                                                       &cl_RootRef::m_cs, &cl_Root::m_cs};
  // The table is in address order, which can differ from build to build, so the expectation is
  // sorted at run time. std::less gives a total order even for pointers to unrelated objects,
  // which a plain < does not promise.
  std::sort(classes.begin(), classes.end(), std::less<>());
  // With 4-byte pointers the ID is the address of the object; otherwise IDs are counted, starting
  // at 1.
  std::uint32_t const id =
      sizeof(void*) == 4 ? static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(ident.Get()))
                         : 1;
  Bytes expected;
  expected.i32(0xE0000003).i32(1);
  expected.i16(1).i16(0).name("tIdent");  // B1, B2
  expected.i32(0x12345678).i32(4);        // B3, B4
  for (auto const* record : classes) {    // B5
    expected.name(record->m_ClassName).i32(0);
    if (record == &tIdent::m_cs) {
      // The 4 agrees with the four bytes the hash key takes in the record, while m_Name, listed
      // with 0xFFFFFFFF, is the member that has its own length in front of it there.
      expected.i32(2).name("m_Name").i32(0xFFFFFFFF).name("m_HashKey").i32(4);
    } else {
      expected.i32(0);
    }
    expected.i32(0);
  }
  expected.i32(1).i32(id).i16(0);      // B6, B7
  // The size is 13: 4 bytes for the length in front of the name, 5 for the encoded "x" and 4 for
  // the hash key.
  expected.i32(1).i32(id).i32(8 + 5);  // B8, B9 head: size = 8 + encoding
  expected.i32(5).name("x").i32(120);  // framed name, hash key
  expected.i16(1).i32(id);             // B10, B11
  EXPECT_EQ(bytes, expected.data());
}

// Header bits are not a copy of the serialize flags. For 0x2F, versioning and object sizes keep
// their bits, 0x20 becomes 0x10, 0x4 becomes 0x08000000, and 0x8 is dropped because versioning is
// on, which gives 0xE8000013.
TEST(SaveFormat, HeaderFlagsFollowTheSerializeFlags) {
  struct Case {
    unsigned int flags;
    std::uint32_t header;
  } const cases[] = {
      {0x0, 0xE0000000},  {0x1, 0xE0000001},  {0x2, 0xE0000002},
      {0x4, 0xE0000000},                                          // end position needs object sizes
      {0x6, 0xE8000002},  {0x8, 0xE0000008},  {0x9, 0xE0000001},  // IDs ignored with versioning
      {0x20, 0xE0000010}, {0x2F, 0xE8000013},
  };
  for (auto const& c : cases) {
    auto const bytes = SaveBytes({}, c.flags);
    EXPECT_EQ(Reader(bytes).i32(), c.header) << "flags " << c.flags;
  }
}

TEST(SaveFormat, EndPositionIsPatchedIn) {
  cl_SmartPointer<tItem> item(MakeItem(3, "three"));
  auto const bytes = SaveBytes({item}, SF_ObjectSizes | SF_EndPosition);
  Reader r(bytes);
  EXPECT_EQ(r.i32(), 0xE8000002u);
  // H2 is present because the end position is requested; it sits between the flags and the format
  // version, which moves from offset 4 to offset 8.
  EXPECT_EQ(r.i32(), bytes.size());  // H2: the position after the last byte
  EXPECT_EQ(r.i32(), 1u);            // H3
}

TEST(SaveFormat, ClassesByRegistrationIdWithoutVersioning) {
  cl_SmartPointer<tItem> item(MakeItem(1, "a"));
  Reader byID(SaveBytes({item}, SF_ObjectSizes | SF_ClassIDs));
  byID.skip(8);
  EXPECT_EQ(byID.i16(), 1);
  EXPECT_EQ(byID.i16(), 0);
  // With registration IDs in effect, a 4-byte ID takes the place of the class name in the table
  // entry.
  EXPECT_EQ(byID.i32(), tItem::m_cs.m_RegistrationID);

  // Versioning overrides SF_ClassIDs, so the same entry holds the name again.
  Reader byName(SaveBytes({item}, SF_Versioning | SF_ClassIDs));
  byName.skip(8);
  EXPECT_EQ(byName.i16(), 1);
  EXPECT_EQ(byName.i16(), 0);
  EXPECT_EQ(byName.name(), "tItem");
}

TEST(SaveFormat, SizeFieldsCoverExactlyTheObjectData) {
  cl_SmartPointer<tItem> a(MakeItem(1, "first label"));
  a->m_spNext = MakeItem(2, "");
  auto const bytes = SaveBytes({a}, SF_ObjectSizes);
  Reader r(bytes);
  r.skip(8);
  std::uint16_t const classes = r.i16();
  for (int i = 0; i < classes; ++i) {
    r.i16();
    r.name();
  }
  r.skip(6 * r.i32());
  ASSERT_EQ(r.i32(), 2u);
  for (int i = 0; i < 2; ++i) {
    r.i32();
    std::uint32_t const size = r.i32();
    std::size_t const start = r.position();
    r.skip(4);  // m_Value
    // Without versioning no extra length precedes the label, so its encoding can be read directly,
    // unlike m_Name in OneObjectWithVersioningTable.
    std::string label = r.name();
    r.skip(4);  // link ID
    EXPECT_EQ(r.position() - start, size) << label;
  }
  EXPECT_EQ(r.i16(), 1u);  // the top-level count follows directly
}

// ---------------------------------------------------------------------------
// Collect order and record order

TEST(SaveOrder, RecordsFollowTheLastMeeting) {
  // Top-level X, Y; X refers to W and Y refers to X: records X, Y, W.
  cl_SmartPointer<tItem> x(MakeItem(1, "X"));
  cl_SmartPointer<tItem> y(MakeItem(2, "Y"));
  x->m_spNext = MakeItem(3, "W");
  y->m_spNext = x.Get();
  auto const ids = RecordIDs(SaveBytes({x, y}, SF_ObjectSizes));
  // Where IDs count first meetings: X 1, W 2, Y 3.
  if (sizeof(void*) > 4) {
    // The order is that of the last meetings, reversed. X, W and Y are met in turn, then X again
    // through the link of Y; the last meetings are therefore W, Y, X, and the records come out as
    // X, Y, W.
    EXPECT_THAT(ids, ElementsAre(1u, 3u, 2u));
  }
  // Where IDs are addresses their values cannot be predicted, so there the number of records is
  // all that is checked.
  EXPECT_EQ(ids.size(), 3u);
}

TEST(SaveOrder, ChainsAreWrittenDeepestFirst) {
  // X refers to Y, Y to Z: records Z, Y, X.
  cl_SmartPointer<tItem> x(MakeItem(1, "X"));
  auto* y = MakeItem(2, "Y");
  x->m_spNext = y;
  y->m_spNext = MakeItem(3, "Z");
  auto const ids = RecordIDs(SaveBytes({x}, SF_ObjectSizes));
  if (sizeof(void*) > 4) {
    // Each object is met once, as 1, 2, 3, and the reversed order puts Z first.
    EXPECT_THAT(ids, ElementsAre(3u, 2u, 1u));
  }
  EXPECT_EQ(ids.size(), 3u);
}

TEST(SaveOrder, SameGraphGivesTheSameBytes) {
  auto build = [] {
    auto* x = MakeItem(1, "X");
    x->m_spNext = MakeItem(2, "Y");
    return cl_SmartPointer<tItem>(x);
  };
  auto first = build();
  auto second = build();
  // Renumbered: where IDs are addresses, the two graphs have their own.
  EXPECT_EQ(Renumbered(SaveBytes({first}, 3)), Renumbered(SaveBytes({second}, 3)));
}

// What the comparisons of saves rely on: ranks by first appearance in the
// records, an unnamed object ranked last, the collection sorted by rank.
TEST(SaveOrder, RenumberedRanksIDsByFirstAppearanceInTheRecords) {
  auto const save = [](std::uint32_t flags, std::vector<std::uint32_t> const& collection,
                       std::vector<std::uint32_t> const& records, std::uint32_t top) {
    Bytes b;
    b.i32(flags).i32(1);                         // header flags, format version
    b.i16(2).i16(1).name("A").i16(2).name("B");  // class table
    b.i32(static_cast<std::uint32_t>(collection.size() / 2));
    for (std::size_t i = 0; i < collection.size(); i += 2) {
      b.i32(collection[i]).i16(static_cast<std::uint16_t>(collection[i + 1]));  // ID, class
    }
    b.i32(static_cast<std::uint32_t>(records.size() / 2));
    for (std::size_t i = 0; i < records.size(); i += 2) {
      b.i32(records[i]).i32(4).i32(records[i + 1]);  // ID, size, a link
    }
    b.i16(1).i32(top);  // top-level list
    return b.data();
  };
  std::uint32_t const sized = HF_Header | HF_Version | HF_StrictLinks | HF_ObjectSizes;
  // 500 is met first, then 900 (in 500's data); no record names 700.
  EXPECT_EQ(Renumbered(save(sized, {900, 1, 500, 2, 700, 1}, {500, 900, 900, 0}, 900)),
            save(sized, {1, 2, 2, 1, 3, 1}, {1, 2, 2, 0}, 2));
  auto const compressed =
      save(sized | HF_Compressed, {900, 1, 500, 2, 700, 1}, {500, 900, 900, 0}, 900);
  EXPECT_EQ(Renumbered(compressed), compressed);
}

// ---------------------------------------------------------------------------
// Round trips

class RoundTrip : public ::testing::TestWithParam<unsigned int> {};

TEST_P(RoundTrip, GraphComesBackWithItsLinks) {
  // A cycle between two top-level objects, a shared child and a null link.
  cl_SmartPointer<tItem> a(MakeItem(10, "alpha"));
  cl_SmartPointer<tItem> b(MakeItem(20, "beta"));
  a->m_spNext = b.Get();
  b->m_spNext = a.Get();
  cl_SmartPointer<tItem> c(MakeItem(30, "gamma"));

  cl_SerializeStream saver;
  saver.AddSerializeable(*a);
  saver.AddSerializeable(*b);
  saver.AddSerializeable(*c);
  saver.SetSerializeFlags(GetParam());
  cl_MemStream memory;
  DebugOutputCapture output;
  ASSERT_TRUE(saver.Save(memory));

  // The save leaves the position behind the written data, and loading starts at the current
  // position.
  memory.Seek(0);
  cl_SerializeStream loader;
  ASSERT_TRUE(loader.Load(memory)) << LastError(loader);
  // Load detaches the data stream when it is done, whereas LoadMetaData leaves it attached.
  EXPECT_EQ(loader.GetStream(), nullptr);
  ASSERT_EQ(loader.GetSerializeableCnt(), 3);
  auto* la = static_cast<tItem*>(loader.GetSerializeable(0));
  auto* lb = static_cast<tItem*>(loader.GetSerializeable(1));
  auto* lc = static_cast<tItem*>(loader.GetSerializeable(2));
  ASSERT_TRUE(la && lb && lc);
  EXPECT_EQ(la->GetCreateStruct(), &tItem::m_cs);
  EXPECT_EQ(la->m_Value, 10);
  EXPECT_EQ(std::string(la->m_Label.GetBuffer()), "alpha");
  EXPECT_EQ(lb->m_Value, 20);
  // Links must lead to the very objects in the top-level list, not to second copies of them.
  EXPECT_EQ(la->Next(), lb);
  EXPECT_EQ(lb->Next(), la);
  EXPECT_EQ(lc->Next(), nullptr);
  EXPECT_EQ(std::string(lc->m_Label.GetBuffer()), "gamma");
  // Saving a test class by its registration ID is warned about: its ID is
  // not one that every program shares. Nothing else is reported.
  bool const byID = (GetParam() & SF_ClassIDs) && !(GetParam() & SF_Versioning);
  // Of the parameters below, 0x8, 0xA and 0x2A take this branch. Three objects of one class are
  // saved, yet a single message is expected, and the capture spans the load as well.
  if (byID) {
    ASSERT_EQ(output.Texts().size(), 1u);
    EXPECT_THAT(output.Texts()[0], ::testing::StartsWith("\ncl_SerializeStream Error:Class 'tItem' "
                                                         "is saved by its registration ID "));
  } else {
    EXPECT_TRUE(output.Texts().empty());
  }
  // The loader keeps no reference of its own after the load.
  EXPECT_EQ(lc->GetRefCnt(), 1);
  // Break the cycles so that the objects go with their last references.
  la->m_spNext = nullptr;
  a->m_spNext = nullptr;
}

INSTANTIATE_TEST_SUITE_P(SerializeStream, RoundTrip,
                         ::testing::Values(0x0u, 0x1u, 0x2u, 0x3u, 0x6u, 0x7u, 0x8u, 0xAu, 0x21u,
                                           0x23u, 0x27u, 0x2Au));

TEST(SerializeStream, CompressedBodyIsOneZlibStream) {
  cl_SmartPointer<tItem> item(MakeItem(5, std::string(2000, 'z').c_str()));
  auto const plain = SaveBytes({item}, SF_Versioning | SF_ObjectSizes);
  auto const packed = SaveBytes({item}, SF_Versioning | SF_ObjectSizes | SF_Compress);
  Reader r(packed);
  EXPECT_EQ(r.i32(), 0xE0000013u);
  EXPECT_EQ(r.i32(), 1u);
  // Flags and format version stay uncompressed and fill the first 8 bytes, so index 8 is the first
  // byte of the body.
  EXPECT_EQ(packed[8], 0x78);  // zlib header, default window
  EXPECT_LT(packed.size(), plain.size() / 4);
}

// Programs without a memory stream once wrote the body plainly behind a
// header that announces compression; such files still load.
TEST(SerializeStream, AnnouncedButPlainBodyIsReadAsItIs) {
  cl_SmartPointer<tItem> item(MakeItem(5, "plain body"));
  auto bytes = SaveBytes({item}, SF_Versioning | SF_ObjectSizes);
  // The low byte of the flags comes first in the file, so this turns 0x03 into 0x13 and leaves the
  // body untouched.
  bytes[0] |= 0x10;  // HF_Compressed
  cl_MemStream memory;
  SetContents(memory, bytes);
  cl_SerializeStream loader;
  DebugOutputCapture output;
  ASSERT_TRUE(loader.Load(memory)) << LastError(loader);
  EXPECT_THAT(output.Texts(),
              ElementsAre("\ncl_SerializeStream Error:Compressed stream data announced, but the "
                          "body is not compressed; it is read as it is\n"));
  ASSERT_EQ(loader.GetSerializeableCnt(), 1);
  auto* loaded = static_cast<tItem*>(loader.GetSerializeable(0));
  EXPECT_EQ(loaded->m_Value, 5);
  EXPECT_STREQ(loaded->m_Label.GetBuffer(), "plain body");
}

TEST(SerializeStream, MetaDataTravelsInTheHeader) {
  cl_SerializeStream saver;
  char block[] = "thumbnail";
  // sizeof counts the terminating zero, so 10 bytes are stored and the loaded block can be
  // compared as a C string.
  saver.SetMetaData(block, sizeof block);
  cl_SmartPointer<tItem> item(MakeItem(1, "m"));
  saver.AddSerializeable(*item);
  saver.SetSerializeFlags(SF_Versioning | SF_ObjectSizes | SF_Compress);
  cl_MemStream memory;
  ASSERT_TRUE(saver.Save(memory));
  Reader r(Contents(memory));
  // Metadata adds the bit 0x10000000 to the 0xE0000013 of an ordinary compressed save.
  EXPECT_EQ(r.i32(), 0xF0000013u);

  memory.Seek(0);
  cl_SerializeStream reader;
  unsigned int size = 0;
  void const* data = nullptr;
  EXPECT_TRUE(reader.LoadMetaData(memory, size, data));
  ASSERT_EQ(size, sizeof block);
  EXPECT_STREQ(static_cast<char const*>(data), "thumbnail");
  EXPECT_EQ(reader.GetStream(), &memory);  // stays attached

  memory.Seek(0);
  cl_SerializeStream loader;
  ASSERT_TRUE(loader.Load(memory));
  ASSERT_NE(loader.GetMetaData(), nullptr);
  EXPECT_EQ(loader.GetMetaDataSize(), sizeof block);
  EXPECT_EQ(loader.GetSerializeableCnt(), 1);
}

// LoadMetaData puts the data stream back where the save starts, so that a
// Load on the same streams reads the same save; Load keeps the block too.
TEST(MetaDataAndLoad, EitherReadsTheSaveWhereTheOtherLeftTheStreams) {
  struct Case {
    char const* name;
    unsigned int flags;
    bool withBlock;
  };
  Case const cases[] = {
      {"plain", 0, false},
      {"default, with metadata", SF_Versioning | SF_ObjectSizes, true},
      {"end position, with metadata", SF_Versioning | SF_ObjectSizes | SF_EndPosition, true},
      {"compressed, with metadata", SF_ObjectSizes | SF_Compress, true},
  };
  char block[] = "slot 3";
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    cl_SmartPointer<tItem> item(MakeItem(5, "kept"));
    cl_SerializeStream saver;
    if (c.withBlock) saver.SetMetaData(block, sizeof block);
    saver.AddSerializeable(*item);
    saver.SetSerializeFlags(c.flags);
    cl_MemStream saved;
    ASSERT_TRUE(saver.Save(saved));
    // The save does not start at the beginning of its data stream.
    std::vector<unsigned char> bytes = {0xAB, 0xCD, 0xEF};
    std::vector<unsigned char> const body = Contents(saved);
    bytes.insert(bytes.end(), body.begin(), body.end());
    cl_MemStream memory;
    SetContents(memory, bytes);
    ASSERT_TRUE(memory.Seek(3));

    cl_SerializeStream stream;
    unsigned int size = 0;
    void const* data = nullptr;
    ASSERT_TRUE(stream.LoadMetaData(memory, size, data)) << LastError(stream);
    EXPECT_EQ(size, c.withBlock ? sizeof block : 0u);
    EXPECT_EQ(memory.Tell(), 3);
    ASSERT_TRUE(stream.Load(memory)) << LastError(stream);
    ASSERT_EQ(stream.GetSerializeableCnt(), 1);
    auto* loaded = static_cast<tItem*>(stream.GetSerializeable(0));
    EXPECT_EQ(loaded->m_Value, 5);
    EXPECT_STREQ(loaded->m_Label.GetBuffer(), "kept");
    EXPECT_EQ(stream.GetMetaData() != nullptr, c.withBlock);

    // After the load: back to the start, and the same header once more.
    ASSERT_TRUE(memory.Seek(3));
    ASSERT_TRUE(stream.LoadMetaData(memory, size, data));
    ASSERT_EQ(size, c.withBlock ? sizeof block : 0u);
    if (c.withBlock) {
      EXPECT_STREQ(static_cast<char const*>(data), block);
    }
  }
}

// A header that announces the end position without object sizes has none,
// for LoadMetaData as for Load.
TEST(MetaDataAndLoad, ReadTheSameHeader) {
  Bytes crafted;
  crafted.i32(HF_Header | HF_Version | HF_StrictLinks | HF_MetaData | HF_EndPosition);
  crafted.i32(1);  // format version
  crafted.i32(4).raw({'m', 'e', 't', 'a'});
  crafted.i16(0).i32(0).i32(0).i16(0);  // no classes, objects, records or top-level objects
  cl_MemStream memory;
  SetContents(memory, crafted.data());
  cl_SerializeStream stream;
  unsigned int size = 0;
  void const* data = nullptr;
  ASSERT_TRUE(stream.LoadMetaData(memory, size, data)) << LastError(stream);
  ASSERT_EQ(size, 4u);
  EXPECT_EQ(std::string(static_cast<char const*>(data), 4), "meta");
  cl_SerializeStream loader;
  ASSERT_TRUE(loader.Load(memory)) << LastError(loader);
  ASSERT_EQ(loader.GetMetaDataSize(), 4u);
  EXPECT_EQ(std::string(static_cast<char const*>(loader.GetMetaData()), 4), "meta");
}

TEST(SerializeStream, LinkedStreamsLibraryImplementsTheDataStream) {
  // The lookup by interface name must yield the record of cl_MemStream itself, hence the
  // comparison by address.
  EXPECT_EQ(cl_ClassRegistrar::FindInterfaceCreateStruct("i_DataStream"), &cl_MemStream::m_cs);
}

TEST(SerializeStream, TopLevelListOperations) {
  cl_SmartPointer<tItem> a(MakeItem(1, "a"));
  cl_SmartPointer<tItem> b(MakeItem(2, "b"));
  cl_SmartPointer<tItem> c(MakeItem(3, "c"));
  cl_SerializeStream stream;
  stream.AddSerializeable(*a);
  stream.AddSerializeable(*b);
  stream.AddSerializeable(*c);
  EXPECT_EQ(a->GetRefCnt(), 2);
  EXPECT_TRUE(stream.RemoveSerializeable(*a));
  // Removal turns a, b, c into c, b, so it does not keep the order, and indices obtained earlier
  // may name another object.
  EXPECT_EQ(stream.GetSerializeable(0), c.Get());  // the last entry took its place
  EXPECT_EQ(stream.GetSerializeable(1), b.Get());
  EXPECT_FALSE(stream.RemoveSerializeable(*a));
  EXPECT_EQ(stream.GetSerializeableCnt(), 2);
  EXPECT_EQ(stream.GetSerializeable(-1), nullptr);
  EXPECT_EQ(stream.GetSerializeable(2), nullptr);
  // The count is back to the reference held by the test; the second, refused removal must not have
  // released another one.
  EXPECT_EQ(a->GetRefCnt(), 1);
}

TEST(SerializeStream, WithoutADataStream) {
  cl_SerializeStream stream;
  EXPECT_EQ(stream.Tell(), 0);
  EXPECT_FALSE(stream.Seek(10));
  EXPECT_EQ(stream.GetSerializeFlags(), 3u);
  char block[4] = {};
  stream.SetMetaData(nullptr, 5);
  EXPECT_EQ(stream.GetMetaData(), nullptr);
  stream.SetMetaData(block, 0);
  EXPECT_EQ(stream.GetMetaData(), nullptr);

  DebugOutputCapture output;
  EXPECT_EQ(stream.ReadLinkID(), nullptr);
  EXPECT_FALSE(stream.WriteLinkID(nullptr));
  en_StreamingError code = SE_None;
  // Of the two failures the earlier one is reported here, so the second does not replace it,
  // although both reach the debug output.
  EXPECT_EQ(LastError(stream, &code), "ReadLinkID is called outside from save/load");
  EXPECT_EQ(code, SE_NoStream);
  EXPECT_THAT(
      output.Texts(),
      ElementsAre("\ncl_SerializeStream Error:ReadLinkID is called outside from save/load\n",
                  "\ncl_SerializeStream Error:WriteLinkID is called outside from save/load\n"));
}

TEST(SerializeStream, StringsSaveAndLoadThemselves) {
  cl_SerializeStream stream;
  cl_MemStream memory;
  stream.SetStream(&memory);
  cl_String const text("saved text");
  EXPECT_TRUE(text.Save(stream));
  EXPECT_EQ(Contents(memory), Bytes().name("saved text").data());
  memory.Seek(0);
  cl_String back;
  EXPECT_TRUE(back.Load(stream));
  EXPECT_STREQ(back.GetBuffer(), "saved text");
  EXPECT_FALSE(stream.HasReadFailed());
  // Load still returns true at the end of the data, so its result alone does not reveal a short
  // read; HasReadFailed does.
  EXPECT_TRUE(back.Load(stream));  // nothing left: the stream notes it
  EXPECT_TRUE(stream.HasReadFailed());
  // The memory stream is declared after the stream and thus destroyed before it, so it is detached
  // first to leave no dangling pointer.
  stream.SetStream(nullptr);
}

TEST(SerializeStream, TaggedContainerSizes) {
  cl_SerializeStream stream;
  cl_MemStream memory;
  stream.SetStream(&memory);
  stream._LocalMapSaveSize(5);
  // The top byte holds the tag 0xCA, leaving 24 bits for the size. 0x01000001 therefore loses its
  // highest byte and comes back as 1.
  stream._LocalMapSaveSize(0x01000001);
  // A plain 5 without the tag, which makes the third load below assert and return 0xFFFFFFFF.
  stream << 5;
  Reader r(Contents(memory));
  EXPECT_EQ(r.i32(), 0xCA000005u);
  EXPECT_EQ(r.i32(), 0xCA000001u);

  memory.Seek(0);
  EXPECT_EQ(stream._LocalMapLoadSize(), 5u);
  EXPECT_EQ(stream._LocalMapLoadSize(), 1u);
  AssertCapture asserts;
  EXPECT_EQ(stream._LocalMapLoadSize(), 0xFFFFFFFFu);
  ASSERT_EQ(asserts.All().size(), 1u);
  EXPECT_EQ(asserts.All()[0].expression, "illegal container size - check savegame!");
  EXPECT_EQ(asserts.All()[0].line, 1857);
  stream.SetStream(nullptr);
}

}  // namespace
}  // namespace orvan::kernel::test
