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
// main thread: from InitLib to ExitLib the library belongs to the thread that
// called InitLib. Calls from several threads take turns; one from a thread
// other than the one the library belongs to, or one made from inside InitLib
// or ExitLib (by a handler they call), is reported through the assertion
// handler and does nothing.
#pragma once

#include "orvan_kernel_export.h"

namespace orvan::kernel {

class cl_Core;

/// Makes `core` the current core (cl_Core::GetInstance), creates the crash
/// reporter (when this build has one) with the report file "Callstack.log"
/// and the global-variables section on, and installs the allocation
/// statistics' counting hook, once for the process. After an ExitLib it
/// first files the records of every class still loaded again
/// (cl_ClassRegistrar::CleanUp), so that they are created by name and load
/// as before. True, also without a crash reporter; false, doing nothing,
/// when the library was started on another thread and not stopped there, or
/// when called from inside InitLib or ExitLib. The core must outlive its use.
ORVAN_KERNEL_EXPORT bool InitLib(cl_Core& core);

/// Destroys the crash reporter and empties the class registry
/// (cl_ClassRegistrar::CleanUp): no class is found by name until the next
/// InitLib. The singletons stay until the library is unloaded and the hook
/// stays installed. True, also when called again or without InitLib; false,
/// doing nothing, when the library was started on another thread, or when
/// called from inside InitLib or ExitLib.
ORVAN_KERNEL_EXPORT bool ExitLib();

}  // namespace orvan::kernel
