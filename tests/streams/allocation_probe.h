// Watches the sizes of the blocks that operator new hands out, so a test can
// show that reading a damaged count allocated nothing in proportion to it.
//
//   AllocationProbe probe;
//   stream.ReadString(text);
//   EXPECT_LT(probe.Largest(), 4096u);
//
// The test binary replaces the global operator new and delete (plain, array and
// nothrow forms) with versions over malloc and free that record the largest
// request while a probe lives. Everything the kernel and the streams allocate
// with new goes through them. One probe at a time, on one thread.
#pragma once

#include <cstddef>

namespace orvan::test {

class AllocationProbe {
 public:
  AllocationProbe();
  ~AllocationProbe();
  AllocationProbe(AllocationProbe const&) = delete;
  AllocationProbe& operator=(AllocationProbe const&) = delete;

  /// The largest single request since the probe was made; 0 if none.
  std::size_t Largest() const;
};

}  // namespace orvan::test
