// Loading: versioning by member name, the legacy layout, every reported
// failure, and damaged input.
#include "Serialize/SerializeStream.h"
#include "serialize_fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace orvan::kernel::test {
namespace {

using ::testing::HasSubstr;

// Three versions of one class, under names of one length so that a saved
// stream can be relabelled from one to another.
class tVerA : public cl_Serializeable {  // members A (4 bytes), B (string)
  ORVAN_TEST_CLASS_MEMBERS(tVerA)
  int m_A = 0;
  cl_String m_B;

 protected:
  static inline bool ms_AutoSerializeInit = false;
  void InitAutoSerialize() override {
    if (ms_AutoSerializeInit) return;
    ms_AutoSerializeInit = true;
    RegisterAutoSerializeable(m_cs.m_AutoSerializeMembers, &m_A, "m_A");
    RegisterAutoSerializeable(m_cs.m_AutoSerializeMembers, &m_B, "m_B");
  }
  ORVAN_AUTO_PASSES(cl_Serializeable)
};

// m_A changed its type: 8 bytes in tVerW, a string in tVerS.
class tVerW : public cl_Serializeable {
  ORVAN_SERIAL_CLASS(tVerW, cl_Serializeable)
  std::int64_t m_A = -1;
  cl_String m_B;
};

class tVerS : public cl_Serializeable {
  ORVAN_SERIAL_CLASS(tVerS, cl_Serializeable)
  cl_String m_A = "unset";
  cl_String m_B;
};

class tVerB : public cl_Serializeable {  // A was dropped, D added
  ORVAN_TEST_CLASS_MEMBERS(tVerB)
  cl_String m_B;
  int m_D = 77;

 protected:
  static inline bool ms_AutoSerializeInit = false;
  void InitAutoSerialize() override {
    if (ms_AutoSerializeInit) return;
    ms_AutoSerializeInit = true;
    RegisterAutoSerializeable(m_cs.m_AutoSerializeMembers, &m_B, "m_B");
    RegisterAutoSerializeable(m_cs.m_AutoSerializeMembers, &m_D, "m_D");
  }
  ORVAN_AUTO_PASSES(cl_Serializeable)
};

class tVerC : public cl_Serializeable {  // the same members in the other order
  ORVAN_TEST_CLASS_MEMBERS(tVerC)
  cl_String m_B;
  int m_A = 0;

 protected:
  static inline bool ms_AutoSerializeInit = false;
  void InitAutoSerialize() override {
    if (ms_AutoSerializeInit) return;
    ms_AutoSerializeInit = true;
    RegisterAutoSerializeable(m_cs.m_AutoSerializeMembers, &m_B, "m_B");
    RegisterAutoSerializeable(m_cs.m_AutoSerializeMembers, &m_A, "m_A");
  }
  ORVAN_AUTO_PASSES(cl_Serializeable)
};

// Fails the pass that its mode names.
// Reads one int and fails on a negative one; knows which of its kind live.
class tTwice : public cl_Serializeable {
  ORVAN_TEST_CLASS_MEMBERS(tTwice)
  static inline std::set<tTwice const*> ms_Alive;
  static inline int ms_LiveLinks = 0;
  int m_Data = 0;
  tTwice() { ms_Alive.insert(this); }
  ~tTwice() override { ms_Alive.erase(this); }
  bool Load(cl_SerializeStream& s) override {
    int data = 0;
    s >> data;
    if (data < 0) return false;
    m_Data = data;
    return true;
  }
  bool LinkObjects(cl_SerializeStream&) override {
    if (ms_Alive.count(this)) ++ms_LiveLinks;
    return true;
  }
};

class tFail : public cl_Serializeable {
  ORVAN_TEST_CLASS_MEMBERS(tFail)
  static inline int ms_Mode = 0;  // 1 load, 2 link, 3 post-load, 4 write in collect, 5 short load
  int m_Data = 42;
  bool CollectObjects(cl_SerializeStream& s) override {
    if (!cl_Serializeable::CollectObjects(s)) return false;
    if (ms_Mode == 4) s << 1;
    return true;
  }
  bool Save(cl_SerializeStream& s) override {
    s << m_Data << m_Data;
    return true;
  }
  bool Load(cl_SerializeStream& s) override {
    s >> m_Data;
    if (ms_Mode != 5) s >> m_Data;
    return ms_Mode != 1;
  }
  bool LinkObjects(cl_SerializeStream&) override { return ms_Mode != 2; }
  bool PostLoadObjects(cl_SerializeStream&) override {
    ++ms_PostLoads;
    return ms_Mode != 3;
  }
  static inline int ms_PostLoads = 0;
};

// Writes a link to an object its collect pass never reached.
class tStray : public cl_Serializeable {
  ORVAN_TEST_CLASS_MEMBERS(tStray)
  cl_SmartPointer<cl_Serializeable> m_spHidden;
  bool Save(cl_SerializeStream& s) override {
    s.WriteLinkID(m_spHidden);
    if (m_spHidden) s.WriteClass(*m_spHidden);
    return true;
  }
  bool Load(cl_SerializeStream& s) override {
    s.ReadLinkID();
    return true;
  }
  bool LinkObjects(cl_SerializeStream& s) override {
    m_spHidden = s.LinkSerializeable();
    return true;
  }
};

// Reads two links and takes only one back.
class tGreedy : public cl_Serializeable {
  ORVAN_TEST_CLASS_MEMBERS(tGreedy)
  cl_SmartPointer<cl_Serializeable> m_spFirst;
  bool Load(cl_SerializeStream& s) override {
    s.ReadLinkID();
    s.ReadLinkID();
    return true;
  }
  bool LinkObjects(cl_SerializeStream& s) override {
    m_spFirst = s.LinkSerializeable();
    return true;
  }
};

// A copy shares its original's object number (cl_Root::GetOID). The one
// whose m_Make is set swaps, after the load, the object it links to for a
// copy of it that it holds instead (not stored, but collected).
class tTwin : public cl_Serializeable {
  ORVAN_SERIAL_CLASS(tTwin, cl_Serializeable)
  tTwin() { ++ms_Live; }
  tTwin(tTwin const& other) : cl_Serializeable(other) { ++ms_Live; }
  ~tTwin() override { --ms_Live; }
  bool CollectObjects(cl_SerializeStream& s) override {
    if (!cl_Serializeable::CollectObjects(s)) return false;
    if (m_spTwin) m_spTwin->CollectObjects(s);
    return true;
  }
  bool PostLoadObjects(cl_SerializeStream& s) override {
    if (m_Make && m_spNext) {
      m_spTwin = new tTwin(*static_cast<tTwin*>(m_spNext.Get()));
      m_spNext = nullptr;
    }
    return cl_Serializeable::PostLoadObjects(s);
  }
  static int ms_Live;
  int m_Make = 0;
  cl_SmartPointer<cl_Serializeable> m_spNext;
  cl_SmartPointer<cl_Serializeable> m_spTwin;
};
int tTwin::ms_Live = 0;

// A tree of standard-type members that knows which of its kind live.
class tBranch : public cl_Serializeable {
  ORVAN_SERIAL_CLASS(tBranch, cl_Serializeable)
  tBranch() { ms_Live.insert(this); }
  tBranch(tBranch const&) = delete;
  ~tBranch() override { ms_Live.erase(this); }
  static inline std::set<tBranch*> ms_Live;
  /// Drops every link of every branch alive, so that what a test left goes.
  static void CutAll() {
    std::vector<cl_SmartPointer<tBranch>> const hold(ms_Live.begin(), ms_Live.end());
    for (auto const& branch : hold) {
      branch->m_Children.clear();
      branch->m_spFriend = nullptr;
    }
  }
  std::string m_Name;
  std::vector<cl_SmartPointer<tBranch>> m_Children;
  cl_SmartPointer<tBranch> m_spFriend;
};

// Reads a link and a number, and fails on a negative number.
class tLinkOrFail : public cl_Serializeable {
  ORVAN_TEST_CLASS_MEMBERS(tLinkOrFail)
  cl_SmartPointer<cl_Serializeable> m_spLink;
  bool Load(cl_SerializeStream& s) override {
    s.ReadLinkID();
    int number = 0;
    s >> number;
    return number >= 0;
  }
  bool LinkObjects(cl_SerializeStream& s) override {
    m_spLink = s.LinkSerializeable();
    return true;
  }
};

// Registered and creatable, but not serializeable.
class tPlainRef : public cl_RootRef {
 public:
  static st_ObjectCreateStruct m_cs;
  static cl_Root* CreateInstance() { return new tPlainRef; }
  st_ObjectCreateStruct const* GetCreateStruct() const override { return &m_cs; }
};

}  // namespace

