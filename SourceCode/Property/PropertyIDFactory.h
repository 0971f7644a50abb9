// cl_PropertyIDFactory: the interning table that hands out one cl_PropertyID
// per distinct property name and numbers them in the order it makes them.
// What identifiers are, how long they live and how threads may use them is
// described in Property.h, which includes this header.
#pragma once

#include "base.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace orvan::kernel {

class cl_PropertyID;

/// The one interning table of property names. Not reference counted and not
/// registered; it lives in static storage and is destroyed with the library's
/// static objects, deleting every identifier it made.
class ORVAN_KERNEL_EXPORT cl_PropertyIDFactory : public cl_Root {
 public:
  /// Created on the first call, once, also when the first calls come from
  /// several threads at once.
  static cl_PropertyIDFactory* GetInstance();

  cl_PropertyIDFactory(cl_PropertyIDFactory const&) = delete;
  cl_PropertyIDFactory& operator=(cl_PropertyIDFactory const&) = delete;
  /// Deletes every identifier outright, whatever its reference count.
  ~cl_PropertyIDFactory() override;

  char const* NameOfClass() const override;
  char const* NameOfBaseClass() const override;

  /// The unique identifier of `name`, created on the first request and owned by
  /// the factory. Never null for a non-null name unless the allocation of a new
  /// identifier failed. A null name reports "Name" and returns null; the index
  /// is left alone. Null also once 2^32 - 1 identifiers exist and the
  /// sequence has no number left (a count no program's memory holds). Any
  /// thread; takes the factory's lock.
  cl_PropertyID const* GetPropertyID(char const* name);
  /// The identifier named by the decimal text of `number` (a leading minus for
  /// negative numbers): GetPropertyID(7) is GetPropertyID("7").
  cl_PropertyID const* GetPropertyID(int number);

 protected:
  /// Hash key to identifier; identifiers sharing a key sit in creation order.
  /// Entries are never removed while the factory lives. Read and written only
  /// under the factory's lock (private to PropertyIDFactory.cpp).
  using t_IDMap = std::multimap<int, cl_PropertyID*>;

  cl_PropertyIDFactory();

  t_IDMap m_IDMap;

 private:
  /// One slot of the name index; empty while m_pID is null.
  struct st_NameSlot {
    std::uint64_t m_NameHash = 0;
    cl_PropertyID* m_pID = nullptr;
  };
  /// How the probe table of the library treats m_NameIndex.
  struct st_NameTraits;
  /// The identifier named `name` (whose name hash is `nameHash`), or null.
  /// REQUIRES: the factory's lock is held.
  cl_PropertyID* FindByName(char const* name, std::uint64_t nameHash) const;
  /// REQUIRES: the factory's lock is held; `id` is not in the index yet.
  void IndexByName(cl_PropertyID* id, std::uint64_t nameHash);

  /// Every identifier of m_IDMap again, in an open-addressing table keyed by
  /// a hash of the whole name (a power of two of slots, at most half used).
  /// The stored hash key collides for most names of one length, so looking a
  /// name up among the entries under its key alone would cost a comparison
  /// per colliding name; here a lookup costs one probe and one comparison
  /// whatever the index holds. Guarded like m_IDMap.
  std::vector<st_NameSlot> m_NameIndex;
  std::size_t m_NameCount = 0;

  /// The one factory, null until the first GetInstance. Not reset when the
  /// factory is destroyed.
  static cl_PropertyIDFactory* g_pFactory;
};

}  // namespace orvan::kernel
