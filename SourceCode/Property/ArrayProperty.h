// The list properties: cl_FloatArrayProperty (floats) and
// cl_StringArrayProperty (8-bit strings).
//
// Each holds a vector of values that is copied in and out whole:
//
//   cl_FloatArrayProperty curve("Curve", {1.0f, 2.0f, 4.0f});
//   cl_String text;
//   curve.Value2String(text);     // "std::vector<float> [ 1 ... 3 ]"
//   int n;
//   curve.GetValueInt(n);         // false: a list has no scalar reading
//
// A list property takes a value over (Set), compares equal and is cloned only
// together with a property of exactly its own class; it never converts to or
// from numbers or plain text, and its text form names only the count of the
// values, never the values themselves.
//
// Stored form (a property map stores these classes as objects of their own;
// the identifier is stored by the map):
//
//   count      int
//   values     count floats (4 bytes each) or count strings (length, bytes)
//
// Loading checks the stored count against what the stream still holds before
// anything is allocated; a negative count loads as an empty list.
#pragma once

#include "Property/Property.h"

#include <vector>

namespace orvan::kernel {

class ORVAN_KERNEL_EXPORT cl_FloatArrayProperty : public cl_Property {
 public:
  static st_ObjectCreateStruct m_cs;
  /// An empty list without identifier, as loading makes it.
  static cl_Root* CreateInstance();

  cl_FloatArrayProperty();
  cl_FloatArrayProperty(char const* name, std::vector<float> values);
  cl_FloatArrayProperty(cl_PropertyID const* id, std::vector<float> values);

  st_ObjectCreateStruct const* GetCreateStruct() const override;

  bool Save(cl_SerializeStream& stream) override;
  /// False, with the list left empty, when the data is damaged or cut short
  /// (the stream has recorded why).
  bool Load(cl_SerializeStream& stream) override;

  /// Only from exactly a float list: copies its values. Anything else: false,
  /// nothing changes.
  bool Set(cl_Property const& other) override;
  /// "std::vector<float> [ 1 ... N ]" with N the count, also for 0 values.
  bool Value2String(cl_String& out) const override;
  cl_Property* CloneProperty() const override;
  using cl_Property::operator==;
  /// A float list with the same values in the same order (NaN equals nothing).
  bool operator==(cl_Property const* other) const override;

  /// Always true.
  bool SetValue(std::vector<float> values);
  std::vector<float> const& GetValue() const { return m_Values; }

 protected:
  std::vector<float> m_Values;
};

class ORVAN_KERNEL_EXPORT cl_StringArrayProperty : public cl_Property {
 public:
  static st_ObjectCreateStruct m_cs;
  /// An empty list without identifier, as loading makes it.
  static cl_Root* CreateInstance();

  cl_StringArrayProperty();
  cl_StringArrayProperty(char const* name, std::vector<cl_String> values);
  cl_StringArrayProperty(cl_PropertyID const* id, std::vector<cl_String> values);

  st_ObjectCreateStruct const* GetCreateStruct() const override;

  bool Save(cl_SerializeStream& stream) override;
  /// False, with the list left empty, when the data is damaged or cut short.
  bool Load(cl_SerializeStream& stream) override;

  /// Only from exactly a string list: copies its texts. Anything else (a
  /// narrow string property included): false, nothing changes.
  bool Set(cl_Property const& other) override;
  /// "std::vector<cl_String> [ 1 ... N ]" with N the count.
  bool Value2String(cl_String& out) const override;
  cl_Property* CloneProperty() const override;
  using cl_Property::operator==;
  /// A string list with the same texts (byte for byte) in the same order.
  bool operator==(cl_Property const* other) const override;

  /// Always true.
  bool SetValue(std::vector<cl_String> values);
  std::vector<cl_String> const& GetValue() const { return m_Values; }

 protected:
  std::vector<cl_String> m_Values;
};

}  // namespace orvan::kernel
