// The one question the inspector asks of the platform.
#pragma once

namespace orvan::save {

/// True when the standard error stream is a terminal (where a progress line
/// can be redrawn in place).
bool StandardErrorIsTerminal();

}  // namespace orvan::save
