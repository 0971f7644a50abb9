// cl_MemDump: the memory-report singleton. Its class record exists from the
// start so that the registration IDs of the library's classes keep their order;
// creating "cl_MemDump" by name yields a plain cl_Root.
#pragma once

#include "base.h"

namespace orvan {

class ORVAN_KERNEL_EXPORT cl_MemDump : public cl_Root {
 public:
  static st_ObjectCreateStruct m_cs;

  st_ObjectCreateStruct const* GetCreateStruct() const override { return &m_cs; }

 protected:
  cl_MemDump() = default;
};

}  // namespace orvan
