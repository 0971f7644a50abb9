/*
 * Defines the registration records of the test property classes. Each record ties a class name and
 * its CreateInstance function to the record of the base class, so the chain of records follows the
 * C++ inheritance.
 */
#include "property_fixtures.h"

namespace orvan::kernel::test {

st_ObjectCreateStruct tChartProperty::m_cs("tChartProperty", &tChartProperty::CreateInstance,
                                           &cl_Property::m_cs, 0);
// Its parent is the int property's record, yet it remains a separate record.
st_ObjectCreateStruct tDerivedIntProperty::m_cs("tDerivedIntProperty",
                                                &tDerivedIntProperty::CreateInstance,
                                                &cl_IntProperty::m_cs, 0);
st_ObjectCreateStruct tPendingWatchMap::m_cs("tPendingWatchMap", &tPendingWatchMap::CreateInstance,
                                             &cl_PropertyMap::m_cs, 0);
st_ObjectCreateStruct tPresetHolder::m_cs("tPresetHolder", &tPresetHolder::CreateInstance,
                                          &cl_PropertyHolder::m_cs, 0);

}  // namespace orvan::kernel::test
