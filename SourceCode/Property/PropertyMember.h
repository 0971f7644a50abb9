// Member properties: properties that expose a field of an engine object, or one
// of its member functions, to the generic property machinery.
//
//   cl_Int32MemberProperty, cl_BoolMemberProperty: an int or bool field.
//   cl_StringMemberProperty, cl_UnicodeStringMemberProperty: a string field.
//   cl_FunctionMemberProperty: a member function run when the property is set,
//     with a list of strings and a selection (a button, a choice list).
//
// A holder builds them in its constructor, bound to its own fields, and adds
// them to its map:
//
//   cl_Door::cl_Door() {
//     AddProperty(*new cl_Int32MemberProperty("Width", this, &m_Width));
//     AddProperty(*new cl_StringMemberProperty("Label", this, &m_Label));
//     cl_FunctionMemberProperty::st_Value open(
//         this, static_cast<bool (cl_Serializeable::*)()>(&cl_Door::Open));
//     AddProperty(*new cl_FunctionMemberProperty("Open", open));
//   }
//   door.SetValueInt("Width", 3);   // m_Width is now 3
//
// Loading such a holder creates unbound twins of its member properties (class
// registry, default constructor); the holder's post-load merge then calls Set
// on the bound ones with the loaded ones, which writes the loaded values into
// the fields. A function member property ignores that Set, so it keeps the
// strings and the selection that its owner built.
//
// Caches. The int and bool classes keep a copy of the value: every write
// through the property updates the copy and, when bound, the field; reads
// through the property answer the copy. A field that its object changes
// directly is seen by the reads only after the next write through the
// property. Two exceptions read the field itself: the bool class's clone, and
// saving, which stores the field's current value and refreshes the copy with
// it (a save must not lose what the object wrote, and the merge after loading
// must not put an old value back into a field that was also loaded as an
// automatic member).
//
// Ownership. Owners and the objects of function properties are neither owned
// nor referenced: a bound property must not outlive its owner. A string member
// property with a null owner owns the string its pointer designates and
// deletes it: that is the state after Load, or after a write on a property
// that had no string yet (the property then drops its owner pointer, so that
// what it allocated is always freed). Binding a string property to a field
// with a null owner therefore hands the field over to the property, which
// will delete it; bind only heap strings that way, or pass the owner.
//
// A string member property without a string (default constructed and never
// written) reads as the empty text; nothing dereferences a null pointer.
//
// Taking over values (Set) is narrow on purpose: an int member property
// takes int, float (truncated toward zero) and int member properties; a bool
// member property int properties (value > 0) and bool member properties, but
// not bool properties; a string member property only its own class, and only
// while it has a string. So a holder's SetValueString fails on string member
// properties. Clones are plain scalar properties, not bound to anything (a
// unicode member property clones into a narrow cl_StringProperty); only the
// function class clones into its own class, bound to the same object.
//
// Stored forms (the identifier is stored by the map): int as 4 bytes, bool as
// one byte (when bound, both store the field), the strings in the stream's
// string encodings; the function class writes its class version (1), the
// selection, the string count and the strings, never the function or its
// object. A stored function property of a version other than 0 or 1 loads as
// nothing but that version.
//
// Not locked: fields are read and written on their owner's thread.
#pragma once

#include "Property/Property.h"
#include "string/UnicodeString.h"

#include <vector>

namespace orvan::kernel {

class ORVAN_KERNEL_EXPORT cl_Int32MemberProperty : public cl_Property {
 public:
  static st_ObjectCreateStruct m_cs;
  /// Unbound: no field, no owner, cache 0.
  static cl_Root* CreateInstance();

  cl_Int32MemberProperty();
  /// Reads the field into the cache (0 for a null field, which leaves the
  /// property unbound).
  cl_Int32MemberProperty(char const* name, cl_Serializeable* owner, int* value);
  cl_Int32MemberProperty(cl_PropertyID const* id, cl_Serializeable* owner, int* value);

  st_ObjectCreateStruct const* GetCreateStruct() const override;

  bool CollectObjects(cl_SerializeStream& stream) override;
  /// Stores the field's current value when bound (refreshing the cache with
  /// it), else the cache.
  bool Save(cl_SerializeStream& stream) override;
  /// Reads into the cache only: the field keeps its value until a Set.
  bool Load(cl_SerializeStream& stream) override;
  bool LinkObjects(cl_SerializeStream& stream) override;

  /// Exactly an int property (its value), a float property (truncated toward
  /// zero; NaN and out-of-range values give INT_MIN) or an int member
  /// property (its cache); anything else: false, nothing changes.
  bool Set(cl_Property const& other) override;
  bool GetValueInt(int& out) const override;
  bool GetValueFloat(float& out) const override;
  /// ToInteger of the text, unchecked; never fails.
  bool String2Value(cl_String const& text) override;
  /// A cl_IntProperty with the cache.
  cl_Property* CloneProperty() const override;