st_ObjectCreateStruct tVerA::m_cs("tVerA", &tVerA::CreateInstance, &cl_Serializeable::m_cs, 3);
st_ObjectCreateStruct tVerB::m_cs("tVerB", &tVerB::CreateInstance, &cl_Serializeable::m_cs, 4);
ORVAN_DEFINE_SERIAL_CLASS(tVerW, cl_Serializeable, 5, m_A, m_B);
ORVAN_DEFINE_SERIAL_CLASS(tVerS, cl_Serializeable, 5, m_A, m_B);
ORVAN_DEFINE_SERIAL_CLASS(tTwin, cl_Serializeable, 0, m_Make, m_spNext);
ORVAN_DEFINE_SERIAL_CLASS(tBranch, cl_Serializeable, 0, m_Name, m_Children, m_spFriend);
st_ObjectCreateStruct tLinkOrFail::m_cs("tLinkOrFail", &tLinkOrFail::CreateInstance,
                                        &cl_Serializeable::m_cs, 0);
st_ObjectCreateStruct tVerC::m_cs("tVerC", &tVerC::CreateInstance, &cl_Serializeable::m_cs, 4);
st_ObjectCreateStruct tFail::m_cs("tFail", &tFail::CreateInstance, &cl_Serializeable::m_cs, 0);
st_ObjectCreateStruct tTwice::m_cs("tTwice", &tTwice::CreateInstance, &cl_Serializeable::m_cs, 0);
st_ObjectCreateStruct tStray::m_cs("tStray", &tStray::CreateInstance, &cl_Serializeable::m_cs, 0);
st_ObjectCreateStruct tGreedy::m_cs("tGreedy", &tGreedy::CreateInstance, &cl_Serializeable::m_cs,
                                    0);
st_ObjectCreateStruct tPlainRef::m_cs("tPlain", &tPlainRef::CreateInstance, &cl_RootRef::m_cs, 0);

