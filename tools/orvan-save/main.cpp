// orvan-save: the save-file inspector's entry point.
#include "Commands.h"
#include "Faults.h"
#include "Terminal.h"

#include <cstdio>
#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  orvan::save::LeaveFaultsToTheSystem();
  // RunTool reports what a command throws; this is for what is left (the
  // arguments, the streams). Nothing here allocates: memory may be short.
  try {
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
  } catch (std::bad_alloc const&) {
    std::fputs("orvan-save: out of memory\n", stderr);
  } catch (std::exception const& error) {
    std::fputs("orvan-save: ", stderr);
    std::fputs(error.what(), stderr);
    std::fputc('\n', stderr);
  } catch (...) {
    std::fputs("orvan-save: an unexpected error\n", stderr);
  }
  return orvan::save::kExitUsage;
}
