// A harbour of core nodes, host classes with automatic members and property
// maps, built the same way by the test binary and by the small programs that
// save it in processes of their own. tCrate and tBarrel are defined in two
// sources of their own, so that programs that link them in opposite orders
// place their class records in opposite address order.
#pragma once

#include "Core/CoreNode.h"
#include "Serialize/SerialClass.h"

#include <vector>

namespace orvan::kernel::test {

/// A crate on the quay: a core node with automatic members and a content.
class tCrate : public cl_CoreNode {
  ORVAN_SERIAL_CLASS(tCrate, cl_CoreNode)
  int m_Weight = 0;
  cl_String m_Label;
  cl_SmartPointer<cl_Serializeable> m_spContent;
};

/// What a crate holds: automatic members only.
class tBarrel : public cl_Serializeable {
  ORVAN_SERIAL_CLASS(tBarrel, cl_Serializeable)
  int m_Litres = 0;
  cl_String m_Brand;
};

using t_Harbour = std::vector<cl_SmartPointer<cl_Serializeable>>;

/// Interns every property name of the harbour, in one fixed order. Property
/// maps are ordered by their identifiers' addresses: a process that calls
/// this before anything else allocates gives its maps the order of every
/// other such process.
void InternHarbourNames();

/// The harbour's roots. `scrambled` allocates the same objects in another
/// order, with other allocations between them, so that their addresses
/// follow another order; the graph and its values are the same.
t_Harbour BuildHarbour(bool scrambled);

/// Saves `roots` with `flags` into memory; empty when the save failed.
std::vector<unsigned char> SaveHarbour(t_Harbour const& roots, unsigned int flags);

}  // namespace orvan::kernel::test
