// Loads any bytes and hangs what was loaded into the current core tree, then
// walks it, lists it, looks its nodes up by path, unregisters and cleans it
// up. The core must be the same afterwards: the same current core, its root
// with the children it had, and every node made by the input gone with it.
#include "Core/Core.h"
#include "fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  orvan::fuzz::InstallQuietHandlers();
  orvan::kernel::cl_Core::GetInstance();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  using namespace orvan::fuzz;
  using namespace orvan::kernel;
  cl_Core* const core = cl_Core::GetInstance();
  int const rootChildren = FilledChildren(*core->GetRoot());
  tLoaded loaded = LoadChecked(data, size);
  BreakCycles(loaded.roots);

  std::vector<cl_SmartPointer<cl_CoreNode>> registered;
  for (std::size_t i = 0; i < loaded.roots.size(); ++i) {
    auto* node = KindCast<cl_CoreNode>(loaded.roots[i].Get());
    if (!node || node->GetParent()) continue;
    std::string const path = "\\Fuzz" + std::to_string(i);
    if (core->RegisterNode(*node, path.c_str(), i % 2 == 0)) registered.emplace_back(node);
  }

  // A walk of everything below the registered nodes, without recursion.
  std::vector<cl_CoreNode*> pending;
  for (auto const& node : registered) pending.push_back(node.Get());
  std::size_t visits = 0;
  while (!pending.empty() && visits < 100000) {
    cl_CoreNode* const node = pending.back();
    pending.pop_back();
    ++visits;
    cl_String path;
    if (node->GetPath(path)) {
      core->FindNode(path.GetBuffer(), false);
      core->FindNodeFastPath(path.GetBuffer());
    }
    if (char const* name = node->GetName(false)) {
      if (node->GetParent()) node->GetParent()->FindChild(name);
      if (!registered.empty()) registered.front()->FindChildDepth(name);
      node->GetNearestAncestorByName(name);
    }
    Require(
        core->GetNodeByID(node->GetUniqueID()) == node || node->GetUniqueID() == CORENODE_INVALIDID,
        "a live node is found by its identifier");
    for (int c = 0; c < node->GetChildCnt(); ++c) {
      if (cl_CoreNode* child = node->GetChildAt(c)) {
        Require(child->GetParent() == node, "a child's parent is the node that holds it");
        pending.push_back(child);
      }
    }
  }
  cl_String listing;
  core->OutputHierarchy(listing);

  for (std::size_t i = 0; i < registered.size(); ++i) {
    cl_CoreNode& node = *registered[i];
    if (i % 3 == 0) {
      node.CleanUpHierarchy();
    }
    core->UnregisterNode(node);
  }
  Require(FilledChildren(*core->GetRoot()) == rootChildren,
          "unregistering leaves the root as it was");
  Require(cl_Core::GetInstance() == core, "the current core stays current");
  return 0;
}
