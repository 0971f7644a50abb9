// The state of one run of cl_SerializeStream's collect pass and of the save
// that writes what it met. Made fresh for each run and dropped after it, so
// that nothing of one save reaches the next and the long-lived stream keeps
// its settings only. Private to the serializer.
#pragma once

#include "Serialize/SerializeStream.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvan::kernel {

/// One slot of the collected-object table; empty while m_pObject is null.
struct cl_SerializeStream::st_Collected {
  cl_Serializeable* m_pObject = nullptr;
  /// Index into m_CollectOrder of the object's live place.
  std::uint32_t m_Place = 0;
  std::uint32_t m_ID = 0;
};

struct cl_SerializeStream::st_SaveRun {
  /// A collected object in collect order, or a cached written record.
  struct st_Place {
    cl_Serializeable* m_pObject = nullptr;  // null: a dead place
    std::uint32_t m_ID = 0;
  };

  /// Collected objects in collect order. An object met again moves to the
  /// end; its old place is left null (dead).
  std::vector<st_Place> m_CollectOrder;
  std::size_t m_DeadPlaces = 0;
  /// The objects whose records were written last, and those linked last, a
  /// direct-mapped cache of IDs in front of m_Collected for the links of the
  /// records that follow. Records go in reverse collect order, so an
  /// object's record comes right after those of the objects it collected
  /// first (its own members, its children): most links name an object
  /// written a moment ago, whose slot of m_Collected is long out of the
  /// processor's caches, and most others an object that many records link.
  std::vector<st_Place> m_Written;
  /// Every collected object, in an open-addressing table keyed by address (a
  /// power of two of slots, at most half of them used). The save looks every
  /// object and every link up here once.
  std::vector<st_Collected> m_Collected;
  std::size_t m_CollectedCnt = 0;
  /// With pointers wider than IDs: the collected objects by ID (ID 1 first).
  std::vector<cl_Serializeable*> m_ByID;
  /// The class ID of each object of m_ByID, at the same index.
  std::vector<short> m_ClassByID;
  short m_ClassCnt = 0;
  /// Class record to class ID.
  std::map<st_ObjectCreateStruct const*, short> m_ClassMap;
  /// The first classes of m_ClassMap again, in registration order, for the
  /// lookups of every object and record: a save names a handful of classes,
  /// which a scan of a short array finds without a walk of the tree.
  std::vector<std::pair<st_ObjectCreateStruct const*, short>> m_FirstClasses;
  /// The classes of the versioning table (the values are unused).
  std::map<st_ObjectCreateStruct const*, int> m_SubClasses;
  /// A call waiting to be made. A call on an object that was collected
  /// before it was queued would only meet it again (an override returns at
  /// once when the inherited call says so): the pass moves the object to
  /// the end of the collect order in its turn instead of making the call.
  struct st_Queued {
    cl_Serializeable* m_pObject = nullptr;
    /// For an object met again: its slot of m_Collected, valid while the
    /// table still has m_TableSize slots (a table that only grows moves its
    /// entries only when it grows); kNotMet for a call to make.
    std::uint32_t m_Slot = kNotMet;
    std::uint32_t m_TableSize = 0;
  };
  static constexpr std::uint32_t kNotMet = ~std::uint32_t{0};
  /// The calls waiting to be made, and the object whose call the pass makes
  /// now (null once that call has begun).
  std::vector<st_Queued> m_CollectQueue;
  cl_Serializeable* m_pCollectNow = nullptr;
  bool m_bCollecting = false;
  /// The collect pass of the unreached-object release runs: StoreObject only
  /// records that an object was reached (see LetGoOfUnreached).
  bool m_bReachOnly = false;
};

