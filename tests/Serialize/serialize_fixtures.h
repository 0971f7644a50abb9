// Serializeable test classes shared by the serialization tests.
#pragma once

#include "Serialize/SerialClass.h"
#include "support/stream_fixtures.h"

#include <set>
#include <vector>

namespace orvan::kernel::test {

/// A node of test graphs: a plain value, a name and a reference.
class tItem : public cl_Serializeable {
  ORVAN_SERIAL_CLASS(tItem, cl_Serializeable)
  tItem() { Live().insert(this); }
  tItem(tItem const&) = delete;
  ~tItem() override { Live().erase(this); }

  /// Every item alive now. Damaged saves can link items into cycles that
  /// nothing outside reaches; tests break them through this set.
  static std::set<tItem*>& Live() {
    static std::set<tItem*> live;
    return live;
  }
  /// Drops every item's link, so that cycles made by a load go away.
  static void UnlinkAll() {
    std::vector<tItem*> const items(Live().begin(), Live().end());
    std::vector<cl_SmartPointer<cl_Serializeable>> hold(items.begin(), items.end());
    for (tItem* item : items) item->m_spNext = nullptr;
  }

  int m_Value = 0;
  cl_String m_Label;
  cl_SmartPointer<cl_Serializeable> m_spNext;

  tItem* Next() const { return static_cast<tItem*>(m_spNext.Get()); }
};

/// Shaped like an interned name: a string, then a 4-byte hash key.
class tIdent : public cl_Serializeable {
  ORVAN_SERIAL_CLASS(tIdent, cl_Serializeable)
  cl_String m_Name;
  unsigned int m_HashKey = 0;
};

}  // namespace orvan::kernel::test
