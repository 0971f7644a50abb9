// The progress callback of saves and loads: the calls a loading bar sees
// (from 0 to the record count, one every kProgressRecords records, ending at
// the total), and a callback that cancels at each of them in turn: the run
// fails with its own error, a load keeps nothing (LeakSanitizer in the
// sanitizer build sees the rest), and the same stream object then saves or
// loads cleanly again.
#include "Serialize/SerializeStream.h"
#include "fault_world.h"
#include "support/save_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvan::kernel::test {
namespace {

struct st_Call {
  int done;
  int total;
  bool operator==(st_Call const&) const = default;
};

std::ostream& operator<<(std::ostream& out, st_Call const& call) {
  return out << "(" << call.done << ", " << call.total << ")";
}

// Records every call; answers false (cancel) at call number `cancelAt`
// (counted from 1), never when it is 0.
struct st_Recorder {
  std::vector<st_Call> calls;
  std::size_t cancelAt = 0;

  static bool Record(void* context, int done, int total) {
    auto* recorder = static_cast<st_Recorder*>(context);
    recorder->calls.push_back({done, total});
    return recorder->calls.size() != recorder->cancelAt;
  }
  void Attach(cl_SerializeStream& stream) { stream.SetProgressCallback(&Record, this); }
};

constexpr int kStep = cl_SerializeStream::kProgressRecords;

// The calls of a run that went through: (0, T), then (k * step, T) for every
// k * step below T, then (T, T).
std::vector<st_Call> ExpectedCalls(int total) {
  std::vector<st_Call> calls{{0, total}};
  for (int done = kStep; done < total; done += kStep) calls.push_back({done, total});
  calls.push_back({total, total});
  return calls;
}

// The fault world and a depot of some thousand core nodes with properties:
// enough records for several calls between the first and the last.
t_Roots BuildLargeWorld() {
  t_Roots roots = BuildWorld();
  auto* depot = new cl_CoreNode("Depot");
  for (int shelf = 0; shelf < 24; ++shelf) {
    auto* node = new cl_CoreNode(("Shelf" + std::to_string(shelf)).c_str());
    depot->AddChild(*node);
    for (int box = 0; box < 20; ++box) {
      auto* child = new cl_CoreNode("Box");
      node->AddChild(*child);
      child->SetValueInt("Count", shelf * 100 + box);
    }
  }
  roots.emplace_back(depot);
  return roots;
}

struct ProgressCase {
  char const* name;
  unsigned int flags;
  char const* metaData;
};

ProgressCase const kCases[] = {
    {"Default", SF_Versioning | SF_ObjectSizes, nullptr},
    {"Plain", 0, nullptr},
    {"Sized", SF_ObjectSizes, nullptr},
    {"CompressedWithMetaData", SF_Versioning | SF_ObjectSizes | SF_EndPosition | SF_Compress,
     "slot 2"},
};

class Progress : public ::testing::TestWithParam<ProgressCase> {
 protected:
  void SetUp() override {
    m_World = BuildLargeWorld();
    AddTo(m_Saver, m_World);
    cl_MemStream memory;
    ASSERT_TRUE(m_Saver.Save(memory)) << LastError(m_Saver);
    m_Saved = Contents(memory);
    // The number of records, from the layout itself where it can be walked.
    orvan::test::st_SaveRecords const records =
        orvan::test::FindSaveRecords(SaveToMemory(m_World, SF_ObjectSizes));
    ASSERT_TRUE(records.m_bValid);
    m_Records = static_cast<int>(records.m_Records.size());
    ASSERT_GT(m_Records, 3 * kStep);
  }
  void TearDown() override { Cut(m_World); }

  void AddTo(cl_SerializeStream& saver, t_Roots const& roots) const {
    for (auto const& root : roots) saver.AddSerializeable(*root);
    saver.SetSerializeFlags(GetParam().flags);
    if (char const* meta = GetParam().metaData) {
      saver.SetMetaData(const_cast<char*>(meta),
                        static_cast<unsigned int>(std::char_traits<char>::length(meta) + 1));
    }
  }

