// The scalar properties: cl_IntProperty, cl_FloatProperty, cl_BoolProperty,
// cl_StringProperty, cl_UnicodeStringProperty and cl_BlobProperty.
//
// Each holds one value inline (the string classes and the blob own heap memory
// as well) and implements the conversions of cl_Property for its type:
//
//   cl_IntProperty count("Count", 7);
//   float f;  count.GetValueFloat(f);          // 7.0f
//   cl_String text;  count.Value2String(text); // "7"
//   cl_StringProperty label("Label", cl_String("12.5"));
//   count.Set(label);                          // false: 12.5 is no integer
//   cl_FloatProperty half("Half", 0.5f);
//   cl_BoolProperty on("On", true);
//   on.Set(half);                              // true, and on is now false
//
// Taking over a value (Set) converts into the receiving property's own class,
// so a property keeps its class for life: a string property set from a float
// property 2.75 holds the text 2, because the integer reading (truncation) is
// tried before the float one. A unicode property takes over a narrow string
// property's text only when it reads as a number (and vice versa), since
// neither offers its text to the other class through the pointer getters.
//
// Equality is deliberately narrow: a bool property compares equal only to an
// int property (true equals any positive int), never to another bool; blobs
// never compare equal.
//
// Stored forms (the identifier is stored by the map that holds the property):
// int and float as 4 bytes, bool as one byte (nonzero reads as true), the
// strings in the stream's string encodings, the blob as its size (int)
// followed by that many raw bytes.
#pragma once

#include "Property/Property.h"
#include "string/UnicodeString.h"

namespace orvan::kernel {

class ORVAN_KERNEL_EXPORT cl_IntProperty : public cl_Property {
 public:
  static st_ObjectCreateStruct m_cs;
  static cl_Root* CreateInstance();

  /// No identifier, value 0 (a loaded property takes its value from Load).
  cl_IntProperty();
  cl_IntProperty(char const* name, int value);
  cl_IntProperty(cl_PropertyID const* id, int value);

  st_ObjectCreateStruct const* GetCreateStruct() const override;

  bool Save(cl_SerializeStream& stream) override;
  bool Load(cl_SerializeStream& stream) override;

  /// From an int: copied; from a float: truncated toward zero; from anything
  /// else: its GetValueInt.
  bool Set(cl_Property const& other) override;
  bool GetValueInt(int& out) const override;
  bool GetValueFloat(float& out) const override;
  /// "%d".
  bool Value2String(cl_String& out) const override;
  /// ToInteger of the text: never fails, a text that is no number gives what
  /// ToInteger gives for it.
  bool String2Value(cl_String const& text) override;
  cl_Property* CloneProperty() const override;
  using cl_Property::operator==;
  /// An int property with the same value.
  bool operator==(cl_Property const* other) const override;

  bool SetValue(int value) {
    m_Value = value;
    return true;
  }
  int GetValue() const { return m_Value; }
  /// The value of `p` if it is exactly an int property, else 0.
  static int GetValue(cl_Property& p);

 protected:
  int m_Value;
};

class ORVAN_KERNEL_EXPORT cl_FloatProperty : public cl_Property {
 public:
  static st_ObjectCreateStruct m_cs;
  static cl_Root* CreateInstance();

  /// No identifier, value 0.0.
  cl_FloatProperty();
  cl_FloatProperty(char const* name, float value);
  cl_FloatProperty(cl_PropertyID const* id, float value);

  st_ObjectCreateStruct const* GetCreateStruct() const override;

  bool Save(cl_SerializeStream& stream) override;
  bool Load(cl_SerializeStream& stream) override;

  /// From a float: copied; from an int: converted; from anything else: its
  /// GetValueFloat.
  bool Set(cl_Property const& other) override;
  /// Truncated toward zero. NaN and values outside the int range give
  /// INT_MIN, as the x86 conversion instruction does.
  bool GetValueInt(int& out) const override;
  bool GetValueFloat(float& out) const override;
  /// "%f": six decimals, 0.5 gives 0.500000.
  bool Value2String(cl_String& out) const override;
  /// ToFloat of the text: never fails.
  bool String2Value(cl_String const& text) override;
  cl_Property* CloneProperty() const override;
  using cl_Property::operator==;
  /// A float property whose value compares equal (NaN equals nothing).
  bool operator==(cl_Property const* other) const override;

