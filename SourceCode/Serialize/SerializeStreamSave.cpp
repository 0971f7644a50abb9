// Saving an object graph: the collect pass, the class and versioning tables,
// the object collection and records, the top-level list, compression and the
// end-position patch.
#include "ClassRegistrar_p.h"
#include "Serialize/AddressHash_p.h"
#include "Serialize/SerializeRun_p.h"
#include "Serialize/SerializeStream.h"
#include "Serialize/StreamCompression_p.h"
#include "classrecords_p.h"
#include "containers/ProbeTable_p.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace orvan::kernel {

namespace {
constexpr int kVersioningMarker = 0x12345678;
constexpr unsigned int kFormatVersion = 1;

// The order of SF_Deterministic's tables. Names are unique among registered
// classes; the registration ID only keeps the order total for records that
// never registered.
bool ByClassName(st_ObjectCreateStruct const* a, st_ObjectCreateStruct const* b) {
  int const order =
      std::strcmp(a->m_ClassName ? a->m_ClassName : "", b->m_ClassName ? b->m_ClassName : "");
  return order != 0 ? order < 0 : a->m_RegistrationID < b->m_RegistrationID;
}

// A map keyed by class record, in the order its entries are written.
template <class Map>
std::vector<std::pair<typename Map::key_type, typename Map::mapped_type>> InWriteOrder(
    Map const& map, bool byName) {
  std::vector<std::pair<typename Map::key_type, typename Map::mapped_type>> entries(map.begin(),
                                                                                    map.end());
  if (byName) {
    std::sort(entries.begin(), entries.end(),
              [](auto const& a, auto const& b) { return ByClassName(a.first, b.first); });
  }
  return entries;
}
}  // namespace

namespace {
using detail::HashAddress;
constexpr std::size_t kFirstCollectedSlots = 64;
// The collect order is compacted only once it has this many places, and
// only once its dead places outnumber the live ones this many times: each
// compaction looks every live object up in the table, and a graph whose
// objects all name a few shared ones (property IDs) kills a place with each
// of those references.
constexpr std::size_t kCompactFrom = 1024;
constexpr std::size_t kDeadPerLive = 3;
constexpr std::size_t kFirstClassesKept = 16;
// Slots of the cache of written records: small enough for the first-level
// cache, large enough for the members and children of the records just written.
constexpr std::size_t kWrittenSlots = 1024;
std::size_t WrittenSlot(void const* object) {
  auto const bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(object));
  return static_cast<std::size_t>(((bits >> 4) * detail::kGoldenRatio64) >> 54);
}
static_assert(kWrittenSlots == std::size_t{1} << (64 - 54));
}  // namespace

std::uint32_t cl_SerializeStream::FindWritten(cl_Serializeable const* object) const {
  if (!m_pSave || m_pSave->m_Written.empty()) return 0;
  st_SaveRun::st_Place const& place = m_pSave->m_Written[WrittenSlot(object)];
  return place.m_pObject == object ? place.m_ID : 0;
}

// The collected objects by address, on the library's probe table.
struct cl_SerializeStream::st_CollectedTraits {
  using t_Slot = st_Collected;
  using t_Key = cl_Serializeable const*;
  static constexpr std::size_t kFirstSlots = kFirstCollectedSlots;
  static std::size_t Hash(t_Key object) { return HashAddress(object); }
  static std::size_t HashOf(t_Slot const& slot) { return HashAddress(slot.m_pObject); }
  static bool IsFilled(t_Slot const& slot) { return slot.m_pObject != nullptr; }
  static bool Matches(t_Slot const& slot, t_Key object) { return slot.m_pObject == object; }
};

cl_SerializeStream::st_Collected const* cl_SerializeStream::FindCollected(
    cl_Serializeable const* object) const {
  if (!object || !m_pSave) return nullptr;
  return detail::cl_ProbeTable<st_CollectedTraits>::Find(m_pSave->m_Collected, object);
}

