/*
 * Defines the serial class of tBarrel, listing its two automatic members.
 */
#include "harbour_world.h"

namespace orvan::kernel::test {

ORVAN_DEFINE_SERIAL_CLASS(tBarrel, cl_Serializeable, 2, m_Litres, m_Brand);

}  // namespace orvan::kernel::test
