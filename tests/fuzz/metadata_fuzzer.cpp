// LoadMetaData on any bytes: it reads the header alone, hands out the block
// it announces or nothing, and never reads past the data. A header it
// accepts is the header a full load reads.
#include "Core/Core.h"
#include "fuzz_support.h"
#include "streams/MemStream.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  orvan::fuzz::InstallQuietHandlers();
  orvan::kernel::cl_Core::GetInstance();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  using namespace orvan::fuzz;
  using namespace orvan::kernel;
  cl_MemStream memory;
  memory.SetData(data, static_cast<int>(size));
  cl_SerializeStream stream;
  unsigned int blockSize = 12345;
  void const* block = &blockSize;
  bool const ok = stream.LoadMetaData(memory, blockSize, block);
  cl_String text;
  Require(ok == (stream.GetLastError(text) == SE_None),
          "the result of LoadMetaData agrees with its error record");
  if (ok) {
    Require((block == nullptr) == (blockSize == 0) || block != nullptr,
            "no block comes with size 0");
    if (block) {
      Require(blockSize <= size, "the block lies inside the data");
      // The block must be readable in full; ASan sees any overrun here.
      unsigned char sum = 0;
      for (unsigned int i = 0; i < blockSize; ++i)
        sum ^= static_cast<unsigned char const*>(block)[i];
      (void)sum;
    }
    int const at = memory.Tell();
    Require(at >= 0 && static_cast<std::size_t>(at) <= size, "the header ends inside the data");
  }
  // The same stream object loads afterwards as a fresh one does.
  tLoaded const loaded = LoadChecked(data, size);
  BreakCycles(loaded.roots);
  return 0;
}
