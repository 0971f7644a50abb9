// A program that registers no "cl_MemStream" (a plain static link of the
// kernel alone) still writes and reads honest compressed saves: the library
// buffers the body itself. This binary links the kernel only.
#include "Serialize/MemoryDataStream.h"
#include "Serialize/SerializeStream.h"
#include "support/capture.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvan::kernel::test {
namespace {

class tCrate : public cl_Serializeable {
 public:
  static st_ObjectCreateStruct m_cs;
  static cl_Root* CreateInstance() { return new tCrate; }
  st_ObjectCreateStruct const* GetCreateStruct() const override { return &m_cs; }

  int m_Count = 0;
  cl_String m_Label;

 protected:
  static inline bool ms_AutoSerializeInit = false;
  void InitAutoSerialize() override {
    if (ms_AutoSerializeInit) return;
    ms_AutoSerializeInit = true;
    RegisterAutoSerializeable(m_cs.m_AutoSerializeMembers, &m_Count, "m_Count");
    RegisterAutoSerializeable(m_cs.m_AutoSerializeMembers, &m_Label, "m_Label");
  }
  bool AutoSave(cl_SerializeStream& s) override { return DoAutoSave(s, &m_cs); }
  bool AutoLoad(cl_SerializeStream& s) override { return DoAutoLoad(s, &m_cs); }
};
st_ObjectCreateStruct tCrate::m_cs("tCrate", &tCrate::CreateInstance, &cl_Serializeable::m_cs, 0);

std::vector<unsigned char> Bytes(cl_MemoryDataStream const& stream) {
  return {stream.GetData(), stream.GetData() + stream.GetSize()};
}

TEST(CompressionWithoutHostStream, TheBodyIsCompressedAndLoadsBack) {
  ASSERT_EQ(cl_ClassRegistrar::FindCreateStruct("cl_MemStream"), nullptr);
  cl_SmartPointer<tCrate> crate(new tCrate);
  crate->m_Count = 12;
  crate->m_Label = "apples and pears, and more apples";
  cl_SerializeStream saver;
  saver.AddSerializeable(*crate);
  saver.SetSerializeFlags(SF_Versioning | SF_ObjectSizes | SF_Compress);
  cl_MemoryDataStream file;
  ASSERT_TRUE(saver.Save(file));
  auto const bytes = Bytes(file);
  // The header (flags, format version) is plain; a zlib stream follows.
  ASSERT_GT(bytes.size(), 10u);
  EXPECT_EQ(bytes[0] & 0x10, 0x10);
  EXPECT_EQ(bytes[8], 0x78);
  EXPECT_EQ(((bytes[8] << 8) | bytes[9]) % 31, 0);

  ::orvan::test::DebugOutputCapture output;
  cl_SerializeStream loader;
  file.Seek(0);
  ASSERT_TRUE(loader.Load(file));
  EXPECT_TRUE(output.Texts().empty());
  ASSERT_EQ(loader.GetSerializeableCnt(), 1);
  auto* loaded = KindCast<tCrate>(loader.GetSerializeable(0));
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->m_Count, 12);
  EXPECT_STREQ(loaded->m_Label.GetBuffer(), "apples and pears, and more apples");
}

}  // namespace
}  // namespace orvan::kernel::test