namespace {

std::vector<unsigned char> Save(cl_Serializeable& root, unsigned int flags) {
  cl_SerializeStream stream;
  stream.AddSerializeable(root);
  stream.SetSerializeFlags(flags);
  cl_MemStream memory;
  stream.Save(memory);
  return Contents(memory);
}

void Rename(std::vector<unsigned char>& bytes, std::string const& from, std::string const& to) {
  ASSERT_EQ(from.size(), to.size());
  auto it = bytes.begin();
  int replaced = 0;
  while ((it = std::search(it, bytes.end(), from.begin(), from.end())) != bytes.end()) {
    std::copy(to.begin(), to.end(), it);
    ++replaced;
  }
  ASSERT_GT(replaced, 0);
}

struct Loaded {
  bool ok = false;
  en_StreamingError code = SE_None;
  std::string text;
  std::vector<std::string> output;
  std::vector<cl_SmartPointer<cl_Serializeable>> objects;
  cl_SerializeStream stream;
};

void LoadInto(Loaded& result, std::vector<unsigned char> const& bytes) {
  cl_MemStream memory;
  SetContents(memory, bytes);
  DebugOutputCapture output;
  result.ok = result.stream.Load(memory);
  result.text = LastError(result.stream, &result.code);
  result.output = output.Texts();
  for (int i = 0; i < result.stream.GetSerializeableCnt(); ++i) {
    result.objects.emplace_back(result.stream.GetSerializeable(i));
  }
}

template <class T>
T* As(cl_Serializeable* object) {
  return KindCast<T>(object);
}

TEST(Versioning, DroppedMemberIsSkippedAndNewMemberKeepsItsValue) {
  cl_SmartPointer<tVerA> old(new tVerA);
  old->m_A = 5;
  old->m_B = "hello";
  auto bytes = Save(*old, SF_Versioning | SF_ObjectSizes);
  Rename(bytes, "tVerA", "tVerB");
  Loaded loaded;
  LoadInto(loaded, bytes);
  ASSERT_TRUE(loaded.ok) << loaded.text;
  auto* now = As<tVerB>(loaded.objects.at(0));
  ASSERT_NE(now, nullptr);
  EXPECT_STREQ(now->m_B.GetBuffer(), "hello");
  EXPECT_EQ(now->m_D, 77);
  EXPECT_TRUE(loaded.output.empty());  // no position warning: the skip was exact
  // The stored version wins over the class's current one.
  EXPECT_EQ(loaded.stream.GetClassVersion(static_cast<std::intptr_t>(tVerB::m_cs)), 3u);
  EXPECT_EQ(loaded.stream.GetClassVersion(static_cast<std::intptr_t>(tVerC::m_cs)), 4u);
  EXPECT_EQ(loaded.stream.GetClassVersion(0), 0u);
  auto const* table =
      loaded.stream.GetSerializedClassMembers(static_cast<std::intptr_t>(tVerB::m_cs));
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->m_Members.size(), 2u);
  EXPECT_EQ(table->m_Members[0].m_MemberIndex, -1);  // m_A is gone
  EXPECT_EQ(table->m_Members[0].m_CompareSize, 4);
  EXPECT_EQ(table->m_Members[1].m_MemberIndex, 0);  // m_B is first now
  EXPECT_EQ(table->m_Members[1].m_CompareSize, -1);
}

TEST(Versioning, ASaveForgetsTheTablesOfTheLoadBefore) {
  cl_SmartPointer<tVerA> old(new tVerA);
  auto bytes = Save(*old, SF_Versioning | SF_ObjectSizes);
  Rename(bytes, "tVerA", "tVerB");
  Loaded loaded;
  LoadInto(loaded, bytes);
  ASSERT_TRUE(loaded.ok) << loaded.text;
  ASSERT_EQ(loaded.stream.GetClassVersion(static_cast<std::intptr_t>(tVerB::m_cs)), 3u);
  // The stream saves what it loaded: its own save stores tVerB at version 4.
  loaded.stream.SetSerializeFlags(SF_Versioning | SF_ObjectSizes);
  cl_MemStream memory;
  ASSERT_TRUE(loaded.stream.Save(memory));
  EXPECT_EQ(loaded.stream.GetSerializedClassMembers(static_cast<std::intptr_t>(tVerB::m_cs)),
            nullptr);
  EXPECT_EQ(loaded.stream.GetClassVersion(static_cast<std::intptr_t>(tVerB::m_cs)), 4u);
}

TEST(Versioning, MembersAreMatchedByNameInStoredOrder) {
  cl_SmartPointer<tVerA> old(new tVerA);
  old->m_A = 9;
  old->m_B = "named";
  auto bytes = Save(*old, SF_Versioning);
  Rename(bytes, "tVerA", "tVerC");
  Loaded loaded;
  LoadInto(loaded, bytes);
  ASSERT_TRUE(loaded.ok) << loaded.text;
  auto* now = As<tVerC>(loaded.objects.at(0));
  ASSERT_NE(now, nullptr);
  EXPECT_EQ(now->m_A, 9);
  EXPECT_STREQ(now->m_B.GetBuffer(), "named");
}

// A member whose stored size differs from its size now keeps its value, and
// the members after it are still read from their own bytes.
TEST(Versioning, MemberOfAnotherSizeIsSkippedWithAWarning) {
  struct Case {
    char const* from;
    char const* to;
    int storedSize;
    int sizeNow;
  };
  for (Case const c : {Case{"tVerA", "tVerW", 4, 8}, Case{"tVerW", "tVerA", 8, 4},
                       Case{"tVerA", "tVerS", 4, -1}, Case{"tVerS", "tVerA", -1, 4}}) {
    SCOPED_TRACE(std::string(c.from) + " as " + c.to);
    std::vector<unsigned char> bytes;
    if (std::string(c.from) == "tVerA") {
      cl_SmartPointer<tVerA> old(new tVerA);
      old->m_A = 0x01020304;
      old->m_B = "after";
      bytes = Save(*old, SF_Versioning | SF_ObjectSizes);
    } else if (std::string(c.from) == "tVerW") {
      cl_SmartPointer<tVerW> old(new tVerW);
      old->m_A = 0x0102030405060708;
      old->m_B = "after";
      bytes = Save(*old, SF_Versioning | SF_ObjectSizes);
    } else {
      cl_SmartPointer<tVerS> old(new tVerS);
      old->m_A = "a text";
      old->m_B = "after";
      bytes = Save(*old, SF_Versioning | SF_ObjectSizes);
    }
    Rename(bytes, c.from, c.to);
    Loaded loaded;
    LoadInto(loaded, bytes);
    ASSERT_TRUE(loaded.ok) << loaded.text;
    ASSERT_EQ(loaded.objects.size(), 1u);
    std::string const warning = std::string("\ncl_SerializeStream Error:Member '") + c.to +
                                "::m_A' was stored with size " + std::to_string(c.storedSize) +
                                " but has size " + std::to_string(c.sizeNow) +
                                " now; its stored value is skipped\n";
    EXPECT_THAT(loaded.output, ::testing::ElementsAre(warning));
    if (auto* w = As<tVerW>(loaded.objects[0])) {
      EXPECT_EQ(w->m_A, -1);
      EXPECT_STREQ(w->m_B.GetBuffer(), "after");
    } else if (auto* a = As<tVerA>(loaded.objects[0])) {
      EXPECT_EQ(a->m_A, 0);
      EXPECT_STREQ(a->m_B.GetBuffer(), "after");
    } else if (auto* s = As<tVerS>(loaded.objects[0])) {
      EXPECT_STREQ(s->m_A.GetBuffer(), "unset");
      EXPECT_STREQ(s->m_B.GetBuffer(), "after");
    } else {
      ADD_FAILURE() << "loaded as another class";
    }
  }
}

