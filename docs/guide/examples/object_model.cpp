// Classes of the registry, creation by name, kind casts and reference counting.
#include "Kernel.h"

#include <cstdio>

using namespace orvan;
using namespace orvan::kernel;

// An abstract base: registered, but it cannot be created by name.
class cl_Vehicle : public cl_RootRef {
  ORVAN_ABSTRACT_CLASS(cl_Vehicle, cl_RootRef)
  virtual int Wheels() const = 0;
};
ORVAN_DEFINE_ABSTRACT_CLASS(cl_Vehicle, cl_RootRef, 0);

class cl_Cart : public cl_Vehicle {
  ORVAN_CLASS(cl_Cart, cl_Vehicle)
  int Wheels() const override { return 2; }
};
ORVAN_DEFINE_CLASS(cl_Cart, cl_Vehicle, 3);  // class version 3

class cl_Horse : public cl_RootRef {
  ORVAN_CLASS(cl_Horse, cl_RootRef)
};
ORVAN_DEFINE_CLASS(cl_Horse, cl_RootRef, 0);

int main() {
  cl_Core core;
  InitLib(core);

  // The registry knows every class by name, from before main on.
  st_ObjectCreateStruct* record = cl_ClassRegistrar::FindCreateStruct("cl_Cart");
  std::printf("%s: parent %s, version %u\n", record->m_ClassName,
              record->m_pParentStruct->m_ClassName, record->m_Version);
  std::printf("create cl_Vehicle by name: %s\n",
              cl_ClassRegistrar::CreateObject("cl_Vehicle") ? "made" : "null (abstract)");

  {
    // CreateObject hands out count 0; the first smart pointer makes it 1.
    cl_SmartPointer<cl_Vehicle> vehicle =
        KindCast<cl_Vehicle>(cl_ClassRegistrar::CreateObject("cl_Cart"));
    std::printf("a %s with %d wheels, count %d\n", vehicle->GetCreateStruct()->m_ClassName,
                vehicle->Wheels(), vehicle->GetRefCnt());

    // Kind tests walk the parent records: no compiler type information.
    std::printf("cart is a cl_Vehicle: %d, exactly: %d, a cl_Horse: %d\n",
                cl_Root::IsKindOf(vehicle->GetCreateStruct(), &cl_Vehicle::m_cs),
                cl_Root::IsExactKindOf(vehicle->GetCreateStruct(), &cl_Vehicle::m_cs),
                KindCast<cl_Horse>(vehicle) != nullptr);
    cl_Root* root = vehicle;
    auto* cart = static_cast<cl_Cart*>(cl_Root::DynamicCast(root, &cl_Cart::m_cs));
    std::printf("DynamicCast to cl_Cart: %s\n", cart == root ? "the same object" : "null");

    cl_SmartPointer<cl_Vehicle> second = vehicle;
    cl_WeakPointer<cl_Vehicle> watcher = vehicle.Get();
    std::printf("two smart pointers: count %d, hard references %u\n", vehicle->GetRefCnt(),
                vehicle->GetHardRefCount());
    vehicle = nullptr;
    std::printf("one left: weak pointer %s\n", watcher.Get() ? "still set" : "null");
    second = nullptr;  // the last reference: the cart is deleted here
    std::printf("none left: weak pointer %s\n", watcher.Get() ? "still set" : "null");
  }

  ExitLib();  // empties the registry
  std::printf("after ExitLib, cl_Cart by name: %s\n",
              cl_ClassRegistrar::CreateObject("cl_Cart") ? "made" : "null");
  return 0;
}
