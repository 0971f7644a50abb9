// Loading an object graph: header, class and versioning tables, the objects
// of the current and the legacy layout, the link and post-load passes and the
// top-level list.
//
// Whatever the bytes, a load ends and reports failure rather than crash:
// every count is checked against what the data stream still holds before
// anything is made for it (the smallest encoding of each entry is known), and
// a read past the end of the data stops the load with SE_BadObject
// "Unexpected end of stream data at position N". A stopped load runs no link
// or post-load pass.
//
// The links wait for the link pass in one queue, record after record; each
// place of the load order knows where its record's links end, and the next
// place's start there. A record whose object failed leaves no links behind
// (BeginRecordLinks), and a record of an object that has a place already
// takes that place over, so that neither the queue nor the load order grows
// with what the data repeats.
#include "Serialize/SerializeRun_p.h"
#include "Serialize/SerializeStream.h"
#include "Serialize/StreamCompression_p.h"
#include "containers/Hash_p.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_set>
#include <vector>

namespace orvan::kernel {

namespace {
// Smallest encodings of the table entries, for the plausibility checks.
constexpr int kNameBytes = 4;            // length of an empty text
constexpr int kClassEntryBytes = 2 + 4;  // class ID, name or registration ID
constexpr int kVersioningEntryBytes = kNameBytes + 4 + 4 + 4;
constexpr int kMemberEntryBytes = kNameBytes + 4;
constexpr int kCollectionEntryBytes = 4 + 2;  // object ID, class ID
constexpr int kRecordBytes = 4;               // object ID
constexpr int kTopLevelEntryBytes = 4;
constexpr short kContinuationMark = 0x5F41;

// A text read from a save as a message may quote it: every byte that is no
// printable ASCII character is written as \xNN, and a backslash as \\, so
// that a file can never put control sequences onto the debug output.
cl_String Printable(cl_String const& text) {
  cl_String shown;
  char const* const bytes = text.GetBuffer();
  int const length = text.GetLength();
  for (int i = 0; i < length; ++i) {
    auto const byte = static_cast<unsigned char>(bytes[i]);
    if (byte == '\\') {
      shown += "\\\\";
    } else if (byte < 0x20 || byte > 0x7E) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      shown += escaped;
    } else {
      shown += static_cast<char>(byte);
    }
  }
  return shown;
}

char const* ClassNameOf(cl_Root const* object) {
  if (!object) return "";
  st_ObjectCreateStruct const* record = object->GetCreateStruct();
  return record ? record->m_ClassName : "";
}

// A load constructs objects of serializeable classes only. Any other class
// is refused before its create function runs: constructing one may have
// effects a save must never be able to cause (a core becomes current as it
// is made, and its destruction would leave the host's core behind).
bool IsSerializeableClass(st_ObjectCreateStruct const* record) {
  return record && cl_Root::IsKindOf(record, &cl_Serializeable::m_cs);
}

// A new object of a stored class, or null: the class is not serializeable,
// cannot be created, or its create function made something else.
// `filed` says that the registry files `record` under its name (checked when
// the class table was read): then its create function is what creation by
// name would call, without looking the name up again for every object.
cl_Serializeable* CreateSerializeable(st_ObjectCreateStruct const* record, bool filed) {
  if (!IsSerializeableClass(record)) return nullptr;
  cl_Root* created = filed ? (record->m_pCreateFunc ? record->m_pCreateFunc() : nullptr)
                           : cl_ClassRegistrar::CreateObject(record->m_ClassName);
  auto* object = KindCast<cl_Serializeable>(created);
  if (!object) delete created;
  return object;
}
}  // namespace

// Inline for the loops of the load, which look an ID up for every object,
// record and link; FindLoadedEntry and FindLoaded stay for the rest.
inline cl_SerializeStream::st_LoadedEntry* cl_SerializeStream::LoadedEntryOf(int id) {
  st_LoadRun& load = *m_pLoad;
  if (id > 0 && static_cast<std::size_t>(id) <= load.m_LoadedByID.size()) {
    st_LoadedEntry& entry = load.m_LoadedByID[static_cast<std::size_t>(id) - 1];
    return entry.m_bPresent ? &entry : nullptr;
  }
  if (load.m_LoadedOther.empty()) return nullptr;
  auto const found = load.m_LoadedOther.find(id);
  return found == load.m_LoadedOther.end() ? nullptr : &found->second;
}

cl_SerializeStream::st_LoadedEntry* cl_SerializeStream::FindLoadedEntry(int id) {
  return LoadedEntryOf(id);
}

void cl_SerializeStream::st_Held::Set(cl_Serializeable* object) {
  // The new reference first: `object` may be the one held already.
  if (object) object->AddRef(nullptr);
  cl_Serializeable* const old = m_pObject;
  m_pObject = object;
  if (old) old->Release(nullptr);
}

cl_SerializeStream::st_Held& cl_SerializeStream::st_Held::operator=(st_Held&& other) noexcept {
  if (this != &other) {
    cl_Serializeable* const old = m_pObject;
    m_pObject = other.m_pObject;
    other.m_pObject = nullptr;
    if (old) old->Release(nullptr);
  }
  return *this;
}

cl_SerializeStream::st_Held* cl_SerializeStream::FindLoaded(int id) {
  st_LoadedEntry* const entry = FindLoadedEntry(id);
  return entry ? &entry->m_pObject : nullptr;
}

void cl_SerializeStream::ReplaceLoaded(st_LoadedEntry& entry, cl_Serializeable* object) {
  if (entry.m_pObject == object) return;
  if (entry.m_Slot >= 0 && entry.m_pObject)
    m_pLoad->m_KeptForLoadOrder.emplace_back(entry.m_pObject);
  entry.m_Slot = -1;
  entry.m_pObject = object;
}

bool cl_SerializeStream::IsFiledRecord(st_ObjectCreateStruct const* record) const {
  st_LoadRun& load = *m_pLoad;
  // A save names a handful of classes: a scan beats any index.
  return std::find(load.m_FiledRecords.begin(), load.m_FiledRecords.end(), record) !=
         load.m_FiledRecords.end();
}

