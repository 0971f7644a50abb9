/*
 * Defines the serial class of tCrate, a cl_CoreNode with three automatic members.
 */
#include "harbour_world.h"

namespace orvan::kernel::test {

ORVAN_DEFINE_SERIAL_CLASS(tCrate, cl_CoreNode, 3, m_Weight, m_Label, m_spContent);

}  // namespace orvan::kernel::test
