// A save whose data stream fails at any call must say so: the fault is
// injected at every call position of representative saves, once for that call
// only and once for every call from it on (a disk that fills up).
#include "Serialize/SerializeStream.h"
#include "serialize_fixtures.h"
#include "support/fault_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvan::kernel::test {
namespace {

using ::orvan::test::FaultStream;

struct SaveCase {
  char const* name;
  unsigned int flags;
};

class SaveFaults : public ::testing::TestWithParam<SaveCase> {
 protected:
  // A cycle of three items and a fourth one hanging off it, with metadata,
  // so that the save has records, links, framed members and sizes.
  void SetUp() override {
    m_Root = new tItem;
    auto* b = new tItem;
    auto* c = new tItem;
    m_Root->m_Value = 1;
    m_Root->m_Label = "first item with a label long enough to be framed";
    b->m_Value = 2;
    c->m_Value = 3;
    c->m_Label = "third";
    m_Root->m_spNext = b;
    b->m_spNext = c;
    c->m_spNext = m_Root.Get();
    m_Stream.AddSerializeable(*m_Root);
    m_Stream.SetSerializeFlags(GetParam().flags);
    char meta[] = "slot 1";
    m_Stream.SetMetaData(meta, sizeof meta);
  }
  void TearDown() override { tItem::UnlinkAll(); }

  cl_SmartPointer<tItem> m_Root;
  cl_SerializeStream m_Stream;
};

TEST_P(SaveFaults, EveryFailingCallFailsTheSave) {
  FaultStream clean;
  ASSERT_TRUE(m_Stream.Save(clean));
  long const calls = clean.Calls();
  ASSERT_GT(calls, 8);

  DebugOutputCapture output;
  for (bool sticky : {false, true}) {
    for (long call = 0; call < calls; ++call) {
      FaultStream faulty;
      faulty.FailAt(call, sticky);
      EXPECT_FALSE(m_Stream.Save(faulty)) << "call " << call << (sticky ? " on" : " only");
      en_StreamingError code = SE_None;
      std::string const text = LastError(m_Stream, &code);
      EXPECT_EQ(code, SE_WriteFailed) << "call " << call << ": " << text;
      EXPECT_EQ(text.find("Stream write within collect objects"), std::string::npos);
    }
  }
  // The stream object is as good as new for the next save.
  FaultStream again;
  EXPECT_TRUE(m_Stream.Save(again));
  EXPECT_EQ(again.Contents(), clean.Contents());
}

INSTANTIATE_TEST_SUITE_P(
    SerializeStream, SaveFaults,
    ::testing::Values(SaveCase{"Default", SF_Versioning | SF_ObjectSizes},
                      SaveCase{"EndPosition", SF_Versioning | SF_ObjectSizes | SF_EndPosition},
                      SaveCase{"Plain", 0},
                      SaveCase{"Compressed",
                               SF_Versioning | SF_ObjectSizes | SF_EndPosition | SF_Compress}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(SaveFaults, AFailedTellIsAFailedWriteNotAWriteOfTheCollectPass) {
  cl_SmartPointer<tItem> item(new tItem);
  cl_SerializeStream saver;
  saver.AddSerializeable(*item);
  FaultStream probe;
  ASSERT_TRUE(saver.Save(probe));
  DebugOutputCapture output;
  // Every tell of the save in turn: none may be mistaken for a collect write.
  for (long call = 0; call < probe.Calls(); ++call) {
    FaultStream faulty;
    faulty.FailAt(call, false);
    saver.Save(faulty);
    for (std::string const& line : output.Texts()) {
      EXPECT_EQ(line.find("within collect objects"), std::string::npos) << call;
    }
  }
}

}  // namespace
}  // namespace orvan::kernel::test