// A member that reads past its frame reads the next member's data: it is
// warned about and names no objects, the members before it keep theirs, and
// the next member is read from its own place.
TEST(Versioning, AMemberThatReadsPastItsFrameNamesNoObjects) {
  std::vector<unsigned char> bytes;
  {
    cl_SmartPointer<tBranch> root(new tBranch);
    root->m_Name = "root";
    for (int i = 0; i < 2; ++i) root->m_Children.emplace_back(new tBranch);
    root->m_spFriend = root->m_Children.back();  // the same ID as the last child
    bytes = Save(*root, SF_Versioning | SF_ObjectSizes);
  }
  // After the name: the children's frame (length, count, two IDs), then the
  // friend's frame, whose length becomes 0.
  std::vector<unsigned char> const root = {4, 0, 0, 0, 'r', 'o', 'o', 't'};
  auto const at = std::search(bytes.begin(), bytes.end(), root.begin(), root.end()) + 8 + 16;
  ASSERT_EQ(*at, 4);
  *at = 0;
  {
    Loaded loaded;
    LoadInto(loaded, bytes);
    EXPECT_TRUE(loaded.ok) << loaded.text;
    EXPECT_THAT(
        loaded.output,
        ::testing::Contains(HasSubstr("Wrong stream position after member 'tBranch::m_spFriend'")));
    ASSERT_EQ(loaded.objects.size(), 1u);
    auto* back = As<tBranch>(loaded.objects[0]);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->m_Children.size(), 2u);
    EXPECT_NE(back->m_Children[0].Get(), nullptr);
    EXPECT_NE(back->m_Children[1].Get(), nullptr);
    EXPECT_EQ(back->m_spFriend.Get(), nullptr);
  }
  EXPECT_TRUE(tBranch::ms_Live.empty());
  tBranch::CutAll();
}

