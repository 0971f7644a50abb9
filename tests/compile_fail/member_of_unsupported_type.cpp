// Must not compile: a raw pointer is no automatic member (what it points to
// would be lost), and neither is a vector of them.
#include "Serialize/SerialClass.h"

#include <vector>

class cl_Nest : public orvan::kernel::cl_Serializeable {
  ORVAN_SERIAL_CLASS(cl_Nest, orvan::kernel::cl_Serializeable)
  std::vector<int*> m_Eggs;
};
ORVAN_DEFINE_SERIAL_CLASS(cl_Nest, orvan::kernel::cl_Serializeable, 0, m_Eggs);
