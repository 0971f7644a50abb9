// cl_PropertyMap: a set of properties, at most one per identifier, found by
// identifier or by name.
//
// The map holds one reference on each of its properties (taken by AddProperty,
// given back by RemoveProperty, ClearProperties and the destructor) and none on
// the identifiers, which belong to the identifier factory.
//
// Order. Entries are ordered by the sequence of their identifiers (the order
// in which the factory interned them, cl_PropertyID::GetSequence), not by
// name and not by address: the order is the same on every heap and word size,
// so one program that builds one graph saves the same map bytes on 32-bit and
// 64-bit builds. Identifiers made outside the factory (sequence 0; a map holds
// one only if a host adds a property bound to one) come before all interned
// ones, ordered by address among themselves (so are identifiers of one
// sequence from two factories). The entries sit in one array sorted so (a map
// holds a handful of properties, which a search of a short array finds faster
// than a tree), with the sequences in a second array beside it, entry for
// entry, so that a search reads that dense array and no identifier, and the
// stored type code of each entry's property (see below) in a third. Up to
// four entries live inside the map object itself; a fifth moves all three
// arrays into one block of their own, which is given back when the map
// shrinks to four again.
//
//   cl_PropertyMap map;
//   map.AddProperty(*new cl_IntProperty("Speed", 5));   // the map's reference
//   int speed = 0;
//   map.GetValueInt("Speed", speed);                    // true, 5
//   map.RemoveProperty("Speed");                        // the property dies
//
// A lookup by name interns the name first, so asking for a name never seen
// before creates its identifier (which then lives as long as the factory).
//
// Stored form (the map is an object of its own in a save):
//
//   count               int
//   count times:
//     type code         unsigned char: 1 int, 2 string, 3 bool, 4 float,
//                       5 unicode string, 0 anything else
//     value or link     codes 1 to 5: the property's own inline value;
//                       code 0: the link ID of the property, an object of its own
//     identifier link   the link ID of the identifier object
//
// The codes go by exact class: a class derived from cl_IntProperty is stored
// as code 0. On loading, any code other than 1 to 5 counts as 0. Loaded
// properties are re-bound in LinkObjects to the interned identifier of the
// stored name; the stored identifier objects and hash keys are not kept. An
// entry whose property link or identifier link does not resolve to a
// property or an identifier is dropped; when two entries name the same
// identifier the first one stays.
//
// The loaded-map slot is a counted reference to one further map; the property
// holder parks a map there between its link and post-load passes. A map never
// holds itself, neither directly nor through the slots of the maps it holds:
// such a ring would keep itself alive after everything else let go of it.
//
// A loaded map of a few entries may keep its int, float, bool and string
// entries as values and make their property objects when they are first
// asked for (by GetProperty, the typed getters, iteration or any change of
// the entries); such a property is the object, with the object IDs, that an
// eager load would have made, so no caller can tell.
//
// Not locked: a map is used by one thread at a time, also for its const
// calls (which may make kept properties).
#pragma once

#include "Property/Property.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace orvan::kernel {

class cl_SerializeStream;

class ORVAN_KERNEL_EXPORT cl_PropertyMap : public cl_Serializeable {
 public:
  /// One entry: the identifier and the property held under it.
  using t_Entry = std::pair<cl_PropertyID const*, cl_Property*>;
  /// A list of entries, as a caller may copy them out of the map.
  using t_Entries = std::vector<t_Entry>;
  /// Over the entries in map order (see above), one per identifier.
  using iterator = t_Entry*;
  using const_iterator = t_Entry const*;

  static st_ObjectCreateStruct m_cs;
  /// An empty map.
  static cl_Root* CreateInstance();

  cl_PropertyMap();
  // Each entry is one reference on its property; a copy would have to decide
  // whether to share the properties or clone them, so there is none.
  cl_PropertyMap(cl_PropertyMap const&) = delete;
  cl_PropertyMap& operator=(cl_PropertyMap const&) = delete;
  /// Releases every property (also those of an unfinished load) and the
  /// loaded map.
  ~cl_PropertyMap() override;

  st_ObjectCreateStruct const* GetCreateStruct() const override;

  /// Adds `prop` under its identifier and takes one reference on it. If the
  /// identifier has an entry already, nothing changes, no reference is taken
  /// and the result is still true: to replace, remove the old entry first.
  /// A property without identifier is refused: "Prop.GetPropertyID()" is
  /// reported and the result is false.
  bool AddProperty(cl_Property& prop);

  /// The property under `id`, or null. A null `id` reports "pID".
  cl_Property* GetProperty(cl_PropertyID const* id);
  cl_Property const* GetProperty(cl_PropertyID const* id) const;
  /// Interns `name` and looks its identifier up. A null name reports "Name".
  cl_Property* GetProperty(char const* name);
  cl_Property const* GetProperty(char const* name) const;