cl_SerializeStream::st_LoadedEntry& cl_SerializeStream::EntryToInsert(int id) {
  st_LoadRun& load = *m_pLoad;
  std::size_t const size = load.m_LoadedByID.size();
  if (id > 0 && static_cast<std::size_t>(id) <= size) {
    return load.m_LoadedByID[static_cast<std::size_t>(id) - 1];
  }
  // Grown by doubling while the IDs come densely, as counted IDs do; an ID
  // far above what the index holds goes to the hash map, so that no ID of
  // the file costs more than its own entry.
  constexpr std::size_t kIndexSlack = 4096;
  auto const wanted = static_cast<std::size_t>(id);
  if (id > 0 && wanted <= load.m_LoadedByIDLimit && wanted <= 2 * size + kIndexSlack) {
    std::size_t const grown = std::min(load.m_LoadedByIDLimit, std::max(wanted, 2 * size));
    load.m_LoadedByID.resize(grown);
    // The index now covers IDs that the hash map may hold: they move.
    for (auto it = load.m_LoadedOther.begin(); it != load.m_LoadedOther.end();) {
      if (it->first > 0 && static_cast<std::size_t>(it->first) <= grown) {
        load.m_LoadedByID[static_cast<std::size_t>(it->first) - 1] = std::move(it->second);
        it = load.m_LoadedOther.erase(it);
      } else {
        ++it;
      }
    }
    return load.m_LoadedByID[wanted - 1];
  }
  return load.m_LoadedOther[id];
}

bool cl_SerializeStream::InsertLoaded(int id, cl_Serializeable* object) {
  if (LoadedEntryOf(id)) return false;
  st_LoadedEntry& entry = EntryToInsert(id);
  entry.m_pObject = object;
  entry.m_bPresent = true;
  return true;
}

void cl_SerializeStream::SetLoaded(int id, cl_Serializeable* object) {
  st_LoadedEntry& entry = EntryToInsert(id);
  entry.m_pObject = object;
  entry.m_bPresent = true;
}

void cl_SerializeStream::ReleaseLoaded() {
  st_LoadRun& load = *m_pLoad;
  // Ascending by ID, as one ordered table would go: the IDs of the hash map
  // below 1, then those by index, then the hash map's others.
  std::vector<int> others;
  others.reserve(load.m_LoadedOther.size());
  for (auto const& entry : load.m_LoadedOther) others.push_back(entry.first);
  std::sort(others.begin(), others.end());
  auto const firstAbove = std::lower_bound(others.begin(), others.end(), 1);
  for (auto it = others.begin(); it != firstAbove; ++it)
    load.m_LoadedOther[*it].m_pObject = nullptr;
  for (st_LoadedEntry& entry : load.m_LoadedByID) entry.m_pObject = nullptr;
  for (auto it = firstAbove; it != others.end(); ++it) load.m_LoadedOther[*it].m_pObject = nullptr;
  std::vector<st_LoadedEntry>().swap(load.m_LoadedByID);
  load.m_LoadedByIDLimit = 0;
  load.m_LoadedOther.clear();
}

bool cl_SerializeStream::Load() {
  if (!m_pStream) {
    ErrorHandler(SE_NoStream, "Load is called without an open file");
    return false;
  }
  if (ReportClosedStream("Load")) return false;
  // What objects read outside a load (through SetStream) is not this load's.
  if (m_pLoad) ReleaseLoaded();
  m_pLoad = std::make_unique<st_LoadRun>();
  st_LoadRun& load = *m_pLoad;
  m_pSave.reset();
  ClearTree();
  m_TreeSteps = 0;
  m_SubClassMap.clear();
  ClearClassMembers();
  m_HeaderFlags = 0;
  m_SerializeFlags = 0;
  m_FormatVersion = 0;
  std::size_t const topLevelBefore = m_TopLevel.size();

  // The save starts where the data stream is. One that cannot tell (a tell
  // that failed) is read from position 0 if the save has no header.
  int const start = m_pStream->Tell();
  st_Header const header = ReadHeader();
  if (!header.m_bPresent) {
    // Legacy layout: no header at all.
    m_bReadFailed = false;
    Seek(start > 0 ? start : 0);
  } else {
    m_HeaderFlags = header.m_Flags;
    m_FormatVersion = header.m_FormatVersion;
    if (m_HeaderFlags & HF_ObjectSizes) m_SerializeFlags |= SF_ObjectSizes;
    if (m_HeaderFlags & HF_Versioning) m_SerializeFlags |= SF_Versioning;
    if (m_HeaderFlags & HF_ClassIDs) m_SerializeFlags |= SF_ClassIDs;
  }

  i_DataStream* const real = m_pStream;
  cl_SmartPointer<i_DataStream> memory;
  if ((m_HeaderFlags & HF_Compressed) && !m_bReadFailed && BodyIsCompressed()) {
    memory = CreateBodyStream();
    int const inflated = InflateStream(*real, *memory, kCompressionChunk, m_InflateLimit);
    if (inflated != Z_OK) {
      // Whatever was inflated before the damage or the limit is not the saved
      // body: the load stops as one whose data ended does.
      if (inflated == kInflateLimitPassed) {
        ErrorHandler(SE_BadObject, "Compressed stream data inflates past the limit of %d bytes",
                     m_InflateLimit);
      } else {
        ErrorHandler(SE_BadObject, "Damaged compressed stream data (zlib error %d)", inflated);
      }
      m_bReadFailed = true;
      m_bDataEndReported = true;
    }
    memory->Seek(0);
    memory->SetMode(true);
    m_pStream = memory;
  }

  bool const complete =
      !m_bReadFailed && LoadTables() && (m_FormatVersion >= 1 ? LoadFormat1() : LoadFormat0());
  if (m_bReadFailed) ReportDataEnd();
  // A load that stopped keeps nothing it made, not even the top-level
  // entries it appended before it stopped.
  if (!complete) m_TopLevel.resize(topLevelBefore);
  LetGoOfUnreached(complete);

  // Give up the stream's references: objects nothing else holds die here.
  load.m_LegacyMade = nullptr;
  ReleaseLoaded();
  // Objects kept only for the load order die while the run is still whole.
  load.m_KeptForLoadOrder.clear();
  m_pLoad.reset();
  if (memory) {
    m_pStream = real;
    memory = nullptr;
  }
  return complete;
}

