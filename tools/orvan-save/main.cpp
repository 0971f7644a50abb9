// orvan-save: the save-file inspector's entry point.
#include "Commands.h"
#include "Terminal.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  orvan::save::st_Context context{std::cout, std::cerr, orvan::save::StandardErrorIsTerminal()};
  int status = orvan::save::RunTool(args, context);
  std::cout.flush();
  // Output that did not reach its destination (a full disk, a closed pipe)
  // is an I/O error, not a success.
  if (!std::cout && status != orvan::save::kExitUsage) {
    std::cerr << "orvan-save: the output could not be written\n";
    status = orvan::save::kExitUsage;
  }
  return status;
}
