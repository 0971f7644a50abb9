// A host that links orvan::streams but never names one of its classes: the
// memory stream must be registered all the same, since the serialize stream
// asks for it only by name. Linked alone, so no other code pulls the class in.
// Exits 0 when the class can be created by name. Built with
// ORVAN_PROBE_OLD_ANCHOR_NAME, it also checks the anchor's earlier name.
#include "Serialize/DataStream.h"
#include "base.h"

#include <cstdio>
#include <cstring>

#if defined(ORVAN_PROBE_OLD_ANCHOR_NAME)
// Weak, so that this reference does not itself take the object file from a
// static archive (only the --undefined flag may); with that flag, the link
// fails when no library defines the name.
extern "C" __attribute__((weak)) void orvan_streams_link_anchor();
#endif

int main() {
  using namespace orvan;
#if defined(ORVAN_PROBE_OLD_ANCHOR_NAME)
  if (!orvan_streams_link_anchor) {
    std::fputs("orvan::streams does not define orvan_streams_link_anchor\n", stderr);
    return 1;
  }
#endif
  cl_Root* const created = cl_ClassRegistrar::CreateObject("cl_MemStream");
  auto* const stream = KindCast<kernel::i_DataStream>(created);
  if (!stream || std::strcmp(stream->NameOfClass(), "cl_MemStream") != 0) {
    std::fputs("cl_MemStream is not registered in a program that links orvan::streams\n", stderr);
    delete created;
    return 1;
  }
  bool const works = stream->WriteInt(1) && stream->Tell() == 4;
  delete stream;
  return works ? 0 : 1;
}