cl_SerializeStream::st_Header cl_SerializeStream::ReadHeader() {
  st_Header header;
  int first = 0;
  *this >> first;
  auto const flags = static_cast<unsigned int>(first);
  if (m_bReadFailed || !(flags & HF_Header)) return header;
  header.m_bPresent = true;
  header.m_Flags = flags & ~static_cast<unsigned int>(HF_Header);
  // Saves write the end position only together with object sizes; a header
  // that announces it alone has none (what orvan-save reads as well).
  if ((header.m_Flags & HF_ObjectSizes) && (header.m_Flags & HF_EndPosition)) {
    int ignored = 0;
    *this >> ignored;
  }
  if (header.m_Flags & HF_Version) *this >> header.m_FormatVersion;
  if ((header.m_Flags & HF_MetaData) && !m_bReadFailed) LoadMetaData();
  return header;
}

bool cl_SerializeStream::BodyIsCompressed() {
  // Programs without a memory stream once wrote the body plainly behind a
  // header that announces compression; such saves are still read.
  int const start = m_pStream->Tell();
  unsigned char head[2] = {0, 0};
  int const got = m_pStream->ReadBuffer(head, 2);
  m_pStream->Seek(start);
  if (got == 2 && !StartsAsZlib(head)) {
    ErrorHandler(SE_None,
                 "Compressed stream data announced, but the body is not compressed; "
                 "it is read as it is");
    return false;
  }
  return true;
}

bool cl_SerializeStream::LoadTables() {
  st_LoadRun& load = *m_pLoad;
  // Class table.
  *this >> load.m_ClassCnt;
  if (!CheckCount(load.m_ClassCnt, kClassEntryBytes, "classes")) return false;
  for (short i = 0; i < load.m_ClassCnt && !m_bReadFailed; ++i) {
    short classID = 0;
    *this >> classID;
    st_ObjectCreateStruct* record = nullptr;
    if (m_HeaderFlags & HF_ClassIDs) {
      int registrationID = 0;
      *this >> registrationID;
      if (m_bReadFailed) break;
      record = cl_ClassRegistrar::GetCreateStructByID(static_cast<unsigned int>(registrationID));
      if (!record)
        ErrorHandler(SE_BadClass, "Createstruct for object '%i' not found", registrationID);
    } else {
      cl_String name;
      *this >> name;
      if (m_bReadFailed) break;
      record = cl_ClassRegistrar::FindCreateStruct(name.GetBuffer());
      if (!record)
        ErrorHandler(SE_BadClass, "Createstruct for object '%s' not found",
                     Printable(name).GetBuffer());
    }
    if (record && load.m_ClassIDMap.emplace(classID, record).second &&
        cl_ClassRegistrar::FindCreateStruct(record->m_ClassName) == record &&
        std::find(load.m_FiledRecords.begin(), load.m_FiledRecords.end(), record) ==
            load.m_FiledRecords.end()) {
      load.m_FiledRecords.push_back(record);
    }
  }
  if (m_bReadFailed) return false;

  // Versioning table.
  if (m_HeaderFlags & HF_Versioning) {
    int marker = 0;
    int count = 0;
    *this >> marker >> count;
    if (!CheckCount(count, kVersioningEntryBytes, "versioning classes")) return false;
    for (int i = 0; i < count && !m_bReadFailed; ++i) {
      cl_String name;
      *this >> name;
      if (m_bReadFailed) break;
      st_ObjectCreateStruct* record = cl_ClassRegistrar::FindCreateStruct(name.GetBuffer());
      if (!record) {
        ErrorHandler(SE_BadClass, "Createstruct for versioning subclass '%s' not found",
                     Printable(name).GetBuffer());
        SkipVersioningEntry();
        continue;
      }
      st_ClassMembers* table = ReadSubClassMembers(record);
      *this >> table->m_Version;
      m_SubClassMap[record] = static_cast<int>(m_ClassMembers.size());
      m_ClassMembers.push_back(table);
    }
    if (m_bReadFailed) return false;
  }
  return true;
}

bool cl_SerializeStream::LoadFormat1() {
  st_LoadRun& load = *m_pLoad;
  // Objects: create them all, then read their records.
  LoadObjectCollection();
  if (m_bReadFailed) return false;
  int records = 0;
  *this >> records;
  if (!CheckCount(records, kRecordBytes, "object records") || !ProgressBegin(records)) return false;
  // However many records name them, the objects of the collection take one
  // place each.
  std::size_t const objects = load.m_LoadedByID.size() + load.m_LoadedOther.size();
  load.m_LoadOrder.reserve(std::min(ReservableCount(records), objects));
  for (int i = 0; i < records && !m_bReadFailed; ++i) {
    if (i > 0 && !ProgressStep()) break;
    BeginRecordLinks();
    int id = 0;
    cl_Serializeable* object = LoadObjectData(id);
    if (!object) continue;
    st_LoadedEntry* const entry = LoadedEntryOf(id);
    if (!entry) {
      ErrorHandler(SE_BadObject, "Class not found from load collection %s", ClassNameOf(object));
      // Nothing else of the stream holds it.
      load.m_KeptForLoadOrder.emplace_back(object);
      AppendSlot(object);
      continue;
    }
    ReplaceLoaded(*entry, object);
    if (entry->m_Slot >= 0) {
      TakeOverSlot(*entry);
    } else {
      entry->m_Slot = AppendSlot(object);
    }
  }
  if (m_bReadFailed || !ProgressEnd()) return false;
  BeginRecordLinks();

  LinkAndPostLoad();

  // Top-level list.
  unsigned short topLevel = 0;
  *this >> topLevel;
  if (!CheckCount(topLevel, kTopLevelEntryBytes, "top-level objects")) return false;
  for (unsigned int i = 0; i < topLevel && !m_bReadFailed; ++i) {
    int id = 0;
    *this >> id;
    if (m_bReadFailed) break;
    if (st_Held* const entry = FindLoaded(id)) {
      m_TopLevel.emplace_back(*entry);
    } else {
      ErrorHandler(SE_BadLink, "Link Top Level Objects: Object '%d' not found!", id);
      m_TopLevel.emplace_back(nullptr);
    }
  }
  return !m_bReadFailed;
}

