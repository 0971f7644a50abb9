#include "diagnostics/ExceptionHandler.h"

namespace orvan::kernel {

// This build has no crash reporter yet.
i_ExceptionHandler* i_ExceptionHandler::CreateExceptionHandler() { return nullptr; }

}  // namespace orvan::kernel
