#include "streams/MemStream.h"

#include "KeepAlive.h"

// Every user of orvan::streams compiles a reference to this anchor
// (RegistrationAnchor.cpp), which keeps this object file, and with it the
// registration of cl_MemStream, in programs that never name the class.
ORVAN_KEEP_ALIVE_EXPORTED_ANCHOR(orvan_streams, ORVAN_STREAMS_EXPORT);

// The anchor's earlier name, which programs linked with the pkg-config flags
// of earlier releases (-Wl,--undefined=orvan_streams_link_anchor) or built
// with their RegistrationAnchor.cpp still refer to. Defined in this same
// object file, it keeps the registration just as the anchor does.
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
