// The platform's part of cl_FileStream's atomic write mode: a new file beside
// the target, forced to the device, then renamed over the target with the
// directory forced as well. A crash or power loss at any point leaves either
// the old target or the complete new one, never a mix.
//
// Private to the streams library; PosixAtomicReplace.cpp implements it.
#pragma once

#include <cstdio>
#include <string>

namespace orvan::kernel::atomic_replace {

/// Creates a file that did not exist, in the directory of `target`, open for
/// writing and reading back, and stores its path in `tempPath`. The name is the
/// target's with a suffix unique in the system. Null (and `tempPath` empty)
/// when the directory takes no new file.
std::FILE* CreateBeside(char const* target, std::string& tempPath);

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

}  // namespace orvan::kernel::atomic_replace