  int GetPropertyCount() const { return m_Count; }

  /// Releases the property under `id` and erases its entry; false (nothing
  /// changed) when there is none. The property dies if the map held its last
  /// reference. A null `id` reports "pID".
  bool RemoveProperty(cl_PropertyID const* id);
  /// Interns `name` first, so the name is known to the factory afterwards
  /// even when there was nothing to remove. A null name reports "Name".
  bool RemoveProperty(char const* name);
  /// Removes whatever entry is under `prop`'s identifier, not necessarily
  /// `prop` itself. If the map held the last reference on `prop`, `prop` is
  /// gone when this returns.
  bool RemoveProperty(cl_Property const& prop);
  /// Releases every property and empties the map.
  void ClearProperties();

  // Typed getters: false or null when there is no such property, otherwise
  // what the property's getter of the same name answers (see cl_Property).
  // The by-name forms intern the name.
  bool GetValueInt(char const* name, int& value) const;
  bool GetValueInt(cl_PropertyID const* id, int& value) const;
  bool GetValueFloat(char const* name, float& value) const;
  bool GetValueFloat(cl_PropertyID const* id, float& value) const;
  bool GetValueString(char const* name, cl_String& value) const;
  bool GetValueString(cl_PropertyID const* id, cl_String& value) const;
  /// Valid until the property's value changes or the property dies.
  char const* GetValueString(char const* name) const;
  char const* GetValueString(cl_PropertyID const* id) const;
  bool GetValueUnicodeString(char const* name, cl_UnicodeString& value) const;
  bool GetValueUnicodeString(cl_PropertyID const* id, cl_UnicodeString& value) const;
  /// Valid until the property's value changes or the property dies.
  unsigned short const* GetValueUnicodeString(char const* name) const;
  unsigned short const* GetValueUnicodeString(cl_PropertyID const* id) const;

  // Iteration over the (identifier, property) pairs in map order. Adding or
  // removing an entry invalidates every iterator of the map: whoever may
  // change the map during an iteration iterates over a copy of the entries.
  iterator begin() {
    MaterialiseAll();
    return m_pEntries;
  }
  iterator end() {
    MaterialiseAll();
    return m_pEntries + m_Count;
  }
  const_iterator begin() const {
    MaterialiseAll();
    return m_pEntries;
  }
  const_iterator end() const {
    MaterialiseAll();
    return m_pEntries + m_Count;
  }
  const_iterator const_begin() const {
    MaterialiseAll();
    return m_pEntries;
  }
  const_iterator const_end() const {
    MaterialiseAll();
    return m_pEntries + m_Count;
  }

  /// The map in the loaded-map slot, or null.
  cl_PropertyMap* GetLoadedMap() const { return m_spLoadedMap; }
  /// Takes a reference on `map` (null empties the slot) and releases the
  /// previous one. A map that is this one, or whose chain of slots leads back
  /// to it, is refused: "cl_PropertyMap : a map cannot hold itself as its
  /// loaded map" is reported and the slot keeps what it held.
  void SetLoadedMap(cl_PropertyMap* map);

  /// Collects the map, every property stored as an object of its own (type
  /// code 0) and every identifier.
  bool CollectObjects(cl_SerializeStream& stream) override;
  bool Save(cl_SerializeStream& stream) override;
  /// Reads the entries. Until LinkObjects the map holds the inline properties
  /// apart from its entries (see GetPending); nothing else may be done with
  /// it in between.
  /// False when the data ran out (the stream reports that).
  bool Load(cl_SerializeStream& stream) override;
  /// Turns the loaded entries into entries under interned identifiers. Takes
  /// two links per stored entry of code 0 and one per inline entry, in stored
  /// order, whatever resolves.
  bool LinkObjects(cl_SerializeStream& stream) override;

 protected:
  /// The type code of the stored form for `prop`'s exact class.
  static unsigned char TypeCodeOf(cl_Property const& prop);
  /// A new default-constructed property of the inline class of `code` (1 to
  /// 5), or null for any other code.
  static cl_Property* CreateInlineProperty(unsigned char code);
  /// Releases the properties of an unfinished load.
  void ReleasePending();
  /// Between Load and LinkObjects: one slot per stored entry, in stored
  /// order, holding the inline property (the map holds one reference on it)
  /// or null for an entry whose property is a link. 0 and null otherwise.
  int GetPendingCount() const { return m_PendingCount; }
  cl_Property* GetPending(int index) const {
    if (index < 0 || index >= m_PendingCount) return nullptr;
    MaterialiseAll();
    return m_pEntries[m_Count + index].second;
  }