cl_SerializeStream::st_Collected& cl_SerializeStream::InsertCollected(cl_Serializeable* object) {
  st_Collected& slot = detail::cl_ProbeTable<st_CollectedTraits>::Insert(
      m_pSave->m_Collected, m_pSave->m_CollectedCnt, object);
  slot.m_pObject = object;
  return slot;
}

namespace {
bool CompactionDue(std::size_t places, std::size_t dead) {
  return places >= kCompactFrom && dead > (places - dead) * kDeadPerLive;
}
}  // namespace

void cl_SerializeStream::CompactCollectOrder() {
  if (!CompactionDue(m_pSave->m_CollectOrder.size(), m_pSave->m_DeadPlaces)) return;
  // The live places keep their order; each object learns its new place.
  std::size_t kept = 0;
  for (st_SaveRun::st_Place const& place : m_pSave->m_CollectOrder) {
    if (!place.m_pObject) continue;
    const_cast<st_Collected*>(FindCollected(place.m_pObject))->m_Place =
        static_cast<std::uint32_t>(kept);
    m_pSave->m_CollectOrder[kept++] = place;
  }
  m_pSave->m_CollectOrder.resize(kept);
  m_pSave->m_DeadPlaces = 0;
}

std::uint32_t cl_SerializeStream::ObjectID(cl_Serializeable const* object) const {
  if (!object) return 0;
  if (!CountedIDs()) return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(object));
  st_Collected const* const slot = FindCollected(object);
  return slot ? slot->m_ID : 0;
}

bool cl_SerializeStream::Save() {
  m_pSave = std::make_unique<st_SaveRun>();
  // The member tables of an earlier load describe another save: the version
  // queries answer the classes' own versions again.
  m_SubClassMap.clear();
  ClearClassMembers();

  int const endSlot = SaveHeader();
  // The body goes into a memory stream when it is to be compressed; there
  // always is one, so the header never announces a compression that the
  // body lacks.
  i_DataStream* const real = m_pStream;
  cl_SmartPointer<i_DataStream> memory;
  if (m_HeaderFlags & HF_Compressed) {
    memory = CreateBodyStream();
    m_pStream = memory;
  }
  CollectRoots();
  SaveTables();
  SaveRecords();
  if (memory) {
    m_pStream = real;
    DeflateBody(*memory);
    memory = nullptr;
  }
  if (endSlot != -1) PatchEndPosition(endSlot);
  if (CanWrite()) ProgressEnd();
  m_pSave.reset();
  return true;
}

int cl_SerializeStream::SaveHeader() {
  unsigned int const flags = m_SerializeFlags;
  bool const hasMetaData = m_pMetaData && m_MetaDataSize > 0;
  m_HeaderFlags = HF_Header | HF_Version | HF_StrictLinks;
  if (flags & SF_Versioning) m_HeaderFlags |= HF_Versioning;
  if (flags & SF_ObjectSizes) m_HeaderFlags |= HF_ObjectSizes;
  if ((flags & SF_ClassIDs) && !(flags & SF_Versioning)) m_HeaderFlags |= HF_ClassIDs;
  if (flags & SF_Compress) m_HeaderFlags |= HF_Compressed;
  if ((flags & SF_ObjectSizes) && (flags & SF_EndPosition)) m_HeaderFlags |= HF_EndPosition;
  if (hasMetaData) m_HeaderFlags |= HF_MetaData;
  *this << m_HeaderFlags;

  int endSlot = -1;
  if (m_HeaderFlags & HF_EndPosition) {
    endSlot = Tell();
    *this << 0;
  }
  m_FormatVersion = kFormatVersion;
  *this << m_FormatVersion;
  if (m_HeaderFlags & HF_MetaData) {
    *this << m_MetaDataSize;
    WriteBuffer(m_pMetaData, static_cast<int>(m_MetaDataSize));
  }
  return endSlot;
}

