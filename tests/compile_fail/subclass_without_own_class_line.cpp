// Must not compile: the subclass lacks its own ORVAN_SERIAL_CLASS line, so
// without the check it would register, save and cast as its parent.
#include "Serialize/SerialClass.h"

class cl_Animal : public orvan::kernel::cl_Serializeable {
  ORVAN_SERIAL_CLASS(cl_Animal, orvan::kernel::cl_Serializeable)
  int m_Legs = 4;
};
ORVAN_DEFINE_SERIAL_CLASS(cl_Animal, orvan::kernel::cl_Serializeable, 0, m_Legs);

class cl_Bird : public cl_Animal {
  int m_Wings = 2;
};
ORVAN_DEFINE_SERIAL_CLASS(cl_Bird, cl_Animal, 0, m_Wings);
