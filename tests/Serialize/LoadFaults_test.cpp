// Loading and saving a representative graph (a core tree with properties,
// links and cycles, a holder, items) through a data stream that fails at
// every call position in turn, once for that call only and once for every
// call from it on, and with the data ending at every byte. A run either
// fails and says so or loses nothing; it leaks nothing (LeakSanitizer in
// the sanitizer build); and the same stream object then saves or loads
// cleanly again.
#include "Serialize/SerializeStream.h"
#include "fault_world.h"
#include "support/fault_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvan::kernel::test {
namespace {

using ::orvan::test::FaultStream;

struct FaultCase {
  char const* name;
  unsigned int flags;
  char const* metaData;
};

FaultCase const kCases[] = {
    {"Default", SF_Versioning | SF_ObjectSizes, nullptr},
    {"Plain", 0, nullptr},
    {"Sizes", SF_ObjectSizes, nullptr},
    {"EndPositionAndMetaData", SF_Versioning | SF_ObjectSizes | SF_EndPosition, "slot 4"},
    {"ClassIDs", SF_ObjectSizes | SF_ClassIDs, nullptr},
    {"Compressed", SF_Versioning | SF_ObjectSizes | SF_EndPosition | SF_Compress, "slot 5"},
};

std::string Where(long call, bool sticky) {
  return "call " + std::to_string(call) + (sticky ? " and every later one" : " only");
}

// The top-level objects that the last load of `loader` appended, its list
// having held `before` entries.
t_Roots Appended(cl_SerializeStream const& loader, int before) {
  t_Roots const all = RootsOf(loader);
  return {all.begin() + before, all.end()};
}

class LoadFaults : public ::testing::TestWithParam<FaultCase> {
 protected:
  void SetUp() override {
    t_Roots const world = BuildWorld();
    m_Saved = SaveToMemory(world, GetParam().flags, GetParam().metaData);
    Cut(world);
    // The clean load: how many calls it makes and what it saves to again.
    cl_SerializeStream loader;
    FaultStream clean(m_Saved);
    ASSERT_TRUE(loader.Load(clean));
    m_Calls = clean.Calls();
    m_Reference = RootsOf(loader);
    m_Expected = Resave(m_Reference);
  }
  void TearDown() override { Cut(m_Reference); }

  std::vector<unsigned char> Resave(t_Roots const& roots) const {
    return SaveToMemory(roots, GetParam().flags, GetParam().metaData);
  }

  // A load that reports success gave the whole save: the graph of the clean
  // load, and (where IDs are not addresses) the same bytes saved again.
  void ExpectComplete(t_Roots const& loaded, std::string const& where) {
    SCOPED_TRACE(where);
    ExpectSameGraph(m_Reference, loaded);
    if (sizeof(void*) > 4) {
      EXPECT_EQ(Resave(loaded), m_Expected);
    }
  }

  // After whatever `loader` went through, it loads the save as a clean load
  // does, appending to what it holds.
  void ExpectUsable(cl_SerializeStream& loader, std::string const& where) {
    int const before = loader.GetSerializeableCnt();
    FaultStream again(m_Saved);
    EXPECT_TRUE(loader.Load(again)) << where;
    ExpectComplete(Appended(loader, before), where);
    Cut(RootsOf(loader));
  }

  // The test's class saved by registration ID is warned about, and every
  // failure is printed.
  DebugOutputCapture m_Output;
  cl_Core m_Core;
  std::vector<unsigned char> m_Saved;
  t_Roots m_Reference;
  std::vector<unsigned char> m_Expected;
  long m_Calls = 0;
};

TEST_P(LoadFaults, EveryFailingCallFailsTheLoadOrLosesNothing) {
  // A compressed body is read in a few large pieces, then from memory.
  ASSERT_GT(m_Calls, 5);
  for (bool sticky : {false, true}) {
    for (long call = 0; call < m_Calls; ++call) {
      cl_SerializeStream loader;
      FaultStream faulty(m_Saved);
      faulty.FailAt(call, sticky);
      bool const ok = loader.Load(faulty);
      en_StreamingError code = SE_None;
      std::string const text = LastError(loader, &code);
      t_Roots const loaded = RootsOf(loader);
      EXPECT_EQ(ok, code == SE_None) << Where(call, sticky) << ": " << text;
      if (ok) {
        // A failure the load could do without (a size it asked for only to
        // check a count): what it gives must be the whole save.
        ExpectComplete(loaded, Where(call, sticky));
      } else {
        // The device failed: whatever the load read after that is not the
        // save, and none of it is handed out.
        EXPECT_TRUE(loaded.empty()) << Where(call, sticky) << ": " << text;
      }
      EXPECT_EQ(loader.GetStream(), nullptr) << Where(call, sticky);
      Cut(loaded);
      ExpectUsable(loader, Where(call, sticky));
    }
  }
}

TEST_P(LoadFaults, DataEndingAtAnyByteFailsTheLoad) {
  cl_SerializeStream loader;
  for (std::size_t size = 0; size < m_Saved.size(); ++size) {
    FaultStream cut(m_Saved);
    cut.EndAt(size);
    EXPECT_FALSE(loader.Load(cut)) << "data ending at byte " << size;
    EXPECT_EQ(loader.GetSerializeableCnt(), 0) << "data ending at byte " << size;
  }
  ExpectUsable(loader, "after every cut");
}

TEST_P(LoadFaults, EveryFailingCallOfASaveFailsIt) {
  t_Roots const world = BuildWorld();
  cl_SerializeStream saver;
  for (auto const& root : world) saver.AddSerializeable(*root);
  saver.SetSerializeFlags(GetParam().flags);
  if (char const* meta = GetParam().metaData) {
    saver.SetMetaData(const_cast<char*>(meta),
                      static_cast<unsigned int>(std::char_traits<char>::length(meta) + 1));
  }
  FaultStream clean;
  ASSERT_TRUE(saver.Save(clean));
  long const calls = clean.Calls();
  for (bool sticky : {false, true}) {
    for (long call = 0; call < calls; ++call) {
      FaultStream faulty;
      faulty.FailAt(call, sticky);
      EXPECT_FALSE(saver.Save(faulty)) << Where(call, sticky);
      en_StreamingError code = SE_None;
      LastError(saver, &code);
      EXPECT_EQ(code, SE_WriteFailed) << Where(call, sticky);
    }
  }
  FaultStream again;
  EXPECT_TRUE(saver.Save(again));
  EXPECT_EQ(again.Contents(), clean.Contents());
  Cut(world);
}

INSTANTIATE_TEST_SUITE_P(SerializeStream, LoadFaults, ::testing::ValuesIn(kCases),
                         [](auto const& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvan::kernel::test
