// Compiled into every program and library that links orvan::streams (an
// interface source of the target), not into the library itself.
//
// The library registers cl_MemStream while it loads, and the serialize stream
// only ever asks for that class by name. A program that links the library but
// names none of its symbols would otherwise lose the registration: a static
// library contributes only the object files that something references, and a
// linker run with --as-needed drops a shared library that nothing references.
// Referring to the anchor defined beside the registration keeps it in.
#include "KeepAlive.h"

ORVAN_KEEP_ALIVE(orvan_streams);