  bool SetValue(float value) {
    m_Value = value;
    return true;
  }
  float GetValue() const { return m_Value; }
  /// The value of `p` if it is exactly a float property, else 0.0.
  static float GetValue(cl_Property& p);

 protected:
  float m_Value;
};

class ORVAN_KERNEL_EXPORT cl_BoolProperty : public cl_Property {
 public:
  static st_ObjectCreateStruct m_cs;
  static cl_Root* CreateInstance();

  /// No identifier, value false.
  cl_BoolProperty();
  cl_BoolProperty(char const* name, bool value);
  cl_BoolProperty(cl_PropertyID const* id, bool value);

  st_ObjectCreateStruct const* GetCreateStruct() const override;

  bool Save(cl_SerializeStream& stream) override;
  bool Load(cl_SerializeStream& stream) override;

  /// From a bool: copied; from an int: nonzero is true; from anything else:
  /// nonzero GetValueInt is true (a float 0.5 truncates to 0, so false).
  bool Set(cl_Property const& other) override;
  /// 1 or 0.
  bool GetValueInt(int& out) const override;
  /// 1.0 or 0.0.
  bool GetValueFloat(float& out) const override;
  /// "1 - true" or "0 - false".
  bool Value2String(cl_String& out) const override;
  /// True exactly when the text begins with T, t or 1; an empty text is false.
  /// Never fails.
  bool String2Value(cl_String const& text) override;
  cl_Property* CloneProperty() const override;
  using cl_Property::operator==;
  /// Only an int property can be equal: true when (its value > 0) equals this
  /// value. Two bool properties are never equal.
  bool operator==(cl_Property const* other) const override;

  bool SetValue(bool value) {
    m_Value = value;
    return true;
  }
  bool GetValue() const { return m_Value; }
  /// The value of `p` if it is exactly a bool property, else false.
  static bool GetValue(cl_Property& p);

 protected:
  bool m_Value;
};

class ORVAN_KERNEL_EXPORT cl_StringProperty : public cl_Property {
 public:
  static st_ObjectCreateStruct m_cs;
  static cl_Root* CreateInstance();

  /// No identifier, empty text.
  cl_StringProperty();
  cl_StringProperty(char const* name, cl_String const& value);
  cl_StringProperty(cl_PropertyID const* id, cl_String const& value);

  st_ObjectCreateStruct const* GetCreateStruct() const override;

  bool Save(cl_SerializeStream& stream) override;
  bool Load(cl_SerializeStream& stream) override;

  /// From a narrow string: the text. Otherwise, first that applies: the text
  /// of other's GetValueString(), the "%d" text of its GetValueInt, the "%f"
  /// text of its GetValueFloat; else false.
  bool Set(cl_Property const& other) override;
  using cl_Property::GetValueString;
  /// The text; valid until the value changes.
  char const* GetValueString() const override;
  bool Value2String(cl_String& out) const override;
  /// Copies the text; never fails.
  bool String2Value(cl_String const& text) override;
  cl_Property* CloneProperty() const override;
  using cl_Property::operator==;
  /// A narrow string property with the same text.
  bool operator==(cl_Property const* other) const override;

  bool SetValue(cl_String const& value) {
    m_Value = value;
    return true;
  }
  cl_String const& GetValue() const { return m_Value; }
  /// The text of `p` if it is exactly a narrow string property, else null.
  static cl_String const* GetValue(cl_Property& p);

 protected:
  // A map that kept the text as a value writes it here when it makes the
  // property, without a temporary string (which would take an object ID).
  friend class cl_PropertyMap;
  cl_String m_Value;
};

class ORVAN_KERNEL_EXPORT cl_UnicodeStringProperty : public cl_Property {
 public:
  static st_ObjectCreateStruct m_cs;
  static cl_Root* CreateInstance();

