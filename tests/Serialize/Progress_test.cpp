// The progress callback of saves and loads: the calls a loading bar sees
// (from 0 to the record count, one every kProgressRecords records, ending at
// the total), and a callback that cancels at each of them in turn: the run
// fails with its own error, a load keeps nothing (LeakSanitizer in the
// sanitizer build sees the rest), and the same stream object then saves or
// loads cleanly again. Then callbacks that misbehave: one that throws, one
// that uses the stream calling it, one that destroys that stream, and a host
// that lets go of its data stream in the middle of a run.
#include "Serialize/SerializeStream.h"
#include "fault_world.h"
#include "support/save_records.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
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

// Runs `action` at every call, counted from 1, and lets the run go on.
struct st_Hook {
  std::function<void(int call)> action;
  int calls = 0;

  static bool Call(void* context, int, int) {
    auto* hook = static_cast<st_Hook*>(context);
    hook->action(++hook->calls);
    return true;
  }
  void Attach(cl_SerializeStream& stream) { stream.SetProgressCallback(&Call, this); }
};

struct ThrowCase {
  char const* name;
  void (*raise)();
  char const* textEnd;  // what the error text adds after "threw an exception"
};

ThrowCase const kThrows[] = {
    {"StdException", [] { throw std::runtime_error("the bar broke"); }, ": the bar broke"},
    {"AnythingElse", [] { throw 7; }, ""},
};

TEST_P(Progress, ACallbackThatThrowsStopsTheRunWithItsOwnError) {
  int const lastCall = static_cast<int>(ExpectedCalls(m_Records).size());
  std::size_t const itemsBefore = tItem::Live().size();
  for (ThrowCase const& thrown : kThrows) {
    for (int throwAt : {1, 2, lastCall}) {
      for (bool saving : {true, false}) {
        std::string const where = std::string(thrown.name) + (saving ? " saving" : " loading") +
                                  " at call " + std::to_string(throwAt);
        SCOPED_TRACE(where);
        st_Hook hook;
        hook.action = [&](int call) {
          if (call == throwAt) thrown.raise();
        };
        cl_SerializeStream loader;
        cl_SerializeStream& stream = saving ? m_Saver : loader;
        hook.Attach(stream);
        cl_MemStream memory;
        if (!saving) SetContents(memory, m_Saved);
        m_Output.Clear();
        bool ok = true;
        EXPECT_NO_THROW(ok = saving ? stream.Save(memory) : stream.Load(memory));
        stream.SetProgressCallback(nullptr, nullptr);
        EXPECT_FALSE(ok);
        en_StreamingError code = SE_None;
        std::string const text = std::string(saving ? "Save" : "Load") +
                                 " stopped: the progress callback threw an exception" +
                                 thrown.textEnd;
        EXPECT_EQ(LastError(stream, &code), text);
        EXPECT_EQ(code, SE_CallbackFailed);
        EXPECT_EQ(m_Output.Texts(),
                  std::vector<std::string>{"\ncl_SerializeStream Error:" + text + "\n"});
        EXPECT_EQ(hook.calls, throwAt) << "a call after the throw";
        // Detached: nothing calls into the data streams of the run any more.
        EXPECT_EQ(stream.GetStream(), nullptr);
        EXPECT_EQ(stream.Tell(), 0);
        if (saving) {
          cl_MemStream again;
          EXPECT_TRUE(m_Saver.Save(again)) << LastError(m_Saver);
          EXPECT_EQ(Contents(again), m_Saved);
        } else {
          EXPECT_EQ(loader.GetSerializeableCnt(), 0);
          EXPECT_EQ(tItem::Live().size(), itemsBefore);
          ExpectCleanLoad(loader, where);
        }
      }
    }
  }
}

// What a callback might do with the stream that calls it. Each answers
// whether the stream refused, by the use's own result where it has one.
struct st_UseContext {
  std::vector<unsigned char> const* saved;
  cl_Serializeable* spare;
};

struct NestedUse {
  char const* name;
  bool (*refused)(cl_SerializeStream& stream, st_UseContext& context);
  bool wholeRun;  // a Save, Load or LoadMetaData of its own
};

