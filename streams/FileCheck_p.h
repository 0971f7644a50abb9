// The platform's part of cl_FileStream's plain mode: what the C library's
// fopen does not tell about the file it opened.
//
// Private to the streams library; PosixFileCheck.cpp implements it.
#pragma once

#include <cstdio>

namespace orvan::kernel::file_check {

/// 0 when `file`, just opened for reading, is something whose bytes can be
/// read; otherwise the errno value that says why not: EISDIR for a directory,
/// which fopen opens for reading without complaint on some systems (Linux),
/// although every read of it then fails.
int WhyNotReadable(std::FILE* file);

}  // namespace orvan::kernel::file_check
