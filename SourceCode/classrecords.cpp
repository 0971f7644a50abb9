// The class records of this library, defined in one place in the order of
// their registration IDs (see classrecords_p.h). Each is constant-initialised,
// so it is complete before any static initialiser of any module runs.
#include "classrecords_p.h"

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
#include "memory/MemDump.h"
#include "memory/memblock.h"

namespace orvan {

constinit st_ObjectCreateStruct kernel::cl_MemBlock::m_cs(
    st_LibraryRecord{}, "cl_MemBlock", &kernel::cl_MemBlock::CreateInstance, &cl_Root::m_cs, 0);
// Only ever made through GetInstance: creating it by name yields a plain root.
constinit st_ObjectCreateStruct cl_MemDump::m_cs(st_LibraryRecord{}, "cl_MemDump",
                                                 &cl_Root::CreateInstance, &cl_Root::m_cs, 0);
constinit st_ObjectCreateStruct kernel::cl_Core::m_cs(
    st_LibraryRecord{}, "cl_Core", &kernel::cl_Core::CreateInstance, &cl_Root::m_cs, 0);
constinit st_ObjectCreateStruct kernel::cl_CoreNode::m_cs(
    st_LibraryRecord{}, "cl_CoreNode", &kernel::cl_CoreNode::CreateInstance,
    &kernel::cl_PropertyHolder::m_cs, 0);
// Abstract: data streams come from the host.
constinit st_ObjectCreateStruct kernel::i_DataStream::m_cs(st_LibraryRecord{}, "i_DataStream",
                                                           nullptr, &cl_RootRef::m_cs, 0);
constinit st_ObjectCreateStruct kernel::cl_Serializeable::m_cs(
    st_LibraryRecord{}, "cl_Serializeable", &kernel::cl_Serializeable::CreateInstance,
    &cl_RootRef::m_cs, 0);
constinit st_ObjectCreateStruct kernel::cl_SerializeStream::m_cs(
    st_LibraryRecord{}, "cl_SerializeStream", &kernel::cl_SerializeStream::CreateInstance,
    &kernel::cl_PropertyHolder::m_cs, 0);
constinit st_ObjectCreateStruct kernel::cl_FloatArrayProperty::m_cs(
    st_LibraryRecord{}, "cl_FloatArrayProperty", &kernel::cl_FloatArrayProperty::CreateInstance,
    &kernel::cl_Property::m_cs, 0);
constinit st_ObjectCreateStruct kernel::cl_StringArrayProperty::m_cs(
    st_LibraryRecord{}, "cl_StringArrayProperty", &kernel::cl_StringArrayProperty::CreateInstance,
    &kernel::cl_Property::m_cs, 0);
constinit st_ObjectCreateStruct kernel::cl_GraphProperty::m_cs(
    st_LibraryRecord{}, "cl_GraphProperty", &kernel::cl_GraphProperty::CreateInstance,
    &kernel::cl_Property::m_cs, 0);
constinit st_ObjectCreateStruct kernel::cl_PropertyID::m_cs(
    st_LibraryRecord{}, "cl_PropertyID", &kernel::cl_PropertyID::CreateInstance,
    &kernel::cl_Serializeable::m_cs, 0);
constinit st_ObjectCreateStruct kernel::cl_Property::m_cs(
    st_LibraryRecord{}, "cl_Property", &kernel::cl_Property::CreateInstance,
    &kernel::cl_Serializeable::m_cs, 0);
constinit st_ObjectCreateStruct kernel::cl_IntProperty::m_cs(
    st_LibraryRecord{}, "cl_IntProperty", &kernel::cl_IntProperty::CreateInstance,
    &kernel::cl_Property::m_cs, 0);
constinit st_ObjectCreateStruct kernel::cl_FloatProperty::m_cs(
    st_LibraryRecord{}, "cl_FloatProperty", &kernel::cl_FloatProperty::CreateInstance,
    &kernel::cl_Property::m_cs, 0);
constinit st_ObjectCreateStruct kernel::cl_BoolProperty::m_cs(
    st_LibraryRecord{}, "cl_BoolProperty", &kernel::cl_BoolProperty::CreateInstance,
    &kernel::cl_Property::m_cs, 0);
constinit st_ObjectCreateStruct kernel::cl_StringProperty::m_cs(
    st_LibraryRecord{}, "cl_StringProperty", &kernel::cl_StringProperty::CreateInstance,
    &kernel::cl_Property::m_cs, 0);
constinit st_ObjectCreateStruct kernel::cl_UnicodeStringProperty::m_cs(
    st_LibraryRecord{}, "cl_UnicodeStringProperty",
    &kernel::cl_UnicodeStringProperty::CreateInstance, &kernel::cl_Property::m_cs, 0);
constinit st_ObjectCreateStruct kernel::cl_BlobProperty::m_cs(
    st_LibraryRecord{}, "cl_BlobProperty", &kernel::cl_BlobProperty::CreateInstance,
    &kernel::cl_Property::m_cs, 0);
constinit st_ObjectCreateStruct kernel::cl_PropMapProperty::m_cs(
    st_LibraryRecord{}, "cl_PropMapProperty", &kernel::cl_PropMapProperty::CreateInstance,
    &kernel::cl_Property::m_cs, 0);
constinit st_ObjectCreateStruct kernel::cl_PropertyMap::m_cs(
    st_LibraryRecord{}, "cl_PropertyMap", &kernel::cl_PropertyMap::CreateInstance,
    &kernel::cl_Serializeable::m_cs, 0);
constinit st_ObjectCreateStruct kernel::cl_PropertyHolder::m_cs(
    st_LibraryRecord{}, "cl_PropertyHolder", &kernel::cl_PropertyHolder::CreateInstance,
    &kernel::cl_Serializeable::m_cs, 0);
constinit st_ObjectCreateStruct kernel::cl_PropTempHolder::m_cs(
    st_LibraryRecord{}, "cl_PropTempHolder", &kernel::cl_PropTempHolder::CreateInstance,
    &kernel::cl_PropertyHolder::m_cs, 0);
constinit st_ObjectCreateStruct kernel::cl_Int32MemberProperty::m_cs(
    st_LibraryRecord{}, "cl_Int32MemberProperty", &kernel::cl_Int32MemberProperty::CreateInstance,
    &kernel::cl_Property::m_cs, 0);
constinit st_ObjectCreateStruct kernel::cl_BoolMemberProperty::m_cs(
    st_LibraryRecord{}, "cl_BoolMemberProperty", &kernel::cl_BoolMemberProperty::CreateInstance,
    &kernel::cl_Property::m_cs, 0);
constinit st_ObjectCreateStruct kernel::cl_StringMemberProperty::m_cs(
    st_LibraryRecord{}, "cl_StringMemberProperty",
    &kernel::cl_StringMemberProperty::CreateInstance, &kernel::cl_Property::m_cs, 0);
constinit st_ObjectCreateStruct kernel::cl_UnicodeStringMemberProperty::m_cs(
    st_LibraryRecord{}, "cl_UnicodeStringMemberProperty",
    &kernel::cl_UnicodeStringMemberProperty::CreateInstance, &kernel::cl_Property::m_cs, 0);
// Version 1: the class writes its version into its own stored form as well.
constinit st_ObjectCreateStruct kernel::cl_FunctionMemberProperty::m_cs(
    st_LibraryRecord{}, "cl_FunctionMemberProperty",
    &kernel::cl_FunctionMemberProperty::CreateInstance, &kernel::cl_Property::m_cs,
    kernel::cl_FunctionMemberProperty::kClassVersion);
// Children come before their parents; the roots of the hierarchy come last.
constinit st_ObjectCreateStruct cl_Root::m_cs(st_LibraryRecord{}, "cl_Root",
                                              &cl_Root::CreateInstance, nullptr, 0);
constinit st_ObjectCreateStruct cl_RootRef::m_cs(st_LibraryRecord{}, "cl_RootRef",
                                                 &cl_RootRef::CreateInstance, &cl_Root::m_cs, 0);

namespace detail {

void LoadLibraryRecords(void (*file)(st_ObjectCreateStruct* record)) {
  file(&kernel::cl_MemBlock::m_cs);
  file(&cl_MemDump::m_cs);
  file(&kernel::cl_Core::m_cs);
  file(&kernel::cl_CoreNode::m_cs);
  file(&kernel::i_DataStream::m_cs);
  file(&kernel::cl_Serializeable::m_cs);
  file(&kernel::cl_SerializeStream::m_cs);
  file(&kernel::cl_FloatArrayProperty::m_cs);
  file(&kernel::cl_StringArrayProperty::m_cs);
  file(&kernel::cl_GraphProperty::m_cs);
  file(&kernel::cl_PropertyID::m_cs);
  file(&kernel::cl_Property::m_cs);
  file(&kernel::cl_IntProperty::m_cs);
  file(&kernel::cl_FloatProperty::m_cs);
  file(&kernel::cl_BoolProperty::m_cs);
  file(&kernel::cl_StringProperty::m_cs);
  file(&kernel::cl_UnicodeStringProperty::m_cs);
  file(&kernel::cl_BlobProperty::m_cs);
  file(&kernel::cl_PropMapProperty::m_cs);
  file(&kernel::cl_PropertyMap::m_cs);
  file(&kernel::cl_PropertyHolder::m_cs);
  file(&kernel::cl_PropTempHolder::m_cs);
  file(&kernel::cl_Int32MemberProperty::m_cs);
  file(&kernel::cl_BoolMemberProperty::m_cs);
  file(&kernel::cl_StringMemberProperty::m_cs);
  file(&kernel::cl_UnicodeStringMemberProperty::m_cs);
  file(&kernel::cl_FunctionMemberProperty::m_cs);
  file(&cl_Root::m_cs);
  file(&cl_RootRef::m_cs);
}

}  // namespace detail
}  // namespace orvan
