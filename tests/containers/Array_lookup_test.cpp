// The slot array's header must compile whatever a source has put in scope
// before it. The library's private headers (and a host's own code) open an
// orvan::kernel::detail of their own; the header's calls into the traced heap,
// which lives in orvan::detail, must not be looked up there.
namespace orvan::kernel::detail {
struct st_SomethingElse;
}  // namespace orvan::kernel::detail

#include "containers/Array.h"

#include <gtest/gtest.h>

namespace orvan::kernel {
namespace {

TEST(SlotArrayHeader, CompilesBehindAnotherDetailNamespace) {
  cl_Array<int> slots;
  slots.resize(3);
  EXPECT_EQ(slots.size(), 3u);
  EXPECT_EQ(cl_Array<int>::kGuard, 0xBA4711ADu);  // the word stored in every block
}

}  // namespace
}  // namespace orvan::kernel
