// Random graphs saved and loaded: random trees of core nodes with random
// properties of every class, links across and up the tree (cycles), rings of
// items, plain holders, under random serialize flags. The loaded graph must
// equal the saved one object for object, and save again to the same bytes.
#include "Core/Core.h"
#include "Core/CoreNode.h"
#include "Property/ArrayProperty.h"
#include "Property/GraphProperty.h"
#include "Property/PropMapProperty.h"
#include "Property/ScalarProperty.h"
#include "Serialize/SerializeStream.h"
#include "fault_world.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace orvan::kernel::test {
namespace {

// Builds random object graphs and serialize flags, all drawn from one seeded engine, so a seed
// fixes the whole sequence of draws. Make first creates the nodes, items and holder, then wires
// links between them, and returns the roots that reach them all; Flags draws from the same engine
// afterwards. Adding, removing or reordering a single draw therefore changes everything a given
// seed produces from that point on.
class tGraphMaker {
 public:
  explicit tGraphMaker(unsigned int seed) : m_Random(seed) {}

  // Both bounds of the distribution are inclusive, hence n - 1: Below(11) gives 0 to 10. n must be
  // at least 1, or the range would be empty.
  int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_Random); }
  bool Coin() { return Below(2) == 0; }

  cl_String Text() {
    static char const kAlphabet[] = "abcXYZ \\,;.0189\t\x7f\xe4";
    std::string text;
    // The - 1 leaves out the literal's terminating zero, which would cut the text short. Lengths
    // run from 0 to 11, so empty strings occur too.
    for (int i = Below(12); i > 0; --i) text += kAlphabet[Below(sizeof kAlphabet - 1)];
    return cl_String(text.c_str());
  }

  // A property of a class chosen at random, named one of a few names (so
  // that a later one of the same name replaces an earlier one).
  void AddRandomProperty(cl_PropertyHolder& holder) {
    std::string const name = "P" + std::to_string(Below(8));
    // Points into name, so it is valid only until this method returns.
    char const* n = name.c_str();
    switch (Below(11)) {
      case 0:
        holder.AddProperty(*new cl_IntProperty(n, Below(2000001) - 1000000));
        break;
      case 1:
        // Eighths are exact in binary floating point, so no rounding blurs the value: 999 / 8 is
        // 124.875.
        holder.AddProperty(*new cl_FloatProperty(n, static_cast<float>(Below(1000)) / 8));
        break;
      case 2:
        holder.AddProperty(*new cl_BoolProperty(n, Coin()));
        break;
      case 3:
        holder.AddProperty(*new cl_StringProperty(n, Text()));
        break;
      case 4: {
        std::vector<unsigned short> units;
        // Units are 1 to 0xFFFE, never 0, so the zero appended below is the only terminator.
        for (int i = Below(6); i > 0; --i)
          units.push_back(static_cast<unsigned short>(1 + Below(0xFFFE)));
        units.push_back(0);
        holder.AddProperty(*new cl_UnicodeStringProperty(n, cl_UnicodeString(units.data())));
        break;
      }
      case 5: {
        // The size may be 0, which covers an empty blob.
        std::vector<unsigned char> bytes(static_cast<std::size_t>(Below(20)));
        for (auto& b : bytes) b = static_cast<unsigned char>(Below(256));
        holder.AddProperty(*new cl_BlobProperty(n, bytes.data(), static_cast<int>(bytes.size())));
        break;
      }
      case 6: {
        std::vector<float> values(static_cast<std::size_t>(Below(6)));
        for (auto& v : values) v = static_cast<float>(Below(100) - 50) / 4;
        holder.AddProperty(*new cl_FloatArrayProperty(n, values));
        break;
      }
      case 7: {
        std::vector<cl_String> values(static_cast<std::size_t>(Below(5)));
        for (auto& v : values) v = Text();
        holder.AddProperty(*new cl_StringArrayProperty(n, values));
        break;
      }
      case 8: {
        // The temporary string lives until the end of this statement, so its buffer is valid
        // throughout the constructor call.
        auto* graph = new cl_GraphProperty(n, Text().GetBuffer());
        std::vector<float> ys(static_cast<std::size_t>(1 + Below(4)));
        for (auto& y : ys) y = static_cast<float>(Below(50));
        graph->AddGraphY("y", ys);
        if (Coin()) graph->AddConstantY("c", 1.5f);
        holder.AddProperty(*graph);
        break;
      }
      case 9:
        holder.AddProperty(*new cl_PropMapProperty(n, SharedMap()));
        break;
      default:
        holder.SetValueInt(n, Below(100));
        break;
    }
  }

  t_Roots Make() {
    std::vector<cl_CoreNode*> nodes;
    int const count = 1 + Below(30);
    for (int i = 0; i < count; ++i) {
      auto* node = new cl_CoreNode(Coin() ? Text().GetBuffer() : ("N" + std::to_string(i)).c_str());
      for (int p = Below(4); p > 0; --p) AddRandomProperty(*node);
      // The parent is drawn from the nodes made before this one (for i = 3, index 0, 1 or 2). So
      // the nodes form a single tree under nodes.front(), with no cycle through children.
      if (i > 0) nodes[static_cast<std::size_t>(Below(i))]->AddChild(*node);
      nodes.push_back(node);
    }
    std::vector<tItem*> items;
    for (int i = Below(5); i > 0; --i) {
      auto* item = new tItem;
      item->m_Value = Below(1000);
      item->m_Label = Text();
      items.push_back(item);
    }
    // A second pass, because an item may point to one made after it. It may also draw itself,
    // which gives a ring of one.
    for (tItem* item : items) {
      if (Coin())
        item->m_spNext = items[static_cast<std::size_t>(Below(static_cast<int>(items.size())))];
    }
    auto* holder = new cl_PropertyHolder;
    for (int p = Below(4); p > 0; --p) AddRandomProperty(*holder);
    // Links to anything: nodes anywhere in the tree, items, the holder.
    for (int l = Below(2 * count); l > 0; --l) {
      cl_CoreNode* from = nodes[static_cast<std::size_t>(Below(count))];
      // One draw covers all three kinds of target. With 5 nodes and 2 items it is Below(8): 0 to 4
      // pick a node, 5 and 6 an item, 7 the holder.
      int const to = Below(count + static_cast<int>(items.size()) + 1);
      if (to < count) {
        from->AddLink(*nodes[static_cast<std::size_t>(to)]);
      } else if (to < count + static_cast<int>(items.size())) {
        from->AddLink(*items[static_cast<std::size_t>(to - count)]);
      } else {
        from->AddLink(*holder);
      }
    }
    t_Roots roots = {cl_SmartPointer<cl_Serializeable>(nodes.front())};
    if (Coin()) roots.emplace_back(holder);
    for (tItem* item : items) {
      if (Coin()) roots.emplace_back(item);
    }
    // Keep every object alive through a root, held or linked.
    for (tItem* item : items) nodes.front()->AddLink(*item);
    // Without this link and those to the items, an object that lost its coin toss for roots and
    // drew no random link would be out of reach of every root, and so missing from the save.
    nodes.front()->AddLink(*holder);
    return roots;
  }

  unsigned int Flags() {
    unsigned int const bits[] = {SF_Versioning, SF_ObjectSizes, SF_EndPosition, SF_ClassIDs,
                                 SF_Compress};
    unsigned int flags = 0;
    // Each bit gets its own toss, so all 32 combinations can occur, including 0.
    for (unsigned int bit : bits) flags |= Coin() ? bit : 0;
    return flags;
  }

 private:
  static cl_PropertyMap const* SharedMap() {
    // Static, so the map outlives the properties that are given its address, and the saved and
    // loaded graphs can refer to the same one.
    static cl_PropertyMap map;
    return &map;
  }

  std::mt19937 m_Random;
};