void cl_SerializeStream::CollectRoots() {
  int const beforeCollect = Tell();
  for (auto const& root : m_TopLevel) {
    if (root) CollectGraph(*root);
  }
  // A stream that cannot tell its position has already failed the save; it
  // says nothing about writes of the collect pass.
  int const afterCollect = Tell();
  if (beforeCollect >= 0 && afterCollect >= 0 && afterCollect != beforeCollect) {
    ErrorHandler(SE_PassFailed, "Stream write within collect objects occured!");
  }
  // A cancelled save writes nothing more (CanWrite); its record loop stops.
  ProgressBegin(static_cast<int>(m_pSave->m_CollectOrder.size() - m_pSave->m_DeadPlaces));
}

void cl_SerializeStream::SaveTables() {
  bool const versioning = (m_HeaderFlags & HF_Versioning) != 0;
  bool const byName = (m_SerializeFlags & SF_Deterministic) != 0;
  *this << m_pSave->m_ClassCnt;
  for (auto const& [record, classID] : InWriteOrder(m_pSave->m_ClassMap, byName)) {
    *this << classID;
    if (m_HeaderFlags & HF_ClassIDs) {
      *this << record->m_RegistrationID;
      if (record->m_RegistrationID >= ::orvan::detail::kLibraryRecordCount) {
        // The save works, but another program (or this one after a class was
        // added) may give that ID to another class.
        ErrorHandler(SE_None,
                     "Class '%s' is saved by its registration ID %u, which depends on the order in "
                     "which classes register; only the library's own classes keep their IDs",
                     record->m_ClassName, record->m_RegistrationID);
      }
    } else {
      *this << record->m_ClassName;
    }
    if (versioning) {
      for (auto* r = const_cast<st_ObjectCreateStruct*>(record); r; r = r->m_pParentStruct) {
        StoreSubClass(r);
      }
    }
  }

  if (versioning) {
    *this << kVersioningMarker;
    *this << static_cast<int>(m_pSave->m_SubClasses.size());
    for (auto const& entry : InWriteOrder(m_pSave->m_SubClasses, byName)) {
      auto* record = const_cast<st_ObjectCreateStruct*>(entry.first);
      *this << record->m_ClassName;
      SaveClassSerializeMembers(record);
      *this << record->m_Version;
    }
  }
}

void cl_SerializeStream::SaveRecords() {
  SaveObjectCollection();

  *this << static_cast<int>(m_pSave->m_CollectOrder.size() - m_pSave->m_DeadPlaces);
  m_pSave->m_Written.assign(kWrittenSlots, st_SaveRun::st_Place{});
  for (std::size_t i = m_pSave->m_CollectOrder.size(); i-- > 0;) {
    st_SaveRun::st_Place const place = m_pSave->m_CollectOrder[i];
    if (!place.m_pObject) continue;
    WriteObject(*place.m_pObject, place.m_ID);
    if (!ProgressStep()) break;
  }

  *this << static_cast<short>(m_TopLevel.size());
  for (auto const& root : m_TopLevel) *this << TopLevelID(root.Get());
}

void cl_SerializeStream::DeflateBody(i_DataStream& body) {
  if (!CanWrite()) return;
  // The body is complete in the memory stream only if none of its writes
  // failed; a failure of the deflating itself is the real stream's.
  if (!body.Seek(0)) NoteWrite(false, "seek");
  int const deflated = CanWrite() ? DeflateStream(body, *m_pStream, -1, kCompressionChunk) : Z_OK;
  if (deflated == Z_ERRNO) {
    NoteWrite(false, "write");
  } else if (deflated != Z_OK) {
    ErrorHandler(SE_WriteFailed, "Compressing the stream data failed (zlib error %d)", deflated);
    m_bWriteFailed = true;
  }
}

