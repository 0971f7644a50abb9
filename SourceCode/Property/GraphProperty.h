// cl_GraphProperty: the description of a chart as one property.
//
// A graph carries a value text (its caption or current reading), the name of
// the function member property that refreshes it, curves (named lists of
// floats) and constant lines (named floats):
//
//   cl_GraphProperty sales("Sales", "sales");
//   std::vector<float> north = {1.0f, 2.5f};
//   sales.AddGraphY("north", north);
//   sales.AddConstantY("target", 2.0f);
//   sales.SetUpdateProperty(refresh);   // refresh: a cl_FunctionMemberProperty*
//   cl_String text;
//   sales.Value2String(text);           // "graph: sales"
//
// Only the update property's name is kept, never the property: nothing in
// this library calls it, and its holder decides what the name means. For the
// same reason equality ignores the name, while Set, cloning and the stored
// form carry it.
//
// A graph takes a value over (Set), compares equal and is cloned only together
// with a property of exactly its own class; it has no scalar reading.
//
// Stored form (an object of its own in a save; the map stores the identifier):
//
//   value text             string
//   update property name   string (empty without one)
//   curve count            int, then per curve: name (string), value count
//                          (int), the values (floats)
//   constant count         int, then per constant: name (string), value (float)
//
// Every count is checked against what the stream still holds before anything
// is allocated for it; a negative count loads as no entries.
#pragma once

#include "Property/Property.h"

#include <vector>

namespace orvan::kernel {

class cl_FunctionMemberProperty;

class ORVAN_KERNEL_EXPORT cl_GraphProperty : public cl_Property {
 public:
  /// A curve.
  struct t_AxisDesc {
    cl_String m_Name;
    std::vector<float> m_Values;

    bool operator==(t_AxisDesc const& other) const {
      return m_Name == other.m_Name && m_Values == other.m_Values;
    }
  };
  /// A constant line.
  struct t_ConstDesc {
    cl_String m_Name;
    float m_Value = 0.0f;

    bool operator==(t_ConstDesc const& other) const {
      return m_Name == other.m_Name && m_Value == other.m_Value;
    }
  };

  static st_ObjectCreateStruct m_cs;
  /// An empty graph without identifier, as loading makes it.
  static cl_Root* CreateInstance();

  cl_GraphProperty();
  /// A null `text` gives the empty value text.
  cl_GraphProperty(char const* name, char const* text);
  cl_GraphProperty(cl_PropertyID const* id, char const* text);
  /// All four members and the identifier pointer; no references.
  cl_GraphProperty(cl_GraphProperty const& other);
  cl_GraphProperty& operator=(cl_GraphProperty const& other);
  ~cl_GraphProperty() override;

  st_ObjectCreateStruct const* GetCreateStruct() const override;

  bool Save(cl_SerializeStream& stream) override;
  /// False when the data is damaged or cut short (the stream has recorded
  /// why); the graph then holds no curves and no constants.
  bool Load(cl_SerializeStream& stream) override;

  /// Only from exactly a graph: copies the value text, the update property
  /// name, the curves and the constants. Anything else: false, unchanged.
  bool Set(cl_Property const& other) override;
  /// "graph: " followed by the value text.
  bool Value2String(cl_String& out) const override;
  /// A copy with the same identifier pointer and all four members.
  cl_Property* CloneProperty() const override;
  /// A copy named `name` (interned); null when the allocation fails.
  cl_Property* CloneProperty(char const* name) const;
  using cl_Property::operator==;
  /// A graph with the same value text, curves and constants, each in order.
  /// The update property name is not compared.
  bool operator==(cl_Property const* other) const override;

  /// Always true; a null `text` empties the value text.
  bool SetValue(char const* text);
  cl_String const& GetValue() const { return m_Value; }

  /// The update property name becomes `p`'s name. `p` must have an
  /// identifier ("p && p->GetPropertyID()"); otherwise the name stays as it
  /// was.
  void SetUpdateProperty(cl_FunctionMemberProperty* p);
  void ClearUpdateProperty();
  /// Empty when the graph has no update property.
  cl_String const& GetUpdateProperty() const { return m_UpdateProperty; }

  /// Appends a curve named `name` (null: the empty name) with a copy of
  /// `values`.
  void AddGraphY(char const* name, std::vector<float>& values);
  int GetAxisYCount() const { return static_cast<int>(m_AxisY.size()); }
  /// The i-th curve in the order added; null when `i` is negative or not
  /// below the count. Valid until the next AddGraphY, Set or Load.
  t_AxisDesc const* GetAxisY(int i) const;

  /// Appends a constant line.
  void AddConstantY(char const* name, float value);
  int GetConstantYCount() const { return static_cast<int>(m_ConstantY.size()); }
  /// As GetAxisY, for constant lines.
  t_ConstDesc const* GetConstantY(int i) const;

 protected:
  cl_String m_Value;
  cl_String m_UpdateProperty;
  std::vector<t_AxisDesc> m_AxisY;
  std::vector<t_ConstDesc> m_ConstantY;
};

}  // namespace orvan::kernel