struct cl_SerializeStream::st_LoadRun {
  /// Every link ID that the records read, in reading order, each
  /// record's after those of the record before. One ID read again and again
  /// in a row by one record is one entry, a run: the ID twice, then the
  /// number of reads less 2. A run never spans two records.
  std::vector<int> m_LinkIDs;
  /// Links read, runs counted in full.
  int m_LinkCount = 0;
  /// Where the entry of the last link of the running record starts, and
  /// whether it is a run; kNoEntry at the start of a record.
  std::size_t m_LastLinkEntry = kNoEntry;
  bool m_bLastLinkRun = false;
  /// What ReadLinkID found for the last link of the running record.
  cl_Serializeable* m_pLastLinked = nullptr;
  /// Link pass: the links of the object that links now, from m_LinkNext
  /// (with m_LinkTaken of its run handed out) to m_LinkStop, and the links
  /// handed out in all, m_LinkCursor, which calls past the end count too.
  std::size_t m_LinkNext = 0;
  std::size_t m_LinkStop = 0;
  std::uint32_t m_LinkTaken = 0;
  int m_LinkCursor = 0;
  cl_Serializeable* m_pLinkRun = nullptr;
  /// The end of the data that the running reader owns (its
  /// record's with object sizes, its member's frame's with versioning), which
  /// bounds the frames inside; -1 while nothing bounds it.
  int m_ReadEnd = -1;
  /// The loaded objects in load order, not held: each is held by
  /// its entry of the loaded objects or, once the entry let go of it (an
  /// object stored twice, failing the second time, stays alive for the link
  /// pass of the first), by m_KeptForLoadOrder. One place per object however
  /// many records name it, so that a repeated ID costs one place.
  std::vector<st_LoadSlot> m_LoadOrder;
  std::size_t m_DeadSlots = 0;
  /// CompactLoadOrder: where each place went, kept between its runs.
  std::vector<std::int32_t> m_SlotMoves;
  std::vector<cl_SmartPointer<cl_Serializeable>> m_KeptForLoadOrder;
  /// Legacy records: the places of the top-level records, which come first,
  /// and the object that LoadObject made last.
  std::size_t m_LegacyTopSlots = 0;
  st_Held m_LegacyMade;
  /// The objects of the collection by ID. IDs 1 to the collection's
  /// count (what saves have where IDs are counted) are looked up by index,
  /// any other ID a file holds in the hash map. The index grows with the IDs
  /// that arrive, never past m_LoadedByIDLimit (the count) nor far past
  /// what it holds, so that a collection repeating one large ID costs one
  /// entry; the hash map never holds an ID that the index covers.
  std::vector<st_LoadedEntry> m_LoadedByID;
  std::size_t m_LoadedByIDLimit = 0;
  std::unordered_map<int, st_LoadedEntry> m_LoadedOther;
  /// The last ID that the collection named twice, reported once for a run
  /// of it.
  int m_LastDuplicateID = 0;
  /// The number of classes the class table announced.
  short m_ClassCnt = 0;
  /// Class ID to class record.
  std::map<short, st_ObjectCreateStruct*> m_ClassIDMap;
  /// The records of m_ClassIDMap that the registry filed under their
  /// names when the class table was read; their objects are created by their
  /// create functions directly.
  std::vector<st_ObjectCreateStruct const*> m_FiledRecords;
  /// The link pass of the running load has run: loaded objects may hold each other.
  bool m_bLinked = false;
  /// The lowest and the highest object number (cl_Root::GetOID) of
  /// the objects the load made; m_FirstOID > m_LastOID while it made none.
  /// The collection makes its objects one after the other, so their numbers
  /// are about as many as they are.
  std::uint32_t m_FirstOID = 1;
  std::uint32_t m_LastOID = 0;
  /// The reach pass: the objects reached, by object number less m_FirstOID.
  /// Numbers are unique but copies share them: a slot names the one object
  /// it stands for, and an object whose slot names another is looked for in
  /// m_Collected instead.
  std::vector<cl_Serializeable const*> m_Reached;
  /// The reach pass: objects reached that m_Reached does not cover (those
  /// the load did not make, such as the property IDs that every map names),
  /// a direct-mapped cache in front of their entries of m_Collected.
  static constexpr std::size_t kRecentlyReached = 64;
  std::array<cl_Serializeable const*, kRecentlyReached> m_RecentlyReached{};
};

}  // namespace orvan::kernel
