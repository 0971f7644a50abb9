// Object IDs count from 1 at the start of the process: the first root object
// made after loading gets 1, the next 2.
#include "base.h"

#include <cstdio>

int main() {
  orvan::cl_Root first;
  orvan::cl_Root second;
  if (first.GetOID() != 1 || second.GetOID() != 2) {
    std::fprintf(stderr, "first OIDs are %u and %u, expected 1 and 2\n", first.GetOID(),
                 second.GetOID());
    return 1;
  }
  return 0;
}
