// Must not compile: the subclass has a definition line but lacks its own
// ORVAN_SERIAL_CLASS line, and the definition says which line is missing.
// (A subclass with neither line compiles; its first save reports it, see
// SerialClass_test.cpp.)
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
