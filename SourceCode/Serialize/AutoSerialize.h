// Automatic member descriptors: cl_AutoSerialize and its four kinds.
//
// A class declares its automatically serialized members once, at run time, by
// appending descriptors to the member list of its class record
// (st_ObjectCreateStruct::m_AutoSerializeMembers). The record owns them; the
// registry's clean-up keeps them for the next InitLib, and a record destroyed
// after a clean-up deletes them. A descriptor addresses its member by the
// member's offset from the owning object's cl_Serializeable part, so every
// object of a class must share its layout.
//
// Descriptors are made by cl_Serializeable::RegisterAutoSerializeable; code
// outside the serializer rarely names these classes.
#pragma once

#include "RefBase.h"

namespace orvan::kernel {

class cl_Serializeable;
class cl_SerializeStream;

class ORVAN_KERNEL_EXPORT cl_AutoSerialize : public cl_RootRef {
 public:
  /// `name` must outlive the class record (a string literal); it is kept, not
  /// copied. `versionCompareSize` is the member's size in the stream, or -1
  /// when it varies (such members are framed by their length under versioning).
  cl_AutoSerialize(char const* name, int versionCompareSize);
  cl_AutoSerialize(cl_AutoSerialize const& other);
  cl_AutoSerialize& operator=(cl_AutoSerialize const& other);
  ~cl_AutoSerialize() override;

  /// The member's name. (GetName(bool), the object's name, stays the root's.)
  char const* GetName() const { return m_Name; }
  using cl_RootRef::GetName;
  int GetVersionCompareSize() const { return m_VersionCompareSize; }

  // Slots 7 to 10. `object` is the owning object as its cl_Serializeable part.
  virtual bool CollectObjects(cl_Serializeable* object, cl_SerializeStream& stream) = 0;
  virtual bool Save(cl_Serializeable* object, cl_SerializeStream& stream) = 0;
  virtual bool Load(cl_Serializeable* object, cl_SerializeStream& stream) = 0;
  virtual bool LinkObjects(cl_Serializeable* object, cl_SerializeStream& stream) = 0;

 protected:
  /// The member of `object` at `offset`.
  template <class T>
  static T& MemberOf(cl_Serializeable* object, int offset) {
    return *reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(object) + offset);
  }

  char const* m_Name;
  int m_VersionCompareSize;
};

/// Plain data of a fixed size, copied raw.
class ORVAN_KERNEL_EXPORT cl_StdAutoSerialize : public cl_AutoSerialize {
 public:
  cl_StdAutoSerialize(int offset, int size, char const* name);
  bool CollectObjects(cl_Serializeable* object, cl_SerializeStream& stream) override;
  bool Save(cl_Serializeable* object, cl_SerializeStream& stream) override;
  bool Load(cl_Serializeable* object, cl_SerializeStream& stream) override;
  bool LinkObjects(cl_Serializeable* object, cl_SerializeStream& stream) override;

 protected:
  int m_Offset;
  int m_Size;
};

/// A bool: its one byte, as plain data stores it. A loaded byte other than 0
/// becomes true: a bool of any other value is undefined behaviour to read.
class ORVAN_KERNEL_EXPORT cl_BoolAutoSerialize : public cl_StdAutoSerialize {
 public:
  cl_BoolAutoSerialize(int offset, char const* name);
  bool Load(cl_Serializeable* object, cl_SerializeStream& stream) override;
};

/// A cl_Serializeable embedded by value: its passes run on it in place and its
/// data sit inside the owner's.
class ORVAN_KERNEL_EXPORT cl_SerialAutoSerialize : public cl_AutoSerialize {
 public:
  cl_SerialAutoSerialize(int offset, char const* name);
  bool CollectObjects(cl_Serializeable* object, cl_SerializeStream& stream) override;
  bool Save(cl_Serializeable* object, cl_SerializeStream& stream) override;
  bool Load(cl_Serializeable* object, cl_SerializeStream& stream) override;
  bool LinkObjects(cl_Serializeable* object, cl_SerializeStream& stream) override;

 protected:
  int m_Offset;
};

/// A cl_SmartPointer<cl_Serializeable> to another object, stored as a link ID.
class ORVAN_KERNEL_EXPORT cl_SerialPAutoSerialize : public cl_AutoSerialize {
 public:
  cl_SerialPAutoSerialize(int offset, char const* name);
  bool CollectObjects(cl_Serializeable* object, cl_SerializeStream& stream) override;
  bool Save(cl_Serializeable* object, cl_SerializeStream& stream) override;
  bool Load(cl_Serializeable* object, cl_SerializeStream& stream) override;
  bool LinkObjects(cl_Serializeable* object, cl_SerializeStream& stream) override;

 protected:
  int m_Offset;
};

/// A cl_String, in the stream's string encoding.
class ORVAN_KERNEL_EXPORT cl_StringAutoSerialize : public cl_AutoSerialize {
 public:
  cl_StringAutoSerialize(int offset, char const* name);
  bool CollectObjects(cl_Serializeable* object, cl_SerializeStream& stream) override;
  bool Save(cl_Serializeable* object, cl_SerializeStream& stream) override;
  bool Load(cl_Serializeable* object, cl_SerializeStream& stream) override;
  bool LinkObjects(cl_Serializeable* object, cl_SerializeStream& stream) override;

 protected:
  int m_Offset;
};

}  // namespace orvan::kernel