void cl_SerializeStream::PatchEndPosition(int endSlot) {
  if (!CanWrite()) return;
  int const end = Tell();
  if (end >= 0 && Seek(endSlot)) {
    auto const value = static_cast<std::uint32_t>(end);
    unsigned char bytes[4] = {
        static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
        static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    WriteBuffer(bytes, 4);
    Seek(end);
  }
}

std::uint32_t cl_SerializeStream::TopLevelID(cl_Serializeable const* object) const {
  // A top-level object that its own collect pass never registered has no ID
  // where IDs are counted; it is stored as an empty entry.
  return ObjectID(object);
}

void cl_SerializeStream::CollectGraph(cl_Serializeable& root) {
  CollectState().m_bCollecting = true;
  m_pSave->m_CollectQueue.push_back(st_SaveRun::st_Queued{&root});
  while (!m_pSave->m_CollectQueue.empty()) {
    st_SaveRun::st_Queued const next = m_pSave->m_CollectQueue.back();
    m_pSave->m_CollectQueue.pop_back();
    if (next.m_Slot != st_SaveRun::kNotMet) {
      std::vector<st_Collected>& table = m_pSave->m_Collected;
      st_Collected* slot = next.m_TableSize == table.size() ? &table[next.m_Slot] : nullptr;
      if (!slot) slot = detail::cl_ProbeTable<st_CollectedTraits>::Find(table, next.m_pObject);
      if (slot) MeetAgain(*slot, *next.m_pObject);
      continue;
    }
    std::size_t const before = m_pSave->m_CollectQueue.size();
    m_pSave->m_pCollectNow = next.m_pObject;
    next.m_pObject->CollectObjects(*this);
    m_pSave->m_pCollectNow = nullptr;
    // The calls this object made come next, the first of them first.
    std::reverse(m_pSave->m_CollectQueue.begin() + static_cast<std::ptrdiff_t>(before),
                 m_pSave->m_CollectQueue.end());
  }
  m_pSave->m_bCollecting = false;
  std::vector<st_SaveRun::st_Queued>().swap(m_pSave->m_CollectQueue);
}

bool cl_SerializeStream::BeginCollect(cl_Serializeable& object) {
  // From the progress callback, a collect would enter objects into the
  // tables of the save that is writing them.
  if (!m_pSave || !m_pSave->m_bCollecting) return !RefusedInCallback();
  if (m_pSave->m_pCollectNow == &object) {
    m_pSave->m_pCollectNow = nullptr;
    return true;
  }
  if (m_pSave->m_bReachOnly) {
    // The reach pass would only find it reached again: an object reached
    // already (a property ID that every map names) is not queued at all,
    // and one that many references name, one after the other, takes one
    // place in the queue. Marks are never taken back during the pass, so
    // the objects reached are the same.
    if ((!m_pSave->m_CollectQueue.empty() && m_pSave->m_CollectQueue.back().m_pObject == &object) ||
        IsReached(object))
      return false;
    m_pSave->m_CollectQueue.push_back(st_SaveRun::st_Queued{&object});
    return false;
  }
  // Objects are never taken out of the table during the pass: one collected
  // now is still collected when its turn comes.
  std::vector<st_Collected>& table = m_pSave->m_Collected;
  st_SaveRun::st_Queued queued{&object};
  if (st_Collected const* const slot =
          detail::cl_ProbeTable<st_CollectedTraits>::Find(std::as_const(table), &object)) {
    queued.m_Slot = static_cast<std::uint32_t>(slot - table.data());
    queued.m_TableSize = static_cast<std::uint32_t>(table.size());
  }
  m_pSave->m_CollectQueue.push_back(queued);
  return false;
}

void cl_SerializeStream::MeetAgain(st_Collected& slot, cl_Serializeable& object) {
  // The object moves behind its latest referrer, so that its record is
  // written before that referrer's. Its old place stays dead.
  m_pSave->m_CollectOrder[slot.m_Place].m_pObject = nullptr;
  ++m_pSave->m_DeadPlaces;
  slot.m_Place = static_cast<std::uint32_t>(m_pSave->m_CollectOrder.size());
  m_pSave->m_CollectOrder.push_back(st_SaveRun::st_Place{&object, slot.m_ID});
  if (CompactionDue(m_pSave->m_CollectOrder.size(), m_pSave->m_DeadPlaces)) CompactCollectOrder();
}

bool cl_SerializeStream::StoreObject(cl_Serializeable& object) {
  // The table is looked up in place, not through FindCollected and
  // InsertCollected: this runs for every object and every reference.
  using t_Table = detail::cl_ProbeTable<st_CollectedTraits>;
  st_SaveRun& save = m_pSave ? *m_pSave : CollectState();
  // Only which objects are reached counts: no order, ID or class.
  if (save.m_bReachOnly) return MarkReached(object);
  if (st_Collected* const found = t_Table::Find(save.m_Collected, &object)) {
    MeetAgain(*found, object);
    return false;
  }
  // The class ID now, while the object is in cache: the collection is
  // written in ID order, which is not the order of the objects in memory.
  st_ObjectCreateStruct const* const record = object.GetCreateStruct();
  // An object of a class without a record of its own would be stored, and
  // loaded, as the class it derives from.
  ::orvan::detail::CheckOwnRecord(object, record);
  save.m_ClassByID.push_back(CollectClass(record));
  save.m_ByID.push_back(&object);
  st_Collected& slot = t_Table::Insert(save.m_Collected, save.m_CollectedCnt, &object);
  slot.m_pObject = &object;
  slot.m_Place = static_cast<std::uint32_t>(save.m_CollectOrder.size());
  slot.m_ID = static_cast<std::uint32_t>(save.m_ByID.size());
  save.m_CollectOrder.push_back(st_SaveRun::st_Place{&object, slot.m_ID});
  return true;
}

bool cl_SerializeStream::RegisterClass(cl_Root const& object) {
  CollectClass(object.GetCreateStruct());
  return true;
}

short cl_SerializeStream::CollectClass(st_ObjectCreateStruct const* record) {
  short const known = FindClassCollected(record);
  if (known != -1) return known;
  CollectState();
  if (m_pSave->m_FirstClasses.size() < kFirstClassesKept)
    m_pSave->m_FirstClasses.emplace_back(record, m_pSave->m_ClassCnt);
  m_pSave->m_ClassMap.emplace(record, m_pSave->m_ClassCnt);
  return m_pSave->m_ClassCnt++;
}

short cl_SerializeStream::FindClassCollected(st_ObjectCreateStruct const* record) const {
  // The array mirrors the map while the map is that small; m_pSave->m_ClassMap is
  // emptied only together with it.
  if (!m_pSave) return -1;
  for (auto const& [known, classID] : m_pSave->m_FirstClasses) {
    if (known == record) return classID;
  }
  if (m_pSave->m_ClassMap.size() <= m_pSave->m_FirstClasses.size()) return -1;
  auto const it = m_pSave->m_ClassMap.find(record);
  return it == m_pSave->m_ClassMap.end() ? static_cast<short>(-1) : it->second;
}

void cl_SerializeStream::StoreSubClass(st_ObjectCreateStruct* record) {
  m_pSave->m_SubClasses.emplace(record, 0);
}

void cl_SerializeStream::SaveClassSerializeMembers(st_ObjectCreateStruct* record) {
  *this << record->m_Version;
  *this << static_cast<int>(record->m_AutoSerializeMembers.size());
  for (cl_AutoSerialize const* member : record->m_AutoSerializeMembers) {
    *this << member->GetName();
    *this << member->GetVersionCompareSize();
  }
}

bool cl_SerializeStream::SaveObjectCollection() {
  *this << static_cast<int>(m_pSave->m_CollectedCnt);
  // Ascending by ID: where IDs are addresses, that is the address order.
  if (!CountedIDs()) {
    std::vector<cl_Serializeable*> byAddress(m_pSave->m_ByID);
    std::sort(byAddress.begin(), byAddress.end(), std::less<>());
    for (cl_Serializeable* object : byAddress) SaveObjectHeader(*object);
  } else {
    // IDs count the objects from 1 in this order.
    for (std::size_t i = 0; i < m_pSave->m_ByID.size(); ++i) {
      *this << static_cast<std::uint32_t>(i + 1);
      *this << m_pSave->m_ClassByID[i];
    }
  }
  return true;
}

bool cl_SerializeStream::SaveObjectHeader(cl_Serializeable& object) {
  *this << ObjectID(&object);
  return WriteClass(object);
}

bool cl_SerializeStream::WriteClass(cl_Root const& object) {
  st_ObjectCreateStruct const* record = object.GetCreateStruct();
  short const classID = FindClassCollected(record);
  if (classID != -1) {
    *this << classID;
    return true;
  }
  if (record) {
    ErrorHandler(SE_BadClass, "Class '%s' not collected in Writeclass", record->m_ClassName);
  } else {
    ErrorHandler(SE_BadClass, "Class not collected in Writeclass");
  }
  return false;
}

bool cl_SerializeStream::SaveObject(cl_Serializeable& object) {
  if (!m_pStream) {
    ErrorHandler(SE_NoStream, "SaveObject is called without an open file");
    return false;
  }
  WriteObject(object, ObjectID(&object));
  return true;
}

void cl_SerializeStream::WriteObject(cl_Serializeable& object, std::uint32_t id) {
  if (m_pSave && !m_pSave->m_Written.empty())
    m_pSave->m_Written[WrittenSlot(&object)] = st_SaveRun::st_Place{&object, id};
  if (!CountedIDs()) {
    *this << ObjectID(&object);
  } else {
    *this << id;
  }
  bool const sized = (m_HeaderFlags & HF_ObjectSizes) != 0;
  int sizeSlot = 0;
  int start = 0;
  if (sized) {
    sizeSlot = Tell();
    *this << 0;
    start = Tell();
  }
  object.Save(*this);
  if (sized) {
    int const end = Tell();
    Seek(sizeSlot);
    *this << (end - start);
    Seek(end);
  }
}

bool cl_SerializeStream::WriteLinkID(cl_Serializeable* object) {
  if (!m_pStream) {
    ErrorHandler(SE_NoStream, "WriteLinkID is called outside from save/load");
    return false;
  }
  if (!object) {
    *this << std::uint32_t{0};
    return true;
  }
  // FindWritten and FindCollected in place: this runs for every link.
  st_SaveRun* const save = m_pSave.get();
  if (save && !save->m_Written.empty()) {
    st_SaveRun::st_Place const& place = save->m_Written[WrittenSlot(object)];
    if (place.m_pObject == object && place.m_ID != 0) {
      if (!CountedIDs()) {
        *this << ObjectID(object);
      } else {
        *this << place.m_ID;
      }
      return true;
    }
  }
  st_Collected const* const slot = save ? detail::cl_ProbeTable<st_CollectedTraits>::Find(
                                              std::as_const(save->m_Collected), object)
                                        : nullptr;
  if (!slot) {
    st_ObjectCreateStruct const* record = object->GetCreateStruct();
    ErrorHandler(SE_BadLink, "WriteLinkID: Object '%s' not correctly collected!",
                 record ? record->m_ClassName : "");
    *this << 0;
    return true;
  }
  // Kept in front of the table too: the objects that every record links (a
  // property ID that every property map names) were written long ago.
  if (!m_pSave->m_Written.empty())
    m_pSave->m_Written[WrittenSlot(object)] = st_SaveRun::st_Place{object, slot->m_ID};
  if (!CountedIDs()) {
    *this << ObjectID(object);
  } else {
    *this << slot->m_ID;
  }
  return true;
}

cl_SerializeStream::st_SaveRun& cl_SerializeStream::CollectState() {
  if (!m_pSave) m_pSave = std::make_unique<st_SaveRun>();
  return *m_pSave;
}

}  // namespace orvan::kernel
