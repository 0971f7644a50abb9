// A small host of the kernel: classes registered by a "game module", objects
// created by class name, kind tests and casts, reference counting with smart
// pointers, a weak pointer cleared by its object's death, the holder tracer,
// and the class registry as the serializer sees it.
#include "Kernel.h"

#include <cstdio>

using namespace orvan;

namespace game {

// An abstract interface, an implementation and a deeper specialisation, each
// declared with one line in the class and one beside it.
class i_Actor : public cl_RootRef {
  ORVAN_ABSTRACT_CLASS(i_Actor, cl_RootRef)
  virtual char const* Greeting() const = 0;
};
ORVAN_DEFINE_ABSTRACT_CLASS(i_Actor, cl_RootRef, 0);

class cl_Soldier : public i_Actor {
  ORVAN_CLASS(cl_Soldier, i_Actor)
  char const* GetName(bool) const override { return "soldier"; }
  char const* Greeting() const override { return "Reporting for duty."; }
};
ORVAN_DEFINE_CLASS(cl_Soldier, i_Actor, 0);

class cl_Sergeant : public cl_Soldier {
  ORVAN_CLASS(cl_Sergeant, cl_Soldier)
  char const* GetName(bool) const override { return "sergeant"; }
  char const* Greeting() const override { return "Fall in!"; }

  cl_SmartPointer<i_Actor> m_spFollower;
};
ORVAN_DEFINE_CLASS(cl_Sergeant, cl_Soldier, 1);

}  // namespace game

int main() {
  std::printf("== Creating objects by class name\n");
  cl_SmartPointer<game::i_Actor> soldier(
      KindCast<game::i_Actor>(cl_ClassRegistrar::CreateObject("cl_Soldier")));
  std::printf("CreateObject(\"cl_Soldier\") -> %s, OID %u: \"%s\"\n",
              soldier->GetCreateStruct()->m_ClassName, soldier->GetOID(), soldier->Greeting());
  std::printf("CreateObject(\"i_Actor\") -> %p (abstract: no create function)\n",
              static_cast<void*>(cl_ClassRegistrar::CreateObject("i_Actor")));
  cl_SmartPointer<game::i_Actor> deepest(
      KindCast<game::i_Actor>(cl_ClassRegistrar::CreateInterface("i_Actor")));
  std::printf("CreateInterface(\"i_Actor\") -> %s: \"%s\"\n",
              deepest->GetCreateStruct()->m_ClassName, deepest->Greeting());

  std::printf("\n== Kind tests and casts\n");
  cl_Root* asRoot = deepest;
  std::printf("sergeant IsKindOf cl_Soldier: %s\n",
              cl_Root::IsKindOf(asRoot->GetCreateStruct(), &game::cl_Soldier::m_cs) ? "yes" : "no");
  std::printf("soldier KindCast to cl_Sergeant: %p\n",
              static_cast<void*>(KindCast<game::cl_Sergeant>(soldier)));
  auto* sergeant = KindCast<game::cl_Sergeant>(asRoot);
  std::printf("sergeant KindCast to cl_Sergeant: %s\n", sergeant ? "ok" : "null");

  std::printf("\n== Reference counting\n");
  std::printf("soldier: %d reference(s)\n", soldier->GetRefCnt());
  sergeant->m_spFollower = soldier;
  std::printf("after the sergeant takes the soldier as follower: %d reference(s)\n",
              soldier->GetRefCnt());
  std::printf("who holds the soldier:\n%s\n", soldier->TraceSmartpointer());

  std::printf("\n== A weak pointer is cleared by the object's death\n");
  cl_WeakPointer<game::i_Actor> watcher(soldier);
  std::printf("weak pointer before: %p\n", static_cast<void*>(watcher.Get()));
  sergeant->m_spFollower = nullptr;
  soldier = nullptr;
  std::printf("weak pointer after the last reference went: %p\n",
              static_cast<void*>(watcher.Get()));

  std::printf("\n== The class registry (ascending name hash)\n");
  std::printf("%4s  %-14s %-14s %7s %10s\n", "ID", "class", "parent", "version", "hash");
  for (int i = 0; i < cl_ClassRegistrar::GetClassCount(); ++i) {
    st_ObjectCreateStruct const* record = cl_ClassRegistrar::GetCreateStruct(i);
    std::printf("%4u  %-14s %-14s %7u %10u%s\n", record->m_RegistrationID, record->m_ClassName,
                record->m_pParentStruct ? record->m_pParentStruct->m_ClassName : "-",
                record->m_Version, st_ObjectCreateStruct::GetClassNameHash(record->m_ClassName),
                record->m_pCreateFunc ? "" : "  (abstract)");
  }
  return 0;
}