NestedUse const kNestedUses[] = {
    {"Save",
     [](cl_SerializeStream& s, st_UseContext&) {
       cl_MemStream other;
       return !s.Save(other) && other.GetSize() == 0;
     },
     true},
    {"Load",
     [](cl_SerializeStream& s, st_UseContext& c) {
       cl_MemStream other;
       SetContents(other, *c.saved);
       return !s.Load(other) && other.Tell() == 0;
     },
     true},
    {"LoadMetaData",
     [](cl_SerializeStream& s, st_UseContext& c) {
       cl_MemStream other;
       SetContents(other, *c.saved);
       unsigned int size = 1;
       void const* data = &size;
       return !s.LoadMetaData(other, size, data) && size == 0 && !data && other.Tell() == 0;
     },
     true},
    {"Write",
     [](cl_SerializeStream& s, st_UseContext&) {
       s << 0x5A5A5A5A;
       return true;
     },
     false},
    {"Read",
     [](cl_SerializeStream& s, st_UseContext&) {
       int value = -1;
       s >> value;
       return value == 0;
     },
     false},
    {"WriteBuffer",
     [](cl_SerializeStream& s, st_UseContext&) {
       unsigned char bytes[4] = {1, 2, 3, 4};
       return s.WriteBuffer(bytes, 4) == 0;
     },
     false},
    {"ReadBuffer",
     [](cl_SerializeStream& s, st_UseContext&) {
       unsigned char bytes[4] = {};
       return s.ReadBuffer(bytes, 4) == 0;
     },
     false},
    {"Tell", [](cl_SerializeStream& s, st_UseContext&) { return s.Tell() == 0; }, false},
    {"Seek", [](cl_SerializeStream& s, st_UseContext&) { return !s.Seek(0); }, false},
    {"SetStream",
     [](cl_SerializeStream& s, st_UseContext&) {
       s.SetStream(nullptr);
       return true;
     },
     false},
    {"SetSerializeFlags",
     [](cl_SerializeStream& s, st_UseContext&) {
       s.SetSerializeFlags(SF_Compress | SF_Deterministic);
       return true;
     },
     false},
    {"AddSerializeable",
     [](cl_SerializeStream& s, st_UseContext& c) { return !s.AddSerializeable(*c.spare); }, false},
    {"RemoveSerializeable",
     [](cl_SerializeStream& s, st_UseContext& c) {
       cl_Serializeable* const first = s.GetSerializeable(0);
       return !s.RemoveSerializeable(first ? *first : *c.spare);
     },
     false},
    {"WriteLinkID", [](cl_SerializeStream& s, st_UseContext&) { return !s.WriteLinkID(nullptr); },
     false},
    {"ReadLinkID", [](cl_SerializeStream& s, st_UseContext&) { return !s.ReadLinkID(); }, false},
    {"LinkSerializeable",
     [](cl_SerializeStream& s, st_UseContext&) { return !s.LinkSerializeable(); }, false},
    {"Report",
     [](cl_SerializeStream& s, st_UseContext&) {
       s.Report(SE_BadObject, "reported by the loading bar");
       return true;
     },
     false},
    {"CheckCount",
     [](cl_SerializeStream& s, st_UseContext&) { return !s.CheckCount(1, 1, "bars"); }, false},
    {"SkipBytes", [](cl_SerializeStream& s, st_UseContext&) { return !s.SkipBytes(1); }, false},
    {"PlaceInTree",
     [](cl_SerializeStream& s, st_UseContext&) {
       static int const parent = 0;
       static int const child = 0;
       return !s.PlaceInTree(&parent, &child, nullptr);
     },
     false},
    {"CollectObjects",
     [](cl_SerializeStream& s, st_UseContext& c) { return !c.spare->CollectObjects(s); }, false},
};

constexpr char kNestedRunRefused[] =
    "cl_SerializeStream : Save, Load and LoadMetaData cannot run inside a save or load of the "
    "same stream";
constexpr char kCallbackUseRefused[] =
    "cl_SerializeStream : the progress callback must not use the stream that calls it";

