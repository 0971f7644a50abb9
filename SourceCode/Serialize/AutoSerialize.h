// cl_AutoSerialize: the base of the automatic member descriptors.
//
// A class declares its automatically serialized members once, at run time, by
// appending descriptors to the member list of its class record
// (st_ObjectCreateStruct::m_AutoSerializeMembers). The record owns them; the
// registry's clean-up deletes them. The serializer drives every pass of an
// object through the descriptors of its class.
#pragma once

#include "RefBase.h"

namespace orvan::kernel {

class cl_Serializeable;
class cl_SerializeStream;

class ORVAN_KERNEL_EXPORT cl_AutoSerialize : public cl_RootRef {
 public:
  /// `name` must outlive the class record (a string literal); it is kept, not
  /// copied. `versionCompareSize` is the member's size in the stream, or -1
  /// when it varies.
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
  char const* m_Name;
  int m_VersionCompareSize;
};

}  // namespace orvan::kernel
