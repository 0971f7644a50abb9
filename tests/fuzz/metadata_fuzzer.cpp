// LoadMetaData on any bytes: it reads the header alone, hands out the block
// it announces or nothing, never reads past the data, and puts the data
// stream back where the save starts. Where a full load of the same bytes
// succeeds, it found the same metadata, and a load on the same streams right
// after LoadMetaData ends as a fresh load does.
#include "Core/Core.h"
#include "fuzz_support.h"
#include "streams/MemStream.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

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
  tLoaded const loaded = LoadChecked(data, size);
  if (ok) {
    Require(block != nullptr || blockSize == 0, "a save without metadata hands out size 0");
    Require(!block || blockSize <= size, "the block lies inside the data");
    Require(memory.Tell() == 0, "LoadMetaData leaves the data stream where the save starts");
    if (loaded.ok) {
      // Reads the whole block: AddressSanitizer sees any overrun.
      Require(loaded.hasMetaData == (block != nullptr), "a full load finds the same metadata");
      Require(!block || (loaded.metaData.size() == blockSize &&
                         std::memcmp(loaded.metaData.data(), block, blockSize) == 0),
              "a full load reads the same metadata block");
    }
    bool const again = stream.Load(memory);
    Require(again == loaded.ok, "a load right after LoadMetaData ends as a fresh load does");
    std::vector<cl_SmartPointer<cl_Serializeable>> roots;
    for (int i = 0; i < stream.GetSerializeableCnt(); ++i)
      roots.emplace_back(stream.GetSerializeable(i));
    Require(roots.size() == loaded.roots.size(),
            "a load right after LoadMetaData hands out what a fresh load does");
    BreakCycles(roots);
  }
  BreakCycles(loaded.roots);
  return 0;
}