// Streams of format version 0 (legacy, or a header without a format version)
// store self-describing records after the tables.
bool cl_SerializeStream::LoadFormat0() {
  st_LoadRun& load = *m_pLoad;
  int count = 0;
  *this >> count;
  // The layout does not store how many records follow.
  if (m_bReadFailed || !ProgressBegin(-1)) return false;
  bool more = true;
  // Every place of the first records holds a top-level object.
  load.m_LegacyTopSlots = ~std::size_t{0};
  bool ended = false;
  while (count > 0 && more && !m_bReadFailed) {
    BeginRecordLinks();
    int id = 0;
    cl_Serializeable* made = LoadObject(id, more);
    if (!ProgressStep()) return false;
    if (!made) {
      // A record of ID 0 ends the records, with what came before it kept;
      // an object that could not be made stops the load.
      if (id != 0 || m_bReadFailed) return false;
      ended = true;
      break;
    }
    m_TopLevel.emplace_back(EnterLegacyObject(id));
    --count;
  }
  if (m_bReadFailed) return false;
  load.m_LegacyTopSlots = load.m_LoadOrder.size();
  if (!ended) {
    int ignored = 0;
    *this >> ignored;
    while (more && !m_bReadFailed) {
      BeginRecordLinks();
      int id = 0;
      cl_Serializeable* made = LoadObject(id, more);
      if (!ProgressStep()) return false;
      if (made) EnterLegacyObject(id);
    }
  }
  if (m_bReadFailed || !ProgressEnd()) return false;
  BeginRecordLinks();
  LinkAndPostLoad();
  return true;
}

cl_Serializeable* cl_SerializeStream::EnterLegacyObject(int id) {
  st_LoadRun& load = *m_pLoad;
  cl_Serializeable* const object = load.m_LegacyMade;
  st_LoadedEntry* entry = FindLoadedEntry(id);
  if (!entry) {
    SetLoaded(id, nullptr);
    entry = FindLoadedEntry(id);
  }
  if (entry->m_Slot >= 0 && static_cast<std::size_t>(entry->m_Slot) >= load.m_LegacyTopSlots) {
    // The ID names another object from here on: links to it reach this one,
    // so the one before is of no use and goes now. Top-level objects stay.
    load.m_LoadOrder[static_cast<std::size_t>(entry->m_Slot)].m_pObject = nullptr;
    ++load.m_DeadSlots;
    entry->m_Slot = -1;
  }
  ReplaceLoaded(*entry, object);
  entry->m_bPresent = true;
  entry->m_Slot = AppendSlot(object);
  load.m_LegacyMade = nullptr;
  CompactLoadOrder();
  return object;
}

void cl_SerializeStream::BeginRecordLinks() {
  st_LoadRun& load = *m_pLoad;
  std::size_t const placed = load.m_LoadOrder.empty() ? 0 : load.m_LoadOrder.back().m_QueueEnd;
  if (load.m_LinkIDs.size() > placed) {
    load.m_LinkIDs.resize(placed);
    load.m_LinkCount = load.m_LoadOrder.empty() ? 0 : load.m_LoadOrder.back().m_LinkEnd;
  }
  load.m_LastLinkEntry = kNoEntry;
  load.m_pLastLinked = nullptr;
}

bool cl_SerializeStream::PushLinkID(int id) {
  st_LoadRun& load = *m_pLoad;
  ++load.m_LinkCount;
  if (load.m_LastLinkEntry != kNoEntry && load.m_LinkIDs[load.m_LastLinkEntry] == id) {
    if (load.m_bLastLinkRun) {
      ++load.m_LinkIDs[load.m_LastLinkEntry + 2];
    } else {
      load.m_LinkIDs.push_back(id);
      load.m_LinkIDs.push_back(0);
      load.m_bLastLinkRun = true;
    }
    return true;
  }
  load.m_LastLinkEntry = load.m_LinkIDs.size();
  load.m_bLastLinkRun = false;
  load.m_LinkIDs.push_back(id);
  return false;
}

std::int32_t cl_SerializeStream::AppendSlot(cl_Serializeable* object) {
  st_LoadRun& load = *m_pLoad;
  load.m_LoadOrder.push_back(
      st_LoadSlot{object, load.m_LinkCount, static_cast<std::uint32_t>(load.m_LinkIDs.size())});
  return static_cast<std::int32_t>(load.m_LoadOrder.size() - 1);
}

void cl_SerializeStream::TakeOverSlot(st_LoadedEntry& entry) {
  st_LoadRun& load = *m_pLoad;
  auto const slot = static_cast<std::size_t>(entry.m_Slot);
  st_LoadSlot& old = load.m_LoadOrder[slot];
  if (slot + 1 == load.m_LoadOrder.size()) {
    // The object's place is the last one (its records follow each other):
    // this record's links replace those of the one before, in place.
    std::size_t const begin = slot == 0 ? 0 : load.m_LoadOrder[slot - 1].m_QueueEnd;
    int const linksBefore = slot == 0 ? 0 : load.m_LoadOrder[slot - 1].m_LinkEnd;
    load.m_LinkIDs.erase(load.m_LinkIDs.begin() + static_cast<std::ptrdiff_t>(begin),
                         load.m_LinkIDs.begin() + static_cast<std::ptrdiff_t>(old.m_QueueEnd));
    load.m_LinkCount -= old.m_LinkEnd - linksBefore;
    old.m_LinkEnd = load.m_LinkCount;
    old.m_QueueEnd = static_cast<std::uint32_t>(load.m_LinkIDs.size());
    return;
  }
  cl_Serializeable* const object = old.m_pObject;
  old.m_pObject = nullptr;
  ++load.m_DeadSlots;
  entry.m_Slot = AppendSlot(object);
  CompactLoadOrder();
}