  void SetValue(int value);
  /// The cache, not the field.
  int GetValue() const { return m_Value; }
  /// The cache of `p` if it is exactly of this class, else 0.
  static int GetValue(cl_Property& p);

 protected:
  int* m_pValue;
  cl_Serializeable* m_pOwner;
  int m_Value;
};

class ORVAN_KERNEL_EXPORT cl_BoolMemberProperty : public cl_Property {
 public:
  static st_ObjectCreateStruct m_cs;
  /// Unbound: no field, no owner, cache false.
  static cl_Root* CreateInstance();

  cl_BoolMemberProperty();
  /// Reads the field into the cache (false for a null field).
  cl_BoolMemberProperty(char const* name, cl_Serializeable* owner, bool* value);
  cl_BoolMemberProperty(cl_PropertyID const* id, cl_Serializeable* owner, bool* value);

  st_ObjectCreateStruct const* GetCreateStruct() const override;

  bool CollectObjects(cl_SerializeStream& stream) override;
  /// As for the int class: the field when bound, refreshing the cache.
  bool Save(cl_SerializeStream& stream) override;
  /// Reads into the cache only.
  bool Load(cl_SerializeStream& stream) override;
  bool LinkObjects(cl_SerializeStream& stream) override;

  /// Exactly an int property (true when its value is above 0) or a bool
  /// member property (its cache). Not a cl_BoolProperty: false, unchanged.
  bool Set(cl_Property const& other) override;
  /// 1 or 0.
  bool GetValueInt(int& out) const override;
  bool GetValueFloat(float& out) const override;
  /// True exactly when the text begins with T, t or 1; never fails.
  bool String2Value(cl_String const& text) override;
  /// A cl_BoolProperty with the field's current value (the cache when
  /// unbound).
  cl_Property* CloneProperty() const override;

  void SetValue(bool value);
  /// The cache, not the field.
  bool GetValue() const { return m_Value; }
  /// The cache of `p` if it is exactly of this class, else false.
  static bool GetValue(cl_Property& p);

 protected:
  bool* m_pValue;
  cl_Serializeable* m_pOwner;
  bool m_Value;
};

class ORVAN_KERNEL_EXPORT cl_StringMemberProperty : public cl_Property {
 public:
  static st_ObjectCreateStruct m_cs;
  /// Unbound, without a string: reads as the empty text.
  static cl_Root* CreateInstance();

  cl_StringMemberProperty();
  /// Requires a field (reports "m_pValue" without one). A null owner hands
  /// the field over to the property, which deletes it.
  cl_StringMemberProperty(char const* name, cl_Serializeable* owner, cl_String* value);
  cl_StringMemberProperty(cl_PropertyID const* id, cl_Serializeable* owner, cl_String* value);
  // A copy would share, and then delete twice, an owned string.
  cl_StringMemberProperty(cl_StringMemberProperty const&) = delete;
  cl_StringMemberProperty& operator=(cl_StringMemberProperty const&) = delete;
  /// Deletes the string when the property has no owner.
  ~cl_StringMemberProperty() override;

  st_ObjectCreateStruct const* GetCreateStruct() const override;

  bool CollectObjects(cl_SerializeStream& stream) override;
  /// The pointed text, or an empty one without a string.
  bool Save(cl_SerializeStream& stream) override;
  /// Reads into a new string of the property's own, which replaces the
  /// pointed one (an owned old string is deleted). The property is unbound
  /// afterwards: it has no owner, and the field is not written.
  bool Load(cl_SerializeStream& stream) override;
  bool LinkObjects(cl_SerializeStream& stream) override;

  /// Only exactly a string member property, and only while this property has
  /// a string: copies the other's text (empty if it has none).
  bool Set(cl_Property const& other) override;
  /// ToInteger of the text, unchecked (0 for the empty text).
  bool GetValueInt(int& out) const override;
  /// ToFloat of the text, unchecked.
  bool GetValueFloat(float& out) const override;
  /// Copies the text, allocating an owned string first if there is none.
  bool String2Value(cl_String const& text) override;
  /// A cl_StringProperty with the text.
  cl_Property* CloneProperty() const override;

  /// Allocates an owned string first if there is none, then assigns.
  void SetValue(cl_String const& value);
  /// The pointed string; an empty string (shared, never to be changed) when
  /// there is none.
  cl_String const& GetValue() const;
  /// The text of `p` if it is exactly of this class ("" without a string),
  /// else null.
  static char const* GetValue(cl_Property& p);

 protected:
  /// The string to write into, allocated (and owned) if there is none; null
  /// only when that allocation failed.
  cl_String* Writable();

  cl_String* m_pValue;
  cl_Serializeable* m_pOwner;
};

class ORVAN_KERNEL_EXPORT cl_UnicodeStringMemberProperty : public cl_Property {
 public:
  static st_ObjectCreateStruct m_cs;
  /// Unbound, without a string: reads as the empty text.
  static cl_Root* CreateInstance();

