#include "Serialize/Serialize.h"

#include "Serialize/SerializeStream.h"
#include "debug.h"

#include <cstdint>
#include <mutex>

namespace orvan::kernel {

namespace {

// Serialises the building of every class's automatic member lists.
// Recursive, because an InitAutoSerialize may itself make and save or load
// objects of another class whose lists are not built yet. Never destroyed:
// a save run from a static destructor after this file's statics are gone
// still finds it.
std::recursive_mutex& AutoSerializeLock() {
  static auto* const lock = new std::recursive_mutex;
  return *lock;
}

}  // namespace

cl_Root* cl_Serializeable::CreateInstance() { return new cl_Serializeable; }

cl_Serializeable::cl_Serializeable() = default;

cl_Serializeable::cl_Serializeable(cl_Serializeable const& other) : cl_RootRef(other) {}

cl_Serializeable& cl_Serializeable::operator=(cl_Serializeable const& other) {
  cl_RootRef::operator=(other);
  return *this;
}

cl_Serializeable::~cl_Serializeable() = default;

st_ObjectCreateStruct const* cl_Serializeable::GetCreateStruct() const { return &m_cs; }

void cl_Serializeable::InitAutoSerialize() {}

void cl_Serializeable::InitAutoSerializeOnce() {
  // The record's mark is set only after every list of the chain is complete,
  // and read with acquire: a thread that sees it also sees the lists. That
  // holds for the base classes' lists too, which were built under the lock
  // by whoever marked their own records.
  st_ObjectCreateStruct const* record = GetCreateStruct();
  if (record && record->m_AutoSerializeReady.IsSet()) return;
  std::lock_guard<std::recursive_mutex> const hold(AutoSerializeLock());
  if (record && record->m_AutoSerializeReady.IsSet()) return;
  InitAutoSerialize();
  if (record) record->m_AutoSerializeReady.Set();
}

void cl_Serializeable::InitClassAutoSerialize(st_ObjectCreateStruct& record) {
  if (!record.m_pCreateFunc || record.m_AutoSerializeReady.IsSet()) return;
  // Only a serializeable class has a member list; any other class's create
  // function may have effects (a core becomes current as it is made).
  if (!cl_Root::IsKindOf(&record, &m_cs)) return;
  cl_Root* created = record.m_pCreateFunc();
  if (auto* probe = KindCast<cl_Serializeable>(created)) {
    cl_SmartPointer<cl_Serializeable> hold(probe);
    probe->InitAutoSerializeOnce();
  } else {
    delete created;
  }
}

bool cl_Serializeable::CollectObjects(cl_SerializeStream& stream) {
  if (!stream.BeginCollect(*this)) return false;
  InitAutoSerializeOnce();
  if (!stream.StoreObject(*this)) return false;
  AutoCollectObjects(stream);
  return true;
}

bool cl_Serializeable::Save(cl_SerializeStream& stream) {
  InitAutoSerializeOnce();
  return AutoSave(stream);
}

bool cl_Serializeable::Load(cl_SerializeStream& stream) {
  InitAutoSerializeOnce();
  return AutoLoad(stream);
}

bool cl_Serializeable::LinkObjects(cl_SerializeStream& stream) { return AutoLinkObjects(stream); }

bool cl_Serializeable::PostLoadObjects(cl_SerializeStream&) { return true; }

bool cl_Serializeable::AutoCollectObjects(cl_SerializeStream&) { return true; }
bool cl_Serializeable::AutoSave(cl_SerializeStream&) { return true; }
bool cl_Serializeable::AutoLoad(cl_SerializeStream&) { return true; }
bool cl_Serializeable::AutoLinkObjects(cl_SerializeStream&) { return true; }

cl_Serializeable* cl_Serializeable::Clone(bool) { return nullptr; }

bool cl_Serializeable::DoAutoCollectObjects(cl_SerializeStream& stream,
                                            st_ObjectCreateStruct* record) {
  for (cl_AutoSerialize* member : record->m_AutoSerializeMembers)
    member->CollectObjects(this, stream);
  return true;
}

bool cl_Serializeable::DoAutoSave(cl_SerializeStream& stream, st_ObjectCreateStruct* record) {
  bool const framed = (stream.GetSerializeFlags() & SF_Versioning) != 0;
  for (cl_AutoSerialize* member : record->m_AutoSerializeMembers) {
    if (framed && member->GetVersionCompareSize() == -1) {
      // A member of varying size is preceded by its length, so that a later
      // class version that lost the member can step over it.
      int const lengthSlot = stream.Tell();
      stream << 0;
      int const start = stream.Tell();
      member->Save(this, stream);
      int const end = stream.Tell();
      stream.Seek(lengthSlot);
      stream << (end - start);
      stream.Seek(end);
    } else {
      member->Save(this, stream);
    }
  }
  return true;
}

bool cl_Serializeable::DoAutoLoad(cl_SerializeStream& stream, st_ObjectCreateStruct* record) {
  std::vector<cl_AutoSerialize*>& Vector = record->m_AutoSerializeMembers;
  cl_SerializeStream::st_ClassMembers const* stored =
      (stream.GetSerializeFlags() & SF_Versioning)
          ? stream.GetSerializedClassMembers(static_cast<std::intptr_t>(*record))
          : nullptr;
  if (!stored) {
    for (cl_AutoSerialize* member : Vector) member->Load(this, stream);
    return true;
  }
  // The stored table drives the reading: members come in the order the saving
  // class listed them, each read into the current member of its name.
  for (auto const& entry : stored->m_Members) {
    if (stream.HasReadFailed()) break;
    int length = entry.m_CompareSize;
    bool const framed = length == -1;
    if (framed) stream >> length;
    int const ID = entry.m_MemberIndex;
    if (ID < 0) {
      stream.SkipBytes(length);
      continue;
    }
    ORVAN_ASSERT_MSG(ID < static_cast<std::int32_t>(Vector.size()), "ID < (int32)Vector.size()");
    if (ID >= static_cast<std::int32_t>(Vector.size())) continue;
    ORVAN_ASSERT_MSG(Vector[ID], "Vector[ID]");
    if (!Vector[ID]) continue;
    int const now = Vector[ID]->GetVersionCompareSize();
    if (now != entry.m_CompareSize) {
      // The member changed its type since the save: reading the stored bytes
      // into it would take a wrong value and shift every member after it.
      stream.ErrorHandler(SE_None,
                          "Member '%s::%s' was stored with size %d but has size %d now; its "
                          "stored value is skipped",
                          record->m_ClassName, Vector[ID]->GetName(), entry.m_CompareSize, now);
      stream.SkipBytes(length);
      continue;
    }
    if (!framed) {
      Vector[ID]->Load(this, stream);
      continue;
    }
    // The member owns its frame and no byte more: what it reads past it (a
    // damaged count) names no objects, and the next member starts where the
    // frame ends.
    cl_SerializeStream::st_Frame const frame = stream.EnterFrame(length);
    Vector[ID]->Load(this, stream);
    stream.LeaveFrame(frame, record->m_ClassName, Vector[ID]->GetName());
  }
  return true;
}

bool cl_Serializeable::DoAutoLinkObjects(cl_SerializeStream& stream,
                                         st_ObjectCreateStruct* record) {
  for (cl_AutoSerialize* member : record->m_AutoSerializeMembers) member->LinkObjects(this, stream);
  return true;
}

void cl_Serializeable::RegisterAutoSerializeable(std::vector<cl_AutoSerialize*>& list,
                                                 cl_Serializeable* member, char const* name) {
  list.push_back(new cl_SerialAutoSerialize(OffsetOf(member), name));
}

void cl_Serializeable::RegisterAutoSerializeable(std::vector<cl_AutoSerialize*>& list,
                                                 cl_SmartPointer<cl_Serializeable>* member,
                                                 char const* name) {
  list.push_back(new cl_SerialPAutoSerialize(OffsetOf(member), name));
}

void cl_Serializeable::RegisterAutoSerializeable(std::vector<cl_AutoSerialize*>& list,
                                                 cl_String* member, char const* name) {
  list.push_back(new cl_StringAutoSerialize(OffsetOf(member), name));
}

void cl_Serializeable::RegisterAutoSerializeable(std::vector<cl_AutoSerialize*>& list, bool* member,
                                                 char const* name) {
  list.push_back(new cl_BoolAutoSerialize(OffsetOf(member), name));
}

}  // namespace orvan::kernel
