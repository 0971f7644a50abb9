// A host that links the static library game_classes and creates its classes
// only by name, as a load does: it includes no header of the library and
// names none of its symbols. Exits 0 when every class is registered and makes
// an object of its own class.
#include "RefBase.h"
#include "Serialize/Serialize.h"
#include "base.h"

#include <cstdio>
#include <cstring>

namespace {

int g_Failures = 0;

// The object made from `name`, or null after a report. The caller owns it.
orvan::cl_RootRef* Create(char const* name) {
  orvan::cl_Root* const created = orvan::cl_ClassRegistrar::CreateObject(name);
  if (!created) {
    std::fprintf(stderr, "%s is not registered: its object file was not linked in\n", name);
    ++g_Failures;
    return nullptr;
  }
  if (std::strcmp(created->GetCreateStruct()->m_ClassName, name) != 0) {
    std::fprintf(stderr, "%s made an object of class %s\n", name,
                 created->GetCreateStruct()->m_ClassName);
    ++g_Failures;
  }
  auto* const counted = orvan::KindCast<orvan::cl_RootRef>(created);
  if (!counted) {
    std::fprintf(stderr, "%s is not a cl_RootRef\n", name);
    ++g_Failures;
    delete created;
  }
  return counted;
}

}  // namespace

int main() {
  orvan::cl_SmartPointer<orvan::cl_RootRef> item = Create("cl_Item");
  if (item && !orvan::KindCast<orvan::kernel::cl_Serializeable>(item)) {
    std::fputs("cl_Item is not a cl_Serializeable\n", stderr);
    ++g_Failures;
  }
  orvan::cl_SmartPointer<orvan::cl_RootRef> door = Create("cl_Door");
  item = nullptr;
  door = nullptr;
  orvan::cl_ClassRegistrar::CleanUp();
  return g_Failures == 0 ? 0 : 1;
}
