// The class records of this library, defined in one place in the order of
// their registration IDs (see classrecords_p.h). Each is constant-initialised,
// so it is complete before any static initialiser of any module runs.
#include "classrecords_p.h"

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
// Abstract: data streams come from the host.
constinit st_ObjectCreateStruct kernel::i_DataStream::m_cs(st_LibraryRecord{}, "i_DataStream",
                                                           nullptr, &cl_RootRef::m_cs, 0);
constinit st_ObjectCreateStruct kernel::cl_Serializeable::m_cs(
    st_LibraryRecord{}, "cl_Serializeable", &kernel::cl_Serializeable::CreateInstance,
    &cl_RootRef::m_cs, 0);
// Its parent becomes the property holder when that class arrives.
constinit st_ObjectCreateStruct kernel::cl_SerializeStream::m_cs(
    st_LibraryRecord{}, "cl_SerializeStream", &kernel::cl_SerializeStream::CreateInstance,
    &kernel::cl_Serializeable::m_cs, 0);
// Children come before their parents; the roots of the hierarchy come last.
constinit st_ObjectCreateStruct cl_Root::m_cs(st_LibraryRecord{}, "cl_Root",
                                              &cl_Root::CreateInstance, nullptr, 0);
constinit st_ObjectCreateStruct cl_RootRef::m_cs(st_LibraryRecord{}, "cl_RootRef",
                                                 &cl_RootRef::CreateInstance, &cl_Root::m_cs, 0);

namespace detail {

void LoadLibraryRecords(void (*file)(st_ObjectCreateStruct* record)) {
  file(&kernel::cl_MemBlock::m_cs);
  file(&cl_MemDump::m_cs);
  file(&kernel::i_DataStream::m_cs);
  file(&kernel::cl_Serializeable::m_cs);
  file(&kernel::cl_SerializeStream::m_cs);
  file(&cl_Root::m_cs);
  file(&cl_RootRef::m_cs);
}

}  // namespace detail
}  // namespace orvan
