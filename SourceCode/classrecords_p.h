// The load-time steps of the library in their fixed order. Private to the
// library: the registry runs them once, before it files any other record.
#pragma once

namespace orvan {
struct st_ObjectCreateStruct;
}

namespace orvan::detail {

/// The library's own records hold the registration IDs 0 to this - 1; they
/// are the same in every program. Other classes number on in the order in
/// which they register, which depends on the program.
constexpr unsigned int kLibraryRecordCount = 29;

/// Files every class record of this library with `file`, in the order that
/// gives them their registration IDs. Stored streams can refer to classes by
/// these IDs, so a class joins this list at its fixed position and the order
/// never changes.
void LoadLibraryRecords(void (*file)(st_ObjectCreateStruct* record));

}  // namespace orvan::detail