void cl_SerializeStream::CompactLoadOrder() {
  st_LoadRun& load = *m_pLoad;
  // A run visits every place and every entry of the loaded objects: it waits
  // until the dead places outnumber both, so that its cost is paid for by
  // the records that left them (and dead places never cost more memory than
  // the collection and the live places do).
  std::size_t const live = load.m_LoadOrder.size() - load.m_DeadSlots;
  std::size_t const entries = load.m_LoadedByID.size() + load.m_LoadedOther.size();
  if (load.m_DeadSlots < 64 || load.m_DeadSlots < live + entries) return;
  // In place: every place and every link moves down or stays. Where each
  // place goes is kept for the entries that name a place.
  load.m_SlotMoves.assign(load.m_LoadOrder.size(), -1);
  std::size_t kept = 0;
  std::size_t begin = 0;
  std::size_t written = 0;
  int links = 0;
  int linksBefore = 0;
  for (std::size_t k = 0; k < load.m_LoadOrder.size(); ++k) {
    st_LoadSlot const slot = load.m_LoadOrder[k];
    if (slot.m_pObject) {
      std::copy(load.m_LinkIDs.begin() + static_cast<std::ptrdiff_t>(begin),
                load.m_LinkIDs.begin() + static_cast<std::ptrdiff_t>(slot.m_QueueEnd),
                load.m_LinkIDs.begin() + static_cast<std::ptrdiff_t>(written));
      written += slot.m_QueueEnd - begin;
      links += slot.m_LinkEnd - linksBefore;
      load.m_SlotMoves[k] = static_cast<std::int32_t>(kept);
      load.m_LoadOrder[kept++] =
          st_LoadSlot{slot.m_pObject, links, static_cast<std::uint32_t>(written)};
    }
    begin = slot.m_QueueEnd;
    linksBefore = slot.m_LinkEnd;
  }
  // Called between records: every link read has its place.
  load.m_LinkIDs.resize(written);
  load.m_LinkCount = links;
  load.m_LastLinkEntry = kNoEntry;
  load.m_pLastLinked = nullptr;
  load.m_LoadOrder.resize(kept);
  load.m_DeadSlots = 0;
  auto const renumber = [&load](st_LoadedEntry& entry) {
    if (entry.m_Slot >= 0) entry.m_Slot = load.m_SlotMoves[static_cast<std::size_t>(entry.m_Slot)];
  };
  for (st_LoadedEntry& entry : load.m_LoadedByID) renumber(entry);
  for (auto& [id, entry] : load.m_LoadedOther) renumber(entry);
}

namespace {
// The reach pass marks objects by number while the numbers of the objects
// made span at most this many times their count (plus a little).
constexpr std::size_t kReachSpanPerObject = 4;
constexpr std::size_t kReachSpanSlack = 1024;
}  // namespace

void cl_SerializeStream::NoteMade(cl_Serializeable const& object) {
  st_LoadRun& load = *m_pLoad;
  std::uint32_t const oid = object.GetOID();
  if (load.m_FirstOID > load.m_LastOID) {
    load.m_FirstOID = load.m_LastOID = oid;
  } else {
    load.m_FirstOID = std::min(load.m_FirstOID, oid);
    load.m_LastOID = std::max(load.m_LastOID, oid);
  }
}

namespace {
std::size_t RecentlyReachedSlot(void const* object) {
  auto const bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(object));
  return static_cast<std::size_t>(((bits >> 4) * detail::kGoldenRatio64) >> 58);
}
}  // namespace

bool cl_SerializeStream::MarkReached(cl_Serializeable& object) {
  st_LoadRun& load = *m_pLoad;
  std::size_t const index = object.GetOID() - load.m_FirstOID;
  if (index < load.m_Reached.size()) {
    cl_Serializeable const*& slot = load.m_Reached[index];
    if (slot == &object) return false;
    if (!slot) {
      // The slot never named another object, so this one never went to the table.
      slot = &object;
      return true;
    }
  }
  cl_Serializeable const*& recent = load.m_RecentlyReached[RecentlyReachedSlot(&object)];
  if (recent == &object) return false;
  bool const known = FindCollected(&object) != nullptr;
  if (!known) InsertCollected(&object);
  recent = &object;
  return !known;
}

bool cl_SerializeStream::IsReached(cl_Serializeable const& object) const {
  st_LoadRun& load = *m_pLoad;
  std::size_t const index = object.GetOID() - load.m_FirstOID;
  if (index < load.m_Reached.size() && load.m_Reached[index] == &object) return true;
  if (load.m_RecentlyReached[RecentlyReachedSlot(&object)] == &object) return true;
  return FindCollected(&object) != nullptr;
}

void cl_SerializeStream::LetGoOfUnreached(bool complete) {
  st_LoadRun& load = *m_pLoad;
  // Before the link pass no loaded object holds another: the stream's own
  // references are all there are.
  if (!load.m_bLinked || load.m_LoadOrder.empty()) return;
  // Empty unless the collect pass below fills it: after a load that stopped,
  // nothing counts as reached.
  m_pSave = std::make_unique<st_SaveRun>();
  if (complete) {
    // The collect pass of a save walks exactly the graph that the top-level
    // list reaches. It runs detached, so nothing can touch the data.
    i_DataStream* const attached = m_pStream;
    m_pStream = nullptr;
    m_pSave->m_bReachOnly = true;
    // Object numbers wrap around: a span that does not look like one
    // collection made in a row leaves every object to the table.
    if (load.m_FirstOID <= load.m_LastOID) {
      std::size_t const span = std::size_t{load.m_LastOID - load.m_FirstOID} + 1;
      if (span <= load.m_LoadOrder.size() * kReachSpanPerObject + kReachSpanSlack) {
        load.m_Reached.assign(span, nullptr);
      }
    }
    for (auto const& root : m_TopLevel) {
      if (root) CollectGraph(*root);
    }
    m_pSave->m_bReachOnly = false;
    m_pStream = attached;
  }
  std::unordered_set<cl_Serializeable*> unlinked;
  m_bUnlinking = true;
  // What the collect pass met is marked or in the collected table: reached.
  for (st_LoadSlot const& slot : load.m_LoadOrder) {
    cl_Serializeable* const object = slot.m_pObject;
    if (object && !IsReached(*object) && unlinked.insert(object).second) {
      object->LinkObjects(*this);
    }
  }
  m_bUnlinking = false;
  m_pSave.reset();
  std::vector<cl_Serializeable const*>().swap(load.m_Reached);
  load.m_RecentlyReached.fill(nullptr);
}