class RandomGraphs : public ::testing::TestWithParam<unsigned int> {};

TEST_P(RandomGraphs, LoadAsSavedAndSaveToTheSameBytes) {
  DebugOutputCapture output;  // items saved by registration ID are warned about
  cl_Core core;
  // One maker serves all ten rounds, so a failing round can be reproduced only by running the
  // rounds before it with the same seed.
  tGraphMaker maker(GetParam());
  for (int round = 0; round < 10; ++round) {
    t_Roots const graph = maker.Make();
    unsigned int const flags = maker.Flags();
    SCOPED_TRACE("round " + std::to_string(round) + ", flags " + std::to_string(flags));
    std::vector<unsigned char> const saved = SaveToMemory(graph, flags);
    cl_MemStream memory;
    SetContents(memory, saved);
    cl_SerializeStream loader;
    ASSERT_TRUE(loader.Load(memory)) << LastError(loader);
    t_Roots const loaded = RootsOf(loader);
    ExpectSameGraph(graph, loaded);
    // Where pointers are 32 bits, object IDs are addresses and differ.
    if (sizeof(void*) > 4) {
      EXPECT_EQ(SaveToMemory(loaded, flags), saved);
    }
    Cut(graph);
    Cut(loaded);
  }
}

// Range leaves out its end: seeds 1 to 20, ten rounds each, make 200 graphs.
INSTANTIATE_TEST_SUITE_P(Seeds, RandomGraphs, ::testing::Range(1u, 21u));

}  // namespace
}  // namespace orvan::kernel::test
