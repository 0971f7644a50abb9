// Property names and the property base class: cl_PropertyID,
// cl_PropertyIDFactory and cl_Property.
//
// Every property is named by an interned identifier. The factory hands out one
// cl_PropertyID per distinct name (byte-wise, case-sensitive), so the rest of
// the property subsystem compares identifier pointers, never texts:
//
//   cl_PropertyIDFactory* ids = cl_PropertyIDFactory::GetInstance();
//   cl_PropertyID const* speed = ids->GetPropertyID("Speed");
//   assert(speed == ids->GetPropertyID("Speed"));   // same object
//   assert(ids->GetPropertyID(7) == ids->GetPropertyID("7"));
//
// The factory numbers the identifiers it interns, 1, 2, 3 ... in the order
// it makes them (GetSequence). Property maps keep their entries in that order,
// so one program run builds, iterates and saves its maps the same way on every
// heap and word size; an identifier's address would order them by wherever
// the allocator put it.
//
// Identifiers belong to the factory and live until the library's static
// objects are torn down; nobody else releases or deletes them. After that
// teardown every identifier pointer dangles, so no property may be used from a
// static destructor that runs later.
//
// Identifiers are serializeable so that a property map can store the names of
// its entries as objects of their own. A loaded identifier is only a carrier of
// its name: the map re-binds its properties to the interned identifier of that
// name, and the stored hash key is never trusted.
//
// cl_Property binds a value to an identifier (not owned, no reference taken)
// and defines, as virtual operations, how the value is read as another type,
// turned into text and back, taken over from another property, cloned and
// compared. Every type test among properties is an exact-class test on the
// class record: a class derived from cl_IntProperty is not an int property to
// these operations. The scalar classes are in ScalarProperty.h.
//
// Threads. Interning is locked: any thread may ask the factory for
// identifiers at any time, and every name still maps to exactly one
// identifier. Identifiers never change once made, so all threads may read
// them (and save maps that name them) at once. Their reference counts are
// not atomic: take no references on an interned identifier (the library
// takes none besides the factory's own). A property, like every other
// object, is used by one thread at a time.
#pragma once

#include "Property/PropertyIDFactory.h"
#include "Serialize/Serialize.h"
#include "string/String.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvan::kernel {

class cl_SerializeStream;
class cl_UnicodeString;

class ORVAN_KERNEL_EXPORT cl_PropertyID : public cl_Serializeable {
 public:
  static st_ObjectCreateStruct m_cs;
  /// A nameless identifier, as the class registry makes it when a stream is
  /// loaded. Such an identifier is never interned.
  static cl_Root* CreateInstance();

  /// Empty name; the hash key means something only once the members are loaded.
  cl_PropertyID();
  /// Copies the name and the hash key. The copy is not interned: its
  /// sequence is 0.
  cl_PropertyID(cl_PropertyID const& other);
  /// Takes over the name and the hash key and keeps this identifier's own
  /// sequence.
  cl_PropertyID& operator=(cl_PropertyID const& other);
  ~cl_PropertyID() override;

  st_ObjectCreateStruct const* GetCreateStruct() const override;

  using cl_Serializeable::GetName;
  cl_String const& GetName() const { return m_Name; }

  /// The sum of each byte, taken as a signed 8-bit value, times its 1-based
  /// position, wrapping at 32 bits: "abc" gives 590, "ab" and "ca" both 293, a
  /// byte 0xE4 at position 1 contributes -28. The same 32 bits as the class-name
  /// hash of the registry. A null name hashes like the empty name, to 0.
  static int GenerateHashKey(char const* name);

  /// 1 for the first identifier the factory interned, counting up in the
  /// order of interning and set once; 0 for every identifier made outside
  /// the factory (loaded carriers, copies). Not stored in a save.
  std::uint32_t GetSequence() const { return m_Sequence; }

  // The stored form is the generic one of a serializeable object with two
  // automatic members: "m_Name" (string), then "m_HashKey" (4 raw bytes).
  bool AutoCollectObjects(cl_SerializeStream& stream) override;
  bool AutoSave(cl_SerializeStream& stream) override;
  bool AutoLoad(cl_SerializeStream& stream) override;
  bool AutoLinkObjects(cl_SerializeStream& stream) override;

 protected:
  friend class cl_PropertyIDFactory;

