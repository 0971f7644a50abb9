// The core tree: nodes at paths, children, links, properties on nodes, fast
// paths and identifiers, and the current core.
#include "Kernel.h"

#include <cstdio>

using namespace orvan;
using namespace orvan::kernel;

int main() {
  cl_Core core;  // a new core is the current one
  InitLib(core);

  // Missing components of a path become plain nodes; the last names the node.
  auto* market = new cl_CoreNode;
  core.RegisterNode(*market, "\\Land\\City\\Market", true);  // with a fast path
  cl_CoreNode* city = core.FindNode("\\land\\CITY", false);  // a walk ignores case
  auto* harbour = new cl_CoreNode("Harbour");
  city->AddChild(*harbour);
  harbour->AddLink(*market);  // a link: a reference outside the subtree

  // Nodes are property holders.
  market->SetValueInt("Stalls", 12);
  market->SetValueString("Owner", "guild");
  market->SetValueString("Stalls", "14");  // an existing property keeps its type
  harbour->SetValueFloat("Depth", 8.5f);

  cl_String path;
  harbour->GetPath(path);
  std::printf("path of the harbour: %s\n", path.GetBuffer());
  std::printf("fast path finds the market: %s\n",
              core.FindNodeFastPath("\\Land\\City\\Market") == market ? "yes" : "no");
  std::printf("market found again by its identifier %d: %s\n", market->GetUniqueID(),
              core.GetNodeByID(market->GetUniqueID()) == market ? "yes" : "no");
  std::printf("stalls %d, owner %s\n", market->GetValueInt("Stalls"),
              market->GetValueString("Owner"));
  for (cl_CoreNode* child : city->Children())
    std::printf("child of City: %s\n", child->GetName(false));
  for (cl_RootRef* link : harbour->Links()) {
    std::printf("the harbour links to %s\n", KindCast<cl_CoreNode>(link)->GetName(false));
  }

  cl_String listing;
  core.OutputHierarchy(listing);
  std::printf("%s", listing.GetBuffer());

  core.CleanUpHierarchy();  // breaks every reference in the tree, cycles included
  ExitLib();
  return 0;
}
