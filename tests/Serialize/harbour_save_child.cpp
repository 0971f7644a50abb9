// Saves the harbour into a file, in a process of its own:
//   harbour_save_child FILE FLAGS SCRAMBLED
// FLAGS are the serialize flags in decimal; SCRAMBLED is 0 or 1. Exit status
// 0 only when the save and every write of the file succeeded.
#include "Core/Core.h"
#include "base.h"
#include "debug.h"
#include "harbour_world.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Saves naming host classes by registration ID are warned about; the test
// compares bytes, not messages.
void Quiet(char const*) {}

bool WriteFile(char const* path, std::vector<unsigned char> const& bytes) {
  std::FILE* const file = std::fopen(path, "wb");
  if (!file) return false;
  bool const written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  bool const closed = std::fclose(file) == 0;
  return written && closed;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orvan::kernel::test;
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s FILE FLAGS SCRAMBLED\n", argv[0]);
    return 2;
  }
  orvan::SetDebugOutputHandler(&Quiet);
  bool ok = false;
  {
    orvan::kernel::cl_Core core;
    InternHarbourNames();
    t_Harbour const harbour = BuildHarbour(std::strtol(argv[3], nullptr, 10) != 0);
    std::vector<unsigned char> const bytes =
        SaveHarbour(harbour, static_cast<unsigned int>(std::strtoul(argv[2], nullptr, 10)));
    ok = !bytes.empty() && WriteFile(argv[1], bytes);
  }
  orvan::cl_ClassRegistrar::CleanUp();
  return ok ? 0 : 1;
}
