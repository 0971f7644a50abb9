#include "Serialize/AutoSerialize.h"

namespace orvan::kernel {

cl_AutoSerialize::cl_AutoSerialize(char const* name, int versionCompareSize)
    : m_Name(name), m_VersionCompareSize(versionCompareSize) {}

cl_AutoSerialize::cl_AutoSerialize(cl_AutoSerialize const& other)
    : cl_RootRef(other), m_Name(other.m_Name), m_VersionCompareSize(other.m_VersionCompareSize) {}

cl_AutoSerialize& cl_AutoSerialize::operator=(cl_AutoSerialize const& other) {
  cl_RootRef::operator=(other);
  m_Name = other.m_Name;
  m_VersionCompareSize = other.m_VersionCompareSize;
  return *this;
}

// Out of line so that the vtable has one home.
cl_AutoSerialize::~cl_AutoSerialize() = default;

}  // namespace orvan::kernel
