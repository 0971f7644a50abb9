// Compiled into every program and library that links orvan::streams (an
// interface source of the target), not into the library itself.
//
// The library registers cl_MemStream while it loads, and the serialize stream
// only ever asks for that class by name. A program that links the library but
// names none of its symbols would otherwise lose the registration: a static
// library contributes only the object files that something references, and a
// linker run with --as-needed drops a shared library that nothing references.
// Referring to the anchor defined beside the registration keeps it in.
extern "C" void orvan_streams_link_anchor();

#if defined(_MSC_VER)
#pragma comment(linker, "/INCLUDE:orvan_streams_link_anchor")
#else
// `used` keeps the pointer, and with it the reference, in the object file.
__attribute__((used)) static void (*const orvan_streams_anchor_reference)() =
    &orvan_streams_link_anchor;
#endif
