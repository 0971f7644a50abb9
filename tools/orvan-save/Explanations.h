// Plain-word explanations of the messages the library's loader prints.
//
// The loader's own texts stay exactly as the library writes them; verify
// shows an explanation beside each: what the message means, and the usual
// causes. A message the table does not know gets a general explanation, so
// a loader that learns new messages never leaves verify silent.
#pragma once

#include <string>

namespace orvan::save {

struct st_Explanation {
  /// The message is a warning: the loader goes on and the load can succeed.
  bool warning = false;
  std::string text;
};

/// `message` is the loader's text without its "cl_SerializeStream Error:" prefix.
st_Explanation ExplainLoaderMessage(std::string const& message);

}  // namespace orvan::save
