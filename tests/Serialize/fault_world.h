// A representative graph for the fault-injection and round-trip tests: a core
// tree with a property of every scalar and array class, links up the tree and
// across it, a plain property holder, and items that hold each other in a
// cycle. Cut() breaks the cycles of such a graph, built or loaded.
#pragma once

#include "Core/Core.h"
#include "Core/CoreNode.h"
#include "Property/ArrayProperty.h"
#include "Property/PropertyHolder.h"
#include "Property/ScalarProperty.h"
#include "serialize_fixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

namespace orvan::kernel::test {

using t_Roots = std::vector<cl_SmartPointer<cl_Serializeable>>;

inline t_Roots BuildWorld() {
  auto* world = new cl_CoreNode("World");
  world->SetValueInt("Year", 1400);
  world->SetValueFloat("SeaLevel", 0.75f);
  world->AddProperty(*new cl_BoolProperty("Charted", true));
  world->SetValueString("Title", "The Salt Coast");
  unsigned short const motto[] = {0x53, 0xE4, 0x20AC, 0};
  world->AddProperty(*new cl_UnicodeStringProperty("Motto", cl_UnicodeString(motto)));
  unsigned char const seed[] = {0, 1, 2, 0xFE, 0xFF};
  world->AddProperty(*new cl_BlobProperty("Seed", seed, static_cast<int>(sizeof seed)));
  world->AddProperty(*new cl_FloatArrayProperty("Tides", {0.5f, -1.25f, 3.0f}));
  world->AddProperty(*new cl_StringArrayProperty("Ports", {cl_String("Aln"), cl_String("")}));
  cl_CoreNode* previous = nullptr;
  for (int t = 0; t < 3; ++t) {
    auto* town = new cl_CoreNode(("Town" + std::to_string(t)).c_str());
    world->AddChild(*town);
    town->SetValueInt("Population", 200 + 37 * t);
    auto* market = new cl_CoreNode("Market");
    town->AddChild(*market);
    market->AddLink(*town);  // up the tree: a cycle
    if (previous) previous->AddLink(*town);
    previous = town;
  }
  auto* holder = new cl_PropertyHolder;
  holder->SetValueString("Owner", "the guild");
  world->AddLink(*holder);
  auto* first = new tItem;
  auto* second = new tItem;
  first->m_Value = 1;
  first->m_Label = "a label long enough to need a frame of its own";
  second->m_Value = 2;
  first->m_spNext = second;
  second->m_spNext = first;
  return {cl_SmartPointer<cl_Serializeable>(world), cl_SmartPointer<cl_Serializeable>(first),
          cl_SmartPointer<cl_Serializeable>(holder)};
}

/// Cuts every link of the core nodes and items that `roots` reach, so that
/// the graph dies with its last outside reference.
inline void Cut(t_Roots const& roots) {
  t_Roots reached;
  std::unordered_set<cl_Serializeable*> seen;
  std::vector<cl_Serializeable*> pending;
  for (auto const& root : roots) pending.push_back(root.Get());
  while (!pending.empty()) {
    cl_Serializeable* const object = pending.back();
    pending.pop_back();
    if (!object || !seen.insert(object).second) continue;
    reached.emplace_back(object);
    if (auto* node = KindCast<cl_CoreNode>(object)) {
      for (int i = 0; i < node->GetChildCnt(); ++i) pending.push_back(node->GetChildAt(i));
      for (int i = 0; i < node->GetLinkCnt(); ++i)
        pending.push_back(KindCast<cl_Serializeable>(node->GetLinkAt(i)));
    }
    if (auto* item = KindCast<tItem>(object)) pending.push_back(item->m_spNext.Get());
  }
  for (auto const& object : reached) {
    if (auto* node = KindCast<cl_CoreNode>(object.Get())) node->RemoveAllLinks();
    if (auto* item = KindCast<tItem>(object.Get())) item->m_spNext = nullptr;
  }
}

/// Saves `roots` with `flags` (and metadata when given) into memory.
inline std::vector<unsigned char> SaveToMemory(t_Roots const& roots, unsigned int flags,
                                               char const* metaData = nullptr) {
  cl_SerializeStream saver;
  for (auto const& root : roots) {
    if (root) saver.AddSerializeable(*root);
  }
  saver.SetSerializeFlags(flags);
  if (metaData) {
    saver.SetMetaData(const_cast<char*>(metaData),
                      static_cast<unsigned int>(std::char_traits<char>::length(metaData) + 1));
  }
  cl_MemStream memory;
  EXPECT_TRUE(saver.Save(memory));
  return Contents(memory);
}

/// The top-level objects of the last load of `loader`.
inline t_Roots RootsOf(cl_SerializeStream const& loader) {
  t_Roots roots;
  for (int i = 0; i < loader.GetSerializeableCnt(); ++i)
    roots.emplace_back(loader.GetSerializeable(i));
  return roots;
}

}  // namespace orvan::kernel::test
