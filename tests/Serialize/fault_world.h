// A representative graph for the fault-injection and round-trip tests: a core
// tree with a property of every scalar and array class, links up the tree and
// across it, a plain property holder, and items that hold each other in a
// cycle. Cut() breaks the cycles of such a graph, built or loaded, and
// ExpectSameGraph compares two graphs object for object.
#pragma once

#include "Core/Core.h"
#include "Core/CoreNode.h"
#include "Property/ArrayProperty.h"
#include "Property/PropMapProperty.h"
#include "Property/PropertyHolder.h"
#include "Property/ScalarProperty.h"
#include "serialize_fixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <unordered_set>
#include <utility>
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

inline bool SameProperty(cl_Property const& a, cl_Property const& b) {
  if (a.GetCreateStruct() != b.GetCreateStruct()) return false;
  if (cl_Root::IsExactKindOf(a.GetCreateStruct(), &cl_PropMapProperty::m_cs)) return true;
  // Two bool properties never compare equal; their values do.
  if (auto const* flag = KindCast<cl_BoolProperty>(&a)) {
    return flag->GetValue() == static_cast<cl_BoolProperty const&>(b).GetValue();
  }
  if (auto const* blob = KindCast<cl_BlobProperty>(&a)) {
    auto const& other = static_cast<cl_BlobProperty const&>(b);
    return blob->GetDataSize() == other.GetDataSize() &&
           (blob->GetDataSize() == 0 ||
            std::memcmp(blob->GetData(), other.GetData(),
                        static_cast<std::size_t>(blob->GetDataSize())) == 0);
  }
  return a == &b;
}

// Walks both graphs side by side from their roots: each object of one must
// match one object of the other, always the same one.
inline void ExpectSameGraph(t_Roots const& saved, t_Roots const& loaded) {
  ASSERT_EQ(saved.size(), loaded.size());
  std::map<cl_RootRef const*, cl_RootRef const*> match;
  std::vector<std::pair<cl_RootRef const*, cl_RootRef const*>> pending;
  for (std::size_t i = 0; i < saved.size(); ++i)
    pending.emplace_back(saved[i].Get(), loaded[i].Get());
  while (!pending.empty()) {
    auto const [a, b] = pending.back();
    pending.pop_back();
    ASSERT_EQ(a == nullptr, b == nullptr);
    if (!a) continue;
    auto const known = match.find(a);
    if (known != match.end()) {
      ASSERT_EQ(known->second, b) << "two objects became one, or one two";
      continue;
    }
    match.emplace(a, b);
    ASSERT_EQ(a->GetCreateStruct(), b->GetCreateStruct());
    if (auto const* holder = KindCast<cl_PropertyHolder>(a)) {
      auto const* other = static_cast<cl_PropertyHolder const*>(b);
      ASSERT_EQ(holder->GetPropertyCount(), other->GetPropertyCount());
      for (auto it = holder->PropertyMapConstBegin(); it != holder->PropertyMapConstEnd(); ++it) {
        cl_Property const* theirs = other->GetProperty(it->first);
        ASSERT_NE(theirs, nullptr) << it->first->GetName().GetBuffer();
        EXPECT_TRUE(SameProperty(*it->second, *theirs))
            << it->first->GetName().GetBuffer() << " of class "
            << it->second->GetCreateStruct()->m_ClassName;
      }
    }
    if (auto const* node = KindCast<cl_CoreNode>(a)) {
      auto const* other = static_cast<cl_CoreNode const*>(b);
      // An empty name is stored as no name.
      char const* const name = node->GetName(false);
      char const* const otherName = other->GetName(false);
      ASSERT_STREQ(name ? name : "", otherName ? otherName : "");
      ASSERT_EQ(node->GetChildCnt(), other->GetChildCnt());
      ASSERT_EQ(node->GetLinkCnt(), other->GetLinkCnt());
      for (int i = 0; i < node->GetChildCnt(); ++i) {
        pending.emplace_back(node->GetChildAt(i), other->GetChildAt(i));
        if (other->GetChildAt(i)) {
          EXPECT_EQ(other->GetChildAt(i)->GetParent(), other);
        }
      }
      for (int i = 0; i < node->GetLinkCnt(); ++i)
        pending.emplace_back(node->GetLinkAt(i), other->GetLinkAt(i));
    }
    if (auto const* item = KindCast<tItem>(a)) {
      auto const* other = static_cast<tItem const*>(b);
      EXPECT_EQ(item->m_Value, other->m_Value);
      EXPECT_EQ(item->m_Label, other->m_Label);
      pending.emplace_back(item->m_spNext.Get(), other->m_spNext.Get());
    }
  }
}

}  // namespace orvan::kernel::test
