// The platform's part of cl_FileStream's atomic write mode: a new file beside
// the target, forced to the device, then renamed over the target with the
// directory forced as well. A crash or power loss at any point leaves either
// the old target or the complete new one, never a mix.
//
// A writer that dies (is killed, crashes) before Close leaves its temporary
// file behind. Its name alone cannot say whether the writer still runs (a
// process ID is reused, and means nothing in another PID namespace), so each
// writer holds an exclusive lock on its temporary file for as long as it may
// write it; the kernel drops the lock with the writer's last descriptor of the
// file, however the writer ends. A temporary file that can be locked has no
// writer any more, and the next atomic write of the same target removes it.
//
// Functions that return false or null leave errno saying why. Private to the
// streams library; PosixAtomicReplace.cpp implements it.
#pragma once

#include <cstdio>
#include <string>

namespace orvan::kernel::atomic_replace {

/// Creates a file that did not exist, in the directory of `target`, open for
/// writing and reading back, locked as in use (see above), and stores its path
/// in `tempPath`. The name is the target's with the suffix ".tmp.P.N" (P the
/// writer's process ID, N a counter, both decimal), unique among the files of
/// the directory. `hold` receives a second descriptor of the file that keeps
/// the lock after the FILE is closed, until ReleaseHold: the file must stay
/// locked until it has been renamed or removed. Null (`tempPath` empty, `hold`
/// -1) when the directory takes no new file.
std::FILE* CreateBeside(char const* target, std::string& tempPath, int& hold);

/// Removes the temporary files that earlier writes of `target` left in its
/// directory and whose writers are gone: regular files whose name is exactly
/// the target's name with a suffix as CreateBeside makes it and that nobody
/// holds locked. Symbolic links are never followed nor removed, and nothing
/// else is touched. Where the lock is not available (a file system without
/// it) nothing is removed. No result: a file that cannot be removed stays.
void RemoveAbandoned(char const* target);

/// Forces what the operating system holds of `file` onto the device. The C
/// library's buffer must already be flushed. False when the device reports an
/// error (the bytes may be lost).
bool SyncToDevice(std::FILE* file);

/// Renames `tempPath` over `target` and forces the directory entry onto the
/// device. False when the rename failed (the target is as it was and
/// `tempPath` still exists), and when the directory could not be forced (the
/// new file may already stand in place of the target, but may not survive a
/// power loss).
bool ReplaceTarget(char const* tempPath, char const* target);

/// Removes the temporary file of a write that is given up. No result: the
/// target is untouched either way.
void Remove(char const* tempPath);

/// Lets go of the lock that CreateBeside's `hold` kept; -1 is ignored.
void ReleaseHold(int hold);

}  // namespace orvan::kernel::atomic_replace
