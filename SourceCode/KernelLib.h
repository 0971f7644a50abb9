// The library's start and stop, as the host calls them.
//
//   orvan::kernel::cl_Core core;
//   orvan::kernel::InitLib(core);     // first, before anything else
//   ...                               // the game
//   orvan::kernel::ExitLib();         // last, before unloading
//
// What is left for the unloading of the library (the end of the process for
// a linked library): the singletons, destroyed last registered first by the
// singleton manager, then the static objects made while the library loaded,
// in the reverse order of their construction. Both calls run on the host's
// main thread.
#pragma once

#include "orvan_kernel_export.h"

namespace orvan::kernel {

class cl_Core;

/// Makes `core` the current core (cl_Core::GetInstance), creates the crash
/// reporter (when this build has one) with the report file "Callstack.log"
/// and the global-variables section on, and installs the allocation
/// statistics' counting hook, once for the process. Always true; without a
/// crash reporter it goes on without one. The core must outlive its use.
ORVAN_KERNEL_EXPORT bool InitLib(cl_Core& core);

/// Destroys the crash reporter and empties the class registry
/// (cl_ClassRegistrar::CleanUp). The singletons stay until the library is
/// unloaded and the hook stays installed. Always true, also when called
/// again or without InitLib.
ORVAN_KERNEL_EXPORT bool ExitLib();

}  // namespace orvan::kernel