void cl_SerializeStream::LinkAndPostLoad() {
  st_LoadRun& load = *m_pLoad;
  load.m_bLinked = true;
  // Each object takes back the links of its own record, which start where
  // those of the place before end.
  int linksBefore = 0;
  std::size_t queueBefore = 0;
  for (st_LoadSlot const& slot : load.m_LoadOrder) {
    if (cl_Serializeable* const object = slot.m_pObject) {
      load.m_LinkCursor = linksBefore;
      load.m_LinkNext = queueBefore;
      load.m_LinkStop = slot.m_QueueEnd;
      load.m_LinkTaken = 0;
      load.m_pLinkRun = nullptr;
      if (!object->LinkObjects(*this)) {
        ErrorHandler(SE_LinkFailed, "%s::LinkObjects returns false", ClassNameOf(object));
      }
      if (load.m_LinkCursor != slot.m_LinkEnd && m_FormatVersion == 0) {
        ErrorHandler(SE_None, "Wrong link position after %s::LinkObjects (%d / %d)",
                     ClassNameOf(object), load.m_LinkCursor, slot.m_LinkEnd);
      }
    }
    linksBefore = slot.m_LinkEnd;
    queueBefore = slot.m_QueueEnd;
  }
  // Outside the link pass no object has links to take.
  load.m_LinkNext = load.m_LinkStop = 0;
  load.m_pLinkRun = nullptr;
  ClearTree();
  for (st_LoadSlot const& slot : load.m_LoadOrder) {
    cl_Serializeable* const object = slot.m_pObject;
    if (object && !object->PostLoadObjects(*this)) {
      ErrorHandler(SE_PassFailed, "%s::PostLoadObjects returns false", ClassNameOf(object));
    }
  }
}

int cl_SerializeStream::ReadPosition() {
  // One call where the bounds are checked for every member and link; a
  // failure is reported as Tell reports it.
  int const at = m_pStream ? m_pStream->Tell() : 0;
  return at >= 0 ? at : Tell();
}

cl_SerializeStream::st_Frame cl_SerializeStream::EnterFrame(int length) {
  st_LoadRun& load = LoadState();
  st_Frame frame;
  frame.m_OuterEnd = load.m_ReadEnd;
  if (m_bReadFailed || length < 0) return frame;
  int const at = ReadPosition();
  if (m_bReadFailed || at < 0) return frame;
  long long const end = static_cast<long long>(at) + length;
  // A frame that reaches past the record, or past the data, is itself
  // damaged: the reader goes on unbounded by it, as before frames counted.
  if (load.m_ReadEnd >= 0 ? end > load.m_ReadEnd : length > Remaining()) return frame;
  frame.m_End = static_cast<int>(end);
  frame.m_Links = MarkLinks();
  load.m_ReadEnd = frame.m_End;
  return frame;
}

void cl_SerializeStream::NullLinksSince(st_LinkMark const& mark) {
  st_LoadRun& load = LoadState();
  int const count = load.m_LinkCount - mark.m_Count;
  if (count <= 0) return;
  // Back to the queue as it was, the run of its last entry included (a link
  // since may have continued it), then as many zeros.
  load.m_LinkIDs.resize(mark.m_Size);
  load.m_LinkCount = mark.m_Count;
  load.m_LastLinkEntry = kNoEntry;
  load.m_bLastLinkRun = false;
  if (mark.m_LastEntry != ~std::uint32_t{0}) {
    load.m_LastLinkEntry = mark.m_LastEntry;
    load.m_bLastLinkRun = mark.m_LastRun >= 0;
    if (load.m_bLastLinkRun) load.m_LinkIDs[load.m_LastLinkEntry + 2] = mark.m_LastRun;
  }
  load.m_pLastLinked = nullptr;
  for (int i = 0; i < count; ++i) PushLinkID(0);
}

void cl_SerializeStream::LeaveFrame(st_Frame const& frame, char const* className,
                                    char const* memberName) {
  st_LoadRun& load = LoadState();
  load.m_ReadEnd = frame.m_OuterEnd;
  if (frame.m_End < 0 || m_bReadFailed) return;
  int const at = ReadPosition();
  if (at == frame.m_End || m_bReadFailed) return;
  ErrorHandler(SE_None, "Wrong stream position after member '%s::%s' (%d / %d)", className,
               memberName, at, frame.m_End);
  // What the member read past its frame was the next member's data.
  if (at > frame.m_End) NullLinksSince(frame.m_Links);
  // The next member starts where the frame ends, whatever this one read.
  Seek(frame.m_End);
}

void cl_SerializeStream::SkipVersioningEntry() {
  // An entry of an unknown class: version, member table, trailing version.
  int version = 0;
  int members = 0;
  *this >> version >> members;
  if (!CheckCount(members, kMemberEntryBytes, "class members")) return;
  for (int i = 0; i < members && !m_bReadFailed; ++i) {
    cl_String name;
    int compareSize = 0;
    *this >> name >> compareSize;
  }
  *this >> version;
}

bool cl_SerializeStream::LoadObjectCollection() {
  int count = 0;
  *this >> count;
  if (!CheckCount(count, kCollectionEntryBytes, "objects")) return false;
  // Where IDs are counted they run from 1 to the count: those go by index.
  // The count is bounded by the data, so the table is too; from a data
  // stream that cannot tell its length, IDs past a first block go to the
  // hash map as their entries arrive.
  m_pLoad->m_LoadedByIDLimit = count > 0 ? static_cast<std::size_t>(count) : 0;
  m_pLoad->m_LastDuplicateID = 0;
  for (int i = 0; i < count && !m_bReadFailed; ++i) {
    int id = 0;
    cl_SmartPointer<cl_Serializeable> object = LoadObjectHeader(id);
    if (!object) continue;
    if (!InsertLoaded(id, object)) {
      ErrorHandler(SE_BadObject, "Class with same id inserted twice %s", ClassNameOf(object));
      continue;  // the first object stays; this one goes with `object`
    }
  }
  return true;
}

