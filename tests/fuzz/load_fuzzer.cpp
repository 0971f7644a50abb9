// The whole loader on any bytes: cl_SerializeStream::Load from a memory
// stream, every layout and flag the header can announce (compressed or not,
// the legacy layout without a header), with the library's classes and the
// host holder registered. A load that succeeds must save, load and save
// again to the same bytes.
#include "Core/Core.h"
#include "fuzz_support.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  orvan::fuzz::InstallQuietHandlers();
  orvan::kernel::cl_Core::GetInstance();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  using namespace orvan::fuzz;
  tLoaded loaded = LoadChecked(data, size);
  if (loaded.ok) CheckRoundTrip(loaded);
  BreakCycles(loaded.roots);
  return 0;
}
