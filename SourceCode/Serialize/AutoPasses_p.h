// The automatic-member pass overrides of a library class that registers
// members of its own (private to the library). Each pass runs the base
// class's pass first, since base members come first in the stream, and then
// the class's own list; a failing member never stops a pass, so the result
// is that of the class's own list.
#pragma once

#include "Serialize/Serialize.h"

// Defines Class::AutoCollectObjects, AutoSave, AutoLoad and AutoLinkObjects;
// the class declares them as overrides.
#define ORVAN_DEFINE_AUTO_PASSES(Class, Base)         \
  ORVAN_DEFINE_AUTO_PASS(Class, Base, CollectObjects) \
  ORVAN_DEFINE_AUTO_PASS(Class, Base, Save)           \
  ORVAN_DEFINE_AUTO_PASS(Class, Base, Load)           \
  ORVAN_DEFINE_AUTO_PASS(Class, Base, LinkObjects)

// One of them: `Pass` is the name after Auto and DoAuto.
#define ORVAN_DEFINE_AUTO_PASS(Class, Base, Pass)      \
  bool Class::Auto##Pass(cl_SerializeStream& stream) { \
    Base::Auto##Pass(stream);                          \
    return DoAuto##Pass(stream, &m_cs);                \
  }