cl_Serializeable* cl_SerializeStream::LoadObjectHeader(int& id) {
  short classID = 0;
  *this >> id >> classID;
  if (m_bReadFailed) return nullptr;
  auto const entry = m_pLoad->m_ClassIDMap.find(classID);
  if (entry == m_pLoad->m_ClassIDMap.end()) {
    ErrorHandler(SE_BadClass, "class '%d' not found in class collected map!", classID);
    return nullptr;
  }
  if (!entry->second) {
    ErrorHandler(SE_BadClass, "class '%d' not found in class registrar!", classID);
    return nullptr;
  }
  char const* name = entry->second->m_ClassName;
  if (!IsSerializeableClass(entry->second)) {
    ErrorHandler(SE_BadClass, "class '%s' is not subclass of cl_Serializeable!", name);
    return nullptr;
  }
  // An ID taken already is refused before anything is made for it: a
  // collection that repeats one ID costs no object per entry, and a run of
  // one repeated ID one message.
  if (LoadedEntryOf(id)) {
    if (id != m_pLoad->m_LastDuplicateID) {
      ErrorHandler(SE_BadObject, "Class with same id inserted twice %s", name);
    }
    m_pLoad->m_LastDuplicateID = id;
    return nullptr;
  }
  cl_Serializeable* object = CreateSerializeable(entry->second, IsFiledRecord(entry->second));
  if (object) {
    NoteMade(*object);
  } else {
    ErrorHandler(SE_BadClass, "class '%s' not found in class registrar!", name);
  }
  return object;
}

void cl_SerializeStream::ResynchroniseRecord(char const* className, int expected,
                                             st_LinkMark const& links) {
  int const at = Tell();
  if (at != expected) {
    if (className) {
      ErrorHandler(SE_None, "Wrong stream position after load object '%s' (%d / %d)", className, at,
                   expected);
    } else {
      ErrorHandler(SE_None, "Wrong stream position after load object (%d / %d)", at, expected);
    }
  }
  // What the object read past its end was another record's data.
  if (at > expected) NullLinksSince(links);
  // Whatever the object read, the next record starts where this one ends.
  Seek(expected);
}

bool cl_SerializeStream::ReadRecordStart(int& id, st_RecordStart& record) {
  *this >> id;
  if (m_bReadFailed || id == 0) return false;
  record.sized = (m_HeaderFlags & HF_ObjectSizes) != 0;
  if (record.sized) {
    int size = 0;
    *this >> size;
    if (!CheckSize(size, "object data")) return false;
    record.end = Tell() + size;
  }
  return true;
}

cl_Serializeable* cl_SerializeStream::LoadObjectData(int& id) {
  if (!m_pStream) {
    ErrorHandler(SE_NoStream, "LoadObject is called without an open file");
    return nullptr;
  }
  st_RecordStart record;
  if (!ReadRecordStart(id, record)) return nullptr;

  cl_Serializeable* result = nullptr;
  char const* className = nullptr;
  st_LinkMark const links = MarkLinks();
  st_LoadedEntry* const loaded = LoadedEntryOf(id);
  st_Held* const entry = loaded ? &loaded->m_pObject : nullptr;
  if (!entry || !*entry) {
    ErrorHandler(SE_BadObject, "Unable to find object ID in object collection in LoadObjectData.");
  } else {
    // Held for the call: a failed Load empties the entry below.
    st_Held held;
    held = static_cast<cl_Serializeable*>(*entry);
    cl_Serializeable* const object = held;
    className = ClassNameOf(object);
    if (record.sized) m_pLoad->m_ReadEnd = record.end;
    bool const loaded = object->Load(*this);
    m_pLoad->m_ReadEnd = -1;
    if (loaded && !m_bReadFailed) {
      result = object;
    } else if (!m_bReadFailed) {
      ErrorHandler(SE_BadObject, "Unable to load object in LoadObjectData. %s", className);
      // Looked up afresh: the object's Load may have run anything.
      if (st_LoadedEntry* const again = FindLoadedEntry(id)) ReplaceLoaded(*again, nullptr);
    }
  }
  if (m_bReadFailed) return nullptr;

  if (record.sized) ResynchroniseRecord(className, record.end, links);
  return result;
}

cl_Serializeable* cl_SerializeStream::LoadObject(int& id, bool& more) {
  st_LoadRun& load = *m_pLoad;
  if (!m_pStream) {
    ErrorHandler(SE_NoStream, "LoadObject is called without an open file");
    return nullptr;
  }
  more = false;
  st_RecordStart record;
  if (!ReadRecordStart(id, record)) return nullptr;

  short classID = 0;
  *this >> classID;
  if (m_bReadFailed) return nullptr;
  cl_SmartPointer<cl_Serializeable> object;
  char const* className = nullptr;
  st_LinkMark const links = MarkLinks();
  auto const entry = load.m_ClassIDMap.find(classID);
  if (entry == load.m_ClassIDMap.end()) {
    ErrorHandler(SE_BadClass, "class '%d' not found in class collected map!", classID);
  } else if (!entry->second) {
    ErrorHandler(SE_BadClass, "class '%d' not found in class registrar!", classID);
  } else {
    className = entry->second->m_ClassName;
    object = CreateSerializeable(entry->second, IsFiledRecord(entry->second));
    if (object) NoteMade(*object);
    if (!object) {
      ErrorHandler(SE_BadClass, "class '%s' not found in class registrar!", className);
    } else {
      if (record.sized) load.m_ReadEnd = record.end;
      bool const loaded = object->Load(*this);
      load.m_ReadEnd = -1;
      if (!loaded && !m_bReadFailed)
        ErrorHandler(SE_BadObject, "%s::Load returns false", className);
    }
  }
  if (m_bReadFailed) return nullptr;

  if (record.sized) ResynchroniseRecord(className, record.end, links);

  short mark = 0;
  *this >> mark;
  if (m_bReadFailed) return nullptr;
  if (mark == kContinuationMark) more = true;
  // Held by the stream until the caller files it under its ID.
  load.m_LegacyMade = object.Get();
  return object;
}

