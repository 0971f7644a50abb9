// A process in which only the library itself has registered classes and made
// objects: object IDs count from 1, and the registry holds exactly the
// library's own table.
#include "RefBase.h"
#include "base.h"

#include <cstdio>
#include <cstring>

namespace {

int g_Failures = 0;

void Check(bool ok, char const* what) {
  if (!ok) {
    std::fprintf(stderr, "failed: %s\n", what);
    ++g_Failures;
  }
}

}  // namespace

int main() {
  orvan::cl_Root first;
  orvan::cl_Root second;
  Check(first.GetOID() == 1 && second.GetOID() == 2, "the first object IDs are 1 and 2");

  using orvan::cl_ClassRegistrar;
  Check(cl_ClassRegistrar::GetClassCount() == 29, "29 library classes");
  Check(cl_ClassRegistrar::FindCreateStruct("cl_RootRef") == &orvan::cl_RootRef::m_cs,
        "cl_RootRef is found by name");
  Check(orvan::cl_RootRef::m_cs.m_RegistrationID == 28, "cl_RootRef has ID 28");
  Check(cl_ClassRegistrar::GetCreateStructByID(28) == &orvan::cl_RootRef::m_cs,
        "ID 28 is cl_RootRef");
  Check(cl_ClassRegistrar::GetCreateStructByID(29) == nullptr, "no ID 29");
  auto const* smallest = cl_ClassRegistrar::GetCreateStruct(0);
  Check(smallest && std::strcmp(smallest->m_ClassName, "cl_Core") == 0,
        "cl_Core has the smallest hash");
  Check(cl_ClassRegistrar::CreateObject("i_DataStream") == nullptr, "i_DataStream is abstract");
  Check(cl_ClassRegistrar::FindInterfaceCreateStruct("i_DataStream") == nullptr,
        "nothing implements i_DataStream");
  return g_Failures == 0 ? 0 : 1;
}
