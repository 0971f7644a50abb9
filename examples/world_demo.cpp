// A host that keeps its game world in the core tree: it builds a few hundred
// nodes with properties and cross-links, registers fast paths for the towns,
// saves the world compressed into a file, loads it into a fresh core, prints
// the loaded hierarchy and checks that it equals the tree that was saved.
#include "Kernel.h"
#include "Serialize/SerializeStream.h"
#include "streams/FileStream.h"

#include <cstdio>
#include <string>

using namespace orvan;
using namespace orvan::kernel;

namespace {

constexpr int kRegions = 4;
constexpr int kTownsPerRegion = 6;
constexpr int kHousesPerTown = 10;
char const* const kSaveFile = "world_demo.sav";

std::string TownPath(int region, int town) {
  return "\\World\\Region" + std::to_string(region) + "\\Town" + std::to_string(town);
}

// Builds \World with its regions, towns, markets and houses below the root of
// `core`. Houses link to their town's market, each town to the next town of
// its region and to the world: links that cross subtrees and form cycles.
cl_CoreNode* BuildWorld(cl_Core& core) {
  auto* world = new cl_CoreNode("World");
  core.RegisterNode(*world, "\\World", false);
  world->SetValueInt("Year", 1400);
  world->SetValueString("Title", "The Salt Coast");
  world->SetValueFloat("SeaLevel", 0.75f);

  for (int r = 0; r < kRegions; ++r) {
    cl_CoreNode* previous = nullptr;
    cl_CoreNode* first = nullptr;
    for (int t = 0; t < kTownsPerRegion; ++t) {
      // The region node is created on the way by the first registration.
      auto* town = new cl_CoreNode;
      core.RegisterNode(*town, TownPath(r, t).c_str(), true);
      town->SetValueInt("Population", 200 + 37 * (r * kTownsPerRegion + t));
      town->AddProperty(*new cl_BoolProperty("Walled", t % 2 == 0));
      town->AddLink(*world);

      auto* market = new cl_CoreNode("Market");
      town->AddChild(*market);
      market->SetValueFloat("SaltPrice", 1.25f + 0.5f * static_cast<float>(t));
      for (int h = 0; h < kHousesPerTown; ++h) {
        auto* house = new cl_CoreNode(("House" + std::to_string(h)).c_str());
        town->AddChild(*house);
        house->SetValueString("Owner", h % 3 == 0 ? "Guild" : "Family");
        house->SetValueInt("Floors", 1 + h % 3);
        house->AddLink(*market);
      }
      if (previous) previous->AddLink(*town);
      if (!first) first = town;
      previous = town;
    }
    previous->AddLink(*first);  // the region's towns form a ring
  }
  return world;
}

int CountNodes(cl_CoreNode const& node) {
  int count = 1;
  for (int i = 0; i < node.GetChildCnt(); ++i) {
    if (cl_CoreNode const* child = node.GetChildAt(i)) count += CountNodes(*child);
  }
  return count;
}

std::string PathOf(cl_CoreNode const& node) {
  cl_String path;
  node.GetPath(path);
  return path.GetBuffer();
}

// The listing shows names, properties and the names of linked nodes; links
// are compared here by the full path of their target as well.
bool SameLinks(cl_CoreNode const& a, cl_CoreNode const& b) {
  if (a.GetChildCnt() != b.GetChildCnt() || a.GetLinkCnt() != b.GetLinkCnt()) return false;
  for (int i = 0; i < a.GetLinkCnt(); ++i) {
    auto const* la = KindCast<cl_CoreNode>(a.GetLinkAt(i));
    auto const* lb = KindCast<cl_CoreNode>(b.GetLinkAt(i));
    if ((la == nullptr) != (lb == nullptr)) return false;
    if (la && PathOf(*la) != PathOf(*lb)) return false;
  }
  for (int i = 0; i < a.GetChildCnt(); ++i) {
    cl_CoreNode const* ca = a.GetChildAt(i);
    cl_CoreNode const* cb = b.GetChildAt(i);
    if ((ca == nullptr) != (cb == nullptr)) return false;
    if (ca && !SameLinks(*ca, *cb)) return false;
  }
  return true;
}

}  // namespace

int main() {
  cl_Core saved;  // the host's core, current from here on
  cl_CoreNode* world = BuildWorld(saved);
  std::printf("Built %d nodes below the root.\n", CountNodes(*world));
  std::printf("Fast path %s -> %s\n", TownPath(2, 3).c_str(),
              saved.FindNodeFastPath(TownPath(2, 3).c_str())->GetName(true));

  {
    cl_FileStream file;
    if (!file.Open(kSaveFile, true)) {
      std::printf("cannot create %s\n", kSaveFile);
      return 1;
    }
    cl_SerializeStream stream;
    stream.AddSerializeable(*world);
    stream.SetSerializeFlags(SF_Versioning | SF_ObjectSizes | SF_EndPosition | SF_Compress);
    bool ok = stream.Save(file);
    int const length = file.GetLength();
    ok = file.Close() && ok;  // false if any byte did not reach the file
    std::printf("Saved compressed into %s: %d bytes (%s).\n", kSaveFile, length,
                ok ? "ok" : "FAILED");
    if (!ok) return 1;
  }

  bool same = false;
  {
    cl_Core loaded;  // a fresh core; the loaded nodes draw their identifiers here
    cl_SmartPointer<cl_CoreNode> copy;
    {
      cl_FileStream file;
      cl_SerializeStream stream;
      if (!file.Open(kSaveFile, false) || !stream.Load(file)) {
        std::printf("cannot load %s\n", kSaveFile);
        cl_Core::SetInstance(saved);
        return 1;
      }
      copy = KindCast<cl_CoreNode>(stream.GetSerializeable(0));
    }
    if (copy) {
      loaded.RegisterNode(*copy, "\\", false);
      for (int r = 0; r < kRegions; ++r) {
        for (int t = 0; t < kTownsPerRegion; ++t) {
          if (cl_CoreNode* town = loaded.FindNode(TownPath(r, t).c_str(), true)) {
            loaded.RegisterFastPath(*town);
          }
        }
      }
    }

    cl_String listing;
    loaded.OutputHierarchy(listing);
    std::printf("Loaded hierarchy:\n%s", listing.GetBuffer());

    cl_String original;
    saved.OutputHierarchy(original);
    cl_CoreNode* town = loaded.FindNodeFastPath(TownPath(2, 3).c_str());
    same = copy && std::string(original.GetBuffer()) == listing.GetBuffer() &&
           SameLinks(*saved.GetRoot(), *loaded.GetRoot()) && town &&
           PathOf(*town) == TownPath(2, 3) && CountNodes(*copy) == CountNodes(*world);
    loaded.CleanUpHierarchy();  // the links hold cycles
  }
  std::printf("The loaded tree %s the saved one.\n", same ? "equals" : "DIFFERS FROM");

  // The fresh core is gone and left no current core; the host's becomes
  // current again so that its nodes withdraw from it.
  cl_Core::SetInstance(saved);
  saved.CleanUpHierarchy();
  std::remove(kSaveFile);
  return same ? 0 : 1;
}
