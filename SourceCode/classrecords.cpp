// The class records of this library, defined in one place in the order of
// their registration IDs (see classrecords_p.h). Each is constant-initialised,
// so it is complete before any static initialiser of any module runs.
//
// Between two of the records stands the crash reporter's static object: its
// construction while the library loads installs the crash hook, so that a
// host which never calls InitLib is covered as well; it is destroyed at the
// same place in the reverse order when the library is unloaded (or the
// program ends, for a static build of the library, whose hosts get it with
// the registry they use). It is not an object of the registry, so the first
// object made after loading still has object ID 1.
#include "Core/Core.h"
#include "Core/CoreNode.h"
#include "Property/ArrayProperty.h"
#include "Property/GraphProperty.h"
#include "Property/PropMapProperty.h"
#include "Property/Property.h"
#include "Property/PropertyHolder.h"
#include "Property/PropertyMap.h"
#include "Property/PropertyMember.h"
#include "Property/ScalarProperty.h"
#include "RefBase.h"
#include "Serialize/DataStream.h"
#include "Serialize/Serialize.h"
#include "Serialize/SerializeStream.h"
#include "classrecords_p.h"
#include "diagnostics/CrashReport_p.h"
#include "memory/MemDump.h"
#include "memory/memblock.h"

#include <iterator>