  cl_UnicodeStringMemberProperty();
  /// Requires a field (reports "m_pValue" without one). A null owner hands
  /// the field over to the property, which deletes it.
  cl_UnicodeStringMemberProperty(char const* name, cl_Serializeable* owner,
                                 cl_UnicodeString* value);
  cl_UnicodeStringMemberProperty(cl_PropertyID const* id, cl_Serializeable* owner,
                                 cl_UnicodeString* value);
  cl_UnicodeStringMemberProperty(cl_UnicodeStringMemberProperty const&) = delete;
  cl_UnicodeStringMemberProperty& operator=(cl_UnicodeStringMemberProperty const&) = delete;
  /// Deletes the string when the property has no owner.
  ~cl_UnicodeStringMemberProperty() override;

  st_ObjectCreateStruct const* GetCreateStruct() const override;

  bool CollectObjects(cl_SerializeStream& stream) override;
  bool Save(cl_SerializeStream& stream) override;
  /// As for cl_StringMemberProperty: a new owned string, no owner afterwards.
  bool Load(cl_SerializeStream& stream) override;
  bool LinkObjects(cl_SerializeStream& stream) override;

  /// Only exactly a unicode string member property, and only while this
  /// property has a string.
  bool Set(cl_Property const& other) override;
  bool GetValueInt(int& out) const override;
  bool GetValueFloat(float& out) const override;
  /// A narrow cl_StringProperty with the text converted by cl_String's
  /// constructor (code units above 255 become '?').
  cl_Property* CloneProperty() const override;

  // The narrow text form stays the base one (false): this class takes 16-bit
  // text only, through the non-virtual overload.
  using cl_Property::String2Value;
  /// Copies the text, allocating an owned string first if there is none;
  /// always true.
  bool String2Value(cl_UnicodeString const& text);

  void SetValue(cl_UnicodeString const& value);
  /// The pointed string; a shared empty string when there is none.
  cl_UnicodeString const& GetValue() const;
  /// The text of `p` if it is exactly of this class (empty without a
  /// string), else null.
  static unsigned short const* GetValue(cl_Property& p);

 protected:
  cl_UnicodeString* Writable();

  cl_UnicodeString* m_pValue;
  cl_Serializeable* m_pOwner;
};

class ORVAN_KERNEL_EXPORT cl_FunctionMemberProperty : public cl_Property {
 public:
  /// The version of the class record and of the stored form.
  static constexpr unsigned int kClassVersion = 1;

  using t_Function = bool (cl_Serializeable::*)();

  /// What the property runs and shows. The function is a member function of
  /// the object's own class, cast to t_Function; calling it on an object of
  /// another class is undefined. The object is neither owned nor referenced.
  struct st_Value {
    /// No function, selection -1, no object, no strings.
    st_Value();
    st_Value(cl_Serializeable* object, t_Function function);

    t_Function m_pFunction;
    int m_Selection;
    cl_Serializeable* m_pObject;
    std::vector<cl_String> m_Strings;
  };

  static st_ObjectCreateStruct m_cs;
  /// Unbound: no function, no object, selection 0, no strings.
  static cl_Root* CreateInstance();

  cl_FunctionMemberProperty();
  cl_FunctionMemberProperty(char const* name, st_Value const& value);
  cl_FunctionMemberProperty(cl_PropertyID const* id, st_Value const& value);

  st_ObjectCreateStruct const* GetCreateStruct() const override;

  bool CollectObjects(cl_SerializeStream& stream) override;
  /// Version, selection, string count, strings.
  bool Save(cl_SerializeStream& stream) override;
  /// Reads the version; only for versions 0 and 1 the rest. Any other version
  /// leaves selection and strings as they were and reports true. A string
  /// count larger than the data left is reported by the stream (false, no
  /// strings changed); a negative one loads as no strings.
  bool Load(cl_SerializeStream& stream) override;
  bool LinkObjects(cl_SerializeStream& stream) override;

  /// Accepts everything and changes nothing: the owner's strings and
  /// selection survive the merge after loading.
  bool Set(cl_Property const& other) override;
  /// Always "press me".
  bool Value2String(cl_String& out) const override;
  /// A number other than -1 becomes the selection; then the function runs as
  /// for SetValue, whose result is returned.
  bool String2Value(cl_String const& text) override;
  /// A function member property with the same identifier and a copy of the
  /// whole value: bound to the same object and function.
  cl_Property* CloneProperty() const override;
  /// The same under the identifier of `name`.
  cl_Property* CloneProperty(cl_String const& name) const;

  /// Runs the bound function on its object; the argument is not used. False
  /// without a function or without an object.
  bool SetValue(st_Value const& value);

  int GetStringCount() const;
  /// Null when `i` is negative or not below the count.
  cl_String const* GetString(int i) const;
  void AddString(cl_String const& text);
  void ClearStrings();
  void SetSelection(int selection) { m_Value.m_Selection = selection; }
  int GetSelection() const { return m_Value.m_Selection; }

 protected:
  bool Run();

  st_Value m_Value;
};

}  // namespace orvan::kernel
