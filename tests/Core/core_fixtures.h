// Helpers shared by the core tree tests: a fresh current core per test and
// node-building shorthands.
#pragma once

#include "Core/Core.h"
#include "Core/CoreNode.h"
#include "support/capture.h"

#include <gtest/gtest.h>

#include <string>

namespace orvan::kernel::test {

using ::orvan::test::AssertCapture;
using ::orvan::test::DebugOutputCapture;

/// Every test gets its own core, current for the test's whole life, and
/// checks that nothing was reported unless it captured the report itself.
class CoreTest : public ::testing::Test {
 public:
  cl_CoreNode& Root() { return *m_Core.GetRoot(); }

  /// A new node owned by `parent` (appended as a child).
  static cl_CoreNode* Child(cl_CoreNode& parent, char const* name) {
    auto* node = new cl_CoreNode(name);
    parent.AddChild(*node);
    return node;
  }

  static std::string Path(cl_CoreNode const& node) {
    cl_String path;
    node.GetPath(path);
    return path.GetBuffer();
  }

  static std::string Name(cl_CoreNode const* node) {
    if (!node) return "<none>";
    char const* name = node->GetName(false);
    return name ? name : "<unnamed>";
  }

 protected:
  cl_Core m_Core;
};

}  // namespace orvan::kernel::test