cl_SerializeStream::st_ClassMembers* cl_SerializeStream::ReadSubClassMembers(
    st_ObjectCreateStruct* record) {
  // The class's member list is built by its first object: make one if need
  // be (only for a serializeable class; no other create function runs).
  cl_Serializeable::InitClassAutoSerialize(*record);

  auto* table = new st_ClassMembers;
  int members = 0;
  *this >> table->m_Version >> members;
  if (!CheckCount(members, kMemberEntryBytes, "class members")) return table;
  auto const& current = record->m_AutoSerializeMembers;
  for (int i = 0; i < members && !m_bReadFailed; ++i) {
    cl_String name;
    int compareSize = 0;
    *this >> name >> compareSize;
    if (m_bReadFailed) break;
    int index = -1;
    for (std::size_t j = 0; j < current.size(); ++j) {
      if (current[j] && std::strcmp(current[j]->GetName(), name.GetBuffer()) == 0) {
        index = static_cast<int>(j);
        break;
      }
    }
    table->m_Members.push_back({index, compareSize});
  }
  return table;
}

bool cl_SerializeStream::LoadMetaData() {
  delete[] m_pMetaData;
  m_pMetaData = nullptr;
  m_MetaDataSize = 0;
  unsigned int size = 0;
  *this >> size;
  if (!CheckSize(static_cast<long long>(size), "metadata")) return false;
  if (size == 0) return true;
  auto* block = new unsigned char[size];
  if (ReadBuffer(block, static_cast<int>(size)) != static_cast<int>(size)) {
    delete[] block;
    return false;
  }
  m_pMetaData = block;
  m_MetaDataSize = size;
  return true;
}

bool cl_SerializeStream::LoadMetaData(i_DataStream& ds, unsigned int& size, void const*& data) {
  if (RefusedNestedRun()) {
    size = 0;
    data = nullptr;
    return false;
  }
  BeginRun(ds, false);
  delete[] m_pMetaData;
  m_pMetaData = nullptr;
  m_MetaDataSize = 0;
  size = 0;
  data = nullptr;
  if (ReportClosedStream("LoadMetaData")) return false;

  // A load of the same data stream follows as often as not: it finds the
  // stream where the save starts, as this call did.
  int const start = Tell();
  if (!m_bReadFailed) {
    st_Header const header = ReadHeader();
    if (header.m_bPresent) m_FormatVersion = header.m_FormatVersion;
    if (!m_bReadFailed && m_pMetaData) {
      size = m_MetaDataSize;
      data = m_pMetaData;
    }
    if (m_bReadFailed) ReportDataEnd();
    // Back also after a header that was cut short: the data stream is where
    // the caller had it.
    bool const failed = m_bReadFailed;
    m_bReadFailed = false;
    Seek(start);
    m_bReadFailed = m_bReadFailed || failed;
  }
  if (m_bReadFailed) {
    size = 0;
    data = nullptr;
  }
  return m_LastError == SE_None;
}

cl_Serializeable* cl_SerializeStream::ReadLinkID() {
  st_LoadRun& load = m_pLoad ? *m_pLoad : LoadState();
  if (!m_pStream) {
    ErrorHandler(SE_NoStream, "ReadLinkID is called outside from save/load");
    return nullptr;
  }
  int id = 0;
  *this >> id;
  if (m_bReadFailed) return nullptr;
  // A repeat costs no entry, no lookup and no second report.
  if (PushLinkID(id)) return load.m_pLastLinked;
  load.m_pLastLinked = nullptr;
  if (id == 0) return nullptr;
  if (st_LoadedEntry* const entry = LoadedEntryOf(id)) {
    load.m_pLastLinked = entry->m_pObject;
    return load.m_pLastLinked;
  }
  if (m_HeaderFlags & HF_StrictLinks) {
    ErrorHandler(SE_BadLink, "ReadLinkID: link id %d not found in Loadcollected map.", id);
  }
  return nullptr;
}

cl_Serializeable* cl_SerializeStream::LinkSerializeable() {
  st_LoadRun& load = m_pLoad ? *m_pLoad : LoadState();
  if (m_bUnlinking || RefusedInCallback()) return nullptr;
  if (load.m_LinkNext >= load.m_LinkStop) {
    // Past the object's own links: counted for the position check only.
    if (load.m_LinkCursor < INT_MAX) ++load.m_LinkCursor;
    return nullptr;
  }
  int const id = load.m_LinkIDs[load.m_LinkNext];
  // An entry is one ID or a run of it (the ID twice, then the reads less 2).
  bool const run =
      load.m_LinkNext + 1 < load.m_LinkStop && load.m_LinkIDs[load.m_LinkNext + 1] == id;
  std::uint32_t const reads =
      run ? 2 + static_cast<std::uint32_t>(load.m_LinkIDs[load.m_LinkNext + 2]) : 1;
  if (load.m_LinkTaken == 0) {
    // Resolved once per entry, however long its run.
    load.m_pLinkRun = nullptr;
    if (st_LoadedEntry* const entry = LoadedEntryOf(id)) {
      load.m_pLinkRun = entry->m_pObject;
    } else if (id != 0) {
      ErrorHandler(SE_BadLink, "LinkSerializeable: Link %d not found", id);
    }
  }
  ++load.m_LinkCursor;
  if (++load.m_LinkTaken == reads) {
    load.m_LinkNext += run ? 3 : 1;
    load.m_LinkTaken = 0;
  }
  return load.m_pLinkRun;
}

cl_SerializeStream::st_LinkMark cl_SerializeStream::MarkLinks() const {
  st_LinkMark mark;
  if (!m_pLoad) return mark;
  st_LoadRun const& load = *m_pLoad;
  mark.m_Size = static_cast<std::uint32_t>(load.m_LinkIDs.size());
  mark.m_Count = load.m_LinkCount;
  if (load.m_LastLinkEntry != kNoEntry) {
    mark.m_LastEntry = static_cast<std::uint32_t>(load.m_LastLinkEntry);
    if (load.m_bLastLinkRun) mark.m_LastRun = load.m_LinkIDs[load.m_LastLinkEntry + 2];
  }
  return mark;
}

cl_SerializeStream::st_LoadRun& cl_SerializeStream::LoadState() {
  if (!m_pLoad) m_pLoad = std::make_unique<st_LoadRun>();
  return *m_pLoad;
}

}  // namespace orvan::kernel