  // Loads the save with `loader` as it is and checks that it gave the whole
  // graph; cuts what it loaded.
  void ExpectCleanLoad(cl_SerializeStream& loader, std::string const& where) {
    loader.SetProgressCallback(nullptr, nullptr);
    int const before = loader.GetSerializeableCnt();
    cl_MemStream memory;
    SetContents(memory, m_Saved);
    ASSERT_TRUE(loader.Load(memory)) << where << ": " << LastError(loader);
    t_Roots const all = RootsOf(loader);
    t_Roots const loaded(all.begin() + before, all.end());
    ExpectSameGraph(m_World, loaded);
    Cut(loaded);
  }

  DebugOutputCapture m_Output;
  cl_Core m_Core;
  t_Roots m_World;
  cl_SerializeStream m_Saver;
  std::vector<unsigned char> m_Saved;
  int m_Records = 0;
};

TEST_P(Progress, CallsRiseFromZeroToTheRecordCount) {
  st_Recorder saving;
  saving.Attach(m_Saver);
  cl_MemStream memory;
  ASSERT_TRUE(m_Saver.Save(memory)) << LastError(m_Saver);
  // The callback changes nothing of what is written.
  EXPECT_EQ(Contents(memory), m_Saved);
  EXPECT_EQ(saving.calls, ExpectedCalls(m_Records));

  st_Recorder loading;
  cl_SerializeStream loader;
  loading.Attach(loader);
  cl_MemStream source;
  SetContents(source, m_Saved);
  ASSERT_TRUE(loader.Load(source)) << LastError(loader);
  EXPECT_EQ(loading.calls, ExpectedCalls(m_Records));
  ExpectSameGraph(m_World, RootsOf(loader));
  Cut(RootsOf(loader));
}

TEST_P(Progress, CancellingASaveAtAnyCallFailsIt) {
  std::size_t const calls = ExpectedCalls(m_Records).size();
  for (std::size_t cancelAt = 1;; ++cancelAt) {
    SCOPED_TRACE("cancelled at call " + std::to_string(cancelAt));
    st_Recorder recorder;
    recorder.cancelAt = cancelAt;
    recorder.Attach(m_Saver);
    cl_MemStream memory;
    bool const ok = m_Saver.Save(memory);
    en_StreamingError code = SE_None;
    std::string const text = LastError(m_Saver, &code);
    if (recorder.calls.size() < cancelAt) {
      // Every call has been made and none cancelled: the save is whole.
      EXPECT_TRUE(ok) << text;
      EXPECT_EQ(cancelAt, calls + 1);
      EXPECT_EQ(Contents(memory), m_Saved);
      break;
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(code, SE_Cancelled);
    EXPECT_EQ(text, "Save cancelled");
    EXPECT_EQ(recorder.calls.size(), cancelAt) << "a call after the cancel";
    EXPECT_EQ(m_Saver.GetStream(), nullptr);

    // The same stream saves again as it did.
    m_Saver.SetProgressCallback(nullptr, nullptr);
    cl_MemStream again;
    EXPECT_TRUE(m_Saver.Save(again)) << LastError(m_Saver);
    EXPECT_EQ(Contents(again), m_Saved);
    ASSERT_LE(cancelAt, calls + 1);
  }
}

TEST_P(Progress, CancellingALoadAtAnyCallKeepsNothing) {
  std::size_t const calls = ExpectedCalls(m_Records).size();
  std::size_t const itemsBefore = tItem::Live().size();
  cl_SerializeStream loader;
  for (std::size_t cancelAt = 1;; ++cancelAt) {
    std::string const where = "cancelled at call " + std::to_string(cancelAt);
    SCOPED_TRACE(where);
    st_Recorder recorder;
    recorder.cancelAt = cancelAt;
    recorder.Attach(loader);
    cl_MemStream memory;
    SetContents(memory, m_Saved);
    m_Output.Clear();
    bool const ok = loader.Load(memory);
    en_StreamingError code = SE_None;
    std::string const text = LastError(loader, &code);
    if (recorder.calls.size() < cancelAt) {
      EXPECT_TRUE(ok) << text;
      EXPECT_EQ(cancelAt, calls + 1);
      ExpectSameGraph(m_World, RootsOf(loader));
      Cut(RootsOf(loader));
      break;
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(code, SE_Cancelled);
    EXPECT_EQ(text, "Load cancelled");
    EXPECT_EQ(recorder.calls.size(), cancelAt) << "a call after the cancel";
    // Nothing kept: no top-level entry, no object made by the load alive.
    EXPECT_EQ(loader.GetSerializeableCnt(), 0);
    EXPECT_EQ(tItem::Live().size(), itemsBefore);
    EXPECT_EQ(loader.GetStream(), nullptr);
    // A cancel is reported once, and not as data that ended.
    EXPECT_EQ(m_Output.Texts(),
              std::vector<std::string>{"\ncl_SerializeStream Error:Load cancelled\n"});

    ExpectCleanLoad(loader, where);
    while (loader.GetSerializeableCnt() > 0) {
      loader.RemoveSerializeable(*loader.GetSerializeable(0));
    }
    ASSERT_LE(cancelAt, calls + 1);
  }
}

TEST_P(Progress, ALoadWhoseDataEndsMakesNoLastCall) {
  cl_SerializeStream loader;
  st_Recorder recorder;
  recorder.Attach(loader);
  std::vector<unsigned char> const cut(
      m_Saved.begin(), m_Saved.begin() + static_cast<std::ptrdiff_t>(m_Saved.size() * 3 / 4));
  cl_MemStream memory;
  SetContents(memory, cut);
  EXPECT_FALSE(loader.Load(memory));
  en_StreamingError code = SE_None;
  LastError(loader, &code);
  EXPECT_EQ(code, SE_BadObject);
  for (st_Call const& call : recorder.calls) EXPECT_LT(call.done, m_Records) << call;
  ExpectCleanLoad(loader, "after the cut");
}

INSTANTIATE_TEST_SUITE_P(SerializeStream, Progress, ::testing::ValuesIn(kCases),
                         [](auto const& info) { return std::string(info.param.name); });

// The legacy layout does not store its record count: the total is -1 until
// the last call.
TEST(ProgressOfLegacyLoads, TotalIsUnknownUntilTheLastCall) {
  DebugOutputCapture output;
  constexpr int kItems = 600;
  Bytes legacy;
  legacy.i16(1).i16(0).name("tItem");  // the class table
  legacy.i32(1);                       // one top-level record, then the others
  for (int id = 1; id <= kItems; ++id) {
    legacy.i32(static_cast<std::uint32_t>(id)).i16(0);                 // ID, class
    legacy.i32(static_cast<std::uint32_t>(id)).name("");               // value, label
    legacy.i32(id < kItems ? static_cast<std::uint32_t>(id + 1) : 0);  // the next item
    legacy.i16(id < kItems ? 0x5F41 : 0);                              // more to come
    if (id == 1) legacy.i32(0);                                        // ignored
  }
  std::vector<st_Call> const expected = {{0, -1}, {256, -1}, {512, -1}, {kItems, kItems}};
  std::size_t const itemsBefore = tItem::Live().size();
  cl_SerializeStream loader;
  for (std::size_t cancelAt = 0; cancelAt <= expected.size(); ++cancelAt) {
    SCOPED_TRACE("cancelled at call " + std::to_string(cancelAt));
    st_Recorder recorder;
    recorder.cancelAt = cancelAt;
    recorder.Attach(loader);
    cl_MemStream memory;
    SetContents(memory, legacy.data());
    bool const ok = loader.Load(memory);
    if (cancelAt == 0) {
      ASSERT_TRUE(ok) << LastError(loader);
      EXPECT_EQ(recorder.calls, expected);
      ASSERT_EQ(loader.GetSerializeableCnt(), 1);
      EXPECT_EQ(tItem::Live().size(), itemsBefore + kItems);
      loader.RemoveSerializeable(*loader.GetSerializeable(0));
    } else {
      EXPECT_FALSE(ok);
      en_StreamingError code = SE_None;
      EXPECT_EQ(LastError(loader, &code), "Load cancelled");
      EXPECT_EQ(code, SE_Cancelled);
      EXPECT_EQ(recorder.calls.size(), cancelAt);
      EXPECT_EQ(loader.GetSerializeableCnt(), 0);
    }
    EXPECT_EQ(tItem::Live().size(), itemsBefore);
  }
}

}  // namespace
}  // namespace orvan::kernel::test
