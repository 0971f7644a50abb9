#include "streams/MemStream.h"

// Every user of orvan::streams compiles a reference to this symbol
// (RegistrationAnchor.cpp), which keeps this object file, and with it the
// registration of cl_MemStream, in programs that never name the class.
extern "C" ORVAN_STREAMS_EXPORT void orvan_streams_link_anchor();
extern "C" void orvan_streams_link_anchor() {}

namespace orvan::kernel {

// Its parent in the registry is i_DataStream: cl_MemoryDataStream has no
// record, so the class looks to the registry as it always has.
st_ObjectCreateStruct cl_MemStream::m_cs("cl_MemStream", &cl_MemStream::CreateInstance,
                                         &i_DataStream::m_cs, 0);

cl_Root* cl_MemStream::CreateInstance() { return new cl_MemStream; }

cl_MemStream::cl_MemStream() = default;

cl_MemStream::~cl_MemStream() = default;

st_ObjectCreateStruct const* cl_MemStream::GetCreateStruct() const { return &m_cs; }

char const* cl_MemStream::NameOfClass() const { return "cl_MemStream"; }

char const* cl_MemStream::NameOfBaseClass() const { return "i_DataStream"; }

}  // namespace orvan::kernel