  /// Named identifiers are made only by the factory.
  explicit cl_PropertyID(char const* name);
  /// Takes `hashKey` as it is: the factory has computed it already.
  cl_PropertyID(char const* name, int hashKey, std::uint32_t sequence);

  void InitAutoSerialize() override;

  cl_String m_Name;
  int m_HashKey;
  std::uint32_t m_Sequence;

  static bool ms_AutoSerializeInit;

 private:
  friend class cl_PropertyMap;

  /// The factory's identifier of this identifier's name (up to its first zero
  /// byte), as GetPropertyID(GetName().GetBuffer()) answers. A loaded carrier
  /// is named by every map entry of its stream that uses the name, so it
  /// remembers the answer and asks the factory once, not once per entry.
  cl_PropertyID const* InternedOfName() const;

  /// Written by InternedOfName of a carrier (sequence 0) only: the loading
  /// thread owns its carriers, and interned identifiers, which all threads
  /// read, are never written.
  mutable cl_PropertyID const* m_pInterned = nullptr;
};

class ORVAN_KERNEL_EXPORT cl_Property : public cl_Serializeable {
 public:
  static st_ObjectCreateStruct m_cs;
  static cl_Root* CreateInstance();

  /// No identifier.
  cl_Property();
  /// Interns `name` with the factory (a null name reports "Name" there and
  /// leaves the property without identifier).
  explicit cl_Property(char const* name);
  /// Stores `id` unchanged; null is allowed.
  explicit cl_Property(cl_PropertyID const* id);
  /// Copies the identifier pointer; references are not copied (see cl_RootRef).
  cl_Property(cl_Property const& other);
  cl_Property& operator=(cl_Property const& other);
  ~cl_Property() override;

  st_ObjectCreateStruct const* GetCreateStruct() const override;

  /// Not owned; null for a property made without a name or just loaded.
  cl_PropertyID const* GetPropertyID() const { return m_pPropertyID; }
  /// Re-binds the property; a map holding it is not told, so change the
  /// identifier only of a property that no map holds under the old one.
  void SetPropertyID(cl_PropertyID const* id) { m_pPropertyID = id; }
  using cl_Serializeable::GetName;
  /// The identifier's name, or null without an identifier.
  cl_String const* GetName() const;

  /// Whether the value reads as an integer: int properties, float properties
  /// without a fractional part (infinities count, NaN does not), string
  /// properties (narrow or unicode) whose text is an integer. False for bools
  /// and every other class, classes derived from these included.
  bool IsInteger() const;
  /// Whether the value reads as a float: int and float properties, string
  /// properties whose text is a float. False for bools and every other class.
  bool IsFloat() const;

  /// Takes over the value of `other`, converted into this property's own
  /// class. False (value unchanged) when the class has no rule for `other`.
  virtual bool Set(cl_Property const& other);
  // The getters: true with the value in `out`, or false with `out` untouched.
  // The int and float forms convert between the number classes and parse the
  // texts of string properties; the string forms never convert (an int
  // property answers false; its text comes from Value2String).
  virtual bool GetValueInt(int& out) const;
  virtual bool GetValueFloat(float& out) const;
  virtual bool GetValueString(cl_String& out) const;
  /// The text of a narrow string property, valid until its value changes;
  /// null for every other class.
  virtual char const* GetValueString() const;
  virtual bool GetValueUnicodeString(cl_UnicodeString& out) const;
  /// The text of a unicode string property, valid until its value changes;
  /// null for every other class, the narrow string property included (its
  /// text is not 16-bit text, and no converted copy is kept anywhere).
  virtual unsigned short const* GetValueUnicodeString() const;
  /// Text forms; false for classes without one.
  virtual bool Value2String(cl_String& out) const;
  virtual bool String2Value(cl_String const& text);
  virtual bool Value2UnicodeString(cl_UnicodeString& out) const;
  virtual bool UnicodeString2Value(cl_UnicodeString const& text);
  /// A new property of the same class with the same identifier pointer and an
  /// independent copy of the value, referenced by nobody: the caller takes it
  /// over. Null for classes that cannot be cloned (this base class among
  /// them) and when the allocation fails.
  virtual cl_Property* CloneProperty() const;
  using cl_Serializeable::operator==;
  /// Value equality as each class defines it; always false for a null
  /// `other` and for this base class.
  virtual bool operator==(cl_Property const* other) const;

 protected:
  cl_PropertyID const* m_pPropertyID;
};

}  // namespace orvan::kernel
