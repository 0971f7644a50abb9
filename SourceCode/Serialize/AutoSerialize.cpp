/*
 * Moves one member of an object through the four passes of a save or load. Each descriptor finds
 * its member by adding a stored offset to the object's address, so it holds no object state and
 * serves every object of the class. Plain data and strings are finished after Save or Load, and
 * their other two passes just succeed. An embedded object gets all four passes forwarded to it. A
 * reference is the one kind that needs two steps to load: an ID read first, and a pointer set in
 * the later link pass.
 */
#include "Serialize/AutoSerialize.h"

#include "Serialize/Serialize.h"
#include "Serialize/SerializeStream.h"
#include "string/stringclass.h"

namespace orvan::kernel {

cl_AutoSerialize::cl_AutoSerialize(char const* name, int versionCompareSize)
    : m_Name(name), m_VersionCompareSize(versionCompareSize) {}

// The copy shares the name pointer with `other`, so the text must outlive both descriptors.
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

// --- plain data -------------------------------------------------------------

cl_StdAutoSerialize::cl_StdAutoSerialize(int offset, int size, char const* name)
    : cl_AutoSerialize(name, size), m_Offset(offset), m_Size(size) {}

bool cl_StdAutoSerialize::CollectObjects(cl_Serializeable*, cl_SerializeStream&) { return true; }

bool cl_StdAutoSerialize::Save(cl_Serializeable* object, cl_SerializeStream& stream) {
  // The bytes go out exactly as they lie in memory, with the host's byte order and any padding, so
  // size and layout must match on loading.
  return stream.WriteBuffer(&MemberOf<unsigned char>(object, m_Offset), m_Size) == m_Size;
}

bool cl_StdAutoSerialize::Load(cl_Serializeable* object, cl_SerializeStream& stream) {
  // A short read fails but can leave the member partly overwritten: with a size of 8 and 3 bytes
  // left, 3 bytes are replaced and the result is false.
  return stream.ReadBuffer(&MemberOf<unsigned char>(object, m_Offset), m_Size) == m_Size;
}

bool cl_StdAutoSerialize::LinkObjects(cl_Serializeable*, cl_SerializeStream&) { return true; }

cl_BoolAutoSerialize::cl_BoolAutoSerialize(int offset, char const* name)
    : cl_StdAutoSerialize(offset, static_cast<int>(sizeof(bool)), name) {}

bool cl_BoolAutoSerialize::Load(cl_Serializeable* object, cl_SerializeStream& stream) {
  static_assert(sizeof(bool) == 1, "a bool member is stored as one byte");
  unsigned char byte = 0;
  // Read into a local byte first, so a failed read leaves the member as it was; a stored 2 becomes
  // true.
  if (stream.ReadBuffer(&byte, 1) != 1) return false;
  MemberOf<bool>(object, m_Offset) = byte != 0;
  return true;
}

// --- embedded object --------------------------------------------------------

cl_SerialAutoSerialize::cl_SerialAutoSerialize(int offset, char const* name)
    : cl_AutoSerialize(name, -1), m_Offset(offset) {}

bool cl_SerialAutoSerialize::CollectObjects(cl_Serializeable* object, cl_SerializeStream& stream) {
  // The offset must lead to the embedded object's cl_Serializeable part, because the cast in
  // MemberOf adjusts no base address.
  return MemberOf<cl_Serializeable>(object, m_Offset).CollectObjects(stream);
}

bool cl_SerialAutoSerialize::Save(cl_Serializeable* object, cl_SerializeStream& stream) {
  return MemberOf<cl_Serializeable>(object, m_Offset).Save(stream);
}

bool cl_SerialAutoSerialize::Load(cl_Serializeable* object, cl_SerializeStream& stream) {
  return MemberOf<cl_Serializeable>(object, m_Offset).Load(stream);
}

bool cl_SerialAutoSerialize::LinkObjects(cl_Serializeable* object, cl_SerializeStream& stream) {
  return MemberOf<cl_Serializeable>(object, m_Offset).LinkObjects(stream);
}

// --- reference ----------------------------------------------------------------

cl_SerialPAutoSerialize::cl_SerialPAutoSerialize(int offset, char const* name)
    : cl_AutoSerialize(name, -1), m_Offset(offset) {}

bool cl_SerialPAutoSerialize::CollectObjects(cl_Serializeable* object, cl_SerializeStream& stream) {
  cl_Serializeable* target = MemberOf<cl_SmartPointer<cl_Serializeable>>(object, m_Offset).Get();
  // Following the pointer lets the target join the save; a null reference has nothing to collect
  // and counts as success.
  return target ? target->CollectObjects(stream) : true;
}

bool cl_SerialPAutoSerialize::Save(cl_Serializeable* object, cl_SerializeStream& stream) {
  // Called for a null pointer too, because Load reads an ID for every reference without a
  // condition.
  stream.WriteLinkID(MemberOf<cl_SmartPointer<cl_Serializeable>>(object, m_Offset).Get());
  return true;
}

bool cl_SerialPAutoSerialize::Load(cl_Serializeable*, cl_SerializeStream& stream) {
  // Only the ID is consumed here; the pointer is set in the link pass.
  stream.ReadLinkID();
  return true;
}

bool cl_SerialPAutoSerialize::LinkObjects(cl_Serializeable* object, cl_SerializeStream& stream) {
  // LinkSerializeable is told neither the ID nor the member, so link calls have to come in the
  // same order as the ReadLinkID calls in Load.
  MemberOf<cl_SmartPointer<cl_Serializeable>>(object, m_Offset) = stream.LinkSerializeable();
  return true;
}

// --- string -------------------------------------------------------------------

cl_StringAutoSerialize::cl_StringAutoSerialize(int offset, char const* name)
    : cl_AutoSerialize(name, -1), m_Offset(offset) {}

bool cl_StringAutoSerialize::CollectObjects(cl_Serializeable*, cl_SerializeStream&) { return true; }

bool cl_StringAutoSerialize::Save(cl_Serializeable* object, cl_SerializeStream& stream) {
  stream << MemberOf<cl_String>(object, m_Offset);
  return true;
}

bool cl_StringAutoSerialize::Load(cl_Serializeable* object, cl_SerializeStream& stream) {
  // The text is complete after this step, which leaves LinkObjects nothing to do.
  stream >> MemberOf<cl_String>(object, m_Offset);
  return true;
}

bool cl_StringAutoSerialize::LinkObjects(cl_Serializeable*, cl_SerializeStream&) { return true; }

}  // namespace orvan::kernel
