// cl_MemStream: the library's memory data stream under the registered name
// "cl_MemStream".
//
// Everything it does is cl_MemoryDataStream's (Serialize/MemoryDataStream.h):
// it starts empty, grows as it is written, keeps every byte until it is
// destroyed or given new content with SetData, and reads back from the
// position set by Seek. What this class adds is the record: it is registered
// as "cl_MemStream" (parent i_DataStream) when this library is loaded, so code
// that only knows the name can create one with cl_ClassRegistrar::CreateObject,
// as the serialize stream does for a compressed body. The byte layout of every
// typed operation is listed in streams/README.md; it is the same as
// cl_FileStream's.
//
//   cl_MemStream stream;
//   stream.WriteInt(0);                // a placeholder ...
//   stream.WriteCString("cl_Door");
//   int const end = stream.Tell();
//   stream.Seek(0);
//   stream.WriteInt(end);              // ... patched in place
//
// Not copyable. Like every data stream, used by one thread at a time.
#pragma once

#include "Serialize/MemoryDataStream.h"
#include "orvan_streams_export.h"

namespace orvan::kernel {

class ORVAN_STREAMS_EXPORT cl_MemStream : public cl_MemoryDataStream {
 public:
  static st_ObjectCreateStruct m_cs;
  static cl_Root* CreateInstance();

  cl_MemStream();
  ~cl_MemStream() override;

  st_ObjectCreateStruct const* GetCreateStruct() const override;
  char const* NameOfClass() const override;
  char const* NameOfBaseClass() const override;
};

}  // namespace orvan::kernel