// Each use is refused and reported at every call, and the run goes on as if
// nothing had happened: the same bytes saved, the same graph loaded.
TEST_P(Progress, TheRunningStreamRefusesEveryUseFromItsCallback) {
  cl_SmartPointer<tItem> const spare(new tItem);
  st_UseContext context{&m_Saved, spare.Get()};
  for (NestedUse const& use : kNestedUses) {
    for (bool saving : {true, false}) {
      SCOPED_TRACE(std::string(use.name) + (saving ? " while saving" : " while loading"));
      cl_SerializeStream loader;
      cl_SerializeStream& stream = saving ? m_Saver : loader;
      unsigned int flagsSeen = 0;
      bool allRefused = true;
      st_Hook hook;
      hook.action = [&](int call) {
        if (call == 1) flagsSeen = stream.GetSerializeFlags();
        allRefused = use.refused(stream, context) && allRefused;
      };
      hook.Attach(stream);
      cl_MemStream memory;
      if (!saving) SetContents(memory, m_Saved);
      AssertCapture asserts;
      bool const ok = saving ? stream.Save(memory) : stream.Load(memory);
      stream.SetProgressCallback(nullptr, nullptr);
      EXPECT_TRUE(ok) << LastError(stream);
      EXPECT_TRUE(allRefused);
      EXPECT_EQ(stream.GetSerializeFlags(), flagsSeen);
      EXPECT_EQ(stream.GetStream(), nullptr);
      EXPECT_GE(asserts.Texts().size(), static_cast<std::size_t>(hook.calls));
      for (std::string const& text : asserts.Texts()) {
        EXPECT_EQ(text, use.wholeRun ? kNestedRunRefused : kCallbackUseRefused);
      }
      if (saving) {
        EXPECT_EQ(Contents(memory), m_Saved);
        EXPECT_EQ(m_Saver.GetSerializeableCnt(), static_cast<int>(m_World.size()));
      } else {
        ASSERT_EQ(loader.GetSerializeableCnt(), static_cast<int>(m_World.size()));
        ExpectSameGraph(m_World, RootsOf(loader));
        Cut(RootsOf(loader));
      }
    }
  }
}

// A stream that its own callback destroys (deletes it, or lets go of its
// last reference) ends its run at once without touching anything of it
// again; the run returns false, and nothing the load made is left.
TEST_P(Progress, AStreamDestroyedByItsOwnCallbackEndsItsRun) {
  std::size_t const itemsBefore = tItem::Live().size();
  for (bool held : {false, true}) {
    for (bool saving : {true, false}) {
      SCOPED_TRACE(std::string(held ? "released" : "deleted") + (saving ? " saving" : " loading"));
      auto* stream = new cl_SerializeStream;
      cl_SmartPointer<cl_SerializeStream> holder;
      if (held) holder = stream;
      if (saving) AddTo(*stream, m_World);
      cl_WeakPointer<cl_SerializeStream> const watch(stream);
      bool aliveAfter = false;
      st_Hook hook;
      hook.action = [&](int call) {
        if (call != 2) return;
        if (held) {
          holder = nullptr;
        } else {
          delete stream;
        }
        aliveAfter = watch.Get() != nullptr;
      };
      hook.Attach(*stream);
      cl_MemStream memory;
      if (!saving) SetContents(memory, m_Saved);
      AssertCapture asserts;
      bool const ok = saving ? stream->Save(memory) : stream->Load(memory);
      EXPECT_FALSE(ok);
      EXPECT_EQ(hook.calls, 2) << "a call after the stream was gone";
      EXPECT_EQ(aliveAfter, held) << "a released stream lives until its run returns";
      EXPECT_EQ(watch.Get(), nullptr);
      EXPECT_EQ(tItem::Live().size(), itemsBefore);
      EXPECT_EQ(memory.GetRefCnt(), 0);
      EXPECT_TRUE(asserts.Texts().empty());
    }
  }
}

// A host that lets go of its data stream in the callback: the run holds it
// to the end, finishes, and lets it die then.
TEST_P(Progress, TheRunHoldsItsDataStream) {
  int const lastCall = static_cast<int>(ExpectedCalls(m_Records).size());
  for (bool saving : {true, false}) {
    SCOPED_TRACE(saving ? "saving" : "loading");
    auto* data = new cl_MemStream;
    cl_SmartPointer<i_DataStream> holder(data);
    if (!saving) SetContents(*data, m_Saved);
    cl_WeakPointer<i_DataStream> const watch(data);
    bool aliveAfter = false;
    std::vector<unsigned char> written;
    st_Hook hook;
    hook.action = [&](int call) {
      if (call == 2) {
        holder = nullptr;
        aliveAfter = watch.Get() != nullptr;
      }
      // The last call of a save comes once everything is in the data stream.
      if (call == lastCall && watch.Get()) written = Contents(*data);
    };
    cl_SerializeStream loader;
    cl_SerializeStream& stream = saving ? m_Saver : loader;
    hook.Attach(stream);
    bool const ok = saving ? stream.Save(*data) : stream.Load(*data);
    stream.SetProgressCallback(nullptr, nullptr);
    EXPECT_TRUE(ok) << LastError(stream);
    EXPECT_TRUE(aliveAfter);
    EXPECT_EQ(watch.Get(), nullptr) << "the run did not let go of it";
    if (saving) {
      EXPECT_EQ(written, m_Saved);
    } else {
      ExpectSameGraph(m_World, RootsOf(loader));
      Cut(RootsOf(loader));
    }
  }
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