  /// No identifier, empty text.
  cl_UnicodeStringProperty();
  cl_UnicodeStringProperty(char const* name, cl_UnicodeString const& value);
  cl_UnicodeStringProperty(cl_PropertyID const* id, cl_UnicodeString const& value);

  st_ObjectCreateStruct const* GetCreateStruct() const override;

  bool Save(cl_SerializeStream& stream) override;
  bool Load(cl_SerializeStream& stream) override;

  /// From a unicode string: the text. Otherwise, first that applies: the text
  /// of other's GetValueUnicodeString(), the "%d" text of its GetValueInt, the
  /// "%f" text of its GetValueFloat; else false. A narrow string property
  /// therefore passes on only a text that reads as a number.
  bool Set(cl_Property const& other) override;
  using cl_Property::GetValueUnicodeString;
  /// The text; valid until the value changes.
  unsigned short const* GetValueUnicodeString() const override;
  bool Value2UnicodeString(cl_UnicodeString& out) const override;
  /// Copies the text; never fails.
  bool UnicodeString2Value(cl_UnicodeString const& text) override;
  cl_Property* CloneProperty() const override;
  using cl_Property::operator==;
  /// A unicode string property with the same text.
  bool operator==(cl_Property const* other) const override;

  /// Copies the text into `out`.
  virtual void GetUnicodeString(cl_UnicodeString& out) const;

  bool SetValue(cl_UnicodeString const& value) {
    m_Value = value;
    return true;
  }
  cl_UnicodeString const& GetValue() const { return m_Value; }
  /// The text of `p` if it is exactly a unicode string property, else null.
  static cl_UnicodeString const* GetValue(cl_Property& p);

 protected:
  cl_UnicodeString m_Value;
};

/// Raw bytes. The data pointer is null only for a blob without data: default
/// construction, a negative size, a failed allocation or load. A blob given 0
/// bytes has data of size 0, which matters to Set.
class ORVAN_KERNEL_EXPORT cl_BlobProperty : public cl_Property {
 public:
  static st_ObjectCreateStruct m_cs;
  static cl_Root* CreateInstance();

  /// No identifier, no data, size 0.
  cl_BlobProperty();
  /// Copies `size` bytes of `data` into an array of its own. A null `data`
  /// gives `size` zero bytes; a negative size, or an allocation that fails,
  /// gives a blob without data and size 0.
  cl_BlobProperty(char const* name, void const* data, int size);
  cl_BlobProperty(cl_PropertyID const* id, void const* data, int size);
  // Copies would share the array; CloneProperty makes an independent one.
  cl_BlobProperty(cl_BlobProperty const&) = delete;
  cl_BlobProperty& operator=(cl_BlobProperty const&) = delete;
  ~cl_BlobProperty() override;

  st_ObjectCreateStruct const* GetCreateStruct() const override;
  char const* NameOfClass() const override;
  char const* NameOfBaseClass() const override;

  /// The size, then the bytes. False when the data stream took fewer bytes.
  bool Save(cl_SerializeStream& stream) override;
  /// Releases the old data first. A stored size that is negative or larger
  /// than what the stream still holds is reported by the stream and leaves the
  /// blob without data, size 0, result false; nothing is allocated for it. A
  /// short read ends the same way.
  bool Load(cl_SerializeStream& stream) override;

  /// Only from exactly a blob property that has data: the bytes are copied
  /// into a new array. Anything else, or a failed allocation: false, nothing
  /// changes.
  bool Set(cl_Property const& other) override;
  cl_Property* CloneProperty() const override;

  /// Owned by the property; valid until Set, Load or destruction.
  void const* GetData() const { return m_pData; }
  int GetDataSize() const { return m_DataSize; }

 protected:
  /// Replaces the data with a new array of `size` bytes; see the constructor.
  void AssignData(void const* data, int size);
  void ReleaseData();

  unsigned char* m_pData;
  int m_DataSize;
};

}  // namespace orvan::kernel
