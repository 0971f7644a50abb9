// The strings of the kernel: cl_String (8-bit), cl_UnicodeString (16-bit) and
// cl_StringTokenizer<T>. The rest of the library includes this header.
//
// Both string classes behave like the 32-bit Windows runtime's string functions
// in the default ("C") locale, whatever locale the host process has set; the
// library never reads or changes the locale. See String.h, UnicodeString.h and
// StringTokenizer.h for the manual of each class.
#pragma once

#include "string/String.h"
#include "string/StringTokenizer.h"
#include "string/UnicodeString.h"
