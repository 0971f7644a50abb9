// Saves with SF_Deterministic: the class and versioning tables in class-name
// order and the object collection in ID order, the same tables as without
// the flag, nothing of the flag in the header, and bytes that load back into
// the same graph and save again to the same bytes.
#include "Serialize/SerializeStream.h"
#include "harbour_compare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace orvan::kernel::test {
namespace {

// The tables of an uncompressed save, read by walking its layout.
struct st_Tables {
  unsigned int headerFlags = 0;
  std::vector<std::string> classes;    // class table, stored order (names or IDs as text)
  std::vector<std::string> versioned;  // versioning table, stored order
  std::vector<std::uint32_t> ids;      // object collection, stored order
};

st_Tables ReadTables(std::vector<unsigned char> const& bytes) {
  st_Tables tables;
  Reader in(bytes);
  tables.headerFlags = in.i32();
  if (tables.headerFlags & HF_EndPosition) in.i32();
  in.i32();  // format version
  if (tables.headerFlags & HF_MetaData) in.skip(in.i32());
  std::uint16_t const classes = in.i16();
  for (int i = 0; i < classes; ++i) {
    in.i16();  // class ID
    tables.classes.push_back((tables.headerFlags & HF_ClassIDs) ? std::to_string(in.i32())
                                                                : in.name());
  }
  if (tables.headerFlags & HF_Versioning) {
    in.i32();  // marker
    std::uint32_t const count = in.i32();
    for (std::uint32_t i = 0; i < count; ++i) {
      tables.versioned.push_back(in.name());
      in.i32();  // version
      std::uint32_t const members = in.i32();
      for (std::uint32_t m = 0; m < members; ++m) {
        in.name();
        in.i32();  // compare size
      }
      in.i32();  // version again
    }
  }
  std::uint32_t const objects = in.i32();
  for (std::uint32_t i = 0; i < objects; ++i) {
    tables.ids.push_back(in.i32());
    in.i16();  // class ID
  }
  return tables;
}

// Class table entries by name; registration IDs (stored as text) are looked up.
std::vector<std::string> NamesOf(std::vector<std::string> const& entries) {
  std::vector<std::string> names;
  for (std::string const& entry : entries) {
    if (entry.empty() || entry.find_first_not_of("0123456789") != std::string::npos) {
      names.push_back(entry);
      continue;
    }
    st_ObjectCreateStruct const* const record =
        cl_ClassRegistrar::GetCreateStructByID(static_cast<unsigned int>(std::stoul(entry)));
    names.push_back(record ? record->m_ClassName : "(unregistered " + entry + ")");
  }
  return names;
}

std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

struct TableCase {
  char const* name;
  unsigned int flags;
};

TableCase const kTableCases[] = {
    {"Default", SF_Versioning | SF_ObjectSizes},
    {"Plain", 0},
    {"EndPosition", SF_Versioning | SF_ObjectSizes | SF_EndPosition},
    {"ClassIDs", SF_ObjectSizes | SF_ClassIDs},
};

class DeterministicTables : public ::testing::TestWithParam<TableCase> {
 protected:
  void SetUp() override { m_Harbour = BuildHarbour(false); }

  DebugOutputCapture m_Output;  // registration IDs of host classes are warned about
  cl_Core m_Core;
  t_Harbour m_Harbour;
};

TEST_P(DeterministicTables, AreTheSameTablesInNameAndIDOrder) {
  std::vector<unsigned char> const usual = SaveHarbour(m_Harbour, GetParam().flags);
  std::vector<unsigned char> const ordered =
      SaveHarbour(m_Harbour, GetParam().flags | SF_Deterministic);
  ASSERT_FALSE(usual.empty());
  ASSERT_FALSE(ordered.empty());
  st_Tables const before = ReadTables(usual);
  st_Tables const after = ReadTables(ordered);

  // Nothing of the flag reaches the header.
  EXPECT_EQ(after.headerFlags, before.headerFlags);
  EXPECT_EQ(after.headerFlags & SF_Deterministic, 0u);

  ASSERT_GE(after.classes.size(), 4u);  // core node, crate, barrel, holder, maps ...
  EXPECT_EQ(NamesOf(after.classes), Sorted(NamesOf(before.classes)));
  EXPECT_TRUE(std::adjacent_find(after.classes.begin(), after.classes.end()) ==
              after.classes.end());
  EXPECT_EQ(after.versioned, Sorted(before.versioned));
  if (GetParam().flags & SF_Versioning) {
    // Every class of the table and its ancestors up to cl_Serializeable.
    EXPECT_NE(std::find(after.versioned.begin(), after.versioned.end(), "cl_Serializeable"),
              after.versioned.end());
  }

  // Objects are numbered 1, 2, ... in collect order, listed in ID order.
  std::vector<std::uint32_t> counted(after.ids.size());
  for (std::size_t i = 0; i < counted.size(); ++i) counted[i] = static_cast<std::uint32_t>(i + 1);
  EXPECT_EQ(after.ids, counted);
  EXPECT_EQ(after.ids.size(), before.ids.size());
}

TEST_P(DeterministicTables, LoadBackAndSaveAgainToTheSameBytes) {
  std::vector<unsigned char> const bytes =
      SaveHarbour(m_Harbour, GetParam().flags | SF_Deterministic);
  ASSERT_FALSE(bytes.empty());
  cl_SerializeStream loader;
  cl_MemStream memory;
  SetContents(memory, bytes);
  ASSERT_TRUE(loader.Load(memory)) << LastError(loader);
  EXPECT_EQ(loader.GetSerializeFlags() & SF_Deterministic, 0u);
  t_Harbour loaded;
  for (int i = 0; i < loader.GetSerializeableCnt(); ++i)
    loaded.emplace_back(loader.GetSerializeable(i));
  ExpectSameHarbour(m_Harbour, loaded);
  EXPECT_EQ(SaveHarbour(loaded, GetParam().flags | SF_Deterministic), bytes);
}

INSTANTIATE_TEST_SUITE_P(SerializeStream, DeterministicTables, ::testing::ValuesIn(kTableCases),
                         [](auto const& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvan::kernel::test
