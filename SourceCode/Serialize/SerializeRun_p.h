// The state of one run of cl_SerializeStream's collect pass and of the save
// that writes what it met. Made fresh for each run and dropped after it, so
// that nothing of one save reaches the next and the long-lived stream keeps
// its settings only. Private to the serializer.
#pragma once

#include "Serialize/SerializeStream.h"

#include <cstddef>
#include <cstdint>
#include <map>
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
  /// The objects whose records were written last, a direct-mapped cache in
  /// front of m_Collected for the links of the records that follow. Records
  /// go in reverse collect order, so an object's record comes right after
  /// those of the objects it collected first (its own members, its
  /// children): most links name an object written a moment ago, whose slot
  /// of m_Collected is long out of the processor's caches.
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
  /// The calls waiting to be made, and the object whose call the pass makes
  /// now (null once that call has begun).
  std::vector<cl_Serializeable*> m_CollectQueue;
  cl_Serializeable* m_pCollectNow = nullptr;
  bool m_bCollecting = false;
  /// The collect pass of the unreached-object release runs: StoreObject only
  /// records that an object was reached (see LetGoOfUnreached).
  bool m_bReachOnly = false;
};

}  // namespace orvan::kernel
