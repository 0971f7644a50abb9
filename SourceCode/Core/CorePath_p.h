// Following a backslash-separated path down the core tree, shared by the
// core's absolute lookups and a node's relative ones. Private to the core tree.
#pragma once

#include "Core/CoreNode.h"
#include "string/StringTokenizer.h"
#include "string/stringclass.h"

namespace orvan::kernel::detail {

/// The node that `path` names below `start` (components separated by
/// backslashes, doubled ones counting once, names compared without regard to
/// case); `start` itself for a path without components; null when a
/// component is missing.
inline cl_CoreNode* FollowPath(cl_CoreNode& start, char const* path) {
  cl_String const rest(path);
  cl_StringTokenizer<cl_String> tokens(cl_String("\\"), rest, false);
  cl_String component;
  if (!tokens.GetFirstToken(component) || component.IsEmpty()) return &start;
  cl_CoreNode* current = &start;
  do {
    current = current->FindChild(component);
    if (!current) return nullptr;
  } while (tokens.GetNextToken(component));
  return current;
}

}  // namespace orvan::kernel::detail
