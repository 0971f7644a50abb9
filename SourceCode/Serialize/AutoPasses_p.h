// The automatic-member pass overrides of a library class that registers
// members of its own (private to the library). Each pass runs the base
// class's pass first, since base members come first in the stream, and then
// the class's own list; a failing member never stops a pass, so the result
// is that of the class's own list.
#pragma once

#include "Serialize/Serialize.h"

// Defines Class::AutoCollectObjects, AutoSave, AutoLoad and AutoLinkObjects;
// the class declares them as overrides.
#define ORVAN_DEFINE_AUTO_PASSES(Class, Base)                  \
  bool Class::AutoCollectObjects(cl_SerializeStream& stream) { \
    Base::AutoCollectObjects(stream);                          \
    return DoAutoCollectObjects(stream, &m_cs);                \
  }                                                            \
  bool Class::AutoSave(cl_SerializeStream& stream) {           \
    Base::AutoSave(stream);                                    \
    return DoAutoSave(stream, &m_cs);                          \
  }                                                            \
  bool Class::AutoLoad(cl_SerializeStream& stream) {           \
    Base::AutoLoad(stream);                                    \
    return DoAutoLoad(stream, &m_cs);                          \
  }                                                            \
  bool Class::AutoLinkObjects(cl_SerializeStream& stream) {    \
    Base::AutoLinkObjects(stream);                             \
    return DoAutoLinkObjects(stream, &m_cs);                   \
  }
