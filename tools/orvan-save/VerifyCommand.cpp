// orvan-save verify: loads a save with the library's own loader and explains
// every message it prints.
//
// Nothing beyond the library's classes is registered, so a game's classes are
// reported as unknown: verify tells whether a save loads into a program with
// the library alone, and what the loader makes of the rest.
#include "Commands.h"
#include "Core/Core.h"
#include "Core/CoreNode.h"
#include "Explanations.h"
#include "Serialize/MemoryDataStream.h"
#include "Serialize/SerializeStream.h"
#include "debug.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orvan::save {

namespace {

constexpr char kStreamPrefix[] = "\ncl_SerializeStream Error:";

// The loader reports through the process-wide debug output and assertion
// handlers; verify runs one load at a time, on one thread.
std::vector<std::string>* g_pMessages = nullptr;

void CaptureOutput(char const* text) {
  if (g_pMessages && text) g_pMessages->emplace_back(text);
}

void CaptureAssertion(char const* expression, char const* file, int line) {
  if (g_pMessages) {
    g_pMessages->push_back(std::string("assertion: ") + (expression ? expression : "") + " (" +
                           (file ? file : "") + ":" + std::to_string(line) + ")");
  }
}

// Sends the loader's reports to `messages` while it lives, and puts back the
// handlers before it when it ends, on an exception too: the process goes on
// after a load that ran out of memory.
class cl_Capture {
 public:
  explicit cl_Capture(std::vector<std::string>& messages)
      : m_PreviousOutput(SetDebugOutputHandler(&CaptureOutput)),
        m_PreviousAssert(SetAssertHandler(&CaptureAssertion)) {
    g_pMessages = &messages;
  }
  ~cl_Capture() {
    g_pMessages = nullptr;
    SetAssertHandler(m_PreviousAssert);
    SetDebugOutputHandler(m_PreviousOutput);
  }
  cl_Capture(cl_Capture const&) = delete;
  cl_Capture& operator=(cl_Capture const&) = delete;

 private:
  t_DebugOutputHandler m_PreviousOutput;
  t_AssertHandler m_PreviousAssert;
};

char const* ErrorName(kernel::en_StreamingError code) {
  switch (code) {
    case kernel::SE_None:
      return "SE_None";
    case kernel::SE_NoStream:
      return "SE_NoStream";
    case kernel::SE_BadLink:
      return "SE_BadLink";
    case kernel::SE_BadClass:
      return "SE_BadClass";
    case kernel::SE_BadObject:
      return "SE_BadObject";
    case kernel::SE_LinkFailed:
      return "SE_LinkFailed";
    case kernel::SE_PassFailed:
      return "SE_PassFailed";
    case kernel::SE_WriteFailed:
      return "SE_WriteFailed";
    case kernel::SE_Cancelled:
      return "SE_Cancelled";
    case kernel::SE_CallbackFailed:
      return "SE_CallbackFailed";
  }
  return "an unknown code";
}

}  // namespace

int RunVerify(std::vector<std::string> const& args, st_Context& context) {
  st_Arguments parsed;
  if (int status = 0; !StartCommand(args, {"verify", {}, {}}, parsed, status, context))
    return status;
  std::string const& path = parsed.files[0];
  std::vector<std::uint8_t> bytes;
  std::string error;
  // At most INT_MAX bytes, as the memory stream takes them.
  if (!ReadFileBytes(path, bytes, error)) {
    context.err << "orvan-save: " << path << ": " << error << '\n';
    return kExitUsage;
  }

  std::vector<std::string> messages;
  bool loaded = false;
  kernel::en_StreamingError code = kernel::SE_None;
  kernel::cl_String firstError;
  int topLevel = 0;
  {
    cl_Capture const capture(messages);
    {
      // Core nodes register with the current core as they are made.
      kernel::cl_Core core;
      kernel::cl_MemoryDataStream data;
      data.SetData(bytes.data(), static_cast<int>(bytes.size()));
      kernel::cl_SerializeStream stream;
      loaded = stream.Load(data);
      code = stream.GetLastError(firstError);
      topLevel = stream.GetSerializeableCnt();
      // Loaded trees may hold each other through links: break them, so that
      // everything loaded is released with the stream.
      for (int i = 0; i < stream.GetSerializeableCnt(); ++i) {
        if (auto* node = KindCast<kernel::cl_CoreNode>(stream.GetSerializeable(i))) {
          node->CleanUpHierarchy();
        }
      }
    }
  }

  std::ostream& out = context.out;
  std::size_t warnings = 0;
  std::size_t errors = 0;
  for (std::string const& raw : messages) {
    std::string text = raw;
    bool const fromStream = text.compare(0, sizeof kStreamPrefix - 1, kStreamPrefix) == 0;
    if (fromStream) text.erase(0, sizeof kStreamPrefix - 1);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (!fromStream) {
      out << path << ": " << text << '\n';
      ++errors;
      continue;
    }
    st_Explanation const explanation = ExplainLoaderMessage(text);
    (explanation.warning ? warnings : errors) += 1;
    out << path << ": " << (explanation.warning ? "warning" : "error") << ": " << text << '\n';
    out << "    " << explanation.text << '\n';
  }
  bool const clean = loaded && messages.empty();
  if (clean) {
    out << path << ": loads cleanly: " << topLevel << " top-level "
        << (topLevel == 1 ? "object" : "objects") << '\n';
  } else if (loaded) {
    out << path << ": loads, with " << warnings << (warnings == 1 ? " warning" : " warnings")
        << " and " << errors << " other " << (errors == 1 ? "message" : "messages") << '\n';
  } else {
    out << path << ": does not load cleanly: the first error is " << ErrorName(code) << " \""
        << firstError.GetBuffer() << "\"\n";
  }
  return clean ? kExitOK : kExitDamaged;
}

}  // namespace orvan::save
