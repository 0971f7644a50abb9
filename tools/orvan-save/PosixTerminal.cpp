// POSIX: isatty on the standard error descriptor.
#include "Terminal.h"

#include <unistd.h>

namespace orvan::save {

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

}  // namespace orvan::save
