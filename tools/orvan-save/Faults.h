// How the inspector ends when it faults.
//
// The kernel library installs its crash reporter while it loads, and it
// writes "callstack.dmp" into the current directory and a report beside the
// program. The inspector is a command-line tool that runs in whatever folder
// the user is in, often a game's own folder, where a dump of the game's may
// lie: it writes nothing there. It catches its own errors (main reports them
// and exits with status 2), and a fault it cannot catch ends it the way the
// system ends any program, by the signal, with a core dump where the system
// keeps one.
#pragma once

namespace orvan::save {

/// Puts back the system's default action for the signals the library's
/// crash reporter takes. Call first thing in main.
void LeaveFaultsToTheSystem();

}  // namespace orvan::save