 private:
  friend class cl_PropertyHolder;

  /// Entries kept inside the map object; the benchmark graph's nodes and most
  /// hosts' objects carry four properties or fewer.
  static constexpr int kInlineEntries = 4;

  bool IsInline() const { return m_pEntries == m_InlineEntries; }
  std::uint32_t* Sequences();
  unsigned char* Codes();
  /// The index of the first entry whose identifier does not come before `id`
  /// in map order.
  int LowerBound(cl_PropertyID const* id);
  // The entries, their sequences, their codes and the count of linked
  // entries change only through these, which keep them in step; a derived
  // class sees the entries through the public iteration alone.
  // Between Load and LinkObjects the pending properties sit in the slots
  // after the entries, as (null, property) pairs; every move of the entries
  // carries them along.
  int UsedSlots() const { return m_Count + m_PendingCount; }
  /// Files a pending slot after those there are.
  void PushPending(cl_Property* prop);
  /// Files a new entry at `index`, which LowerBound(id) gave (or, while the
  /// entries are filed in map order, the count).
  void InsertEntry(int index, cl_PropertyID const* id, cl_Property* prop, unsigned char code);
  /// Erases the entry at `index`; its reference is the caller's to release.
  void EraseEntry(int index);
  /// Sorts the first `gathered` entries of a freshly loaded map, drops those
  /// of an identifier seen before (with their references) and files the rest.
  void FileGathered(int gathered);
  /// Room for `capacity` slots, keeping those in use.
  void Reserve(int capacity);
  /// Moves the slots in use into a new block of `capacity` (no fewer).
  void Reallocate(int capacity);
  /// Moves the slots in use into the inline arrays and frees the block (they
  /// must fit).
  void MoveInline();
  /// The one place that allocates and frees the block of a map that outgrew
  /// its inline arrays (entries, then sequences, then codes).
  static void* AllocateEntryBlock(std::size_t bytes);
  static void FreeEntryBlock(void* block, std::size_t bytes);
  static std::size_t EntryBlockBytes(int capacity);

  // Properties kept as values (see PropertyMap.cpp).
  /// Makes every kept property, so that the entries and pending slots hold
  /// what an eager load would have left in them. Cheap while there is none.
  void MaterialiseAll() const {
    if (m_LazyCount != 0) const_cast<cl_PropertyMap*>(this)->DoMaterialiseAll();
  }
  void DoMaterialiseAll();
  /// Makes the kept property of entry `index` and files it there.
  cl_Property* Materialise(int index);
  /// Makes the kept property of slot `index`, with one reference the caller
  /// owns, and frees the kept value.
  cl_Property* MakeKept(int index);
  /// The first object ID reserved for the property of slot `index`.
  std::uint32_t KeptOID(int index) const;
  /// Frees what the kept value of slot `index` holds.
  void FreeKept(int index);
  /// Reads the value of an entry of `code` as an eager load of its property
  /// would, for a property of the IDs from `oid` on.
  static void LoadKept(cl_SerializeStream& stream, unsigned char code, std::uint32_t oid,
                       std::uint64_t& value);
  /// Writes the kept value of entry `index` as its property's Save would.
  void SaveKept(cl_SerializeStream& stream, int index) const;

  // Declared first of the map's fields: a search reads the entries and the
  // sequences and nothing else of the map.
  /// m_InlineEntries, or the first part of the block.
  t_Entry* m_pEntries;
  int m_Count;
  /// kInlineEntries while inline, else the block's.
  int m_Capacity;
  /// Entries of type code 0. While there are none, the collect pass touches
  /// no property (one cache miss each in a large graph).
  int m_LinkedCount;
  int m_PendingCount;
  t_Entry m_InlineEntries[kInlineEntries];
  /// The sequence of each entry's identifier, at the entry's index: ascending
  /// with the entries.
  std::uint32_t m_InlineSequences[kInlineEntries];
  /// TypeCodeOf each entry's property; a property keeps its class for life.
  unsigned char m_InlineCodes[kInlineEntries];
  /// Entries (and pending slots) kept as values, not yet made into
  /// properties; only while the slots are inline (see PropertyMap.cpp).
  int m_LazyCount;
  std::uint64_t m_LazyValues[kInlineEntries];

 protected:
  /// Entries written by the last Save or read by the last Load.
  int m_StoredCount;
  cl_SmartPointer<cl_PropertyMap> m_spLoadedMap;

 private:
  /// Set by the link pass of the holder that takes this freshly loaded map as
  /// its own, cleared by that holder's post-load pass. A damaged save can name
  /// one stored map as the map of several holders; only the first may take it.
  bool m_bTakenByHolder;
};

}  // namespace orvan::kernel