namespace orvan {

// Every record of the library, in the order of its registration ID: class,
// name, create function, parent record, class version. A class joins the
// list at its fixed place, and the order never changes. STEP marks the other
// static objects of the load at their place in it; they take no ID.
#define ORVAN_LIBRARY_RECORDS(RECORD, STEP)                                                        \
  RECORD(kernel::cl_MemBlock, "cl_MemBlock", &kernel::cl_MemBlock::CreateInstance, &cl_Root::m_cs, \
         0)                                                                                        \
  /* Only ever made through GetInstance: creating it by name yields a plain root. */               \
  RECORD(cl_MemDump, "cl_MemDump", &cl_Root::CreateInstance, &cl_Root::m_cs, 0)                    \
  STEP(kernel::detail::cl_LoadTimeReporter, g_LoadTimeReporter)                                    \
  RECORD(kernel::cl_Core, "cl_Core", &kernel::cl_Core::CreateInstance, &cl_Root::m_cs, 0)          \
  RECORD(kernel::cl_CoreNode, "cl_CoreNode", &kernel::cl_CoreNode::CreateInstance,                 \
         &kernel::cl_PropertyHolder::m_cs, 0)                                                      \
  /* Abstract: data streams come from the host. */                                                 \
  RECORD(kernel::i_DataStream, "i_DataStream", nullptr, &cl_RootRef::m_cs, 0)                      \
  RECORD(kernel::cl_Serializeable, "cl_Serializeable", &kernel::cl_Serializeable::CreateInstance,  \
         &cl_RootRef::m_cs, 0)                                                                     \
  RECORD(kernel::cl_SerializeStream, "cl_SerializeStream",                                         \
         &kernel::cl_SerializeStream::CreateInstance, &kernel::cl_PropertyHolder::m_cs, 0)         \
  RECORD(kernel::cl_FloatArrayProperty, "cl_FloatArrayProperty",                                   \
         &kernel::cl_FloatArrayProperty::CreateInstance, &kernel::cl_Property::m_cs, 0)            \
  RECORD(kernel::cl_StringArrayProperty, "cl_StringArrayProperty",                                 \
         &kernel::cl_StringArrayProperty::CreateInstance, &kernel::cl_Property::m_cs, 0)           \
  RECORD(kernel::cl_GraphProperty, "cl_GraphProperty", &kernel::cl_GraphProperty::CreateInstance,  \
         &kernel::cl_Property::m_cs, 0)                                                            \
  RECORD(kernel::cl_PropertyID, "cl_PropertyID", &kernel::cl_PropertyID::CreateInstance,           \
         &kernel::cl_Serializeable::m_cs, 0)                                                       \
  RECORD(kernel::cl_Property, "cl_Property", &kernel::cl_Property::CreateInstance,                 \
         &kernel::cl_Serializeable::m_cs, 0)                                                       \
  RECORD(kernel::cl_IntProperty, "cl_IntProperty", &kernel::cl_IntProperty::CreateInstance,        \
         &kernel::cl_Property::m_cs, 0)                                                            \
  RECORD(kernel::cl_FloatProperty, "cl_FloatProperty", &kernel::cl_FloatProperty::CreateInstance,  \
         &kernel::cl_Property::m_cs, 0)                                                            \
  RECORD(kernel::cl_BoolProperty, "cl_BoolProperty", &kernel::cl_BoolProperty::CreateInstance,     \
         &kernel::cl_Property::m_cs, 0)                                                            \
  RECORD(kernel::cl_StringProperty, "cl_StringProperty",                                           \
         &kernel::cl_StringProperty::CreateInstance, &kernel::cl_Property::m_cs, 0)                \
  RECORD(kernel::cl_UnicodeStringProperty, "cl_UnicodeStringProperty",                             \
         &kernel::cl_UnicodeStringProperty::CreateInstance, &kernel::cl_Property::m_cs, 0)         \
  RECORD(kernel::cl_BlobProperty, "cl_BlobProperty", &kernel::cl_BlobProperty::CreateInstance,     \
         &kernel::cl_Property::m_cs, 0)                                                            \
  RECORD(kernel::cl_PropMapProperty, "cl_PropMapProperty",                                         \
         &kernel::cl_PropMapProperty::CreateInstance, &kernel::cl_Property::m_cs, 0)               \
  RECORD(kernel::cl_PropertyMap, "cl_PropertyMap", &kernel::cl_PropertyMap::CreateInstance,        \
         &kernel::cl_Serializeable::m_cs, 0)                                                       \
  RECORD(kernel::cl_PropertyHolder, "cl_PropertyHolder",                                           \
         &kernel::cl_PropertyHolder::CreateInstance, &kernel::cl_Serializeable::m_cs, 0)           \
  RECORD(kernel::cl_PropTempHolder, "cl_PropTempHolder",                                           \
         &kernel::cl_PropTempHolder::CreateInstance, &kernel::cl_PropertyHolder::m_cs, 0)          \
  RECORD(kernel::cl_Int32MemberProperty, "cl_Int32MemberProperty",                                 \
         &kernel::cl_Int32MemberProperty::CreateInstance, &kernel::cl_Property::m_cs, 0)           \
  RECORD(kernel::cl_BoolMemberProperty, "cl_BoolMemberProperty",                                   \
         &kernel::cl_BoolMemberProperty::CreateInstance, &kernel::cl_Property::m_cs, 0)            \
  RECORD(kernel::cl_StringMemberProperty, "cl_StringMemberProperty",                               \
         &kernel::cl_StringMemberProperty::CreateInstance, &kernel::cl_Property::m_cs, 0)          \
  RECORD(kernel::cl_UnicodeStringMemberProperty, "cl_UnicodeStringMemberProperty",                 \
         &kernel::cl_UnicodeStringMemberProperty::CreateInstance, &kernel::cl_Property::m_cs, 0)   \
  /* Version 1: the class writes its version into its own stored form as well. */                  \
  RECORD(kernel::cl_FunctionMemberProperty, "cl_FunctionMemberProperty",                           \
         &kernel::cl_FunctionMemberProperty::CreateInstance, &kernel::cl_Property::m_cs,           \
         kernel::cl_FunctionMemberProperty::kClassVersion)                                         \
  /* Children come before their parents; the roots of the hierarchy come last of the first 29. */  \
  RECORD(cl_Root, "cl_Root", &cl_Root::CreateInstance, nullptr, 0)                                 \
  RECORD(cl_RootRef, "cl_RootRef", &cl_RootRef::CreateInstance, &cl_Root::m_cs, 0)                 \
  /* A record added later goes here, after the roots, so that no ID moves. */                      \
  /* end of the list */

// A save orders its class table by the addresses of the class records. GCC
// lays out a file's variables in reverse when it optimises; kept in the order
// of their definitions, the records give one graph the same bytes from a debug
// and from a release build.
#if defined(__GNUC__) && !defined(__clang__)
#define ORVAN_RECORD_IN_ORDER __attribute__((no_reorder))
#else
#define ORVAN_RECORD_IN_ORDER
#endif
#define ORVAN_DEFINE_RECORD(Class, Name, Create, Parent, Version)    \
  ORVAN_RECORD_IN_ORDER constinit st_ObjectCreateStruct Class::m_cs( \
      st_LibraryRecord{}, Name, Create, Parent, Version, &typeid(Class));
// Dynamically initialised, in the order of this file: after every record.
#define ORVAN_DEFINE_STEP(Class, Object) \
  namespace detail {                     \
  static Class Object;                   \
  }
ORVAN_LIBRARY_RECORDS(ORVAN_DEFINE_RECORD, ORVAN_DEFINE_STEP)
#undef ORVAN_DEFINE_STEP
#undef ORVAN_DEFINE_RECORD

namespace detail {
namespace {

#define ORVAN_RECORD_ADDRESS(Class, ...) &Class::m_cs,
#define ORVAN_NO_ADDRESS(...)
constinit st_ObjectCreateStruct* const kLibraryRecords[] = {
    ORVAN_LIBRARY_RECORDS(ORVAN_RECORD_ADDRESS, ORVAN_NO_ADDRESS)};
#undef ORVAN_NO_ADDRESS
#undef ORVAN_RECORD_ADDRESS

// Stored streams name classes by these IDs: the table only ever grows at its end.
static_assert(std::size(kLibraryRecords) == kLibraryRecordCount,
              "the library's registration IDs are 0 to kLibraryRecordCount - 1");

}  // namespace

void LoadLibraryRecords(void (*file)(st_ObjectCreateStruct* record)) {
  for (st_ObjectCreateStruct* record : kLibraryRecords) file(record);
}

}  // namespace detail
}  // namespace orvan
