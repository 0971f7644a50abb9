/*
 * Uses fstat to tell an open directory from a readable file, as 0 or an errno value.
 */
#include "FileCheck_p.h"

#include <sys/stat.h>

#include <cerrno>

namespace orvan::kernel::file_check {

int WhyNotReadable(std::FILE* file) {
  if (!file) return EBADF;
  struct stat info {};
  if (::fstat(::fileno(file), &info) != 0) return errno != 0 ? errno : EIO;
  // On Linux, fopen for reading succeeds on a directory; only later reads fail.
  return S_ISDIR(info.st_mode) ? EISDIR : 0;
}

}  // namespace orvan::kernel::file_check
