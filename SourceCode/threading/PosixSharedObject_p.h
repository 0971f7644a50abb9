// The named shared objects behind the POSIX locks: the name mapping, the
// shared page of each name and the process's registry of open pages (see
// PosixSync.h for the design). Private to the library.
#pragma once

#include "threading/PosixSyncState_p.h"

#include <cstddef>
#include <cstdint>

namespace orvan::kernel {

class cl_PosixSyncHandle;

namespace detail {

/// Fills `handle` and returns the state it stands for: a fresh private state
/// for a null or empty `name`, else the state in the shared page of `name`
/// (opened, or made when no process holds it). Null when the system refused,
/// or when the name belongs to an object of another kind.
st_PosixSyncState* OpenHandle(cl_PosixSyncHandle& handle, char const* name,
                              st_PosixSyncInit const& args);

}  // namespace detail
}  // namespace orvan::kernel