TEST(Versioning, FramedMembersCarryTheirLength) {
  cl_SmartPointer<tVerA> object(new tVerA);
  object->m_A = 1;
  object->m_B = "abc";
  auto const framed = Save(*object, SF_Versioning);
  auto const plain = Save(*object, 0);
  // The record ends with: m_A (4 bytes), length 7, then the string's 7 bytes.
  std::vector<unsigned char> const tail = {1, 0, 0, 0, 7, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c'};
  auto const at = std::search(framed.begin(), framed.end(), tail.begin(), tail.end());
  EXPECT_NE(at, framed.end());
  std::vector<unsigned char> const unframed = {1, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c'};
  EXPECT_NE(std::search(plain.begin(), plain.end(), unframed.begin(), unframed.end()), plain.end());
}

// Records of the legacy layout: no header, self-describing records.
TEST(LegacyLayout, RecordsAndLateLinksLoad) {
  Bytes legacy;
  legacy.i16(1).i16(0).name("tItem");                 // L1, L2
  legacy.i32(1);                                      // L3: one top-level record
  legacy.i32(7).i16(0).i32(11).name("seven").i32(9);  // object 7 refers to 9 (later)
  legacy.i16(0x5F41);                                 // another record follows
  legacy.i32(0);                                      // L5, ignored
  legacy.i32(9).i16(0).i32(22).name("nine").i32(0);
  legacy.i16(0);  // the last record
  Loaded loaded;
  LoadInto(loaded, legacy.data());
  ASSERT_TRUE(loaded.ok) << loaded.text;
  ASSERT_EQ(loaded.objects.size(), 1u);
  auto* seven = As<tItem>(loaded.objects[0]);
  ASSERT_NE(seven, nullptr);
  EXPECT_EQ(seven->m_Value, 11);
  ASSERT_NE(seven->Next(), nullptr);
  EXPECT_EQ(seven->Next()->m_Value, 22);
  EXPECT_STREQ(seven->Next()->m_Label.GetBuffer(), "nine");
  EXPECT_EQ(loaded.stream.GetSerializeFlags(), 0u);
}

// The null record ends the records: what came before it is kept, linked and
// handed out.
TEST(LegacyLayout, ANullRecordAmongTheTopLevelOnesEndsTheRecords) {
  Bytes legacy;
  legacy.i16(1).i16(0).name("tItem");
  legacy.i32(2);                                                  // two top-level records announced
  legacy.i32(7).i16(0).i32(11).name("seven").i32(7).i16(0x5F41);  // refers to itself
  legacy.i32(0);                                                  // ID 0: no second one
  Loaded loaded;
  LoadInto(loaded, legacy.data());
  EXPECT_TRUE(loaded.ok) << loaded.text;
  EXPECT_EQ(loaded.code, SE_None);
  ASSERT_EQ(loaded.objects.size(), 1u);
  auto* seven = As<tItem>(loaded.objects[0]);
  ASSERT_NE(seven, nullptr);
  EXPECT_EQ(seven->m_Value, 11);
  EXPECT_EQ(seven->Next(), seven);  // the link pass ran
  seven->m_spNext = nullptr;
}

TEST(LegacyLayout, ShortLinkReadingIsWarnedAndResynchronised) {
  Bytes legacy;
  legacy.i16(2).i16(0).name("tItem").i16(1).name("tGreedy");
  legacy.i32(2);
  legacy.i32(5).i16(1).i32(6).i32(6).i16(0x5F41);  // reads two links, takes one
  legacy.i32(6).i16(0).i32(1).name("x").i32(5).i16(0);
  legacy.i32(0);
  Loaded loaded;
  LoadInto(loaded, legacy.data());
  ASSERT_TRUE(loaded.ok) << loaded.text;
  EXPECT_EQ(loaded.output,
            std::vector<std::string>{"\ncl_SerializeStream Error:Wrong link position "
                                     "after tGreedy::LinkObjects (1 / 2)\n"});
  ASSERT_EQ(loaded.objects.size(), 2u);
  auto* greedy = As<tGreedy>(loaded.objects[0]);
  auto* item = As<tItem>(loaded.objects[1]);
  ASSERT_TRUE(greedy && item);
  EXPECT_EQ(greedy->m_spFirst.Get(), item);
  EXPECT_EQ(item->m_spNext.Get(), greedy);  // the next object starts at its own first link
  item->m_spNext = nullptr;                 // break the cycle
}

// ---------------------------------------------------------------------------
// Reported failures

struct FailureCase {
  char const* name;
  int mode;
  en_StreamingError code;
  char const* kept;   // the text GetLastError keeps
  char const* first;  // the first message on the debug output
};

class LoadFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(LoadFailures, AreReportedWithTheirCodeAndText) {
  auto const& c = GetParam();
  tFail::ms_Mode = 0;
  cl_SmartPointer<tFail> a(new tFail);
  cl_SmartPointer<tFail> b(new tFail);
  cl_SerializeStream saver;
  saver.AddSerializeable(*a);
  saver.AddSerializeable(*b);
  cl_MemStream memory;
  ASSERT_TRUE(saver.Save(memory));
  tFail::ms_Mode = c.mode;
  tFail::ms_PostLoads = 0;
  Loaded loaded;
  LoadInto(loaded, Contents(memory));
  tFail::ms_Mode = 0;
  EXPECT_EQ(loaded.ok, c.code == SE_None);
  EXPECT_EQ(loaded.code, c.code);
  EXPECT_EQ(loaded.text, c.kept);
  ASSERT_FALSE(loaded.output.empty());
  EXPECT_EQ(loaded.output[0], std::string("\ncl_SerializeStream Error:") + c.first + "\n");
  if (c.mode == 3) {
    EXPECT_EQ(tFail::ms_PostLoads, 2);  // the pass goes on after a failure
  }
  if (c.mode == 1) {
    EXPECT_EQ(loaded.objects.size(), 2u);
    EXPECT_EQ(loaded.objects[0].Get(), nullptr);  // failed objects come back empty
  }
}

INSTANTIATE_TEST_SUITE_P(
    SerializeStream, LoadFailures,
    ::testing::Values(FailureCase{"load", 1, SE_BadObject,
                                  "Unable to load object in LoadObjectData. tFail",
                                  "Unable to load object in LoadObjectData. tFail"},
                      FailureCase{"link", 2, SE_LinkFailed, "tFail::LinkObjects returns false",
                                  "tFail::LinkObjects returns false"},
                      FailureCase{"postload", 3, SE_PassFailed,
                                  "tFail::PostLoadObjects returns false",
                                  "tFail::PostLoadObjects returns false"},
                      // Warnings only replace the text: the second record's is kept.
                      FailureCase{"short", 5, SE_None,
                                  "Wrong stream position after load object 'tFail' (179 / 183)",
                                  "Wrong stream position after load object 'tFail' (163 / 167)"}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(SaveFailures, WritingDuringCollectIsReported) {
  tFail::ms_Mode = 4;
  cl_SmartPointer<tFail> a(new tFail);
  cl_SerializeStream saver;
  saver.AddSerializeable(*a);
  cl_MemStream memory;
  DebugOutputCapture output;
  EXPECT_FALSE(saver.Save(memory));
  tFail::ms_Mode = 0;
  en_StreamingError code = SE_None;
  EXPECT_EQ(LastError(saver, &code), "Stream write within collect objects occured!");
  EXPECT_EQ(code, SE_PassFailed);
}

TEST(SaveFailures, UncollectedReferenceIsStoredAsNull) {
  cl_SmartPointer<tStray> stray(new tStray);
  stray->m_spHidden = new tItem;
  cl_SerializeStream saver;
  saver.AddSerializeable(*stray);
  cl_MemStream memory;
  DebugOutputCapture output;
  EXPECT_FALSE(saver.Save(memory));
  en_StreamingError code = SE_None;
  EXPECT_EQ(LastError(saver, &code), "WriteLinkID: Object 'tItem' not correctly collected!");
  EXPECT_EQ(code, SE_BadLink);
  ASSERT_EQ(output.Texts().size(), 2u);
  EXPECT_EQ(output.Texts()[1],
            "\ncl_SerializeStream Error:Class 'tItem' not collected in Writeclass\n");

  memory.Seek(0);
  Loaded loaded;
  LoadInto(loaded, Contents(memory));
  EXPECT_TRUE(loaded.ok) << loaded.text;
  auto* back = As<tStray>(loaded.objects.at(0));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->m_spHidden.Get(), nullptr);
}

TEST(LoadFailures, UnknownAndUnsuitableClasses) {
  cl_SmartPointer<tItem> item(new tItem);
  auto bytes = Save(*item, SF_ObjectSizes);
  auto unknown = bytes;
  Rename(unknown, "tItem", "tGone");
  Loaded gone;
  LoadInto(gone, unknown);
  EXPECT_FALSE(gone.ok);
  EXPECT_EQ(gone.code, SE_BadClass);
  EXPECT_EQ(gone.text, "Createstruct for object 'tGone' not found");
  ASSERT_GE(gone.output.size(), 2u);
  EXPECT_THAT(gone.output[1], HasSubstr("class '0' not found in class collected map!"));
  ASSERT_EQ(gone.objects.size(), 1u);
  EXPECT_EQ(gone.objects[0].Get(), nullptr);

  Bytes crafted;
  crafted.i32(0xE0000002).i32(1).i16(1).i16(0).name("tPlain").i32(1).i32(4).i16(0).i32(0).i16(0);
  Loaded notSerial;
  LoadInto(notSerial, crafted.data());
  EXPECT_FALSE(notSerial.ok);
  EXPECT_EQ(notSerial.code, SE_BadClass);
  EXPECT_EQ(notSerial.text, "class 'tPlain' is not subclass of cl_Serializeable!");

  Bytes byID;
  byID.i32(0xE0000008).i32(1).i16(1).i16(0).i32(99999).i32(0).i32(0).i16(0);
  Loaded badID;
  LoadInto(badID, byID.data());
  EXPECT_EQ(badID.text, "Createstruct for object '99999' not found");
}

// A message that quotes a name read from a save shows no raw control or
// other non-ASCII byte.
TEST(LoadFailures, NamesFromTheSaveAreQuotedEscaped) {
  struct Case {
    std::string stored;
    char const* shown;
  };
  Case const cases[] = {
      {"a\nb", "a\\x0ab"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {"caf\xc3\xa9", "caf\\xc3\\xa9"},
      {std::string("nul\0in", 6), "nul\\x00in"},
      {"back\\slash", "back\\\\slash"},
      {"plain_Name1", "plain_Name1"},
  };
  for (Case const& c : cases) {
    Bytes crafted;
    crafted.i32(0xE0000001).i32(1).i16(1).i16(0).name(c.stored);         // the class table
    crafted.i32(0x12345678).i32(1).name(c.stored).i32(0).i32(0).i32(0);  // versioning table
    crafted.i32(0).i32(0).i16(0);
    Loaded loaded;
    LoadInto(loaded, crafted.data());
    std::string const shown = c.shown;
    EXPECT_THAT(
        loaded.output,
        ::testing::ElementsAre(
            "\ncl_SerializeStream Error:Createstruct for object '" + shown + "' not found\n",
            "\ncl_SerializeStream Error:Createstruct for versioning subclass '" + shown +
                "' not found\n"))
        << c.shown;
  }
}

TEST(LoadFailures, UnknownVersioningClassIsSkippedWhole) {
  Bytes crafted;
  crafted.i32(0xE0000001).i32(1).i16(0);
  crafted.i32(0x12345678).i32(2);
  crafted.name("tNowhere").i32(5).i32(1).name("m_X").i32(4).i32(5);  // unknown: skipped
  crafted.name("tItem").i32(0).i32(0).i32(2);                        // known: read
  crafted.i32(0).i32(0).i16(0);
  Loaded loaded;
  LoadInto(loaded, crafted.data());
  EXPECT_EQ(loaded.code, SE_BadClass);
  EXPECT_EQ(loaded.text, "Createstruct for versioning subclass 'tNowhere' not found");
  EXPECT_EQ(loaded.output.size(), 1u);  // nothing read from the middle of the entry
  EXPECT_EQ(loaded.stream.GetClassVersion(static_cast<std::intptr_t>(tItem::m_cs)), 2u);
}

TEST(LoadFailures, DuplicateIdsAndBadLinks) {
  // Object 4 twice in the collection; object 4 links to 8, which does not
  // exist; the top-level list names 0.
  Bytes crafted;
  crafted.i32(0xE0000002).i32(1).i16(1).i16(0).name("tItem");
  crafted.i32(2).i32(4).i16(0).i32(4).i16(0);
  crafted.i32(1).i32(4).i32(4 + 4 + 1 + 4).i32(3).name("a").i32(8);
  crafted.i16(2).i32(4).i32(0);
  Loaded loaded;
  LoadInto(loaded, crafted.data());
  EXPECT_FALSE(loaded.ok);
  EXPECT_EQ(loaded.code, SE_BadObject);
  EXPECT_EQ(loaded.text, "Class with same id inserted twice tItem");
  std::vector<std::string> const expected = {
      "\ncl_SerializeStream Error:Class with same id inserted twice tItem\n",
      "\ncl_SerializeStream Error:ReadLinkID: link id 8 not found in Loadcollected map.\n",
      "\ncl_SerializeStream Error:LinkSerializeable: Link 8 not found\n",
      "\ncl_SerializeStream Error:Link Top Level Objects: Object '0' not found!\n"};
  EXPECT_EQ(loaded.output, expected);
  ASSERT_EQ(loaded.objects.size(), 2u);
  auto* four = As<tItem>(loaded.objects[0]);
  ASSERT_NE(four, nullptr);
  EXPECT_EQ(four->m_Value, 3);
  EXPECT_EQ(loaded.objects[1].Get(), nullptr);
}

TEST(LoadFailures, AnObjectWhoseSecondRecordFailsLivesOnForTheLinkPass) {
  // One object, stored in two records: the first loads, the second fails and
  // so empties the object's entry. The link pass of the first record, and the
  // unlinking of the object that nothing reaches, still meet a live object.
  Bytes crafted;
  crafted.i32(0xE0000002).i32(1).i16(1).i16(0).name("tTwice");
  crafted.i32(1).i32(1).i16(0);                               // the collection
  crafted.i32(2).i32(1).i32(4).i32(5).i32(1).i32(4).i32(-1);  // two records of ID 1
  crafted.i16(1).i32(1);                                      // the top-level list
  tTwice::ms_LiveLinks = 0;
  {
    Loaded loaded;
    LoadInto(loaded, crafted.data());
    EXPECT_EQ(loaded.text, "Unable to load object in LoadObjectData. tTwice");
    ASSERT_EQ(loaded.objects.size(), 1u);
    EXPECT_EQ(loaded.objects[0].Get(), nullptr);
    // The link pass, then the unlinking.
    EXPECT_EQ(tTwice::ms_LiveLinks, 2);
    // The load gave up the object at its end.
    EXPECT_TRUE(tTwice::ms_Alive.empty());
  }
  EXPECT_TRUE(tTwice::ms_Alive.empty());
}

// The links that a record read before its object failed are nobody's: the
// next object takes its own.
TEST(LoadFailures, ARecordThatFailsLeavesItsLinksToNoObject) {
  Bytes crafted;
  crafted.i32(0xE0000002).i32(1).i16(1).i16(0).name("tLinkOrFail");
  crafted.i32(3).i32(1).i16(0).i32(2).i16(0).i32(3).i16(0);  // the collection
  crafted.i32(2);
  crafted.i32(1).i32(8).i32(3).i32(-1);  // object 1 links to 3 and fails
  crafted.i32(2).i32(8).i32(2).i32(0);   // object 2 links to itself
  crafted.i16(1).i32(2);
  Loaded loaded;
  LoadInto(loaded, crafted.data());
  EXPECT_EQ(loaded.text, "Unable to load object in LoadObjectData. tLinkOrFail");
  ASSERT_EQ(loaded.objects.size(), 1u);
  auto* two = As<tLinkOrFail>(loaded.objects[0]);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(two->m_spLink.Get(), two);
  two->m_spLink = nullptr;
}

// ---------------------------------------------------------------------------
// Damaged input: every prefix of a valid save, and every single-byte damage,
// must end cleanly; a prefix must never be reported as a success.

std::vector<unsigned char> SmallSave(unsigned int flags) {
  cl_SmartPointer<tItem> a(new tItem);
  a->m_Value = 1;
  a->m_Label = "first";
  auto* b = new tItem;
  b->m_Label = "second";
  a->m_spNext = b;
  b->m_spNext = a.Get();
  cl_SerializeStream saver;
  char meta[] = "meta";
  saver.SetMetaData(meta, 4);
  saver.AddSerializeable(*a);
  saver.SetSerializeFlags(flags);
  cl_MemStream memory;
  saver.Save(memory);
  b->m_spNext = nullptr;
  return Contents(memory);
}

// Only what the top-level list reaches outlives a load that read everything.
TEST(LoadedObjects, ThoseTheTopLevelListDoesNotReachDie) {
  auto const full = SmallSave(SF_Versioning | SF_ObjectSizes);  // items a <-> b, top level a
  // The same save with an empty top-level list: both items go, cycle and all.
  auto empty = full;
  ASSERT_EQ(full[full.size() - 6], 1);  // top-level count, then one ID
  empty.resize(full.size() - 4);
  empty[empty.size() - 2] = 0;
  {
    Loaded loaded;
    LoadInto(loaded, empty);
    EXPECT_TRUE(loaded.ok) << loaded.text;
    EXPECT_EQ(loaded.stream.GetSerializeableCnt(), 0);
  }
  EXPECT_TRUE(tItem::Live().empty());
  tItem::UnlinkAll();

  // With the list: both stay, linked both ways.
  {
    Loaded loaded;
    LoadInto(loaded, full);
    ASSERT_TRUE(loaded.ok) << loaded.text;
    ASSERT_EQ(loaded.objects.size(), 1u);
    auto* a = As<tItem>(loaded.objects[0]);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a->Next(), nullptr);
    EXPECT_EQ(a->Next()->Next(), a);
    EXPECT_EQ(tItem::Live().size(), 2u);
    a->m_spNext = nullptr;
  }
  EXPECT_TRUE(tItem::Live().empty());
}

// A reached copy of an object that nothing reaches any more must not count
// that object as reached: the two share their object number, not their fate.
TEST(LoadedObjects, AReachedCopyDoesNotKeepItsUnreachedOriginal) {
  std::vector<unsigned char> bytes;
  {
    cl_SmartPointer<tTwin> top(new tTwin);
    top->m_Make = 1;
    auto* a = new tTwin;
    top->m_spNext = a;  // top -> a, which holds itself
    a->m_spNext = a;
    bytes = Save(*top, SF_Versioning | SF_ObjectSizes);
    a->m_spNext = nullptr;
  }
  ASSERT_EQ(tTwin::ms_Live, 0);
  {
    Loaded loaded;
    LoadInto(loaded, bytes);
    ASSERT_TRUE(loaded.ok) << loaded.text;
    ASSERT_EQ(loaded.objects.size(), 1u);
    auto* top = As<tTwin>(loaded.objects[0]);
    ASSERT_NE(top, nullptr);
    ASSERT_NE(top->m_spTwin.Get(), nullptr);
    EXPECT_EQ(top->m_spNext.Get(), nullptr);
    // The top and the copy; a, holding itself, went with the load.
    EXPECT_EQ(tTwin::ms_Live, 2);
  }
  EXPECT_EQ(tTwin::ms_Live, 0);
}

// A count or a name that the damage changed makes an object read data that
// is not its own. Whatever the load answers, what it hands out must die with
// the last handle: no object may link to what the bytes past its own record
// or member happen to name, or take the links of another object.
TEST(LoadedObjects, DamageMakesNoObjectHoldAnother) {
  struct Case {
    char const* name;
    unsigned int flags;
    bool renameFriend;  // else: leaf "a" counts one child
  };
  Case const cases[] = {
      {"a count past its member's frame", SF_Versioning | SF_ObjectSizes, false},
      {"a count past its record", SF_ObjectSizes, false},
      {"a link member of another name", SF_Versioning | SF_ObjectSizes, true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> bytes;
    {
      // The records come as b, a, root: the record after a's is root's.
      cl_SmartPointer<tBranch> root(new tBranch);
      root->m_Name = "root";
      for (char const* name : {"a", "b"}) {
        root->m_Children.emplace_back(new tBranch);
        root->m_Children.back()->m_Name = name;
      }
      bytes = Save(*root, c.flags);
    }
    ASSERT_TRUE(tBranch::ms_Live.empty());
    if (c.renameFriend) {
      Rename(bytes, "m_spFriend", "n_spFriend");
    } else {
      std::vector<unsigned char> const a = {1, 0, 0, 0, 'a'};
      auto at = std::search(bytes.begin(), bytes.end(), a.begin(), a.end()) + 5;
      if (c.flags & SF_Versioning) at += 4;  // the children's frame
      ASSERT_EQ(std::vector<unsigned char>(at, at + 4), std::vector<unsigned char>(4, 0));
      *at = 1;
    }
    {
      Loaded loaded;
      LoadInto(loaded, bytes);
      ASSERT_EQ(loaded.objects.size(), 1u) << loaded.text;
      auto* root = As<tBranch>(loaded.objects[0]);
      ASSERT_NE(root, nullptr);
      EXPECT_EQ(root->m_Children.size(), 2u);
    }
    EXPECT_TRUE(tBranch::ms_Live.empty());
    tBranch::CutAll();
  }
}

class DamagedInput : public ::testing::TestWithParam<unsigned int> {};

TEST_P(DamagedInput, EveryPrefixFails) {
  auto const full = SmallSave(GetParam());
  for (std::size_t length = 0; length < full.size(); ++length) {
    std::vector<unsigned char> const prefix(full.begin(), full.begin() + static_cast<long>(length));
    {
      Loaded loaded;
      LoadInto(loaded, prefix);
      EXPECT_FALSE(loaded.ok) << "prefix of " << length << " bytes";
      EXPECT_EQ(loaded.stream.GetSerializeableCnt(), 0) << "prefix of " << length << " bytes";
    }
    // The save links its two items both ways; a load that stopped, even after
    // linking them, must not leave them holding each other.
    EXPECT_TRUE(tItem::Live().empty()) << "prefix of " << length << " bytes";
    tItem::UnlinkAll();
  }
}

TEST_P(DamagedInput, EveryDamagedByteEndsCleanly) {
  auto const full = SmallSave(GetParam());
  for (std::size_t at = 0; at < full.size(); ++at) {
    for (unsigned char pattern : {0xFF, 0x80, 0x01}) {
      auto damaged = full;
      damaged[at] ^= pattern;
      Loaded loaded;
      LoadInto(loaded, damaged);
      loaded.objects.clear();
      tItem::UnlinkAll();
    }
  }
  // What this checks is that every load ends, inside its buffers: the
  // sanitizer build turns any stray read or write into a failure.
}

INSTANTIATE_TEST_SUITE_P(SerializeStream, DamagedInput, ::testing::Values(0x0u, 0x3u, 0x7u, 0x23u));

TEST(DamagedInput, HugeCountsAllocateNothing) {
  struct Case {
    char const* name;
    Bytes bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"classes", Bytes().i32(0xE0000000).i32(1).i16(0x7FFF)});
  cases.push_back(
      {"versioning", Bytes().i32(0xE0000001).i32(1).i16(0).i32(0x12345678).i32(0x7FFFFFFF)});
  cases.push_back({"objects", Bytes().i32(0xE0000000).i32(1).i16(0).i32(0x7FFFFFFF)});
  cases.push_back({"records", Bytes().i32(0xE0000000).i32(1).i16(0).i32(0).i32(0x7FFFFFFF)});
  cases.push_back({"metadata", Bytes().i32(0xF0000000).i32(1).i32(0xFFFFFFF0)});
  cases.push_back({"object size", Bytes()
                                      .i32(0xE0000002)
                                      .i32(1)
                                      .i16(1)
                                      .i16(0)
                                      .name("tItem")
                                      .i32(1)
                                      .i32(4)
                                      .i16(0)
                                      .i32(1)
                                      .i32(4)
                                      .i32(0x7FFFFFF0)});
  cases.push_back({"name length", Bytes().i32(0xE0000000).i32(1).i16(1).i16(0).i32(0x7FFFFFF0)});
  for (auto const& c : cases) {
    Loaded loaded;
    LoadInto(loaded, c.bytes.data());
    EXPECT_FALSE(loaded.ok) << c.name;
    EXPECT_EQ(loaded.code, SE_BadObject) << c.name << ": " << loaded.text;
  }
}

TEST(DamagedInput, EmptyStreamFails) {
  Loaded loaded;
  LoadInto(loaded, {});
  EXPECT_FALSE(loaded.ok);
  EXPECT_EQ(loaded.code, SE_BadObject);
  EXPECT_EQ(loaded.text, "Unexpected end of stream data at position 0");
}

}  // namespace
}  // namespace orvan::kernel::test
