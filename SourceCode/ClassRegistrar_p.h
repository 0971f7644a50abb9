// What the registry tells the serializer about classes, beyond the public
// lookups of base.h, and the registry's side of the library's start. Private
// to the library.
#pragma once

#include "base.h"

#include <typeinfo>

namespace orvan::detail {

/// Reports, through the assertion handler and once per C++ class in the
/// process, that objects of `type` answer `record`, the record of a class
/// they derive from: the class lacks a record of its own. Safe on any thread.
void ReportClassWithoutOwnRecord(std::type_info const& type, st_ObjectCreateStruct const& record);

/// Checks that `object` is of the very class that `record` (its
/// GetCreateStruct()) stands for, where the record knows its class. Costs a
/// type comparison, which is a pointer comparison when the types match; the
/// report and its bookkeeping are only paid for a class that fails.
inline void CheckOwnRecord(cl_Root const& object, st_ObjectCreateStruct const* record) {
  if (!record || !record->m_pClassType) return;
  std::type_info const& type = typeid(object);
  if (type != *record->m_pClassType) ReportClassWithoutOwnRecord(type, *record);
}

/// After cl_ClassRegistrar::CleanUp, files every record of the classes still
/// loaded again, in the order of their first filing, so that they have the
/// registration IDs they had, followed by the records that registered since
/// CleanUp; gives the records back the member descriptors that CleanUp kept.
/// Does nothing while the registry is filled. Main thread only (InitLib).
void FileClassRecordsAgain();

}  // namespace orvan::detail
