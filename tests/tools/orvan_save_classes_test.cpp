// The inspector's table of library classes against the library's own class
// registry: a class added, renamed or moved in the hierarchy without the
// table following would be decoded as a stranger or on the wrong base.
#include "Records.h"
#include "base.h"
#include "classrecords_p.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace orvan::save {
namespace {

// Each library class's parent by name, from the registry; "" for a root.
std::map<std::string, std::string> RegisteredLibraryLineages() {
  std::map<std::string, std::string> lineages;
  for (unsigned int id = 0; id < ::orvan::detail::kLibraryRecordCount; ++id) {
    st_ObjectCreateStruct const* record = cl_ClassRegistrar::GetCreateStructByID(id);
    if (!record) continue;
    st_ObjectCreateStruct const* parent = record->m_pParentStruct;
    lineages[record->m_ClassName] = parent ? parent->m_ClassName : "";
  }
  return lineages;
}

TEST(SaveInspectorClasses, TheKnownClassesAreTheRegistrysLibraryClasses) {
  std::map<std::string, std::string> const registered = RegisteredLibraryLineages();
  ASSERT_EQ(registered.size(), ::orvan::detail::kLibraryRecordCount);
  std::map<std::string, std::string> known;
  for (st_KnownLineage const& lineage : KnownLineages()) {
    EXPECT_TRUE(known.emplace(lineage.name, lineage.parent ? lineage.parent : "").second)
        << lineage.name << " is in the table twice";
  }
  // Compared as whole maps, a failure names every class that differs.
  EXPECT_EQ(known, registered);
}

}  // namespace
}  // namespace orvan::save
