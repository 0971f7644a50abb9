// Declaring a serializeable class with automatic members in two lines.
//
//   class cl_Player : public cl_CoreNode {
//     ORVAN_SERIAL_CLASS(cl_Player, cl_CoreNode)
//     int m_Level = 1;
//     std::string m_Nick;
//     cl_SmartPointer<cl_Item> m_spWeapon;
//   };
//
//   // In the source, in the class's namespace:
//   ORVAN_DEFINE_SERIAL_CLASS(cl_Player, cl_CoreNode, 2,  // class version
//                             m_Level, m_Nick, m_spWeapon);
//
// ORVAN_SERIAL_CLASS declares what ORVAN_CLASS declares (base.h) and the
// overrides of InitAutoSerialize and the four automatic passes; the class's
// access is public after it. ORVAN_DEFINE_SERIAL_CLASS defines the record
// under the class's own name and those overrides: the listed members, in the
// listed order, after every member of the parent classes. Any member that
// RegisterAutoSerializeable takes can be listed (plain data, cl_String,
// embedded serializeable objects, smart pointers, and the standard types of
// Serialize/StdMembers.h); a member of another type does not compile. A class
// with no members of its own lists none.
//
// The traps of the hand-written form cannot happen here: a class always
// answers its own record, its list is built once under its own flag, and the
// passes always run the parent's part first.
#pragma once

#include "Serialize/Serialize.h"
#include "Serialize/SerializeStream.h"

// ORVAN_FOR_EACH(macro, a, b, c) expands to macro(a) macro(b) macro(c), for up
// to 256 arguments.
#define ORVAN_DETAIL_PARENS ()
#define ORVAN_DETAIL_EXPAND(...) \
  ORVAN_DETAIL_EXPAND3(          \
      ORVAN_DETAIL_EXPAND3(ORVAN_DETAIL_EXPAND3(ORVAN_DETAIL_EXPAND3(__VA_ARGS__))))
#define ORVAN_DETAIL_EXPAND3(...) \
  ORVAN_DETAIL_EXPAND2(           \
      ORVAN_DETAIL_EXPAND2(ORVAN_DETAIL_EXPAND2(ORVAN_DETAIL_EXPAND2(__VA_ARGS__))))
#define ORVAN_DETAIL_EXPAND2(...) \
  ORVAN_DETAIL_EXPAND1(           \
      ORVAN_DETAIL_EXPAND1(ORVAN_DETAIL_EXPAND1(ORVAN_DETAIL_EXPAND1(__VA_ARGS__))))
#define ORVAN_DETAIL_EXPAND1(...) __VA_ARGS__
#define ORVAN_FOR_EACH(macro, ...) \
  __VA_OPT__(ORVAN_DETAIL_EXPAND(ORVAN_DETAIL_FOR_EACH_STEP(macro, __VA_ARGS__)))
#define ORVAN_DETAIL_FOR_EACH_STEP(macro, first, ...) \
  macro(first) __VA_OPT__(ORVAN_DETAIL_FOR_EACH_AGAIN ORVAN_DETAIL_PARENS(macro, __VA_ARGS__))
#define ORVAN_DETAIL_FOR_EACH_AGAIN() ORVAN_DETAIL_FOR_EACH_STEP

#define ORVAN_DETAIL_SERIAL_DECLARATIONS                                         \
 protected:                                                                      \
  void InitAutoSerialize() override;                                             \
  bool AutoCollectObjects(::orvan::kernel::cl_SerializeStream& stream) override; \
  bool AutoSave(::orvan::kernel::cl_SerializeStream& stream) override;           \
  bool AutoLoad(::orvan::kernel::cl_SerializeStream& stream) override;           \
  bool AutoLinkObjects(::orvan::kernel::cl_SerializeStream& stream) override;    \
                                                                                 \
 public:

#define ORVAN_SERIAL_CLASS(Class, Parent) \
  ORVAN_CLASS(Class, Parent)              \
  ORVAN_DETAIL_SERIAL_DECLARATIONS

#define ORVAN_ABSTRACT_SERIAL_CLASS(Class, Parent) \
  ORVAN_ABSTRACT_CLASS(Class, Parent)              \
  ORVAN_DETAIL_SERIAL_DECLARATIONS

#define ORVAN_DETAIL_REGISTER_MEMBER(member) RegisterAutoSerializeable(list, &member, #member);

// The four automatic passes of Class: each runs Parent's part first, then
// the class's own list. The library's own classes with hand-registered
// members use it as well.
#define ORVAN_DETAIL_AUTO_PASSES(Class, Parent)         \
  ORVAN_DETAIL_AUTO_PASS(Class, Parent, CollectObjects) \
  ORVAN_DETAIL_AUTO_PASS(Class, Parent, Save)           \
  ORVAN_DETAIL_AUTO_PASS(Class, Parent, Load)           \
  ORVAN_DETAIL_AUTO_PASS(Class, Parent, LinkObjects)

#define ORVAN_DETAIL_AUTO_PASS(Class, Parent, Pass)                     \
  bool Class::Auto##Pass(::orvan::kernel::cl_SerializeStream& stream) { \
    Parent::Auto##Pass(stream);                                         \
    return DoAuto##Pass(stream, &m_cs);                                 \
  }

#define ORVAN_DETAIL_SERIAL_DEFINITIONS(Class, Parent, ...)                 \
  void Class::InitAutoSerialize() {                                         \
    /* The library calls this under its lock until the record is marked. */ \
    static bool registered = false;                                         \
    if (registered) return;                                                 \
    Parent::InitAutoSerialize();                                            \
    registered = true;                                                      \
    [[maybe_unused]] auto& list = m_cs.m_AutoSerializeMembers;              \
    ORVAN_FOR_EACH(ORVAN_DETAIL_REGISTER_MEMBER, __VA_ARGS__)               \
  }                                                                         \
  ORVAN_DETAIL_AUTO_PASSES(Class, Parent)                                   \
  static_assert(true, "")

#define ORVAN_DEFINE_SERIAL_CLASS(Class, Parent, Version, ...) \
  ORVAN_DEFINE_CLASS(Class, Parent, Version);                  \
  ORVAN_DETAIL_SERIAL_DEFINITIONS(Class, Parent, __VA_ARGS__)

#define ORVAN_DEFINE_ABSTRACT_SERIAL_CLASS(Class, Parent, Version, ...) \
  ORVAN_DEFINE_ABSTRACT_CLASS(Class, Parent, Version);                  \
  ORVAN_DETAIL_SERIAL_DEFINITIONS(Class, Parent, __VA_ARGS__)
