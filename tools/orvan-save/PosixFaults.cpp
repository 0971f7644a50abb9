// POSIX: the default action for the fatal signals the crash reporter takes.
#include "Faults.h"

#include <signal.h>

#include <cstring>
#include <initializer_list>

namespace orvan::save {

void LeaveFaultsToTheSystem() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP})
    ::sigaction(signal, &action, nullptr);
}

}  // namespace orvan::save
